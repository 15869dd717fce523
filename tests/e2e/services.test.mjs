// Outside services in the real chat window: the test mode in device mode, a link shortcut that
// opens the default browser, and a core service connected through a stand-in consent page on
// loopback, one action confirmed and run against a fake API, its result saved into the chat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { startHost, waitFor, xWindow, showChat, chatDialog } from './harness.mjs';
import { startService, signIn } from '../service/service.mjs';
import { startImap, MAIL_USER, MAIL_PASSWORD } from '../service/imap_fake.mjs';

const DISK = 'Яндекс Диск';
const MAIL = 'Яндекс Почта';
let host, service, fake, imap;
const main = (script) => host.eval('main', script);
const { text: modalText, press, until, shoot } = chatDialog(() => host);

// A real click in the chat window, so the page may open a new window.
async function realClick(selector) {
  const r = await main(`(() => { const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()`);
  execFileSync('xdotool', ['mousemove', '--window', xWindow('Тави AI'), String(Math.round(r[0])), String(Math.round(r[1])), 'click', '1']);
}

// The provider: a consent page with «Разрешить», the token endpoint and the disk API.
function startFake() {
  const f = { calls: [] };
  f.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      if (url.pathname === '/authorize') {
        const back = `${url.searchParams.get('redirect_uri')}?code=good-code&state=${encodeURIComponent(url.searchParams.get('state'))}`;
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        return res.end(`<!doctype html><meta charset="utf-8"><title>Вход</title><h1>Доступ для Тави</h1><a id="allow" href="${back.replace(/&/g, '&amp;')}">Разрешить</a>`);
      }
      if (url.pathname === '/token') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify({ access_token: 'A-e2e', refresh_token: 'R-e2e', expires_in: 3600 }));
      }
      f.calls.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), auth: req.headers.authorization });
      res.writeHead(201, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ href: 'https://cloud-api.yandex.net/v1/disk/resources?path=app%3A%2F', method: 'GET', templated: false }));
    });
  });
  return new Promise((resolve) => f.server.listen(0, '127.0.0.1', () => {
    f.origin = `http://127.0.0.1:${f.server.address().port}`;
    resolve(f);
  }));
}

before(async () => {
  fake = await startFake();
  imap = await startImap();
  service = await startService({
    settings: {
      integrations: {
        connectors: {
          [DISK]: { base: fake.origin, authorize: `${fake.origin}/authorize`, token: `${fake.origin}/token`, client_id: 'tavi-e2e' },
          [MAIL]: { base: imap.address },
        },
      },
    },
  });
  host = await startHost({ env: { service_origin: service.base } });
  await host.loaded('main');
  await showChat(host);
  await waitFor(() => main('!document.getElementById("boot15") && !!document.getElementById("composer")'), { what: 'the chat on the device' });
});

after(async () => {
  await host?.stop();
  await service?.stop();
  fake?.server.close();
  await imap?.stop();
});

test('the hub lists «Мои сервисы»; the test mode runs on the device without the service', async () => {
  await main('taviCenter(), true');
  await waitFor(() => main('[...document.querySelectorAll(".hubRow")].some((b) => b.textContent.includes("Мои сервисы"))'), { what: 'the hub row' });
  await main('[...document.querySelectorAll(".hubRow")].find((b) => b.textContent.includes("Мои сервисы")).click(), true');
  await until('the service list', 'Найти видео на RUTUBE');
  assert.match(await modalText(), /Проверить привязки не удалось\. Обнови страницу\./, 'the device page cannot reach the catalogue');
  await shoot('services-list');

  await main(`openTools(SERVICES58.findIndex((s) => s.name === 'Google Calendar'), '', true), true`);
  await until('the test actions', 'Действия · 2');
  assert.ok(await press('Назначить встречу'));
  await main(`(() => { const f = document.querySelector('#modal form');
    f.elements.name.value = 'Обсудить план'; f.elements.startAt.value = '2026-03-02T10:00'; f.elements.endAt.value = '2026-03-02T11:00';
    f.requestSubmit(); return true; })()`);
  await until('the test confirmation', 'Проверка без отправки. Личные данные не нужны.');
  await shoot('services-test-confirm');
  assert.ok(await press('Выполнить'));
  await until('the test result', 'Тест · внешних изменений нет');
  assert.match(await modalText(), /Тест\. Данные не отправлены\./);
  await shoot('services-test-result');
  await main('closeModal(), true');
});

test('a link shortcut opens the site\'s search in the default browser', async () => {
  await main(`shortcut55('Хабр'), document.querySelector('#modal [name=q]').value = 'WebKitGTK', true`);
  await realClick('#modal form button[type=submit]');
  await waitFor(() => main('!!document.querySelector("#modal .link58 a")'), { what: 'the link shown' });
  await shoot('services-shortcut');
  await waitFor(() => host.opened().length > 0, { what: 'the browser opened' });
  assert.deepEqual(host.opened(), ['https://habr.com/ru/search/?target_type=posts&q=WebKitGTK']);
  assert.equal(await main('location.href'), 'tavi://localhost/client/app.html#chat', 'the chat stays where it was');
  await main('closeModal(), true');
});

