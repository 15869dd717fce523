// The mascot in each skin, in the real window: the vector star for flat, the WebGL star for the
// others; skins switched from the studio; the sleep delay "Никогда".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, waitFor, pixel, boxShot } from './harness.mjs';

let host;
let box;

const SKINS = ['flat', 'glass', 'plush', 'silk', 'pearl', 'metal'];
const json = async (label, script) => JSON.parse(await host.eval(label, `JSON.stringify(${script})`));
const frames = (label, n = 2) =>
  host.eval(label, `new Promise((r) => { let k = ${n}; const f = () => (--k > 0 ? requestAnimationFrame(f) : r(true)); requestAnimationFrame(f); })`);
// Which drawing the mascot shows.
const shows = () => json('mascot', `{
  solid: !!document.getElementById('solid61') && !document.getElementById('solid61').hidden,
  vector: document.getElementById('star').style.display !== 'none',
  revealed: !document.getElementById('pet').hasAttribute('data-loading63') }`);
const showing = async (kind) => {
  const s = await shows();
  return s.revealed && (kind === 'solid' ? s.solid && !s.vector : s.vector && !s.solid);
};
// What WebGL drew at the model point (0, −60), below the face.
const drawn = () => json('mascot', `(() => {
  const c = document.getElementById('solid61'), gl = c.getContext('webgl'), px = new Uint8Array(4);
  gl.readPixels(Math.round(c.width / 2), Math.round(c.height * (1 - 60 / 220) / 2), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  return [...px];
})()`);
const bluish = ([r, g, b]) => b > r + 30 && b >= g;

const crop = (name) => boxShot(`skins-${name}`, box, 20);

async function openStudio() {
  await host.call('open_studio');
  await waitFor(async () => (await host.window('appearance'))?.visible, { what: 'studio shown' });
  await host.loaded('appearance');
}
const click = (selector, index = 0) => host.eval('appearance', `document.querySelectorAll(${JSON.stringify(selector)})[${index}].click(), true`);

before(async () => {
  host = await startHost();
  await host.loaded('mascot');
  box = await waitFor(async () => {
    const w = await host.window('mascot');
    return w.visible && w.x === 1762 ? w : null;
  }, { what: 'mascot placed' });
  await waitFor(() => showing('vector'), { what: 'the first frame' });
});

after(() => host?.stop());

test('each of the six skins: the vector star for flat, a lit 3D star for the others', async () => {
  const desktop = pixel(crop('desktop-ref'), 5, 5);
  for (const [skin, name] of SKINS.entries()) {
    await host.eval('mascot', `window.applyLook([0x318dff, 100, 100, 0, 0, ${skin}, 0, 6, 0]), true`);
    await waitFor(() => showing(skin ? 'solid' : 'vector'), { what: `${name} drawn` });
    await frames('mascot', 4);
    assert.equal(await host.eval('mascot', 'document.body.dataset.skin'), name);
    if (skin) {
      const px = await drawn();
      assert.equal(px[3], 255, `${name}: the body is drawn opaque (${px})`);
      assert.ok(bluish(px), `${name}: the body is blue (${px})`);
    }
    const file = crop(name);
    for (const [x, y] of [[22, 22], [20 + box.width - 3, 22], [22, 20 + box.height - 3]]) {
      assert.deepEqual(pixel(file, x, y), desktop, `${name}: corner ${x},${y} shows the desktop`);
    }
    const body = pixel(file, 20 + box.width / 2, 20 + box.height / 2 + 12);
    assert.ok(bluish(body), `${name}: blue on the screen (${body})`);
  }
});

test('at rest the 3D star shows as a 2D copy of the same picture; motion brings the WebGL canvas back', async () => {
  // Which canvas is on the page: the 2D copy, the WebGL one, or both (never wanted).
  const layer = () => host.eval('mascot', `(() => {
    const copy = document.getElementById('still61'), gl = document.getElementById('solid61');
    return (copy.hidden ? '' : 'copy') + (getComputedStyle(gl).display === 'none' ? '' : 'webgl');
  })()`);
  await host.eval('mascot', 'window.applyLook([0x318dff, 100, 100, 0, 0, 1, 0, 6, 0]), window.mood("idle"), true');
  await frames('mascot', 4); // glass drawn
  await waitFor(async () => (await layer()) === 'copy', { what: 'the copy at rest' });
  await host.eval('mascot', 'window.pausePet(true), true');
  await frames('mascot', 4);
  const copied = crop('rest-copy');
  // The same pose on the WebGL canvas.
  await host.eval('mascot', 'document.getElementById("still61").hidden = true, document.getElementById("solid61").style.display = "", true');
  await frames('mascot', 4);
  const webgl = crop('rest-webgl');
  // Smoothed edges differ a little; the same picture moved by one pixel differs three times as much.
  const rmse = (() => {
    try {
      execFileSync('compare', ['-metric', 'RMSE', copied, webgl, 'null:'], { stdio: 'pipe' });
      return 0;
    } catch (e) {
      return Number(String(e.stderr).match(/\(([\d.e-]+)\)/)[1]);
    }
  })();
  assert.ok(rmse < 0.02, `the copy shows the WebGL picture (RMSE ${rmse})`);
  await host.eval('mascot', 'window.pausePet(false), true');
  await waitFor(async () => (await layer()) === 'copy', { what: 'the copy again' });

  await host.eval('mascot', 'window.mood("dizzy"), true');
  await waitFor(async () => (await layer()) === 'webgl', { what: 'the WebGL canvas in motion' });
  const moving = crop('moving');
  assert.ok(bluish(pixel(moving, 20 + box.width / 2, 20 + box.height / 2 + 12)), 'the star shows in motion');
  await host.eval('mascot', 'window.mood("idle"), true');
  await waitFor(async () => (await layer()) === 'copy', { what: 'the copy back at rest' });
});

