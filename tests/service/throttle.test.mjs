// Sign-in and sign-up limits: failed sign-ins per account and per client with a growing
// delay, sign-ups per client; refused attempts cost no password hashing, so a flood leaves
// the others' sign-ins prompt. Each test floods from its own loopback address.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cookieOf, request, startService, uniqueName, within } from './service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });

// `total` calls of `f`, `width` at a time.
async function pool(total, width, f) {
  const out = [];
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < total) {
      const i = next++;
      out[i] = await f(i);
    }
  }));
  return out;
}

const signin = (name, password, from) => request(service.base, 'POST', '/auth/signin', { body: { name, password }, from });
const count = (answers, status) => answers.filter((r) => r.status === status).length;
const tooMany = 'Слишком много попыток входа. Подожди немного и попробуй снова.';

test('three hundred wrong passwords: a few are checked, the rest refused unchecked, and then the right one waits too', async () => {
  const victim = await service.signup(uniqueName('жертва'));
  const answers = await pool(300, 64, (i) => signin(victim.name, 'не-тот-пароль-' + i, '127.0.2.1'));
  // Five free guesses; parallel ones that already held a hashing slot may add one or two.
  assert.ok(count(answers, 401) <= 8, `${count(answers, 401)} passwords were checked`);
  assert.equal(count(answers, 401) + count(answers, 429), 300);
  for (const r of answers.filter((x) => x.status === 429)) {
    assert.equal(r.json.error, tooMany);
    assert.equal(cookieOf(r), '');
  }
  for (const from of ['127.0.2.1', '127.0.2.2']) {
    const right = await signin(victim.name, victim.password, from);
    assert.equal(right.status, 429, `the account is held from ${from} too`);
    assert.equal(right.json.error, tooMany);
    assert.equal(cookieOf(right), '');
  }
});

test('one client guessing many names is held back after twenty failures', async () => {
  const names = await Promise.all(Array.from({ length: 30 }, () => service.signup(uniqueName('сосед'))));
  const answers = await pool(60, 8, (i) => signin(names[i % 30].name, 'не-тот-пароль', '127.0.2.3'));
  assert.ok(count(answers, 401) <= 24, `${count(answers, 401)} passwords were checked`);
  assert.equal(count(answers, 401) + count(answers, 429), 60);
  // Another client signs in to the same accounts as usual.
  assert.equal((await signin(names[0].name, names[0].password, '127.0.2.4')).status, 200);
});

test('a legitimate sign-in during a flood of wrong passwords answers promptly', async () => {
  const victim = await service.signup(uniqueName('цель'));
  const user = await service.signup(uniqueName('прохожий'));
  let flooding = true;
  const flood = pool(300, 64, (i) => signin(victim.name, 'мимо-' + i, '127.0.2.5')).finally(() => { flooding = false; });
  let signins = 0;
  do {
    const res = await within(2000, signin(user.name, user.password, '127.0.2.6'), 'a sign-in during the flood');
    assert.equal(res.status, 200);
    signins += 1;
  } while (flooding);
  assert.ok(signins >= 1);
  assert.ok(count(await flood, 401) <= 8);
});

test('two hundred sign-ups from one client: sixty pass, the rest are asked to wait, another client signs up as usual', async () => {
  const answers = await pool(200, 16, () => request(service.base, 'POST', '/auth/signup',
    { body: { name: uniqueName('бот'), password: 'пароль-123' }, from: '127.0.2.7' }));
  const made = count(answers, 200);
  assert.ok(made >= 60 && made <= 64, `${made} accounts made`);
  assert.equal(made + count(answers, 429), 200);
  for (const r of answers.filter((x) => x.status === 429)) {
    assert.equal(r.json.error, 'Слишком много регистраций с этого адреса. Попробуй позже.');
    assert.equal(cookieOf(r), '');
  }
  const other = await request(service.base, 'POST', '/auth/signup', { body: { name: uniqueName('человек'), password: 'пароль-123' }, from: '127.0.2.8' });
  assert.equal(other.status, 200);
  // Profiles bound to a browser are sign-ups too.
  const alone = await request(service.base, 'POST', '/auth/device', { body: {}, from: '127.0.2.7' });
  assert.deepEqual([alone.status, cookieOf(alone)], [429, '']);
});

test('device-bound profiles from one client are limited as sign-ups are', async () => {
  const answers = await pool(80, 16, () => request(service.base, 'POST', '/auth/device', { body: {}, from: '127.0.2.9' }));
  const made = count(answers, 200);
  assert.ok(made >= 60 && made <= 64, `${made} profiles made`);
  assert.equal(made + count(answers, 429), 80);
});
