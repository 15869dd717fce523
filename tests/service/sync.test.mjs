// The workspace sync and the hand-off shelf against the real service: revisions, the chat page's
// three-way merge between two devices, and what is kept sealed at rest.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { loadPage, until } from '../pages/page.mjs';
import { root, startService } from './service.mjs';

const kits = existsSync(path.join(root, 'tools/kits.json')) ? JSON.parse(readFileSync(path.join(root, 'tools/kits.json'), 'utf8')) : {};
const html = readFileSync(path.join(root, 'web/client/app.html'), 'utf8');
const ORDER = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1])
  .filter((s) => kits['client/' + s] !== undefined || existsSync(path.join(root, 'web/client', s)));
const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
const row = (q, a, id = null) => [q, a, 'Тави', [], null, '', id, [], false, []];
const doc = (chats, extra = {}) => ({ projects: [], chats, skills: [], drafts: [], ...extra });

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });

describe('revisions', () => {
  test('a pull without a revision counts as the first; a stale push is refused and stores nothing', async () => {
    const laptop = await service.signup();
    const phone = await service.signin(laptop.name, laptop.password);
    assert.deepEqual((await laptop.api('sync', { action: 'pull' })).json, { rev: 0 });
    const first = doc([[row('Вопрос', 'Ответ', 't1')]]);
    assert.deepEqual((await laptop.api('sync', { action: 'push', rev: 0, data: first })).json, { rev: 1 });
    assert.deepEqual((await phone.api('sync', { action: 'pull' })).json, { rev: 1, data: first });
    const stale = await phone.api('sync', { action: 'push', rev: 0, data: doc([]) });
    assert.deepEqual([stale.status, stale.json.error], [409, 'Данные изменились']);
    assert.deepEqual((await phone.api('sync', { action: 'pull', rev: 0 })).json.data, first);
    for (const rev of [-1, 'один', 1.5]) assert.equal((await phone.api('sync', { action: 'pull', rev })).status, 400);
    // 1.3 MB is over the limit.
    const big = await phone.api('sync', { action: 'push', rev: 1, data: doc([[row('я'.repeat(650000), 'ответ', 't2')]]) });
    assert.deepEqual([big.status, big.json.error], [413, 'Синхронизируются данные до 1,2 МБ. Удали старые чаты или длинные тексты.']);
    assert.deepEqual((await phone.api('sync', { action: 'pull', rev: 0 })).json, { rev: 1, data: first });
  });
});

// A chat page of the account whose cloud calls reach the real service with this session.
function device(session) {
  const p = loadPage('client/app.html', {
    storage: { cloud18: 'on' },
    scripts: ORDER,
    answer: async (command, args) => {
      if (command !== 'cloud_api') return null;
      const res = await session.api(args.action, JSON.parse(args.body));
      return res.text;
    },
    setup(w) { w.taviPlatform = 'linux'; w.taviOrigin = service.base; },
  });
  p.window.reloadPage = () => {};
  p.js = (expr) => plain(p.window.eval(expr));
  p.sync = async () => {
    await p.window.syncWorkspace();
    return p.js('db.chats');
  };
  p.ready = async () => {
    await until(() => p.window.dbKey && !p.el('boot15'), 'the boot');
    p.window.eval('db.syncOn = true; save();');
  };
  return p;
}

describe('two devices merging through the service', () => {
  test('different threads, the same thread appended and changed, and a deleted thread', async () => {
    const a = await service.signup();
    const b = await service.signin(a.name, a.password);
    const laptop = device(a);
    const phone = device(b);
    await laptop.ready();
    await phone.ready();
    const ids = (chats) => chats.map((t) => t[0][6]);

    laptop.window.eval(`db.chats.push(${JSON.stringify([row('Ноутбук', 'ответ', 'tl')])}, ${JSON.stringify([row('Общий', 'ответ', 'ts')])}, ${JSON.stringify([row('Лишний', 'ответ', 'tx')])});`);
    await laptop.sync();
    phone.window.eval(`db.chats.push(${JSON.stringify([row('Телефон', 'ответ', 'tp')])});`);
    assert.deepEqual(ids(await phone.sync()).sort(), ['tl', 'tp', 'ts', 'tx']);
    assert.deepEqual(ids(await laptop.sync()).sort(), ['tl', 'tp', 'ts', 'tx'], 'different threads meet');

    // The laptop appends to the shared thread and deletes one; the phone changes nothing there.
    laptop.window.eval(`const t = db.chats.find((t) => t[0][6] === 'ts'); t.push(${JSON.stringify(row('Дальше', 'ещё'))}); db.chats = db.chats.filter((t) => t[0][6] !== 'tx');`);
    await laptop.sync();
    const onPhone = await phone.sync();
    assert.deepEqual(ids(onPhone).sort(), ['tl', 'tp', 'ts'], 'the thread deleted on the laptop is gone on the phone');
    assert.equal(onPhone.find((t) => t[0][6] === 'ts').length, 2);

    // Both change the same thread in different ways: both versions survive on both.
    laptop.window.eval(`db.chats.find((t) => t[0][6] === 'ts').push(${JSON.stringify(row('С ноутбука', 'а'))});`);
    phone.window.eval(`db.chats.find((t) => t[0][6] === 'ts').push(${JSON.stringify(row('С телефона', 'б'))});`);
    await laptop.sync();
    await phone.sync();
    const final = await laptop.sync();
    assert.equal(final.length, 4);
    assert.deepEqual(ids(final).sort(), ids(phone.js('db.chats')).sort());
    const versions = final.filter((t) => t[0][0] === 'Общий').map((t) => t[2][0]).sort();
    assert.deepEqual(versions, ['С ноутбука', 'С телефона']);
    assert.equal(final.find((t) => t[2]?.[0] === 'С ноутбука')[0][6], 'ts', 'the laptop pushed first: the phone\'s version is the copy with a new id');
    assert.equal(laptop.js('syncStatus()').startsWith('Синхронизировано · '), true);
  });
});

