// The second factor (one-time codes, passes, sessions), model usage, the job log and problem
// reports, against the real service with the scripted backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Buffer } from 'node:buffer';
import { startService } from './service.mjs';
import { codeAt, fromBase32, stepNow, totp } from './totp.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });

test('the codes of this test are RFC 6238 codes (SHA-1 test vectors)', () => {
  const key = Buffer.from('12345678901234567890');
  for (const [seconds, code] of [[59, '94287082'], [1111111109, '07081804'], [1111111111, '14050471'],
    [1234567890, '89005924'], [2000000000, '69279037'], [20000000000, '65353130']])
    assert.equal(totp(key, Math.floor(seconds / 30), 8), code, String(seconds));
});

// An account with protection on: answers the key, the enabling session with its pass, and the
// step its code used.
async function protectedAccount() {
  const owner = await service.signup();
  const setup = await owner.api('memory', { action: 'guardSetup' });
  assert.equal(setup.status, 200);
  assert.match(setup.json.key, /^[A-Z2-7]{32}$/);
  const step = stepNow();
  const on = await owner.api('memory', { action: 'guardVerify', otp: codeAt(setup.json.key, step), label: 'Linux x86_64' });
  assert.equal(on.status, 200, on.text);
  assert.match(on.json.pass, /^[0-9a-f]{64}$/);
  return { owner, key: setup.json.key, pass: on.json.pass, step };
}

test('setup, verify and pass: protection turns on, every request then needs the pass', async () => {
  const a = await service.signup();
  const off = (await a.api('memory', { action: 'guardStatus' })).json;
  assert.deepEqual(off, { enabled: false, unlocked: false, sessions: [], current: '' });
  // Without protection, nothing is locked.
  assert.equal((await a.api('state')).status, 200);

  const { key } = (await a.api('memory', { action: 'guardSetup' })).json;
  // A key that was only shown is not protection yet.
  assert.equal((await a.api('state')).status, 200);
  const { pass, until68 } = (await a.api('memory', { action: 'guardVerify', otp: codeAt(key, stepNow()), label: 'Linux x86_64' })).json;
  assert.ok(Math.abs(until68 - (Date.now() + 12 * 3600 * 1000)) < 60000);

  const locked = await a.api('state');
  assert.equal(locked.status, 403);
  assert.deepEqual(locked.json, { locked69: true, error: 'Введи код из приложения-аутентификатора' });
  const open = await a.api('state', { pass68: pass });
  assert.equal(open.status, 200);
  assert.ok(open.json.code);

  const status = (await a.api('memory', { action: 'guardStatus', pass68: pass })).json;
  assert.equal(status.enabled, true);
  assert.equal(status.unlocked, true);
  assert.equal(status.sessions.length, 1);
  assert.equal(status.sessions[0].label, 'Linux x86_64');
  assert.equal(status.current, status.sessions[0].id);
  // The key is never shown again.
  assert.ok(!JSON.stringify(status).includes(key));
  // While locked the status still answers, without the sessions.
  assert.deepEqual((await a.api('memory', { action: 'guardStatus' })).json, { enabled: true, unlocked: false, sessions: [], current: '' });

  // A pass belongs to the session it was given to.
  const other = await service.signin(a.name, a.password);
  assert.equal((await other.api('state', { pass68: pass })).status, 403);
  // The key is kept sealed: its bytes are nowhere in the database.
  const stored = await service.stored();
  const secret = fromBase32(key);
  assert.ok(!stored.includes(secret) && !stored.includes(Buffer.from(secret).toString('hex')));
});

test('wrong, malformed, stale and replayed codes are refused with the right message', async () => {
  const { owner, key, step } = await protectedAccount();
  const cases = [
    ['five digits', '12345', 400, 'Введи код из шести цифр'],
    ['seven digits', '1234567', 400, 'Введи код из шести цифр'],
    ['letters', '12a456', 400, 'Введи код из шести цифр'],
    ['spaces', ' 123456', 400, 'Введи код из шести цифр'],
    ['a number', 123456, 400, 'Введи код из шести цифр'],
    ['a code from the previous hour', codeAt(key, step - 120), 400, 'Проверь код'],
    ['the code just used', codeAt(key, step), 400, 'Проверь код'],
  ];
  for (const [what, otp, status, error] of cases) {
    const res = await owner.api('memory', { action: 'guardVerify', otp });
    assert.equal(res.status, status, what);
    assert.deepEqual(res.json, { error }, what);
  }
  // The next step still opens: only two of the counted failures were spent.
  const next = await owner.api('memory', { action: 'guardVerify', otp: codeAt(key, step + 1) });
  assert.equal(next.status, 200, next.text);
  assert.ok(next.json.pass);
});

test('guessing: 5 wrong codes a session, 10 an account in 15 minutes; then even the right code waits', async () => {
  const { owner, key, step } = await protectedAccount();
  const wrong = (s) => { const good = codeAt(key, s); return good === '000000' ? '000001' : '000000'; };
  const replies = [];
  for (let i = 0; i < 1000; i++) replies.push((await owner.api('memory', { action: 'guardVerify', otp: wrong(stepNow()) })).status);
  assert.equal(replies.filter((s) => s === 400).length, 5);
  assert.equal(replies.filter((s) => s === 429).length, 995);
  const right = await owner.api('memory', { action: 'guardVerify', otp: codeAt(key, step + 1) });
  assert.equal(right.status, 429);
  assert.equal(right.json.error, 'Слишком много неверных кодов. Подожди 15 минут и попробуй снова.');

  // Another session of the account has its own five, until the account's ten are spent.
  const second = await service.signin(owner.name, owner.password);
  for (let i = 0; i < 5; i++) assert.equal((await second.api('memory', { action: 'guardVerify', otp: wrong(stepNow()) })).status, 400);
  const third = await service.signin(owner.name, owner.password);
  assert.equal((await third.api('memory', { action: 'guardVerify', otp: codeAt(key, step + 1) })).status, 429);

  // Other accounts are not affected.
  const fresh = await protectedAccount();
  assert.ok(fresh.pass);
});

