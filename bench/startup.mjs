// Start-up: process start to the mascot page's load event and to its first contentful paint.
// Prints min / median / max over the runs. Usage: node bench/startup.mjs [RUNS]
import { startHost, waitFor } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || 7);
const load = [], paint = [];
for (let i = 0; i < runs; i++) {
  const t0 = performance.timeOrigin + performance.now();
  const host = await startHost();
  const marks = await waitFor(() => host.eval('mascot', `(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return nav && nav.loadEventEnd > 0 && fcp ? [performance.timeOrigin + nav.loadEventEnd, performance.timeOrigin + fcp.startTime] : null;
    })()`), { what: 'mascot load and paint' });
  await host.stop();
  if (i === 0) continue; // warm-up: caches and fonts
  load.push(marks[0] - t0);
  paint.push(marks[1] - t0);
}
const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `min ${s[0].toFixed(0)}  median ${s[Math.floor(s.length / 2)].toFixed(0)}  max ${s[s.length - 1].toFixed(0)} ms`;
};
console.log(`start to mascot load event:   ${stat(load)}  (${load.length} runs)`);
console.log(`start to mascot first paint:  ${stat(paint)}`);