test('connect through the consent page, run one action after the confirmation and save the result into the chat', async () => {
  await signIn(host, service);
  await waitFor(() => main('signed18 === true && !document.getElementById("boot15")'), { what: 'the chat in cloud mode' });
  await main(`myServices(), true`);
  await until('the list in cloud mode', 'Подключить');
  await main(`showAccount(SERVICES58.findIndex((s) => s.name === ${JSON.stringify(DISK)})), true`);
  assert.ok(await press(`Войти в ${DISK}`));
  // The window goes to the provider's consent page, then back to the service's own chat page.
  await waitFor(async () => (await host.window('main')).url.startsWith(`${fake.origin}/authorize`), { what: 'the consent page' });
  await host.loaded('main');
  await shoot('services-consent');
  await main('document.getElementById("allow").click(), true');
  await waitFor(async () => (await host.window('main')).url.startsWith(`${service.base}/app.html`), { what: 'the way back' });
  await host.loaded('main');
  await until('the actions after the sign-in', 'Действия · 2');
  assert.equal((await host.window('main')).url, `${service.base}/app.html#chat`);
  assert.ok(await press('Создать папкуНовая папка внутри папки Тави.'));
  await main(`(() => { const f = document.querySelector('#modal form'); f.elements.name.value = 'Отчёты'; f.requestSubmit(); return true; })()`);
  await until('the confirmation', 'Подтвердить действие?');
  assert.match(await modalText(), /Запрос будет отправлен в подключённый аккаунт\. Изменения могут быть необратимыми\./);
  assert.deepEqual(fake.calls, [], 'nothing runs before the confirmation');
  await shoot('services-confirm');
  assert.ok(await press('Выполнить'));
  await until('the result', 'Ответ сервиса');
  assert.deepEqual(fake.calls.map((c) => [c.method, c.path, c.query.path, c.auth]), [['PUT', '/v1/disk/resources', 'app:/Отчёты', 'Bearer A-e2e']]);
  await shoot('services-result');
  assert.ok(await press('Сохранить ответ в чате'));
  await waitFor(() => main('[...document.querySelectorAll("#thread68 .pair68")].some((r) => r.textContent.includes("Создать папку"))'), { what: 'the saved row' });
  await shoot('services-saved');

  // Back in the desktop's own chat page, the list reads the finished connection.
  await waitFor(() => main('!!document.querySelector("#local18")'), { what: 'the way back to the app' });
  await main('document.querySelector("#local18").click(), true');
  await waitFor(async () => (await host.window('main')).url.startsWith('tavi://localhost/client/app.html'), { what: 'the local chat page' });
  await host.loaded('main');
  await waitFor(() => main('signed18 === true && !document.getElementById("boot15")'), { what: 'the local chat in cloud mode' });
  await main('myServices(), true');
  await waitFor(() => main(`[...document.querySelectorAll('#modal .row58')].some((r) => r.textContent.includes(${JSON.stringify(DISK)}) && r.querySelector('em').textContent === 'Подключено')`),
    { what: 'the connection in the local list' });
  await shoot('services-connected');
});

test('Яндекс Почта connects with a login and an application password and shows the inbox counts', async () => {
  await main('closeModal(), true');
  await main(`showAccount(SERVICES58.findIndex((s) => s.name === ${JSON.stringify(MAIL)})), true`);
  await until('the mail sign-in form', 'пароль приложения');
  await main(`(() => { document.querySelector('#modal .client58').value = ${JSON.stringify(MAIL_USER)};
    document.querySelector('#modal .secret58').value = ${JSON.stringify(MAIL_PASSWORD)}; return true; })()`);
  await shoot('services-mail-form');
  assert.ok(await press('Подключить'));
  await until('the connected mail', 'Аккаунт подключён');
  assert.ok(await press('Выбрать действие'));
  await until('the mail actions', 'Действия · 1');
  assert.ok(await press('Входящие и непрочитанныеСколько писем в папке и сколько из них не прочитано, и последние непрочитанные.'));
  await main(`document.querySelector('#modal form').requestSubmit(), true`);
  await until('the confirmation', 'Подтвердить действие?');
  assert.ok(!imap.lines.some((l) => /STATUS/.test(l)), 'nothing is read before the confirmation');
  assert.ok(await press('Выполнить'));
  await until('the counts', 'Ответ сервиса');
  const shown = await modalText();
  assert.match(shown, /входящие\s*15/);
  assert.match(shown, /непрочитанные\s*3/);
  assert.match(shown, /Привет из литерала/);
  await shoot('services-mail-result');

  await main('myServices(), true');
  await waitFor(() => main(`[...document.querySelectorAll('#modal .row58')].some((r) => r.textContent.includes(${JSON.stringify(MAIL)}) && r.querySelector('em').textContent === 'Подключено')`),
    { what: 'the mail row connected' });
  await main(`Promise.all([...document.querySelectorAll('#modal img.logo58')].map((i) => i.decode().then(() => i.naturalWidth))).then((w) => w.every((x) => x > 0))`)
    .then((all) => assert.equal(all, true, 'every mark is drawn'));
  await shoot('services-marks');
  await main(`document.querySelector('#modal [data-core="Google Meet"]').scrollIntoView({ block: 'start' }), true`);
  await shoot('services-marks-links');
  await main(`document.querySelector('#modal [data-shortcut="Ozon"]').scrollIntoView({ block: 'start' }), true`);
  await shoot('services-marks-links2');
});
