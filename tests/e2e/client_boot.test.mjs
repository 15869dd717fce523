// The chat page of the real host: its boot screen and the fallback when the service never
// answers, the shell in both themes, and the sign-in round trip through the service's page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startHost, waitFor, boxShot, showChat } from './harness.mjs';

let host, service, silent;

// A stand-in for the service. Its chat page signs in by header, which the cookie store holds
// before the page has loaded; `api` answers the actions, or holds the request when it gives null.
async function standIn(api) {
  const held = [];
  const received = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (req.url.split('?')[0] === '/app.html') {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Set-Cookie': 'session=s1; Path=/' });
        return res.end('<!doctype html><meta charset="utf-8"><title>Тави AI</title><div class="bar"><b>Тави</b></div>');
      }
      received.push({ url: req.url, body: Buffer.concat(chunks).toString('utf8') });
      const answer = api(req.url.replace('/api/', ''));
      if (answer === null) return held.push(res);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`, held, received,
    close: () => { held.forEach((res) => res.destroy()); return new Promise((r) => server.close(r)); },
  };
}

const state = { code: 'u1', identity: { nickname: 'Аня' }, profile: { enabled: true } };

before(async () => {
  service = await standIn((action) => (action === 'state' ? state : action === 'models' ? { slots: { 0: 'qwen3-14b' } } : {}));
  silent = await standIn(() => null);
});

after(async () => {
  await host?.stop();
  await service?.close();
  await silent?.close();
});

const main = (script) => host.eval('main', script);

// The window's address changes before the new document replaces the old one: wait for the page itself.
async function goto(address) {
  await main(`location.href = ${JSON.stringify(address)}; true`);
  await waitFor(() => main(`location.href.startsWith(${JSON.stringify(address)}) && document.readyState === "complete"`), { what: `main at ${address}` });
}

// The chat window alone, cut out of a screenshot of the virtual desktop.
async function shoot(name) {
  // Two frames, so what the page just changed is on the screen.
  await main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  return boxShot(name, await host.window('main'));
}

const rendered = () => main('!document.getElementById("boot15") && !document.getElementById("app").hidden');

test('the chat page boots on the device and draws its shell in both themes', async () => {
  host = await startHost({ env: { service_origin: service.origin } });
  await host.loaded('main');
  await waitFor(rendered, { what: 'the first render' });
  assert.equal(await main('document.title'), 'Тави AI — Чат');
  assert.equal(await main('account.code + " " + dbKey'), 'device18 tavi1:device18');
  assert.equal(await main('document.documentElement.className'), 'win client linux');
  assert.ok(await main('!!document.querySelector(\'link[href="native.css?v=62"]\').sheet'), 'the platform style sheet loads');
  assert.equal(await main('document.querySelector(".modelButton").textContent'), 'В облачный чат');

  await showChat(host);
  await waitFor(() => main('document.activeElement !== null'), { what: 'page focus' });
  await main('setTheme("light"); true');
  await shoot('client-light');
  assert.equal(await main('getComputedStyle(document.getElementById("side")).display'), 'flex');
  await main('setTheme("dark"); true');
  await waitFor(() => main('document.documentElement.dataset.mode === "dark"'), { what: 'dark mode' });
  await shoot('client-dark');
  assert.equal(await main('getComputedStyle(document.body).backgroundColor'), 'rgb(15, 19, 29)');
  await main('taviCenter(); true');
  await shoot('client-hub');
  assert.equal(await main('document.querySelector("#modal .hubHead h2").textContent'), 'Центр Тави');
  await main('closeModal(); setTheme("system"); true');
});

test('signing in on the service page brings the chat back in cloud mode, and out again', async () => {
  await main('connect18(); true');
  await waitFor(async () => (await host.window('main')).url === `${service.origin}/app.html?native=win&client=18#chat`, { what: 'the service chat page' });
  await host.loaded('main');
  await waitFor(() => main('!!document.getElementById("local18")'), { what: 'the way back' });
  await main('document.getElementById("local18").click(); true');
  await waitFor(async () => (await host.window('main')).url === 'tavi://localhost/client/app.html#chat', { what: 'the local page without its query' });
  await host.loaded('main');
  await waitFor(rendered, { what: 'the cloud render' });
  assert.equal(await main('localStorage.cloud18 + " " + signed18 + " " + dbKey'), 'on true tavi1:u1');
  const sent = service.received.filter((r) => r.url === '/api/state').map((r) => JSON.parse(r.body));
  assert.deepEqual(sent.at(-1), { ref: null, pass68: '' });
  await shoot('client-cloud');
  await main('document.querySelector(\'[data-act="leaveCloud"]\').click(); true');
  await waitFor(() => main('localStorage.cloud18 === undefined && typeof signed18 === "boolean" && !signed18 && dbKey === "tavi1:device18"'), { what: 'device mode again' });
});

test('a service that never answers leaves the boot screen, which offers a retry after 12 s', async () => {
  await host.stop();
  const origin = silent.origin;
  host = await startHost({ env: { service_origin: origin } });
  await host.loaded('main');
  // Signed in on the silent service: the page's first state call waits on it.
  await goto(`${origin}/app.html`);
  await goto('tavi://localhost/client/app.html');
  // Showing the window sets the page's hash, which can cancel a reload still pending: the
  // new page is waited for before the window is shown.
  await waitFor(rendered, { what: 'the device render' });
  await main('window.oldPage = true; localStorage.cloud18 = "on"; location.reload(); true');
  await waitFor(() => main('!window.oldPage'), { what: 'the reloaded page' });
  await showChat(host);
  await waitFor(() => silent.held.length > 0, { what: 'the state request held' });
  assert.equal(await main('document.querySelector("#boot15 p").textContent'), 'Открываю Тави…');
  await shoot('client-boot');
  await waitFor(() => main('!document.querySelector("#boot15 button").hidden'), { what: 'the retry button', timeout: 20000 });
  assert.equal(await main('document.querySelector("#boot15 p").textContent'), 'Не удалось загрузить чат. Проверь подключение.');
  await shoot('client-boot-failed');
});
