// The virtual desktops the tests run on: two at once share nothing kept in the runtime folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const xsession = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/xsession');
const run = promisify(execFile);

test('each virtual desktop has a private runtime folder of its own', async () => {
  const probe = 'printf "%s %s\\n" "$XDG_RUNTIME_DIR" "$(stat -c %a "$XDG_RUNTIME_DIR")"';
  const [a, b] = await Promise.all([run(xsession, ['bash', '-c', probe]), run(xsession, ['bash', '-c', probe])]);
  const [dirA, modeA] = a.stdout.trim().split(' ');
  const [dirB, modeB] = b.stdout.trim().split(' ');
  assert.notEqual(dirA, dirB);
  assert.deepEqual([modeA, modeB], ['700', '700']);
});
