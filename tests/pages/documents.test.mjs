// Word and Excel edits in the page: runs and paragraphs, rows and cells, numbers, addresses,
// the archive limits on crafted packages, and that nothing reaches the host after a failure.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { zipSync, unzipSync, strToU8, strFromU8 } from 'fflate';
import { loadPage } from './page.mjs';
import { docx, xlsx } from './office.mjs';

const page = () => loadPage('quick.html', { scripts: ['actions.js', 'fflate.js', 'documents.js'] });

const part = (bytes, name) => strFromU8(unzipSync(bytes)[name]);
const sheet = (bytes) => part(bytes, 'xl/worksheets/sheet1.xml');
const words = (bytes) => part(bytes, 'word/document.xml');

// Sets the declared uncompressed size of an entry in the central directory.
function declare(zip, name, size) {
  const out = zip.slice();
  const view = new DataView(out.buffer);
  for (let i = 0; i < out.length - 46; i++) {
    if (view.getUint32(i, true) !== 0x02014b50) continue;
    const length = view.getUint16(i + 28, true);
    if (strFromU8(out.subarray(i + 46, i + 46 + length)) === name) view.setUint32(i + 24, size, true);
  }
  return out;
}

describe('Word', () => {
  const { window } = page();
  const edit = (bytes, request) => window.officeDocs.edit(bytes, true, request);

  test('a match from the first run into the third: first keeps its head and the replacement, second empties, third keeps its tail', () => {
    const body = '<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Кот по</w:t></w:r><w:r><w:t>шёл </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>домой рано</w:t></w:r></w:p>';
    const xml = words(edit(docx(body), { op: 'replace', old: 'пошёл домой', new: 'ушёл в сад' }));
    const texts = [...xml.matchAll(/<w:t[^>]*>([^<]*)<\/w:t>|<w:t[^>]*\/>/g)].map((m) => m[1] ?? '');
    assert.deepEqual(texts, ['Кот ушёл в сад', '', ' рано']);
    assert.match(xml, /<w:rPr><w:b\/><\/w:rPr>/);
    assert.match(xml, /<w:rPr><w:i\/><\/w:rPr>/);
    assert.match(xml, /xml:space="preserve"/);
    assert.match(xml, /^<\?xml version="1.0" encoding="UTF-8" standalone="yes"\?>/);
  });

  test('only the first paragraph holding the text changes, and only its first occurrence', () => {
    const body = '<w:p><w:r><w:t>нет тут</w:t></w:r></w:p><w:p><w:r><w:t>да и да</w:t></w:r></w:p><w:p><w:r><w:t>да</w:t></w:r></w:p>';
    const xml = words(edit(docx(body), { op: 'replace', old: 'да', new: 'нет' }));
    assert.deepEqual([...xml.matchAll(/<w:t[^>]*>([^<]*)</g)].map((m) => m[1]), ['нет тут', 'нет и да', 'да']);
  });

  test('an appended paragraph goes before the section properties', () => {
    const xml = words(edit(docx('<w:p><w:r><w:t>Было</w:t></w:r></w:p><w:sectPr><w:pgSz/></w:sectPr>'), { op: 'append', old: '', new: ' Стало ' }));
    assert.match(xml, /<w:p><w:r><w:t xml:space="preserve"> Стало <\/w:t><\/w:r><\/w:p><w:sectPr>/);
    const plain = words(edit(docx('<w:p/>'), { op: 'append', new: 'Конец' }));
    assert.match(plain, /<w:t xml:space="preserve">Конец<\/w:t><\/w:r><\/w:p><\/w:body>/);
  });

  test('refusals', () => {
    const doc = docx('<w:p><w:r><w:t>текст</w:t></w:r></w:p>');
    const cases = [
      [{ op: 'replace', old: 'нет такого', new: 'x' }, 'В абзацах не найден точный текст.'],
      [{ op: 'cell', old: 'B2', new: 'x' }, 'Для Word доступны добавление и замена текста.'],
      [{ op: 'replace', old: '', new: 'x' }, 'Для Word доступны добавление и замена текста.'],
      [{ op: 'append', new: '' }, 'Проверь текст для вставки.'],
      [{ op: 'append', new: 'a\u0007b' }, 'Проверь текст для вставки.'],
      [{ op: 'append', new: 'я'.repeat(16001) }, 'Проверь текст для вставки.'],
    ];
    for (const [request, message] of cases) assert.throws(() => edit(doc, request), { message }, JSON.stringify(request).slice(0, 60));
    assert.doesNotThrow(() => edit(doc, { op: 'append', new: 'табуляция\tи\r\nстроки' }));
  });
});

