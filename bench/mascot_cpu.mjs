// CPU of the companion while the mascot rests: idle after its active period, asleep, and
// settled in low motion. Host and web processes together, as a share of one core, with
// the frames the page drew per second (counted at the renderer hook it calls each frame);
// the idle rest also with the 3D star, against the flat one.
// Usage: node bench/mascot_cpu.mjs [seconds per case, default 60]
import { startHost, waitFor } from '../tests/e2e/harness.mjs';
import { tree, cpu, name } from '../tests/e2e/procs.mjs';

const seconds = Number(process.argv[2] || 60);
const host = await startHost();
await host.loaded('mascot');
await host.loaded('quick');
await waitFor(() => host.eval('mascot', '!document.getElementById("pet").hasAttribute("data-loading63")'), { what: 'first frame' });

// Count the page's frames at the hook it calls once per drawn frame.
await host.eval('mascot', `(() => {
  window.benchFrames = 0;
  let inner = window.mesh61;
  Object.defineProperty(window, 'mesh61', {
    configurable: true,
    get: () => (...a) => { window.benchFrames++; return inner?.(...a); },
    set: (f) => { inner = f; },
  });
  return true;
})()`);

// Seconds of CPU per process name, summed over the tree.
function sample() {
  const by = {};
  for (const pid of tree(host.child.pid)) by[name(pid)] = (by[name(pid)] || 0) + cpu(pid);
  return by;
}
const sum = (by) => Object.values(by).reduce((a, b) => a + b, 0);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(label, expected) {
  // Each case returns its share of one core.
  const f0 = await host.eval('mascot', 'window.benchFrames');
  const c0 = sample();
  const t0 = Date.now();
  await pause(seconds * 1000);
  const f1 = await host.eval('mascot', 'window.benchFrames');
  const c1 = sample();
  const elapsed = (Date.now() - t0) / 1000;
  const fps = (f1 - f0) / elapsed;
  const share = ((sum(c1) - sum(c0)) / elapsed) * 100;
  const parts = Object.keys(c1).map((k) => `${k} ${(((c1[k] - (c0[k] || 0)) / elapsed) * 100).toFixed(2)}`).filter((p) => !p.endsWith(' 0.00'));
  console.log(`${label.padEnd(24)} CPU ${share.toFixed(2).padStart(6)} % of one core   ${fps.toFixed(1).padStart(5)} frames/s (paced ${expected})   ${parts.join(', ')}`);
  return share;
}

// Nobody touches the mascot: a look without sleep so idle stays idle.
await host.eval('mascot', 'window.applyLook([3247615,100,100,0,0,0,3,6,0]), window.mood("idle"), true');
await pause(13000); // past the 12 s of 30 frames per second after activity
const flat = await measure('idle', 18);
// The same rest with the 3D star (glass): its frames are drawn by WebGL.
await host.eval('mascot', 'window.applyLook([3247615,100,100,0,0,1,3,6,0]), window.mood("idle"), true');
await waitFor(() => host.eval('mascot', '!document.getElementById("solid61").hidden'), { what: 'the 3D star' });
await pause(13000);
const solid = await measure('idle, 3D glass', 18);
console.log(`3D at rest costs ${(solid / flat).toFixed(2)} × the flat mascot`);
await host.eval('mascot', 'window.applyLook([3247615,100,100,0,0,0,3,6,0]), true');
await host.eval('mascot', 'window.mood("sleep"), true');
await pause(2000);
await measure('asleep', 12);
await host.eval('mascot', 'window.applyLook([3247615,100,100,2,0,0,3,6,0]), window.mood("idle"), true');
await pause(2000);
await measure('low motion, settled', 0);
await host.stop();
