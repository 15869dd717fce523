// Measured intervals of a resting program for the CPU benchmarks: its process tree's share of
// one core, and the frames its page computed and drew per second; and the floor program
// (bench/floor) measured the same way, started fresh in its own folders.
import { startTool, waitFor } from '../tests/e2e/harness.mjs';
import { tree, cpu } from '../tests/e2e/procs.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Seconds of CPU of a process and every process below it.
const used = (pid) => tree(pid).reduce((a, p) => a + cpu(p), 0);

// counts() → { ticks, drawn } so far.
export async function interval(pid, counts, seconds) {
  const f0 = await counts();
  const c0 = used(pid);
  const t0 = Date.now();
  await pause(seconds * 1000);
  const f1 = await counts();
  const c1 = used(pid);
  const s = (Date.now() - t0) / 1000;
  return { share: ((c1 - c0) / s) * 100, ticks: (f1.ticks - f0.ticks) / s, drawn: (f1.drawn - f0.drawn) / s };
}

// The floor program for one interval: kind 'static' or 'animated'.
export async function floor(kind, seconds, env = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'tavi-floor-'));
  const f = await startTool('tavi-floor', [kind], 'ready', { XDG_DATA_HOME: home, XDG_CACHE_HOME: home, ...env });
  try {
    await pause(2000); // past the load
    let seen = f.out.length;
    const counts = async () => {
      f.child.kill('SIGUSR1');
      await waitFor(() => f.out.slice(seen).match(/frames (\d+)\n/), { what: 'floor frames' });
      const n = Number(f.out.slice(seen).match(/frames (\d+)\n/)[1]);
      seen = f.out.length;
      return { ticks: n, drawn: n };
    };
    return await interval(f.child.pid, counts, seconds);
  } finally {
    f.stop();
    await waitFor(() => f.child.exitCode !== null || f.child.signalCode, { what: 'floor exit' });
    rmSync(home, { recursive: true, force: true });
  }
}