describe('pairing', () => {
  test('a code opens the main profile on one other device once; unlink sends it back to its own', async () => {
    const main = await service.signup();
    const second = await service.signup();
    const third = await service.signup();
    const own = (await second.api('state')).json.code;
    const { code } = (await main.api('sync', { action: 'pairCode' })).json;
    assert.match(code, /^[A-Z2-9]{5}-[A-Z2-9]{5}$/);
    assert.equal((await second.api('sync', { action: 'pair', code: ' ' + code.toLowerCase().replace('-', ' ') })).status, 200);
    const mainCode = (await main.api('state')).json.code;
    assert.equal((await second.api('state')).json.code, mainCode, 'the second device now has the main profile');
    assert.deepEqual((await second.api('sync', { action: 'devices' })).json, { linked: true, count: 1 });
    assert.deepEqual((await main.api('sync', { action: 'devices' })).json, { linked: false, count: 1 });
    assert.equal((await second.api('sync', { action: 'pairCode' })).status, 403, 'only the main device gives codes');
    const reused = await third.api('sync', { action: 'pair', code });
    assert.deepEqual([reused.status, reused.json.error], [400, 'Код неверный или устарел. Получи новый на основном устройстве.']);
    assert.notEqual((await third.api('state')).json.code, mainCode);

    assert.deepEqual((await second.api('sync', { action: 'unlink' })).json, { ok: true, linked: true });
    assert.equal((await second.api('state')).json.code, own, 'back to its own profile');

    // The main device ends every link and cancels its code.
    await second.api('sync', { action: 'pair', code: (await main.api('sync', { action: 'pairCode' })).json.code });
    const pending = (await main.api('sync', { action: 'pairCode' })).json.code;
    assert.deepEqual((await main.api('sync', { action: 'unlink' })).json, { ok: true, linked: false });
    assert.equal((await second.api('state')).json.code, own);
    assert.equal((await third.api('sync', { action: 'pair', code: pending })).status, 400, 'the code was cancelled');
    assert.equal((await main.api('sync', { action: 'pair', code: (await main.api('sync', { action: 'pairCode' })).json.code })).status, 400, 'not its own profile');
  });

  test('guessing is stopped after five wrong codes, even with the right one', async () => {
    const main = await service.signup();
    const guesser = await service.signup();
    const { code } = (await main.api('sync', { action: 'pairCode' })).json;
    for (let i = 0; i < 5; i++) assert.equal((await guesser.api('sync', { action: 'pair', code: 'AAAAA-AAAA' + i })).status, 400);
    const blocked = await guesser.api('sync', { action: 'pair', code });
    assert.deepEqual([blocked.status, blocked.json.error], [429, 'Слишком много попыток. Подожди 15 минут и получи новый код.']);
    assert.notEqual((await guesser.api('state')).json.code, (await main.api('state')).json.code);
    for (const bad of [42, 'x'.repeat(33), null]) assert.equal((await guesser.api('sync', { action: 'pair', code: bad })).status, 400);
  });

  test('a code older than five minutes opens nothing', async () => {
    const own = await startService();
    try {
      const main = await own.signup();
      const other = await own.signup();
      const { code } = (await main.api('sync', { action: 'pairCode' })).json;
      await own.stop({ keep: true });
      execFileSync('sqlite3', [path.join(own.dir, 'service.db'), 'UPDATE pair_codes SET expires = expires - 300001']);
      const again = await startService({ dir: own.dir });
      try {
        const b = await again.signin(other.name, other.password);
        assert.equal((await b.api('sync', { action: 'pair', code })).status, 400);
      } finally {
        await again.stop();
      }
    } finally {
      await rm(own.dir, { recursive: true, force: true });
    }
  });
});

