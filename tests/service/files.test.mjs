// Files between the devices of one account and the computer's claim on queued tasks, against
// the real service: pieces in any order, the whole checked by its SHA-256, nothing half
// written visible, nothing of another account reachable.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { startService } from './service.mjs';

const PIECE = 393216;
const sha = (b) => createHash('sha256').update(b).digest('hex');
const pieces = (bytes) => Array.from({ length: Math.ceil(bytes.length / PIECE) }, (_, i) => bytes.subarray(i * PIECE, (i + 1) * PIECE).toString('base64'));

async function upload(who, bytes, { name = 'Смета.pdf', order, hash = sha(bytes) } = {}) {
  const start = await who.api('memory', { action: 'fileStart', name, size: bytes.length, hash });
  assert.equal(start.status, 200, start.text);
  const parts = pieces(bytes);
  const replies = [];
  for (const idx of order ?? parts.map((_, i) => i)) replies.push(await who.api('memory', { action: 'filePut', id: start.json.id, idx, data: parts[idx] }));
  return { id: start.json.id, replies };
}

async function download(who, file) {
  const out = [];
  for (let idx = 0; idx * PIECE < file.size; idx++) out.push(Buffer.from((await who.api('memory', { action: 'fileGet', id: file.id, idx })).json.data, 'base64'));
  return Buffer.concat(out);
}

const listed = async (who) => (await who.api('memory', { action: 'fileList' })).json.files;

