// The Telegram bot behind "Секретарь": binding with a one-time start code, the owner's notes and
// business inbox read by getUpdates, and replies that go out only as they were checked, against a
// loopback fake of the Bot API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startService } from './service.mjs';

const KEY = '123456:AAH-test_key_0123456789abcdefgh';
const OWNER = 501;

// The fake Bot API: /bot<key>/<method>, answering as Telegram does ({ok, result} or
// {ok: false, error_code, description}). Updates are queued per key and confirmed by offset.
function startFake() {
  const fake = { queue: new Map(), sent: [], polls: [], mode: {}, hanging: [], next: 1, connections: new Map(), lookups: [] };
  fake.push = (key, update) => {
    const list = fake.queue.get(key) || [];
    list.push({ update_id: fake.next++, ...update });
    fake.queue.set(key, list);
  };
  fake.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const m = req.url.match(/^\/bot([^/]+)\/(\w+)$/);
      const send = (status, body) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(body)); };
      if (!m || !m[1].startsWith('123456:')) return send(404, { ok: false, error_code: 404, description: 'Not Found' });
      const [, key, method] = m;
      const params = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {};
      if (method === 'getMe') {
        if (key.endsWith('revoked0000000000000')) return send(401, { ok: false, error_code: 401, description: 'Unauthorized' });
        return send(200, { ok: true, result: { id: 900, is_bot: true, first_name: 'Секретарь', username: 'tavi_test_bot' } });
      }
      if (method === 'getUpdates') {
        fake.polls.push(params);
        const list = (fake.queue.get(key) || []).filter((u) => u.update_id >= (params.offset || 0));
        fake.queue.set(key, list);
        return send(200, { ok: true, result: list });
      }
      if (method === 'getBusinessConnection') {
        fake.lookups.push(params.business_connection_id);
        if (fake.mode.lookup === 'never') return fake.hanging.push(res);
        const found = fake.connections.get(params.business_connection_id);
        if (!found) return send(400, { ok: false, error_code: 400, description: 'Bad Request: business connection not found' });
        return send(200, { ok: true, result: found });
      }
      if (method === 'sendMessage') {
        fake.sent.push(params);
        const how = fake.mode.send;
        if (how === 'boom') return send(500, { ok: false, error_code: 500, description: 'Internal' });
        if (how === 'page') { res.writeHead(200, { 'Content-Type': 'text/html' }); return res.end('<html>nginx</html>'); }
        if (how === 'never') return fake.hanging.push(res);
        return send(200, { ok: true, result: { message_id: 77 } });
      }
      send(404, { ok: false, error_code: 404, description: 'Not Found' });
    });
  });
  return new Promise((resolve) => fake.server.listen(0, '127.0.0.1', () => {
    fake.origin = `http://127.0.0.1:${fake.server.address().port}`;
    resolve(fake);
  }));
}

let fake;
let service;
before(async () => {
  fake = await startFake();
  service = await startService({ settings: { integrations: { connectors: { Telegram: { base: fake.origin, timeout: 1 } } } } });
});
after(async () => {
  await service?.stop();
  for (const res of fake.hanging) res.destroy();
  fake.server.closeAllConnections?.();
  fake.server.close();
});

const now = () => Math.floor(Date.now() / 1000);
const privateText = (from, text, date = now()) => ({ message: { message_id: fake.next, date, chat: { id: from, type: 'private' }, from: { id: from, first_name: 'Анна' }, text } });
const tg = (user, action, fields = {}) => user.api('catalog', { action, service: 'Telegram', ...fields });

// Connects `key` for `user` and presses «Старт» as the owner; answers the start code.
async function bind(user, key = KEY, owner = OWNER) {
  const res = await tg(user, 'connect', { key });
  assert.equal(res.status, 200, res.text);
  const link = new URL(res.json.bot);
  assert.equal(link.origin + link.pathname, 'https://t.me/tavi_test_bot');
  const code = link.searchParams.get('start');
  fake.push(key, privateText(owner, `/start ${code}`));
  assert.equal((await tg(user, 'verify')).status, 200);
  return code;
}

