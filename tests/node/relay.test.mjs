// The relay script the host evaluates in the chat page, run in a JavaScript engine against a
// stand-in chat page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tool = path.resolve(root, process.env.TAVI_BUILD || 'build', 'tavi-relay-script');
const SERVICE = 'http://127.0.0.1:8787';

function script(request) {
  return execFileSync(tool, [SERVICE], { input: JSON.stringify(request), encoding: 'utf8', maxBuffer: 1 << 26 });
}

// A chat page: its address, its globals and storage; resolves with what it emitted.
function run(request, { href = 'tavi://localhost/client/app.html', page = {}, storage = {}, fetchAnswer } = {}) {
  const url = new URL(href);
  const emitted = [];
  const calls = [];
  const store = new Map(Object.entries(storage));
  const timers = [];
  const context = {
    location: { protocol: url.protocol, host: url.host, origin: url.protocol === 'tavi:' ? 'tavi://localhost' : url.origin, pathname: url.pathname },
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) },
    setTimeout: (f, ms) => timers.push({ f, ms }),
    fetch: async (address, init) => {
      calls.push(['fetch', address, init]);
      const a = fetchAnswer ?? { status: 404, type: 'text/plain', body: 'Не найдено' };
      return { ok: a.status >= 200 && a.status < 300, headers: { get: () => a.type }, text: async () => a.body };
    },
    JSON, Array, String, Date, Error, Promise,
  };
  context.window = context;
  Object.assign(context, page);
  context.taviHost = { emit: (target, event, payload) => emitted.push({ target, event, payload: JSON.parse(JSON.stringify(payload)) }) };
  vm.createContext(context);
  const text = script(request);
  const parsed = new vm.Script(text);
  return Promise.resolve(parsed.runInContext(context)).then(() => ({ emitted, calls, store, timers }));
}

test('the request reaches the page as the very value sent, however it is written', async () => {
  const tricky = { quote: `"'\`\\`, close: '</script><script>alert(1)</script>', lines: 'a\u2028b\u2029c\n', nul: '\u0000', big: 'я'.repeat(1 << 20) };
  const seen = [];
  const r = await run({ action: 'chat', data: tricky, id: 'id-"1"' }, { page: { route18: async (a, d) => (seen.push([a, d]), { text: 'ok' }) } });
  assert.equal(seen.length, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(seen[0])), ['chat', tricky]);
  assert.deepEqual(r.emitted, [{ target: 'quick', event: 'tavi-reply', payload: { id: 'id-"1"', value: { text: 'ok' } } }]);
  assert.match(script({ action: 'chat', data: tricky.lines }), /\\u2028/);
});

test('state is reduced to its four fields', async () => {
  const state = { code: 'u1', visionReady: true, profile: { enabled: true, memory: 'secret' }, identity: { nickname: 'Аня', email: 'a@b' }, other: 1 };
  const r = await run({ action: 'state', data: {}, id: 's' }, { page: { route18: async () => state } });
  assert.deepEqual(r.emitted[0].payload, { id: 's', value: { visionReady: true, code: 'u1', profile: { enabled: true }, identity: { nickname: 'Аня' } } });
});

