// The chat's documents made with the real kits: each format made and read back, the limits
// and their messages, the changed copies through the quick panel's edit code, and saving.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { unzipSync, strFromU8 } from 'fflate';
import { PDFDocument } from 'pdf-lib';
import { chatPage } from './chat_page.mjs';
import { pageSource, until } from './page.mjs';
import { docx } from './office.mjs';

// The page's own rounds run on real time too; they end with the file.
const timers = new Set();
after(() => timers.forEach((t) => clearTimeout(t)));

// The chat page with kits loaded the way load68 would and real timers for the writers.
function page(answer = () => null) {
  const p = chatPage({ device: true });
  const w = p.window;
  const host = [];
  w.taviHost.invoke = (c, a) => {
    host.push([c, a]);
    try { return Promise.resolve(answer(c, a)); } catch (e) { return Promise.reject(e); }
  };
  w.setTimeout = (f, ms, ...a) => timers.add(setTimeout(f, ms, ...a)) && [...timers].pop();
  w.clearTimeout = (id) => clearTimeout(id);
  w.setImmediate = setImmediate;
  const loaded = [];
  w.load68 = async (name) => {
    if (!loaded.includes(name)) w.eval(pageSource(`client/kits68/${name}.js`));
    loaded.push(name);
  };
  return { w, host, loaded };
}

const parts = (bytes) => Object.fromEntries(Object.entries(unzipSync(bytes)).map(([k, v]) => [k, strFromU8(v)]));
const xmlOk = (w, text) => w.document && new w.DOMParser().parseFromString(text, 'application/xml').getElementsByTagName('parsererror').length === 0;
const file = (w, bytes, name, type = '') => new w.File([bytes], name, { type });
const long = (lines) => Array.from({ length: lines }, (_, i) => `Строка ${i + 1} — немного текста, чтобы страница заполнилась.`).join('\n');

async function pdfOf(pages) {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) doc.addPage([200, 200]).drawText(`p${i + 1}`);
  return doc.save();
}

