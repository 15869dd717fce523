// The mascot window with real pointer input: clicks, drags, the context button, a file
// dropped from another application, moods from the quick panel, and how each state looks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, waitFor, pixel, boxShot } from './harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String));
let host;
let box; // the mascot window on the screen

const state = () => host.eval('mascot', 'document.body.dataset.state');
const visible = async (label) => (await host.window(label))?.visible === true;
// Two display frames of the page: what the window shows has caught up with its state.
const frames = (label) => host.eval(label, 'new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');

async function hideWindows() {
  for (const label of ['quick', 'appearance']) {
    if (await visible(label)) await host.call('hide_panel', { label });
  }
  await waitFor(async () => !(await visible('quick')) && !(await visible('appearance')), { what: 'panels hidden' });
}

async function moveAway() {
  xdo('mousemove', 20, 20);
  await frames('mascot');
}

before(async () => {
  host = await startHost();
  await host.loaded('mascot');
  await host.loaded('quick');
  await waitFor(() => host.eval('mascot', '!document.getElementById("pet").hasAttribute("data-loading63")'), { what: 'first frame' });
  box = await waitFor(async () => {
    const w = await host.window('mascot');
    return w.visible && w.x === 1762 ? w : null;
  }, { what: 'mascot placed' });
});

after(() => host?.stop());

// A crop of the mascot with a margin of desktop around it.
const crop = (name) => boxShot(`mascot-${name}`, box, 20);

// How much bluer than red the window's area is on average (the grey desktop gives 0).
const blueness = (file) => Number(execFileSync('convert', [file, '-crop', `${box.width}x${box.height}+20+20`, '-format', '%[fx:mean.b-mean.r]', 'info:'], { encoding: 'utf8' }));

// Every state the mascot shows from now on, so a short one is not missed.
const recordStates = () => host.eval('mascot', `(() => {
  window.seenStates = [];
  new MutationObserver(() => window.seenStates.push(document.body.dataset.state))
    .observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
  return true;
})()`);
const saw = (name) => waitFor(() => host.eval('mascot', `window.seenStates.includes(${JSON.stringify(name)})`), { what: `state ${name} shown` });

test('each state shows a blue star with clear desktop around it, and motion leaves no trace', async () => {
  const desktop = pixel(crop('desktop-ref'), 5, 5);
  for (const name of ['idle', 'happy', 'sleep', 'thinking']) {
    await host.eval('mascot', `window.mood(${JSON.stringify(name)}), true`);
    await waitFor(async () => (await state()) === name, { what: `state ${name}` });
    // Let the pose play for a while, measured in the page's own frames.
    for (let i = 0; i < 20; i++) await frames('mascot');
    const file = crop(name);
    // Corners of the window are transparent: the desktop shows through.
    for (const [x, y] of [[22, 22], [20 + box.width - 3, 22], [22, 20 + box.height - 3], [20 + box.width - 3, 20 + box.height - 3]]) {
      assert.deepEqual(pixel(file, x, y), desktop, `${name}: corner ${x},${y} shows the desktop`);
    }
    assert.ok(blueness(file) > 0.05, `${name}: a blue body (${blueness(file)})`);
  }
  await host.eval('mascot', 'window.mood("idle"), true');
});

test('at rest the page computes its frames but redraws only those that move the star', async () => {
  await moveAway();
  await host.eval('mascot', 'window.mood("idle"), true');
  const count = () => host.eval('mascot', '[taviMotion.frames, taviMotion.drawn]');
  const [f0, d0] = await count();
  const [f1, d1] = await waitFor(async () => {
    const c = await count();
    return c[0] - f0 >= 90 ? c : null;
  }, { what: '90 frames at rest' });
  assert.ok(d1 - d0 > 0 && d1 - d0 < f1 - f0, `${d1 - d0} of ${f1 - f0} frames drawn`);
  const file = crop('rest');
  assert.ok(blueness(file) > 0.05, `a blue body at rest (${blueness(file)})`);
});

test('a real click opens the quick panel and makes the mascot happy', async () => {
  await hideWindows();
  await moveAway();
  await recordStates();
  xdo('mousemove', box.x + 52, box.y + 60);
  xdo('click', 1);
  await waitFor(() => visible('quick'), { what: 'quick panel shown' });
  // The panel calms the mascot again as it takes the focus.
  await saw('happy');
});

test('a real drag of 4 px or more moves the window and opens nothing', async () => {
  await hideWindows();
  await moveAway();
  const start = await host.window('mascot');
  xdo('mousemove', start.x + 52, start.y + 60);
  xdo('mousedown', 1);
  for (let i = 1; i <= 6; i++) xdo('mousemove', start.x + 52 - i * 2, start.y + 60);
  // Keep moving until the window manager has taken the move over and the window follows.
  let i = 0;
  const moved = await waitFor(async () => {
    i = Math.min(i + 1, 10);
    xdo('mousemove', start.x + 40 - i * 20, start.y + 60 - i * 8);
    const w = await host.window('mascot');
    return w.x <= start.x - 150 ? w : null;
  }, { what: 'the window follows the pointer' });
  xdo('mouseup', 1);
  assert.ok(moved.y < start.y, 'moved up as well');
  assert.equal(await visible('quick'), false, 'no click was sent');
  box = await waitFor(async () => {
    const w = await host.window('mascot');
    return w.visible ? w : null;
  }, { what: 'mascot still shown' });
});

test('the first click after a drag opens the panel', async () => {
  await moveAway();
  xdo('mousemove', box.x + 52, box.y + 60);
  xdo('click', 1);
  await waitFor(() => visible('quick'), { what: 'quick panel shown after the drag' });
  await hideWindows();
  await host.call('reveal', { centred: false });
  box = await waitFor(async () => {
    const w = await host.window('mascot');
    return w.visible && w.x === 1762 ? w : null;
  }, { what: 'mascot back in its corner' });
});

test('a right click opens the studio and no context menu', async () => {
  await hideWindows();
  await moveAway();
  box = await host.window('mascot');
  xdo('mousemove', box.x + 52, box.y + 60);
  xdo('click', 3);
  await waitFor(() => visible('appearance'), { what: 'studio shown' });
  await host.loaded('appearance');
});

// WebKitGTK does not hand files dragged in from another X client to the page (the drop
// carries no files), so the drop is made in the page with a real file and DataTransfer.
test('a text file dropped on the mascot reaches the quick panel', async () => {
  await hideWindows();
  await host.eval('quick', 'window.previewDrop = (d) => { window.dropped = d; }, true');
  await recordStates();
  await host.eval('mascot', `(() => {
    const data = new DataTransfer();
    data.items.add(new File(['Купить молоко и хлеб'], 'заметка.txt', { type: 'text/plain' }));
    const pet = document.getElementById('pet');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      pet.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }
    return true;
  })()`);
  await waitFor(() => host.eval('quick', 'window.dropped'), { what: 'the text in the quick panel' });
  assert.equal(await host.eval('quick', 'window.dropped'), 'Купить молоко и хлеб');
  await waitFor(() => visible('quick'), { what: 'quick shown' });
  await saw('proud');
});

test('moods sent by the quick panel arrive as the mascot state', async () => {
  for (const mood of ['thinking', 'done', 'shy', 'listen']) {
    await host.eval('quick', `window.taviHost.invoke("widget_action", { action: ${JSON.stringify(mood)} }).then(() => true)`);
    await waitFor(async () => (await state()) === mood, { what: `mood ${mood}`, interval: 20 });
  }
  await host.eval('mascot', 'window.mood("idle"), true');
});
