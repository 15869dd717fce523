// Documents made in the real chat window with the real kits under its script policy, saved
// into Downloads through the host; page downloads get a free name and the page hears of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startHost, startServer, waitFor, screenshot, showChat } from './harness.mjs';

let host, outside, downloads;
const main = (script) => host.eval('main', script);
const listing = () => readdirSync(downloads).sort();

before(async () => {
  outside = await startServer({});
  host = await startHost({ env: { service_origin: outside.origin } });
  downloads = path.join(host.home, 'Downloads');
  mkdirSync(downloads);
  await host.loaded('main');
  await waitFor(() => main('!document.getElementById("boot15") && !document.getElementById("app").hidden'), { what: 'the first render' });
  await showChat(host);
});

after(async () => {
  await host?.stop();
  await outside?.close();
});

// Opens the dialog with a text, picks the format, saves, and gives the status it ends on.
async function make(kind, text) {
  await main(`(() => { files68(${JSON.stringify(text)}, [], ${JSON.stringify(kind)}); return true; })()`);
  await main(`(() => { document.getElementById('save68').click(); return true; })()`);
  await waitFor(() => main(`!['', 'Подготовка…'].includes(document.getElementById('state68').textContent)`), { timeout: 60000, what: `${kind} made` });
  return main(`document.getElementById('state68').textContent`);
}

const SIGNATURE = { docx: 'PK\x03\x04', xlsx: 'PK\x03\x04', pptx: 'PK\x03\x04', pdf: '%PDF-', txt: 'Заголовок' };

test('the kits load only when first needed', async () => {
  assert.deepEqual(await main(`[typeof window.docx, typeof window.ExcelJS, typeof window.PptxGenJS, typeof window.PDFLib]`), ['undefined', 'undefined', 'undefined', 'undefined']);
});

test('each format lands in Downloads with its signature and opens with a reader', async () => {
  const text = 'Заголовок\nПервая строка | 12\nВторая строка | 13\n\nВторой слайд\nещё текст';
  for (const kind of ['docx', 'xlsx', 'pptx', 'pdf', 'txt']) {
    const before = listing();
    assert.equal(await make(kind, text), 'Сохранено в «Загрузки».', kind);
    if (kind === 'docx') screenshot('documents-dialog');
    const made = listing().filter((n) => !before.includes(n));
    assert.equal(made.length, 1, kind);
    assert.match(made[0], new RegExp(`^Tavi-\\d{13}\\.${kind}$`));
    const file = path.join(downloads, made[0]);
    const bytes = readFileSync(file);
    assert.equal(bytes.subarray(0, Buffer.byteLength(SIGNATURE[kind])).toString(), SIGNATURE[kind], kind);
    // The PDF holds its text as one picture per page.
    if (kind === 'pdf') assert.match(execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }), /^\s+1\s+0\s+image\s+1240\s+1754\s+rgb\s+3\s+8\s+jpeg\s/m);
    if (kind === 'pdf') assert.match(execFileSync('pdfinfo', [file], { encoding: 'utf8' }), /^Pages:\s+1$/m);
    else if (kind !== 'txt') execFileSync('unzip', ['-tq', file]);
  }
  // Loaded under the page's own policy, without eval.
  assert.match(await main(`document.querySelector('meta[http-equiv="Content-Security-Policy"]').content`), /script-src 'self' 'wasm-unsafe-eval';/);
  assert.deepEqual(await main(`[typeof window.docx, typeof window.ExcelJS, typeof window.PptxGenJS, typeof window.PDFLib]`), ['object', 'object', 'function', 'object']);
});

test('a second document of the same name gets a new name and the first stays', async () => {
  await main(`(() => { window.realNow68 = Date.now; Date.now = () => 1700000000000; return true; })()`);
  try {
    assert.equal(await make('txt', 'первый'), 'Сохранено в «Загрузки».');
    assert.equal(await make('txt', 'второй'), 'Сохранено в «Загрузки».');
  } finally {
    await main(`(() => { Date.now = window.realNow68; return true; })()`);
  }
  assert.equal(readFileSync(path.join(downloads, 'Tavi-1700000000000.txt'), 'utf8'), 'первый');
  assert.equal(readFileSync(path.join(downloads, 'Tavi-1700000000000 (2).txt'), 'utf8'), 'второй');
});

test('a page download of a fixed name lands under a free name and the page learns it', async () => {
  writeFileSync(path.join(downloads, 'tavi.ics'), 'earlier');
  const names = await main(`(async () => [
    await download68(new TextEncoder().encode('BEGIN:VCALENDAR 1'), 'tavi.ics'),
    await download68(new TextEncoder().encode('BEGIN:VCALENDAR 2'), 'tavi.ics'),
  ])()`);
  assert.deepEqual(names, ['tavi (2).ics', 'tavi (3).ics']);
  assert.equal(readFileSync(path.join(downloads, 'tavi.ics'), 'utf8'), 'earlier');
  assert.equal(readFileSync(path.join(downloads, 'tavi (2).ics'), 'utf8'), 'BEGIN:VCALENDAR 1');
  assert.equal(readFileSync(path.join(downloads, 'tavi (3).ics'), 'utf8'), 'BEGIN:VCALENDAR 2');
});

test('pictures: resized without enlarging, WebP refused as unavailable, a broken picture refused', async () => {
  const result = await main(`(async () => {
    const c = document.createElement('canvas'); c.width = 8000; c.height = 2000;
    c.getContext('2d').fillRect(0, 0, 10, 10);
    const png = await new Promise((r) => c.toBlob(r, 'image/png'));
    const file = new File([png], 'a.png', { type: 'image/png' });
    const out = await image68(file, 'image/png');
    const img = await createImageBitmap(new Blob([out]));
    const small = await image68(new File([await image68(file, 'image/png', 100)], 'b.png', { type: 'image/png' }), 'image/jpeg');
    const smallImg = await createImageBitmap(new Blob([small]));
    const fail = async (f) => { try { await f(); return 'made'; } catch (e) { return e.message; } };
    return [img.width, img.height, smallImg.width, small[0], small[1],
      await fail(() => image68(file, 'image/webp')),
      await fail(() => image68(new File([new Uint8Array([1, 2, 3])], 'x.png', { type: 'image/png' }), 'image/png'))];
  })()`);
  assert.deepEqual(result, [4096, 1024, 100, 0xff, 0xd8, 'Этот формат недоступен', 'Не удалось прочитать изображение']);
});
