// The marketplace profit report: the CSV reader, the sums, the export and the page.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage } from './chat_page.mjs';
import { until } from './page.mjs';

const HEADER = 'Товар;Выручка;Себестоимость;Комиссия;Логистика;Реклама';
const HEADER_TEXT = 'Проверь шесть заголовков по шаблону и количество строк (от 1 до 3 000).';
const rowText = (n) => `Строка ${n}: укажи товар и пять сумм в рублях без знака валюты. Для нулевых расходов поставь 0.`;

async function salesPage() {
  const p = chatPage({ device: true });
  await p.booted();
  p.w.location.hash = '#sales';
  p.clock.advance(0);
  await until(() => p.el('salesReport'), 'the sales page');
  const parse = (csv) => { try { return JSON.parse(JSON.stringify(p.w.parseSales(csv))); } catch (e) { return e.message; } };
  return Object.assign(p, { parse });
}

describe('reading the CSV', () => {
  test('a table of hostile files and rows', async () => {
    const p = await salesPage();
    const one = (line) => `${HEADER}\n${line}\n`;
    const cases = [
      ['the template', `${HEADER}\nA;100;10;10;10;10`, [{ name: 'A', revenue: 100, profit: 60 }]],
      ['a byte-order mark and CRLF', `\uFEFF${HEADER}\r\nA;100;0;0;0;0\r\n`, [{ name: 'A', revenue: 100, profit: 100 }]],
      ['commas as separator', `${HEADER.replaceAll(';', ',')}\nA,100,1,1,1,1`, [{ name: 'A', revenue: 100, profit: 96 }]],
      ['a header in any case', `${HEADER.toUpperCase()}\nA;1;0;0;0;0`, [{ name: 'A', revenue: 1, profit: 1 }]],
      ['spaces and a decimal comma', `${HEADER}\nA;1 500,50;0;0;0;0`, [{ name: 'A', revenue: 1500.5, profit: 1500.5 }]],
      ['no-break and narrow spaces in thousands', `${HEADER}\nA;1\u00a0500;1\u202f000;0;0;0`, [{ name: 'A', revenue: 1500, profit: 500 }]],
      ['a quoted name with the separator, doubled quotes and a line break', `${HEADER}\n"Сумка ""Лето""; синяя\nбольшая";10;1;1;1;1`, [{ name: 'Сумка "Лето"; синяя\nбольшая', revenue: 10, profit: 6 }]],
      ['quoted sums', `${HEADER.replaceAll(';', ',')}\nA,"1,5","0,25",0,0,0`, [{ name: 'A', revenue: 1.5, profit: 1.25 }]],
      ['blank lines between rows', `${HEADER}\n\nA;1;0;0;0;0\n\n`, [{ name: 'A', revenue: 1, profit: 1 }]],
      ['kopecks stay exact', `${HEADER}\nA;0,3;0,1;0,1;0;0\nB;999999999999,99;0;0;0;0`, [{ name: 'A', revenue: 0.3, profit: 0.1 }, { name: 'B', revenue: 999999999999.99, profit: 999999999999.99 }]],
      ['a sum with the rouble sign', one('A;1500 ₽;0;0;0;0'), rowText(2)],
      ['a negative sum', one('A;-5;0;0;0;0'), rowText(2)],
      ['three decimals', one('A;1,005;0;0;0;0'), rowText(2)],
      ['10^12', one('A;1000000000000;0;0;0;0'), rowText(2)],
      ['no name', one(';1;0;0;0;0'), rowText(2)],
      ['an empty cost', one('A;1;;0;0;0'), rowText(2)],
      ['five columns', one('A;1;0;0;0'), rowText(2)],
      ['seven columns', one('A;1;0;0;0;0;7'), rowText(2)],
      ['the bad row is counted from the header', `${HEADER}\nA;1;0;0;0;0\nB;x;0;0;0;0`, rowText(3)],
      ['a header in another order', `Товар;Себестоимость;Выручка;Комиссия;Логистика;Реклама\nA;1;0;0;0;0`, HEADER_TEXT],
      ['five headers', 'Товар;Выручка;Себестоимость;Комиссия;Логистика\nA;1;0;0;0', HEADER_TEXT],
      ['no rows', `${HEADER}\n`, HEADER_TEXT],
      ['an empty file', '', HEADER_TEXT],
      ['3001 rows', `${HEADER}\n${'A;1;0;0;0;0\n'.repeat(3001)}`, HEADER_TEXT],
    ];
    for (const [what, csv, expected] of cases) assert.deepEqual(p.parse(csv), expected, what);
    assert.equal(p.parse(`${HEADER}\n${'A;1;0;0;0;0\n'.repeat(3000)}`).length, 3000);
  });

  test('rows come sorted by profit, lowest first, and the sums add up in kopecks', async () => {
    const p = await salesPage();
    const rows = p.w.parseSales(p.w.eval('SALES_TEMPLATE'));
    assert.deepEqual(JSON.parse(JSON.stringify(rows)), [
      { name: 'Сумка', revenue: 39000, profit: -650 }, { name: 'Кошелёк', revenue: 25000, profit: 6650 }, { name: 'Рюкзак', revenue: 85000, profit: 17750 }]);
    const sums = p.w.salesSums(rows);
    assert.equal(sums.revenue, 149000);
    assert.equal(sums.profit, 23750);
    assert.ok(Math.abs(sums.margin - 15.9396) < 1e-3);
    assert.equal(sums.losses, 1);
    assert.equal(sums.worst.name, 'Сумка');
    const many = p.w.parseSales(`${HEADER}\n${'A;0,1;0;0;0;0\n'.repeat(10)}`);
    assert.equal(p.w.salesSums(many).revenue, 1);
    assert.equal(p.w.salesSums([{ name: 'A', revenue: 0, profit: 0 }]).margin, null);
  });

  test('the export quotes every name and disarms formulas', async () => {
    const p = await salesPage();
    const csv = p.w.profitCsv([{ name: '=SUM(A1)', revenue: 10, profit: -1.5 }, { name: 'Сумка "Лето"; синяя', revenue: 1500.5, profit: 2 },
      { name: '+7 900', revenue: 1, profit: 1 }, { name: '@cmd', revenue: 1, profit: 1 }, { name: '-1', revenue: 1, profit: 1 }, { name: '\tТаб', revenue: 1, profit: 1 }]);
    assert.deepEqual(csv.split('\r\n'), ['Товар;Выручка;Прибыль', '"\'=SUM(A1)";10;-1,5', '"Сумка ""Лето""; синяя";1500,5;2',
      '"\'+7 900";1;1', '"\'@cmd";1;1', '"\'-1";1;1', '"\'\tТаб";1;1', '']);
  });
});

