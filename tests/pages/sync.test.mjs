// The workspace sync in the chat page: marks, the three-way merge, and two pages of one account
// meeting through a service with revisions, on the fake clock.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage, until } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const html = readFileSync(path.join(root, 'web/client/app.html'), 'utf8');
const kits = existsSync(path.join(root, 'tools/kits.json')) ? JSON.parse(readFileSync(path.join(root, 'tools/kits.json'), 'utf8')) : {};
const ORDER = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1])
  .filter((s) => kits['client/' + s] !== undefined || existsSync(path.join(root, 'web/client', s)));
const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
const CODE = 'u1';
const KEY = 'tavi1:' + CODE;

// The service's side of sync as the client sees it: one document per account with a revision;
// a push with another revision is refused. `fail(action, body)` may answer an error first.
function syncService({ fail } = {}) {
  const s = { rev: 0, data: null, pushes: 0, pulls: 0, fail };
  s.answer = (command, args) => {
    if (command !== 'cloud_api') return null;
    const body = JSON.parse(args.body);
    if (args.action === 'state') return JSON.stringify({ code: CODE, identity: { nickname: 'Аня' }, profile: { enabled: false } });
    if (args.action !== 'sync') return JSON.stringify({ items: [] });
    const failed = s.fail?.(body);
    if (failed) return typeof failed === 'string' ? JSON.stringify({ error: failed }) : failed;
    if (body.action === 'pull') {
      s.pulls++;
      return JSON.stringify(s.rev !== body.rev && s.data ? { rev: s.rev, data: s.data } : { rev: s.rev });
    }
    if (body.action === 'push') {
      if (body.rev !== s.rev) return JSON.stringify({ error: 'Данные изменились' });
      s.pushes++;
      s.rev++;
      s.data = structuredClone(body.data);
      return JSON.stringify({ rev: s.rev });
    }
    return JSON.stringify({ error: 'Неизвестное действие' });
  };
  return s;
}

const row = (q, a, id) => [q, a, 'Тави', [], null, '', id];

function device(service, record = {}) {
  const p = loadPage('client/app.html', {
    storage: { cloud18: 'on', [KEY]: JSON.stringify({ name: '', on: [], chats: [], syncOn: true, ...record }) },
    answer: service.answer,
    scripts: ORDER,
    setup(w) { w.taviPlatform = 'linux'; w.taviOrigin = 'https://tavi.example'; },
  });
  p.window.reloadPage = () => {};
  p.js = (expr) => plain(p.window.eval(expr));
  p.record = () => JSON.parse(p.window.localStorage.getItem(KEY));
  p.settle = async () => { for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r)); };
  p.syncCalls = () => p.calls.filter(([c, a]) => c === 'cloud_api' && a.action === 'sync').map(([, a]) => JSON.parse(a.body).action);
  p.booted = () => until(() => !p.el('boot15') && p.el('work'), 'the first render');
  // A tick of the 12 s timer and the work it starts.
  p.tick = async (ms = 12000) => { p.clock.advance(ms); await p.settle(); };
  return p;
}

describe('item marks', () => {
  test('are the two 32-bit hashes of the JSON text, signed, and its length', async () => {
    const p = device(syncService(), { syncOn: false });
    await p.booted();
    for (const [item, mark] of [[1, '873244444:177556:1'], [{ id: 'p1', name: 'Дом' }, '874933368:1702481458:24'],
      [[['Вопрос', 'Ответ']], '-2085696204:658962620:20']]) {
      assert.equal(p.window.itemMark(plain(item)), mark);
    }
  });
});

