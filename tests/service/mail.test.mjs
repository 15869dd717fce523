// Яндекс Почта over IMAP: a login with an application password checked when connecting, and
// the inbox counts with the newest unread letters, against a loopback IMAP server.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startService } from './service.mjs';
import { startImap, MAIL_USER, MAIL_PASSWORD } from './imap_fake.mjs';

const MAIL = 'Яндекс Почта';
let fake;
let service;

before(async () => {
  fake = await startImap();
  service = await startService({ settings: { integrations: { connectors: { [MAIL]: { base: fake.address, timeout: 1 } } } } });
});
after(async () => {
  await service?.stop();
  await fake?.stop();
});
beforeEach(() => { fake.mode = { caps: 'IMAP4rev1 AUTH=PLAIN' }; });

const mail = (user, action, fields = {}) => user.api('catalog', { action, service: MAIL, ...fields });
const connect = (user, password = MAIL_PASSWORD) => mail(user, 'connect', { client: MAIL_USER, key: password });
// The commands of the sessions started since `from`, without their tags.
const commands = (from) => fake.lines.slice(from).map((l) => l.replace(/^t\d+ /, ''));

async function run(user, args = {}) {
  const prepared = await mail(user, 'prepare', { tool: 'inbox', args });
  if (prepared.status !== 200) return prepared;
  return mail(user, 'execute', { ticket: prepared.json.ticket, tool: 'inbox', args });
}

test('a wrong application password is refused when connecting and nothing is kept', async () => {
  const user = await service.signup();
  const res = await connect(user, 'wrong');
  assert.equal(res.status, 403);
  assert.equal(res.json.error, 'Почта не приняла логин или пароль приложения. Проверь, что в настройках почты включён доступ по IMAP.');
  const list = (await user.api('catalog', { action: 'list' })).json;
  assert.deepEqual(list.keys, [MAIL]);
  assert.deepEqual(list.rows, []);
  for (const [fields, error] of [
    [{ key: MAIL_PASSWORD }, 'Введи логин почты, например name@yandex.ru'],
    [{ client: 'anna\r\nt9 LOGOUT', key: MAIL_PASSWORD }, 'Введи логин почты, например name@yandex.ru'],
    [{ client: 'anna\r\n@yandex.ru', key: MAIL_PASSWORD }, 'Введи логин почты, например name@yandex.ru'],
    [{ client: MAIL_USER, key: '' }, 'Введи пароль приложения для почты'],
    [{ client: MAIL_USER, key: 'pass\r\nt9\tDELETE' }, 'Введи пароль приложения для почты'],
  ]) {
    const bad = await mail(user, 'connect', fields);
    assert.equal(bad.status, 400);
    assert.equal(bad.json.error, error);
  }
});

