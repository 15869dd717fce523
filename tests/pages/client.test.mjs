// The chat page's boot, modes, service calls and shell in jsdom, with a fake host bridge.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage, until } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const html = readFileSync(path.join(root, 'web/client/app.html'), 'utf8');
const kits = existsSync(path.join(root, 'tools/kits.json')) ? JSON.parse(readFileSync(path.join(root, 'tools/kits.json'), 'utf8')) : {};
// The page's scripts in their order; those of parts not written yet are left out.
const ORDER = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1])
  .filter((s) => kits['client/' + s] !== undefined || existsSync(path.join(root, 'web/client', s)));

const ORIGIN = 'https://tavi.example';
const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
const SAVE_REFUSED = 'Не удалось сохранить сообщение. Проверь доступ к хранилищу браузера.';
const STORAGE_REFUSED = 'Не удалось сохранить. Проверь доступ к хранилищу браузера.';
const BOOT_FAILED = 'Не удалось загрузить аккаунт. Обнови страницу.';
const NOT_JSON = 'Проверь подключение и вход в аккаунт';

// The service behind cloud_api: a function of (action, body) answering an object (sent as
// JSON), a string (sent as is), a promise, or throwing a string (the host's rejection).
const serviceWith = (handler) => (command, args) => {
  if (command !== 'cloud_api') return null;
  const answer = handler(args.action, JSON.parse(args.body));
  return answer && typeof answer === 'object' && typeof answer.then !== 'function' ? JSON.stringify(answer) : answer;
};
const signedIn = (extra = {}) => serviceWith((action) => (action === 'state' ? { code: 'u1', identity: { nickname: 'Аня' }, profile: { enabled: true }, ...extra } : { ok: true }));
const noService = serviceWith(() => { throw 'Войди в аккаунт'; });

// Makes page storage refuse writes while refuse.on is true.
function refusingStorage(w, refuse) {
  const setItem = w.Storage.prototype.setItem;
  w.Storage.prototype.setItem = function (key, value) {
    if (refuse.on && this === w.localStorage) throw new w.DOMException('Хранилище заполнено', 'QuotaExceededError');
    return setItem.call(this, key, value);
  };
}

// The chat page as the host serves it. The page's reloads and navigations are recorded.
function chatPage({ storage, session = {}, answer = noService, platform = 'linux', search = '', hash = '', setup, media, scripts = ORDER } = {}) {
  const p = loadPage('client/app.html', {
    storage, answer, media, scripts,
    setup(w) {
      if (platform) w.taviPlatform = platform;
      w.taviOrigin = ORIGIN;
      for (const [k, v] of Object.entries(session)) w.sessionStorage.setItem(k, v);
      if (search || hash) w.history.replaceState(null, '', (search || w.location.pathname) + hash);
      setup?.(w);
    },
  });
  p.left = [];
  p.window.reloadPage = () => p.left.push('reload');
  p.window.openAddress = (address) => p.left.push(address);
  p.js = (expr) => plain(p.window.eval(expr));
  p.local = (key) => p.window.localStorage.getItem(key);
  p.cloudCalls = () => p.calls.filter(([c]) => c === 'cloud_api').map(([, a]) => [a.action, JSON.parse(a.body)]);
  p.booted = () => until(() => !p.el('boot15') && p.el('work'), 'the first render');
  p.toast = () => (p.el('toast')?.classList.contains('show') ? p.el('toast').textContent : null);
  p.settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };
  // jsdom fires hashchange from a timer, which runs on the fake clock.
  p.go = (hash) => { p.window.location.hash = hash; p.clock.advance(0); };
  p.api = (action, data) => p.window.callApi(action, data).then(plain, (e) => ({ rejected: e.message }));
  return p;
}

describe('the document', () => {
  test('is the Russian chat page with its boot screen first and only scripts of its own origin', () => {
    const p = chatPage({ answer: () => new Promise(() => {}) });
    const d = p.document;
    assert.equal(d.documentElement.lang, 'ru');
    assert.equal(d.title, 'Тави AI — Чат');
    assert.equal(d.querySelector('meta[name="viewport"]').content, 'width=device-width,initial-scale=1,viewport-fit=cover,interactive-widget=resizes-content');
    const csp = d.querySelector('meta[http-equiv="Content-Security-Policy"]').content;
    assert.match(csp, /script-src 'self' 'wasm-unsafe-eval';/);
    assert.match(csp, /default-src 'none'/);
    assert.ok([...d.scripts].every((s) => s.getAttribute('src')), 'no inline script');
    assert.deepEqual([...d.body.children].slice(0, 4).map((e) => e.id), ['boot15', 'app', 'modal', 'tip']);
    assert.ok(p.el('app').hidden && p.el('tip').hidden);
    assert.equal(p.el('modal').tagName, 'DIALOG');
    assert.equal(d.querySelector('#boot15 p').textContent, 'Открываю Тави…');
    assert.ok(d.querySelector('#boot15 button').hidden);
    assert.deepEqual(ORDER.slice(-18), ['native.js', 'file_requests.js', 'engine57.js', 'assistant57.js', 'intents.js', 'legal65.js', 'reports65.js', 'hub.js', 'tools.js', 'routines.js', 'desk.js', 'reminders.js', 'answer_tools.js', '../documents.js', 'documents68.js', 'sales.js', 'router.js', 'main.js']);
    assert.equal(ORDER[ORDER.indexOf('rich68.js') + 1], 'guard69.js', 'the second-factor lock right after the renderer glue');
    assert.ok(ORDER.indexOf('personal.js') < ORDER.indexOf('native.js'), 'the personal parts come before the platform glue');
    assert.equal(ORDER[0], 'boot.js');
  });
});

