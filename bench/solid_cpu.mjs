// CPU of the resting mascot with the 3D star (glass skin) against the flat star and the floor
// program animated at 18 frames/s, on a virtual desktop with software rendering. Each case is a
// fresh process, started in turn with the others in every round, so machine load falls on all
// alike; a second host program (an earlier build, the before) may take part as its own case.
// Each figure is the process and everything below it, as a share of one core, with the frames
// the page computed and drew per second.
//   scripts/xsession node bench/solid_cpu.mjs [seconds per case, default 20] [rounds, default 3] [--before PROGRAM]
import { startHost, waitFor, binary } from '../tests/e2e/harness.mjs';
import { interval, floor, pause } from './rest.mjs';

const args = process.argv.slice(2);
const before = args.includes('--before') ? args[args.indexOf('--before') + 1] : null;
const numbers = args.filter((a) => /^\d+$/.test(a) && a !== before);
const seconds = Number(numbers[0] || 20);
const rounds = Number(numbers[1] || 3);
const CALM_MS = 13000; // the motion engine's active period after a start or a mood
const LOOK = (skin) => JSON.stringify([3247615, 100, 100, 0, 0, skin, 3, 6, 0]);

// The mascot of a fresh host in the given skin, measured once its active period is over.
async function mascot(program, skin) {
  const host = await startHost({ program });
  try {
    await host.loaded('mascot');
    await waitFor(() => host.eval('mascot', '!document.getElementById("pet").hasAttribute("data-loading63")'), { what: 'first frame' });
    await host.eval('mascot', `localStorage.setItem('look7', '${LOOK(skin)}'), window.applyLook(${LOOK(skin)}), window.mood('idle'), true`);
    if (skin) await waitFor(() => host.eval('mascot', '!document.getElementById("solid61")?.hidden'), { what: 'the 3D star' });
    await pause(CALM_MS);
    const counts = async () => host.eval('mascot', '({ ticks: taviMotion.frames, drawn: taviMotion.drawn })');
    return await interval(host.child.pid, counts, seconds);
  } finally {
    await host.stop();
  }
}

const cases = [
  ['floor, animated', () => floor('animated', seconds)],
  ['flat star', () => mascot(binary, 0)],
  ...(before ? [['3D star, before', () => mascot(before, 1)]] : []),
  ['3D star', () => mascot(binary, 1)],
];
const results = new Map(cases.map(([label]) => [label, []]));
for (let round = 1; round <= rounds; round++) {
  // Each round starts at another case.
  for (let i = 0; i < cases.length; i++) {
    const [label, run] = cases[(i + round - 1) % cases.length];
    results.get(label).push(await run());
  }
  console.log(`round ${round} of ${rounds} done`);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { mean: xs.reduce((a, b) => a + b, 0) / xs.length, min: s[0], max: s.at(-1) };
};
const mean = (label) => stats(results.get(label).map((r) => r.share)).mean;
console.log(`\n${seconds} s per case, ${rounds} rounds, cases in turns; CPU in % of one core (mean, min–max)`);
console.log(`${'case'.padEnd(18)} ${'CPU'.padStart(7)} ${'spread'.padStart(13)} ${'computed/s'.padStart(11)} ${'drawn/s'.padStart(8)}  × floor  × flat`);
for (const [label, rs] of results) {
  const c = stats(rs.map((r) => r.share));
  console.log(`${label.padEnd(18)} ${c.mean.toFixed(2).padStart(7)} ${`${c.min.toFixed(2)}–${c.max.toFixed(2)}`.padStart(13)} ` +
    `${stats(rs.map((r) => r.ticks)).mean.toFixed(1).padStart(11)} ${stats(rs.map((r) => r.drawn)).mean.toFixed(1).padStart(8)}  ` +
    `${(c.mean / mean('floor, animated')).toFixed(2).padStart(7)} ${(c.mean / mean('flat star')).toFixed(2).padStart(6)}`);
}
const aim = 2;
const solid = mean('3D star') / mean('flat star');
console.log(`3D star at rest ${solid.toFixed(2)} × the flat one (aim ≤ ${aim}: ${solid <= aim ? 'met' : 'missed'})` +
  (before ? `; before ${(mean('3D star, before') / mean('flat star')).toFixed(2)} ×, after/before ${(mean('3D star') / mean('3D star, before')).toFixed(2)}` : ''));
