// The marketplace profit report (route #sales): a filled CSV template in, profit and margin per
// product out, computed in the page. Nothing is sent anywhere.
//
// Globals: SALES_HEADER, SALES_TEMPLATE, csvRows, parseSales, salesSums, profitCsv, salesPage,
// report, downloadReport.

var SALES_HEADER = ['Товар', 'Выручка', 'Себестоимость', 'Комиссия', 'Логистика', 'Реклама'];
var SALES_TEMPLATE = `${SALES_HEADER.join(';')}
Рюкзак;85000;42500;12750;6200;5800
Сумка;39000;24300;5850;5800;3700
Кошелёк;25000;11000;3750;1500;2100
`;

// Records of a CSV text: quoted fields may hold the separator, doubled quotes and line breaks.
function csvRows(text, sep) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  let i = 0;
  const end = () => { row.push(field); field = ''; };
  while (i < text.length) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { field += '"'; i += 2; continue; }
      if (ch === '"') { quoted = false; i++; continue; }
      field += ch;
      i++;
      continue;
    }
    if (ch === '"' && field.trim() === '') { field = ''; quoted = true; i++; continue; }
    if (ch === sep) { end(); i++; continue; }
    if (ch === '\r' || ch === '\n') {
      end();
      rows.push(row);
      row = [];
      i += ch === '\r' && text[i + 1] === '\n' ? 2 : 1;
      continue;
    }
    field += ch;
    i++;
  }
  if (field !== '' || row.length) { end(); rows.push(row); }
  return rows;
}

