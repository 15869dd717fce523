// A 10 MB document uploaded to the service in the phone folder's pieces: from the quick panel
// of the real companion (relay into the chat window, the cloud proxy's curl per piece), and
// the same pieces sent by one plain curl over one connection. Time and bytes per second of each.
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startHost } from '../tests/e2e/harness.mjs';
import { startService, signInWithPanel } from '../tests/service/service.mjs';

const SIZE = 10 * 1024 * 1024;
const CHUNK = 524288;
const bytes = randomBytes(SIZE);
const hash = createHash('sha256').update(bytes).digest('hex');
const data = bytes.toString('base64');
const rate = (ms) => `${(SIZE / (ms / 1000) / 1e6).toFixed(1)} MB/s`;

const service = await startService();
const host = await startHost({ env: { service_origin: service.base } });
const name = await signInWithPanel(host, service);

// From the panel, as its document pass sends them.
const panel = await host.eval('quick', `(async () => {
  const data = ${JSON.stringify(data)};
  const owner59 = (await api('state')).code;
  const t = performance.now();
  const { id } = await api('memory', { action: 'fileStart', name: 'Отчёт.pdf', size: ${SIZE}, hash: ${JSON.stringify(hash)}, owner59 });
  let ready = false;
  for (let idx = 0, at = 0; at < data.length; idx++, at += ${CHUNK}) {
    ready = (await api('memory', { action: 'filePut', id, idx, data: data.slice(at, at + ${CHUNK}), owner59 })).ready;
  }
  await api('memory', { action: 'fileDelete', id, owner59 });
  return { ms: performance.now() - t, ready };
})()`);
await host.stop();
if (!panel.ready) throw new Error('the panel\'s upload did not complete');

// One curl, every piece a request of its own on one kept connection.
const phone = await service.signin(name, 'пароль-123');
const dir = mkdtempSync(path.join(os.tmpdir(), 'tavi-bench-upload-'));
const start = await phone.api('memory', { action: 'fileStart', name: 'Отчёт.pdf', size: SIZE, hash });
const args = ['-q', '--silent', '--fail-with-body', '-o', '/dev/null'];
for (let idx = 0, at = 0; at < data.length; idx++, at += CHUNK) {
  const file = path.join(dir, `piece${idx}.json`);
  writeFileSync(file, JSON.stringify({ action: 'filePut', id: start.json.id, idx, data: data.slice(at, at + CHUNK), pass68: '' }));
  if (idx) args.push('--next', '-q', '--silent', '--fail-with-body', '-o', '/dev/null');
  args.push('-H', 'Content-Type: application/json', '-H', `Cookie: ${phone.cookie}`, '--data-binary', `@${file}`, `${service.base}/api/memory`);
}
const t = performance.now();
await new Promise((resolve, reject) => execFile('curl', args, (err) => (err ? reject(err) : resolve())));
const curl = performance.now() - t;
const listed = (await phone.api('memory', { action: 'fileList' })).json.files.find((f) => f.id === start.json.id);
rmSync(dir, { recursive: true, force: true });
await service.stop();
if (!listed?.ready) throw new Error('the curl upload did not complete');

console.log(`10 MB in ${Math.ceil(data.length / CHUNK)} pieces: from the panel ${panel.ms.toFixed(0)} ms (${rate(panel.ms)}); ` +
  `plain curl, one connection ${curl.toFixed(0)} ms (${rate(curl)}); the panel's path takes ${(panel.ms / curl).toFixed(1)}×`);