describe('the three-way merge', () => {
  const p = device(syncService(), { syncOn: false });
  const merge = (local, remote, base) => p.js(`combine(${JSON.stringify(local)}, ${JSON.stringify(remote)}, signature(${JSON.stringify(base)}))`);
  const doc = (part, items) => ({ projects: [], chats: [], skills: [], drafts: [], [part]: items });
  const t1 = [row('Привет', 'Здравствуй', 't1')];

  test('a thread only appended to on one side keeps the longer one and no copy', () => {
    const longer = [...t1, row('Как дела?', 'Хорошо', null)];
    assert.deepEqual(merge(doc('chats', [longer]), doc('chats', [[...t1, row('Ещё', 'вопрос', null)].slice(0, 1)]), doc('chats', [])).chats, [longer]);
    // Both sides appended, one of them more: still a prefix.
    const base = doc('chats', [t1]);
    const out = merge(doc('chats', [longer]), doc('chats', [[...longer, row('И?', 'Всё', null)]]), base).chats;
    assert.equal(out.length, 1);
    assert.equal(out[0].length, 3);
  });

  test('a thread changed differently on both sides is kept twice, the local one under a new id', () => {
    const base = doc('chats', [t1]);
    const mine = [...t1, row('Мой вопрос', 'Мой ответ', null)];
    const theirs = [...t1, row('Их вопрос', 'Их ответ', null)];
    const out = merge(doc('chats', [mine]), doc('chats', [theirs]), base).chats;
    assert.equal(out.length, 2);
    assert.deepEqual(out[0], theirs);
    assert.notEqual(out[1][0][6], 't1');
    assert.match(out[1][0][6], /^[0-9a-f-]{36}$/);
    assert.deepEqual(out[1].map((r) => r[0]), ['Привет', 'Мой вопрос']);
  });

  test('deletions: an unchanged item deleted elsewhere goes; one changed here survives; a new one stays', () => {
    const home = { id: 'p1', name: 'Дом' };
    const work = { id: 'p2', name: 'Работа' };
    const base = doc('projects', [home, work]);
    // p1 deleted remotely and unchanged here; p2 deleted remotely but renamed here; p3 new here.
    const out = merge(doc('projects', [home, { ...work, name: 'Работа 2' }, { id: 'p3', name: 'Новый' }]), doc('projects', []), base).projects;
    assert.deepEqual(out.map((x) => x.id), ['p2', 'p3']);
    // Deleted here and unchanged remotely: gone; new remotely: first.
    const here = merge(doc('projects', []), doc('projects', [home, { id: 'p4', name: 'Сад' }]), base).projects;
    assert.deepEqual(here.map((x) => x.id), ['p4']);
  });

  test('one side changed: that side wins; both changed: skills and projects get a copy, drafts both stay', () => {
    const skill = { id: 's1', title: 'Письмо', text: 'Пиши письма' };
    const base = doc('skills', [skill]);
    assert.equal(merge(doc('skills', [skill]), doc('skills', [{ ...skill, text: 'Новое' }]), base).skills[0].text, 'Новое');
    assert.equal(merge(doc('skills', [{ ...skill, text: 'Моё' }]), doc('skills', [skill]), base).skills[0].text, 'Моё');
    const out = merge(doc('skills', [{ ...skill, title: 'Моё письмо' }]), doc('skills', [{ ...skill, title: 'Их письмо' }]), base).skills;
    assert.deepEqual(out.map((s) => s.title), ['Их письмо', 'Моё письмо · копия']);
    assert.equal(out[0].id, 's1');
    assert.notEqual(out[1].id, 's1');
    const projects = merge(doc('projects', [{ id: 'p', name: 'А' }]), doc('projects', [{ id: 'p', name: 'Б' }]), doc('projects', [{ id: 'p', name: 'В' }])).projects;
    assert.deepEqual(projects.map((x) => x.name), ['Б', 'А · копия']);
    const drafts = merge(doc('drafts', [{ id: 'd', text: 'мой', at: 2 }]), doc('drafts', [{ id: 'd', text: 'их', at: 3 }]), doc('drafts', [{ id: 'd', text: '', at: 1 }])).drafts;
    assert.deepEqual(drafts.map((d) => d.text), ['их', 'мой']);
    assert.notEqual(drafts[1].id, 'd');
  });

  test('the first meeting, with no base, keeps everything of both sides', () => {
    const out = merge(doc('chats', [t1]), doc('chats', [[row('Другой', 'чат', 't2')]]), doc('chats', [])).chats;
    assert.deepEqual(out.map((t) => t[0][6]), ['t2', 't1']);
  });
});

