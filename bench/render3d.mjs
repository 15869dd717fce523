// The live 3D mascot in the real mascot window (glass skin, light body): per display frame the
// motion engine calls the renderer; a frame is "drawn" when the renderer issues draw calls.
// Prints the renderer's cost per drawn frame (its own work, and with the GPU work finished),
// the drawn frames per second, and how many calls it skipped: at rest, in motion, motion off.
// Usage: node bench/render3d.mjs [SECONDS]
import { startHost, waitFor } from '../tests/e2e/harness.mjs';

const seconds = Number(process.argv[2] || 5);
const host = await startHost();
try {
  await host.loaded('mascot');
  await host.eval('mascot', 'window.applyLook([0x318dff, 100, 100, 0, 0, 1, 0, 6, 0]), true');
  await waitFor(() => host.eval('mascot', '!!document.getElementById("solid61") && !document.getElementById("solid61").hidden'), { what: '3D mascot' });
  // Wrap the hook: time each call, and finish the GPU work of drawn frames in a second timer.
  await host.eval('mascot', `(() => {
    const hook = window.mesh61;
    const gl = document.getElementById('solid61').getContext('webgl');
    const draw = gl.drawElements.bind(gl);
    let draws = 0;
    gl.drawElements = (...a) => { draws++; return draw(...a); };
    window.bench = { calls: 0, drawn: 0, own: 0, finished: 0 };
    window.mesh61 = (...args) => {
      const before = draws, t0 = performance.now();
      hook(...args);
      const t1 = performance.now();
      window.bench.calls++;
      if (draws > before) {
        gl.finish();
        window.bench.drawn++;
        window.bench.own += t1 - t0;
        window.bench.finished += performance.now() - t0;
      }
    };
    return true;
  })()`);
  const measure = async (name, start) => {
    await host.eval('mascot', `(${start})(), Object.assign(window.bench, { calls: 0, drawn: 0, own: 0, finished: 0 }), true`);
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const b = JSON.parse(await host.eval('mascot', 'JSON.stringify(window.bench)'));
    const per = (ms) => (b.drawn ? (ms / b.drawn).toFixed(2) : '–');
    console.log(`${name}: ${(b.drawn / seconds).toFixed(1)} drawn frames/s of ${(b.calls / seconds).toFixed(1)} calls/s; ` +
      `${per(b.own)} ms per drawn frame (renderer), ${per(b.finished)} ms with the GPU work finished`);
  };
  await measure('at rest (idle, after 13 s alone)', `() => { window.mood('idle'); }`);
  await new Promise((r) => setTimeout(r, 13000 - seconds * 1000));
  await measure('at rest (idle, settled)', `() => {}`);
  await measure('in motion (dizzy, repeated)', `() => {
    window.mood('dizzy');
    clearInterval(window.benchTimer);
    window.benchTimer = setInterval(() => window.mood(document.body.dataset.state === 'dizzy' ? 'excited' : 'dizzy'), 1200);
  }`);
  await host.eval('mascot', 'clearInterval(window.benchTimer), true');
  await measure('motion off (resting, identical frames skipped)', `() => {
    window.applyLook([0x318dff, 100, 100, 2, 0, 1, 0, 6, 0]);
    window.mood('idle');
  }`);
} finally {
  await host.stop();
}
