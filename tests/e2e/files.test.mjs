// Files the companion is given or asked for: a file it is started with reaches the quick
// panel; a search finds a file in the user's folders and the panel edits it into a backup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startHost, waitFor } from './harness.mjs';

const invoke = (host, command, args) =>
  host.eval('quick', `window.taviHost.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then((value) => ({ value }), (error) => ({ error }))`);

test('a file the companion is started with is handed to the quick panel once', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tavi-incoming-'));
  const file = path.join(dir, 'заметка.txt');
  writeFileSync(file, 'привет из файла');
  const host = await startHost({ args: [file] });
  try {
    await host.loaded('quick');
    // The panel takes the file as it loads and puts its text into the question.
    await waitFor(() => host.eval('quick', `document.getElementById('ask').value.includes('привет из файла')`), { what: 'the file in the panel' });
    assert.match(await host.eval('quick', `document.getElementById('ask').value`), /заметка\.txt/);
    assert.equal((await host.value({ op: 'state' })).incoming, '');
    assert.deepEqual(await invoke(host, 'incoming', {}), { value: null });
    assert.equal((await host.window('quick')).visible, true);
  } finally {
    await host.stop();
  }
});

test('locate finds a document in the user folders and operate appends to it with a backup', async () => {
  const host = await startHost();
  try {
    await host.loaded('quick');
    const docs = path.join(host.home, 'Documents');
    mkdirSync(docs, { recursive: true });
    writeFileSync(path.join(host.home, 'config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
    const file = path.join(docs, 'Отчёт 2024.txt');
    writeFileSync(file, 'строка\n');
    const found = await invoke(host, 'locate', { query: 'отчет 2024', apps: false });
    assert.deepEqual(found, { value: [file] }, JSON.stringify(found));
    const edited = await invoke(host, 'operate', { path: file, op: 'append', old: '', new: 'ещё одна' });
    assert.equal(typeof edited.value, 'string', JSON.stringify(edited));
    assert.match(readFileSync(file, 'utf8'), /^строка\n.*ещё одна/s);
    assert.equal(readdirSync(docs).filter((n) => n.endsWith('.bak')).length, 1);
    // Only what the search found may be touched.
    for (const other of [path.join(docs, 'other.txt'), '/etc/passwd', `${docs}/../Documents/Отчёт 2024.txt`])
      assert.deepEqual(await invoke(host, 'operate', { path: other, op: 'append', old: '', new: 'x' }), { error: 'Повтори поиск' }, other);
  } finally {
    await host.stop();
  }
});
