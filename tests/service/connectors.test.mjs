// Outside services: sign-in against a fake OAuth server, a key connection, and actions that
// run only as confirmed, against a fake API of the same shape on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import http from 'node:http';
import { startService, request } from './service.mjs';

// The fake provider: /authorize (the consent page), /token, and the API under /v1/.
function startFake() {
  const fake = { tokens: [], calls: [], hanging: [], issued: 0, refuseRefresh: false };
  fake.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://x');
      const json = (status, body) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(body));
      };
      if (url.pathname === '/token') {
        const form = Object.fromEntries(new URLSearchParams(text));
        fake.tokens.push(form);
        if (form.grant_type === 'refresh_token') {
          if (fake.refuseRefresh || form.refresh_token !== 'R-1') return json(400, { error: 'invalid_grant' });
          return json(200, { access_token: `A-${++fake.issued}`, expires_in: 3600 });
        }
        const verifier = createHash('sha256').update(form.code_verifier || '').digest('base64url');
        if (form.code !== 'good-code' || verifier !== fake.challenge) return json(400, { error: 'invalid_grant' });
        return json(200, { access_token: `A-${++fake.issued}`, refresh_token: 'R-1', expires_in: fake.life ?? 3600 });
      }
      fake.calls.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers, body: text });
      const name = url.searchParams.get('path') || '';
      if (name === 'app:/boom') return json(500, { error: 'internal' });
      if (name === 'app:/page') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        return res.end('<html><body>Вход</body></html>');
      }
      if (name === 'app:/huge') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end('"' + 'x'.repeat(20 * 1024 * 1024) + '"');
      }
      if (name === 'app:/never') return fake.hanging.push(res);
      json(req.method === 'PUT' ? 201 : 200, { href: 'https://disk/x', method: req.method, items: [{ name: 'План.docx' }] });
    });
  });
  return new Promise((resolve) => fake.server.listen(0, '127.0.0.1', () => {
    fake.origin = `http://127.0.0.1:${fake.server.address().port}`;
    resolve(fake);
  }));
}

const DISK = 'Яндекс Диск';
let fake;
let service;

before(async () => {
  fake = await startFake();
  service = await startService({
    settings: {
      integrations: {
        connectors: {
          [DISK]: { base: fake.origin, authorize: `${fake.origin}/authorize`, token: `${fake.origin}/token`, client_id: 'tavi-test', timeout: 1 },
          Figma: { base: fake.origin },
        },
      },
    },
  });
});
after(async () => {
  await service?.stop();
  for (const res of fake.hanging) res.destroy();
  fake.server.closeAllConnections?.();
  fake.server.close();
});

// Connects DISK for `user` as a browser would: the consent page's address, then the way back.
async function consent(user, { code = 'good-code', error, cookie = user.cookie } = {}) {
  const started = await user.api('catalog', { action: 'connect', service: DISK });
  assert.equal(started.status, 200, started.text);
  const start = new URL(started.json.redirect);
  assert.equal(start.origin + start.pathname, `${service.base}/connect/start`);
  const leaving = await request(service.base, 'GET', start.pathname + start.search, { headers: { Cookie: user.cookie } });
  assert.equal(leaving.status, 303);
  const to = new URL(leaving.headers.location);
  fake.challenge = to.searchParams.get('code_challenge');
  const back = new URL(to.searchParams.get('redirect_uri'));
  const query = new URLSearchParams({ state: to.searchParams.get('state'), ...(error ? { error } : { code }) });
  const res = await request(service.base, 'GET', `${back.pathname}?${query}`, { headers: cookie ? { Cookie: cookie } : {} });
  return { to, res };
}

const rowOf = async (user, name = DISK) => (await user.api('catalog', { action: 'list' })).json.rows.find((r) => r.service === name);