test('binding: a wrong key, a revoked key, a stranger\'s /start and an old code leave the link pending; the owner\'s code binds it', async () => {
  const user = await service.signup();
  for (const [key, status, error] of [
    ['not a key', 400, 'Проверь ключ бота: он выглядит как 123456:ABC…'],
    ['123456:revoked0000000000000', 502, 'Telegram не принял ключ бота. Подключи бота снова.'],
  ]) {
    const res = await tg(user, 'connect', { key });
    assert.equal(res.status, status, key);
    assert.equal(res.json.error, error);
  }
  const first = new URL((await tg(user, 'connect', { key: KEY })).json.bot).searchParams.get('start');
  const second = new URL((await tg(user, 'connect', { key: KEY })).json.bot).searchParams.get('start');
  assert.notEqual(first, second);
  fake.push(KEY, privateText(OWNER, `/start ${first}`)); // a replaced code
  fake.push(KEY, privateText(777, '/start wrong'));
  fake.push(KEY, { message: { message_id: 1, date: now(), chat: { id: -100, type: 'group' }, from: { id: 777 }, text: `/start ${second}` } });
  const early = await tg(user, 'verify');
  assert.equal(early.status, 403);
  assert.equal(early.json.error, 'Вход не завершён. Открой бота и нажми «Старт».');
  const row = (await user.api('catalog', { action: 'list' })).json.rows.find((r) => r.service === 'Telegram');
  assert.deepEqual(row, { service: 'Telegram', active: false, pending: true, favorite: false });
  assert.equal((await tg(user, 'inbox')).status, 403);

  fake.push(KEY, privateText(OWNER, `/start ${second}`));
  assert.equal((await tg(user, 'verify')).status, 200);
  assert.equal((await user.api('catalog', { action: 'list' })).json.rows.find((r) => r.service === 'Telegram').active, true);
  // Updates are confirmed: the next poll starts after the last one seen.
  await tg(user, 'inbox');
  assert.equal(fake.polls.at(-1).offset, fake.next);
  assert.deepEqual(fake.queue.get(KEY), []);
  // The key goes only to Telegram: no answer carries it, nothing logs it.
  const everything = JSON.stringify((await user.api('catalog', { action: 'list' })).json) + JSON.stringify((await tg(user, 'inbox')).json);
  assert.doesNotMatch(everything + service.stderr(), /AAH-test_key/);
});

test('inbox keeps the owner\'s business chats of the last day; a checked reply goes out once, exactly as checked', async () => {
  const key = '123456:AAH-inbox_key_0123456789abcdefgh';
  const user = await service.signup();
  await bind(user, key);
  const biz = { id: 'BC-1', user: { id: OWNER }, user_chat_id: OWNER, date: now(), rights: { can_reply: true }, is_enabled: true };
  fake.push(key, { business_connection: biz });
  fake.push(key, { business_connection: { ...biz, id: 'BC-X', user: { id: 999 } } }); // someone else's secretary
  const message = (connection, from, text, date = now()) => ({ business_message: { business_connection_id: connection, message_id: 40 + fake.next, date, chat: { id: from.id, type: 'private', first_name: from.first_name }, from, text } });
  fake.push(key, message('BC-1', { id: 601, first_name: 'Борис', last_name: 'К.' }, 'Когда встречаемся?'));
  fake.push(key, message('BC-1', { id: OWNER, first_name: 'Я' }, 'моё исходящее'));
  fake.push(key, message('BC-X', { id: 602, first_name: 'Чужой' }, 'не для нас'));
  fake.push(key, message('BC-1', { id: 603, first_name: 'Вера' }, 'позавчера', now() - 2 * 86400));
  fake.push(key, privateText(OWNER, 'Купить молоко'));
  fake.push(key, privateText(602, 'спам боту'));

  const inbox = await tg(user, 'inbox');
  assert.equal(inbox.status, 200, inbox.text);
  assert.equal(inbox.json.canReply, true);
  assert.deepEqual(inbox.json.items.map(({ name, text }) => [name, text]), [['Борис К.', 'Когда встречаемся?']]);
  const { key: item } = inbox.json.items[0];

  const read = await tg(user, 'read');
  assert.deepEqual(JSON.parse(read.json.text).items.map((n) => n.text), ['Купить молоко']);
  assert.deepEqual((await tg(user, 'search', { term: 'МОЛОК' })).json.results.map((r) => r.desc), ['Купить молоко']);
  assert.deepEqual((await tg(user, 'search', { term: 'встреча' })).json.results.map((r) => r.title), ['Борис К.']);

  for (const [fields, status, error] of [
    [{ key: item, text: '   ' }, 400, 'Напиши ответ'],
    [{ key: item, text: 'я'.repeat(4097) }, 400, 'Ответ длиннее 4096 знаков'],
    [{ key: '0', text: 'Да' }, 404, 'Сообщение не найдено. Обнови входящие.'],
  ]) {
    const res = await tg(user, 'previewReply', fields);
    assert.equal(res.status, status, fields.text.slice(0, 10));
    assert.equal(res.json.error, error);
  }
  const preview = await tg(user, 'previewReply', { key: item, text: 'В 15:00' });
  assert.equal(preview.status, 200, preview.text);
  assert.equal(preview.json.name, 'Борис К.');
  assert.equal(preview.json.chat, 'Борис');
  assert.equal(fake.sent.length, 0, 'checking sends nothing');

  const other = await service.signup();
  assert.equal((await tg(other, 'sendReply', { key: item, text: 'В 15:00', token: preview.json.token })).status, 403);
  assert.equal((await tg(other, 'inbox')).status, 403, 'another account sees no inbox');

  const changed = await tg(user, 'sendReply', { key: item, text: 'В 16:00', token: preview.json.token });
  assert.equal(changed.status, 409);
  assert.equal((await tg(user, 'sendReply', { key: item, text: 'В 15:00', token: preview.json.token })).status, 403, 'a changed text spends the token');
  assert.equal(fake.sent.length, 0);

  const token = (await tg(user, 'previewReply', { key: item, text: 'В 15:00' })).json.token;
  const both = await Promise.all([1, 2].map(() => tg(user, 'sendReply', { key: item, text: 'В 15:00', token })));
  assert.deepEqual(both.map((r) => r.status).sort(), [200, 403]);
  assert.equal(both.find((r) => r.status === 200).json.sent, true);
  assert.equal(fake.sent.length, 1);
  assert.deepEqual(fake.sent[0], { business_connection_id: 'BC-1', chat_id: 601, text: 'В 15:00', reply_parameters: { message_id: fake.sent[0].reply_parameters.message_id } });
  assert.ok(fake.sent[0].reply_parameters.message_id > 40);

  // Disconnecting forgets the bot and what it kept.
  assert.equal((await tg(user, 'disconnect')).status, 200);
  assert.equal((await tg(user, 'inbox')).status, 403);
  assert.equal((await tg(user, 'read')).status, 403);
  fake.sent.length = 0;
});

