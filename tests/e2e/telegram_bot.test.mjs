// The Telegram secretary in the real chat window: the bot's key entered, the binding through the
// bot's start link, the inbox of the owner's business chats and one reply that is checked and
// then sent, against a loopback fake of the Bot API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startHost, waitFor, showChat, chatDialog } from './harness.mjs';
import { startService, signIn } from '../service/service.mjs';

const KEY = '424242:AAE-e2e_bot_key_0123456789abcdef';
const OWNER = 31;
let host, service, fake;
const main = (script) => host.eval('main', script);
const { text: modalText, press, until, shoot } = chatDialog(() => host, { prefix: true });

// The Bot API as Telegram answers it: getMe, getUpdates (confirmed by offset) and sendMessage.
function startFake() {
  const f = { updates: [], sent: [], next: 1 };
  f.push = (u) => f.updates.push({ update_id: f.next++, ...u });
  f.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const send = (body) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify({ ok: true, result: body })); };
      const params = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {};
      if (req.url === `/bot${KEY}/getMe`) return send({ id: 9, is_bot: true, username: 'tavi_e2e_bot' });
      if (req.url === `/bot${KEY}/getUpdates`) {
        f.updates = f.updates.filter((u) => u.update_id >= (params.offset || 0));
        return send(f.updates);
      }
      if (req.url === `/bot${KEY}/sendMessage`) {
        f.sent.push(params);
        return send({ message_id: 100 });
      }
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ ok: false, error_code: 404, description: 'Not Found' }));
    });
  });
  return new Promise((resolve) => f.server.listen(0, '127.0.0.1', () => {
    f.origin = `http://127.0.0.1:${f.server.address().port}`;
    resolve(f);
  }));
}

before(async () => {
  fake = await startFake();
  service = await startService({ settings: { integrations: { connectors: { Telegram: { base: fake.origin } } } } });
  host = await startHost({ env: { service_origin: service.base } });
  await host.loaded('main');
  await showChat(host);
  await signIn(host, service);
  await waitFor(() => main('signed18 === true && !document.getElementById("boot15")'), { what: 'the chat in cloud mode' });
});

after(async () => {
  await host?.stop();
  await service?.stop();
  fake?.server.close();
});

test('bind the bot, read the secretary\'s inbox and send one checked reply', async () => {
  await main('myServices(), true');
  await until('the list', 'Личный аккаунт или секретарь');
  await main(`document.querySelector('#modal [data-core="Telegram"]').click(), true`);
  await until('the Telegram dialog', 'Входящие из разрешённых личных чатов. Ответы после подтверждения.');
  await shoot('telegram-bot-choice');
  assert.ok(await press('Личный чат с ботом'));
  await until('the key field', 'Создай бота в @BotFather');
  await main(`document.querySelector('#modal .secret58').value = ${JSON.stringify(KEY)}, true`);
  assert.ok(await press('Подключить'));
  await until('the binding', 'Привязать Telegram');
  const link = new URL(await main('document.querySelector("#modal a.button").href'));
  assert.equal(link.origin + link.pathname, 'https://t.me/tavi_e2e_bot');
  await shoot('telegram-bot-binding');

  // The owner presses «Старт» in the bot's chat.
  fake.push({ message: { message_id: 1, date: Math.floor(Date.now() / 1000), chat: { id: OWNER, type: 'private' }, from: { id: OWNER, first_name: 'Я' }, text: `/start ${link.searchParams.get('start')}` } });
  assert.ok(await press('Проверить подключение'));
  await until('the bound bot', 'Аккаунт подключён');
  assert.doesNotMatch(await main('document.documentElement.outerHTML'), /AAE-e2e_bot_key/, 'the key is not kept in the page');

  fake.push({ business_connection: { id: 'BC-e2e', user: { id: OWNER }, user_chat_id: OWNER, date: 1, rights: { can_reply: true }, is_enabled: true } });
  fake.push({ business_message: { business_connection_id: 'BC-e2e', message_id: 55, date: Math.floor(Date.now() / 1000), chat: { id: 77, type: 'private', first_name: 'Борис' }, from: { id: 77, first_name: 'Борис' }, text: 'Во сколько созвон?' } });
  await main(`inbox55(SERVICES58.findIndex((s) => s.name === 'Telegram')), true`);
  await until('the inbox', 'Выбери сообщение для ответа');
  assert.match(await modalText(), /Борис\s*Во сколько созвон\?/);
  await shoot('telegram-bot-inbox');
  assert.ok(await press('Борис'));
  await until('the reply form', 'Ответ от твоего имени');
  await main(`document.querySelector('#modal textarea').value = 'В 15:00, ссылку пришлю', true`);
  assert.ok(await press('Проверить ответ'));
  await until('the checked reply', 'Получатель — Борис · Борис');
  assert.deepEqual(fake.sent, [], 'nothing is sent by the check');
  assert.equal(await main('document.querySelector("#modal textarea").readOnly'), true);
  await shoot('telegram-bot-check');
  assert.ok(await press('Отправить от моего имени'));
  await until('sent', 'Отправлено');
  assert.deepEqual(fake.sent, [{ business_connection_id: 'BC-e2e', chat_id: 77, text: 'В 15:00, ссылку пришлю', reply_parameters: { message_id: 55 } }]);
  await shoot('telegram-bot-sent');
});

test('«Мои сервисы» filters its rows as the user types, and Enter searches the bot\'s notes and inbox', async () => {
  fake.push({ message: { message_id: 2, date: Math.floor(Date.now() / 1000), chat: { id: OWNER, type: 'private' }, from: { id: OWNER, first_name: 'Я' }, text: 'Созвон с Борисом перенести на пятницу' } });
  await main('myServices(), true');
  await until('the list', 'Личный аккаунт или секретарь');
  await main(`(() => { const i = document.querySelector('#modal .search58'); i.value = 'созвон'; i.dispatchEvent(new Event('input')); return true; })()`);
  await until('no row matches', 'Нет подходящих сервисов. Нажми Enter, чтобы искать в записях.');
  await main(`document.querySelector('#modal .find58').requestSubmit(), true`);
  await until('the found records', 'Найдено записей: 2');
  const found = await main(`[...document.querySelectorAll('#modal .found58 .row58')].map((r) => [r.querySelector('b').textContent, r.querySelector('small').textContent])`);
  assert.deepEqual(found.sort(), [['Борис', 'Во сколько созвон?'], ['Заметка', 'Созвон с Борисом перенести на пятницу']]);
  await shoot('telegram-bot-search');
});
