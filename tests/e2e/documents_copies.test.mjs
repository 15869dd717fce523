// Changed copies made in the real chat window from files the user picks in the real file
// chooser: PDFs joined and split, a Word text replaced, an Excel cell set; the results read
// back with poppler and unzip. Then bad input: a file past the size limit, Downloads read-only
// and missing: the page's own words, nothing left behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync, rmSync, chmodSync, existsSync, statSync, truncateSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { unzipSync, strFromU8 } from 'fflate';
import { startHost, startServer, waitFor, boxShot, xWindow, showChat } from './harness.mjs';
import { docx, xlsx } from '../pages/office.mjs';

let host, outside, downloads, picks, config;
const main = (script) => host.eval('main', script);
const listing = () => readdirSync(downloads).sort();
const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
const SAVED = 'Сохранено в «Загрузки».';

async function pdf(...texts) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const t of texts) doc.addPage([300, 200]).drawText(t, { x: 40, y: 100, size: 24, font });
  return doc.save();
}

before(async () => {
  outside = await startServer({});
  // As on a desktop with xdg-user-dirs: Downloads is named in user-dirs.dirs, whether or not it is there.
  config = mkdtempSync(path.join(os.tmpdir(), 'tavi-e2e-config-'));
  writeFileSync(path.join(config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  // The file chooser in English whatever the locale, so it is found by its title.
  host = await startHost({ env: { service_origin: outside.origin, XDG_CONFIG_HOME: config, LANGUAGE: 'en' } });
  downloads = path.join(host.home, 'Downloads');
  picks = path.join(host.home, 'picks');
  mkdirSync(downloads);
  mkdirSync(picks);
  writeFileSync(path.join(picks, 'a.pdf'), await pdf('Page A1', 'Page A2'));
  writeFileSync(path.join(picks, 'b.pdf'), await pdf('Page B1', 'Page B2', 'Page B3'));
  // «Иван» split over two runs, the first of them bold.
  writeFileSync(path.join(picks, 'plan.docx'), docx('<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Привет, Ив</w:t></w:r><w:r><w:t>ан!</w:t></w:r></w:p><w:sectPr/>'));
  writeFileSync(path.join(picks, 'budget.xlsx'), xlsx('<row r="1"><c r="A1" t="inlineStr"><is><t>Статья</t></is></c></row><row r="3"><c r="A3"><v>7</v></c></row>'));
  await host.loaded('main');
  await waitFor(() => main('!document.getElementById("boot15") && !document.getElementById("app").hidden'), { what: 'the first render' });
  await showChat(host);
  await waitFor(() => main('!!document.getElementById("plus68")'), { what: 'the composer' });
});

after(async () => {
  await host?.stop();
  await outside?.close();
  if (config) rmSync(config, { recursive: true, force: true });
});

// A real click on the element's middle, in the chat window's own coordinates.
async function click(selector) {
  const at = await waitFor(() => main(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    const b = el && el.getBoundingClientRect();
    return b && b.width ? [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)] : null;
  })()`), { what: `${selector} on screen` });
  xdo('mousemove', '--window', xWindow('Тави AI'), at[0], at[1], 'click', 1);
}

// The GTK chooser the page's file input opens: the path typed into its location field.
async function choose(file) {
  const chooser = await waitFor(() => xdo('search', '--onlyvisible', '--name', '^Select Files?$').trim().split('\n')[0], { what: 'the file chooser' });
  xdo('windowactivate', '--sync', chooser);
  xdo('key', 'ctrl+l');
  xdo('type', file);
  // The completion list may take the first Enter.
  await waitFor(() => {
    try {
      xdo('search', '--onlyvisible', '--name', '^Select Files?$');
    } catch {
      return true;
    }
    xdo('key', 'Return');
    return false;
  }, { interval: 400, what: 'the chooser to close' });
}

// Attaches files one by one through the composer's "+" menu, then sends the text.
async function attachAndSend(files, text) {
  await main(`(() => { closeModal(); for (let b; (b = document.querySelector('[data-unpend]'));) b.click(); return true; })()`);
  await waitFor(() => main(`!document.querySelector('[data-unpend]') && !document.getElementById('modal').open`), { what: 'a clean composer' });
  for (const f of files) {
    await click('#plus68');
    await click('#plusMenu68 [data-plus="1"]');
    await choose(path.join(picks, f));
    await waitFor(() => main(`document.getElementById('pending68').textContent.includes(${JSON.stringify(f)})`), { what: `${f} attached` });
  }
  await main(`(() => { const m = document.getElementById('message68'); m.value = ${JSON.stringify(text)}; m.dispatchEvent(new Event('input', { bubbles: true })); return true; })()`);
  await click('#send68');
  await waitFor(() => main(`document.getElementById('modal').open && !!document.getElementById('kind68')`), { what: 'the documents dialog' });
}

// Fills the dialog's fields, presses "Сохранить копию" and gives the status it ends on and the
// files it added to Downloads.
async function saveCopy({ kind, param = '', text }) {
  const before = existsSync(downloads) ? listing() : [];
  await main(`(() => {
    const kind = document.getElementById('kind68');
    kind.value = ${JSON.stringify(kind)};
    kind.dispatchEvent(new Event('change'));
    document.getElementById('param68').value = ${JSON.stringify(param)};
    ${text === undefined ? '' : `document.getElementById('text68').value = ${JSON.stringify(text)};`}
    document.getElementById('state68').textContent = '';
    return true;
  })()`);
  await click('#save68');
  await waitFor(() => main(`!['', 'Подготовка…'].includes(document.getElementById('state68').textContent)`), { timeout: 30000, what: `${kind} saved` });
  const state = await main(`document.getElementById('state68').textContent`);
  const made = existsSync(downloads) ? listing().filter((n) => !before.includes(n)) : [];
  return { state, made };
}

const pdfText = (file) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).split('\f').map((p) => p.trim()).filter(Boolean);
const pdfPages = (file) => Number(execFileSync('pdfinfo', [file], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);
const closeDialog = () => main(`(() => { closeModal(); return true; })()`);
const originals = () => Object.fromEntries(readdirSync(picks).map((n) => [n, readFileSync(path.join(picks, n)).toString('base64')]));

test('two PDFs attached and "объедини" give one PDF with their pages in order', async () => {
  const was = originals();
  await attachAndSend(['a.pdf', 'b.pdf'], 'объедини');
  assert.equal(await main(`document.getElementById('names68').textContent`), 'a.pdf · b.pdf');
  assert.deepEqual(await main(`[...document.querySelectorAll('#kind68 option')].map((o) => o.value)`), ['merge', 'zip']);
  const { state, made } = await saveCopy({ kind: 'merge' });
  assert.equal(state, SAVED);
  assert.equal(made.length, 1);
  assert.match(made[0], /^Tavi-\d{13}\.pdf$/);
  const file = path.join(downloads, made[0]);
  assert.equal(pdfPages(file), 5);
  assert.deepEqual(pdfText(file), ['Page A1', 'Page A2', 'Page B1', 'Page B2', 'Page B3']);
  boxShot('documents-merge', await host.window('main'));
  await closeDialog();
  assert.deepEqual(originals(), was);
});

test('a format named in the message is the one chosen in the dialog', async () => {
  await attachAndSend(['plan.docx'], 'упакуй в zip');
  assert.equal(await main(`document.getElementById('kind68').value`), 'zip');
  const { state, made } = await saveCopy({ kind: 'zip' });
  assert.equal(state, SAVED);
  const listed = execFileSync('unzip', ['-Z1', path.join(downloads, made[0])], { encoding: 'utf8' }).trim();
  assert.equal(listed, '1-plan.docx');
  execFileSync('unzip', ['-tq', path.join(downloads, made[0])]);
  await closeDialog();
});

test('pages are extracted from one PDF; a range past its end is refused and saves nothing', async () => {
  await attachAndSend(['b.pdf'], 'извлеки страницы');
  assert.deepEqual(await main(`[...document.querySelectorAll('#kind68 option')].map((o) => o.value)`), ['split', 'zip']);
  assert.equal(await main(`document.getElementById('param68').placeholder`), 'Страницы, например 1-3');
  for (const [param, pages] of [['2-4', null], ['0', null], ['2–3', ['Page B2', 'Page B3']], ['3', ['Page B3']]]) {
    const { state, made } = await saveCopy({ kind: 'split', param });
    if (!pages) {
      assert.deepEqual([state, made], ['Укажи диапазон страниц, например 2-4', []], param);
      continue;
    }
    assert.equal(state, SAVED, param);
    assert.equal(made.length, 1, param);
    assert.equal(pdfPages(path.join(downloads, made[0])), pages.length, param);
    assert.deepEqual(pdfText(path.join(downloads, made[0])), pages, param);
  }
  await closeDialog();
});

test('"Иван" over two runs of a Word document is replaced in a copy, the bold run kept', async () => {
  const was = originals();
  await attachAndSend(['plan.docx'], '');
  assert.deepEqual(await main(`[...document.querySelectorAll('#kind68 option')].map((o) => o.value)`), ['replace', 'append', 'zip']);
  // Not found first: nothing is saved.
  assert.deepEqual(await saveCopy({ kind: 'replace', param: 'Пётр', text: 'Иван' }), { state: 'В абзацах не найден точный текст.', made: [] });
  const { state, made } = await saveCopy({ kind: 'replace', param: 'Иван', text: 'Пётр' });
  assert.equal(state, SAVED);
  assert.match(made[0], /^Tavi-\d{13}\.docx$/);
  const file = path.join(downloads, made[0]);
  execFileSync('unzip', ['-tq', file]);
  const xml = strFromU8(unzipSync(readFileSync(file))['word/document.xml']);
  assert.match(xml, /<w:r><w:rPr><w:b\/><\/w:rPr><w:t xml:space="preserve">Привет, Пётр<\/w:t><\/w:r><w:r><w:t xml:space="preserve">!<\/w:t><\/w:r><\/w:p><w:sectPr\/>/);
  boxShot('documents-replace', await host.window('main'));
  await closeDialog();
  assert.deepEqual(originals(), was);
});

test('a cell is set through the dialog\'s own chooser: the missing row is made in order', async () => {
  const was = originals();
  await main(`(() => { files68(); return true; })()`);
  await click('.pick68 span');
  await choose(path.join(picks, 'budget.xlsx'));
  await waitFor(() => main(`document.getElementById('names68').textContent === 'budget.xlsx'`), { what: 'the workbook chosen' });
  assert.deepEqual(await main(`[...document.querySelectorAll('#kind68 option')].map((o) => o.value)`), ['cell', 'zip']);
  assert.deepEqual(await saveCopy({ kind: 'cell', param: 'b2', text: '150' }), { state: 'Укажи адрес ячейки, например B2.', made: [] });
  const { state, made } = await saveCopy({ kind: 'cell', param: 'B2', text: '150' });
  assert.equal(state, SAVED);
  assert.match(made[0], /^Tavi-\d{13}\.xlsx$/);
  const file = path.join(downloads, made[0]);
  execFileSync('unzip', ['-tq', file]);
  const sheet = strFromU8(unzipSync(readFileSync(file))['xl/worksheets/sheet1.xml']);
  assert.match(sheet, /<\/row><row r="2"><c r="B2" t="n"><v>150<\/v><\/c><\/row><row r="3">/);
  assert.doesNotMatch(sheet, /<dimension/);
  boxShot('documents-cell', await host.window('main'));
  await closeDialog();
  assert.deepEqual(originals(), was);
});

test('a 25 MiB PDF chosen in the dialog is refused before it is read', async () => {
  const big = path.join(picks, 'big.pdf');
  writeFileSync(big, '%PDF-1.7\n');
  truncateSync(big, 25 * 1024 * 1024);
  try {
    await main(`(() => { files68(); return true; })()`);
    await click('.pick68 span');
    await choose(big);
    await waitFor(() => main(`document.getElementById('names68').textContent === 'big.pdf'`), { what: 'the PDF chosen' });
    assert.deepEqual(await saveCopy({ kind: 'split', param: '1' }), { state: 'Выбери файлы общим размером до 24 МБ', made: [] });
    await closeDialog();
  } finally {
    rmSync(big);
  }
});

// Everything under the home the host writes as files, but its own data and cache folders.
function userFiles(dir = host.home, out = []) {
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (dir === host.home && ['data', 'cache', 'config', 'control.sock'].includes(name)) continue;
    if (statSync(p).isDirectory()) userFiles(p, out);
    else out.push(p);
  }
  return out.sort();
}

// Root writes into a folder whatever its mode: then the folder is mounted read-only instead.
function readOnly(dir) {
  if (process.getuid() !== 0) {
    chmodSync(dir, 0o555);
    return () => chmodSync(dir, 0o755);
  }
  execFileSync('mount', ['--bind', dir, dir], { stdio: 'pipe' });
  const undo = () => execFileSync('umount', [dir]);
  try {
    execFileSync('mount', ['-o', 'remount,bind,ro', dir], { stdio: 'pipe' });
  } catch (e) {
    undo();
    throw e;
  }
  return undo;
}

test('Downloads read-only or missing: the page says so and nothing is left anywhere', async (t) => {
  const cases = [
    ['read-only', () => readOnly(downloads), 'Не удалось сохранить файл в «Загрузки»', 'Не удалось сохранить файл в «Загрузки»'],
    ['missing', () => { rmSync(downloads, { recursive: true }); return () => mkdirSync(downloads); }, 'Нет папки загрузок', 'Нет папки загрузок'],
  ];
  for (const [what, spoil, saving, downloading] of cases) {
    let undo;
    try {
      undo = spoil();
    } catch (e) {
      t.skip(`${what}: ${e.message}`);
      continue;
    }
    const files = userFiles();
    try {
      await main(`(() => { files68('Отчёт за неделю', [], 'docx'); return true; })()`);
      const { state, made } = await saveCopy({ kind: 'docx' });
      assert.deepEqual([state, made], [saving, []], what);
      if (what === 'read-only') boxShot('documents-readonly', await host.window('main'));
      // A download the page starts itself hears the same.
      const heard = await main(`download68(new TextEncoder().encode('BEGIN:VCALENDAR'), 'tavi.ics').then(() => 'saved', (e) => e.message)`);
      assert.equal(heard, downloading, what);
      assert.deepEqual(userFiles(), files, what);
      await closeDialog();
    } finally {
      undo();
    }
    // Once the folder is back, the next save goes through.
    await main(`(() => { files68('Отчёт за неделю', [], 'txt'); return true; })()`);
    const again = await saveCopy({ kind: 'txt' });
    assert.equal(again.state, SAVED, what);
    assert.equal(readFileSync(path.join(downloads, again.made[0]), 'utf8'), 'Отчёт за неделю');
    await closeDialog();
  }
});
