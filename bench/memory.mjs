// Memory at rest against the floor (bench/floor: the same window set as bare WebKitGTK views
// with trivial pages): private memory (clean + dirty, which does not move with whatever else
// shares the libraries) and summed proportional set size of the program and every process
// below it (WebKit's web and network processes, their sandbox wrappers), 10 s after the window
// set is built and, with REST_SECONDS, again after that long at rest: the companion's checks
// give memory back in its first quiet minutes. The floor is measured first, then the
// companion, in the same run, each at the same moments.
// Usage: node bench/memory.mjs [label]
import { startHost, startTool } from '../tests/e2e/harness.mjs';
import { tree, name, pss, privateKb } from '../tests/e2e/procs.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function measure(label, root) {
  const pids = tree(root);
  let shared = 0;
  let own = 0;
  for (const pid of pids) {
    const [p, q] = [pss(pid), privateKb(pid)];
    shared += p;
    own += q;
    console.log(`  ${name(pid).padEnd(22)} PSS ${(p / 1024).toFixed(1).padStart(7)} MB   private ${(q / 1024).toFixed(1).padStart(7)} MB`);
  }
  console.log(`${label}: private ${(own / 1024).toFixed(1)} MB, summed PSS ${(shared / 1024).toFixed(1)} MB in ${pids.length} processes`);
  return { own, shared };
}

const home = mkdtempSync(path.join(os.tmpdir(), 'tavi-floor-'));
const f = await startTool('tavi-floor', ['static'], 'ready', { XDG_DATA_HOME: home, XDG_CACHE_HOME: home });
const rest = Number(process.env.REST_SECONDS || 0) * 1000;
await pause(10000);
const floor = measure('floor (three bare windows), 10 s', f.child.pid);
let floorRest;
if (rest > 10000) {
  await pause(rest - 10000);
  floorRest = measure(`floor (three bare windows), ${rest / 1000} s`, f.child.pid);
}
f.stop();
rmSync(home, { recursive: true, force: true });

const host = await startHost();
await host.loaded('mascot');
await host.loaded('main');
await host.loaded('quick');
const label = process.argv[2] || 'companion';
const ratio = (what, mine, base) =>
  console.log(`${what}: private ${(mine.own / base.own).toFixed(2)} × the floor, PSS ${(mine.shared / base.shared).toFixed(2)} × the floor`);
await pause(10000);
ratio(`${label}, 10 s`, measure(`${label}, 10 s`, host.child.pid), floor);
if (floorRest) {
  await pause(rest - 10000);
  ratio(`${label}, ${rest / 1000} s`, measure(`${label}, ${rest / 1000} s`, host.child.pid), floorRest);
}
await host.stop();
