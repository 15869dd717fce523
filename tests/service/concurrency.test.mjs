// Fifty clients at once: no write is lost and no account sees another's data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, uniqueName } from './service.mjs';

const CLIENTS = 50;
let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });

const all = (n, f) => Promise.all(Array.from({ length: n }, (_, i) => f(i)));

test('fifty sessions of one account adding memory at once: every entry is there', async () => {
  const owner = await service.signup();
  const sessions = await all(CLIENTS, () => service.signin(owner.name, owner.password));
  const added = await all(CLIENTS, (i) => sessions[i].api('memory', { action: 'add', text: 'запись ' + i }));
  assert.ok(added.every((r) => r.status === 200), added.map((r) => r.status).join());
  const { items } = (await owner.api('memory', { action: 'list' })).json;
  assert.deepEqual(items.map((i) => i.text).sort(), Array.from({ length: CLIENTS }, (_, i) => 'запись ' + i).sort());
  assert.equal(new Set(items.map((i) => i.id)).size, CLIENTS);
});

test('fifty pushes of the same revision at once: exactly one wins and the rest are told the data changed', async () => {
  const owner = await service.signup();
  const sessions = await all(CLIENTS, () => service.signin(owner.name, owner.password));
  const pushed = await all(CLIENTS, (i) => sessions[i].api('sync', { action: 'push', rev: 0, data: { chats: [], projects: [], skills: [{ id: 's' + i }], drafts: [] } }));
  const won = pushed.filter((r) => r.status === 200);
  assert.equal(won.length, 1);
  assert.deepEqual(won[0].json, { rev: 1 });
  assert.ok(pushed.filter((r) => r.status !== 200).every((r) => r.status === 409 && r.json.error === 'Данные изменились'));
  const winner = pushed.indexOf(won[0]);
  assert.deepEqual((await owner.api('sync', { action: 'pull', rev: 0 })).json.data.skills, [{ id: 's' + winner }]);
});

test('fifty new accounts at once each keep their own data', async () => {
  const accounts = await all(CLIENTS, () => service.signup(uniqueName('одновременно')));
  const codes = await all(CLIENTS, async (i) => (await accounts[i].api('state')).json.code);
  assert.equal(new Set(codes).size, CLIENTS);
  await all(CLIENTS, (i) => accounts[i].api('memory', { action: 'add', text: 'моё ' + i }));
  const lists = await all(CLIENTS, (i) => accounts[i].api('memory', { action: 'list' }));
  lists.forEach((res, i) => assert.deepEqual(res.json.items.map((x) => x.text), ['моё ' + i]));
  const jobs = await all(CLIENTS, (i) => accounts[i].api('memory', { action: 'queue', text: 'задача ' + i }));
  const claimed = await all(CLIENTS, (i) => accounts[i].api('memory', { action: 'claim', id: jobs[(i + 1) % CLIENTS].json.id }));
  assert.ok(claimed.every((r) => r.status === 404), 'nobody claims another account\'s task');
});

test('a thousand requests at once, each on its own connection, all answer', async () => {
  const owner = await service.signup();
  const answers = await all(1000, (i) => owner.api(i % 2 ? 'state' : 'memory', i % 2 ? {} : { action: 'list' }));
  assert.ok(answers.every((r) => r.status === 200), [...new Set(answers.map((r) => r.status))].join());
  assert.ok(answers.filter((_, i) => i % 2).every((r) => r.json.identity.name === owner.name));
});
