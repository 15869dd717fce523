// Tasks from the phone and the phone folder in the quick panel, on the fake clock: the two
// polls, a task through each of its paths, a document uploaded in pieces, the folder withdrawn
// mid-upload, and goals offered by the chat window.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { loadPage } from './page.mjs';

const tick = () => new Promise((r) => setImmediate(r));
const plain = (x) => JSON.parse(JSON.stringify(x));
const sha = (b) => createHash('sha256').update(b).digest('hex');

// The panel with a fake chat window behind the relay (`service(action, data)` answers or throws
// a message) and a fake host (`host(command, args)`).
async function phonePanel({ service = () => ({}), host = () => null, code = 'acc1', setup } = {}) {
  let listener = null;
  const relayed = [];
  const account = { code };
  const p = loadPage('quick.html', {
    answer(command, args) {
      if (command === 'relay') {
        const { action, id } = args.request;
        const data = plain(args.request.data);
        relayed.push({ action, data, at: p.clock.now });
        let reply;
        try {
          reply = { value: action === 'state' ? { code: account.code, visionReady: true } : service(data?.action, data, action, p) };
        } catch (e) {
          reply = { error: String(e?.message ?? e) };
        }
        Promise.resolve(reply.value).then((value) => listener?.({ payload: { id, ...reply, value } }),
          (e) => listener?.({ payload: { id, error: String(e?.message ?? e) } }));
        return null;
      }
      return host(command, args);
    },
    setup(w) {
      w.taviHost.listen = (event, handler) => { listener = handler; return Promise.resolve(); };
      w.crypto.subtle ??= globalThis.crypto.subtle;
      setup?.(w);
    },
  });
  await new Promise((r) => (p.document.readyState === 'loading' ? p.document.addEventListener('DOMContentLoaded', () => setImmediate(r)) : r()));
  const open = () => p.el('prompt14').hasAttribute('open');
  const dialog = () => ({ title: p.el('promptTitle').textContent, text: p.el('promptText').textContent, button: p.el('promptYes').textContent });
  const dialogs = [];
  // Lets the page work until `done()`, answering each dialog with reply(dialog) and moving the
  // clock by `step` ms now and then for the pauses it waits on.
  async function settle(done, reply = () => true, step = 1) {
    for (let n = 0; n < 5000; n++) {
      await tick();
      if (open()) {
        const d = dialog();
        dialogs.push(d);
        const yes = reply(d);
        if (yes === 'leave') return;
        p.el(yes ? 'promptYes' : 'promptNo').click();
        continue;
      }
      if (done()) return;
      if (n % 20 === 19) p.clock.advance(step);
    }
    throw new Error('the page never settled');
  }
  // Opens the computer-control menu and clicks one of its rows.
  async function menuRow(title, reply) {
    p.window.panel.openTools();
    p.window.computerMenu14();
    const row = [...p.el('toolbox').querySelectorAll('.toolRow')].find((b) => b.textContent === title);
    assert.ok(row, `a row «${title}»; rows: ${[...p.el('toolbox').querySelectorAll('.toolRow')].map((b) => b.textContent)}`);
    row.click();
    await settle(() => true, reply);
    for (let i = 0; i < 20; i++) await tick();
    if (p.window.eval('menuOn')) p.window.panel.closeTools(true);
  }
  const memory = (action) => relayed.filter((r) => r.action === 'memory' && r.data.action === action);
  return Object.assign(p, { relayed, dialogs, settle, menuRow, memory, account });
}

// A queue of phone jobs as the service answers it, recording claims and finishes.
function queue(jobs) {
  const finished = [];
  const list = [...jobs];
  return {
    finished,
    list,
    service(action, data) {
      if (action === 'next') return { jobs: list.filter((j) => !j.claimed) };
      if (action === 'claim') {
        const job = list.find((j) => j.id === data.id);
        job.claimed = true;
        return { token: 'tok-' + data.id };
      }
      if (action === 'finish') {
        finished.push(data);
        return { ok: true };
      }
      return {};
    },
  };
}

