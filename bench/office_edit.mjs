// The quick panel's own work on this computer, in the real panel on a virtual desktop:
// - a cell written into a 2 MB workbook: read through the host, unzip, edit, zip, and the copy
//   handed back to the host and written; also the page's part alone (unzip, edit, zip);
// - a local command from the Enter key to its answer drawn (a desktop folder, made unasked).
// Run on a display: scripts/xsession node bench/office_edit.mjs [EDITS] [COMMANDS]
import { mkdirSync, writeFileSync, statSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { strToU8 } from 'fflate';
import { startHost, waitFor } from '../tests/e2e/harness.mjs';
import { xlsx } from '../tests/pages/office.mjs';

const edits = Number(process.argv[2] || 20);
const commands = Number(process.argv[3] || 50);

function report(what, list) {
  const times = list.sort((a, b) => a - b);
  const at = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(1);
  console.log(`${what} over ${times.length} runs: median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms`);
}

const host = await startHost();
try {
  await host.loaded('quick');
  for (const d of ['Desktop', 'Documents']) mkdirSync(path.join(host.home, d), { recursive: true });
  // 20000 rows of text and numbers and a picture that does not compress: about 2 MB on disk.
  let rows = '';
  for (let r = 1; r <= 20000; r++) rows += `<row r="${r}"><c r="A${r}" t="inlineStr"><is><t>Статья ${r}</t></is></c><c r="B${r}"><v>${r * 3}</v></c></row>`;
  const file = path.join(host.home, 'Documents', 'Бюджет.xlsx');
  writeFileSync(file, xlsx(rows, { files: { 'xl/media/image1.png': randomBytes(1_700_000) } }));
  const size = statSync(file).size;
  await host.call('quick', { toggle: false });
  await waitFor(() => host.eval('quick', 'typeof panel.officeEdit === "function"'), { what: 'the panel' });
  const found = await host.eval('quick', `window.taviHost.invoke('locate', { query: 'Бюджет', apps: false })`);
  if (!found.includes(file)) throw new Error('the workbook was not found: ' + JSON.stringify(found));

  // One edit per evaluation: the control socket gives each a few seconds.
  const times = { whole: [], page: [] };
  await host.eval('quick', `(async () => {
    window.benchBytes = officeDocs.fromBase64(await window.taviHost.invoke('office_file', { path: ${JSON.stringify(file)}, data: null }));
    return true;
  })()`);
  for (let i = 0; i < edits; i++) {
    const t = await host.eval('quick', `(async () => {
      const request = { op: 'cell', old: 'C${i + 2}', new: '${i}' };
      let start = performance.now();
      officeDocs.edit(window.benchBytes, false, request);
      const page = performance.now() - start;
      start = performance.now();
      await panel.officeEdit(${JSON.stringify(file)}, request);
      return { page, whole: performance.now() - start };
    })()`);
    times.page.push(t.page);
    times.whole.push(t.whole);
  }
  report(`office edit of a ${(size / 1e6).toFixed(2)} MB xlsx, page part (unzip, edit, zip)`, times.page);
  report(`office edit of a ${(size / 1e6).toFixed(2)} MB xlsx, read to copy written (host, unzip, edit, zip, host)`, times.whole);

  const local = await host.eval('quick', `(async () => {
    editMode = 'allow';
    const field = document.getElementById('ask');
    const answer = document.getElementById('answer');
    const times = [];
    for (let i = 0; i < ${commands}; i++) {
      const name = 'Замер ' + i;
      field.value = 'создай папку на рабочем столе ' + name;
      const start = performance.now();
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      const want = 'Создала папку «' + name + '» на рабочем столе.';
      while (answer.textContent !== want) {
        if (performance.now() - start > 10000) throw new Error('no answer: ' + answer.textContent);
        await new Promise((r) => setTimeout(r, 0));
      }
      await new Promise((r) => requestAnimationFrame(() => r()));
      times.push(performance.now() - start);
    }
    return times;
  })()`);
  report('local command (desktop folder), Enter to answer drawn', local);
} finally {
  await host.stop();
}
