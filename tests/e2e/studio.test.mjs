// The appearance studio in its real window: both tabs and both views, the press wobble with a
// real pointer, changes reaching the mascot, closing, the header drag, and no WebGL at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, waitFor, pixel, boxShot } from './harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String));
let host;

const json = async (h, label, script) => JSON.parse(await h.eval(label, `JSON.stringify(${script})`));
const frames = (h, label, n = 2) =>
  h.eval(label, `new Promise((r) => { let k = ${n}; const f = () => (--k > 0 ? requestAnimationFrame(f) : r(true)); requestAnimationFrame(f); })`);
const bluish = ([r, g, b]) => b > r + 30 && b >= g;

async function openStudio(h) {
  await h.call('open_studio');
  const w = await waitFor(async () => {
    const s = await h.window('appearance');
    return s?.visible ? s : null;
  }, { what: 'studio shown' });
  await h.loaded('appearance');
  return w;
}

// The preview surface on the screen, from the window's place and the element's box.
async function surfaceBox(h, w) {
  const r = await json(h, 'appearance', `(() => { const b = document.getElementById('surface').getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }; })()`);
  return { x: Math.round(w.x + r.x), y: Math.round(w.y + r.y), width: Math.round(r.width), height: Math.round(r.height) };
}

const crop = (name, w) => boxShot(`studio-${name}`, w);

// Blue pixels in a band across the middle of the preview, as seen on the screen.
function bluePixels(file, w, s) {
  let blue = 0;
  for (let dx = -60; dx <= 60; dx += 10) if (bluish(pixel(file, s.x - w.x + s.width / 2 + dx, s.y - w.y + s.height / 2 + 20))) blue++;
  return blue;
}

// The preview as seen on the screen once the star fills it: on a loaded machine what the page
// has drawn reaches the screen some frames later.
const filled = (name, w, s, what) =>
  waitFor(() => {
    const file = crop(name, w);
    return bluePixels(file, w, s) >= 8 ? file : null;
  }, { what });

before(async () => {
  host = await startHost();
  await host.loaded('mascot');
});

after(() => host?.stop());

test('the studio’s two tabs and both views', async () => {
  const w = await openStudio(host);
  // The 3D body is drawn once the detailed mesh has loaded: the renderer sizes its canvas, and a
  // good part of it is covered. (Asking for the context earlier would make it with the defaults.)
  await waitFor(() => host.eval('appearance', `(() => {
    const c = document.getElementById('solid');
    if (c.width === 300 && c.height === 150) return false;
    const gl = c.getContext('webgl'), px = new Uint8Array(c.width * c.height * 4);
    gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
    let covered = 0;
    for (let i = 3; i < px.length; i += 4) covered += px[i] === 255;
    return covered > c.width * c.height * 0.08;
  })()`), { what: 'the 3D star drawn' });
  await frames(host, 'appearance', 3);
  const s = await surfaceBox(host, w);
  assert.equal(await host.eval('appearance', 'document.getElementById("hint").textContent'), 'Потяни, чтобы повернуть');
  await filled('look-orbit', w, s, 'the 3D star filling the preview');

  await host.eval('appearance', 'document.getElementById("tabUi").click(), true');
  await frames(host, 'appearance', 3);
  assert.equal(await host.eval('appearance', 'document.getElementById("uiPanel").hidden'), false);
  crop('interface-orbit', w);

  await host.eval('appearance', 'document.getElementById("front").click(), true');
  await frames(host, 'appearance', 3);
  const shown = await json(host, 'appearance', `{ exact: document.getElementById('exact').style.display !== 'none',
    solid: document.getElementById('solid').style.display !== 'none', hint: document.getElementById('hint').textContent }`);
  assert.deepEqual(shown, { exact: true, solid: false, hint: 'Украшения можно двигать мышью' });
  await filled('interface-exact', w, s, 'the flat star filling the preview');

  await host.eval('appearance', 'document.getElementById("tabLook").click(), document.querySelectorAll(".tile")[4].click(), true');
  await frames(host, 'appearance', 3);
  crop('look-exact-pearl', w);
  await host.eval('appearance', 'document.getElementById("orbit").click(), true');
  await frames(host, 'appearance', 3);
  crop('look-orbit-pearl', w);
});