describe('files', () => {
  let service;
  before(async () => { service = await startService(); });
  after(() => service.stop());

  test('pieces in order and out of order make the same whole; it is listed ready only once complete', async () => {
    const pc = await service.signup();
    const phone = await service.signin(pc.name, pc.password);
    const bytes = randomBytes(700000);
    const start = await pc.api('memory', { action: 'fileStart', name: 'Смета.pdf', size: bytes.length, hash: sha(bytes) });
    const [first, second] = pieces(bytes);
    await pc.api('memory', { action: 'filePut', id: start.json.id, idx: 0, data: first });
    const half = await listed(phone);
    assert.deepEqual(half.map((f) => [f.name, f.ready, f.expires]), [['Смета.pdf', false, null]]);
    const early = await phone.api('memory', { action: 'fileGet', id: start.json.id, idx: 0 });
    assert.equal(early.status, 404, 'a half file is never handed out');
    assert.deepEqual((await pc.api('memory', { action: 'filePut', id: start.json.id, idx: 1, data: second })).json, { ok: true, ready: true });
    const [file] = await listed(phone);
    assert.deepEqual([file.ready, file.size, file.hash], [true, 700000, sha(bytes)]);
    assert.ok(Math.abs(file.expires - Date.now() - 3600000) < 60000);
    assert.ok((await download(phone, file)).equals(bytes));

    const big = randomBytes(3 * PIECE - 5);
    const shuffled = await upload(pc, big, { name: 'Фото.jpg', order: [2, 0, 1] });
    assert.deepEqual(shuffled.replies.map((r) => r.json.ready), [false, false, true]);
    const again = (await listed(phone)).find((f) => f.id === shuffled.id);
    assert.ok((await download(phone, again)).equals(big));
    assert.equal((await pc.api('memory', { action: 'filePut', id: shuffled.id, idx: 0, data: pieces(big)[0] })).status, 409);

    assert.equal((await phone.api('memory', { action: 'fileDelete', id: file.id })).status, 200);
    assert.deepEqual((await listed(pc)).map((f) => f.id), [shuffled.id]);
    assert.equal((await phone.api('memory', { action: 'fileGet', id: file.id, idx: 0 })).status, 404);
  });

  test('a whole that does not match its hash is refused and nothing of it stays', async () => {
    const pc = await service.signup();
    const bytes = randomBytes(PIECE + 10);
    const { id, replies } = await upload(pc, bytes, { hash: sha(Buffer.from('другое')) });
    assert.equal(replies[1].status, 422);
    assert.equal(replies[1].json.error, 'Контрольная сумма не совпадает. Повтори загрузку.');
    assert.deepEqual(await listed(pc), []);
    assert.equal((await pc.api('memory', { action: 'fileGet', id, idx: 0 })).status, 404);
  });

  test('bad starts and pieces are refused with their reasons', async () => {
    const pc = await service.signup();
    const hash = sha(Buffer.from('x'));
    for (const [body, status, error] of [
      [{ name: 'Большой.pdf', size: 10485761, hash }, 413, 'Нужен непустой файл до 10 МБ'],
      [{ name: 'Пустой.pdf', size: 0, hash }, 413, 'Нужен непустой файл до 10 МБ'],
      [{ name: '../../etc/passwd', size: 1, hash }, 400, 'Неверное имя файла'],
      [{ name: 'a'.repeat(151), size: 1, hash }, 400, 'Неверное имя файла'],
      [{ name: 'Смета.pdf', size: 1, hash: 'ABC' }, 400, 'Неверное поле «hash»'],
    ]) {
      const res = await pc.api('memory', { action: 'fileStart', ...body });
      assert.deepEqual([res.status, res.json.error], [status, error], body.name);
    }
    const bytes = randomBytes(PIECE + 1);
    const { id } = (await pc.api('memory', { action: 'fileStart', name: 'a.pdf', size: bytes.length, hash: sha(bytes) })).json;
    for (const [body, status] of [
      [{ idx: 1, data: bytes.subarray(0, 2).toString('base64') }, 400], // the last piece is one byte
      [{ idx: 0, data: randomBytes(PIECE + 3).toString('base64') }, 400],
      [{ idx: 2, data: 'AA==' }, 400],
      [{ idx: -1, data: 'AA==' }, 400],
      [{ idx: 0, data: '%%%' }, 400],
      [{ idx: 0, data: 'AA==', id: randomUUID() }, 404],
    ]) {
      const res = await pc.api('memory', { action: 'filePut', id, ...body });
      assert.equal(res.status, status, JSON.stringify(body).slice(0, 60));
      assert.ok(res.json.error);
    }
    for (let i = 0; i < 4; i++) await upload(pc, Buffer.from('файл ' + i), { name: `f${i}.txt` });
    const sixth = await pc.api('memory', { action: 'fileStart', name: 'f6.txt', size: 1, hash });
    assert.deepEqual([sixth.status, sixth.json.error], [429, 'На сервере уже пять файлов. Удали ненужные и повтори.']);
  });

  test('another account lists, fetches, finishes and deletes nothing of this one', async () => {
    const pc = await service.signup();
    const stranger = await service.signup();
    const bytes = Buffer.from('секретный отчёт');
    const { id } = await upload(pc, bytes);
    await pc.api('memory', { action: 'queue', text: 'Смета.pdf', file59: true });
    assert.deepEqual(await listed(stranger), []);
    assert.deepEqual((await stranger.api('memory', { action: 'next' })).json.jobs, []);
    assert.equal((await stranger.api('memory', { action: 'fileGet', id, idx: 0 })).status, 404);
    assert.equal((await stranger.api('memory', { action: 'fileDelete', id })).status, 404);
    assert.equal((await stranger.api('memory', { action: 'filePut', id, idx: 0, data: 'AA==' })).status, 404);
    // Its own job cannot name this account's file either.
    const job = (await stranger.api('memory', { action: 'queue', text: 'Смета.pdf', file59: true })).json.id;
    const token = (await stranger.api('memory', { action: 'claim', id: job })).json.token;
    assert.equal((await stranger.api('memory', { action: 'finish', id: job, token, text: 'Смета.pdf', fileId: id })).status, 404);
    assert.ok((await download(pc, (await listed(pc))[0])).equals(bytes));
  });

  test('a service stopped mid-upload starts again without the half file; complete files stay', async () => {
    const own = await startService();
    const pc = await own.signup();
    const whole = await upload(pc, Buffer.from('целый'), { name: 'Целый.txt' });
    const bytes = randomBytes(PIECE + 7);
    const start = await pc.api('memory', { action: 'fileStart', name: 'Половина.pdf', size: bytes.length, hash: sha(bytes) });
    await pc.api('memory', { action: 'filePut', id: start.json.id, idx: 0, data: pieces(bytes)[0] });
    await own.stop({ keep: true });
    const again = await startService({ dir: own.dir });
    try {
      const back = await again.signin(pc.name, pc.password);
      assert.deepEqual((await listed(back)).map((f) => [f.id, f.ready]), [[whole.id, true]]);
      const rest = await back.api('memory', { action: 'filePut', id: start.json.id, idx: 1, data: pieces(bytes)[1] });
      assert.equal(rest.status, 404);
      assert.equal(rest.json.error, 'Файл не найден. Начни загрузку заново.');
    } finally {
      await again.stop();
    }
  });
});