describe('tasks from the phone', () => {
  test('receiving needs the cloud account; without it nothing is asked for', async () => {
    const p = await phonePanel({ code: 'device18' });
    await p.menuRow('Принимать поручения');
    assert.equal(p.el('answer').textContent, 'Сначала войди в облачный чат.');
    p.clock.advance(60000);
    await p.settle(() => true);
    assert.equal(p.memory('next').length, 0);
  });

  test('the poll runs every 15 s, waits while the field holds a draft, and stops when the account changes', async () => {
    const q = queue([]);
    const p = await phonePanel({ service: q.service });
    await p.menuRow('Принимать поручения');
    p.el('ask').value = 'черновик';
    p.clock.advance(15000);
    await p.settle(() => true);
    assert.equal(p.memory('next').length, 0, 'no task while the user is writing');
    p.el('ask').value = '';
    p.clock.advance(15000);
    await p.settle(() => p.memory('next').length === 1);
    p.clock.advance(15000);
    await p.settle(() => p.memory('next').length === 2);
    assert.deepEqual(p.memory('next').map((r) => r.at), [30000, 45000]);
    // The menu open holds the poll back, unless the host hides the panel.
    p.window.panel.openTools();
    p.clock.advance(15000);
    await p.settle(() => true);
    assert.equal(p.memory('next').length, 2);
    p.window.stopRecording15();
    p.clock.advance(15000);
    await p.settle(() => p.memory('next').length === 3);
    p.account.code = 'other';
    p.clock.advance(15000);
    await p.settle(() => true);
    p.clock.advance(15000);
    await p.settle(() => true);
    assert.equal(p.memory('next').length, 3, 'another account turns receiving off');
    p.window.panel.openTools();
    p.window.computerMenu14();
    assert.ok([...p.el('toolbox').querySelectorAll('.toolRow')].some((b) => b.textContent === 'Принимать поручения'));
  });

  // Each path of a task, with the dialogs it shows and the result sent back.
  const paths = [
    {
      what: 'a find task answers the names of the first ten files',
      goal: 'найди файл Смета',
      host: (c) => (c === 'locate' ? Array.from({ length: 12 }, (_, i) => `/home/u/Документы/Смета ${i}.xlsx`) : null),
      result: Array.from({ length: 10 }, (_, i) => `Смета ${i}.xlsx`).join('\n'),
      asked: ['Поручение', 'Тави'],
    },
    {
      what: 'a find task without hits',
      goal: 'найди файл Смета',
      host: (c) => (c === 'locate' ? [] : null),
      result: 'Файлы не найдены',
    },
    {
      what: 'an application with two matches opens nothing',
      goal: 'открой Telegram',
      host: (c) => (c === 'locate' ? ['/usr/share/applications/a.desktop', '/usr/share/applications/b.desktop'] : null),
      result: 'Уточни название приложения',
      none: 'operate',
    },
    {
      what: 'an application with one match opens after the question',
      goal: 'открой Telegram',
      host: (c) => (c === 'locate' ? ['/usr/share/applications/org.telegram.desktop'] : null),
      result: 'Приложение открыто',
      asked: ['Поручение', 'Тави', 'Тави'],
      texts: ['Открыть /usr/share/applications/org.telegram.desktop?'],
      call: ['operate', { path: '/usr/share/applications/org.telegram.desktop', op: 'open', old: '', new: '' }],
    },
    {
      what: 'a desktop folder goes through the local commands',
      goal: 'создай папку на рабочем столе Из телефона',
      host: (c, a) => (c === 'make_desktop_folder' ? a.name : null),
      result: 'Создала папку «Из телефона» на рабочем столе.',
      texts: ['Создать папку «Из телефона» на рабочем столе?'],
      call: ['make_desktop_folder', { name: 'Из телефона' }],
    },
    {
      what: 'a failing host makes the Part\'s failure',
      goal: 'найди файл Смета',
      host: (c) => { if (c === 'locate') throw 'Нет доступа'; return null; },
      result: 'Не удалось выполнить на ПК',
    },
  ];
  for (const c of paths) {
    test(c.what, async () => {
      const q = queue([{ id: 'j0', goal: 'старое', file59: false }, { id: 'doc', goal: 'Смета.pdf', file59: true }, { id: 'j1', goal: c.goal, file59: false }]);
      const p = await phonePanel({ service: q.service, host: c.host });
      await p.menuRow('Принимать поручения');
      p.clock.advance(15000);
      await p.settle(() => q.finished.length === 1);
      assert.deepEqual(q.finished, [{ action: 'finish', id: 'j1', token: 'tok-j1', text: c.result }]);
      assert.deepEqual(p.dialogs[0], { title: 'Поручение', button: 'Принять', text: 'С другого устройства поступило поручение. Результат будет виден на устройствах аккаунта.\n\n' + c.goal });
      assert.deepEqual(p.dialogs.at(-1), { title: 'Тави', button: 'Вернуть', text: 'Вернуть на устройство?\n' + c.result });
      for (const t of c.texts ?? []) assert.ok(p.dialogs.some((d) => d.text === t), t);
      if (c.call) assert.deepEqual(plain(p.calls.find(([name]) => name === c.call[0])), c.call);
      if (c.none) assert.ok(!p.calls.some(([name]) => name === c.none));
      assert.ok(p.calls.some(([n, a]) => n === 'widget_action' && a.action === 'remote57'));
      assert.equal(p.el('state').textContent, 'Ответ передан');
      assert.deepEqual([p.window.eval('editMode'), p.window.eval('busy')], ['ask', false]);
    });
  }

  test('a screen task runs under the remembered autonomous mode and answers its last words', async () => {
    const q = queue([{ id: 'j1', goal: 'закрой все окна браузера', file59: false }]);
    const steps = [];
    const p = await phonePanel({
      service: (action, data, top) => (top === 'chat' ? { answer: JSON.stringify({ action: 'done', reason: 'Окна закрыты' }) } : q.service(action, data)),
      host: (c, a) => (c === 'visual_step' ? (steps.push(a.op), btoa('screen')) : null),
      // The screen as the page draws it: no canvas in jsdom.
      setup: (w) => {
        w.pictureKit = {
          decode: async (url) => ({ source: url, width: 1920, height: 1080 }),
          draw: (source, size) => Object.assign(w.document.createElement('canvas'), size, { getContext: () => null }),
          jpeg: () => 'data:image/jpeg;base64,AA==',
        };
      },
    });
    p.window.eval('editMode = "allow"');
    await p.menuRow('Принимать поручения');
    p.clock.advance(15000);
    await p.settle(() => q.finished.length === 1, () => true, 100);
    assert.equal(q.finished[0].text, 'Окна закрыты');
    assert.ok(p.relayed.some((r) => r.action === 'chat' && r.data.screenStep === true));
    assert.deepEqual(steps, ['capture'], 'the screen was photographed, nothing pressed');
    assert.deepEqual([p.window.eval('editMode'), p.window.eval('screen14')], ['allow', false]);
  });

  test('a declined task is still claimed and finished; a kept result says so', async () => {
    const q = queue([{ id: 'j1', goal: 'найди файл Смета', file59: false }, { id: 'j2', goal: 'найди файл План', file59: false }]);
    const p = await phonePanel({ service: q.service, host: (c) => (c === 'locate' ? ['/a/План.txt'] : null) });
    await p.menuRow('Принимать поручения');
    p.clock.advance(15000);
    await p.settle(() => q.finished.length === 1, () => false);
    assert.deepEqual(q.finished[0], { action: 'finish', id: 'j2', token: 'tok-j2', text: 'Отклонено на ПК' });
    assert.ok(!p.calls.some(([n]) => n === 'locate'));
    p.clock.advance(15000);
    await p.settle(() => q.finished.length === 2, (d) => d.title === 'Поручение');
    assert.equal(q.finished[1].text, 'Результат остался на ПК');
  });

  test('the panel makes room for the dialog only after the host has shown it folded', async () => {
    const q = queue([{ id: 'j1', goal: 'найди файл Смета', file59: false }]);
    const order = [];
    // The host's show folds the panel to its bar and answers some time later: room asked for
    // before that would be undone by it.
    const host = (c, a) => {
      if (c !== 'widget_action') return null;
      order.push(a.action);
      if (a.action !== 'remote57') return null;
      return new Promise((r) => setImmediate(() => setImmediate(() => { order.push('shown'); r(null); })));
    };
    const p = await phonePanel({ service: q.service, host });
    await p.menuRow('Принимать поручения');
    order.length = 0;
    p.clock.advance(15000);
    await p.settle(() => false, () => 'leave');
    assert.equal(p.dialogs.at(-1).title, 'Поручение');
    assert.deepEqual(order.filter((a) => ['remote57', 'shown', 'menu', 'grow', 'fold'].includes(a)), ['remote57', 'shown', 'menu']);
  });

  test('a task abandoned because the user started typing stays queued', async () => {
    const q = queue([{ id: 'j1', goal: 'найди файл Смета', file59: false }]);
    const p = await phonePanel({ service: q.service });
    await p.menuRow('Принимать поручения');
    p.clock.advance(15000);
    await p.settle(() => false, () => 'leave');
    p.el('ask').value = 'мой вопрос';
    p.el('promptYes').click();
    await p.settle(() => !p.window.eval('busy'));
    for (let i = 0; i < 50; i++) await tick();
    assert.equal(p.memory('claim').length, 0);
    assert.equal(q.finished.length, 0);
  });
});