describe('the boot screen', () => {
  test('offers a retry after 12 s when the service never answers the first state call', async () => {
    const p = chatPage({ storage: { cloud18: 'on' }, answer: () => new Promise(() => {}) });
    await p.settle();
    p.clock.advance(11999);
    assert.equal(p.document.querySelector('#boot15 p').textContent, 'Открываю Тави…');
    p.clock.advance(1);
    assert.equal(p.document.querySelector('#boot15 p').textContent, 'Не удалось загрузить чат. Проверь подключение.');
    assert.equal(p.document.querySelector('#boot15 button').hidden, false);
    assert.ok(p.el('app').hidden, 'still booting');
  });

  test('is gone after the first render, and its timer then changes nothing', async () => {
    const p = chatPage();
    await p.booted();
    assert.equal(p.el('app').hidden, false);
    p.clock.advance(12000);
    assert.equal(p.el('boot15'), null);
  });
});

describe('the mode router', () => {
  const cases = [
    ['without cloud18 the device answers and the service is never asked', {}, signedIn(), 'device18', false, 0],
    ['cloud18 and a state with a code: cloud mode', { cloud18: 'on' }, signedIn(), 'u1', true, 1],
    ['cloud18 and a state without a code: device mode', { cloud18: 'on' }, serviceWith(() => ({ identity: {} })), 'device18', false, 1],
    ['cloud18 and a service error: device mode', { cloud18: 'on' }, serviceWith(() => ({ error: 'Сервис отдыхает' })), 'device18', false, 1],
    ['cloud18 and broken JSON: device mode', { cloud18: 'on' }, serviceWith(() => '<html>502'), 'device18', false, 1],
    ['cloud18 and no sign-in cookie: device mode', { cloud18: 'on' }, noService, 'device18', false, 1],
  ];
  for (const [name, storage, answer, code, signed, asked] of cases) {
    test(name, async () => {
      const p = chatPage({ storage, answer });
      await p.booted();
      const states = p.cloudCalls().filter(([action]) => action === 'state').length;
      assert.deepEqual([p.js('account.code'), p.js('signed18'), p.js('session18'), states], [code, signed, signed, asked]);
      assert.equal(p.local('cloud18'), storage.cloud18 ?? null, 'cloud18 stays as it was');
    });
  }

  test('decides once per page life: a later state call stays in its mode', async () => {
    const device = chatPage({ storage: { cloud18: 'on' }, answer: noService });
    await device.booted();
    assert.deepEqual(await device.api('state'), { code: 'device18', identity: { name: 'На устройстве' }, profile: { tasks: [], time: '09:00' } });
    assert.equal(device.cloudCalls().length, 1);

    let up = true;
    const cloud = chatPage({ storage: { cloud18: 'on' }, answer: serviceWith((action) => { if (!up) throw 'Нет связи'; return { code: 'u1', action }; }) });
    await cloud.booted();
    up = false;
    assert.deepEqual(await cloud.api('state'), { rejected: 'Нет связи' });
    up = true;
    assert.deepEqual(await cloud.api('memory', { action: 'list' }), { code: 'u1', action: 'memory' });
  });
});

describe('device mode', () => {
  const items = (n) => Array.from({ length: n }, (_, i) => ({ id: 'm' + i, created: i, text: 'запись ' + i }));

  test('answers the account actions and refuses the cloud-only ones', async () => {
    const p = chatPage({ storage: { profile18: '{"tasks":[{"title":"звонок"}],"time":"08:30"}' } });
    await p.booted();
    const state = { code: 'device18', identity: { name: 'На устройстве' }, profile: { tasks: [{ title: 'звонок' }], time: '08:30' } };
    assert.deepEqual(await p.api('state'), state);
    assert.deepEqual(await p.api('activity', { action: 'list' }), { jobs: [], items: [] });
    for (const action of ['chat', 'sync', 'models', 'catalog', 'avatar']) {
      assert.deepEqual(await p.api(action, {}), { rejected: 'Для этой функции открой облачный чат' }, action);
    }
    const next = { enabled: true, memory: 'кратко', tasks: [], time: '09:00' };
    assert.deepEqual(await p.api('profile', { profile: next, previous: state.profile }), { ...state, profile: next });
    assert.deepEqual(JSON.parse(p.local('profile18')), next);
    assert.deepEqual(await p.api('profile', { profile: 'не профиль' }), { rejected: 'Не удалось сохранить профиль' });
    assert.deepEqual(JSON.parse(p.local('profile18')), next);
  });

  test('keeps memory items newest first, edits and removes them, and never holds more than 150', async () => {
    const p = chatPage({ storage: { memory18: JSON.stringify(items(150)) } });
    await p.booted();
    const added = await p.api('memory', { action: 'add', text: '  люблю чай  ' });
    assert.equal(added.items.length, 150);
    assert.equal(added.items[0].text, 'люблю чай');
    assert.match(added.items[0].id, /^[0-9a-f-]{36}$/);
    assert.equal(typeof added.items[0].created, 'number');
    assert.equal(added.items[149].id, 'm148', 'the oldest item dropped');
    assert.equal((await p.api('memory', { action: 'add', text: '   ' })).items.length, 150, 'blank text adds nothing');
    assert.equal((await p.api('memory', { action: 'edit', id: 'm3', text: 'правка' })).items[4].text, 'правка');
    assert.equal((await p.api('memory', { action: 'update', id: 'm4', text: 'ещё' })).items[5].text, 'ещё');
    const removed = await p.api('memory', { action: 'remove', id: 'm0' });
    assert.ok(!removed.items.some((i) => i.id === 'm0'));
    assert.deepEqual(await p.api('memory', { action: 'queue', text: 'найди отчёт' }), removed, 'a cloud-only sub-action gets the local list');
    assert.deepEqual(JSON.parse(p.local('memory18')), removed.items);
  });

  test('clearing memory also turns memory off in the stored profile', async () => {
    const p = chatPage({ storage: { memory18: JSON.stringify(items(3)), profile18: '{"enabled":true,"auto":true,"memory":"на ты","tasks":[],"time":"07:00"}' } });
    await p.booted();
    assert.deepEqual(await p.api('memory', { action: 'clear' }), { items: [] });
    assert.deepEqual(JSON.parse(p.local('profile18')), { enabled: false, auto: true, memory: '', tasks: [], time: '07:00' });
    assert.deepEqual(JSON.parse(p.local('memory18')), []);
  });

  test('a refused write is an error, and the stored memory stays as it was', async () => {
    const refuse = { on: false };
    const p = chatPage({ storage: { memory18: JSON.stringify(items(2)) }, setup: (w) => refusingStorage(w, refuse) });
    await p.booted();
    refuse.on = true;
    assert.deepEqual(await p.api('memory', { action: 'add', text: 'факт' }), { rejected: STORAGE_REFUSED });
    assert.deepEqual(await p.api('memory', { action: 'list' }), { items: items(2) }, 'reading still works');
    assert.deepEqual(JSON.parse(p.local('memory18')), items(2));
  });
});

