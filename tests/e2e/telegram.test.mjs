// The personal Telegram account in the real chat window: the configuration file read by the
// host, the real kit loaded under the page's policy with its crypto code, its WebSocket tried and
// failing offline, and the QR screen drawn by the kit's own QR code writer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startHost, startServer, waitFor, screenshot, showChat } from './harness.mjs';

const NOT_SET = 'Для этой сборки владелец Тави ещё не настроил приложение Telegram.';
const FAILED = 'Не удалось войти. Проверь подключение к Telegram и повтори вход.';
const HASH = '0123456789abcdef0123456789abcdef';

let host, outside, config;
const main = (script) => host.eval('main', script);
const screenText = () => main(`document.querySelector('#modal .tg55')?.textContent.replace(/\\s+/g, ' ').trim() ?? ''`);

before(async () => {
  outside = await startServer({});
  host = await startHost({ env: { service_origin: outside.origin } });
  config = path.join(host.home, '.tavi-telegram.json');
  await host.loaded('main');
  await waitFor(() => main('!document.getElementById("boot15") && !document.getElementById("app").hidden'), { what: 'the first render' });
  await showChat(host);
  // Every policy refusal and every WebSocket the page makes, from here on.
  await main(`(() => {
    window.refused55 = [];
    document.addEventListener('securitypolicyviolation', (e) => refused55.push(e.effectiveDirective + ' ' + e.blockedURI));
    window.sockets55 = [];
    const Socket = window.WebSocket;
    window.WebSocket = class extends Socket {
      constructor(url, protocols) { super(url, protocols); sockets55.push(String(url)); }
    };
    return true;
  })()`);
});

after(async () => {
  await host?.stop();
  await outside?.close();
});

async function openAndWait(text, what) {
  await main(`(() => { closeModal(); personalTelegram(); return true; })()`);
  await waitFor(async () => (await screenText()).includes(text), { timeout: 60000, what });
}

test('without a usable configuration file the owner message shows and the kit is never loaded', async () => {
  const cases = [
    ['no file', () => {}],
    ['a byte-order mark', () => writeFileSync(config, '\uFEFF' + JSON.stringify({ api_id: 12345, api_hash: HASH }))],
    ['a wrong hash', () => writeFileSync(config, JSON.stringify({ api_id: 12345, api_hash: HASH.slice(1) + 'g' }))],
    ['a folder in its place', () => mkdirSync(config)],
  ];
  for (const [what, make] of cases) {
    rmSync(config, { recursive: true, force: true });
    make();
    await openAndWait(NOT_SET, what);
    assert.equal(await main(`typeof window.TaviTelegram55`), 'undefined', what);
  }
  rmSync(config, { recursive: true, force: true });
  screenshot('telegram-not-configured');
});

test('with a valid file the real kit loads under the policy, tries Telegram and fails offline', async () => {
  writeFileSync(config, JSON.stringify({ api_id: 12345, api_hash: HASH, note: 'extra members are ignored' }));
  const before = await main(`indexedDB.databases().then((l) => l.map((d) => d.name).sort())`);
  const keys = await main(`Object.keys(localStorage).sort()`);
  await openAndWait(FAILED, 'the offline failure');
  assert.equal(await main(`typeof window.TaviTelegram55.create`), 'function');
  assert.deepEqual(await main(`refused55`), [], 'nothing refused by the page policy');
  // The crypto code is set up before the first socket, so a socket tried means its WebAssembly
  // was allowed (WebKit raises no policy event when it refuses a module, only an error).
  const sockets = await main(`sockets55`);
  assert.ok(sockets.length >= 1 && sockets.every((u) => /^wss:\/\/(pluto|venus|aurora|vesta|flora)\.web\.telegram\.org\/apiws$/.test(u)), sockets.join());
  assert.ok(await main(`!!document.querySelector('#modal .tg55retry')`));
  // The session was in memory only.
  assert.deepEqual(await main(`indexedDB.databases().then((l) => l.map((d) => d.name).sort())`), before);
  assert.deepEqual((await main(`Object.keys(localStorage).sort()`)).filter((k) => !keys.includes(k)), []);
  screenshot('telegram-failed');
});

test('the QR screen draws the login address with the kit\'s QR writer; the signed-in screens show outside text as text', async () => {
  await main(`(() => {
    const real = window.TaviTelegram55;
    window.sent55 = [];
    window.TaviTelegram55 = {
      drawQr: real.drawQr,
      create: () => ({
        connect: async () => {},
        signInQr: (o) => {
          o.onUrl('tg://login?token=' + 'A'.repeat(43));
          return new Promise((resolve) => { window.signIn55 = () => resolve({ id: 7, name: 'Аня <b>Смирнова</b>' }); });
        },
        async *dialogs() {
          yield { id: 7, name: 'Аня', self: true };
          yield { id: -1001, name: 'Канал' };
          yield { id: 9, name: '<img src=x onerror="window.hit55=1">Борис' };
          yield { id: 11, name: 'Погода', bot: true };
        },
        history: async () => [{ id: 2, out: true, text: 'Привет!' }, { id: 1, out: false, text: 'Созвонимся?\\nВ 19:00' }, { id: 3, out: false, text: '', media: true }],
        send: async (id, text) => { sent55.push([id, text]); },
        logOut: async () => true,
        destroy: async () => {},
      }),
    };
    closeModal();
    personalTelegram();
    return true;
  })()`);
  await waitFor(() => main(`document.querySelector('#modal canvas.tg55qr')?.hidden === false`), { what: 'the QR code' });
  // A drawn code is dark and light modules, not one colour.
  const colours = await main(`(() => {
    const c = document.querySelector('#modal canvas.tg55qr');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4) seen.add(d[i] < 128 ? 'dark' : 'light');
    return [c.width, [...seen].sort()];
  })()`);
  assert.deepEqual(colours, [224, ['dark', 'light']]);
  assert.match(await screenText(), /Сеанс хранится только в памяти/);
  screenshot('telegram-qr');

  await main(`(() => { signIn55(); return true; })()`);
  await waitFor(() => main(`document.querySelectorAll('#modal .tg55row').length === 2`), { what: 'the chat list' });
  assert.deepEqual(await main(`[...document.querySelectorAll('#modal .tg55row')].map((r) => r.textContent)`),
    ['Избранное', '<img src=x onerror="window.hit55=1">Борис']);
  assert.equal(await main(`document.querySelector('#modal .tg55me b').textContent`), 'Аня <b>Смирнова</b>');
  screenshot('telegram-chats');
  await main(`(() => { document.querySelectorAll('#modal .tg55row')[1].click(); return true; })()`);
  await waitFor(async () => (await screenText()).includes('Последние сообщения · 3 · входящих 2'), { what: 'the chat' });
  screenshot('telegram-chat');
  await main(`(() => {
    document.querySelector('#modal textarea').value = 'До встречи!\\nВ 19:00';
    document.querySelector('#modal .tg55compose button[type=submit]').click();
    return true;
  })()`);
  await waitFor(() => main(`!!document.querySelector('#modal .tg55send')`), { what: 'the check screen' });
  screenshot('telegram-check');
  await main(`(() => { document.querySelector('#modal .tg55send').click(); return true; })()`);
  await waitFor(async () => (await screenText()).includes('Последние сообщения'), { what: 'the chat reloaded' });
  assert.deepEqual(await main(`sent55`), [[9, 'До встречи!\nВ 19:00']]);
  assert.equal(await main(`window.hit55 ?? null`), null);
  await main(`(() => { closeModal(); return true; })()`);
});