describe('Excel', () => {
  const { window } = page();
  const cell = (bytes, old, value) => window.officeDocs.edit(bytes, false, { op: 'cell', old, new: value });
  const book = xlsx('<row r="2"><c r="A2" s="3"><v>1</v></c><c r="B2" s="4" t="s"><v>0</v></c></row>');

  test('numbers are numbers only in their plain form', () => {
    const cases = [['150', 'n', '150'], ['3,5', 'n', '3.5'], ['-0.25', 'n', '-0.25'], ['007', 'inlineStr', '007'], ['1e5', 'inlineStr', '1e5'],
      ['12 000', 'inlineStr', '12 000'], ['123456789012345', 'inlineStr', '123456789012345'], ['Итого', 'inlineStr', 'Итого']];
    for (const [value, type, shown] of cases) {
      const xml = sheet(cell(book, 'B2', value));
      const c = /<c r="B2"[^>]*>.*?<\/c>/.exec(xml)[0];
      assert.match(c, new RegExp(`t="${type}"`), value);
      assert.match(c, /s="4"/, 'the style stays');
      assert.ok(type === 'n' ? c.includes(`<v>${shown}</v>`) : c.includes(`>${shown}</t></is>`), c);
    }
    assert.doesNotMatch(sheet(cell(book, 'B2', '1')), /dimension/);
  });

  test('a missing row and cell are made in order', () => {
    const b = xlsx('<row r="5"><c r="A5"><v>1</v></c></row><row r="9"><c r="B9"><v>2</v></c><c r="D9"><v>3</v></c><c r="AA9"><v>4</v></c></row>');
    const xml = sheet(cell(b, 'C7', '5'));
    assert.deepEqual([...xml.matchAll(/<row r="(\d+)"/g)].map((m) => m[1]), ['5', '7', '9']);
    assert.match(xml, /<row r="7"><c r="C7" t="n"><v>5<\/v><\/c><\/row>/);
    const nine = sheet(cell(b, 'C9', 'x'));
    assert.deepEqual([...nine.matchAll(/<c r="([A-Z]+9)"/g)].map((m) => m[1]), ['B9', 'C9', 'D9', 'AA9']);
    assert.match(sheet(cell(b, 'Z12', '1')), /<row r="9">.*<\/row><row r="12"><c r="Z12"/);
  });

  test('cell addresses', () => {
    const ok = ['A1', 'B2', 'XFD1048576', 'ZZ10'];
    const bad = ['b2', 'ZZZZ99999999', 'XFE1', 'A1048577', 'A0', 'A01', 'В2', '2B', '', 'A1 '];
    for (const a of ok) assert.ok(window.officeDocs.cellAddress(a), a);
    for (const a of bad) {
      assert.equal(window.officeDocs.cellAddress(a), null, a);
      assert.throws(() => cell(book, a, '1'), { message: 'Укажи адрес ячейки, например B2.' }, a);
    }
  });

  test('refusals', () => {
    const cases = [
      [xlsx('<row r="2"><c r="B2"><f>A1*2</f><v>2</v></c></row>'), 'В ячейке формула. Выбери другую.'],
      [xlsx('', { extra: '<sheetProtection sheet="1"/>' }), 'Лист защищён.'],
      [xlsx('', { target: '../evil.xml' }), 'Первый лист недоступен.'],
      [xlsx('', { target: 'sharedStrings.xml' }), 'Первый лист недоступен.'],
      [xlsx('<row><c r="B2"/></row>'), 'Неподдерживаемый XML'],
      [xlsx('<row r="2"><c><v>1</v></c></row>'), 'Неподдерживаемый XML'],
      [xlsx('', { files: { 'xl/vbaProject.bin': strToU8('macro') } }), 'Слишком большой или подписанный документ.'],
      [xlsx('', { files: { '_xmlsignatures/sig1.xml': strToU8('<s/>') } }), 'Слишком большой или подписанный документ.'],
      [xlsx('', { files: { '../../evil.txt': strToU8('x') } }), 'Слишком большой или подписанный документ.'],
      [zipSync({ 'xl/workbook.xml': strToU8('<workbook/>') }), 'Первый лист недоступен.'],
      [zipSync({ 'other.xml': strToU8('<x/>') }), 'Не удалось прочитать структуру документа.'],
      [zipSync({ 'xl/workbook.xml': strToU8('<!DOCTYPE x [<!ENTITY a "b">]><workbook/>') }), 'Неподдерживаемый XML'],
      [zipSync({ 'xl/workbook.xml': strToU8('<workbook><sheet') }), 'Ошибка структуры XML.'],
      [Uint8Array.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, ...new Array(600).fill(0)]), 'Не удалось прочитать структуру документа.'],
    ];
    for (const [bytes, message] of cases) assert.throws(() => cell(bytes, 'B2', '1'), { message });
  });
});