describe('the hand-off shelf', () => {
  test('one record per account for a day: a new one replaces the old, clear needs its stamp', async () => {
    const a = await service.signup();
    const b = await service.signin(a.name, a.password);
    const other = await service.signup();
    assert.deepEqual((await b.api('memory', { action: 'handoffLoad' })).json, { text: '' });
    const first = await a.api('memory', { action: 'handoffSave', kind: 'draft', text: 'Черновик письма' });
    assert.equal(first.status, 200);
    const second = await a.api('memory', { action: 'handoffSave', kind: 'look', text: '[[3247615,100,100,0,0,1,0,6,0],[]]' });
    const loaded = (await b.api('memory', { action: 'handoffLoad' })).json;
    assert.deepEqual(loaded, { kind: 'look', text: '[[3247615,100,100,0,0,1,0,6,0],[]]', stamp: second.json.stamp });
    assert.deepEqual((await other.api('memory', { action: 'handoffLoad' })).json, { text: '' });
    assert.equal((await b.api('memory', { action: 'handoffClear', stamp: first.json.stamp })).status, 404, 'an older stamp removes nothing');
    assert.equal((await other.api('memory', { action: 'handoffClear', stamp: second.json.stamp })).status, 404);
    assert.equal((await b.api('memory', { action: 'handoffClear', stamp: second.json.stamp })).status, 200);
    assert.deepEqual((await a.api('memory', { action: 'handoffLoad' })).json, { text: '' });
    for (const body of [{ kind: 'draft', text: '  ' }, { kind: 'draft', text: 'я'.repeat(12001) }, { kind: 'файл', text: 'x' }, { text: 'x' }]) {
      const res = await a.api('memory', { action: 'handoffSave', ...body });
      assert.equal(res.status, 400);
      assert.ok(res.json.error);
    }
    assert.equal((await a.api('memory', { action: 'handoffClear' })).status, 400);
  });
});

describe('at rest', () => {
  test('the database holds no synced or shelved text; another key reads nothing and says so', async () => {
    const own = await startService();
    const a = await own.signup();
    const secret = 'Секретный разговор про отпуск в Сочи';
    assert.equal((await a.api('sync', { action: 'push', rev: 0, data: doc([[row(secret, 'Ответ про море', 'ts')]]) })).status, 200);
    assert.equal((await a.api('memory', { action: 'handoffSave', kind: 'draft', text: 'Полка: ' + secret })).status, 200);
    const piece = Buffer.from('Файл: ' + secret);
    const { createHash } = await import('node:crypto');
    const file = await a.api('memory', { action: 'fileStart', name: 'секрет.txt', size: piece.length, hash: createHash('sha256').update(piece).digest('hex') });
    assert.equal((await a.api('memory', { action: 'filePut', id: file.json.id, idx: 0, data: piece.toString('base64') })).json.ready, true);
    assert.equal(Buffer.from((await a.api('memory', { action: 'fileGet', id: file.json.id, idx: 0 })).json.data, 'base64').toString(), piece.toString());
    await own.stop({ keep: true });

    const db = path.join(own.dir, 'service.db');
    const stored = Buffer.concat(['', '-wal'].filter((s) => existsSync(db + s)).map((s) => readFileSync(db + s)));
    for (const text of [secret, 'Сочи', 'Ответ про море']) assert.equal(stored.includes(Buffer.from(text)), false, text);
    const key = db + '.key';
    assert.match(readFileSync(key, 'utf8'), /^[0-9a-f]{64}\n$/);
    assert.equal(statSync(key).mode & 0o077, 0, 'the key is the owner\'s only');

    // The same database with a new key: a corrupt record, reported, never merged.
    writeFileSync(key, 'ab'.repeat(32) + '\n');
    const again = await startService({ dir: own.dir });
    try {
      const b = await again.signin(a.name, a.password);
      const pulled = await b.api('sync', { action: 'pull', rev: 0 });
      assert.deepEqual([pulled.status, pulled.json.error], [500, 'Данные синхронизации на сервере повреждены. Копии на устройствах сохранены.']);
      assert.equal((await b.api('memory', { action: 'handoffLoad' })).status, 500);
      // A broken key file stops the service with a message rather than sealing with a guess.
      await again.stop({ keep: true });
      writeFileSync(key, 'не ключ');
      await assert.rejects(startService({ dir: own.dir }), /ключ данных .* повреждён/);
    } finally {
      await again.stop();
      await rm(own.dir, { recursive: true, force: true });
    }
  });

  test('a record from before sealing is still read, and sealed once pushed again', async () => {
    const own = await startService();
    const a = await own.signup();
    await a.api('sync', { action: 'push', rev: 0, data: doc([]) });
    await own.stop({ keep: true });
    const db = path.join(own.dir, 'service.db');
    const old = JSON.stringify(doc([[row('Старый чат', 'ответ', 'old')]]));
    execFileSync('sqlite3', [db, `UPDATE sync SET data = '${old}'`]);
    const again = await startService({ dir: own.dir });
    try {
      const b = await again.signin(a.name, a.password);
      assert.equal((await b.api('sync', { action: 'pull', rev: 0 })).json.data.chats[0][0][0], 'Старый чат');
      assert.equal((await b.api('sync', { action: 'push', rev: 1, data: JSON.parse(old) })).status, 200);
      const raw = execFileSync('sqlite3', [db, 'SELECT hex(data) FROM sync']).toString();
      assert.equal(Buffer.from(raw.trim(), 'hex').includes(Buffer.from('Старый чат')), false);
    } finally {
      await again.stop();
      await rm(own.dir, { recursive: true, force: true });
    }
  });
});
