// CPU of the companion while the mascot rests, against its floor (bench/floor: a bare GTK +
// WebKitGTK program with the same window set and settings, showing trivial pages, animated at
// 18 frames/s and static). Floor and companion take turns in one run, so machine load falls on
// both alike; each figure is the host (or floor) and every process below it, as a share of one
// core, with the frames the page computed and drew per second. The animated floor runs also
// with LP_NUM_THREADS=2, as the companion sets it. Cases: idle after the active
// period, asleep, settled in low motion, and idle with the 3D star.
// Usage: node bench/mascot_cpu.mjs [seconds per case, default 20] [rounds, default 3]
// Environment given to this run (LP_NUM_THREADS, …) reaches both programs alike.
import { startHost, waitFor } from '../tests/e2e/harness.mjs';
import { interval, floor as floorFor, pause } from './rest.mjs';

const seconds = Number(process.argv[2] || 20);
const rounds = Number(process.argv[3] || 3);
const LOOK = (speed, skin) => JSON.stringify([3247615, 100, 100, speed, 0, skin, 3, 6, 0]);

const host = await startHost();
await host.loaded('mascot');
await host.loaded('quick');
await waitFor(() => host.eval('mascot', '!document.getElementById("pet").hasAttribute("data-loading63")'), { what: 'first frame' });

const companionCounts = async () =>
  host.eval('mascot', '({ ticks: taviMotion.frames, drawn: taviMotion.drawn ?? taviMotion.frames })');

const floor = (kind, env) => floorFor(kind, seconds, env);

async function companion(script, settle) {
  await host.eval('mascot', `${script}, true`);
  await pause(settle);
  return interval(host.child.pid, companionCounts, seconds);
}

const results = {};
const add = (label, r) => (results[label] ||= []).push(r);
for (let round = 1; round <= rounds; round++) {
  // The floor runs while the companion calms down (12 s of 30 frames/s after activity).
  await host.eval('mascot', `localStorage.setItem('look7', '${LOOK(0, 0)}'), window.applyLook(${LOOK(0, 0)}), window.mood('idle'), true`);
  add('floor, animated', await floor('animated'));
  add('idle', await companion('true', Math.max(0, 13000 - seconds * 1000)));
  // The floor again with llvmpipe on two rasterising threads, as the companion sets it.
  add('floor, animated, LP 2', await floor('animated', { LP_NUM_THREADS: '2' }));
  await host.eval('mascot', 'window.mood("sleep"), true');
  add('floor, static', await floor('static'));
  add('asleep', await companion('true', 0));
  add('low motion, settled', await companion(`window.applyLook(${LOOK(2, 0)}), window.mood('idle')`, 2000));
  await host.eval('mascot', `window.applyLook(${LOOK(0, 1)}), window.mood('idle'), true`);
  await waitFor(() => host.eval('mascot', '!document.getElementById("solid61")?.hidden'), { what: 'the 3D star' });
  add('floor, animated ', await floor('animated'));
  add('idle, 3D glass', await companion('true', Math.max(0, 13000 - seconds * 1000)));
  console.log(`round ${round} of ${rounds} done`);
}
await host.stop();

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mean = xs.reduce((a, b) => a + b, 0) / xs.length;
  return { mean, min: s[0], max: s.at(-1) };
};
const animated = stats([...results['floor, animated'], ...results['floor, animated ']].map((r) => r.share)).mean;
const animatedLp = stats(results['floor, animated, LP 2'].map((r) => r.share)).mean;
const still = stats(results['floor, static'].map((r) => r.share)).mean;
console.log(`\n${seconds} s per case, ${rounds} rounds, floor and companion alternating; CPU in % of one core (mean, min–max)`);
console.log(`${'case'.padEnd(22)} ${'CPU'.padStart(7)} ${'spread'.padStart(13)} ${'computed/s'.padStart(11)} ${'drawn/s'.padStart(8)}   × animated floor`);
for (const [label, rs] of Object.entries(results)) {
  const c = stats(rs.map((r) => r.share));
  const ticks = stats(rs.map((r) => r.ticks)).mean;
  const drawn = stats(rs.map((r) => r.drawn)).mean;
  console.log(`${label.trim().padEnd(22)} ${c.mean.toFixed(2).padStart(7)} ${`${c.min.toFixed(2)}–${c.max.toFixed(2)}`.padStart(13)} ` +
    `${ticks.toFixed(1).padStart(11)} ${drawn.toFixed(1).padStart(8)}   ${(c.mean / animated).toFixed(2)}`);
}
const idle = stats(results.idle.map((r) => r.share)).mean;
const solid = stats(results['idle, 3D glass'].map((r) => r.share)).mean;
console.log(`idle ${(idle / animated).toFixed(2)} × the animated floor, ${(idle / animatedLp).toFixed(2)} × the floor with LP 2; settled ${stats(results['low motion, settled'].map((r) => r.share)).mean.toFixed(2)} % ` +
  `(static floor ${still.toFixed(2)} %); 3D at rest ${(solid / idle).toFixed(2)} × the flat mascot`);
// What an hour of rest costs with the default look: 90 s idle, then asleep.
const asleep = stats(results.asleep.map((r) => r.share)).mean;
console.log(`an hour of rest with the default look (90 s idle, then asleep): ${((idle * 90 + asleep * 3510) / 100).toFixed(0)} CPU-seconds; ` +
  `an hour kept idle: ${(idle * 36).toFixed(0)}`);