test('re-keying and revoking need the pass once protection is on; a revoked session is locked', async () => {
  const { owner, key, pass, step } = await protectedAccount();
  for (const body of [{ action: 'guardSetup' }, { action: 'guardRevoke', id: 'x' }]) {
    const res = await owner.api('memory', body);
    assert.equal(res.status, 403, body.action);
    assert.equal(res.json.locked69, true);
    assert.equal(res.json.error, 'Введи код из приложения-аутентификатора');
  }

  // A second session of the account comes in with the next code and ends the first one.
  const laptop = await service.signin(owner.name, owner.password);
  const second = (await laptop.api('memory', { action: 'guardVerify', otp: codeAt(key, step + 1), label: 'Ноутбук' })).json.pass;
  const status = (await laptop.api('memory', { action: 'guardStatus', pass68: second })).json;
  assert.deepEqual(status.sessions.map((s) => s.label).sort(), ['Linux x86_64', 'Ноутбук']);
  const first = status.sessions.find((s) => s.id !== status.current);
  assert.equal((await owner.api('memory', { action: 'list', pass68: pass })).status, 200);
  assert.deepEqual((await laptop.api('memory', { action: 'guardRevoke', id: first.id, pass68: second })).json, { ok: true });
  const after = await owner.api('memory', { action: 'list', pass68: pass });
  assert.equal(after.status, 403);
  assert.equal(after.json.locked69, true);
  assert.equal((await laptop.api('memory', { action: 'guardRevoke', id: first.id, pass68: second })).status, 404);

  // With the pass, a new key waits beside the old one until a code of it is verified.
  const rekey = (await laptop.api('memory', { action: 'guardSetup', pass68: second })).json.key;
  assert.notEqual(rekey, key);
  assert.equal((await laptop.api('state', { pass68: second })).status, 200);
});

test('model usage is recorded per request with the backend’s token counts', async () => {
  const a = await service.signup();
  assert.deepEqual((await a.api('memory', { action: 'coreStats' })).json, { rows: [] });
  await service.replies(['Первый ответ', 'Второй, более длинный ответ модели']);
  await a.api('chat', { text: 'Привет', model: 0, mode: 'manual' });
  await a.api('chat', { text: 'Расскажи ещё', model: 0, mode: 'manual' });
  const { rows } = (await a.api('memory', { action: 'coreStats' })).json;
  assert.equal(rows.length, 1);
  assert.equal(rows[0].n, 2);
  assert.ok(rows[0].p > 0 && rows[0].c > 0, JSON.stringify(rows));
  assert.equal(rows[0].rub, null);
  assert.equal(typeof rows[0].model, 'string');
  // Another account's requests are not counted here.
  const b = await service.signup();
  assert.deepEqual((await b.api('memory', { action: 'coreStats' })).json.rows, []);
});

test('the job log keeps the time and kind of finished computer jobs, and can be cleared', async () => {
  const phone = await service.signup();
  const pc = await service.signin(phone.name, phone.password);
  const finish = async (text, file59) => {
    const { id } = (await phone.api('memory', { action: 'queue', text, file59 })).json;
    const { token } = (await pc.api('memory', { action: 'claim', id })).json;
    assert.equal((await pc.api('memory', { action: 'finish', id, token, text: 'секретный итог' })).status, 200);
  };
  await phone.api('memory', { action: 'queue', text: 'ещё ждёт' });
  await finish('открой смету', false);
  await finish('Смета.pdf', true);
  const { rows } = (await phone.api('memory', { action: 'history65' })).json;
  assert.deepEqual(rows.map((r) => r.kind), ['file', 'task']);
  assert.ok(rows.every((r) => Math.abs(r.at - Date.now()) < 60000 && Object.keys(r).length === 2));
  assert.deepEqual((await phone.api('memory', { action: 'erase65' })).json, { ok: true });
  assert.deepEqual((await phone.api('memory', { action: 'history65' })).json, { rows: [] });
});

test('problem reports: the fields are checked, 20 a day per account', async () => {
  const a = await service.signup();
  assert.deepEqual((await a.api('memory', { action: 'coreReport', version: '0.41', category: 'ui', platform: 'linux' })).json, { ok: true });
  for (const bad of [{ category: 'всё' }, { category: 'chat; drop' }, { version: '' }, { platform: 'x'.repeat(17) }, { platform: 7 }]) {
    const res = await a.api('memory', { action: 'coreReport', version: '0.41', category: 'chat', platform: 'linux', ...bad });
    assert.equal(res.status, 400, JSON.stringify(bad));
    assert.match(res.json.error, /^Неверное поле/);
  }
  for (let i = 1; i < 20; i++) assert.equal((await a.api('memory', { action: 'coreReport', version: '0.41', category: 'other', platform: 'web' })).status, 200);
  const over = await a.api('memory', { action: 'coreReport', version: '0.41', category: 'other', platform: 'web' });
  assert.equal(over.status, 429);
});
