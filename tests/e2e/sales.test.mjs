// The profit report page in the real chat window: the test report at once, a CSV of the user's
// given to the page, and the export saved into Downloads under a free name. A screenshot of
// the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startHost, startServer, waitFor, boxShot, showChat } from './harness.mjs';

let host, outside, downloads;
const main = (script) => host.eval('main', script);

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

async function shoot(name) {
  await main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  return boxShot(name, await host.window('main'));
}

const reportText = () => main(`document.getElementById('salesReport').innerText.replace(/[\\u00a0\\u202f]/g, ' ')`);

test('the sidebar entry opens the page with the test report', async () => {
  await main(`document.querySelector('#side a[href="#sales"]').click(), true`);
  await waitFor(() => main(`!!document.getElementById('salesReport')`), { what: 'the sales page' });
  const text = await reportText();
  assert.match(text, /Тестовый отчёт/);
  assert.match(text, /Убыточных строк: 1\. Начни с «Сумка»\. До безубыточности не хватает 650 ₽\./);
  await shoot('sales-demo');
});

test('a CSV of the user becomes the report; its export lands in Downloads, a second one beside it', async () => {
  const csv = '\uFEFFТовар;Выручка;Себестоимость;Комиссия;Логистика;Реклама\r\n=SUM(A1);1 500,50;2000;0;0;0\r\n"Сумка ""Лето""; синяя";10 000;1000;500;0;0\r\n';
  await main(`(() => {
    const input = document.getElementById('salesFile');
    const dt = new DataTransfer();
    dt.items.add(new File([${JSON.stringify(csv)}], 'мой.csv', { type: 'text/csv' }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  })()`);
  await waitFor(async () => (await reportText()).includes('Твой отчёт'), { what: 'the report of the file' });
  assert.match(await reportText(), /Начни с «=SUM\(A1\)»\. До безубыточности не хватает 499,5 ₽\./);
  await shoot('sales-file');

  writeFileSync(path.join(downloads, 'tavi-profit.csv'), 'earlier');
  await main(`document.querySelector('[data-sales="export"]').click(), true`);
  await waitFor(() => readdirSync(downloads).includes('tavi-profit (2).csv') && readFileSync(path.join(downloads, 'tavi-profit (2).csv')).length > 10, { what: 'the export in Downloads' });
  const bytes = readFileSync(path.join(downloads, 'tavi-profit (2).csv'));
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.subarray(3).toString('utf8'), 'Товар;Выручка;Прибыль\r\n"\'=SUM(A1)";1500,5;-499,5\r\n"Сумка ""Лето""; синяя";10000;8500\r\n');
  assert.equal(readFileSync(path.join(downloads, 'tavi-profit.csv'), 'utf8'), 'earlier');
});

test('a file over 2 MB is refused before reading, and the page stays usable', async () => {
  await main(`(() => {
    const input = document.getElementById('salesFile');
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(50 * 1024 * 1024)], 'big.csv', { type: 'text/csv' }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  })()`);
  await waitFor(async () => (await reportText()) === 'Выбери CSV до 2 МБ', { what: 'the size message' });
  await main(`document.querySelector('[data-sales="demo"]').click(), true`);
  await waitFor(async () => (await reportText()).includes('Тестовый отчёт'), { what: 'the test report again' });
});
