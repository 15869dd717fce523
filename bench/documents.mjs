// Documents made in the real chat window with the real kits, as the documents dialog makes
// them: a 20-page docx (the dialog's 16000 characters), xlsx of 2000 rows (the table limit)
// and of 10 000 rows (the writer alone, past that limit), a 20-slide pptx, a 35-page PDF
// (the page limit), a 50-page PDF joined from two, and each saved into Downloads. Also the
// kits at page start (none should be there) and each kit's load on first use, after a reload.
// Run on a display: scripts/xsession node bench/documents.mjs [RUNS]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startHost, startServer, waitFor, showChat } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || 5);
const KITS = ['index.umd', 'exceljs.min', 'pptxgen.bundle', 'pdf-lib.min', 'fflate'];

function report(what, list) {
  const times = [...list].sort((a, b) => a - b);
  const at = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(1);
  console.log(`${what} over ${times.length} runs: median ${at(0.5)} ms, min ${at(0)} ms, max ${at(1)} ms`);
}

const outside = await startServer({});
const host = await startHost({ env: { service_origin: outside.origin } });
const main = (script) => host.eval('main', script);

// One job in the page at a time, read back by polling: a long one outlasts a single eval.
async function job(body, timeout = 120000) {
  await main(`(() => { window.bench26 = null; (async () => { ${body} })().then((v) => { window.bench26 = { v }; }, (e) => { window.bench26 = { e: String(e?.message ?? e) }; }); return true; })()`);
  const done = await waitFor(() => main('window.bench26'), { timeout, interval: 20, what: 'the job' });
  if (done.e) throw new Error(done.e);
  return done.v;
}

const fresh = async () => {
  await host.loaded('main');
  await waitFor(() => main('!document.getElementById("boot15") && !document.getElementById("app").hidden && typeof create68 === "function"'), { what: 'the chat rendered' });
};

try {
  mkdirSync(path.join(host.home, 'Downloads'));
  await fresh();
  await showChat(host);

  const texts = `
    const line = (i) => ('Строка ' + i + ' отчёта').padEnd(17, '.');
    window.texts26 = {
      docx: Array.from({ length: 900 }, (_, i) => (i % 45 === 0 ? '# Раздел ' + (i / 45 + 1) : line(i))).join('\\n').slice(0, 16000),
      rows2000: Array.from({ length: 2000 }, (_, i) => i ? ['Позиция ' + i, i, i * 3 + ',5', 'Склад ' + (i % 7), 'да'].join(';') : 'Название;Количество;Цена;Склад;Есть').join('\\n'),
      pptx: Array.from({ length: 20 }, (_, i) => ['# Слайд ' + (i + 1), 'Первый пункт слайда', 'Второй пункт с цифрами ' + i * 7, 'Третий пункт', 'Итог'].join('\\n')).join('\\n\\n'),
      pdf35: Array.from({ length: 35 * 32 }, (_, i) => 'Абзац ' + i + ': короткая строка текста для страницы').join('\\n'),
      pdf15: Array.from({ length: 15 * 32 }, (_, i) => 'Абзац ' + i + ': вторая часть').join('\\n'),
    };
    window.rows10000 = Array.from({ length: 10000 }, (_, i) => ['Позиция ' + i, String(i), String(i * 3), 'Склад ' + (i % 7), 'да']);
    return true;`;
  const times = {};
  const add = (k, v) => (times[k] ??= []).push(v);
  for (let run = 0; run < runs; run++) {
    if (run) {
      await main('location.reload(); true');
      await waitFor(() => main('!window.texts26').catch(() => false), { what: 'the reload' });
      await fresh();
    }
    const start = await main(`({
      kits: [...document.scripts].filter((e) => e.src.includes('/kits68/')).map((e) => e.src.split('/').pop()),
      scripts: document.scripts.length,
      globals: [typeof window.docx, typeof window.ExcelJS, typeof window.PptxGenJS, typeof window.PDFLib, typeof window.fflate],
    })`);
    if (run === 0) console.log(`at page start: ${start.scripts} scripts, kit scripts: [${start.kits.join(', ')}], kit globals: ${start.globals.join(', ')}`);
    if (start.kits.length) throw new Error('kits at page start: ' + start.kits.join(', '));
    for (const kit of KITS) add(`first use of ${kit}.js ${run ? 'after a reload' : 'after the start'}`, await job(`const t = performance.now(); await load68('${kit}'); return performance.now() - t;`));
    await job(texts);
    const made = (label, expr) => job(`const t = performance.now(); const bytes = await ${expr}; const ms = performance.now() - t; window.made26 = bytes; return [ms, bytes.length];`)
      .then(([ms, size]) => add(`${label}, ${(size / 1e6).toFixed(2)} MB`, ms));
    const saved = async (ext) => add(`  its save into Downloads (save_parcel)`.replace('its', ext), await job(`const t = performance.now(); await save58(made26, 'bench-' + Date.now() + '.${ext}'); return performance.now() - t;`));
    await made('docx, 900 paragraphs (~20 pages, 16000 characters)', `create68('docx', texts26.docx)`);
    await saved('docx');
    await made('xlsx, 2000 rows × 5 cells', `create68('xlsx', texts26.rows2000)`);
    await made('xlsx, 10 000 rows × 5 cells (the writer alone)', `docs68.xlsxOf(rows10000)`);
    await saved('xlsx');
    add('xlsx, 10 000 rows refused ("Таблица слишком велика")', await job(`const t = performance.now(); try { await create68('xlsx', rows10000.map((r) => r.join(';')).join('\\n')); } catch (e) { if (e.message !== 'Таблица слишком велика') throw e; } return performance.now() - t;`));
    await made('pptx, 20 slides', `create68('pptx', texts26.pptx)`);
    await made('pdf, 35 pages drawn', `create68('pdf', texts26.pdf35)`);
    if (run === 0) console.log('the drawn pdf has ' + (await job('return (await PDFLib.PDFDocument.load(made26)).getPageCount();')) + ' pages');
    await saved('pdf');
    add('pdf, 50 pages of text refused ("Сократи документ")', await job(`const t = performance.now(); try { await create68('pdf', texts26.pdf35 + '\\n' + texts26.pdf15); } catch (e) { if (e.message !== 'Сократи документ') throw e; } return performance.now() - t;`));
    const pages = await job(`
      const a = new File([await create68('pdf', texts26.pdf35)], 'a.pdf');
      const b = new File([await create68('pdf', texts26.pdf15)], 'b.pdf');
      const t = performance.now();
      window.made26 = await process68('merge', [a, b], '', '');
      const ms = performance.now() - t;
      return [ms, (await PDFLib.PDFDocument.load(made26)).getPageCount(), made26.length];`);
    add(`pdf, 50 pages joined from 35 + 15 (${(pages[2] / 1e6).toFixed(1)} MB)`, pages[0]);
    if (pages[1] !== 50) throw new Error('joined ' + pages[1] + ' pages');
  }
  for (const [what, list] of Object.entries(times)) report(what, list);
} finally {
  await host.stop();
  await outside.close();
}