describe('cloud calls', () => {
  async function cloudPage(state, { session, setup } = {}) {
    const seen = [];
    const p = chatPage({
      storage: { cloud18: 'on' }, session, setup,
      answer: serviceWith((action, body) => { seen.push([action, body]); return action === 'state' ? state : { ok: true }; }),
    });
    await p.booted();
    return { p, seen };
  }

  test('carry pass68 always and workspace for a device-bound account except on state', async () => {
    const { p, seen } = await cloudPage({ code: 'd7', device: true }, { session: { taviPass69: 'pass-1' } });
    await p.api('memory', { action: 'list', owner59: 'd7' });
    await p.api('state', { visionCheck: true });
    assert.deepEqual(seen.filter(([action]) => action !== 'models' && action !== 'activity'), [
      ['state', { ref: null, pass68: 'pass-1' }],
      ['memory', { action: 'list', owner59: 'd7', workspace: 'd7', pass68: 'pass-1' }],
      ['state', { visionCheck: true, pass68: 'pass-1' }],
    ]);
    const other = await cloudPage({ code: 'u1' });
    await other.p.api('sync', { action: 'pull', rev: 0 });
    assert.deepEqual(other.seen.at(-1), ['sync', { action: 'pull', rev: 0, pass68: '' }]);
  });

  test('map what comes back to a result or the message the user sees', async () => {
    const answers = {
      chat: '{"answer":"Привет"}', models: 'Bad gateway', sync: '[1,2]', memory: 'null', catalog: '{"error":"Сервис не подключён"}',
      activity: () => { throw 'Нет связи'; }, profile: '{"error":""}',
    };
    const p = chatPage({ storage: { cloud18: 'on' }, answer: serviceWith((action) => (action === 'state' ? { code: 'u1' } : typeof answers[action] === 'function' ? answers[action]() : answers[action])) });
    await p.booted();
    const got = {};
    for (const action of Object.keys(answers)) got[action] = await p.api(action, {});
    assert.deepEqual(got, {
      chat: { answer: 'Привет' }, models: { rejected: NOT_JSON }, sync: { rejected: NOT_JSON }, memory: { rejected: NOT_JSON },
      catalog: { rejected: 'Сервис не подключён' }, activity: { rejected: 'Нет связи' }, profile: { error: '' },
    });
  });

  test('show the lock screen when the account is locked', async () => {
    const p = chatPage({
      storage: { cloud18: 'on' },
      answer: serviceWith((action) => (action === 'state' ? { code: 'u1' } : action === 'chat' ? { locked69: true, error: 'Введи код' } : action === 'memory' ? { locked69: true } : {})),
    });
    await p.booted();
    assert.deepEqual(await p.api('chat', { text: 'привет' }), { rejected: 'Введи код' });
    assert.deepEqual(await p.api('memory', { action: 'list' }), { locked69: true });
    // Two locked answers, one lock screen.
    assert.equal(p.document.querySelectorAll('#lock69').length, 1);
    assert.equal(p.window.locked69, true);
  });

  test('go through the mobile bridge when there is one, and time out after 135 s', async () => {
    const posted = [];
    const p = chatPage({ platform: 'android', setup: (w) => { w.TaviApi = { postMessage: (m) => posted.push(JSON.parse(m)) }; } });
    await p.booted();
    assert.deepEqual(posted[0], { action: 'power64' });
    const reply = (id, body) => p.window.dispatchEvent(new p.window.MessageEvent('message', { data: JSON.stringify({ id, body }) }));
    const first = p.window.cloud18('state', {}).then(plain, (e) => e.message);
    const request = posted[1];
    assert.deepEqual([request.action, JSON.parse(request.body)], ['state', { pass68: '' }]);
    reply('someone-else', '{"code":"x"}');
    reply(request.id, '{"code":"u9"}');
    assert.deepEqual(await first, { code: 'u9' });
    const second = p.window.cloud18('models', {}).then(plain, (e) => e.message);
    await p.settle();
    p.clock.advance(134999);
    reply('late', '{}');
    p.clock.advance(1);
    assert.equal(await second, 'Нет связи');
  });
});

