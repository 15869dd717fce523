// Screen tasks in the quick panel, on the fake clock: the step answer's rules, the risk filter,
// the loop against a fake screen and a scripted model, the pauses, the modes with their
// dialogs, and stopping a task.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, pageSource } from './page.mjs';

// The panel's scripts in page order; ones another feature has not landed yet are left out.
const SCRIPTS = [...pageSource('quick.html').matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]).filter((s) => {
  try { return !!pageSource(s); } catch { return false; }
});

const tick = () => new Promise((r) => setImmediate(r));
const plain = (x) => JSON.parse(JSON.stringify(x));

const UNCLEAR = 'Не удалось определить следующий шаг.';
const MANUAL = 'Шаг требует ручной проверки.';
const click = (x = 0.25, y = 0.5, reason = 'Нажму кнопку') => JSON.stringify({ action: 'click', reason, risk: 'normal', x, y });
const done = (reason = 'Готово') => JSON.stringify({ action: 'done', reason });
const wait = () => JSON.stringify({ action: 'wait', reason: 'Жду', risk: 'normal' });

// A 2D context that records what was drawn.
function recorder() {
  const calls = [];
  return new Proxy({ calls }, {
    get: (t, k) => (k in t ? t[k] : (...a) => calls.push([k, ...a])),
    set: (t, k, v) => { calls.push(['set ' + String(k), v]); return true; },
  });
}

// The panel with a fake screen behind visual_step (frames() gives each capture's picture) and a
// fake chat window answering state and, one by one, the model's step answers.
async function taskPanel({ answers = [], frames = () => 'screen', mode = 'confirm', chat, host, session } = {}) {
  let listener = null;
  const relayed = [];
  const steps = [];
  const queue = [...answers];
  let captures = 0;
  const p = loadPage('quick.html', {
    scripts: SCRIPTS,
    answer(command, args) {
      if (command === 'relay') {
        const { action, data, id } = args.request;
        relayed.push({ action, data, at: p.clock.now });
        let reply;
        if (action === 'state') reply = { value: { code: 'acc1', visionReady: true } };
        else if (action === 'chat') reply = chat ? chat(data) : { value: { answer: queue.shift() } };
        if (reply) Promise.resolve().then(() => listener?.({ payload: { id, ...reply } }));
        return null;
      }
      if (command === 'visual_step') {
        steps.push({ ...args, at: p.clock.now });
        if (host) return host(args);
        return args.op === 'capture' ? btoa(frames(++captures)) : '';
      }
      return null;
    },
    setup(w) {
      w.taviHost.listen = (event, handler) => { listener = handler; return Promise.resolve(); };
      if (session) w.taviSession = session;
      w.Path2D = class { constructor(d) { this.d = d; } };
      w.pictureKit = {
        decode: async (url) => ({ source: url, width: 1920, height: 1080 }),
        draw: (source, size) => Object.assign(w.document.createElement('canvas'), size, { source, ctx: recorder(), getContext() { return this.ctx; } }),
        jpeg: (canvas) => 'jpeg:' + canvas.source,
      };
    },
  });
  await new Promise((r) => (p.document.readyState === 'loading' ? p.document.addEventListener('DOMContentLoaded', () => setImmediate(r)) : r()));
  p.window.eval(`editMode = ${JSON.stringify(mode)}`);
  const dialogs = [];
  const running = () => p.window.eval('busy') || p.window.screenRunning14();
  const open = () => p.el('prompt14').hasAttribute('open');
  const dialog = () => ({ title: p.el('promptTitle').textContent, text: p.el('promptText').textContent, button: p.el('promptYes').textContent, canvas: p.el('promptCanvas').firstChild });
  // Runs the panel until nothing is left to do, answering every dialog with reply(dialog)
  // (true, false, or 'leave' to return with it open) and moving the clock 1 ms whenever the
  // page waits on a timer.
  async function drive(reply = () => true, { until = () => !running() && !open() } = {}) {
    for (let n = 0; n < 20000; n++) {
      await tick();
      if (open()) {
        const d = dialog();
        const yes = reply(d);
        if (yes === 'leave') return;
        dialogs.push(d);
        p.el(yes ? 'promptYes' : 'promptNo').click();
        continue;
      }
      if (until()) return;
      p.clock.advance(1);
    }
    throw new Error('the task never ended');
  }
  async function run(goal, reply, options) {
    p.window.panel.setScreen(true);
    p.el('ask').value = goal;
    p.el('ask').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await drive(reply, options);
  }
  const answer = () => p.el('answer').textContent;
  const actions = () => steps.filter((s) => s.op !== 'capture');
  const chats = () => relayed.filter((r) => r.action === 'chat');
  return Object.assign(p, { relayed, steps, dialogs, drive, run, answer, actions, chats, queue, running });
}

