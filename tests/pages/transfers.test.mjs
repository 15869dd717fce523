// Files between devices and the hand-off shelf in the chat page, against a fake service.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage, until } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const html = readFileSync(path.join(root, 'web/client/app.html'), 'utf8');
const kits = existsSync(path.join(root, 'tools/kits.json')) ? JSON.parse(readFileSync(path.join(root, 'tools/kits.json'), 'utf8')) : {};
const ORDER = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1])
  .filter((s) => kits['client/' + s] !== undefined || existsSync(path.join(root, 'web/client', s)));
const PIECE = 393216;
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The service's file store: pieces kept by index; `fail(action, body)` may answer an error.
function fileService({ fail } = {}) {
  const s = { files: new Map(), calls: [], fail, shelf: null };
  s.answer = (command, args) => {
    if (command !== 'cloud_api') return null;
    const body = JSON.parse(args.body);
    if (args.action === 'state') return JSON.stringify({ code: 'u1', identity: {}, profile: {} });
    if (args.action !== 'memory') return JSON.stringify({ items: [] });
    s.calls.push(body.action);
    const failed = s.fail?.(body);
    if (failed) return typeof failed === 'string' ? JSON.stringify({ error: failed }) : failed;
    const f = s.files.get(body.id);
    switch (body.action) {
      case 'fileStart': {
        const id = 'f' + (s.files.size + 1);
        s.files.set(id, { id, name: body.name, size: body.size, hash: body.hash, pieces: [], ready: false, expires: Date.UTC(2030, 0, 1, 12, 30) });
        return JSON.stringify({ id });
      }
      case 'filePut':
        f.pieces[body.idx] = Buffer.from(body.data, 'base64');
        f.ready = f.pieces.filter(Boolean).length === Math.ceil(f.size / PIECE);
        return JSON.stringify({ ok: true, ready: f.ready });
      case 'fileList':
        return JSON.stringify({ files: [...s.files.values()].map(({ pieces, ...rest }) => rest) });
      case 'fileGet':
        return JSON.stringify({ data: f.pieces[body.idx].toString('base64') });
      case 'fileDelete':
        s.files.delete(body.id);
        return JSON.stringify({ ok: true });
      case 'handoffSave':
        s.shelf = { kind: body.kind, text: body.text, stamp: 7 };
        return JSON.stringify({ ok: true, stamp: 7 });
      case 'handoffLoad':
        return JSON.stringify(s.shelf ?? { text: '' });
      case 'handoffClear':
        s.shelf = null;
        return JSON.stringify({ ok: true });
      default:
        return JSON.stringify({ error: 'Неизвестное действие' });
    }
  };
  return s;
}

async function page(service, { cloud = true } = {}) {
  const saved = [];
  const p = loadPage('client/app.html', {
    storage: cloud ? { cloud18: 'on' } : {},
    answer: service.answer,
    scripts: ORDER,
    setup(w) {
      w.taviPlatform = 'linux';
      w.crypto.subtle ??= globalThis.crypto.subtle;
      const blobs = new Map();
      w.URL.createObjectURL = (blob) => { const url = 'blob:x/' + blobs.size; blobs.set(url, blob); return url; };
      w.URL.revokeObjectURL = () => {};
      w.HTMLAnchorElement.prototype.click = function () { if (this.download) saved.push({ name: this.download, blob: blobs.get(this.href) }); };
    },
  });
  // Files the page saved: through the host into Downloads, or as a browser download.
  p.saved = async () => [
    ...p.calls.filter(([c]) => c === 'save_parcel').map(([, a]) => ({ name: a.name, sha: sha(Buffer.from(a.data, 'base64')) })),
    ...await Promise.all(saved.map(async (f) => ({ name: f.name, sha: sha(Buffer.from(await f.blob.arrayBuffer())) }))),
  ];
  p.settle = async () => { for (let i = 0; i < 40; i++) await new Promise((r) => setImmediate(r)); };
  await until(() => !p.el('boot15') && p.el('work'), 'the first render');
  p.status = () => p.document.querySelector('#modal .t58Status')?.textContent;
  p.idle = () => until(() => !p.document.querySelector('#modal .t58 [data-t58="send"]')?.disabled, 'the operation to end');
  // "Скачать" of one listed file in the dialog; answers the status line after.
  p.fetch = async (id) => {
    p.window.transfers58();
    await p.settle();
    await p.idle();
    p.document.querySelector(`#modal [data-t58-get="${id}"]`).click();
    await p.settle();
    await p.idle();
    return p.status();
  };
  // Picks a file in the dialog's file field.
  p.send = async (bytes, name = 'смета.pdf') => {
    const input = p.document.querySelector('#modal .t58File');
    Object.defineProperty(input, 'files', { value: [new p.window.File([bytes], name)], configurable: true });
    input.dispatchEvent(new p.window.Event('change'));
    await p.settle();
    await p.idle();
  };
  return p;
}