(() => {
  const HEADER_TEXT = 'Проверь шесть заголовков по шаблону и количество строк (от 1 до 3 000).';
  const rowText = (n) => `Строка ${n}: укажи товар и пять сумм в рублях без знака валюты. Для нулевых расходов поставь 0.`;
  const MAX_ROWS = 3000;
  const MAX_BYTES = 2000000;

  // A sum in kopecks, or null: digits with at most two decimals, spaces (also the no-break ones
  // spreadsheets group thousands with) ignored, a comma allowed, below 10^12.
  function kopecks(text) {
    const plain = String(text).replace(/[\s\u00a0\u202f]/g, '');
    if (!/^\d+([.,]\d{1,2})?$/.test(plain)) return null;
    const [whole, part = ''] = plain.split(/[.,]/);
    if (whole.replace(/^0+(?=\d)/, '').length > 12) return null;
    const value = Number(whole) * 100 + Number(part.padEnd(2, '0'));
    return value < 1e14 ? value : null;
  }

  function parseSales(csv) {
    const text = String(csv ?? '').replace(/^\uFEFF/, '');
    const firstLine = text.split(/\r\n|\r|\n/, 1)[0];
    const sep = firstLine.includes(';') ? ';' : ',';
    const records = csvRows(text, sep);
    const header = (records[0] || []).map((f) => f.trim());
    while (header.length > SALES_HEADER.length && header[header.length - 1] === '') header.pop();
    const same = header.length === SALES_HEADER.length && header.every((h, i) => h.toLowerCase() === SALES_HEADER[i].toLowerCase());
    const data = records.slice(1).map((fields, i) => [fields, i + 2]).filter(([fields]) => fields.some((f) => f.trim() !== ''));
    if (!same || data.length < 1 || data.length > MAX_ROWS) throw new Error(HEADER_TEXT);
    const rows = data.map(([given, line]) => {
      const fields = given.map((f) => f.trim());
      while (fields.length > 6 && fields[fields.length - 1] === '') fields.pop();
      const sums = fields.slice(1).map(kopecks);
      if (fields.length !== 6 || !fields[0] || sums.some((v) => v === null)) throw new Error(rowText(line));
      const [revenue, ...costs] = sums;
      const profit = costs.reduce((left, c) => left - c, revenue);
      return { name: fields[0], revenue: revenue / 100, profit: profit / 100 };
    });
    return rows.map((r, i) => [r, i]).sort((a, b) => a[0].profit - b[0].profit || a[1] - b[1]).map(([r]) => r);
  }

  // Totals in kopecks, so the sums of many rows stay exact.
  function salesSums(rows) {
    const revenue = rows.reduce((s, r) => s + Math.round(r.revenue * 100), 0) / 100;
    const profit = rows.reduce((s, r) => s + Math.round(r.profit * 100), 0) / 100;
    const losses = rows.filter((r) => r.profit < 0);
    return { revenue, profit, margin: revenue > 0 ? (profit / revenue) * 100 : null, losses: losses.length, worst: losses[0] || null };
  }

  // The export: names always quoted, and one that a spreadsheet would run as a formula is
  // prefixed with an apostrophe.
  function profitCsv(rows) {
    const cell = (name) => {
      const safe = /^[=+\-@\t\r]/.test(name) ? "'" + name : name;
      return '"' + safe.replace(/"/g, '""') + '"';
    };
    const sum = (v) => String(v).replace('.', ',');
    return ['Товар;Выручка;Прибыль', ...rows.map((r) => `${cell(r.name)};${sum(r.revenue)};${sum(r.profit)}`)].join('\r\n') + '\r\n';
  }

  const money = (v) => `${v.toLocaleString('ru-RU', { maximumFractionDigits: 2 })} ₽`;

  let shown = [];

  function reportHtml(csv, demo) {
    let rows;
    try {
      rows = parseSales(csv);
    } catch (e) {
      shown = [];
      return `<p class="salesError" role="alert">${esc(e.message)}</p>`;
    }
    shown = rows;
    const t = salesSums(rows);
    const verdict = t.worst
      ? `Убыточных строк: ${t.losses}. Начни с «${esc(t.worst.name)}». До безубыточности не хватает ${esc(money(-t.worst.profit))}.`
      : 'Все позиции покрывают указанные расходы.';
    const margin = t.margin === null ? '—' : `${t.margin.toLocaleString('ru-RU', { maximumFractionDigits: 1 })} %`;
    return `<h2>${demo ? 'Тестовый отчёт' : 'Твой отчёт'}</h2>
<div class="salesTotals"><div><span>Выручка</span><b>${esc(money(t.revenue))}</b></div><div><span>Прибыль</span><b>${esc(money(t.profit))}</b></div><div><span>Маржа</span><b>${esc(margin)}</b></div></div>
<p class="salesVerdict">${verdict}</p>
<table class="salesTable"><thead><tr><th>Товар</th><th>Выручка</th><th>Прибыль</th></tr></thead><tbody>
${rows.map((r) => `<tr${r.profit < 0 ? ' class="loss"' : ''}><td>${esc(r.name)}</td><td>${esc(money(r.revenue))}</td><td>${r.profit < 0 ? '−' : ''}${esc(money(Math.abs(r.profit)))}</td></tr>`).join('')}
</tbody></table>
<p class="note">Прибыль до налогов и прочих расходов. Возвраты учти в выручке.</p>
<div class="actions"><button type="button" data-sales="export">CSV</button></div>`;
  }

  function report(csv, demo) {
    const html = reportHtml(csv, demo);
    const box = document.getElementById('salesReport');
    if (box) box.innerHTML = html;
    return html;
  }

  function downloadReport(csv, fileName) {
    return window.download68(new Blob(['\uFEFF' + csv], { type: 'text/csv;charset=utf-8' }), fileName).catch((e) => toast(e.message));
  }

  function salesPage() {
    return `<section class="page sales"><div class="pageHead"><h1>Прибыль по товарам</h1></div>
<p class="note">Wildberries, Ozon и Яндекс Маркет · бесплатно</p>
<p>Перенеси суммы из отчёта маркетплейса за один период в шаблон CSV (UTF-8, разделитель «;») и загрузи его. Расчёт идёт на этом устройстве, файл никуда не отправляется.</p>
<div class="actions"><button type="button" class="primary" data-sales="load">Загрузить CSV</button><button type="button" data-sales="template">Скачать шаблон</button><button type="button" data-sales="demo">Тестовые данные</button></div>
<input type="file" id="salesFile" accept=".csv,text/csv,text/plain" hidden>
<div id="salesReport" aria-live="polite">${reportHtml(SALES_TEMPLATE, true)}</div></section>`;
  }

  // A file in the encoding of a Russian spreadsheet (Windows-1251) is read as such.
  async function readText(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      return new TextDecoder('windows-1251').decode(bytes);
    }
  }

  document.addEventListener('click', (e) => {
    const button = e.target.closest?.('[data-sales]');
    if (!button) return;
    const act = button.dataset.sales;
    if (act === 'load') document.getElementById('salesFile')?.click();
    else if (act === 'template') downloadReport(SALES_TEMPLATE.replace(/\n/g, '\r\n'), 'tavi-template.csv');
    else if (act === 'demo') report(SALES_TEMPLATE, true);
    else if (act === 'export' && shown.length) downloadReport(profitCsv(shown), 'tavi-profit.csv');
  });

  document.addEventListener('change', async (e) => {
    if (e.target?.id !== 'salesFile') return;
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    if (file.size > MAX_BYTES) {
      shown = [];
      document.getElementById('salesReport').innerHTML = `<p class="salesError" role="alert">${esc('Выбери CSV до 2 МБ')}</p>`;
      return;
    }
    try {
      report(await readText(file), false);
    } catch {
      toast('Не удалось прочитать файл');
    }
  });

  Object.assign(window, { parseSales, salesSums, profitCsv, salesPage, report, downloadReport });
})();