test('the studio switches the mascot to the vector star on flat and back to 3D without reloading the mesh', async () => {
  // A fresh mascot page in flat, counting the mesh scripts it asks for from now on.
  await host.eval('mascot', 'window.applyLook([0x318dff, 100, 100, 0, 0, 0, 0, 6, 0]), localStorage.look7 = "[3247615,100,100,0,0,0,0,6,0]", window.oldPage = true, location.reload(), true');
  await waitFor(() => host.eval('mascot', '!window.oldPage && document.readyState === "complete" && !!window.mesh61 && !!window.applyLook'), { what: 'mascot reloaded' });
  await waitFor(() => showing('vector'), { what: 'flat after reload' });
  await host.eval('mascot', `window.meshLoads = 0; new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (n.tagName === 'SCRIPT' && /mesh\\//.test(n.src)) window.meshLoads++;
  }).observe(document.head, { childList: true }), true`);
  await openStudio();
  await click('.tile', 1);
  await waitFor(() => showing('solid'), { what: 'glass in 3D' });
  assert.equal(await host.eval('mascot', 'window.meshLoads'), 1);

  await click('.tile', 0);
  await waitFor(() => host.eval('mascot', 'window.lookData[5] === 0'), { what: 'flat arrives' });
  // The renderer runs with the motion engine's frames; a changed look asks for one at once.
  await frames('mascot', 3);
  assert.ok(await showing('vector'), 'the vector star on the next frames');
  crop('studio-flat');

  await click('.tile', 1);
  await waitFor(() => showing('solid'), { what: 'glass again' });
  assert.equal(await host.eval('mascot', 'window.meshLoads'), 1, 'the body mesh was not loaded again');
  await frames('mascot', 4);
  crop('studio-glass');
  await host.call('hide_panel', { label: 'appearance' });
});

test('"Никогда" in the studio makes the mascot stop getting bored and falling asleep', async () => {
  // The mascot's boredom and sleep timers, seen as they are set and cleared.
  await host.eval('mascot', `(() => {
    const IDLE_TIMERS = [26000, 30000, 86000, 90000, 296000, 300000];
    const set = window.setTimeout, clear = window.clearTimeout;
    window.idleTimers = new Map();
    window.setTimeout = (f, ms, ...rest) => {
      const id = set(() => { window.idleTimers.delete(id); f(...rest); }, ms);
      if (IDLE_TIMERS.includes(ms)) window.idleTimers.set(id, ms);
      return id;
    };
    window.clearTimeout = (id) => { window.idleTimers.delete(id); clear(id); };
    return true;
  })()`);
  await openStudio();
  await host.eval('appearance', 'document.getElementById("tabUi").click(), true');
  const option = (text) => host.eval('appearance', `[...document.querySelectorAll('#uiPanel button')].find((b) => b.textContent === ${JSON.stringify(text)}).click(), true`);
  const timers = () => json('mascot', '[...window.idleTimers.values()].sort((a, b) => a - b)');
  await option('30 сек');
  await waitFor(async () => JSON.stringify(await timers()) === '[26000,30000]', { what: 'boredom after 26 s, sleep after 30 s' });
  await option('Никогда');
  await waitFor(async () => (await timers()).length === 0 && (await host.eval('mascot', 'window.lookData[6]')) === 3, { what: 'no idle timers left' });
  assert.equal(await host.eval('mascot', 'document.body.dataset.state'), 'idle');
  assert.equal(await host.eval('mascot', 'localStorage.look7'), await host.eval('appearance', 'localStorage.look7'));
  await host.call('hide_panel', { label: 'appearance' });
});

test('a mascot page whose WebGL is refused keeps the vector star for the 3D skins', async () => {
  await host.eval('mascot', 'window.applyLook([0x318dff, 100, 100, 0, 0, 0, 0, 6, 0]), localStorage.look7 = "[3247615,100,100,0,0,0,0,6,0]", window.oldPage = true, location.reload(), true');
  await waitFor(() => host.eval('mascot', '!window.oldPage && document.readyState === "complete" && !!window.mesh61 && !!window.applyLook'), { what: 'mascot reloaded' });
  await waitFor(() => showing('vector'), { what: 'flat after reload' });
  // Flat never made a context; from now on the page gets none.
  await host.eval('mascot', 'HTMLCanvasElement.prototype.getContext = () => null, true');
  await host.eval('mascot', 'window.applyLook([0x318dff, 100, 100, 0, 0, 3, 0, 6, 0]), true');
  await frames('mascot', 4);
  assert.ok(await showing('vector'));
  await host.eval('mascot', 'window.applyLook([0x318dff, 100, 100, 0, 0, 1, 0, 6, 0]), true');
  await frames('mascot', 4);
  assert.ok(await showing('vector'), 'the failure is kept');
  const file = crop('refused-webgl');
  assert.ok(bluish(pixel(file, 20 + box.width / 2, 20 + box.height / 2 + 12)));
});