describe('direct requests to /api/', () => {
  function fetchPage(reply) {
    const sent = [];
    const p = chatPage({
      storage: { cloud18: 'on' }, session: { taviPass69: 'p2' },
      answer: serviceWith(() => ({ code: 'd1', device: true })),
      setup: (w) => {
        w.fetch = async (input, init) => {
          sent.push([input, init?.body]);
          const [status, text] = reply(input);
          const response = { status, ok: status >= 200 && status < 300, text: async () => text, clone: () => response };
          return response;
        };
      },
    });
    p.sent = sent;
    p.get = (input, init) => p.window.fetch(input, init).then((r) => ['ok', r.status], (e) => ['failed', e.message]);
    return p;
  }

  test('carry the added fields, and pass every other address unchanged', async () => {
    const p = fetchPage(() => [200, '{"ok":true}']);
    await p.booted();
    await p.get('/api/catalog', { method: 'POST', body: '{"action":"list"}' });
    await p.get('/api/state', { method: 'POST', body: '{}' });
    await p.get('/api/catalog', { method: 'POST', body: 'not json' });
    await p.get('companion/pet.html', { body: '{"a":1}' });
    assert.deepEqual(p.sent.map(([address, body]) => [address, body && body[0] === '{' ? JSON.parse(body) : body]), [
      ['/api/catalog', { action: 'list', workspace: 'd1', pass68: 'p2' }],
      ['/api/state', { pass68: 'p2' }],
      ['/api/catalog', 'not json'],
      ['companion/pet.html', { a: 1 }],
    ]);
  });

  test('fail unless the answer is successful JSON, and show the lock on a locked 403', async () => {
    const replies = {
      '/api/a': [200, '{"rows":[]}'], '/api/b': [403, '{"locked69":true}'], '/api/c': [500, '{"error":"Лимит исчерпан"}'],
      '/api/d': [200, '<html>'], '/api/e': [404, 'Не найдено'],
    };
    const p = fetchPage((input) => replies[input]);
    await p.booted();
    const got = [];
    for (const address of Object.keys(replies)) got.push(await p.get(address, { method: 'POST', body: '{}' }));
    assert.deepEqual(got, [['ok', 200], ['failed', 'Повтори попытку позже'], ['failed', 'Лимит исчерпан'], ['failed', 'Повтори попытку позже'], ['failed', 'Повтори попытку позже']]);
    assert.ok(p.el('lock69')?.open, 'the lock screen');
  });
});

describe('entering and leaving cloud mode', () => {
  test('?login=1 turns cloud mode on before the boot and leaves the path with #chat', async () => {
    const p = chatPage({ search: '?login=1', answer: signedIn() });
    assert.equal(p.window.location.href, 'http://localhost/client/app.html#chat');
    assert.equal(p.local('cloud18'), 'on');
    await p.booted();
    assert.deepEqual(p.cloudCalls()[0], ['state', { ref: null, pass68: '' }]);
    assert.equal(p.js('dbKey'), 'tavi1:u1');
  });

  test('connect18 reloads into cloud mode when signed in, else opens the service chat page', async () => {
    let signed = false;
    const p = chatPage({ answer: serviceWith(() => { if (!signed) throw 'Войди в аккаунт'; return { code: 'u1' }; }) });
    await p.booted();
    await p.window.connect18();
    assert.deepEqual(p.left, [`${ORIGIN}/app.html?native=win&client=18#chat`]);
    assert.equal(p.local('cloud18'), null);
    signed = true;
    await p.window.connect18();
    assert.deepEqual(p.left.slice(1), ['reload']);
    assert.equal(p.local('cloud18'), 'on');
  });

  test('a cloud state without a code keeps device mode, and connect18 then signs in on the service page', async () => {
    const p = chatPage({ storage: { cloud18: 'on' }, answer: serviceWith(() => ({ guest: true })) });
    await p.booted();
    assert.equal(p.js('account.code'), 'device18');
    p.document.querySelector('[data-act="connect"]').click();
    await p.settle();
    assert.deepEqual(p.left, [`${ORIGIN}/app.html?native=win&client=18#chat`]);
  });

  test('connect18 does not reload when cloud18 cannot be stored', async () => {
    const refuse = { on: true };
    const p = chatPage({ answer: signedIn(), setup: (w) => refusingStorage(w, refuse) });
    await p.booted();
    await p.window.connect18();
    assert.deepEqual(p.left, []);
    assert.equal(p.toast(), STORAGE_REFUSED);
  });

  test('"На устройстве" is in the sidebar only in cloud mode and leaves it', async () => {
    const device = chatPage();
    await device.booted();
    assert.equal(device.document.querySelector('[data-act="leaveCloud"]'), null);
    const cloud = chatPage({ storage: { cloud18: 'on' }, answer: signedIn() });
    await cloud.booted();
    const button = cloud.document.querySelector('#side [data-act="leaveCloud"]');
    assert.equal(button.textContent, 'На устройстве');
    button.click();
    assert.equal(cloud.local('cloud18'), null);
    assert.deepEqual(cloud.left, ['reload']);
  });

  test('the cloud prompt keeps a draft as a note, and keeps the draft when storage refuses', async () => {
    const refuse = { on: false };
    const p = chatPage({ setup: (w) => refusingStorage(w, refuse) });
    await p.booted();
    const prompt = () => {
      p.window.cloudChoice();
      assert.equal(p.document.querySelector('#modal h2').textContent, 'Облачный чат');
      assert.match(p.el('modal').textContent, /Для ответа модели нужен интернет\. Локальные файлы, заметки и черновик останутся на этом устройстве\./);
      p.document.querySelector('[data-act="cloudNote"]').click();
    };
    p.window.draft = 'купить хлеб';
    refuse.on = true;
    prompt();
    assert.equal(p.toast(), SAVE_REFUSED);
    assert.deepEqual([p.js('draft'), p.js('db.chats'), p.js('chat')], ['купить хлеб', [], null]);
    refuse.on = false;
    prompt();
    assert.equal(p.el('modal').open, false);
    assert.deepEqual(p.js('db.chats'), [[['Заметка', 'купить хлеб', 'Тави · навык', [], null, '']]]);
    assert.deepEqual(JSON.parse(p.local('tavi1:device18')).chats, p.js('db.chats'));
    assert.equal(p.js('draft'), '');
  });
});