test('list names the configured services; a sign-in runs through consent, code exchange with PKCE and the way back', async () => {
  const user = await service.signup();
  const list = (await user.api('catalog', { action: 'list' })).json;
  assert.deepEqual(list.available.sort(), [DISK, 'Figma'].sort());
  assert.deepEqual(list.keys, ['Figma']);
  assert.deepEqual(list.rows, []);

  const { to, res } = await consent(user);
  assert.equal(to.origin + to.pathname, `${fake.origin}/authorize`);
  assert.equal(to.searchParams.get('client_id'), 'tavi-test');
  assert.equal(to.searchParams.get('code_challenge_method'), 'S256');
  assert.equal(to.searchParams.get('redirect_uri'), `${service.base}/connect/callback`);
  assert.equal(res.status, 303);
  assert.equal(res.headers.location, `/app.html?service=${encodeURIComponent(DISK)}&consent=ok`);
  assert.equal(fake.tokens.at(-1).grant_type, 'authorization_code');
  assert.equal(fake.tokens.at(-1).redirect_uri, `${service.base}/connect/callback`);
  assert.deepEqual(await rowOf(user), { service: DISK, active: true, pending: false, favorite: false });
  assert.equal((await user.api('catalog', { action: 'verify', service: DISK })).status, 200);
  // Tokens stay in the service: no answer carries them, and the database holds them sealed.
  const tools = await user.api('catalog', { action: 'tools', service: DISK });
  assert.equal(tools.json.host, new URL(fake.origin).host);
  assert.deepEqual(tools.json.tools.map((t) => t.id), ['files', 'mkdir']);
  assert.doesNotMatch(JSON.stringify(tools.json) + JSON.stringify(list), /A-\d|R-1/);
  assert.doesNotMatch(service.stderr(), /A-\d|R-1|good-code/);
});

test('a cancelled consent, a foreign state and another account coming back connect nothing', async () => {
  const user = await service.signup();
  const cancelled = await consent(user, { error: 'access_denied' });
  assert.equal(cancelled.res.headers.location, `/app.html?service=${encodeURIComponent(DISK)}&consent=cancelled`);
  assert.deepEqual(await rowOf(user), { service: DISK, active: false, pending: true, favorite: false });

  const started = new URL((await user.api('catalog', { action: 'connect', service: DISK })).json.redirect);
  const elsewhere = await service.signup();
  assert.equal((await request(service.base, 'GET', started.pathname + started.search, { headers: { Cookie: elsewhere.cookie } })).status, 400,
    'another account cannot start this sign-in');
  const foreign = await request(service.base, 'GET', '/connect/callback?state=made-up&code=good-code', { headers: { Cookie: user.cookie } });
  assert.equal(foreign.status, 400);
  assert.match(foreign.text, /Вход не завершён/);

  const other = await service.signup();
  const stolen = await consent(user, { cookie: other.cookie });
  assert.equal(stolen.res.status, 400);
  assert.equal((await rowOf(user)).active, false);
  assert.equal(await rowOf(other), undefined);
  // A wrong code from the provider is a cancelled sign-in too.
  const wrong = await consent(user, { code: 'bad-code' });
  assert.match(wrong.res.headers.location, /consent=cancelled$/);
  assert.equal((await rowOf(user)).active, false);
});