test('a read-only secretary lists messages but refuses replies; Telegram failing while sending spends the check', async () => {
  const key = '123456:AAH-reader_key_0123456789abcdefg';
  const user = await service.signup();
  await bind(user, key);
  fake.push(key, { business_connection: { id: 'BC-2', user: { id: OWNER }, date: now(), rights: {}, is_enabled: true } });
  fake.push(key, { business_message: { business_connection_id: 'BC-2', message_id: 5, date: now(), chat: { id: 700, type: 'private', first_name: 'Глеб' }, from: { id: 700, first_name: 'Глеб' }, text: 'Привет' } });
  const inbox = (await tg(user, 'inbox')).json;
  assert.equal(inbox.canReply, false);
  const refused = await tg(user, 'previewReply', { key: inbox.items[0].key, text: 'Да' });
  assert.equal(refused.status, 403);
  assert.equal(refused.json.error, 'Доступно только чтение');

  fake.push(key, { business_connection: { id: 'BC-2', user: { id: OWNER }, date: now(), rights: { can_reply: true }, is_enabled: true } });
  const item = (await tg(user, 'inbox')).json.items[0].key;
  for (const [how, error] of [
    ['boom', 'Telegram ответил ошибкой 500. Проверь чат в Telegram перед повтором.'],
    ['page', 'Telegram прислал страницу вместо данных. Проверь чат в Telegram перед повтором.'],
    ['never', 'Сервис не ответил вовремя. Проверь чат в Telegram перед повтором.'],
  ]) {
    fake.mode.send = how;
    const { token } = (await tg(user, 'previewReply', { key: item, text: how })).json;
    const res = await tg(user, 'sendReply', { key: item, text: how, token });
    assert.equal(res.status, 502, how);
    assert.equal(res.json.error, error);
    fake.mode.send = undefined;
    assert.equal((await tg(user, 'sendReply', { key: item, text: how, token })).status, 403, how + ' retried');
  }
  assert.equal(fake.sent.length, 3);
});

test('a business connection made before binding is looked up when its first message comes, and kept only when it is the owner\'s', async () => {
  const key = '123456:AAH-before_key_0123456789abcdefg';
  const user = await service.signup();
  await bind(user, key);
  fake.connections.set('BC-OLD', { id: 'BC-OLD', user: { id: OWNER }, user_chat_id: OWNER, date: now() - 86400, rights: { can_reply: true }, is_enabled: true });
  fake.connections.set('BC-ALIEN', { id: 'BC-ALIEN', user: { id: 999 }, user_chat_id: 999, date: now(), rights: { can_reply: true }, is_enabled: true });
  const message = (connection, from, text) => ({ business_message: { business_connection_id: connection, message_id: 80 + fake.next, date: now(), chat: { id: from, type: 'private', first_name: 'Гость' }, from: { id: from, first_name: 'Гость' }, text } });

  // Telegram out of reach while looking up: the messages wait for the next pull.
  fake.mode.lookup = 'never';
  fake.push(key, message('BC-OLD', 610, 'Вы работаете сегодня?'));
  assert.equal((await tg(user, 'inbox')).json.items.length, 0);
  fake.mode.lookup = undefined;
  fake.lookups.length = 0;

  fake.push(key, message('BC-OLD', 611, 'И завтра?'));
  fake.push(key, message('BC-ALIEN', 612, 'чужой секретарь'));
  fake.push(key, message('BC-ALIEN', 613, 'снова чужой'));
  fake.push(key, message('BC-GONE', 614, 'нет такой связи'));
  const inbox = await tg(user, 'inbox');
  assert.equal(inbox.status, 200, inbox.text);
  assert.deepEqual(inbox.json.items.map((x) => x.text), ['И завтра?', 'Вы работаете сегодня?']);
  assert.equal(inbox.json.canReply, true);
  assert.deepEqual(fake.lookups, ['BC-OLD', 'BC-ALIEN', 'BC-GONE'], 'each unknown connection is looked up once');

  const { token } = (await tg(user, 'previewReply', { key: inbox.json.items[0].key, text: 'Да' })).json;
  assert.equal((await tg(user, 'sendReply', { key: inbox.json.items[0].key, text: 'Да', token })).status, 200);
  assert.equal(fake.sent.at(-1).business_connection_id, 'BC-OLD');
  fake.sent.length = 0;
});