describe('the boot', () => {
  const legacy = { name: 'Аня', on: [3, 5], chats: [[['вопрос', 'ответ', 'Qwen 3', [], null, '']]] };

  test('moves a legacy tavi1 record under the account once, with the skills turned on before it loaded', async () => {
    const p = chatPage({ storage: { tavi1: JSON.stringify(legacy) }, session: { taviSkills: '[5,7,"x"]', taviEndpoints: '[]' } });
    await p.booted();
    const moved = { ...legacy, on: [3, 5, 7] };
    assert.deepEqual(JSON.parse(p.local('tavi1:device18')), moved);
    assert.deepEqual(p.js('db'), moved);
    assert.deepEqual([p.local('tavi1'), p.window.sessionStorage.getItem('taviSkills'), p.window.sessionStorage.getItem('taviEndpoints')], [null, null, null]);
    assert.equal(p.document.querySelector('#threads .thread').textContent, 'вопрос');
  });

  test('keeps the account record when both exist, and drops the legacy one', async () => {
    const own = { name: '', on: [], chats: [], projects: [] };
    const p = chatPage({ storage: { tavi1: JSON.stringify(legacy), 'tavi1:device18': JSON.stringify(own) } });
    await p.booted();
    assert.deepEqual(p.js('db'), own);
    assert.equal(p.local('tavi1'), null);
  });

  test('a refused save keeps the legacy record for the next boot and still renders', async () => {
    const refuse = { on: true };
    const p = chatPage({ storage: { tavi1: JSON.stringify(legacy) }, setup: (w) => refusingStorage(w, refuse) });
    await p.booted();
    assert.equal(p.toast(), BOOT_FAILED);
    assert.equal(p.local('tavi1'), JSON.stringify(legacy));
    assert.equal(p.local('tavi1:device18'), null);
    assert.equal(p.document.querySelector('#threads .thread').textContent, 'вопрос', 'the workspace is still shown');
  });

  test('a broken record gives a new one, and the draft and composer state come back', async () => {
    const p = chatPage({
      storage: { 'tavi1:device18': '{"chats": [oops', 'draft:tavi1:device18': 'недописанный' },
      session: { tavi: '[4,"из вкладки"]', 'trash68:tavi1:device18': JSON.stringify({ until: Date.now() - 1, chats: [] }) },
    });
    await p.booted();
    assert.deepEqual(p.js('db'), { name: '', on: [], chats: [] });
    assert.deepEqual([p.js('draft'), p.js('selected')], ['недописанный', 4]);
    assert.deepEqual([p.window.sessionStorage.getItem('tavi'), p.window.sessionStorage.getItem('trash68:tavi1:device18')], [null, null]);
    const fresh = chatPage({ session: { 'trash68:tavi1:device18': JSON.stringify({ until: Date.now() + 60000, chats: [] }) } });
    await fresh.booted();
    assert.notEqual(fresh.window.sessionStorage.getItem('trash68:tavi1:device18'), null, 'a backup still in time stays');
  });

  test('starts the hand-overs, the sync and the checks of the other parts on their schedule', async () => {
    const calls = {};
    const count = (name) => () => { calls[name] = (calls[name] ?? 0) + 1; };
    const p = chatPage({
      storage: { cloud18: 'on' }, search: '?service=Почта&models=1', answer: signedIn(),
      // The scripts whose own functions are counted here stay out.
      scripts: ORDER.filter((name) => !['handover.js', 'sync.js', 'pulse.js', 'services58.js'].includes(name)),
      setup: (w) => {
        for (const name of ['importQuick', 'syncWorkspace', 'checkDay', 'setupPulse', 'openMiniThread', 'returnToService']) w[name] = count(name);
      },
    });
    await p.booted();
    assert.deepEqual(calls, { importQuick: 1, syncWorkspace: 1, checkDay: 1, setupPulse: 1, openMiniThread: 1, returnToService: 1 });
    await until(() => p.el('modal').open, 'the model menu from models=1');
    p.clock.advance(12000);
    assert.deepEqual([calls.syncWorkspace, calls.checkDay], [2, 1]);
    p.clock.advance(3000);
    assert.deepEqual([calls.syncWorkspace, calls.checkDay], [2, 2]);
    Object.defineProperty(p.document, 'hidden', { value: true, configurable: true });
    p.clock.advance(9000);
    assert.equal(calls.syncWorkspace, 2, 'no sync while hidden');
    const storage = (key, newValue) => p.window.dispatchEvent(new p.window.StorageEvent('storage', { key, newValue }));
    storage('tavi:handoff:u1:t1', '[]');
    storage('tavi:handoff:u2:t1', '[]');
    storage('tavi:expand:u1', '{"id":"t1"}');
    storage('tavi:expand:u1', null);
    p.window.dispatchEvent(new p.window.Event('focus'));
    assert.deepEqual([calls.importQuick, calls.openMiniThread, calls.syncWorkspace], [3, 2, 3]);
  });

  test('sends the ref query parameter with the first state call', async () => {
    const p = chatPage({ storage: { cloud18: 'on' }, search: '?ref=friend42', answer: signedIn() });
    await p.booted();
    assert.deepEqual(p.cloudCalls()[0], ['state', { ref: 'friend42', pass68: '' }]);
  });
});