const bytesOf = (n, seed = 7) => Uint8Array.from({ length: n }, (_, i) => (i * seed + (i >> 8)) & 255);

describe('file transfer', () => {
  test('a 393217-byte file goes in two pieces with its hash and comes back whole', async () => {
    const service = fileService();
    const p = await page(service);
    p.window.transfers58();
    await p.settle();
    await p.idle();
    assert.equal(p.document.querySelector('#modal .t58List').textContent.trim(), 'Файлов пока нет');
    const bytes = bytesOf(PIECE + 1);
    await p.send(bytes);
    assert.deepEqual(service.calls.filter((c) => c !== 'fileList'), ['fileStart', 'filePut', 'filePut']);
    const stored = [...service.files.values()][0];
    assert.equal(stored.hash, sha(bytes));
    assert.equal(p.status(), 'Готово. На другом устройстве нажми «Обновить».');
    assert.match(p.document.querySelector('#modal .t58List li').textContent, /^смета\.pdf · 385 КБ · до \d\d:\d\d/);

    p.document.querySelector('#modal [data-t58-get]').click();
    await p.settle();
    await p.idle();
    assert.match(p.status(), /Загрузки/);
    assert.deepEqual(await p.saved(), [{ name: 'смета.pdf', sha: sha(bytes) }]);
  });

  test('an empty file and one of 10485761 bytes are refused before anything is sent', async () => {
    const service = fileService();
    const p = await page(service);
    p.window.transfers58();
    await p.settle();
    await p.idle();
    for (const size of [0, 10485761]) {
      await p.send(new Uint8Array(size));
      assert.equal(p.status(), 'Выбери непустой файл до 10 МБ.');
    }
    assert.deepEqual(service.calls.filter((c) => c !== 'fileList'), []);
  });

  test('an upload cut off midway deletes the partial file and says why', async () => {
    let puts = 0;
    const service = fileService({ fail: (b) => (b.action === 'filePut' && ++puts === 2 ? { then: (_, no) => no('Нет связи') } : null) });
    const p = await page(service);
    p.window.transfers58();
    await p.settle();
    await p.idle();
    await p.send(bytesOf(PIECE * 2));
    assert.equal(p.status(), 'Нет связи');
    assert.ok(service.calls.includes('fileDelete'));
    assert.equal(service.files.size, 0, 'no half file stays on the service');
  });

  test('a download saves nothing when the hash is wrong or missing, or the link drops midway', async () => {
    const bytes = bytesOf(PIECE + 10);
    for (const [what, change] of [
      ['wrong hash', (f) => { f.hash = sha(Buffer.from('другое')); }],
      ['no hash', (f) => { f.hash = ''; }],
      ['a changed piece', (f) => { f.pieces[1] = Buffer.alloc(10, 1); }],
      ['a short piece', (f) => { f.pieces[1] = Buffer.alloc(5); }],
    ]) {
      const service = fileService();
      service.files.set('f1', { id: 'f1', name: 'a.bin', size: bytes.length, hash: sha(bytes), ready: true, expires: Date.now() + 3600000,
        pieces: [Buffer.from(bytes.subarray(0, PIECE)), Buffer.from(bytes.subarray(PIECE))] });
      change(service.files.get('f1'));
      const p = await page(service);
      assert.equal(await p.fetch('f1'), 'Контрольная сумма не совпадает. Повтори загрузку.', what);
      assert.deepEqual(await p.saved(), [], what);
    }
    const service = fileService({ fail: (b) => (b.action === 'fileGet' && b.idx === 1 ? 'Срок хранения истёк или файл удалён. Попроси прислать его ещё раз.' : null) });
    service.files.set('f1', { id: 'f1', name: 'a.bin', size: bytes.length, hash: sha(bytes), ready: true, expires: Date.now() + 3600000, pieces: [Buffer.from(bytes.subarray(0, PIECE))] });
    const p = await page(service);
    assert.match(await p.fetch('f1'), /Срок хранения истёк/);
    assert.deepEqual(await p.saved(), []);
  });

  test('in device mode every file call asks to sign in on both devices', async () => {
    const p = await page(fileService(), { cloud: false });
    p.window.transfers58();
    await p.settle();
    await p.idle();
    assert.equal(p.status(), 'Войди в облачный аккаунт на обоих устройствах.');
  });
});

