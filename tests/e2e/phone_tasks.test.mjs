// Tasks from the phone and the phone folder with the real companion and the real service: a
// direct HTTP session of the same account plays the phone, queues a task the hidden panel
// picks up and carries out, and fetches a document from the shared folder intact; another
// account sees none of it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startHost, waitFor, boxShot, screenshot } from './harness.mjs';
import { startService, signInWithPanel } from '../service/service.mjs';

const PIECE = 393216;
const sha = (b) => createHash('sha256').update(b).digest('hex');
const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });

describe('tasks from the phone', () => {
  let service;
  let host;
  let phone;
  let stranger;
  const q = (script) => host.eval('quick', script);

  // Answers the panel's dialog that has this text.
  async function answerDialog(text, { yes = true, shot } = {}) {
    await waitFor(async () => (await q(`document.getElementById('prompt14').open && document.getElementById('promptText').textContent`)) === text,
      { timeout: 25000, what: `the question «${text.slice(0, 60)}»` })
      .catch(async (e) => assert.fail(e.message + '; shown: ' + (await q(`document.getElementById('promptText').textContent`))));
    if (shot) {
      // Grown for the dialog and painted at that size.
      await waitFor(async () => (await host.window('quick')).height === 410, { what: 'the panel grown' });
      await q(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`);
      boxShot(shot, await host.window('quick'), 10);
    }
    await q(`document.getElementById(${JSON.stringify(yes ? 'promptYes' : 'promptNo')}).click(), true`);
  }

  async function menuRow(title) {
    await q(`(() => {
      panel.openTools();
      computerMenu14();
      [...document.querySelectorAll('#toolbox .toolRow')].find((b) => b.textContent === ${JSON.stringify(title)}).click();
      return true;
    })()`);
  }

  const hidePanel = async () => {
    await q(`document.getElementById('close').click(), true`);
    await waitFor(async () => !(await host.window('quick')).visible, { what: 'the panel hidden' });
  };

  const jobOf = async (id) => (await phone.api('memory', { action: 'jobs' })).json.jobs.find((j) => j.id === id);

  before(async () => {
    service = await startService();
    host = await startHost({ env: { service_origin: service.base } });
    mkdirSync(path.join(host.home, 'Desktop'), { recursive: true });
    const name = await signInWithPanel(host, service);
    phone = await service.signin(name, 'пароль-123');
    stranger = await service.signup();
  });
  after(async () => {
    await host?.stop();
    await service?.stop();
  });

  test('a task queued by the phone is picked up by the hidden panel and makes the folder', async () => {
    assert.equal(phone.res.status, 200, 'the phone signs in to the same account');
    await menuRow('Принимать поручения');
    await hidePanel();
    const { id } = (await phone.api('memory', { action: 'queue', text: 'создай папку на рабочем столе Из телефона' })).json;
    assert.deepEqual((await stranger.api('memory', { action: 'next' })).json.jobs, [], 'another account sees no task');

    await answerDialog('С другого устройства поступило поручение. Результат будет виден на устройствах аккаунта.\n\nсоздай папку на рабочем столе Из телефона', { shot: 'phone-task' });
    assert.equal((await host.window('quick')).visible, true, 'the task shows the panel');
    await answerDialog('Создать папку «Из телефона» на рабочем столе?');
    await answerDialog('Вернуть на устройство?\nСоздала папку «Из телефона» на рабочем столе.');
    const done = await waitFor(async () => {
      const job = await jobOf(id);
      return job?.stage === 'done' && job;
    }, { what: 'the finished task' });
    assert.equal(done.result, 'Создала папку «Из телефона» на рабочем столе.');
    assert.ok(statSync(path.join(host.home, 'Desktop/Из телефона')).isDirectory());
    await waitFor(async () => (await q(`document.getElementById('state').textContent`)) === 'Ответ передан', { what: 'the status' });
  });

  test('a document of the shared folder reaches the phone intact; bad names get the host\'s refusal', async () => {
    const folder = path.join(host.home, 'phone-folder');
    mkdirSync(folder);
    const bytes = randomBytes(2 * PIECE + 12345);
    writeFileSync(path.join(folder, 'Смета.pdf'), bytes);
    writeFileSync(path.join(host.home, 'secret.txt'), 'не для телефона');

    await menuRow('Папка для телефона');
    await answerDialog('Любое устройство в твоём аккаунте сможет без подтверждений получать документы и картинки до 10 МБ из выбранной папки. Подпапки исключены. Выдели отдельную папку без секретов. Доступ до выхода из приложения или отключения.');
    // The system's folder picker: the path typed into its location field.
    const picker = await waitFor(() => {
      try { return xdo('search', '--onlyvisible', '--name', 'Папка, из которой Тави может брать документы').trim().split('\n')[0]; } catch { return ''; }
    }, { what: 'the folder picker' });
    xdo('windowactivate', '--sync', picker);
    // From the home folder, not the recent files the picker opens on.
    xdo('key', '--clearmodifiers', 'alt+Home');
    xdo('key', '--clearmodifiers', 'ctrl+l');
    xdo('type', '--delay', 20, folder);
    screenshot('phone-picker');
    // Return opens the typed folder, the next one chooses it.
    await waitFor(() => {
      try {
        xdo('search', '--onlyvisible', '--name', 'Папка, из которой Тави может брать документы');
      } catch {
        return true;
      }
      xdo('key', 'Return');
      return false;
    }, { interval: 700, what: 'the picker closed' }).catch((e) => { screenshot('phone-picker-after'); throw e; });
    await waitFor(() => q(`[...document.querySelectorAll('#toolbox .toolRow')].some((b) => b.textContent === 'Отключить папку для телефона')`), { what: 'the row to withdraw' });

    const { id } = (await phone.api('memory', { action: 'queue', text: 'Смета', file59: true })).json;
    const done = await waitFor(async () => {
      const job = await jobOf(id);
      return job?.stage === 'done' && job;
    }, { timeout: 25000, what: 'the delivered document' });
    assert.equal(done.result, `Смета.pdf · ${Math.ceil(bytes.length / 1024)} КБ · можно скачать в течение часа`);
    const file = (await phone.api('memory', { action: 'fileList' })).json.files.find((f) => f.id === done.file);
    assert.deepEqual([file.name, file.size, file.ready, file.hash], ['Смета.pdf', bytes.length, true, sha(bytes)]);
    const pieces = [];
    for (let idx = 0; idx * PIECE < file.size; idx++) pieces.push(Buffer.from((await phone.api('memory', { action: 'fileGet', id: file.id, idx })).json.data, 'base64'));
    assert.equal(sha(Buffer.concat(pieces)), sha(bytes));

    assert.deepEqual((await stranger.api('memory', { action: 'fileList' })).json.files, []);
    assert.equal((await stranger.api('memory', { action: 'fileGet', id: file.id, idx: 0 })).status, 404);

    for (const [text, result] of [
      ['../../etc/passwd', 'Уточни название документа'],
      ['secret.txt', 'Не нашла документ в разрешённой папке. Проверь имя и расширение.'],
    ]) {
      const job = (await phone.api('memory', { action: 'queue', text, file59: true })).json.id;
      const answered = await waitFor(async () => {
        const j = await jobOf(job);
        return j?.stage === 'done' && j;
      }, { timeout: 25000, what: `the answer to ${text}` });
      assert.deepEqual([answered.result, answered.file], [result, undefined], text);
    }
    assert.deepEqual((await phone.api('memory', { action: 'fileList' })).json.files.map((f) => f.id), [file.id], 'no other upload was left');
    assert.ok(existsSync(folder) && readdirSync(folder).length === 1);
  });
});