describe('routes', () => {
  const cases = [
    ['', 'chat', ''], ['#chat', 'chat', '#chat'], ['#tools', 'store', '#store'], ['#kits', 'store', '#store'],
    ['#integrations', 'chat', '#chat'], ['#nowhere', 'chat', '#chat'], ['#settings', 'settings', '#settings'],
    ['#store', 'store', '#store'], ['#mine', 'mine', '#mine'], ['#sales', 'sales', '#sales'],
  ];
  for (const [hash, route, after] of cases) {
    test(`"${hash}" shows ${route}${after !== hash ? ` and becomes "${after}"` : ''}`, async () => {
      const p = chatPage({ hash });
      await p.booted();
      assert.equal(p.el('work').dataset.route, route);
      assert.equal(p.window.location.hash, after);
    });
  }

  test('a hash change re-renders, and an unknown one is replaced by #chat', async () => {
    const p = chatPage();
    await p.booted();
    p.go('companion');
    assert.equal(p.document.querySelector('#side a[href="#companion"]').getAttribute('aria-current'), 'page');
    p.go('whatever');
    assert.equal(p.window.location.hash, '#chat');
    assert.equal(p.document.querySelector('#side .chosen'), null);
  });

  test('the chat route shows the welcome and its bar; other routes link back to the chat', async () => {
    const p = chatPage();
    await p.booted();
    assert.equal(p.document.querySelector('.welcome img').alt, 'Тави');
    assert.equal(p.document.querySelector('.welcome .lead').textContent, 'Чем помочь сегодня?');
    assert.equal(p.document.querySelector('.bar [data-act="toggleSide"]').getAttribute('aria-label'), 'Меню');
    assert.equal(p.document.querySelector('.bar [data-act="connect"]').textContent, 'В облачный чат');
    p.go('projects');
    assert.equal(p.document.querySelector('.bar .toChat').textContent, 'В чат');
  });
});

describe('the shell', () => {
  const row = (q, project = '', files = []) => [q, 'ответ', 'Qwen 3', files, null, project];
  const record = {
    name: '', on: [], projects: [{ id: 'p1', name: 'Ремонт', notes: '', files: [] }],
    chats: [[row('новый')], [row('', '', [{ id: 'a', name: 'смета.pdf' }])], [row('плитка', 'p1')], [row('   ')], [row('x'.repeat(120))]],
  };

  test('lists the threads of the open project newest first, by question, file name or "Вложение"', async () => {
    const p = chatPage({ storage: { 'tavi1:device18': JSON.stringify(record) } });
    await p.booted();
    const titles = () => [...p.document.querySelectorAll('#threads .thread')].map((b) => b.textContent);
    assert.deepEqual(titles(), ['новый', 'смета.pdf', 'Вложение', 'x'.repeat(85)]);
    assert.equal(p.document.querySelector('#side .caption').textContent, 'Недавние');
    p.window.projectId = 'p1';
    p.window.render();
    assert.deepEqual(titles(), ['плитка']);
    assert.equal(p.document.querySelector('.projectHead .projectName').textContent, 'Ремонт');
    p.document.querySelector('[data-act="leaveProject"]').click();
    assert.equal(p.js('projectId'), '');
    const empty = chatPage();
    await empty.booted();
    assert.equal(empty.document.querySelector('#threads').textContent, 'Здесь появятся твои диалоги');
  });

  test('the profile dock shows the name and letter, and "Выйти" only for signed-in accounts of a provider', async () => {
    const shown = async (state) => {
      const p = chatPage({ storage: { cloud18: 'on' }, session: { taviPass69: 'x', taviResume: '{}' }, answer: signedIn(state) });
      await p.booted();
      return p;
    };
    const p = await shown({});
    assert.equal(p.document.querySelector('#dockButton .name').textContent, 'Аня');
    assert.equal(p.document.querySelector('#dockButton .letter').textContent, 'А');
    const out = p.document.querySelector('#dockMenu [data-act="signOut"]');
    assert.equal(out.getAttribute('href'), `${ORIGIN}/signout-with-chatgpt?return_to=%2F`);
    out.addEventListener('click', (e) => e.preventDefault());
    out.click();
    assert.deepEqual([p.window.sessionStorage.getItem('taviPass69'), p.window.sessionStorage.getItem('taviResume')], [null, null]);
    assert.equal((await shown({ device: true })).document.querySelector('[data-act="signOut"]'), null);
    assert.equal((await shown({ guest: true })).document.querySelector('[data-act="signOut"]'), null);
    const device = chatPage();
    await device.booted();
    assert.equal(device.document.querySelector('[data-act="signOut"]'), null);
    assert.equal(device.document.querySelector('#dockButton .name').textContent, 'Мой профиль');
  });

  test('the dock menu opens and closes on Escape and on a press outside', async () => {
    const p = chatPage();
    await p.booted();
    const menu = () => p.el('dockMenu');
    p.el('dockButton').click();
    assert.equal(menu().hidden, false);
    p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal(menu().hidden, true);
    p.el('dockButton').click();
    p.el('pane').dispatchEvent(new p.window.Event('pointerdown', { bubbles: true }));
    assert.equal(menu().hidden, true);
  });

  test('the menu button toggles the sidebar; Escape closes it only in a narrow window', async () => {
    const p = chatPage();
    await p.booted();
    const open = () => p.document.documentElement.classList.contains('open');
    const escape = () => p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    p.document.querySelector('.bar [data-act="toggleSide"]').click();
    assert.ok(open());
    escape();
    assert.ok(open(), 'a wide window keeps its choice');
    p.setMedia('(max-width: 950px)', true);
    escape();
    assert.ok(!open());
  });

  test('the shared dialog closes by its button and by a click beside its box; Ctrl+K searches only without one', async () => {
    let searched = 0;
    const p = chatPage();
    await p.booted();
    p.window.chatSearch = () => searched++;
    const m = p.window.popup('<h2>Окно</h2><p>текст</p>');
    assert.ok(m.open);
    const close = m.querySelector('.box > .close');
    assert.equal(close.getAttribute('aria-label'), 'Закрыть');
    const ctrlK = () => p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }));
    ctrlK();
    assert.equal(searched, 0, 'not under a dialog');
    m.querySelector('p').click();
    assert.ok(m.open, 'a click inside stays');
    m.click();
    assert.ok(!m.open);
    p.window.popup('<p>снова</p>').querySelector('.close').click();
    assert.ok(!m.open);
    ctrlK();
    assert.equal(searched, 1);
    assert.equal(p.document.querySelector('#side [data-act="search"]').textContent, 'Поиск');
  });

  test('toasts replace one another and leave after 3200 ms', async () => {
    const p = chatPage();
    await p.booted();
    p.window.toast('первый');
    p.clock.advance(3000);
    p.window.toast('второй');
    p.clock.advance(3000);
    assert.equal(p.toast(), 'второй');
    assert.equal(p.el('toast').getAttribute('role'), 'status');
    p.clock.advance(200);
    assert.equal(p.toast(), null);
  });

  test('the theme follows the choice, and the system while the choice is "system"', async () => {
    const dark = '(prefers-color-scheme: dark)';
    const p = chatPage({ storage: { taviSettings: '{"theme":"dark","alerts":true}' } });
    await p.booted();
    const mode = () => p.document.documentElement.dataset.mode;
    assert.equal(mode(), 'dark');
    p.window.setTheme('system');
    assert.equal(mode(), 'light');
    p.setMedia(dark, true);
    assert.equal(mode(), 'dark');
    assert.deepEqual(JSON.parse(p.local('taviSettings')), { theme: 'system', alerts: true });
    p.go('settings');
    p.document.querySelector('[data-theme-choice="light"]').click();
    assert.equal(mode(), 'light');
    assert.equal(p.document.querySelector('[data-theme-choice="light"]').getAttribute('aria-pressed'), 'true');
  });
});

