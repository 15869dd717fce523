// The companion's process tree, read from /proc: the host and every process below it.
import { readFileSync, readdirSync } from 'node:fs';

function parent(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

export function tree(root) {
  const out = [root];
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  for (let i = 0; i < out.length; i++) {
    for (const pid of all) {
      try {
        if (parent(pid) === out[i]) out.push(pid);
      } catch {}
    }
  }
  return out;
}

// A process that ended since the tree was read has no name ('').
export function name(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// User and system time in seconds (clock ticks of 1/100 s).
export function cpu(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return 0;
  }
}

function rollup(pid, keys) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] || 0);
    return keys.reduce((a, k) => a + field(k), 0);
  } catch {
    return 0;
  }
}

// Private memory (clean + dirty) in kB: what the process holds that nothing else shares now.
// Its clean part counts library pages no other running process has touched, so it moves
// with whatever else runs on the machine.
export const privateKb = (pid) => rollup(pid, ['Private_Clean', 'Private_Dirty']);

export const pss = (pid) => rollup(pid, ['Pss']);

// Private dirty memory in kB: what the process wrote and holds, whatever else runs.
export const dirtyKb = (pid) => rollup(pid, ['Private_Dirty']);
