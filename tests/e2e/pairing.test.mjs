// A companion on a profile bound to its browser ("Без регистрации" on the service page) pairs
// with another device through one-time codes, both ways: it gives a code a second device takes,
// and it takes a code of another device's profile, reloading into it and back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { boxShot, startHost, waitFor } from './harness.mjs';
import { startService } from '../service/service.mjs';

let service, host, own;

const shot = async (name) => boxShot(name, await host.window('main'));
const panelText = () => host.eval('main', `document.querySelector('#modal .pair56')?.innerText ?? ''`);

// From the chat window: the service page, "Без регистрации", and the way back to the local chat.
async function startOnDevice() {
  await host.loaded('main');
  const page = `${service.base}/app.html?native=linux&client=18#chat`;
  await host.eval('main', `location.href = ${JSON.stringify(page)}; true`);
  await waitFor(() => host.eval('main', `!!document.querySelector('.bar #local18') && !!document.getElementById('device')`), { what: 'the sign-in page' });
  await host.eval('main', `document.getElementById('device').click(); true`);
  await waitFor(() => host.eval('main', `document.readyState === 'complete' && !document.getElementById('auth') && !!document.querySelector('#local18')`), { what: 'the client after sign-in' });
  await host.eval('main', `document.querySelector('#local18').click(); true`);
  await waitFor(async () => (await host.window('main')).url.startsWith('tavi://localhost/client/app.html'), { what: 'the local chat page' });
  await host.loaded('main');
  await cloudReady();
}

const cloudReady = () => waitFor(() => host.eval('main', 'signed18 === true && !document.getElementById("boot15") && !!account.code'), { what: 'the chat in cloud mode' });

// "Центр Тави" → "Связать устройства".
async function openPairing() {
  await host.eval('main', `taviCenter(); document.querySelector('#modal [data-hub="devicePanel"]').click(); true`);
  await waitFor(async () => (await panelText()).includes('Мои устройства'), { what: 'the pairing panel' });
}

before(async () => {
  service = await startService();
  host = await startHost({ env: { service_origin: service.base } });
  await startOnDevice();
  await host.call('chat', { toggle: false });
  await waitFor(() => host.eval('main', '!document.hidden'), { what: 'the chat window shown' });
  own = await host.eval('main', 'account.code');
});

after(async () => {
  await host?.stop();
  await service?.stop();
});

test('the profile is bound to the browser: no sign-out, and "Связать устройства" in the hub', async () => {
  assert.equal(await host.eval('main', 'account.device === true && account.linked === false'), true);
  await openPairing();
  const text = await panelText();
  assert.match(text, /Подключено других устройств — 0\./);
  assert.match(text, /Доступ привязан к этому браузеру/);
  assert.match(text, /Получить код подключения/);
  assert.match(text, /Ввести код другого устройства/);
});

test('a code given here opens this profile on a second device once', async () => {
  await openPairing();
  await host.eval('main', `document.querySelector('#modal [data-pair="code"]').click(); true`);
  await waitFor(() => host.eval('main', `/^[A-Z2-9]{5}-[A-Z2-9]{5}$/.test(document.querySelector('#modal .pairCode56')?.textContent ?? '')`), { what: 'the code' });
  const code = await host.eval('main', `document.querySelector('#modal .pairCode56').textContent`);
  await shot('pairing-code');
  const second = await service.device();
  assert.equal((await second.api('sync', { action: 'pair', code })).status, 200);
  assert.equal((await second.api('state')).json.code, own, 'the second device has this profile');
  const again = await (await service.device()).api('sync', { action: 'pair', code });
  assert.equal(again.status, 400, 'the code is spent');
  await openPairing();
  await waitFor(async () => (await panelText()).includes('Подключено других устройств — 1.'), { what: 'the count' });
  assert.doesNotMatch(await panelText(), /Ввести код другого устройства/, 'a device others use takes no codes');
  // "Отключить другие устройства и отменить код" sends the second device back.
  await host.eval('main', `document.querySelector('#modal [data-pair="unlink"]').click(); true`);
  await waitFor(() => host.eval('main', '!!document.querySelector("#ask68 [data-yes]")'), { what: 'the question' });
  await host.eval('main', 'document.querySelector("#ask68 [data-yes]").click(); true');
  await waitFor(async () => (await second.api('state')).json.code !== own, { what: 'the second device back on its own profile' });
  await waitFor(async () => (await panelText()).includes('Подключено других устройств — 0.'), { what: 'the panel again' });
});

test('a code of another device opens its profile here; "Вернуться к своему профилю" comes back', async () => {
  const main = await service.device();
  const mainCode = (await main.api('state')).json.code;
  await main.api('memory', { action: 'add', text: 'Основное устройство помнит это' });
  const { code } = (await main.api('sync', { action: 'pairCode' })).json;
  await openPairing();
  await host.eval('main', `document.querySelector('#modal [data-pair="enter"]').click(); true`);
  await waitFor(() => host.eval('main', `!!document.querySelector('#modal .pairField56')`), { what: 'the code field' });
  // A wrong code first: the error stays under the field.
  await host.eval('main', `document.querySelector('#modal .pairField56').value = 'AAAAA-AAAAA'; document.querySelector('#modal [data-pair="go"]').click(); true`);
  await waitFor(() => host.eval('main', `document.querySelector('#modal .pairError56')?.textContent === 'Код неверный или устарел. Получи новый на основном устройстве.'`), { what: 'the error' });
  await shot('pairing-enter');
  await host.eval('main', `document.querySelector('#modal .pairField56').value = ${JSON.stringify(code.toLowerCase())}; document.querySelector('#modal [data-pair="go"]').click(); true`);
  // The page reloads into the main device's profile.
  await waitFor(() => host.eval('main', `typeof account === 'object' && account.code === ${JSON.stringify(mainCode)} && !document.getElementById('boot15')`), { timeout: 20000, what: 'the main profile here' });
  assert.equal(await host.eval('main', 'account.linked === true && dbKey'), 'tavi1:' + mainCode);
  const memory = await host.eval('main', `callApi('memory', { action: 'list' }).then((r) => r.items.map((i) => i.text))`);
  assert.deepEqual(memory, ['Основное устройство помнит это']);
  await openPairing();
  const text = await panelText();
  assert.match(text, /Открыт профиль с основного устройства\./);
  assert.doesNotMatch(text, /Получить код подключения/);
  await host.eval('main', `document.querySelector('#modal [data-pair="unlink"]').click(); true`);
  await waitFor(() => host.eval('main', '!!document.querySelector("#ask68 [data-yes]")'), { what: 'the question' });
  await host.eval('main', 'document.querySelector("#ask68 [data-yes]").click(); true');
  await waitFor(() => host.eval('main', `typeof account === 'object' && account.code === ${JSON.stringify(own)} && !document.getElementById('boot15')`), { timeout: 20000, what: 'the own profile again' });
  assert.equal(await host.eval('main', 'account.linked'), false);
});
