// Memory at rest: summed proportional set size of the host and every process below it
// (WebKit's web and network processes, their sandbox wrappers) after 10 s idle with the
// window set built. Usage: node bench/memory.mjs [label]
import { readFileSync, readdirSync } from 'node:fs';
import { startHost } from '../tests/e2e/harness.mjs';

function children(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(d), ...children(Number(d)));
    } catch {}
  }
  return out;
}

function pss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

const host = await startHost();
await host.loaded('mascot');
await host.loaded('main');
await host.loaded('quick');
await new Promise((r) => setTimeout(r, 10000));
const pids = [host.child.pid, ...children(host.child.pid)];
let total = 0;
for (const pid of pids) {
  const kb = pss(pid);
  total += kb;
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  console.log(`  ${name.padEnd(22)} ${(kb / 1024).toFixed(1).padStart(7)} MB`);
}
console.log(`${process.argv[2] || 'companion'}: summed PSS ${(total / 1024).toFixed(1)} MB in ${pids.length} processes`);
await host.stop();