describe("the sync between two pages of one account", () => {
  test('a thread written on one page reaches the other within one 12 s period, without another sync', async () => {
    const service = syncService();
    const laptop = device(service, { chats: [[['Вопрос с ноутбука', 'Ответ', '', [{ name: 'фото.jpg', id: 'a1' }], null, '']]] });
    await laptop.booted();
    await laptop.settle();
    assert.equal(service.rev, 1, 'the boot sync pushed the workspace');
    const id = laptop.record().chats[0][0][6];
    assert.match(id, /^[0-9a-f-]{36}$/, 'the thread got its id');
    assert.deepEqual(laptop.record().chats[0][0][3], [{ name: 'фото.jpg', id: 'a1' }], 'attachments stay on the device');
    assert.deepEqual(service.data.chats[0][0].slice(0, 4), ['Вопрос с ноутбука', 'Ответ', 'Тави', []]);
    assert.equal(laptop.record().syncRev, 1);

    const phone = device(service);
    await phone.booted();
    await phone.settle();
    assert.deepEqual(phone.record().chats.map((t) => t[0][6]), [id]);
    assert.equal(phone.document.querySelector('#threads .thread')?.textContent, 'Вопрос с ноутбука', 'the list shows it');
    const before = phone.syncCalls().length;
    await phone.tick(1000);
    assert.equal(phone.syncCalls().length, before, 'the merge scheduled no other sync');
    assert.equal(service.pushes, 1, 'nothing new to push from the phone');

    // The phone answers in that thread; the laptop's next tick takes the longer thread.
    phone.window.eval(`db.chats[0].push(['Ещё вопрос', 'Ещё ответ', 'Тави', [], null, '']); save();`);
    await phone.tick(650);
    assert.equal(service.rev, 2);
    await laptop.tick(12000);
    const thread = laptop.record().chats;
    assert.equal(thread.length, 1, 'no copy');
    assert.deepEqual(thread[0].map((r) => r[0]), ['Вопрос с ноутбука', 'Ещё вопрос']);
    assert.deepEqual(thread[0][0][3], [{ name: 'фото.jpg', id: 'a1' }], 'the local row keeps its attachment');
  });

  test('every save syncs 650 ms later, a new save restarting the wait; the 12 s tick runs only while visible', async () => {
    const service = syncService();
    const p = device(service);
    await p.booted();
    await p.settle();
    const pulls = service.pulls;
    p.window.eval('db.chats.unshift([["Один", "ответ", "Тави", [], null, ""]]); save();');
    await p.tick(400);
    p.window.eval('db.chats.unshift([["Два", "ответ", "Тави", [], null, ""]]); save();');
    await p.tick(400);
    assert.equal(service.pulls, pulls, 'the second save restarted the wait');
    await p.tick(250);
    assert.equal(service.pulls, pulls + 1);
    assert.equal(service.data.chats.length, 2);

    Object.defineProperty(p.document, 'hidden', { value: true, configurable: true });
    await p.tick(24000);
    assert.equal(service.pulls, pulls + 1, 'hidden: no ticks');
    Object.defineProperty(p.document, 'hidden', { value: false, configurable: true });
    p.document.dispatchEvent(new p.window.Event('visibilitychange'));
    await p.settle();
    assert.equal(service.pulls, pulls + 2, 'shown again: at once');
  });

  test('sync off exchanges nothing; turning it on asks first and then syncs', async () => {
    const service = syncService();
    const p = device(service, { syncOn: false, chats: [[row('Вопрос', 'Ответ', 't1')]] });
    await p.booted();
    await p.tick(24000);
    assert.deepEqual(p.syncCalls(), []);
    const asked = p.window.changeSync();
    await p.settle();
    const dialog = p.el('ask68');
    assert.match(dialog.textContent, /зашифрованное хранилище аккаунта/);
    dialog.querySelector('[data-yes]').click();
    await asked;
    await p.settle();
    assert.equal(p.record().syncOn, true);
    assert.deepEqual(p.syncCalls().slice(0, 2), ['pull', 'push']);
  });

  test('a stale revision is pulled, merged and pushed again 650 ms later; both threads survive', async () => {
    const service = syncService();
    const p = device(service, { chats: [[row('Мой', 'чат', 'mine')]] });
    await p.booted();
    await p.settle();
    // Another device pushed meanwhile.
    service.data = { projects: [], chats: [...service.data.chats, [row('Чужой', 'чат', 'theirs').concat([[], false, []])]], skills: [], drafts: [] };
    service.rev = 2;
    let refused = 0;
    service.fail = (body) => (body.action === 'push' && refused++ === 0 ? 'Данные изменились' : null);
    p.window.eval('db.chats[0].push(["Дальше", "да", "Тави", [], null, ""]); save();');
    p.window.eval('db.syncRev = 1;');
    await p.tick(650);
    assert.equal(refused, 1);
    await p.tick(650);
    assert.deepEqual(p.record().chats.map((t) => t[0][6]).sort(), ['mine', 'theirs']);
    assert.deepEqual(service.data.chats.map((t) => t[0][6]).sort(), ['mine', 'theirs']);
    assert.equal(service.data.chats.find((t) => t[0][6] === 'mine').length, 2);
    assert.match(p.js('syncStatus()'), /^Синхронизировано · \d\d:\d\d$/);
  });

  test('the network going away during a push loses nothing and the next sync pushes it', async () => {
    const service = syncService();
    const p = device(service);
    await p.booted();
    await p.settle();
    service.fail = (body) => (body.action === 'push' ? { then: (_, reject) => reject('Нет связи') } : null);
    p.window.eval('db.chats.unshift([["Важный", "текст", "Тави", [], null, ""]]); save();');
    await p.tick(650);
    assert.equal(p.js('syncStatus()'), 'Нет соединения. Повторим позже.');
    assert.equal(p.record().chats[0][0][0], 'Важный');
    service.fail = null;
    await p.tick(12000);
    assert.equal(service.data.chats[0][0][0], 'Важный');
  });

  test('a service error is shown and changes nothing; a refused storage write keeps the record as it was', async () => {
    const service = syncService();
    service.rev = 1;
    service.data = { projects: [], chats: [[row('С сервера', 'ответ', 'srv').concat([[], false, []])]], skills: [], drafts: [] };
    const p = device(service, { chats: [[row('Здесь', 'ответ', 'here')]] });
    const setItem = p.window.Storage.prototype.setItem;
    let refuse = false;
    p.window.Storage.prototype.setItem = function (k, v) {
      if (refuse && k === KEY) throw new p.window.DOMException('полно', 'QuotaExceededError');
      return setItem.call(this, k, v);
    };
    service.fail = (body) => (body.action === 'pull' ? 'Синхронизируются данные до 1,2 МБ. Удали старые чаты или длинные тексты.' : null);
    await p.booted();
    await p.settle();
    assert.equal(p.js('syncStatus()'), 'Синхронизируются данные до 1,2 МБ. Удали старые чаты или длинные тексты.');
    assert.deepEqual(p.record().chats.map((t) => t[0][6]), ['here']);
    service.fail = null;
    refuse = true;
    await p.tick(12000);
    assert.equal(p.js('syncStatus()'), 'Не удалось сохранить. Проверь доступ к хранилищу браузера.');
    assert.deepEqual(p.js('db.chats.map((t) => t[0][6])'), ['here'], 'the merge was taken back');
    assert.equal(p.js('db.syncRev ?? 0'), 0);
    refuse = false;
    await p.tick(12000);
    assert.deepEqual(p.record().chats.map((t) => t[0][6]), ['srv', 'here']);
  });
});
