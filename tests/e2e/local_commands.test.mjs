// Local commands typed into the real quick panel: a desktop folder, a desktop entry started by
// the name it shows, a workbook cell, a document paragraph and a replaced text written into
// copies, a picture converted into Downloads, and a web lookup through the service's scripted
// search.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { zipSync, unzipSync, strToU8, strFromU8 } from 'fflate';
import { startHost, waitFor, boxShot, pixel } from './harness.mjs';
import { startService, signInWithPanel } from '../service/service.mjs';
import { docx, xlsx } from '../pages/office.mjs';

const field = (host) => host.eval('quick', `document.getElementById('ask').value`);
const answer = (host) => host.eval('quick', `document.getElementById('answer').textContent`);

// Types a command and presses Enter in the panel, in the given computer-control mode.
async function say(host, text, mode = 'confirm') {
  await host.eval('quick', `(() => {
    editMode = ${JSON.stringify(mode)};
    const f = document.getElementById('ask');
    f.value = ${JSON.stringify(text)};
    f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    return true;
  })()`);
}

// Waits for the confirmation with this text and answers it.
async function confirm(host, text, yes = true) {
  await waitFor(() => host.eval('quick', `document.getElementById('prompt14').open && document.getElementById('promptText').textContent`)
    .then((t) => (t === text ? t : (t && assert.fail(`asked «${t}», not «${text}»`), false))), { what: `the question «${text}»` });
  await host.eval('quick', `document.getElementById(${JSON.stringify(yes ? 'promptYes' : 'promptNo')}).click(); true`);
}

const settled = (host) => waitFor(() => host.eval('quick', `!busy && !document.getElementById('prompt14').open`), { what: 'the command to end' });