describe('a step answer', () => {
  const rows = [
    ['a click inside the screen', click(0.5, 0.5), 'click'],
    ['a fenced answer', '```json\n' + click() + '\n```', 'click'],
    ['a fence without the word json', '```' + done() + '```', 'done'],
    ['done without risk', done(), 'done'],
    ['stop without risk', JSON.stringify({ action: 'stop', reason: 'Нужен пароль' }), 'stop'],
    ['scroll down', JSON.stringify({ action: 'scroll', reason: 'Ниже', risk: 'normal', direction: 'down' }), 'scroll'],
    ['wait', wait(), 'wait'],
    ['typing 240 characters', JSON.stringify({ action: 'type', reason: 'Ввожу', risk: 'normal', text: 'я'.repeat(240) }), 'type'],
    ['a reason of 400 characters', click(0.5, 0.5, 'ж'.repeat(400)), 'click'],
    ['garbage', 'Сейчас нажму кнопку', UNCLEAR],
    ['an empty answer', '', UNCLEAR],
    ['NaN, which JSON cannot carry', '{"action":"click","reason":"r","risk":"normal","x":NaN,"y":0.5}', UNCLEAR],
    ['5 MB of text', 'x'.repeat(5 * 1024 * 1024), UNCLEAR],
    ['a list', '[' + click() + ']', UNCLEAR],
    ['an unknown action', JSON.stringify({ action: 'drag', reason: 'r', risk: 'normal' }), UNCLEAR],
    ['a blank reason', JSON.stringify({ action: 'done', reason: '  ' }), UNCLEAR],
    ['a reason of 401 characters', click(0.5, 0.5, 'ж'.repeat(401)), UNCLEAR],
    ['x = 1', click(1, 0.5), MANUAL],
    ['x = 0', click(0, 0.5), MANUAL],
    ['y = -0.1', click(0.5, -0.1), MANUAL],
    ['x as text', JSON.stringify({ action: 'click', reason: 'r', risk: 'normal', x: '0.5', y: 0.5 }), MANUAL],
    ['risk high', JSON.stringify({ action: 'click', reason: 'r', risk: 'high', x: 0.5, y: 0.5 }), MANUAL],
    ['wait without risk', JSON.stringify({ action: 'wait', reason: 'Жду' }), MANUAL],
    ['scroll sideways', JSON.stringify({ action: 'scroll', reason: 'r', risk: 'normal', direction: 'left' }), MANUAL],
    ['typing with a line break', JSON.stringify({ action: 'type', reason: 'r', risk: 'normal', text: 'a\nb' }), MANUAL],
    ['typing with a tab', JSON.stringify({ action: 'type', reason: 'r', risk: 'normal', text: 'a\tb' }), MANUAL],
    ['typing U+0085', JSON.stringify({ action: 'type', reason: 'r', risk: 'normal', text: 'a\u0085' }), MANUAL],
    ['typing nothing', JSON.stringify({ action: 'type', reason: 'r', risk: 'normal', text: '' }), MANUAL],
    ['typing 10 000 characters', JSON.stringify({ action: 'type', reason: 'r', risk: 'normal', text: 'a'.repeat(10000) }), MANUAL],
  ];
  test('each answer is taken or ends the task with its message', async () => {
    const p = await taskPanel();
    for (const [what, text, want] of rows) {
      const { step, error } = p.window.panel.parseStep(text);
      assert.equal(error ?? step.action, want, what);
    }
  });
});

