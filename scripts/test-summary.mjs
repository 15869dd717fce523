// Sums the logs of every test layer into one closing line, with the names of what failed.
// Usage: node scripts/test-summary.mjs LOG... ; a layer that exited non-zero without saying
// what failed is named by its log.
import { readFileSync } from 'node:fs';
import path from 'node:path';

export function count(text) {
  const out = { passed: 0, failed: 0, skipped: 0, names: [] };
  // ctest
  const ct = text.match(/^\d+% tests passed, (\d+) tests? failed out of (\d+)/m);
  if (ct) {
    const skipped = (text.match(/^\s*\d+ - \S+ \(Skipped\)$/gm) || []).length;
    out.failed += Number(ct[1]);
    out.skipped += skipped;
    out.passed += Number(ct[2]) - Number(ct[1]) - skipped;
    const list = text.split(/^The following tests FAILED:$/m)[1];
    if (list) out.names.push(...[...list.matchAll(/^\s*\d+ - (\S+) \((?!Skipped)[^)]*\)$/gm)].map((m) => m[1]));
  }
  // GoogleTest run directly
  for (const m of text.matchAll(/^\[  PASSED  \] (\d+) tests?\./gm)) out.passed += Number(m[1]);
  for (const m of text.matchAll(/^\[  SKIPPED \] (\d+) tests?, listed below:/gm)) out.skipped += Number(m[1]);
  for (const m of text.matchAll(/^\[  FAILED  \] (\d+) tests?, listed below:/gm)) out.failed += Number(m[1]);
  for (const m of text.matchAll(/^\[  FAILED  \] ([\w/.]+)(?: \(\d+ ms\))?$/gm)) if (!out.names.includes(m[1])) out.names.push(m[1]);
  // Node's test runner (TAP)
  const tap = (key) => [...text.matchAll(new RegExp(`^# ${key} (\\d+)$`, 'gm'))].reduce((a, m) => a + Number(m[1]), 0);
  out.passed += tap('pass');
  out.failed += tap('fail') + tap('cancelled');
  out.skipped += tap('skipped') + tap('todo');
  out.names.push(...[...text.matchAll(/^ *not ok \d+ - (.*?)(?: # .*)?$/gm)].map((m) => m[1]));
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const total = { passed: 0, failed: 0, skipped: 0, names: [] };
  for (const arg of process.argv.slice(2)) {
    const [file, status] = arg.split(':');
    const c = count(readFileSync(file, 'utf8'));
    for (const k of ['passed', 'failed', 'skipped']) total[k] += c[k];
    total.names.push(...c.names);
    if (status && status !== '0' && !c.failed) {
      total.failed += 1;
      total.names.push(path.basename(file, '.log'));
    }
  }
  if (total.names.length) console.log(`failed: ${[...new Set(total.names)].join('; ')}`);
  console.log(`total: ${total.passed} passed, ${total.failed} failed, ${total.skipped} skipped`);
}
