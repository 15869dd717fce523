// Two companions of one account on two virtual desktops (two homes, two hosts) signed in to one
// service: what one writes reaches the other through the workspace sync.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binary, screenshot, startHost, waitFor } from './harness.mjs';
import { tree } from './procs.mjs';
import { root, signIn, startService } from '../service/service.mjs';

let service, laptop, phone, name;

// The second companion runs on a desktop of its own: a nested virtual desktop around the host.
async function startOnOwnDesktop() {
  const host = await startHost({ program: path.join(root, 'scripts/xsession'), args: [binary], env: { service_origin: service.base } });
  const stop = host.stop;
  host.stop = async () => {
    // The desktop ends with its host: the host is ended first, by its own id.
    const own = tree(host.child.pid).find((pid) => {
      try { return execFileSync('readlink', [`/proc/${pid}/exe`]).toString().trim() === binary; } catch { return false; }
    });
    if (own) process.kill(own, 'SIGTERM');
    await stop();
  };
  return host;
}

// Signs in to the account `user` already has, from the service page in the chat window.
async function signInAs(host, user) {
  await host.loaded('main');
  const page = `${service.base}/app.html?native=linux&client=18#chat`;
  await host.eval('main', `location.href = ${JSON.stringify(page)}; true`);
  await waitFor(() => host.eval('main', `!!document.querySelector('.bar #local18') && !!document.getElementById('auth')`), { what: 'the sign-in page' });
  await host.eval('main', `(() => {
    document.getElementById('tabSignin').click();
    document.getElementById('name').value = ${JSON.stringify(user)};
    document.getElementById('password').value = 'пароль-123';
    document.getElementById('auth').requestSubmit();
    return true;
  })()`);
  await waitFor(() => host.eval('main', `document.readyState === 'complete' && !document.getElementById('auth') && !!document.querySelector('#local18')`), { what: 'the client after sign-in' });
  await host.eval('main', `document.querySelector('#local18').click(); true`);
  await waitFor(async () => (await host.window('main')).url.startsWith('tavi://localhost/client/app.html'), { what: 'the local chat page' });
  await host.loaded('main');
}

const cloudReady = (host) => waitFor(() => host.eval('main', 'signed18 === true && !document.getElementById("boot15")'), { what: 'the chat in cloud mode' });

// Sync on, as the user turns it on: the consent question answered yes.
async function turnSyncOn(host) {
  await host.eval('main', 'window.changeSync(); true');
  await waitFor(() => host.eval('main', '!!document.querySelector("#ask68 [data-yes]")'), { what: 'the consent question' });
  await host.eval('main', 'document.querySelector("#ask68 [data-yes]").click(); true');
  await waitFor(() => host.eval('main', 'db.syncOn === true && /^Синхронизировано/.test(syncStatus())'), { what: 'the first sync' });
}

before(async () => {
  service = await startService();
  laptop = await startHost({ env: { service_origin: service.base } });
  phone = await startOnOwnDesktop();
  await laptop.loaded('main');
  name = await signIn(laptop, service);
  await cloudReady(laptop);
  await signInAs(phone, name);
  await cloudReady(phone);
  // The chat windows are shown: the 12 s sync runs while the page is visible.
  for (const host of [laptop, phone]) {
    await host.call('chat', { toggle: false });
    await waitFor(() => host.eval('main', '!document.hidden'), { what: 'the chat window shown' });
  }
});

after(async () => {
  await phone?.stop();
  await laptop?.stop();
  await service?.stop();
});