describe('the phone folder', () => {
  // A service that keeps what the panel uploads; `put(idx)` may fail a piece.
  function store({ put } = {}) {
    const q = queue([]);
    const files = new Map();
    return {
      ...q,
      files,
      service(action, data, top, page) {
        if (action === 'fileStart') {
          files.set('f1', { ...data, pieces: [] });
          return { id: 'f1' };
        }
        if (action === 'filePut') {
          put?.(data.idx, page);
          files.get(data.id).pieces[data.idx] = data.data;
          return { ok: true };
        }
        if (action === 'fileDelete') {
          files.delete(data.id);
          return { ok: true };
        }
        return q.service(action, data);
      },
    };
  }

  async function shared(s, document, { consent = true } = {}) {
    const p = await phonePanel({
      service: s.service,
      host: (c) => {
        if (c === 'share_folder') return 'Для телефона';
        if (c === 'shared_document') return document();
        return null;
      },
    });
    await p.menuRow('Папка для телефона', () => consent);
    return p;
  }

  test('a document of 700 000 bytes goes in two pieces with its hash; every call names the account', async () => {
    const bytes = randomBytes(700000);
    const s = store();
    s.list.push({ id: 't1', goal: 'найди файл Смета', file59: false }, { id: 'd1', goal: 'Смета', file59: true });
    const p = await shared(s, () => ({ name: 'Смета.pdf', data: bytes.toString('base64') }));
    assert.equal(p.dialogs[0].button, 'Выбрать папку');
    assert.ok(p.dialogs[0].text.startsWith('Любое устройство в твоём аккаунте сможет без подтверждений'));
    await p.settle(() => s.finished.length === 1);
    const puts = p.memory('filePut');
    assert.deepEqual(puts.map((r) => [r.data.idx, r.data.data.length]), [[0, 524288], [1, 933336 - 524288]]);
    const start = p.memory('fileStart')[0].data;
    assert.deepEqual([start.name, start.size, start.hash], ['Смета.pdf', 700000, sha(bytes)]);
    assert.ok(Buffer.from(s.files.get('f1').pieces.join(''), 'base64').equals(bytes));
    assert.deepEqual(s.finished[0], { action: 'finish', id: 'd1', token: 'tok-d1', text: 'Смета.pdf · 684 КБ · можно скачать в течение часа', fileId: 'f1', owner59: 'acc1' });
    assert.ok(p.relayed.filter((r) => r.action === 'memory').every((r) => r.data.owner59 === 'acc1'));
    assert.equal(s.list.find((j) => j.id === 't1').claimed, undefined, 'tasks are not the folder\'s');
    assert.ok(p.calls.some(([n, a]) => n === 'share_folder' && a.enable === true));
  });

  test('the document poll runs every 10 s once a folder is shared, and never before', async () => {
    const s = store();
    const p = await phonePanel({ service: s.service, host: (c) => (c === 'share_folder' ? 'Папка' : null) });
    p.clock.advance(30000);
    await p.settle(() => true);
    assert.equal(p.memory('next').length, 0);
    await p.menuRow('Папка для телефона');
    await p.settle(() => p.memory('next').length === 1);
    const first = p.clock.now;
    p.clock.advance(10000 - (first % 10000));
    await p.settle(() => p.memory('next').length === 2);
    p.clock.advance(10000);
    await p.settle(() => p.memory('next').length === 3);
    const at = p.memory('next').map((r) => r.at);
    assert.equal(at[2] - at[1], 10000);
  });

  test('withdrawing the folder mid-upload stops the pieces, deletes the upload and tells the phone', async () => {
    const bytes = randomBytes(3 * 393216);
    const s = store({ put: (idx, page) => { if (idx === 0) page.window.panel.phoneRows()[1].click(); } });
    s.list.push({ id: 'd1', goal: 'Смета', file59: true });
    const p = await shared(s, () => ({ name: 'Смета.pdf', data: bytes.toString('base64') }));
    await p.settle(() => s.finished.length === 1);
    assert.deepEqual(p.memory('filePut').map((r) => r.data.idx), [0]);
    assert.equal(p.memory('fileDelete').length, 1);
    assert.equal(s.files.size, 0);
    assert.deepEqual(s.finished[0], { action: 'finish', id: 'd1', token: 'tok-d1', text: 'Доступ отключён', owner59: 'acc1' });
    assert.ok(p.calls.some(([n, a]) => n === 'share_folder' && a.enable === false));
    p.clock.advance(20000);
    await p.settle(() => true);
    assert.equal(p.memory('next').length, 1, 'no more polls without a folder');
  });

  test('failures reach the phone as the finish text and leave no upload behind', async () => {
    const cases = [
      ['the host refuses the name', () => { throw 'Не нашла документ в разрешённой папке. Проверь имя и расширение.'; }, undefined,
        'Не нашла документ в разрешённой папке. Проверь имя и расширение.', 0],
      ['the service goes away mid-upload', () => ({ name: 'a.pdf', data: randomBytes(400000).toString('base64') }),
        (idx) => { if (idx === 1) throw new Error('Проверь подключение и вход в аккаунт'); }, 'Проверь подключение и вход в аккаунт', 1],
      ['a piece with a wrong hash', () => ({ name: 'a.pdf', data: randomBytes(1000).toString('base64') }),
        () => { throw new Error('Контрольная сумма не совпадает. Повтори загрузку.'); }, 'Контрольная сумма не совпадает. Повтори загрузку.', 1],
    ];
    for (const [what, document, put, text, deletes] of cases) {
      const s = store({ put });
      s.list.push({ id: 'd1', goal: '../../etc/passwd', file59: true });
      const p = await shared(s, document);
      await p.settle(() => s.finished.length === 1);
      assert.equal(s.finished[0].text, text, what);
      assert.equal(s.finished[0].fileId, undefined, what);
      assert.equal(p.memory('fileDelete').length, deletes, what);
      assert.equal(s.files.size, 0, what);
    }
  });

  test('an account change on the service withdraws the folder', async () => {
    const p = await phonePanel({
      service: (action) => { if (action === 'next') throw new Error('Аккаунт изменился. Обнови страницу.'); return {}; },
      host: (c) => (c === 'share_folder' ? 'Папка' : null),
    });
    await p.menuRow('Папка для телефона');
    await p.settle(() => p.calls.some(([n, a]) => n === 'share_folder' && a.enable === false));
    p.window.panel.openTools();
    p.window.computerMenu14();
    assert.ok([...p.el('toolbox').querySelectorAll('.toolRow')].some((b) => b.textContent === 'Папка для телефона'));
  });
});

describe('a goal offered by the chat window', () => {
  test('waits in the field for the user, as a screen task unless it is a command', async () => {
    const p = await phonePanel();
    await p.settle(() => true);
    const before = p.relayed.length;
    p.window.offer57('закрой все вкладки в браузере');
    assert.deepEqual([p.el('ask').value, p.window.eval('editMode'), p.window.eval('screen14')], ['закрой все вкладки в браузере', 'confirm', true]);
    assert.equal(p.el('state').textContent, 'Проверь задачу и нажми Enter');
    assert.equal(p.document.activeElement, p.el('ask'));
    await p.settle(() => true);
    assert.equal(p.relayed.length, before, 'nothing runs by itself');

    p.el('ask').value = '';
    p.window.panel.setScreen(false);
    p.window.offer57('открой Блокнот');
    assert.deepEqual([p.el('ask').value, p.window.eval('screen14')], ['открой Блокнот', false]);

    p.window.offer57('найди файл Смета');
    assert.equal(p.el('ask').value, 'открой Блокнот', 'a draft is never replaced');
    assert.equal(p.el('state').textContent, 'Заверши текущий вопрос и повтори запрос');
  });
});