test('each action answers as the chat page allows', async () => {
  const record = JSON.stringify({ created: 5, chats: Array.from({ length: 12 }, (_, i) => i), syncOn: true, secret: 1 });
  const cases = [
    { name: 'connect72 without connect18', request: { action: 'connect72', id: '1' }, answer: { id: '1', error: 'Открой облачный чат в приложении' } },
    { name: 'expand for another account', request: { action: 'expand', data: { code: 'b' }, id: '2' }, page: { account: { code: 'a' }, openMiniThread() {} }, answer: { id: '2', error: 'Проверь аккаунт' } },
    { name: 'skill without a code', request: { action: 'skill', data: {}, id: '3' }, answer: { id: '3', error: 'Проверь аккаунт' } },
    { name: 'expand without openMiniThread', request: { action: 'expand', data: { code: 'a', id: 't' }, id: '4' }, page: { account: { code: 'a' } }, answer: { id: '4', error: 'Открой основной чат через меню Тави и проверь вход' } },
    { name: 'personal reads the workspace record', request: { action: 'personal', data: { code: 'a' }, id: '5' }, storage: { 'tavi1:a': record }, answer: { id: '5', value: { created: 5, chats: [0, 1, 2, 3, 4, 5, 6, 7], syncOn: true } } },
    { name: 'skill succeeds with no value', request: { action: 'skill', data: { code: 'a', skill: { n: 1 } }, id: '6' }, answer: { id: '6' } },
    { name: 'a route18 error field reaches the panel inside value', request: { action: 'models', id: '7' }, page: { route18: async () => ({ error: 'нет' }) }, answer: { id: '7', value: { error: 'нет' } } },
    { name: 'route18 throws', request: { action: 'sync', id: '8' }, page: { route18: async () => { throw new Error('Нет связи'); } }, answer: { id: '8', error: 'Нет связи' } },
    { name: 'no route18 and no JSON from the page origin', request: { action: 'memory', data: {}, id: '9' }, answer: { id: '9', error: 'Открой основной чат через меню Тави и войди в аккаунт' } },
    { name: 'no route18, a JSON error', request: { action: 'activity', data: {}, id: '10' }, fetchAnswer: { status: 500, type: 'application/json', body: '{"error":""}' }, answer: { id: '10', error: 'Ошибка сервера' } },
    { name: 'no route18, a JSON answer', request: { action: 'activity', data: { a: 1 }, id: '11' }, fetchAnswer: { status: 200, type: 'application/json; charset=utf-8', body: '{"items":[1]}' }, answer: { id: '11', value: { items: [1] } } },
  ];
  for (const c of cases) {
    const r = await run(c.request, { page: c.page, storage: c.storage, fetchAnswer: c.fetchAnswer });
    assert.deepEqual(r.emitted.map((e) => e.payload), [c.answer], c.name);
  }
  const skill = await run({ action: 'skill', data: { code: 'a', skill: { n: 1 } }, id: 'x' }, { page: { takeSkills() { this.took = true; } } });
  assert.equal(skill.store.get('quickSkill:a'), '{"n":1}');
  const fetched = await run({ action: 'activity', data: { a: 1 }, id: 'y' }, { fetchAnswer: { status: 200, type: 'application/json', body: '{}' } });
  assert.deepEqual(fetched.calls[0].slice(0, 2), ['fetch', '/api/activity']);
  assert.equal(fetched.calls[0][2].body, '{"a":1}');
  const expand = await run({ action: 'expand', data: { code: 'a', id: 't9', rows: [[1]], draft: 'черновик' }, id: 'z' }, { page: { openMiniThread() {} } });
  assert.equal(expand.store.get('tavi:handoff:a:t9'), '[[1]]');
  assert.equal(JSON.parse(expand.store.get('tavi:expand:a')).draft, 'черновик');
  const connect = await run({ action: 'connect72', id: 'c' }, { page: { connect18() {} } });
  assert.deepEqual(connect.emitted[0].payload, { id: 'c', value: { ok: true } });
  assert.equal(connect.timers[0].ms, 400);
});

test('on any other page the script does nothing at all', async () => {
  for (const href of ['https://accounts.example/app.html', 'http://127.0.0.1:8787/', 'tavi://localhost/quick.html', 'http://127.0.0.1:8788/app.html']) {
    const r = await run({ action: 'state', id: '1' }, { href, page: { route18: async () => ({}) } });
    assert.deepEqual(r.emitted, [], href);
  }
  const service = await run({ action: 'state', id: '1' }, { href: 'http://127.0.0.1:8787/app.html', page: { route18: async () => ({ code: 'c' }) } });
  assert.equal(service.emitted.length, 1);
});
