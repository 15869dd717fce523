// What a page keeps per repetition of one of its operations: for each PHASE (label=script,
// or label*N=script for another count), the script is run N times in the window (the loop
// index is `data`), and the private memory of the web processes is read after 15 s of quiet
// before and 20 s after. The figures move with the garbage collector by some MB, so take a
// few thousand repetitions and compare phases of one run.
// Run on a display: scripts/xsession node bench/kept.mjs N [--window W] [--setup SCRIPT] PHASE...
// e.g. bench/kept.sh 2000 'render=(render(), true)' 'toast=(toast("x"), true)'
import { startHost } from '../tests/e2e/harness.mjs';
import { startService, signInWithPanel } from '../tests/service/service.mjs';
import { tree, name, privateKb } from '../tests/e2e/procs.mjs';

const args = process.argv.slice(2);
const count = Number(args.shift());
const option = (flag) => {
  const at = args.indexOf(flag);
  return at < 0 ? null : args.splice(at, 2)[1];
};
const win = option('--window') || 'main';
const setup = option('--setup');
if (!(count > 0) || !args.length) {
  console.error('Usage: node bench/kept.mjs N [--window W] [--setup SCRIPT] label=script ...');
  process.exit(2);
}

const web = (root) => tree(root).filter((p) => name(p).startsWith('WebKitWeb')).reduce((a, p) => a + privateKb(p) / 1024, 0);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const service = await startService();
const host = await startHost({ env: { service_origin: service.base } });
try {
  await signInWithPanel(host, service);
  if (setup) console.log(`setup: ${JSON.stringify(await host.eval(win, setup))}`);
  for (const phase of args) {
    const at = phase.indexOf('=');
    const [head, script] = [phase.slice(0, at), phase.slice(at + 1)];
    const [label, times] = head.split('*');
    const n = Number(times) || count;
    await pause(15000);
    const before = web(host.child.pid);
    const t = Date.now();
    for (let i = 0; i < n; i++) {
      const outcome = await host.eval(win, script, i);
      if (outcome !== true) throw new Error(`${label}: run ${i} answered ${JSON.stringify(outcome)}`);
    }
    const took = (Date.now() - t) / 1000;
    await pause(20000);
    const after = web(host.child.pid);
    console.log(`${label.padEnd(16)} ${n} × in ${took.toFixed(0)} s: web processes ${before.toFixed(1)} → ${after.toFixed(1)} MB, ` +
      `${(((after - before) * 1024) / n).toFixed(1)} KB kept per run`);
  }
} finally {
  await host.stop();
  await service.stop();
}