test('a thread written on one companion appears on the other within one sync period', async () => {
  await turnSyncOn(laptop);
  await turnSyncOn(phone);
  const question = 'Что взять в поход на выходные?';
  await laptop.eval('main', `(() => {
    db.chats.unshift([[${JSON.stringify(question)}, 'Палатку, спальник и воду.', 'Тави', [], null, '']]);
    save();
    render();
    return true;
  })()`);
  await waitFor(() => laptop.eval('main', `syncStatus().startsWith('Синхронизировано') && db.syncRev >= 1`), { what: 'the laptop pushed' });
  const started = Date.now();
  await waitFor(() => phone.eval('main', `[...document.querySelectorAll('#threads .thread')].some((b) => b.textContent === ${JSON.stringify(question)})`),
    { timeout: 15000, what: 'the thread on the phone' });
  assert.ok(Date.now() - started < 15000);
  const rows = await phone.eval('main', `db.chats.find((t) => t[0][0] === ${JSON.stringify(question)}).map((r) => r.slice(0, 3))`);
  assert.deepEqual(rows, [[question, 'Палатку, спальник и воду.', 'Тави']]);
  // Both sides settle on one revision and the same threads.
  await waitFor(async () => (await laptop.eval('main', 'db.syncRev')) === (await phone.eval('main', 'db.syncRev')), { what: 'one revision' });
  screenshot('sync-laptop');
});

test('a draft left on the shelf of one companion is taken on the other', async () => {
  const text = 'Черновик: договориться о встрече в пятницу в 15:00.';
  await laptop.eval('main', `(() => {
    handoff68();
    document.querySelector('#modal .h68Text').value = ${JSON.stringify(text)};
    document.querySelector('#modal [data-h68="text"]').click();
    return true;
  })()`);
  await waitFor(() => laptop.eval('main', `document.getElementById('toast')?.textContent.startsWith('Готово. На другом устройстве')`), { what: 'the shelf saved' });
  await phone.eval('main', `handoff68(); document.querySelector('#modal [data-h68="take"]').click(); true`);
  await waitFor(() => phone.eval('main', `document.querySelector('#modal .shelfText68')?.textContent === ${JSON.stringify(text)}`), { what: 'the shelf on the phone' });
  await phone.eval('main', `document.querySelector('#modal [data-shelf="paste"]').click(); true`);
  await waitFor(() => phone.eval('main', `document.querySelector('#pane textarea')?.value === ${JSON.stringify(text)}`), { what: 'the draft in the composer' });
});

test('a file sent from one companion arrives intact in the other\'s Downloads, beside a file of the same name', async () => {
  const content = Buffer.from(Array.from({ length: 393216 + 5000 }, (_, i) => (i * 31 + (i >> 9)) & 255));
  const downloads = path.join(phone.home, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const existing = path.join(downloads, 'отчёт.bin');
  writeFileSync(existing, 'прежний файл');
  await laptop.eval('main', 'transfers58(); true');
  await waitFor(() => laptop.eval('main', `document.querySelector('#modal [data-t58="send"]')?.disabled === false`), { what: 'the list loaded' });
  await laptop.eval('main', `(() => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const picked = new DataTransfer();
    picked.items.add(new File([bytes], 'отчёт.bin'));
    const input = document.querySelector('#modal .t58File');
    input.files = picked.files;
    input.dispatchEvent(new Event('change'));
    return true;
  })()`, content.toString('base64'));
  const sent = () => laptop.eval('main', `document.querySelector('#modal [data-t58="send"]')?.disabled === false && document.querySelector('#modal .t58Status').textContent`);
  await waitFor(async () => /^Готово|^Не|^Выбери|^Войди/.test(await sent()), { what: 'the upload' });
  assert.equal(await sent(), 'Готово. На другом устройстве нажми «Обновить».');
  await phone.eval('main', `transfers58(); true`);
  await waitFor(() => phone.eval('main', `!!document.querySelector('#modal [data-t58-get]:not([disabled])')`), { what: 'the file listed on the phone' });
  await phone.eval('main', `document.querySelector('#modal [data-t58-get]').click(); true`);
  await waitFor(() => readdirSync(downloads).length === 2, { what: 'the file in Downloads' });
  const arrived = readdirSync(downloads).find((n) => n !== 'отчёт.bin');
  await waitFor(() => statSync(path.join(downloads, arrived)).size === content.length, { what: 'the whole file' });
  const sha = (b) => createHash('sha256').update(b).digest('hex');
  assert.equal(sha(readFileSync(path.join(downloads, arrived))), sha(content));
  assert.equal(readFileSync(existing, 'utf8'), 'прежний файл', 'the file already there is untouched');
  screenshot('sync-transfer-laptop');
});