describe('platform glue', () => {
  const cases = [
    ['the Linux host', { platform: 'linux' }, ['win', 'client', 'linux'], true],
    ['the Windows host', { platform: 'win' }, ['win', 'client'], true],
    ['a native query on the web', { platform: '', search: '?native=ios' }, ['ios', 'client', 'phone'], true],
    ['an unknown native query', { platform: '', search: '?native=tv' }, [], false],
    ['the plain web', { platform: '' }, [], false],
  ];
  for (const [name, options, classes, glued] of cases) {
    test(name, async () => {
      const p = chatPage(options);
      await p.booted();
      assert.deepEqual([...p.document.documentElement.classList].filter((c) => c !== 'open'), classes);
      assert.equal(!!p.document.querySelector('link[href="native.css?v=62"]'), glued);
      assert.equal(typeof p.window.taviReveal15, glued ? 'function' : 'undefined');
      assert.equal(p.document.querySelector('#side .logo').getAttribute('href'), glued ? '#chat' : '/');
      assert.equal(p.document.querySelector('#side .logo img').alt, glued ? 'В чат' : 'На главную');
      assert.equal(!!p.el('mobileNav'), classes.includes('phone'));
    });
  }

  test('macOS starts in the glass style and tells the host', async () => {
    const told = [];
    const p = chatPage({ platform: 'mac', setup: (w) => { w.taviAppearance15 = (m) => told.push(m); } });
    await p.booted();
    assert.ok(p.document.documentElement.classList.contains('glassApp'));
    assert.deepEqual([told, p.local('macGlass15')], [['glass'], 'yes']);
  });

  test('the reveal hook waits for the boot, then brings the chat forward', async () => {
    const p = chatPage({ storage: { cloud18: 'on' }, answer: () => new Promise(() => {}), hash: '#settings' });
    p.window.taviReveal15();
    assert.ok(p.el('boot15') && p.el('app').hidden, 'nothing while booting');
    const q = chatPage({ hash: '#settings' });
    await q.booted();
    q.window.taviReveal15();
    q.clock.advance(0);
    assert.equal(q.window.location.hash, '#chat');
    assert.equal(q.el('work').dataset.route, 'chat');
    q.el('pane').insertAdjacentHTML('beforeend', '<form id="composer"><textarea></textarea></form>');
    q.window.taviReveal15();
    assert.equal(q.document.activeElement, q.document.querySelector('#composer textarea'));
    q.el('work').remove();
    q.window.taviReveal15();
    assert.ok(q.el('work'), 'no workspace: it renders');
  });

  test('a phone gets the bottom navigation, whose studio button opens the studio frame', async () => {
    const p = chatPage({ platform: 'android' });
    await p.booted();
    const tabs = [...p.document.querySelectorAll('#mobileNav button')];
    assert.deepEqual(tabs.map((b) => [b.textContent, b.getAttribute('aria-pressed')]), [['Чат', 'true'], ['Навыки', 'false'], ['Студия', 'false'], ['Настройки', 'false']]);
    tabs[2].click();
    assert.equal(p.el('mobileStudio').getAttribute('src'), 'companion/appearance.html?v=63');
    assert.equal(p.el('app').inert, true);
    p.window.dispatchEvent(new p.window.PopStateEvent('popstate', { state: null }));
    assert.equal(p.el('mobileStudio'), null);
    assert.equal(p.el('app').inert, false);
  });
});

describe('the account check every minute', () => {
  function polled(states, options = {}) {
    let n = 0;
    const p = chatPage({ storage: { cloud18: 'on' }, ...options, answer: serviceWith((action) => {
      if (action !== 'state') return {};
      const s = states[Math.min(n++, states.length - 1)];
      if (s instanceof Error) throw s.message;
      return s;
    }) });
    return p;
  }
  const minute = async (p) => { p.clock.advance(60000); await p.settle(); };

  test('reloads for another account and shows a new profile', async () => {
    const p = polled([{ code: 'u1', profile: { enabled: false } }, { code: 'u1', profile: { enabled: false } }, { code: 'u1', identity: { nickname: 'Вера' }, profile: { enabled: true } }, { code: 'u2' }]);
    await p.booted();
    await minute(p);
    assert.deepEqual(p.left, []);
    await minute(p);
    assert.equal(p.document.querySelector('#dockButton .name').textContent, 'Вера');
    assert.equal(p.js('profile.enabled'), true);
    await minute(p);
    assert.deepEqual(p.left, ['reload']);
  });

  test('leaves an open dialog alone, skips a hidden page, and survives failures', async () => {
    const p = polled([{ code: 'u1', profile: {} }, new Error('Нет связи'), { code: 'u1', profile: { daily: true } }]);
    await p.booted();
    await minute(p);
    assert.deepEqual(p.left, []);
    p.window.popup('<h2>Окно</h2>');
    await minute(p);
    assert.deepEqual(p.js('account.profile'), {}, 'not adopted under a dialog');
    assert.ok(p.el('modal').open);
    p.window.closeModal();
    Object.defineProperty(p.document, 'hidden', { value: true, configurable: true });
    const asked = p.cloudCalls().length;
    await minute(p);
    assert.equal(p.cloudCalls().length, asked, 'hidden: not asked');
    Object.defineProperty(p.document, 'hidden', { value: false, configurable: true });
    await minute(p);
    assert.deepEqual(p.js('account.profile'), { daily: true });
  });
});

