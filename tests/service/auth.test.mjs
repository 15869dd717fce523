// Accounts, sessions and pages of the real service on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { cookieOf, root, startService, uniqueName } from './service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });

test('signing up sets an HTTP-only session cookie and state answers the account', async () => {
  const name = uniqueName('Аня');
  const res = await service.post('/auth/signup', { name, password: 'пароль-123' });
  assert.equal(res.status, 200);
  assert.deepEqual(res.json, { ok: true });
  const line = res.headers['set-cookie'].find((c) => c.startsWith('tavi_session='));
  assert.match(line, /HttpOnly/);
  assert.match(line, /SameSite=Lax/);
  assert.match(line, /Path=\//);

  const state = await service.post('/api/state', { pass68: '' }, { Cookie: cookieOf(res) });
  assert.equal(state.status, 200);
  const s = state.json;
  assert.match(s.code, /^[0-9a-f]{20}$/);
  assert.equal(s.identity.name, name);
  assert.equal(s.identity.nickname, name);
  assert.match(s.identity.joined, /^\d{4}-\d\d-\d\d$/);
  assert.deepEqual(s.profile, { enabled: false, auto: false, memory: '', tasks: [], daily: false, time: '09:00' });
  assert.equal(s.visionReady, true);
  assert.equal(s.aiReady, true);
  assert.equal(s.release65, 43);
  assert.equal(s.externalModels, false);
  assert.equal(s.device, false);
  assert.equal(s.locked69, undefined);
});

test('signing in again opens the same account, whatever the case of the name', async () => {
  const a = await service.signup(uniqueName('Борис'));
  const code = (await a.api('state')).json.code;
  const again = await service.signin(a.name.toUpperCase(), a.password);
  assert.equal(again.res.status, 200);
  assert.notEqual(again.cookie, a.cookie);
  assert.equal((await again.api('state')).json.code, code);
  // Both sessions stay valid.
  assert.equal((await a.api('state')).json.code, code);
});

test('a wrong password or an unknown name is refused with one message and no cookie', async () => {
  const a = await service.signup();
  for (const [name, password] of [[a.name, 'не-тот-пароль'], [uniqueName('никто'), a.password]]) {
    const res = await service.post('/auth/signin', { name, password });
    assert.equal(res.status, 401);
    assert.equal(res.json.error, 'Неверное имя или пароль');
    assert.equal(cookieOf(res), '');
  }
});

test('without a session state answers no code and every other action asks to sign in', async () => {
  for (const Cookie of [undefined, 'tavi_session=' + 'x'.repeat(43), 'other=1']) {
    const headers = Cookie ? { Cookie } : {};
    const state = await service.post('/api/state', {}, headers);
    assert.equal(state.status, 200);
    assert.equal(state.json.code, undefined);
    const memory = await service.post('/api/memory', { action: 'list' }, headers);
    assert.equal(memory.status, 401);
    assert.equal(memory.json.error, 'Войди в аккаунт');
  }
});

test('sign-up refuses taken names and bad names or passwords, and stores nothing', async () => {
  const taken = await service.signup(uniqueName('Вера'));
  const cases = [
    [{ name: taken.name.toUpperCase(), password: 'пароль-123' }, 409, 'Это имя уже занято. Войди или выбери другое.'],
    [{ name: uniqueName(), password: 'коротко' }, 400, 'Пароль — не короче 8 знаков'],
    [{ name: '   ', password: 'пароль-123' }, 400, 'Имя — от 1 до 40 знаков'],
    [{ name: 'я'.repeat(41), password: 'пароль-123' }, 400, 'Имя — от 1 до 40 знаков'],
    [{ name: 'a\u0007b', password: 'пароль-123' }, 400, 'Имя — от 1 до 40 знаков'],
    [{ name: uniqueName(), password: 'п'.repeat(201) }, 400, 'Пароль — не длиннее 200 знаков'],
    [{ name: 12, password: 'пароль-123' }, 400, 'Укажи имя и пароль'],
    [{ name: uniqueName() }, 400, 'Укажи имя и пароль'],
  ];
  for (const [body, status, error] of cases) {
    const res = await service.post('/auth/signup', body);
    assert.equal(res.status, status, JSON.stringify(body));
    assert.equal(res.json.error, error);
    assert.equal(cookieOf(res), '');
    if (typeof body.name === 'string' && body.password && status === 400) {
      const signin = await service.post('/auth/signin', body);
      assert.equal(signin.status, body.name.trim() ? 401 : 400, 'nothing was stored for ' + JSON.stringify(body));
    }
  }
  const malformed = await service.post('/auth/signup', '{"name": "x", "password": ');
  assert.equal(malformed.status, 400);
  assert.equal(malformed.json.error, 'Запрос не прочитан: нужен объект JSON');
});

test('signing out ends the session and returns only to a path of this site', async () => {
  const cases = [['%2F', '/'], ['%2Fapp.html%23chat', '/app.html#chat'], ['%2F%2Fevil.example', '/'], ['https%3A%2F%2Fevil.example', '/'], ['', '/']];
  for (const [returnTo, location] of cases) {
    const a = await service.signup();
    const res = await service.get('/signout-with-chatgpt?return_to=' + returnTo, { Cookie: a.cookie });
    assert.equal(res.status, 303);
    assert.equal(res.headers.location, location);
    assert.match(res.headers['set-cookie'][0], /^tavi_session=;.*Max-Age=0/);
    assert.equal((await a.api('state')).json.code, undefined);
  }
});

test('a page of another site cannot act for the signed-in user', async () => {
  const a = await service.signup();
  const foreign = await a.api('memory', { action: 'add', text: 'чужой сайт' }, { Origin: 'http://evil.example' });
  assert.equal(foreign.status, 403);
  assert.equal(foreign.json.error, 'Запрос с чужого сайта отклонён');
  const crossSite = await a.api('memory', { action: 'add', text: 'чужой сайт' }, { 'Sec-Fetch-Site': 'cross-site' });
  assert.equal(crossSite.status, 403);
  const signin = await service.post('/auth/signin', { name: a.name, password: a.password }, { Origin: 'http://evil.example' });
  assert.equal(signin.status, 403);
  assert.deepEqual((await a.api('memory', { action: 'list' })).json.items, []);
  // The service's own page is fine.
  const own = await a.api('memory', { action: 'add', text: 'свой сайт' }, { Origin: service.base });
  assert.equal(own.status, 200);
});

test('the landing page, the sign-in in place of /app.html and the chat client behind it', async () => {
  for (const address of ['/', '/home.html', '/index.html']) {
    const res = await service.get(address);
    assert.equal(res.status, 200);
    assert.match(res.text, /id="downloads"/);
    assert.match(res.text, /href="\/app.html#chat"/);
  }
  const signin = await service.get('/app.html?native=linux&client=18');
  assert.equal(signin.status, 200);
  assert.equal(signin.headers['cache-control'], 'no-store');
  assert.match(signin.text, /<header class="bar">/);
  assert.match(signin.text, /src="\/_service\/signin.js"/);
  assert.match(signin.headers['content-security-policy'], /script-src 'self'/);
  assert.equal((await service.get('/signin.html')).text, signin.text);
  const script = await service.get('/_service/signin.js');
  assert.match(script.headers['content-type'], /^text\/javascript/);
  assert.match(script.text, /\/auth\//);

  const a = await service.signup();
  const client = await service.get('/app.html?native=linux&client=18', { Cookie: a.cookie });
  assert.equal(client.text, readFileSync(path.join(root, 'web/client/app.html'), 'utf8'));

  // Files of the client stand at the root; files the client takes from its parent folder too.
  const web = path.join(root, 'web');
  const clientFile = readdirSync(path.join(web, 'client')).find((f) => f !== 'app.html' && statSync(path.join(web, 'client', f)).isFile());
  if (clientFile) assert.equal((await service.get('/' + clientFile)).text, readFileSync(path.join(web, 'client', clientFile), 'utf8'));
  assert.equal((await service.get('/theme.js')).text, readFileSync(path.join(web, 'theme.js'), 'utf8'));
  const missing = await service.get('/no-such-file.js');
  assert.equal(missing.status, 404);
  assert.match(missing.text, /Страница не найдена/);
});