describe('archive limits', () => {
  const { window } = page();
  const edit = (bytes) => window.officeDocs.edit(bytes, false, { op: 'cell', old: 'A1', new: '1' });
  const BIG = { message: 'Слишком большой или подписанный документ.' };

  test('3000 entries pass the limit, 3001 do not', () => {
    const many = (n) => {
      const files = {};
      for (let i = 0; i < n - 3; i++) files[`pad/${i}.txt`] = new Uint8Array(0);
      return xlsx('', { files });
    };
    assert.doesNotThrow(() => edit(many(3000)));
    assert.throws(() => edit(many(3001)), BIG);
  });

  test('declared sizes are counted before anything is inflated', () => {
    // A real bomb: 70 MB of zeros squeezed into a few kilobytes.
    const bomb = xlsx('', { files: { 'zeros.bin': new Uint8Array(70_000_000) } });
    assert.ok(bomb.length < 200_000);
    assert.throws(() => edit(bomb), BIG);
    // Two entries that declare 40 MB each: the total decides.
    const two = declare(declare(xlsx('', { files: { 'a.bin': new Uint8Array(10), 'b.bin': new Uint8Array(10) } }), 'a.bin', 40_000_000), 'b.bin', 40_000_000);
    assert.throws(() => edit(two), BIG);
    // A stored entry lying about its size is no package to trust.
    const lying = declare(xlsx('', { files: { 'c.bin': [new Uint8Array(10), { level: 0 }] } }), 'c.bin', 5);
    assert.throws(() => edit(lying), { message: 'Не удалось прочитать структуру документа.' });
  });
});

describe('through the host', () => {
  function withHost(bytes) {
    const calls = [];
    const p = loadPage('quick.html', {
      scripts: ['actions.js', 'fflate.js', 'documents.js'],
      answer(command, args) {
        calls.push(args);
        if (args.data === null) return Buffer.from(bytes).toString('base64');
        return 'Копия сохранена рядом с оригиналом\n/home/u/Documents/Бюджет — Тави 1.xlsx';
      },
    });
    return { edit: (path, request) => p.window.panel.officeEdit(path, request), calls };
  }

  test('the copy is handed back as base64 of a valid package', async () => {
    const big = xlsx('<row r="1"><c r="A1"><v>1</v></c></row>', { files: { 'xl/media/pad.bin': Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7919) % 251) } });
    const h = withHost(big);
    const message = await h.edit('/home/u/Documents/Бюджет.xlsx', { op: 'cell', old: 'B2', new: '150' });
    assert.match(message, /^Копия сохранена рядом с оригиналом\n/);
    assert.equal(h.calls.length, 2);
    const copy = unzipSync(Buffer.from(h.calls[1].data, 'base64'));
    assert.match(strFromU8(copy['xl/worksheets/sheet1.xml']), /<c r="B2" t="n"><v>150<\/v><\/c>/);
    assert.deepEqual(copy['xl/media/pad.bin'], unzipSync(big)['xl/media/pad.bin']);
  });

  test('after a failure the host is never asked to write', async () => {
    const h = withHost(xlsx('<row r="2"><c r="B2"><f>1</f></c></row>'));
    await assert.rejects(h.edit('/d/Бюджет.XLSX', { op: 'cell', old: 'B2', new: '1' }), { message: 'В ячейке формула. Выбери другую.' });
    const w = withHost(docx('<w:p/>'));
    await assert.rejects(w.edit('/d/План.DOCX', { op: 'replace', old: 'нет', new: 'да' }), { message: 'В абзацах не найден точный текст.' });
    assert.deepEqual([h.calls.length, w.calls.length], [1, 1]);
  });
});