test('prepare → ticket; execute runs the stored arguments once; other arguments, reuse and other accounts are refused', async () => {
  const user = await service.signup();
  await consent(user);
  const prepared = await user.api('catalog', { action: 'prepare', service: DISK, tool: 'mkdir', args: { name: 'Отчёты' }, host: 'x' });
  assert.equal(prepared.status, 200, prepared.text);
  assert.equal(prepared.json.title, 'Создать папку');
  assert.deepEqual(prepared.json.args, { name: 'Отчёты' });
  const { ticket } = prepared.json;
  assert.equal(fake.calls.length, 0, 'nothing runs before the confirmation');

  const other = await service.signup();
  const foreign = await other.api('catalog', { action: 'execute', service: DISK, ticket, tool: 'mkdir', args: { name: 'Отчёты' } });
  assert.equal(foreign.status, 403);

  const done = await user.api('catalog', { action: 'execute', service: DISK, ticket, tool: 'mkdir', args: { name: 'Отчёты' } });
  assert.equal(done.status, 200, done.text);
  assert.equal(JSON.parse(done.json.text).method, 'PUT');
  assert.equal(fake.calls.length, 1);
  const call = fake.calls[0];
  assert.equal(call.method, 'PUT');
  assert.equal(call.path, '/v1/disk/resources');
  assert.equal(call.query.path, 'app:/Отчёты');
  assert.match(call.headers.authorization, /^Bearer A-\d+$/);

  const again = await user.api('catalog', { action: 'execute', service: DISK, ticket, tool: 'mkdir', args: { name: 'Отчёты' } });
  assert.equal(again.status, 403);
  assert.equal(again.json.error, 'Выполнение не подтверждено. Подготовь действие заново.');

  const second = (await user.api('catalog', { action: 'prepare', service: DISK, tool: 'mkdir', args: { name: 'А' } })).json.ticket;
  const changed = await user.api('catalog', { action: 'execute', service: DISK, ticket: second, tool: 'mkdir', args: { name: 'Б' } });
  assert.equal(changed.status, 409);
  // A changed request spends the ticket: it cannot be retried with the confirmed arguments.
  assert.equal((await user.api('catalog', { action: 'execute', service: DISK, ticket: second, tool: 'mkdir', args: { name: 'А' } })).status, 403);
  assert.equal(fake.calls.length, 1);
  // Nothing without a ticket.
  assert.equal((await user.api('catalog', { action: 'execute', service: DISK, tool: 'mkdir', args: { name: 'А' } })).status, 403);

  // The same ticket sent twice at once runs once.
  const third = (await user.api('catalog', { action: 'prepare', service: DISK, tool: 'mkdir', args: { name: 'В' } })).json.ticket;
  const both = await Promise.all([1, 2].map(() => user.api('catalog', { action: 'execute', service: DISK, ticket: third, tool: 'mkdir', args: { name: 'В' } })));
  assert.deepEqual(both.map((r) => r.status).sort(), [200, 403]);
  assert.equal(fake.calls.filter((c) => c.query.path === 'app:/В').length, 1);

  // Other accounts see neither the connection nor its tools.
  assert.deepEqual((await other.api('catalog', { action: 'list' })).json.rows, []);
  assert.equal((await other.api('catalog', { action: 'tools', service: DISK })).status, 403);
  fake.calls.length = 0;
});

test('prepare checks the arguments against the schema', async () => {
  const user = await service.signup();
  await consent(user);
  for (const [args, error] of [
    [{}, 'Заполни поле «name»'],
    [{ name: 5 }, 'Неверное поле «name»'],
    [{ name: 'a', extra: 1 }, 'Действие не знает поле «extra»'],
    [{ name: 'x'.repeat(40000) }, 'Слишком много данных для одного действия'],
    [[], 'Неверное поле «args»'],
  ]) {
    const res = await user.api('catalog', { action: 'prepare', service: DISK, tool: 'mkdir', args });
    assert.equal(res.status, 400, JSON.stringify(args).slice(0, 40));
    assert.equal(res.json.error, error);
  }
  assert.equal((await user.api('catalog', { action: 'prepare', service: DISK, tool: 'rm', args: {} })).status, 404);
});

test('an API that fails, answers a page, 20 MB or never gives an error, and the ticket is spent', async () => {
  const user = await service.signup();
  await consent(user);
  for (const [name, error] of [
    ['boom', `${DISK} ответил ошибкой 500.`],
    ['page', `${DISK} прислал страницу вместо данных.`],
    ['huge', 'Сервис прислал слишком большой ответ. Проверь результат в сервисе перед повтором.'],
    ['never', 'Сервис не ответил вовремя. Проверь результат в сервисе перед повтором.'],
  ]) {
    const { ticket } = (await user.api('catalog', { action: 'prepare', service: DISK, tool: 'mkdir', args: { name } })).json;
    const res = await user.api('catalog', { action: 'execute', service: DISK, ticket, tool: 'mkdir', args: { name } });
    assert.equal(res.status, 502, name);
    assert.equal(res.json.error, error);
    const retry = await user.api('catalog', { action: 'execute', service: DISK, ticket, tool: 'mkdir', args: { name } });
    assert.equal(retry.status, 403, name + ' retried');
  }
  assert.equal(fake.calls.filter((c) => c.query.path === 'app:/boom').length, 1);
  fake.calls.length = 0;
});