test('pressing on the model wobbles it for about 1.6 s and then it stays still', async () => {
  const w = await openStudio(host);
  await host.eval('appearance', 'document.querySelectorAll(".tile")[1].click(), document.getElementById("orbit").click(), true');
  await frames(host, 'appearance', 4);
  // Each display frame, note the time and a checksum of the drawn picture (one row across the middle).
  await host.eval('appearance', `(() => {
    const c = document.getElementById('solid'), gl = c.getContext('webgl');
    const row = new Uint8Array(c.width * 4);
    window.wobble = { frames: [], pressed: null };
    document.getElementById('surface').addEventListener('pointerdown', () => { window.wobble.pressed = performance.now(); });
    const look = () => {
      gl.readPixels(0, c.height >> 1, c.width, 1, gl.RGBA, gl.UNSIGNED_BYTE, row);
      let sum = 0;
      for (let i = 0; i < row.length; i += 7) sum = (sum * 31 + row[i]) % 1000000007;
      window.wobble.frames.push([performance.now(), sum]);
      requestAnimationFrame(look);
    };
    look();
    return true;
  })()`);
  await frames(host, 'appearance', 5);
  const s = await surfaceBox(host, w);
  xdo('mousemove', s.x + s.width / 2, s.y + s.height / 2);
  xdo('mousedown', 1);
  xdo('mouseup', 1);
  // However few frames a busy machine draws: settled once 2.1 s have passed and two more frames came.
  const wobble = await waitFor(async () => {
    const v = await json(host, 'appearance', 'window.wobble');
    return v.pressed !== null && v.frames.filter(([t]) => t - v.pressed > 2100).length >= 2 ? v : null;
  }, { what: 'the wobble to end', timeout: 15000 });
  const rest = wobble.frames.filter(([t]) => t < wobble.pressed).at(-1)[1];
  assert.ok(wobble.frames.some(([t, sum]) => t >= wobble.pressed && sum !== rest), 'the model moved after the press');
  // A frame's picture was drawn at most one frame before its time is noted: every moving one was
  // drawn within the wobble's 1.6 s, and the model ends still in its pose.
  const drawn = wobble.frames;
  const moving = drawn.map((f, i) => [f, drawn[i - 1]]).filter(([[t, sum]]) => t >= wobble.pressed && sum !== rest);
  assert.deepEqual(moving.filter(([, before]) => before[0] - wobble.pressed > 1650).map(([[t]]) => Math.round(t - wobble.pressed)), [],
    'moving frames drawn after 1.6 s');
  assert.ok(drawn.slice(-2).every(([, sum]) => sum === rest), 'back in its pose');
  await host.call('hide_panel', { label: 'appearance' });
});

test('a change reaches the mascot at once and "Готово" closes the studio with it', async () => {
  const w = await openStudio(host);
  await host.eval('appearance', `(() => { const s = document.getElementById('size'); s.value = '70'; s.dispatchEvent(new Event('input')); return true; })()`);
  await waitFor(async () => (await json(host, 'mascot', 'window.lookData'))[1] === 70, { what: 'the mascot at 70 %' });
  // Changed and closed in one go: the change still arrives.
  const done = await json(host, 'appearance', `(() => { const b = document.getElementById('done').getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()`);
  await host.eval('appearance', `(() => { const s = document.getElementById('tone'); s.value = '50'; s.dispatchEvent(new Event('input')); return true; })()`);
  xdo('mousemove', Math.round(w.x + done[0]), Math.round(w.y + done[1]));
  xdo('click', 1);
  await waitFor(async () => !(await host.window('appearance'))?.exists, { what: 'studio closed' });
  assert.deepEqual((await json(host, 'mascot', 'window.lookData')).slice(1, 3), [70, 50]);
  assert.equal(await host.eval('mascot', 'document.getElementById("pet").style.opacity'), '0.5');
});

test('a press on the header moves the studio window', async () => {
  const w = await openStudio(host);
  xdo('mousemove', w.x + 200, w.y + 24);
  xdo('mousedown', 1);
  // Keep moving until the window manager has taken the move over and the window follows.
  let i = 0;
  const moved = await waitFor(async () => {
    i = Math.min(i + 1, 10);
    xdo('mousemove', w.x + 200 - i * 12, w.y + 24 + i * 6);
    const now = await host.window('appearance');
    return now.x <= w.x - 80 ? now : null;
  }, { what: 'the window follows the pointer' });
  xdo('mouseup', 1);
  assert.ok(moved.y > w.y, 'moved down as well');
  await host.call('hide_panel', { label: 'appearance' });
});

// The host turns WebGL off in every view with TAVI_WEBGL=0.
test('without WebGL the mascot shows the vector star and the studio the exact view with "Объём" disabled', async (t) => {
  const plain = await startHost({ env: { TAVI_WEBGL: '0' } });
  try {
    await plain.loaded('mascot');
    if (await plain.eval('mascot', '!!document.createElement("canvas").getContext("webgl")')) {
      t.skip('this host cannot turn WebGL off (TAVI_WEBGL=0)');
      return;
    }
    await plain.eval('mascot', 'window.applyLook([0x318dff, 100, 100, 0, 0, 1, 0, 6, 0]), true');
    await frames(plain, 'mascot', 4);
    const s0 = await json(plain, 'mascot', `{ vector: document.getElementById('star').style.display !== 'none',
      solid: !document.getElementById('solid61').hidden, revealed: !document.getElementById('pet').hasAttribute('data-loading63') }`);
    assert.deepEqual(s0, { vector: true, solid: false, revealed: true });
    const m = await plain.window('mascot');
    const out = crop('no-webgl-mascot', m);
    assert.ok(bluish(pixel(out, m.width / 2, m.height / 2 + 12)), 'the vector star is drawn');

    const w = await openStudio(plain);
    await waitFor(() => plain.eval('appearance', 'document.getElementById("orbit").disabled'), { what: '"Объём" disabled' });
    await frames(plain, 'appearance', 3);
    const shown = await json(plain, 'appearance', `{ exact: document.getElementById('exact').style.display !== 'none',
      solid: document.getElementById('solid').style.display !== 'none' }`);
    assert.deepEqual(shown, { exact: true, solid: false });
    const s = await surfaceBox(plain, w);
    await filled('no-webgl', w, s, 'the flat star filling the preview');
  } finally {
    await plain.stop();
  }
});