describe('tasks for the computer', () => {
  let service;
  before(async () => { service = await startService(); });
  after(() => service.stop());

  // Ages a claim as if the computer had gone quiet 11 minutes ago.
  const age = (id) => service.sql(`UPDATE queue SET updated = updated - 660000 WHERE id = '${id.replace(/'/g, '')}'`);

  test('a claim nobody finishes returns the task to waiting; the late finish is refused', async () => {
    const phone = await service.signup();
    const pc = await service.signin(phone.name, phone.password);
    const id = (await phone.api('memory', { action: 'queue', text: 'открой калькулятор' })).json.id;
    const token = (await pc.api('memory', { action: 'claim', id })).json.token;
    assert.deepEqual((await pc.api('memory', { action: 'next' })).json.jobs, []);
    await age(id);
    assert.equal((await phone.api('memory', { action: 'jobs' })).json.jobs[0].stage, 'waiting');
    assert.deepEqual((await pc.api('memory', { action: 'next' })).json.jobs.map((j) => j.id), [id]);
    const late = await pc.api('memory', { action: 'finish', id, token, text: 'поздно' });
    assert.deepEqual([late.status, late.json.error], [409, 'Поручение не ждёт ответа']);
    const second = (await pc.api('memory', { action: 'claim', id })).json.token;
    assert.notEqual(second, token);
    assert.equal((await pc.api('memory', { action: 'finish', id, token: second, text: 'Приложение открыто' })).status, 200);
    assert.equal((await phone.api('memory', { action: 'jobs' })).json.jobs[0].result, 'Приложение открыто');
  });

  test('a document request is finished with the uploaded file, which the phone then fetches', async () => {
    const phone = await service.signup();
    const pc = await service.signin(phone.name, phone.password);
    const id = (await phone.api('memory', { action: 'queue', text: 'Смета.pdf', file59: true })).json.id;
    const [job] = (await pc.api('memory', { action: 'next' })).json.jobs;
    assert.deepEqual(job, { id, goal: 'Смета.pdf', file59: true });
    const token = (await pc.api('memory', { action: 'claim', id })).json.token;
    const bytes = randomBytes(1000);
    const file = await upload(pc, bytes);
    assert.equal((await pc.api('memory', { action: 'finish', id, token, text: 'Смета.pdf · 1 КБ · можно скачать в течение часа', fileId: file.id })).status, 200);
    const done = (await phone.api('memory', { action: 'jobs' })).json.jobs[0];
    assert.deepEqual([done.stage, done.file], ['done', file.id]);
    assert.ok((await download(phone, (await listed(phone)).find((f) => f.id === done.file))).equals(bytes));
  });

  test('a task of 100 000 characters is refused and nothing is queued', async () => {
    const phone = await service.signup();
    const res = await phone.api('memory', { action: 'queue', text: 'я'.repeat(100000) });
    assert.deepEqual([res.status, res.json.error], [400, 'Поручение — от 1 до 600 знаков']);
    assert.deepEqual((await phone.api('memory', { action: 'next' })).json.jobs, []);
  });

  test('texts sent to a registered device are listed with their addressee', async () => {
    const a = await service.signup();
    const other = await service.signup();
    const device = randomUUID();
    await a.api('activity', { action: 'device', id: device, name: 'Телефон', enrol: true, proof: randomUUID() });
    assert.equal((await a.api('activity', { action: 'transfer', to: device, text: 'Купить молоко', title: 'От Ноутбук' })).status, 200);
    const item = (await a.api('activity', { action: 'list' })).json.items.find((i) => i.kind === 'transfer');
    assert.deepEqual([item.to, item.title, item.text, item.state], [device, 'От Ноутбук', 'Купить молоко', 'ready']);
    assert.equal((await other.api('activity', { action: 'transfer', to: device, text: 'x', title: 'y' })).status, 404);
    assert.equal((await a.api('activity', { action: 'transfer', to: device, text: 'я'.repeat(11001), title: 'y' })).status, 400);
    assert.deepEqual((await other.api('activity', { action: 'list' })).json.items, []);
    assert.equal((await a.api('activity', { action: 'remove', kind: 'transfer', id: item.id })).status, 200);
    assert.equal((await a.api('activity', { action: 'list' })).json.items.filter((i) => i.kind === 'transfer').length, 0);
  });
});