test('an expiring token is renewed before the call; a refused renewal asks to connect again and runs nothing', async () => {
  const user = await service.signup();
  fake.life = 30; // seconds: inside the renewal margin
  await consent(user);
  delete fake.life;
  const run = async () => {
    const { ticket } = (await user.api('catalog', { action: 'prepare', service: DISK, tool: 'files', args: { limit: 5 } })).json;
    return user.api('catalog', { action: 'execute', service: DISK, ticket, tool: 'files', args: { limit: 5 } });
  };
  const renewed = await run();
  assert.equal(renewed.status, 200, renewed.text);
  assert.equal(fake.tokens.at(-1).grant_type, 'refresh_token');
  const issued = `Bearer A-${fake.issued}`;
  assert.equal(fake.calls.at(-1).headers.authorization, issued);
  assert.equal(fake.calls.at(-1).query.limit, '5');

  const later = await service.signup();
  fake.life = 30;
  await consent(later);
  delete fake.life;
  fake.refuseRefresh = true;
  const before = fake.calls.length;
  const { ticket } = (await later.api('catalog', { action: 'prepare', service: DISK, tool: 'files', args: {} })).json;
  const refused = await later.api('catalog', { action: 'execute', service: DISK, ticket, tool: 'files', args: {} });
  fake.refuseRefresh = false;
  assert.equal(refused.status, 403);
  assert.equal(refused.json.error, `Вход в ${DISK} устарел. Подключи сервис снова.`);
  assert.equal(fake.calls.length, before);
  assert.deepEqual(await rowOf(later), { service: DISK, active: false, pending: true, favorite: false });
  fake.calls.length = 0;
});

test('a key connection sends the key in the service\'s header; disconnect forgets it', async () => {
  const user = await service.signup();
  assert.equal((await user.api('catalog', { action: 'connect', service: 'Figma' })).json.error, 'Введи ключ доступа Figma');
  assert.equal((await user.api('catalog', { action: 'connect', service: 'Figma', key: 'figd-secret' })).status, 200);
  const { ticket } = (await user.api('catalog', { action: 'prepare', service: 'Figma', tool: 'comments', args: { file_key: 'a/b c' } })).json;
  const done = await user.api('catalog', { action: 'execute', service: 'Figma', ticket, tool: 'comments', args: { file_key: 'a/b c' } });
  assert.equal(done.status, 200, done.text);
  assert.equal(fake.calls.at(-1).path, '/v1/files/a%2Fb%20c/comments');
  assert.equal(fake.calls.at(-1).headers['x-figma-token'], 'figd-secret');
  assert.equal(fake.calls.at(-1).headers.authorization, undefined);

  assert.equal((await user.api('catalog', { action: 'favorite', service: 'Figma', value: true })).status, 200);
  assert.equal((await rowOf(user, 'Figma')).favorite, true);
  assert.equal((await user.api('catalog', { action: 'disconnect', service: 'Figma' })).status, 200);
  assert.equal(await rowOf(user, 'Figma'), undefined);
  assert.equal((await user.api('catalog', { action: 'tools', service: 'Figma' })).status, 403);
  fake.calls.length = 0;
});

test('rehearse lists a service\'s actions without a connection; unknown services are not available', async () => {
  const user = await service.signup();
  const res = await user.api('rehearse', { service: 'Google Calendar' });
  assert.equal(res.status, 200);
  assert.deepEqual(res.json.tools.map((t) => t.id), ['events', 'meeting']);
  assert.equal((await user.api('catalog', { action: 'connect', service: 'Gmail' })).status, 404);
  assert.equal((await user.api('catalog', { action: 'list', service: 'x' })).json.available.includes('Gmail'), false);
});

test('bad integration settings stop the service with a message', async () => {
  for (const integrations of [
    { connectors: { [DISK]: { base: 'ftp://x' } } },
    { connectors: { Figma: { client_secret: 's' } } },
    { connectors: { Новый: { base: 'http://x', auth: 'key', actions: [{ id: 'a', title: 'A', method: 'GET', path: '/', schema: { properties: Object.fromEntries(Array.from({ length: 10000 }, (_, i) => [`p${i}`, { type: 'string' }])) } }] } } },
  ]) {
    await assert.rejects(startService({ settings: { integrations } }), /integrations\.connectors/);
  }
});