describe('the page', () => {
  test('shows the test report at once, with totals, the verdict and the marked loss', async () => {
    const p = await salesPage();
    const box = p.el('salesReport');
    const text = box.textContent.replace(/[\u00a0\u202f]/g, ' ');
    assert.equal(p.document.querySelector('.sales h1').textContent, 'Прибыль по товарам');
    assert.match(p.document.querySelector('.sales').textContent, /Wildberries, Ozon и Яндекс Маркет · бесплатно/);
    assert.equal(box.querySelector('h2').textContent, 'Тестовый отчёт');
    assert.match(text, /Выручка149 000 ₽/);
    assert.match(text, /Прибыль23 750 ₽/);
    assert.match(text, /Маржа15,9 %/);
    assert.match(text, /Убыточных строк: 1\. Начни с «Сумка»\. До безубыточности не хватает 650 ₽\./);
    assert.deepEqual([...box.querySelectorAll('tbody tr')].map((r) => [r.cells[0].textContent, r.classList.contains('loss')]), [['Сумка', true], ['Кошелёк', false], ['Рюкзак', false]]);
    assert.match(text, /Прибыль до налогов и прочих расходов\. Возвраты учти в выручке\./);
    assert.ok(p.document.querySelector('#side a[href="#sales"]'), 'the sidebar leads here');
  });

  test('a loaded file replaces the report; too large, foreign-encoded and broken files are handled', async () => {
    const p = await salesPage();
    const input = p.el('salesFile');
    const load = async (file) => {
      Object.defineProperty(input, 'files', { value: [file], configurable: true });
      input.dispatchEvent(new p.w.Event('change', { bubbles: true }));
      await p.settle();
    };
    const box = p.el('salesReport');
    const big = p.file(['x'], 'big.csv');
    Object.defineProperty(big, 'size', { value: 2000001 });
    let read = 0;
    big.arrayBuffer = () => { read++; return Promise.resolve(new ArrayBuffer(0)); };
    await load(big);
    assert.equal(box.textContent, 'Выбери CSV до 2 МБ');
    assert.equal(read, 0, 'refused before reading');

    await load(p.file([`${HEADER}\nA;1500 ₽;0;0;0;0\n`], 'bad.csv'));
    await until(() => box.textContent.startsWith('Строка 2'), 'the row message');

    // Windows-1251, as a Russian spreadsheet saves it.
    const cp1251 = (s) => Uint8Array.from([...s].map((ch) => { const c = ch.charCodeAt(0); return c < 128 ? c : c === 0x401 ? 0xa8 : c === 0x451 ? 0xb8 : c - 0x350; }));
    await load(p.file([cp1251(`${HEADER}\nЁлка;100;0;0;0;0\n`)], 'win.csv'));
    await until(() => box.querySelector('h2')?.textContent === 'Твой отчёт', 'the report of the file');
    assert.equal(box.querySelector('tbody td').textContent, 'Ёлка');
  });

  test('the buttons download the template and the export with a byte-order mark, and revoke the address', async () => {
    const blobs = [];
    const p = chatPage({ device: true, setup: (w) => { w.HTMLAnchorElement.prototype.click = function () { blobs.push([this.download, this.href]); }; } });
    await p.booted();
    const made = [];
    const revoked = [];
    p.w.URL.createObjectURL = (b) => { made.push(b); return 'blob:x/' + made.length; };
    p.w.URL.revokeObjectURL = (u) => revoked.push(u);
    p.w.location.hash = '#sales';
    p.clock.advance(0);
    await until(() => p.el('salesReport'), 'the sales page');
    p.document.querySelector('[data-sales="template"]').click();
    p.document.querySelector('[data-sales="export"]').click();
    assert.deepEqual(blobs.map(([name]) => name), ['tavi-template.csv', 'tavi-profit.csv']);
    const texts = await Promise.all(made.map((b) => b.text()));
    const bytes = new Uint8Array(await made[1].arrayBuffer());
    assert.deepEqual([...bytes.slice(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.match(texts[0], /^\uFEFF?Товар;Выручка;Себестоимость;Комиссия;Логистика;Реклама\r\nРюкзак;85000/);
    assert.match(texts[1], /"Сумка";39000;-650\r\n"Кошелёк";25000;6650\r\n"Рюкзак";85000;17750\r\n$/);
    p.clock.advance(59999);
    assert.deepEqual(revoked, []);
    p.clock.advance(1);
    assert.deepEqual(revoked, ['blob:x/1', 'blob:x/2']);
  });
});
