// The Ozon seller forms in the real chat window: the shop connected with its Client ID and key,
// the price form, its confirmation «Изменить цену» and the request the seller API received.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startHost, waitFor, showChat, chatDialog } from './harness.mjs';
import { startService, signIn } from '../service/service.mjs';

let host, service, fake;
const main = (script) => host.eval('main', script);
const { press, until, shoot } = chatDialog(() => host);

before(async () => {
  fake = { calls: [] };
  fake.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      fake.calls.push({ path: req.url, client: req.headers['client-id'], key: req.headers['api-key'], body: JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null') });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ result: [{ product_id: 1, offer_id: 'ЧАЙ-1', updated: true, errors: [] }] }));
    });
  });
  await new Promise((resolve) => fake.server.listen(0, '127.0.0.1', resolve));
  service = await startService({ settings: { integrations: { connectors: { Ozon: { base: `http://127.0.0.1:${fake.server.address().port}` } } } } });
  host = await startHost({ env: { service_origin: service.base } });
  await host.loaded('main');
  await showChat(host);
  await signIn(host, service);
  await waitFor(() => main('signed18 === true && !document.getElementById("boot15")'), { what: 'the chat in cloud mode' });
});

after(async () => {
  await host?.stop();
  await service?.stop();
  fake?.server.close();
});

test('connect the shop, change one price after the confirmation', async () => {
  await main(`serviceApi('list', '').then((s) => { applyServiceState(s); showAccount(SERVICES58.findIndex((x) => x.name === 'Ozon')); }), true`);
  await until('the key fields', 'Client ID');
  await main(`document.querySelector('#modal .client58').value = '5550001'; document.querySelector('#modal .secret58').value = 'ozon-e2e-key'; true`);
  await shoot('ozon-connect');
  assert.ok(await press('Подключить'));
  await until('the connected shop', 'Аккаунт подключён');
  assert.ok(await press('Выбрать действие'));
  await until('the tools', 'Действия · ');
  await main(`document.querySelector('#modal [data-tool="/v1/product/import/prices"]').click(), true`);
  await until('the price form', 'Новая цена в рублях');
  await main(`(() => { const f = document.querySelector('#modal form'); f.elements.offer_id.value = 'ЧАЙ-1'; f.elements.price.value = '349.90'; f.requestSubmit(); return true; })()`);
  await until('the confirmation', 'Подтвердить действие?');
  assert.deepEqual(fake.calls, [], 'nothing runs before the confirmation');
  await shoot('ozon-confirm');
  assert.ok(await press('Изменить цену'));
  await until('the result', 'Ответ сервиса');
  assert.deepEqual(fake.calls, [{ path: '/v1/product/import/prices', client: '5550001', key: 'ozon-e2e-key',
    body: { prices: [{ offer_id: 'ЧАЙ-1', price: '349.90', currency_code: 'RUB' }] } }]);
  await shoot('ozon-result');
});