test('the inbox counts and the newest unread letters come from a read-only look; the password goes only in AUTHENTICATE', async () => {
  const user = await service.signup();
  const from = fake.lines.length;
  assert.equal((await connect(user)).status, 200);
  assert.deepEqual(commands(from), ['CAPABILITY', 'AUTHENTICATE PLAIN', Buffer.from(`\0${MAIL_USER}\0${MAIL_PASSWORD}`).toString('base64'), 'LOGOUT']);
  const tools = (await mail(user, 'tools')).json;
  assert.deepEqual(tools.tools.map((t) => t.id), ['inbox']);

  const start = fake.lines.length;
  const res = await run(user);
  assert.equal(res.status, 200, res.text);
  assert.deepEqual(JSON.parse(res.json.text), {
    входящие: 15,
    непрочитанные: 3,
    письма: [
      { от: 'Петя <petya@mail.ru>', тема: 'Привет из литерала', дата: 'Fri, 25 Dec 2026 10:00:00 +0300' },
      { от: 'boss@example.ru', тема: 'Re: "plan" \\ draft', дата: 'Thu, 24 Dec 2026 18:02:00 +0300' },
      { от: 'Бухгалтерия <buh@example.ru>', тема: 'Счёт за декабрь', дата: 'Wed, 23 Dec 2026 09:15:00 +0300' },
    ],
  });
  const sent = commands(start);
  assert.deepEqual(sent.slice(3), ['STATUS INBOX (MESSAGES UNSEEN)', 'EXAMINE INBOX', 'UID SEARCH UNSEEN', 'UID FETCH 30,22,21 (UID ENVELOPE)', 'LOGOUT']);
  // Nothing that could change the mailbox.
  assert.ok(!sent.some((c) => /^(SELECT|STORE|UID STORE|EXPUNGE|DELETE)/.test(c)), sent.join('\n'));
  const everywhere = fake.lines.filter((l) => l.includes(MAIL_PASSWORD) || l.includes(Buffer.from(`\0${MAIL_USER}\0${MAIL_PASSWORD}`).toString('base64')));
  assert.ok(everywhere.every((l) => l === Buffer.from(`\0${MAIL_USER}\0${MAIL_PASSWORD}`).toString('base64')), everywhere.join('\n'));
  assert.doesNotMatch(JSON.stringify(tools) + res.text + service.stderr(), /app"pass|pass\\\\word/);
  assert.equal((await mail(user, 'verify')).status, 200);
});

test('folder names reach the server quoted in modified UTF-7; names that could break the command are refused before the ticket', async () => {
  const user = await service.signup();
  assert.equal((await connect(user)).status, 200);
  const start = fake.lines.length;
  const sent = await run(user, { folder: 'Отправленные' });
  assert.equal(sent.status, 200, sent.text);
  assert.deepEqual(JSON.parse(sent.json.text), { входящие: 4, непрочитанные: 0 });
  assert.ok(commands(start).includes('STATUS "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-" (MESSAGES UNSEEN)'));

  for (const [folder, status, error, line] of [
    ['Архив "2026" \\ & Co', 502, 'Такой папки в почте нет.', 'STATUS "&BBAEQARFBDgEMg- \\"2026\\" \\\\ &- Co" (MESSAGES UNSEEN)'],
    ['INBOX\r\nt9 DELETE INBOX', 400, 'Проверь название папки'],
    ['x'.repeat(201), 400, 'Проверь название папки'],
  ]) {
    const before = fake.lines.length;
    const res = await run(user, { folder });
    assert.equal(res.status, status, folder);
    assert.equal(res.json.error, error, folder);
    if (line) assert.ok(commands(before).includes(line), commands(before).join('\n'));
    else assert.equal(fake.lines.length, before, 'nothing reaches the server');
  }
  assert.ok(!fake.lines.some((l) => /DELETE/.test(l)));
});

test('servers without AUTH=PLAIN get LOGIN with quoted strings; SASL-IR saves the round trip', async () => {
  const user = await service.signup();
  for (const [caps, expected] of [
    ['IMAP4rev1', [`LOGIN "${MAIL_USER}" "app\\"pass\\\\word-42"`]],
    ['IMAP4rev1 SASL-IR AUTH=PLAIN', [`AUTHENTICATE PLAIN ${Buffer.from(`\0${MAIL_USER}\0${MAIL_PASSWORD}`).toString('base64')}`]],
  ]) {
    fake.mode = { caps };
    const from = fake.lines.length;
    assert.equal((await connect(user)).status, 200, caps);
    assert.deepEqual(commands(from).slice(1, -1), expected);
  }
});

test('a server that never answers, a 20 MB answer and no server at all end in a clear error', async () => {
  const user = await service.signup();
  assert.equal((await connect(user)).status, 200);
  for (const [mode, error] of [
    [{ silent: true }, 'Сервис не ответил вовремя.'],
    [{ caps: 'IMAP4rev1 AUTH=PLAIN', huge: true }, 'Сервис прислал слишком большой ответ.'],
  ]) {
    fake.mode = mode;
    const res = await run(user);
    assert.equal(res.status, 502, JSON.stringify(mode));
    assert.equal(res.json.error, error);
  }
  const gone = await startService({ settings: { integrations: { connectors: { [MAIL]: { base: 'imap://127.0.0.1:9', timeout: 1 } } } } });
  try {
    const other = await gone.signup();
    const res = await mail(other, 'connect', { client: MAIL_USER, key: MAIL_PASSWORD });
    assert.equal(res.status, 502);
    assert.equal(res.json.error, 'Сервис недоступен.');
  } finally {
    await gone.stop();
  }
});

test('over TLS a certificate nobody vouches for is refused before anything is said', async () => {
  const dir = service.dir;
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-days', '1',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
  const secure = await startImap({ key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) });
  const other = await startService({ settings: { integrations: { connectors: { [MAIL]: { base: secure.address, timeout: 2 } } } } });
  try {
    const res = await mail(await other.signup(), 'connect', { client: MAIL_USER, key: MAIL_PASSWORD });
    assert.equal(res.status, 502);
    assert.equal(res.json.error, 'Сервис недоступен.');
    assert.equal(secure.lines.length, 0, 'no command, no password');
    assert.equal(secure.refusedHandshakes, 1);
  } finally {
    await other.stop();
    await secure.stop();
  }
});

test('plain IMAP is allowed only to this computer', async () => {
  await assert.rejects(startService({ settings: { integrations: { connectors: { [MAIL]: { base: 'imap://imap.yandex.ru:143' } } } } }),
    /imaps:\/\//);
});