describe('on the device', () => {
  let host;
  let docs;
  before(async () => {
    // Desktop entries show their Russian names.
    host = await startHost({ env: { LANGUAGE: 'ru' } });
    await host.loaded('quick');
    for (const d of ['Desktop', 'Documents', 'Downloads']) mkdirSync(path.join(host.home, d), { recursive: true });
    docs = path.join(host.home, 'Documents');
    await host.call('quick', { toggle: false });
    await waitFor(() => host.eval('quick', 'typeof window.quickLocal === "function" && !!document.getElementById("miniBar")'), { what: 'the panel' });
  });
  after(() => host?.stop());

  test('"создай папку на рабочем столе Отчёты" makes the folder', async () => {
    await say(host, 'создай папку на рабочем столе Отчёты');
    await confirm(host, 'Создать папку «Отчёты» на рабочем столе?');
    await waitFor(async () => (await answer(host)) === 'Создала папку «Отчёты» на рабочем столе.', { what: 'the answer' });
    assert.ok(statSync(path.join(host.home, 'Desktop/Отчёты')).isDirectory());
    assert.equal(await field(host), '');
  });

  // Before the searches below on purpose: the next question after a started program must be
  // asked and answered as any other.
  test('"открой Калькулятор" starts the entry shown by that name, whatever its file is called', async () => {
    const apps = path.join(host.home, 'data/applications');
    const program = (name) => {
      const marker = path.join(host.home, `${name}-started`);
      const script = path.join(host.home, `${name}.sh`);
      writeFileSync(script, `#!/bin/sh\necho started > '${marker}'\n`, { mode: 0o755 });
      return { marker, exec: script };
    };
    const calc = program('calc');
    const rates = program('rates');
    writeFileSync(path.join(apps, 'org.example.Calc.desktop'), `[Desktop Entry]\nType=Application\nName=Calculator\nName[ru]=Калькулятор\nExec=${calc.exec}\n`);
    // Found first, by its keyword, yet not the one asked for.
    writeFileSync(path.join(apps, 'a-rates.desktop'), `[Desktop Entry]\nType=Application\nName=Курсы валют\nKeywords=калькулятор;\nExec=${rates.exec}\n`);
    await say(host, 'Открой Калькулятор');
    await confirm(host, 'Открыть калькулятор?');
    await waitFor(() => existsSync(calc.marker), { what: 'the calculator started' });
    await settled(host);
    assert.equal(await answer(host), 'Запрос на запуск передан системе.');
    assert.equal(existsSync(rates.marker), false);
    boxShot('local-commands-program', await host.window('quick'), 10);

    // Alone and named as asked, it opens without a question in autonomous mode.
    rmSync(path.join(apps, 'a-rates.desktop'));
    rmSync(calc.marker);
    await say(host, 'запусти приложение Калькулятор', 'allow');
    await waitFor(() => existsSync(calc.marker), { what: 'the calculator started again' });
    await settled(host);
    assert.equal(await answer(host), 'Запрос передан системе.');
  });

  test('a cell of Бюджет.xlsx is written into a copy; the original stays as it was', async () => {
    const original = xlsx('<row r="1"><c r="A1" t="inlineStr"><is><t>Статья</t></is></c></row><row r="2"><c r="A2" t="inlineStr"><is><t>Еда</t></is></c></row>');
    const file = path.join(docs, 'Бюджет.xlsx');
    writeFileSync(file, original);
    await say(host, 'запиши в ячейку в2 в файле Бюджет: 150');
    await confirm(host, 'Искать файл «Бюджет» на этом компьютере?');
    await confirm(host, 'Записать «150» в B2 на первом листе копии?\n' + file);
    await waitFor(async () => (await answer(host)).startsWith('Копия сохранена рядом с оригиналом'), { what: 'the copy' })
      .catch(async (e) => assert.fail(e.message + ': ' + (await answer(host))));
    await settled(host);
    const copies = readdirSync(docs).filter((n) => /^Бюджет — Тави \d+\.xlsx$/.test(n));
    assert.equal(copies.length, 1, readdirSync(docs).join(', '));
    assert.equal(await answer(host), 'Копия сохранена рядом с оригиналом\n' + path.join(docs, copies[0]));
    const sheet = strFromU8(unzipSync(readFileSync(path.join(docs, copies[0])))['xl/worksheets/sheet1.xml']);
    assert.match(sheet, /<row r="2"><c r="A2" t="inlineStr"><is><t>Еда<\/t><\/is><\/c><c r="B2" t="n"><v>150<\/v><\/c><\/row>/);
    assert.deepEqual(readFileSync(file), Buffer.from(original));
    assert.equal(await host.eval('quick', `document.getElementById('state').textContent`), 'На устройстве');
    const shot = boxShot('local-commands-cell', await host.window('quick'), 10);
    assert.ok(existsSync(shot));
  });

  test('a paragraph is appended to План.docx in a copy', async () => {
    const original = docx('<w:p><w:r><w:t>Дела</w:t></w:r></w:p><w:sectPr/>');
    const file = path.join(docs, 'План.docx');
    writeFileSync(file, original);
    await say(host, 'добавь в файл План.docx: купить билеты');
    await confirm(host, 'Искать файл «План.docx» на этом компьютере?');
    await confirm(host, 'Добавить в конец «купить билеты»?\n' + file);
    await waitFor(async () => (await answer(host)).startsWith('Копия сохранена рядом с оригиналом'), { what: 'the copy' });
    const copy = readdirSync(docs).find((n) => /^План — Тави \d+\.docx$/.test(n));
    const xml = strFromU8(unzipSync(readFileSync(path.join(docs, copy)))['word/document.xml']);
    assert.match(xml, /<w:t>Дела<\/w:t><\/w:r><\/w:p><w:p><w:r><w:t xml:space="preserve">купить билеты<\/w:t><\/w:r><\/w:p><w:sectPr\/>/);
    assert.deepEqual(readFileSync(file), Buffer.from(original));
  });

  test('"замени кот на пёс в файле Заметки.docx" replaces the first match in a copy, runs kept', async () => {
    const original = docx('<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>Мой к</w:t></w:r><w:r><w:t>от и ещё кот</w:t></w:r></w:p><w:sectPr/>');
    const file = path.join(docs, 'Заметки.docx');
    writeFileSync(file, original);
    await say(host, 'замени кот на пёс в файле Заметки.docx');
    await confirm(host, 'Искать файл «Заметки.docx» на этом компьютере?');
    await confirm(host, 'Заменить первое «кот» на «пёс»?\n' + file);
    await waitFor(async () => (await answer(host)).startsWith('Копия сохранена рядом с оригиналом'), { what: 'the copy' })
      .catch(async (e) => assert.fail(e.message + ': ' + (await answer(host))));
    await settled(host);
    const copy = readdirSync(docs).find((n) => /^Заметки — Тави \d+\.docx$/.test(n));
    const xml = strFromU8(unzipSync(readFileSync(path.join(docs, copy)))['word/document.xml']);
    assert.match(xml, /<w:r><w:rPr><w:i\/><\/w:rPr><w:t xml:space="preserve">Мой пёс<\/w:t><\/w:r><w:r><w:t xml:space="preserve"> и ещё кот<\/w:t><\/w:r>/);
    assert.deepEqual(readFileSync(file), Buffer.from(original));
  });

  test('several hits are listed with their buttons', async () => {
    await say(host, 'найди файл Бюджет');
    await confirm(host, 'Искать файл «Бюджет» на этом компьютере?');
    await waitFor(() => host.eval('quick', `document.querySelectorAll('#answer li').length === 2`), { what: 'the list' });
    assert.match(await answer(host), /^Выбери файл · 2/);
    assert.deepEqual(await host.eval('quick', `[...document.querySelectorAll('#answer li button')].map((b) => b.textContent)`), ['В папке', 'Открыть', 'В папке', 'Открыть']);
    boxShot('local-commands-list', await host.window('quick'), 10);
  });

  test('bad documents are refused and leave no copy behind', async () => {
    const cases = [
      ['Макрос.xlsx', xlsx('', { files: { 'xl/vbaProject.bin': strToU8('x') } }), 'Слишком большой или подписанный документ.'],
      ['Бомба.xlsx', xlsx('', { files: { 'zeros.bin': new Uint8Array(70_000_000) } }), 'Слишком большой или подписанный документ.'],
      ['Выход.xlsx', zipSync({ '../x.xml': strToU8('<x/>'), 'xl/workbook.xml': strToU8('<workbook/>') }), 'Слишком большой или подписанный документ.'],
      ['Пароль.xlsx', Buffer.concat([Buffer.from('d0cf11e0a1b11ae1', 'hex'), Buffer.alloc(4096)]), 'Не удалось прочитать структуру документа.'],
      ['Огромный.xlsx', Buffer.alloc(12_000_001), 'Нужен DOCX или XLSX до 12 МБ'],
    ];
    for (const [name, bytes, message] of cases) {
      const file = path.join(docs, name);
      writeFileSync(file, bytes);
      const before = readdirSync(docs).length;
      await say(host, `запиши в ячейку B2 в файле ${name}: 1`, 'confirm');
      await confirm(host, `Искать файл «${name}» на этом компьютере?`);
      await confirm(host, 'Записать «1» в B2 на первом листе копии?\n' + file);
      await waitFor(async () => (await answer(host)) === message, { what: `${name}: ${message}` })
        .catch(async (e) => assert.fail(e.message + ': ' + (await answer(host))));
      await settled(host);
      assert.equal(readdirSync(docs).length, before, name);
      assert.deepEqual(readFileSync(file), Buffer.from(bytes), name);
    }
  });

  test('an attached PNG becomes a JPEG in Downloads; WebP only if the engine can write it', async () => {
    // A 2 × 2 PNG drawn by the page itself, attached as a chosen file is.
    await host.eval('quick', `(async () => {
      const c = document.createElement('canvas');
      c.width = c.height = 2;
      c.getContext('2d').fillStyle = 'rgba(255,0,0,0.5)';
      c.getContext('2d').fillRect(0, 0, 2, 2);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      window.originalTavi = new File([blob], 'точка.png', { type: 'image/png' });
      panel.showPicture(c.toDataURL('image/jpeg'));
      return true;
    })()`);
    const downloads = path.join(host.home, 'Downloads');
    await say(host, 'сохрани в jpeg');
    await confirm(host, 'Сохранить копию JPG в «Загрузки»?');
    await waitFor(async () => /^Готово! Загрузки → Tavi-\d+\.jpg$/.test(await answer(host)), { what: 'the JPEG copy' });
    const jpg = readdirSync(downloads).find((n) => n.endsWith('.jpg'));
    assert.deepEqual([...readFileSync(path.join(downloads, jpg)).subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.equal(await host.eval('quick', 'pic'), '', 'the picture is removed');

    await host.eval('quick', `(async () => {
      const c = document.createElement('canvas');
      c.width = c.height = 2;
      panel.showPicture(c.toDataURL('image/jpeg'));
      return true;
    })()`);
    await say(host, 'в webp');
    await confirm(host, 'Сохранить копию WEBP в «Загрузки»?');
    await settled(host);
    const said = await answer(host);
    if (said.startsWith('Готово')) {
      const webp = readdirSync(downloads).find((n) => n.endsWith('.webp'));
      assert.equal(readFileSync(path.join(downloads, webp)).subarray(8, 12).toString(), 'WEBP');
    } else {
      assert.equal(said, 'Этот формат недоступен на устройстве.');
      assert.equal(readdirSync(downloads).filter((n) => n.endsWith('.webp')).length, 0);
    }
    await host.eval('quick', 'panel.clearPicture(); true');
  });
});

describe('web lookup', () => {
  let service;
  let host;
  before(async () => {
    service = await startService();
    host = await startHost({ env: { service_origin: service.base } });
    await signInWithPanel(host, service);
  });
  after(async () => {
    await host?.stop();
    await service?.stop();
  });

  test('"найди в интернете …" lists what the scripted search found', async () => {
    await service.post('/_scripted/search', { rows: [{ title: 'Борщ', content: 'Классический рецепт', url: 'https://borsch.example/' }] });
    await say(host, 'найди в интернете рецепт борща', 'ask');
    await waitFor(async () => (await answer(host)).startsWith('Сценарий · 1'), { what: 'the rows' });
    assert.equal(await answer(host), 'Сценарий · 1\n\nБорщ\nКлассический рецепт\nhttps://borsch.example/');
    assert.equal(await host.eval('quick', `document.getElementById('state').textContent`), 'Сценарий');
    // The panel grows to show the rows: the shot once it is drawn at that size, its field bar
    // near the bottom no longer showing the desktop.
    const box = await host.window('quick');
    await waitFor(() => {
      const shot = boxShot('local-commands-lookup', box, 10);
      return String(pixel(shot, 40, box.height - 20)) !== String(pixel(shot, 2, 2));
    }, { what: 'the grown panel drawn' });
  });
});
