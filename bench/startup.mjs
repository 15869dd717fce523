// Start-up: process start to the mascot page's load event and to its first contentful paint.
// Prints min / median / max over the runs. With --against, another build's program starts in
// turns with this one (the order flips every round), both printed, for a before and after
// measured in the same run.
// Usage: node bench/startup.mjs [RUNS] [--against BUILD_DIR]
import path from 'node:path';
import { startHost, waitFor, binary } from '../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) || 7);
const against = args.includes('--against') ? path.resolve(args[args.indexOf('--against') + 1], 'tavi') : null;
const programs = against ? { before: against, after: binary } : { this: binary };

async function once(program) {
  const t0 = performance.timeOrigin + performance.now();
  const host = await startHost({ program });
  const marks = await waitFor(() => host.eval('mascot', `(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return nav && nav.loadEventEnd > 0 && fcp ? [performance.timeOrigin + nav.loadEventEnd, performance.timeOrigin + fcp.startTime] : null;
    })()`), { what: 'mascot load and paint' });
  await host.stop();
  return [marks[0] - t0, marks[1] - t0];
}

const seen = Object.fromEntries(Object.keys(programs).map((k) => [k, { load: [], paint: [] }]));
for (const program of Object.values(programs)) await once(program); // warm-up: caches and fonts
for (let i = 0; i < runs; i++) {
  const names = Object.keys(programs);
  for (const name of i % 2 ? names.reverse() : names) {
    const [load, paint] = await once(programs[name]);
    seen[name].load.push(load);
    seen[name].paint.push(paint);
  }
}
const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `min ${s[0].toFixed(0)}  median ${s[Math.floor(s.length / 2)].toFixed(0)}  max ${s[s.length - 1].toFixed(0)} ms`;
};
for (const [name, t] of Object.entries(seen)) {
  const who = against ? `${name} (${path.dirname(programs[name])}) ` : '';
  console.log(`${who}start to mascot load event:   ${stat(t.load)}  (${t.load.length} runs)`);
  console.log(`${who}start to mascot first paint:  ${stat(t.paint)}`);
}