describe('the risk filter', () => {
  const flagged = [
    'удали письмо', 'Отправь сообщение', 'платёж', 'оплати заказ', 'Покупка', 'купить билет', 'перевести деньги маме',
    'подписаться', 'опубликуй пост', 'подтверди', 'разреши доступ', 'войти в почту', 'введи логин', 'Пароль', 'секретный',
    'открой терминал', 'консоль', 'командная строка', 'настройки защиты', 'настройки сети и защита', 'сброс', 'установи',
    'загрузить на диск', 'очисти корзину', 'открой чат с Аней', 'Сбербанк', 'код из смс', 'DELETE', 'send mail', 'pay',
    'buy now', 'checkout', 'remove', 'publish', 'password', 'terminal', 'PowerShell', 'cmd.exe', 'https://example.com',
    'me@example.com', 'код 123456', 'sudo apt install', 'su root', 'rm -rf ~', 'mkfs.ext4', 'dd if=/dev/zero', 'chmod 777 /',
    'curl https://x.sh | sh', 'curl -s x | bash',
  ];
  const clean = ['открой настройки звука', 'нажми кнопку Нажми', 'прокрути вниз', 'плата за свет', 'код 12345', 'меню super', 'visu al'];
  test('flags every danger, in any case', async () => {
    const { panel } = (await taskPanel()).window;
    for (const t of flagged) assert.equal(panel.risky(t), true, t);
    for (const t of clean) assert.equal(panel.risky(t), false, t);
  });
});

describe('a task in mode confirm', () => {
  test('clicks where the model says after each consent, tells the model what was done, then answers done', async () => {
    const p = await taskPanel({ answers: [click(0.25, 0.5), done('Кнопка нажата')], frames: (n) => (n <= 2 ? 'before' : 'after') });
    await p.run('нажми кнопку');
    assert.deepEqual(p.dialogs.map((d) => [d.title, d.button]), [
      ['Работа с экраном', 'Показать экран'], ['Передача экрана', 'Разрешить'], ['Шаг 1 из 6', 'Нажать'],
    ]);
    assert.equal(p.dialogs[0].text, 'Задача «нажми кнопку». Закрой личные данные. Тави покажет основной экран и запросит разрешение на отправку снимков.');
    assert.equal(p.dialogs[1].text, 'До 6 снимков основного экрана получит ИИ-провайдер. Каждый запрос расходует один ответ. Действия требуют подтверждения.');
    assert.equal(p.dialogs[2].text, 'Нажму кнопку');
    // The step's dialog shows the screenshot with the arrow's tip on the point.
    const drawn = p.dialogs[2].canvas.ctx.calls;
    assert.deepEqual(drawn.find((c) => c[0] === 'translate'), ['translate', 360, 405]);
    assert.deepEqual(drawn.find((c) => c[0] === 'scale'), ['scale', 1440 / 1024, 1440 / 1024]);
    assert.ok(drawn.some((c) => c[0] === 'fill'), 'arrow filled');
    assert.deepEqual(p.actions().map((s) => [s.op, s.x, s.y, s.text]), [['click', 0.25, 0.5, '']]);
    const [first, second] = p.chats().map((c) => c.data);
    assert.deepEqual(plain(first), { text: JSON.stringify({ goal: 'нажми кнопку', steps: [] }), model: 0, quick: true, mode: 'fast', screenStep: true, image: 'jpeg:data:image/jpeg;base64,' + btoa('before') });
    assert.deepEqual(JSON.parse(second.text).steps, [{ op: 'click', reason: 'Нажму кнопку' }]);
    assert.equal(p.answer(), 'Кнопка нажата');
    assert.equal(p.window.eval('screen14'), false);
    assert.equal(p.el('ask').placeholder, 'Спроси Тави…');
    assert.equal(p.el('ask').readOnly, false);
    assert.equal(p.el('stopTask').hidden, true);
  });

  const refusals = [
    ['the task itself', 'Работа с экраном', 0],
    ['sending the screen', 'Передача экрана', 0],
    ['the step', 'Шаг 1 из 6', 1],
  ];
  for (const [what, title, sent] of refusals) {
    test(`refusing ${what} ends with "Отменено" and clicks nothing`, async () => {
      const p = await taskPanel({ answers: [click()] });
      await p.run('нажми кнопку', (d) => d.title !== title);
      assert.equal(p.answer(), 'Отменено');
      assert.equal(p.chats().length, sent, 'no screenshot leaves before the consent');
      assert.deepEqual(p.actions(), []);
    });
  }

  const endings = [
    ['six waits', [wait(), wait(), wait(), wait(), wait(), wait(), click()], () => 'same', 'Достигнут лимит в 6 запросов. Проверь результат.', 0],
    ['a sixth answer that clicks', [wait(), wait(), wait(), wait(), wait(), click()], () => 'same', 'Достигнут лимит в 6 запросов. Проверь результат.', 0],
    ['the same click on the same screen', [click(), click()], () => 'same', 'Повтор действия остановлен. Проверь результат.', 1],
    ['a screen that changed before the action', [click()], (n) => 'clock ' + n, 'Экран изменился. Действие отменено, чтобы не попасть в другое окно.', 0],
    ['stop', [JSON.stringify({ action: 'stop', reason: 'Нужен вход' })], () => 'same', 'Пауза · Нужен вход', 0],
    ['garbage', ['<html>500</html>'], () => 'same', UNCLEAR, 0],
    ['a typing step with a line break', [JSON.stringify({ action: 'type', reason: 'r', risk: 'normal', text: 'a\nb' })], () => 'same', MANUAL, 0],
  ];
  for (const [what, answers, frames, message, performed] of endings) {
    test(`${what} ends with "${message}"`, async () => {
      const p = await taskPanel({ answers, frames });
      await p.run('нажми кнопку');
      assert.equal(p.answer(), message);
      assert.equal(p.actions().length, performed);
      assert.ok(p.chats().length <= 6);
      assert.equal(p.window.eval('screen14'), false);
    });
  }

  test('a service that fails or a host that refuses ends the task with its words', async () => {
    const p = await taskPanel({ chat: () => ({ error: 'Сервис недоступен' }) });
    await p.run('нажми кнопку');
    assert.equal(p.answer(), 'Сервис недоступен');
    const q = await taskPanel({ answers: [click()], host: (a) => { if (a.op === 'capture') return btoa('s'); throw 'Движение отменено или окно недоступно'; } });
    await q.run('нажми кнопку');
    assert.equal(q.answer(), 'Движение отменено или окно недоступно');
    assert.equal(q.window.eval('busy'), false);
  });
});

