// The local chat page reaching the service through the host, with the chat window's cookies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, lstatSync } from 'node:fs';
import path from 'node:path';
import { startHost, startServer, waitFor } from './harness.mjs';

let host, service;

const goto = async (address) => {
  await host.eval('main', `location.href = ${JSON.stringify(address)}; true`);
  await waitFor(async () => (await host.window('main')).url === address, { what: `main at ${address}` });
  await host.loaded('main');
};
const cloud = (action, body) =>
  host.eval('main', `window.taviHost.invoke('cloud_api', ${JSON.stringify({ action, body })}).then((v) => ({ value: v }), (e) => ({ error: e }))`);

before(async () => {
  service = await startServer({
    '/app.html': '<!doctype html><title>Тави AI</title><div class="bar"></div>',
    '/api/state': (r) => ({ status: 200, type: 'application/json', body: JSON.stringify({ code: 'u1', got: r.body }) }),
    '/api/chat': () => ({ status: 500, type: 'application/json', body: '{"error":"Модель занята"}' }),
    '/api/memory': () => null,
  });
  // The most open umask there is: the session's files must be private all the same.
  const umask = process.umask(0);
  try {
    host = await startHost({ env: { service_origin: service.origin } });
  } finally {
    process.umask(umask);
  }
  await host.loaded('main');
});

// Every folder and file below `dir` with its permission bits.
function modes(dir) {
  const out = [[dir, lstatSync(dir).mode & 0o777]];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...modes(p));
    else out.push([p, lstatSync(p).mode & 0o777]);
  }
  return out;
}

after(async () => {
  await host?.stop();
  await service?.close();
});

test('without a sign-in cookie the proxy says so and sends nothing', async () => {
  assert.deepEqual(await cloud('state', '{}'), { error: 'Войди в аккаунт' });
  assert.equal(service.received.filter((r) => r.url.startsWith('/api/')).length, 0);
});

test('signed in on the service page, the local page reaches the service with its cookie', async () => {
  await goto(`${service.origin}/app.html`);
  await host.eval('main', `document.cookie = 'session=s3cr3t; path=/'; true`);
  assert.deepEqual(await cloud('state', '{}'), { error: 'Команда cloud_api недоступна этой странице' });
  await goto('tavi://localhost/client/app.html');
  const body = '{"text":"кавычка \\" и слэш \\\\ и строка\\n"}';
  const answer = await cloud('state', body);
  assert.deepEqual(JSON.parse(answer.value), { code: 'u1', got: body });
  const sent = service.received.find((r) => r.url === '/api/state');
  assert.equal(sent.method, 'POST');
  assert.equal(sent.headers.cookie, 'session=s3cr3t');
  assert.equal(sent.headers['content-type'], 'application/json');
  assert.deepEqual(await cloud('chat', '{}'), { value: '{"error":"Модель занята"}' });
  assert.deepEqual(await cloud('export', '{}'), { error: 'Запрос отклонён' });
});

test('the session in cookies and page storage is readable by the user alone', async () => {
  await host.eval('main', `localStorage.setItem('probe', '1'); true`);
  await host.eval('main', `new Promise((resolve) => { indexedDB.open('probe').onsuccess = () => resolve(true) })`);
  const data = path.join(host.home, 'data/tavi');
  await waitFor(() => modes(data).some(([p]) => p.endsWith('cookies.sqlite')) && modes(data).some(([p]) => p.includes('localstorage/')), { what: 'cookies and storage on disk' });
  const open = modes(data).filter(([p, m]) => m !== (lstatSync(p).isDirectory() ? 0o700 : 0o600));
  assert.deepEqual(open.map(([p, m]) => `${path.relative(data, p)} ${m.toString(8)}`), []);
});

test('the quick panel may not use the proxy', async () => {
  const a = await host.eval('quick', `window.taviHost.invoke('cloud_api', { action: 'state', body: '{}' }).then(() => 'sent', (e) => e)`);
  assert.equal(a, 'Запрос отклонён');
});

test('requests to a service that never answers leave the other commands free', async () => {
  await host.eval('main', `window.slow = [1, 2, 3, 4].map(() => window.taviHost.invoke('cloud_api', { action: 'memory', body: '{}' })); true`);
  await waitFor(() => service.received.filter((r) => r.url === '/api/memory').length === 4, { what: 'four requests waiting' });
  // The proxy waits two minutes for an answer; a quick command must not wait behind it.
  const music = host.eval('mascot', `window.taviHost.invoke('music74', {})`);
  const late = new Promise((resolve) => setTimeout(resolve, 20000, 'still waiting'));
  assert.equal(await Promise.race([music, late]), false);
});
