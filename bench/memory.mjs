// Memory at rest: summed proportional set size of the host and every process below it
// (WebKit's web and network processes, their sandbox wrappers) after 10 s idle with the
// window set built. Usage: node bench/memory.mjs [label]
import { startHost } from '../tests/e2e/harness.mjs';
import { tree, name, pss } from '../tests/e2e/procs.mjs';

const host = await startHost();
await host.loaded('mascot');
await host.loaded('main');
await host.loaded('quick');
await new Promise((r) => setTimeout(r, 10000));
const pids = tree(host.child.pid);
let total = 0;
for (const pid of pids) {
  const kb = pss(pid);
  total += kb;
  console.log(`  ${name(pid).padEnd(22)} ${(kb / 1024).toFixed(1).padStart(7)} MB`);
}
console.log(`${process.argv[2] || 'companion'}: summed PSS ${(total / 1024).toFixed(1)} MB in ${pids.length} processes`);
await host.stop();
