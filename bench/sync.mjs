// One workspace sync round with N threads on each of two devices (pull, merge, push), through
// the real service: its time and the bytes pushed; then the service's sync pull and push
// requests per second. Usage: node bench/sync.mjs [threads] [requests]
import { performance } from 'node:perf_hooks';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { loadPage, until } from '../tests/pages/page.mjs';
import { root, startService } from '../tests/service/service.mjs';

const threads = Number(process.argv[2] || 500);
const requests = Number(process.argv[3] || 2000);
const kits = existsSync(path.join(root, 'tools/kits.json')) ? JSON.parse(readFileSync(path.join(root, 'tools/kits.json'), 'utf8')) : {};
const html = readFileSync(path.join(root, 'web/client/app.html'), 'utf8');
const ORDER = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1])
  .filter((s) => kits['client/' + s] !== undefined || existsSync(path.join(root, 'web/client', s)));

const service = await startService();
const a = await service.signup();
const b = await service.signin(a.name, a.password);

function device(session, prefix) {
  const pushed = [];
  const p = loadPage('client/app.html', {
    storage: { cloud18: 'on' },
    scripts: ORDER,
    answer: async (command, args) => {
      if (command !== 'cloud_api') return null;
      if (args.action === 'sync' && JSON.parse(args.body).action === 'push') pushed.push(Buffer.byteLength(args.body));
      return (await session.api(args.action, JSON.parse(args.body))).text;
    },
    setup(w) { w.taviPlatform = 'linux'; },
  });
  p.pushed = pushed;
  p.fill = () => p.window.eval(`db.syncOn = true;
    for (let i = 0; i < ${threads}; i++) db.chats.push([['${prefix} вопрос ' + i, 'Ответ на вопрос номер ' + i + '. '.repeat(20), 'Тави', [], null, '', '${prefix}-' + i]]);
    localStorage.setItem(dbKey, JSON.stringify(db));`);
  return p;
}

const laptop = device(a, 'laptop');
const phone = device(b, 'phone');
for (const p of [laptop, phone]) await until(() => p.window.dbKey && !p.el('boot15'), 'the boot');
// The boot's own first sync call comes after the model list: the round measured is ours alone.
await new Promise((r) => setTimeout(r, 500));
laptop.fill();
phone.fill();
await laptop.window.syncWorkspace();
const bytesBefore = phone.pushed.length;
const t = performance.now();
await phone.window.syncWorkspace();
const round = performance.now() - t;
const bytes = phone.pushed.slice(bytesBefore).reduce((x, y) => x + y, 0);
const merged = phone.window.eval('db.chats.length');

async function rate(body, n, parallel = 16) {
  let next = 0;
  const start = performance.now();
  await Promise.all(Array.from({ length: parallel }, async () => {
    while (next++ < n) await body();
  }));
  return n / ((performance.now() - start) / 1000);
}
const small = await service.signup();
let rev = 0;
await small.api('sync', { action: 'push', rev: 0, data: { chats: [[['Вопрос', 'Ответ', 'Тави', [], null, '', 't1', [], false, []]]] } });
rev = 1;
const pulls = await rate(() => small.api('sync', { action: 'pull', rev: 0 }), requests);
// Pushes of one account are one after another by nature: each needs the revision before it.
const pushes = await rate(async () => {
  const res = await small.api('sync', { action: 'push', rev, data: { chats: [[['Вопрос ' + rev, 'Ответ', 'Тави', [], null, '', 't1', [], false, []]]] } });
  if (res.status === 200) rev = res.json.rev;
}, Math.floor(requests / 4), 1);
await service.stop();

console.log(`sync round, ${threads} threads each side (pull, merge of ${merged}, push): ${round.toFixed(0)} ms, ${(bytes / 1024).toFixed(0)} KiB pushed`);
console.log(`service sync pull: ${pulls.toFixed(0)} requests/s (16 at a time); push: ${pushes.toFixed(0)} requests/s (one account, in turn)`);
process.exit(0);
