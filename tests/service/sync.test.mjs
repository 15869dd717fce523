// The workspace sync and the hand-off shelf against the real service: revisions, the chat page's
// three-way merge between two devices, and what is kept sealed at rest.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { loadPage, until } from '../pages/page.mjs';
import { root, session, startService, waitFor } from './service.mjs';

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

  // A sealed record begins with a random nonce: one in 256 begins with "{", the first byte of a
  // record from before sealing. Every one of them must read back.
  test('every pushed document is pulled back whole, whatever its sealed bytes begin with', async () => {
    const a = await service.signup();
    const unread = [];
    for (let rev = 0; rev < 1500; rev++) {
      const data = doc([[row(`Вопрос ${rev}`, 'Ответ', `t${rev}`)]]);
      assert.equal((await a.api('sync', { action: 'push', rev, data })).status, 200);
      const pulled = await a.api('sync', { action: 'pull', rev: 0 });
      if (pulled.status !== 200 || pulled.json.data?.chats[0][0][0] !== `Вопрос ${rev}`) unread.push(rev);
    }
    assert.deepEqual(unread, []);
  });
});

// A chat page of the account whose cloud calls reach the real service with this session.
function device(session) {
  let inflight = 0;
  const p = loadPage('client/app.html', {
    storage: { cloud18: 'on' },
    scripts: ORDER,
    answer: async (command, args) => {
      if (command !== 'cloud_api') return null;
      inflight++;
      try {
        return (await session.api(args.action, JSON.parse(args.body))).text;
      } finally {
        inflight--;
      }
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
    // The boot's pulse would start a sync of its own once sync is on: it ends first.
    await waitFor(() => inflight === 0, { what: 'the boot requests' });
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

describe('device-bound accounts', () => {
  test('have no name or password, only their long-lived session; state says so', async () => {
    const d = await service.device();
    assert.match(d.res.headers['set-cookie'][0], /Max-Age=34560000/, 'the cookie lasts as long as browsers keep one');
    const state = (await d.api('state')).json;
    assert.equal(state.device, true);
    assert.equal(state.linked, false);
    assert.match(state.code, /^[0-9a-f]{20}$/);
    assert.equal(state.identity.name, undefined, 'no name to show');
    assert.equal((await (await service.signup()).api('state')).json.device, false);
    // Nothing signs in to it: not its code, not an empty password.
    for (const name of [state.code, '\u0001' + state.code]) {
      for (const password of ['', 'пароль-123']) assert.notEqual((await service.signin(name, password)).res.status, 200);
    }
    // Opening the service's chat page renews the cookie; a named account's is left as it was.
    const page = await service.get('/app.html', { Cookie: d.cookie });
    assert.equal(page.headers['set-cookie']?.[0]?.split(';')[0], d.cookie);
    const named = await service.signup();
    assert.equal((await service.get('/app.html', { Cookie: named.cookie })).headers['set-cookie'], undefined);
    // Its requests carry `workspace`, which must be its own code.
    assert.equal((await d.api('sync', { action: 'devices', workspace: state.code })).status, 200);
    assert.equal((await d.api('sync', { action: 'devices', workspace: 'f'.repeat(20) })).status, 409);
  });

  test('a database from before them gets its column and keeps its accounts', async () => {
    // Such files are SQLite's: PostgreSQL databases begin with the column.
    const own = await startService({ store: 'sqlite' });
    try {
      const named = await own.signup();
      await own.stop({ keep: true });
      const file = path.join(own.dir, 'service.db');
      // The accounts table as it was made before.
      execFileSync('sqlite3', [file, 'PRAGMA foreign_keys=OFF; CREATE TABLE a2(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL, ' +
        'name_key TEXT NOT NULL UNIQUE, password TEXT NOT NULL, joined INTEGER NOT NULL, profile TEXT NOT NULL, avatar TEXT); ' +
        'INSERT INTO a2 SELECT id, code, name, name_key, password, joined, profile, avatar FROM accounts; DROP TABLE accounts; ALTER TABLE a2 RENAME TO accounts;']);
      assert.doesNotMatch(execFileSync('sqlite3', [file, 'PRAGMA table_info(accounts)'], { encoding: 'utf8' }), /device/);
      const again = await startService({ dir: own.dir, store: 'sqlite' });
      try {
        const back = await again.signin(named.name, named.password);
        assert.equal((await back.api('state')).json.device, false);
        assert.equal((await (await again.device()).api('state')).json.device, true);
      } finally {
        await again.stop();
      }
    } finally {
      await rm(own.dir, { recursive: true, force: true });
    }
  });
});

describe('pairing', () => {
  test('a code opens the main profile on one other device once; unlink sends it back to its own', async () => {
    const main = await service.device();
    const second = await service.device();
    const third = await service.device();
    const own = (await second.api('state')).json.code;
    const { code } = (await main.api('sync', { action: 'pairCode' })).json;
    assert.match(code, /^[A-Z2-9]{5}-[A-Z2-9]{5}$/);
    assert.equal((await second.api('sync', { action: 'pair', code: ' ' + code.toLowerCase().replace('-', ' ') })).status, 200);
    const mainCode = (await main.api('state')).json.code;
    const shown = (await second.api('state')).json;
    assert.deepEqual([shown.code, shown.device, shown.linked], [mainCode, true, true], 'the second device now has the main profile');
    assert.equal((await main.api('state')).json.linked, false);
    assert.deepEqual((await second.api('sync', { action: 'devices' })).json, { linked: true, count: 1 });
    assert.deepEqual((await main.api('sync', { action: 'devices' })).json, { linked: false, count: 1 });
    assert.equal((await second.api('sync', { action: 'pairCode' })).status, 403, 'only the main device gives codes');
    // The linked device reaches the main profile's data, with the main code as its workspace.
    await main.api('memory', { action: 'add', text: 'Люблю чай' });
    assert.deepEqual((await second.api('memory', { action: 'list', workspace: mainCode })).json.items.map((i) => i.text), ['Люблю чай']);
    const reused = await third.api('sync', { action: 'pair', code });
    assert.deepEqual([reused.status, reused.json.error], [400, 'Код неверный или устарел. Получи новый на основном устройстве.']);
    assert.notEqual((await third.api('state')).json.code, mainCode);

    assert.deepEqual((await second.api('sync', { action: 'unlink' })).json, { ok: true, linked: true });
    assert.deepEqual([(await second.api('state')).json.code, (await second.api('state')).json.linked], [own, false], 'back to its own profile');
    assert.equal((await second.api('memory', { action: 'list', workspace: mainCode })).status, 409, 'a page still on the main profile is told to reload');

    // The main device ends every link and cancels its code.
    await second.api('sync', { action: 'pair', code: (await main.api('sync', { action: 'pairCode' })).json.code });
    const pending = (await main.api('sync', { action: 'pairCode' })).json.code;
    assert.deepEqual((await main.api('sync', { action: 'unlink' })).json, { ok: true, linked: false });
    assert.equal((await second.api('state')).json.code, own);
    assert.equal((await third.api('sync', { action: 'pair', code: pending })).status, 400, 'the code was cancelled');
    assert.equal((await main.api('sync', { action: 'pair', code: (await main.api('sync', { action: 'pairCode' })).json.code })).status, 400, 'not its own profile');
  });

  test('accounts with a name neither give nor take codes', async () => {
    const named = await service.signup();
    const main = await service.device();
    const { code } = (await main.api('sync', { action: 'pairCode' })).json;
    for (const body of [{ action: 'pairCode' }, { action: 'pair', code }]) {
      const res = await named.api('sync', body);
      assert.deepEqual([res.status, res.json.error], [403, 'Подключение по коду — для профиля на устройстве. Для аккаунта с именем войди на втором устройстве.']);
    }
    assert.notEqual((await named.api('state')).json.code, (await main.api('state')).json.code);
  });

  test('guessing is stopped after five wrong codes, even with the right one', async () => {
    const main = await service.device();
    const guesser = await service.device();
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
      const main = await own.device();
      const other = await own.device();
      const { code } = (await main.api('sync', { action: 'pairCode' })).json;
      await own.stop({ keep: true });
      await own.sql('UPDATE pair_codes SET expires = expires - 300001');
      const again = await startService({ dir: own.dir });
      try {
        const b = session(again, other.cookie);
        const res = await b.api('sync', { action: 'pair', code });
        assert.deepEqual([res.status, res.json.error], [400, 'Код неверный или устарел. Получи новый на основном устройстве.']);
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

  test('saves landing in one millisecond get stamps of their own, so a shown record clears only itself', async () => {
    const a = await service.signup();
    const saves = await Promise.all([...Array(40).keys()].map((n) =>
      a.api('memory', { action: 'handoffSave', kind: 'draft', text: 'Черновик ' + n })));
    const stamps = saves.map((r) => r.json.stamp);
    assert.equal(new Set(stamps).size, stamps.length, 'no two stamps alike');
    const shelf = (await a.api('memory', { action: 'handoffLoad' })).json;
    assert.equal(shelf.stamp, Math.max(...stamps), 'the record on the shelf is the one saved last');
    for (const stamp of stamps.filter((x) => x !== shelf.stamp).slice(0, 5)) {
      assert.equal((await a.api('memory', { action: 'handoffClear', stamp })).status, 404);
    }
    assert.equal((await a.api('memory', { action: 'handoffClear', stamp: shelf.stamp })).status, 200);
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

    const stored = await own.stored();
    for (const text of [secret, 'Сочи', 'Ответ про море']) {
      assert.equal(stored.includes(Buffer.from(text)), false, text);
      assert.equal(stored.includes(Buffer.from(text).toString('hex')), false, text);
    }
    const key = own.keyFile;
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
    const old = JSON.stringify(doc([[row('Старый чат', 'ответ', 'old')]]));
    await own.sql(`UPDATE sync SET data = '${old}'`);
    const again = await startService({ dir: own.dir });
    try {
      const b = await again.signin(a.name, a.password);
      assert.equal((await b.api('sync', { action: 'pull', rev: 0 })).json.data.chats[0][0][0], 'Старый чат');
      assert.equal((await b.api('sync', { action: 'push', rev: 1, data: JSON.parse(old) })).status, 200);
      const raw = await again.sql(again.store === 'postgres' ? "SELECT encode(data, 'hex') FROM sync" : 'SELECT hex(data) FROM sync');
      assert.equal(Buffer.from(raw.trim(), 'hex').includes(Buffer.from('Старый чат')), false);
    } finally {
      await again.stop();
      await rm(own.dir, { recursive: true, force: true });
    }
  });
});
