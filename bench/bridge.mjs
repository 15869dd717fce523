// Round trip of a cheap command from a page to the host and back over 10 000 sequential
// calls, and the host's memory before and after. Page clocks tick in whole milliseconds
// here, so calls are timed in batches of 10: the figures are per call within a batch.
import { readFileSync } from 'node:fs';
import { startHost } from '../tests/e2e/harness.mjs';

const calls = Number(process.argv[2] || 10000);
const batch = 10;
const memory = (pid) => {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (k) => Number(text.match(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm'))[1]);
  return `RSS ${(kb('Rss') / 1024).toFixed(1)} MB, PSS ${(kb('Pss') / 1024).toFixed(1)} MB`;
};
const round = (n) => `(async () => {
  const t = [];
  const start = performance.now();
  for (let i = 0; i < ${n / batch}; i++) {
    const s = performance.now();
    for (let j = 0; j < ${batch}; j++) await window.taviHost.invoke('pet_action', { action: 'bench' });
    t.push((performance.now() - s) / ${batch});
  }
  return { per: t, total: performance.now() - start };
})()`;

const host = await startHost();
await host.loaded('mascot');
await host.eval('mascot', round(1000));
const m0 = memory(host.child.pid);
const first = await host.eval('mascot', round(calls));
const m1 = memory(host.child.pid);
await host.eval('mascot', round(calls));
const m2 = memory(host.child.pid);
await host.stop();

const per = first.per.sort((a, b) => a - b);
const at = (q) => per[Math.min(per.length - 1, Math.floor(q * per.length))].toFixed(2);
console.log(`pet_action round trip, ${calls} calls: mean ${(first.total / calls).toFixed(3)} ms, median ${at(0.5)} ms, p99 ${at(0.99)} ms (per call, batches of ${batch})`);
console.log(`host memory: ${m0} after warm-up; ${m1} after ${calls} calls; ${m2} after ${2 * calls}`);