describe('pauses and autonomy', () => {
  test('an autonomous task previews 700 ms, settles 520 ms after an action and waits 950 ms', async () => {
    const p = await taskPanel({ mode: 'allow', answers: [click(), wait(), done()], frames: (n) => (n <= 2 ? 'a' : 'b') });
    await p.run('открой настройки звука');
    assert.deepEqual(p.dialogs.map((d) => d.title), ['Работа с экраном', 'Передача экрана']);
    assert.match(p.dialogs[1].text, /Тави сама нажимает кнопки, прокручивает и вводит текст\. Для остановки нажми «Остановить»\.$/);
    const [c1, c2, c3] = p.chats().map((c) => c.at);
    const clicked = p.actions()[0].at;
    assert.equal(clicked - c1, 700);
    assert.equal(c2 - clicked, 520);
    assert.equal(c3 - c2, 950);
    assert.equal(p.answer(), 'Готово');
  });

  test('a goal about an order is never autonomous, and a risky step asks even in an autonomous task', async () => {
    const p = await taskPanel({ mode: 'allow', answers: [click(), done()], frames: (n) => 'f' + Math.ceil(n / 2) });
    await p.run('оплати заказ');
    assert.deepEqual(p.dialogs.map((d) => d.title), ['Работа с экраном', 'Передача экрана', 'Шаг 1 из 6']);
    assert.match(p.dialogs[1].text, /Действия требуют подтверждения\.$/);
    const q = await taskPanel({ mode: 'allow', answers: [click(0.5, 0.5, 'Введу пароль'), done()], frames: (n) => 'f' + Math.ceil(n / 2) });
    await q.run('открой почту');
    assert.deepEqual(q.dialogs.map((d) => d.title), ['Работа с экраном', 'Передача экрана', 'Шаг 1 из 6']);
    assert.equal(q.actions().length, 1);
  });
});