describe('new documents', () => {
  const { w } = page();

  test('Word: the first short line is the title, "#" lines headings, each paragraph 150 twips after', async () => {
    for (const text of ['# Отчёт\nПервый абзац\n## Итоги\nВсё хорошо', '# Отчёт\n' + long(900)]) {
      const xml = parts(await w.create68('docx', text))['word/document.xml'];
      assert.ok(xmlOk(w, xml));
      assert.match(xml, /<w:pStyle w:val="Title"\/>.*?<w:t[^>]*>Отчёт<\/w:t>/s);
      assert.doesNotMatch(xml, />#/);
      assert.equal((xml.match(/<w:p>|<w:p /g) || []).length, text.split('\n').length);
      assert.equal((xml.match(/w:after="150"/g) || []).length, text.split('\n').length);
    }
    const xml = parts(await w.create68('docx', 'Первая\n# Раздел'))['word/document.xml'];
    assert.match(xml, /<w:pStyle w:val="Heading2"\/>.*?Раздел/s);
    const titled = parts(await w.create68('docx', 'x'.repeat(95)))['word/document.xml'];
    assert.doesNotMatch(titled, /Title/);
  });

  test('text with NUL, other controls and lone surrogates still makes well-formed documents', async () => {
    const text = 'Начало\0 и\u0007 конец \uD800 половина \uDC00 пары 😀';
    const xml = parts(await w.create68('docx', text))['word/document.xml'];
    assert.ok(xmlOk(w, xml));
    assert.match(xml, /Начало и конец \uFFFD половина \uFFFD пары 😀/);
    const sheet = parts(await w.create68('xlsx', 'а;б\n' + text + ';1'))['xl/sharedStrings.xml'];
    assert.ok(xmlOk(w, sheet));
    assert.equal(new TextDecoder().decode(await w.create68('txt', 'a\0b\uD800')), 'ab\uFFFD');
  });

  test('rows: separator lines dropped, outer bars removed, cells split at tab, bar or semicolon', () => {
    const rows = w.rows68('| Имя | Сумма |\n|---|:---:|\n| Аня | 10,5 |\n\nБоря;007\tx\n  - - -  \n');
    assert.deepEqual(JSON.parse(JSON.stringify(rows)), [['Имя', 'Сумма'], ['Аня', '10,5'], ['Боря', '007', 'x']]);
  });

  test('Excel: sheet "Данные", numbers after the first row only, header bold white on 233451 and frozen', async () => {
    const files = parts(await w.create68('xlsx', 'Год;Сумма;Код\n2024;10,5;007\n2025;123456789012;12'));
    const sheet = files['xl/worksheets/sheet1.xml'];
    assert.match(files['xl/workbook.xml'], /name="Данные"/);
    assert.match(sheet, /<pane[^>]*ySplit="1"[^>]*state="frozen"/);
    assert.match(sheet, /<c r="A2"[^>]*><v>2024<\/v>/);
    assert.match(sheet, /<c r="B2"[^>]*><v>10.5<\/v>/);
    assert.match(sheet, /<c r="C2"[^>]*t="s"/);  // a leading zero keeps it text
    assert.match(sheet, /<c r="B3"[^>]*t="s"/);  // twelve digits stay text
    assert.match(sheet, /<c r="A1"[^>]*t="s"/);
    assert.match(sheet, /<col [^>]*width="26/);
    assert.match(files['xl/styles.xml'], /FF233451/);
    assert.match(files['xl/styles.xml'], /<b\/>.*?FFFFFFFF|FFFFFFFF.*?<b\/>/s);
    const big = parts(await w.create68('xlsx', Array.from({ length: 2000 }, (_, i) => `${i};x;y`).join('\n')))['xl/worksheets/sheet1.xml'];
    assert.match(big, /<row r="2000"/);
  });

  test('tables past the limits are refused', async () => {
    const cases = [
      Array.from({ length: 2001 }, (_, i) => `${i};x`).join('\n'),
      Array.from({ length: 81 }, (_, i) => i).join(';'),
      Array.from({ length: 1000 }, () => Array.from({ length: 1000 }, () => '1').join(';')).join('\n'),
    ];
    for (const text of cases) await assert.rejects(w.create68('xlsx', text), { message: 'Таблица слишком велика' });
  });

  test('PowerPoint: wide slides, one per blank-line block, header with the number, title and body', async () => {
    const files = parts(await w.create68('pptx', '# Начало\nО чём речь\n\nВторой\nПункт 1\nПункт 2'));
    const slides = Object.keys(files).filter((n) => /^ppt\/slides\/slide\d+\.xml$/.test(n));
    assert.equal(slides.length, 2);
    assert.match(files['ppt/presentation.xml'], /<p:sldSz cx="12192000" cy="6858000"/);
    const first = files['ppt/slides/slide1.xml'];
    assert.match(first, /ТАВИ {5}\/ {5}01/);
    assert.match(first, /<a:t>Начало<\/a:t>/);
    assert.match(first, /162139/);
    assert.match(files['ppt/slides/slide2.xml'], /ТАВИ {5}\/ {5}02.*Второй.*Пункт 1.*Пункт 2/s);
    assert.match(files['ppt/slides/slide2.xml'], /F2F5FB/);
    const forty = Array.from({ length: 40 }, (_, i) => `Слайд ${i + 1}\nтекст`).join('\n\n');
    const many = parts(await w.create68('pptx', forty));
    assert.equal(Object.keys(many).filter((n) => /^ppt\/slides\/slide\d+\.xml$/.test(n)).length, 40);
    await assert.rejects(w.create68('pptx', forty + '\n\nЛишний'), { message: 'До 40 слайдов' });
  });

  test('an unknown kind asks for a format', async () => {
    await assert.rejects(w.create68('rtf', 'x'), { message: 'Выбери формат' });
  });
});

describe('changed copies', () => {
  const { w } = page();

  test('ZIP: entries numbered with path characters replaced, at level 1', async () => {
    const zip = await w.process68('zip', [file(w, 'один', 'a/b:c.txt'), file(w, 'два', 'd\\e.txt')]);
    const files = parts(zip);
    assert.deepEqual(Object.keys(files), ['1-a_b_c.txt', '2-d_e.txt']);
    assert.equal(files['1-a_b_c.txt'], 'один');
  });

  test('inputs over 24 MiB are refused before any is read', async () => {
    let read = 0;
    const big = (name) => ({ name, size: 15 * 1024 * 1024, arrayBuffer: async () => { read++; return new ArrayBuffer(0); } });
    for (const kind of ['merge', 'zip', 'png']) await assert.rejects(w.process68(kind, [big('a.pdf'), big('b.pdf')], '', ''), { message: 'Выбери файлы общим размером до 24 МБ' });
    assert.equal(read, 0);
  });

  test('PDF pages: split takes N or N-M within the document, merge keeps the order', async () => {
    const three = file(w, await pdfOf(3), 'a.pdf');
    const count = async (bytes) => (await PDFDocument.load(Uint8Array.from(bytes))).getPageCount();
    assert.equal(await count(await w.process68('split', [three], '2', '')), 1);
    assert.equal(await count(await w.process68('split', [three], '1–3', '')), 3);
    for (const bad of ['2-4', '0', '3-2', 'x', '']) await assert.rejects(w.process68('split', [three], bad, ''), { message: 'Укажи диапазон страниц, например 2-4' });
    assert.equal(await count(await w.process68('merge', [three, file(w, await pdfOf(2), 'b.pdf')], '', '')), 5);
    await assert.rejects(w.process68('merge', [file(w, await pdfOf(200), 'a.pdf'), file(w, await pdfOf(101), 'b.pdf')], '', ''), { message: 'До 300 страниц' });
  });

  test('Word and Excel copies go through the shared edit: split runs replaced, lower-case address refused', async () => {
    const word = file(w, docx('<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Ив</w:t></w:r><w:r><w:t>ан пришёл</w:t></w:r></w:p>'), 'a.docx');
    const xml = parts(await w.process68('replace', [word], 'Иван', 'Пётр'))['word/document.xml'];
    assert.match(xml, /<w:b\/><\/w:rPr><w:t[^>]*>Пётр<\/w:t>.*<w:t[^>]*>ан пришёл|<w:t[^>]*>Пётр<\/w:t><\/w:r><w:r><w:t[^>]*> пришёл/s);
    assert.match(xml, /<w:b\/>/);
    await assert.rejects(w.process68('append', [word], '', 'a\uD800'), { message: 'Проверь текст для вставки.' });
    await assert.rejects(w.process68('cell', [word], 'b2', '5'), { message: 'Укажи адрес ячейки, например B2.' });
  });
});

describe('saving', () => {
  test('on the desktop host: save_parcel with base64; a taken name gets a number; other refusals pass through', async () => {
    const taken = new Set(['Tavi-1.txt']);
    const { w, host: calls } = page((c, a) => {
      if (c !== 'save_parcel') return null;
      if (a.name === 'locked.txt') throw 'Нет папки загрузок';
      if (taken.has(a.name)) throw 'Файл уже существует или нет доступа к загрузкам';
      taken.add(a.name);
      return null;
    });
    assert.equal(await w.save58(new Uint8Array([104, 105]), 'Tavi-1.txt'), 'Сохранено в «Загрузки».');
    const saves = calls.filter(([c]) => c === 'save_parcel').map(([, a]) => a);
    assert.deepEqual(saves.map((a) => a.name), ['Tavi-1.txt', 'Tavi-1 (2).txt']);
    assert.equal(saves[1].data, 'aGk=');
    await assert.rejects(w.save58(new Uint8Array(1), 'locked.txt'), { message: 'Нет папки загрузок' });
  });

  test('a file past the host cap is refused before it is sent', async () => {
    const { w, host: calls } = page();
    await assert.rejects(w.save58(new Uint8Array(32 * 1024 * 1024 + 1), 'big.zip'), { message: 'Файл больше 32 МБ, сохранить его нельзя' });
    assert.equal(calls.filter(([c]) => c === 'save_parcel').length, 0);
  });
});

describe('the dialog', () => {
  test('formats offered for what is chosen, with the parameter and text only where they apply', () => {
    const { w } = page();
    const cases = [
      [[], ['docx', 'xlsx', 'pptx', 'pdf', 'txt']],
      [['a.pdf'], ['split', 'zip']],
      [['a.pdf', 'b.PDF'], ['merge', 'zip']],
      [['a.docx'], ['replace', 'append', 'zip']],
      [['a.xlsx'], ['cell', 'zip']],
      [['a.png'], ['jpeg', 'png', 'webp', 'zip']],
      [['a.docx', 'b.xlsx'], ['zip']],
    ];
    for (const [names, kinds] of cases) assert.deepEqual([...w.docs68.offered(names.map((n) => file(w, 'x', n)))], kinds, names.join());
    const m = w.files68('', [file(w, 'x', 'a.docx')]);
    const $ = (id) => m.querySelector('#' + id);
    assert.equal($('kind68').value, 'replace');
    assert.equal($('param68').hidden, false);
    assert.equal($('param68').placeholder, 'Какой текст заменить');
    assert.equal($('names68').textContent, 'a.docx');
    $('kind68').value = 'zip';
    $('kind68').dispatchEvent(new w.Event('change'));
    assert.equal($('text68').hidden, true);
    assert.equal($('param68').hidden, true);
  });

  test('saving from the dialog: blank text asked for, a made file named Tavi-<ms>, a kit failure in Russian', async () => {
    const { w, host: calls } = page();
    w.Date.now = () => 1700000000000;
    const m = w.files68('', [], 'xlsx');
    const $ = (id) => m.querySelector('#' + id);
    assert.equal($('kind68').value, 'xlsx');
    assert.equal($('help68').textContent, 'Столбцы разделяй точкой с запятой или вертикальной чертой.');
    $('save68').click();
    assert.equal($('state68').textContent, 'Введи текст');
    $('text68').value = 'a;b\n1;2';
    $('save68').click();
    await until(() => $('state68').textContent === 'Сохранено в «Загрузки».', 'the save');
    const [, args] = calls.find(([c]) => c === 'save_parcel');
    assert.equal(args.name, 'Tavi-1700000000000.xlsx');
    assert.match(parts(w.officeDocs.fromBase64(args.data))['xl/worksheets/sheet1.xml'], /<v>1<\/v>/);

    const broken = w.files68('', [file(w, 'not a pdf', 'a.pdf')]);
    broken.querySelector('#param68').value = '1';
    broken.querySelector('#save68').click();
    await until(() => broken.querySelector('#state68').textContent === 'Проверь формат файла', 'the refusal');
  });
});
