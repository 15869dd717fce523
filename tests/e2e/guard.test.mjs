// The account guard in the real chat window against the companion's service: protection turned
// on with a code the test computes, the lock screen after a reload that a typed code opens, and
// a session ended from another one that then finds itself locked. Screenshots of the dialog and
// the lock screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, waitFor, boxShot, typeText, showChat } from './harness.mjs';
import { signIn, startService } from '../service/service.mjs';
import { codeAt as totp, stepNow } from '../service/totp.mjs';

let host, service, name, key, step;
const main = (script) => host.eval('main', script);
const xdo = (...args) => execFileSync('xdotool', args);
const PASSWORD = 'пароль-123';

async function shoot(name) {
  await main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  return boxShot(name, await host.window('main'));
}

before(async () => {
  service = await startService();
  host = await startHost({ env: { service_origin: service.base } });
  await host.loaded('main');
  name = await signIn(host, service);
  await waitFor(() => main('signed18 === true && !document.getElementById("boot15")'), { what: 'the chat in cloud mode' });
  await showChat(host);
});

after(async () => {
  await host?.stop();
  await service?.stop();
});

test('protection turned on from the hub with a typed code lists this session', async () => {
  await main(`taviCenter(); document.querySelector('#modal [data-hub="guardPanel68"]').click(); true`);
  await waitFor(() => main(`!!document.querySelector('#modal #key69')`), { what: 'the guard dialog' });
  await main(`document.getElementById('key69').click(); true`);
  key = await waitFor(() => main(`(() => { const t = document.getElementById('key69').textContent; return /^[A-Z2-7]{32}$/.test(t) && t; })()`), { what: 'the key' });
  await shoot('guard-key');
  step = stepNow();
  await main(`document.querySelector('#code69 input').focus(), true`);
  await waitFor(() => main(`document.activeElement === document.querySelector('#code69 input')`), { what: 'the code field focused' });
  typeText(totp(key, step));
  xdo('key', 'Return');
  await waitFor(() => main(`document.getElementById('modal').textContent.includes('Разрешённые сеансы')`), { what: 'the allowed sessions' });
  assert.match(await main(`sessionStorage.getItem('taviPass69')`), /^[0-9a-f]{64}$/);
  assert.match(await main(`document.querySelector('[data-revoke69]').textContent`), /^Linux.* · здесь до .+ · Завершить$/);
  await shoot('guard-sessions');
});

test('without the pass the reloaded page is locked; Escape and removal do not help; a typed code opens it', async () => {
  assert.ok(key, 'protection is on');
  await main(`sessionStorage.removeItem('taviPass69'); location.reload(); true`);
  await host.loaded('main');
  await waitFor(() => main(`!!document.getElementById('lock69')?.open`), { what: 'the lock screen' });
  assert.equal(await main(`[...document.body.children].filter((e) => e.id !== 'lock69' && getComputedStyle(e).display !== 'none').length`), 0);
  const file = await shoot('guard-lock');
  assert.ok(file);

  await main(`document.getElementById('lock69').remove(), true`);
  await waitFor(() => main(`!!document.getElementById('lock69')?.open`), { timeout: 2000, what: 'the lock screen put back' });
  await main(`document.querySelector('#lock69 input').focus(), true`);
  xdo('key', 'Escape');
  // Escape is handled at once; the dialog must still be open after the page has seen it.
  await main('new Promise((done) => setTimeout(() => done(true), 0))');
  assert.equal(await main(`document.getElementById('lock69').open`), true);

  await waitFor(() => main(`document.activeElement === document.querySelector('#lock69 input')`), { what: 'the code field focused' });
  typeText('12a34');
  assert.equal(await main(`document.querySelector('#lock69 input').value`), '1234');
  xdo('key', 'ctrl+a', 'BackSpace');
  typeText(totp(key, step + 1));
  xdo('key', 'Return');
  await waitFor(() => main(`!document.getElementById('lock69') && signed18 === true && !document.getElementById('boot15')`), { timeout: 20000, what: 'the page after the code' });
  assert.match(await main(`sessionStorage.getItem('taviPass69')`), /^[0-9a-f]{64}$/);
});

test('a session ended from another one is locked at its next request', async () => {
  assert.ok(key, 'protection is on');
  // A third code: the next step must have come.
  await waitFor(() => stepNow() >= step + 1, { timeout: 35000, interval: 500, what: 'the next 30-second step' });
  const signin = await service.signin(name, PASSWORD);
  const pass = (await signin.api('memory', { action: 'guardVerify', otp: totp(key, step + 2), label: 'Телефон' })).json.pass;
  assert.ok(pass);
  const status = (await signin.api('memory', { action: 'guardStatus', pass68: pass })).json;
  const here = await main(`sessionStorage.getItem('taviPass69')`);
  assert.ok(here);
  const window = status.sessions.filter((s) => s.id !== status.current);
  assert.ok(window.length >= 1);
  for (const s of window) assert.equal((await signin.api('memory', { action: 'guardRevoke', id: s.id, pass68: pass })).status, 200);

  assert.equal(await main('!!document.getElementById("lock69")'), false);
  const answer = await main(`callApi('memory', { action: 'list' }).then(() => 'answered', (e) => e.message)`);
  assert.equal(answer, 'Введи код из приложения-аутентификатора');
  await waitFor(() => main(`!!document.getElementById('lock69')?.open`), { what: 'the lock screen after the revocation' });
  await shoot('guard-revoked');
});