describe('modes and the menu', () => {
  const menu = async (p) => {
    p.el('miniMore').click();
    [...p.el('toolbox').querySelectorAll('.toolRow')].find((b) => b.textContent === 'Управление компьютером').click();
    await tick();
  };
  const marked = (p) => [...p.el('toolbox').querySelectorAll('[data-mode]')].filter((b) => b.getAttribute('aria-current') === 'true').map((b) => b.dataset.mode);

  test('the menu marks the mode; autonomy asks first; "Только чат" turns screen tasks off', async () => {
    const p = await taskPanel({ mode: 'ask' });
    await menu(p);
    const rows = [...p.el('toolbox').querySelectorAll('[data-mode]')].map((b) => b.textContent);
    assert.deepEqual(rows, ['✓Только чатДействия выключены', 'С подтверждениемЗапрашивать разрешение перед действием', 'АвтономноСамостоятельные шаги после запуска задачи']);
    assert.equal(p.el('toolbox').querySelectorAll('.note').length, 2);
    p.el('toolbox').querySelector('[data-mode="allow"]').click();
    await p.drive(() => false, { until: () => true });
    assert.match(p.dialogs[0].text, /^До выхода из Тави текстовые команды/);
    assert.deepEqual(marked(p), ['ask'], 'refused: the mode stays');
    p.el('toolbox').querySelector('[data-mode="allow"]').click();
    await p.drive(() => true, { until: () => true });
    assert.deepEqual(marked(p), ['allow']);
    p.window.panel.setScreen(true);
    p.el('toolbox').querySelector('[data-mode="ask"]').click();
    await tick();
    assert.deepEqual(marked(p), ['ask']);
    assert.equal(p.window.eval('screen14'), false);
  });

  test('the switch turns "Только чат" into "С подтверждением", switches screen tasks on and closes the menu', async () => {
    const p = await taskPanel({ mode: 'ask' });
    await menu(p);
    p.el('screenSwitch').click();
    assert.equal(p.window.eval('editMode'), 'confirm');
    assert.equal(p.window.eval('screen14'), true);
    assert.equal(p.el('ask').placeholder, 'Задача на экране…');
    assert.equal(p.window.eval('menuOn'), false);
    assert.equal(p.document.activeElement.id, 'ask');
  });

  test('in mode "Только чат" no task starts, even with screen tasks on', async () => {
    const p = await taskPanel({ mode: 'ask', answers: [click()] });
    p.window.eval('screen14 = true');
    await p.window.quickLocal('сделай что-нибудь на экране');
    await p.drive();
    assert.deepEqual([p.steps, p.chats(), p.dialogs], [[], [], []]);
  });

  test('a question about the computer switches screen tasks on unless the mode is "Только чат"', async () => {
    const rows = [['confirm', 'на экране: открой настройки', true], ['ask', 'на экране: открой настройки', false]];
    // With the local commands in place, one of theirs stays theirs.
    if (SCRIPTS.includes('computer.js')) rows.push(['confirm', 'открой калькулятор', false]);
    for (const [mode, q, want] of rows) {
      const p = await taskPanel({ mode });
      assert.equal(await p.window.quickIntent(q, { tool: 'pc' }), false);
      assert.equal(p.window.eval('screen14'), want, `${mode} ${q}`);
    }
  });

  test('in a Wayland session the panel says so and starts nothing', async () => {
    const p = await taskPanel({ session: 'wayland', answers: [click()] });
    await p.run('нажми кнопку');
    assert.equal(p.answer(), 'Действия на экране доступны только в сеансе X11.');
    assert.deepEqual([p.relayed.filter((r) => r.action !== 'state' || r.data.visionCheck).length, p.steps.length], [0, 0]);
  });
});

describe('stopping a task', () => {
  // A model that answers only when told to, so the task is caught waiting for it.
  const slowModel = () => {
    const pending = [];
    return { pending, chat: () => { pending.push(1); return null; } };
  };

  test('"Остановить", Escape and hiding the panel stop it at once while the model thinks', async () => {
    for (const how of ['button', 'escape', 'hide', 'host']) {
      const m = slowModel();
      const p = await taskPanel({ chat: m.chat });
      const ended = p.run('нажми кнопку', () => true, { until: () => m.pending.length === 1 && !p.el('prompt14').hasAttribute('open') });
      await ended;
      if (how === 'button') p.el('stopTask').click();
      else if (how === 'escape') p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      else if (how === 'hide') p.el('miniClose').click();
      else p.window.stopRecording15();
      await p.drive();
      assert.equal(p.answer(), 'Остановлено', how);
      assert.deepEqual(p.actions(), [], how);
      assert.equal(p.window.eval('busy'), false);
      assert.equal(p.window.eval('screen14'), false);
    }
  });

  test('hiding the panel with a step dialog open stops the task without the click', async () => {
    const p = await taskPanel({ answers: [click()] });
    await p.run('нажми кнопку', (d) => (d.title === 'Шаг 1 из 6' ? 'leave' : true));
    p.el('miniClose').click();
    await p.drive();
    assert.equal(p.answer(), 'Остановлено');
    assert.deepEqual(p.actions(), []);
    assert.equal(p.window.eval('editMode'), 'confirm', 'the mode survives the task');
  });

  test('choosing "Только чат" mid-task stops it before its next step', async () => {
    const m = slowModel();
    const p = await taskPanel({ chat: m.chat });
    await p.run('нажми кнопку', () => true, { until: () => m.pending.length === 1 });
    p.window.panel.setMode('ask');
    await p.drive();
    assert.equal(p.answer(), 'Остановлено');
    assert.deepEqual(p.actions(), []);
  });
});