describe('the hand-off shelf', () => {
  test('a text left on one page is taken on another; the look goes as a pair and is applied', async () => {
    const service = fileService();
    const laptop = await page(service);
    laptop.window.localStorage.setItem('look7', JSON.stringify([255, 60, 40, 1, 2, 3, 1, 2, 3]));
    laptop.window.handoff68();
    laptop.document.querySelector('#modal .h68Text').value = 'Письмо начальнику: завтра буду позже.';
    laptop.document.querySelector('#modal [data-h68="text"]').click();
    await laptop.settle();
    assert.deepEqual([service.shelf.kind, service.shelf.text], ['draft', 'Письмо начальнику: завтра буду позже.']);
    assert.equal(laptop.el('toast').textContent, 'Готово. На другом устройстве открой «+» → «Продолжить» → «Забрать с полки».');

    const phone = await page(service);
    phone.window.handoff68();
    phone.document.querySelector('#modal [data-h68="take"]').click();
    await phone.settle();
    assert.equal(phone.document.querySelector('#modal .shelfText68').textContent, 'Письмо начальнику: завтра буду позже.');
    phone.document.querySelector('#modal [data-shelf="paste"]').click();
    await phone.settle();
    assert.equal(phone.window.eval('draft'), 'Письмо начальнику: завтра буду позже.');

    laptop.window.handoff68();
    laptop.document.querySelector('#modal [data-h68="look"]').click();
    await laptop.settle();
    assert.deepEqual(JSON.parse(service.shelf.text), [[255, 60, 40, 1, 2, 3, 1, 2, 3], []]);
    phone.window.handoff68();
    phone.document.querySelector('#modal [data-h68="take"]').click();
    await phone.settle();
    assert.match(phone.document.querySelector('#modal .shelf68').textContent, /Сохранён образ Тави/);
    phone.document.querySelector('#modal [data-shelf="look"]').click();
    assert.equal(phone.window.localStorage.getItem('look7'), '[255,60,40,1,2,3,1,2,3]');
    assert.equal(phone.window.localStorage.getItem('outfit9'), '[]');

    phone.window.handoff68();
    phone.document.querySelector('#modal [data-h68="take"]').click();
    await phone.settle();
    phone.document.querySelector('#modal [data-shelf="drop"]').click();
    await phone.settle();
    assert.equal(service.shelf, null);
    phone.document.querySelector('#modal [data-h68="take"]').click();
    await phone.settle();
    assert.equal(phone.document.querySelector('#modal .shelf68').textContent, 'Полка пуста');
  });

  test('a look outside its ranges or of the wrong length is refused and nothing is stored', async () => {
    const p = await page(fileService());
    const good = [3247615, 100, 100, 0, 0, 1, 0, 6, 0];
    for (const text of [JSON.stringify([good.slice(0, 8), []]), JSON.stringify([good, [[1, 0, 45, 0]]]), JSON.stringify([[...good.slice(0, 8), 25], []]),
      JSON.stringify([good, Array(19).fill([1, 0, 45, 0, 0])]), JSON.stringify([[1.5, ...good.slice(1)], []]), 'не JSON', JSON.stringify(good)]) {
      p.window.applyLook68(text);
      assert.equal(p.el('toast').textContent, 'Не удалось прочитать образ', text);
    }
    assert.equal(p.window.localStorage.getItem('look7'), null);
    p.window.applyLook68(JSON.stringify([good, [[18, 16777216, 175, 200, 200]]]));
    assert.equal(p.el('toast').textContent, 'Образ применён');
  });

  test('outside the cloud the shelf is not offered', async () => {
    const p = await page(fileService(), { cloud: false });
    p.window.handoff68();
    assert.equal(p.el('toast').textContent, 'Для этой функции войди в облачный аккаунт');
    assert.equal(p.document.querySelector('#modal .handoff68'), null);
  });
});