describe('the hub, the studio and the release notices', () => {
  test('the hub shows the rows whose dialogs are on the page, each with the way back', async () => {
    const p = chatPage({
      storage: { cloud18: 'on' }, answer: signedIn({ device: true }),
      setup: (w) => {
        w.devicePanel = () => {};
      },
    });
    await p.booted();
    p.window.taviCenter();
    const m = p.el('modal');
    assert.equal(m.querySelector('.hubHead h2').textContent, 'Центр Тави');
    assert.equal(m.querySelector('.hubHead p').textContent, 'Аня');
    assert.deepEqual([...m.querySelectorAll('.hubGroup')].map((g) => [g.querySelector('h3').textContent, [...g.querySelectorAll('.hubRow')].map((r) => r.textContent)]), [
      ['Внешний вид', ['Студия Тави']], ['Персонализация', ['Личные настройки', 'Память', 'Инициативность']], ['Мои устройства', ['Связать устройства', 'Устройства и буфер обмена', 'Продолжить на другом устройстве', 'Защита аккаунта']],
      ['Работа с Тави', ['Мои сервисы', 'Задачи и полученные тексты', 'История поручений', 'Расходы на модели']], ['Помощь', ['Восстановить чаты', 'Сообщить об ошибке', 'Документы']],
    ]);
    assert.match(m.querySelector('.hubFoot').textContent, /Тави 0\.43 · Проверка версии при подключении к аккаунту/);
    assert.equal(m.querySelector('.hubFoot a').getAttribute('href'), `${ORIGIN}/home.html#downloads`);
    m.querySelector('[data-hub="report65"]').click();
    await until(() => m.querySelector('.toHub'), 'the way back');
    assert.equal(m.querySelector('.toHub').textContent, '‹ Центр Тави');
    // The select became a list of buttons that sets it.
    const select = m.querySelector('#report65 select');
    assert.ok(select.hidden);
    m.querySelector('.disclose > button').click();
    m.querySelector('.discloseList [data-i="1"]').click();
    assert.equal(select.value, 'sync');
    m.querySelector('.toHub').click();
    m.querySelector('[data-hub="legal65"]').click();
    await until(() => m.querySelector('.toHub') && m.textContent.includes('Политика'), 'the documents');
  });

  test('the studio dialog opens once and closes on its own frame\'s closeStudio only', async () => {
    const p = chatPage();
    await p.booted();
    p.el('dockButton').focus();
    p.window.openTaviStudio();
    p.window.openTaviStudio();
    assert.equal(p.document.querySelectorAll('#taviStudio').length, 1);
    const studio = p.el('taviStudio');
    assert.equal(studio.getAttribute('aria-label'), 'Студия Тави');
    const frame = studio.querySelector('iframe');
    assert.deepEqual([frame.title, frame.getAttribute('src')], ['Студия Тави', 'companion/appearance.html?v=80']);
    const say = (source, origin) => p.window.dispatchEvent(new p.window.MessageEvent('message', { data: 'closeStudio', origin, source }));
    say(frame.contentWindow, 'https://elsewhere.example');
    say(p.window, 'http://localhost');
    assert.ok(p.el('taviStudio'));
    say(frame.contentWindow, 'http://localhost');
    assert.equal(p.el('taviStudio'), null);
    assert.equal(p.document.activeElement, p.el('dockButton'));
  });

  const notice = async (storage, release65) => {
    const p = chatPage({ storage: { cloud18: 'on', ...storage }, answer: signedIn({ release65 }) });
    await p.booted();
    return p;
  };
  const cases = [
    ['an older release seen', { 'seenRelease78:tavi1:u1': '41' }, true],
    ['this release seen', { 'seenRelease78:tavi1:u1': '43' }, false],
    ['nothing seen after the introduction', { 'tavi1:u1': '{"chats":[],"on":[],"name":"","intro65":{"name":"Аня"}}' }, true],
    ['nothing seen on a first start', {}, false],
  ];
  for (const [name, storage, shown] of cases) {
    test(`the release notice with ${name}: ${shown ? 'shown' : 'none'}`, async () => {
      const p = await notice(storage);
      assert.equal(p.document.querySelector('#modal .hubHead h2')?.textContent ?? null, shown ? 'Тави обновилась' : null);
      if (shown) assert.match(p.el('modal').textContent, /Версия 0\.41.*Для Windows и macOS доступны установщики\. Закрой Тави через меню в трее перед обновлением\./s);
      assert.equal(p.local('seenRelease78:tavi1:u1'), '43');
    });
  }

  test('a newer release is offered once per tab', async () => {
    const p = await notice({ 'seenRelease78:tavi1:u1': '43' }, 44);
    assert.equal(p.toast(), 'Новая версия доступна в Центре Тави');
    p.clock.advance(4000);
    p.window.render();
    assert.equal(p.toast(), null);
    p.window.taviCenter();
    assert.match(p.el('modal').textContent, /Тави 0\.43 · Доступно обновление/);
  });
});
