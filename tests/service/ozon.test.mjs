// The Ozon seller connector: Client-Id and Api-Key as the seller API asks them, the tools with
// their samples under the seller API's host, and a confirmed price change against a loopback
// fake of the same shape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startService } from './service.mjs';

let fake;
let service;
before(async () => {
  fake = { calls: [] };
  fake.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      fake.calls.push({ method: req.method, path: req.url, client: req.headers['client-id'], key: req.headers['api-key'], body: JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null') });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ result: [{ product_id: 1, offer_id: 'A-1', updated: true, errors: [] }] }));
    });
  });
  await new Promise((resolve) => fake.server.listen(0, '127.0.0.1', resolve));
  service = await startService({ settings: { integrations: { connectors: { Ozon: { base: `http://127.0.0.1:${fake.server.address().port}` } } } } });
});
after(async () => {
  await service?.stop();
  fake.server.close();
});

test('a shop connects with its Client ID and key; a price change runs once, as confirmed, with both headers', async () => {
  const user = await service.signup();
  const ozon = (action, fields = {}) => user.api('catalog', { action, service: 'Ozon', ...fields });
  assert.deepEqual((await user.api('catalog', { action: 'list' })).json.keys, ['Ozon']);
  for (const [fields, error] of [
    [{ key: 'k-1' }, 'Проверь Client ID: это номер из цифр'],
    [{ key: 'k-1', client: '12a' }, 'Проверь Client ID: это номер из цифр'],
    [{ client: '123' }, 'Введи ключ доступа Ozon'],
  ]) assert.equal((await ozon('connect', fields)).json.error, error);
  assert.equal((await ozon('connect', { key: 'ozon-secret-key', client: ' 123456 ' })).status, 200);

  const tools = (await ozon('tools')).json;
  assert.equal(tools.host, 'api-seller.ozon.ru', 'the page knows the seller API by this host');
  const ids = tools.tools.map((t) => t.id);
  assert.ok(['/v1/product/import/prices', '/v2/products/stocks', '/v3/product/info/list', '/v3/posting/fbs/get', '/v3/posting/fbs/list'].every((id) => ids.includes(id)));
  assert.deepEqual(tools.tools.find((t) => t.id === '/v3/product/info/list').sample, { offer_id: [''] });
  assert.doesNotMatch(JSON.stringify(tools), /ozon-secret-key|123456/);

  const args = { prices: [{ offer_id: 'A-1', price: '990', currency_code: 'RUB' }] };
  const { ticket } = (await ozon('prepare', { tool: '/v1/product/import/prices', args })).json;
  assert.equal(fake.calls.length, 0);
  const done = await ozon('execute', { ticket, tool: '/v1/product/import/prices', args });
  assert.equal(done.status, 200, done.text);
  assert.equal(JSON.parse(done.json.text).result[0].updated, true);
  assert.deepEqual(fake.calls, [{ method: 'POST', path: '/v1/product/import/prices', client: '123456', key: 'ozon-secret-key', body: args }]);
  assert.equal((await ozon('execute', { ticket, tool: '/v1/product/import/prices', args })).status, 403);
  assert.equal((await ozon('prepare', { tool: '/v2/products/stocks', args: { stocks: 'A-1' } })).json.error, 'Неверное поле «stocks»');
  assert.doesNotMatch(service.stderr(), /ozon-secret-key/);
});
