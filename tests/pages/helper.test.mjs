// The "Помощник" dialog (computer tasks), the work-break hints on the fake clock, drafts of the
// composer shared through the sync, and "Мои устройства" of a device-bound account.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, until } from './chat_page.mjs';

const MINUTE = 60000;
const BREAK = 'Мы уже час за работой. Сделаем перерыв?';
const SOON = 'Через несколько минут дело из твоего плана. Загляни в напоминания.';

// A wall clock the page reads through Date, at `at` (a local time) and moved by hand.
function wallClock(w, at) {
  const clock = { now: new Date(at).getTime() };
  const Real = w.Date;
  class Wall extends Real {
    constructor(...a) { super(...(a.length ? a : [clock.now])); }
    static now() { return clock.now; }
  }
  w.Date = Wall;
  return clock;
}

// The computer-task queue of the service.
function queueService() {
  const s = { jobs: [], calls: [] };
  s.answer = (action, body) => {
    s.calls.push([action, body]);
    if (action !== 'memory') return { items: [] };
    if (body.action === 'queue') {
      const id = 'j' + (s.jobs.length + 1);
      s.jobs.push({ id, goal: body.text, text: body.text, stage: 'waiting', result: '' });
      return { id };
    }
    if (body.action === 'jobs') return { jobs: s.jobs };
    if (body.action === 'cancel') { s.jobs = s.jobs.filter((j) => j.id !== body.id); return { ok: true }; }
    return { items: [] };
  };
  return s;
}

const listText = (p) => [...p.document.querySelectorAll('#modal .jobs57 li')].map((li) => (li.children.length ? [...li.children].map((c) => c.textContent).join(' ') : li.textContent));

describe('"Помощник"', () => {
  test('hands a task to the computer for 15 minutes, lists the states and cancels or removes', async () => {
    const service = queueService();
    const p = chatPage({ service: service.answer });
    await p.booted();
    p.w.desk57('найди файл Смета');
    const field = p.document.querySelector('#modal .goal57');
    assert.equal(field.value, 'найди файл Смета', 'opened by the intents with the task text');
    assert.equal(field.maxLength, 600);
    await until(() => listText(p)[0] === 'Нет активных поручений', 'the empty list');
    p.document.querySelector('[data-h57="queue"]').click();
    await until(() => listText(p).length === 1 && listText(p)[0].startsWith('найди'), 'the queued task');
    assert.equal(field.value, '', 'the field is cleared');
    assert.deepEqual(service.calls.find(([, b]) => b.action === 'queue')[1].text, 'найди файл Смета');
    assert.equal(listText(p)[0], 'найди файл Смета · Ожидает ПК Отменить');

    service.jobs.push({ id: 'j9', goal: 'открой отчёт', stage: 'running', result: '' }, { id: 'j8', goal: 'пришли фото', stage: 'done', result: 'Готово, файл отправлен' });
    p.document.querySelector('[data-h57="refresh"]').click();
    await until(() => listText(p).length === 3, 'the refreshed list');
    assert.deepEqual(listText(p).slice(1), ['открой отчёт · Принято на ПК Убрать из списка', 'пришли фото · Готово, файл отправлен Убрать из списка']);
    p.document.querySelector('[data-job57="j1"]').click();
    await until(() => listText(p).length === 2, 'the cancelled task gone');
    assert.deepEqual(service.jobs.map((j) => j.id), ['j9', 'j8']);
  });

  test('in device mode the task needs a cloud account and the list says so', async () => {
    const p = chatPage({ device: true });
    await p.booted();
    p.w.desk57('');
    await until(() => listText(p)[0] === 'Войди в облачный чат на обоих устройствах.', 'the device-mode list');
    p.document.querySelector('#modal .goal57').value = 'найди файл';
    p.document.querySelector('[data-h57="queue"]').click();
    await until(() => p.toasts.includes('Нужен облачный аккаунт.'), 'the refusal');
    assert.equal(p.document.querySelector('#modal .goal57').value, 'найди файл', 'the text stays');
  });

  test('is in the "+" menu, and its switch keeps the hints setting', async () => {
    const p = chatPage({ service: queueService().answer });
    await p.booted();
    p.document.getElementById('plus68').click();
    const entry = [...p.document.querySelectorAll('#plusMenu68 [role="menuitem"]')].find((b) => b.textContent === 'Помощник');
    entry.click();
    const box = p.document.querySelector('#modal .tips57');
    assert.equal(box.checked, false, 'off by default');
    box.checked = true;
    box.dispatchEvent(new p.w.Event('change'));
    assert.equal(p.stored().tips57, true);
  });
});

describe('work-break hints', () => {
  // A page with hints on at `at` local time, focused, on the chat.
  async function working(at, record = {}, state = {}) {
    let wall;
    const p = chatPage({
      service: () => ({ items: [] }),
      state,
      storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [], chats: [], tips57: true, ...record }) },
      setup(w) { wall = wallClock(w, at); w.document.hasFocus = () => true; },
    });
    await p.booted();
    p.wall = wall;
    // Minutes pass on both clocks.
    p.minutes = async (n) => { for (let i = 0; i < n; i++) { wall.now += MINUTE; p.clock.advance(MINUTE); } await p.settle(); };
    return p;
  }

  test('after an hour of counted minutes: one break hint, then none for an hour', async () => {
    const p = await working('2026-03-02T10:00:00');
    await p.minutes(59);
    assert.equal(p.toasts.includes(BREAK), false);
    await p.minutes(1);
    assert.deepEqual(p.toasts.filter((t) => t === BREAK).length, 1);
    assert.equal(p.stored().nudge57, p.wall.now, 'the time of the hint is kept');
    await p.minutes(60);
    assert.equal(p.toasts.filter((t) => t === BREAK).length, 1, 'the hour after a hint counts nothing');
    await p.minutes(60);
    assert.equal(p.toasts.filter((t) => t === BREAK).length, 2);
  });

  test('minutes that do not count: hidden, unfocused, a dialog, hints off, a send, another page, at night', async () => {
    const cases = [
      ['hidden', (p) => Object.defineProperty(p.document, 'hidden', { value: true, configurable: true })],
      ['unfocused', (p) => { p.document.hasFocus = () => false; }],
      ['a dialog', (p) => p.w.popup('<p>Окно</p>')],
      ['off', (p) => { p.w.db.tips57 = false; }],
      ['a send', (p) => { p.w.eval('busy = true'); }],
      ['no composer', (p) => { p.w.location.hash = '#settings'; p.w.render(); }],
      ['at night', (p) => { p.wall.now = new Date('2026-03-02T22:00:00').getTime(); }],
    ];
    for (const [what, spoil] of cases) {
      const p = await working('2026-03-02T10:00:00');
      spoil(p);
      await p.minutes(61);
      assert.equal(p.toasts.includes(BREAK), false, what);
    }
  });

  test('a reminder due within 15 minutes is hinted at once', async () => {
    const at = '2026-03-02T13:00:00';
    const soon = new Date(at).getTime() + 14 * MINUTE;
    const p = await working(at, {}, { profile: { tasks: [{ title: 'Звонок', at: soon + MINUTE, done: false }, { title: 'Было', at: soon, done: true }] } });
    await p.minutes(1);
    assert.deepEqual(p.toasts.filter((t) => t === SOON || t === BREAK), [SOON]);
  });
});

describe('drafts across devices', () => {
  test('typing in the composer keeps this browser\'s draft first; blank removes it; over 12 000 is ignored', async () => {
    const p = chatPage({
      service: (action, body) => (action === 'sync' ? (body.action === 'push' ? { rev: body.rev + 1 } : { rev: 0 }) : { items: [] }),
      storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [], chats: [], syncOn: true, drafts69: [{ id: 'phone', text: 'с телефона', at: 1 }] }) },
    });
    await p.booted();
    p.type('Черновик письма');
    const [mine, other] = p.stored().drafts69;
    assert.deepEqual([mine.text, other.id], ['Черновик письма', 'phone']);
    assert.equal(mine.id, p.stored().writer69);
    p.type('Черновик письма, дальше');
    assert.deepEqual(p.stored().drafts69.map((d) => d.text), ['Черновик письма, дальше', 'с телефона'], 'replaced, not added');
    p.type('x'.repeat(12001));
    assert.equal(p.stored().drafts69[0].text, 'Черновик письма, дальше');
    p.type('   ');
    assert.deepEqual(p.stored().drafts69.map((d) => d.id), ['phone']);
    // The save schedules a sync, which carries the drafts.
    p.type('В облако');
    p.clock.advance(650);
    await until(() => p.calls.some(([a, b]) => a === 'sync' && b.action === 'push' && b.data.drafts.some((d) => d.text === 'В облако')), 'the push with the draft');
  });

  test('with sync off nothing is kept', async () => {
    const p = chatPage({ service: () => ({ items: [] }) });
    await p.booted();
    p.type('Черновик');
    assert.equal(p.stored().drafts69, undefined);
  });
});

describe('"Мои устройства" of a device-bound account', () => {
  test('the hub row opens pairing; a code entered reloads into the main profile', async () => {
    let reloaded = 0;
    const p = chatPage({
      state: { device: true, code: 'u1' },
      session: { taviPass69: 'pass' },
      service: (action, body) => {
        if (action === 'sync' && body.action === 'devices') return { linked: false, count: 0 };
        if (action === 'sync' && body.action === 'pair') return body.code === 'ABCDE-23456' ? { ok: true } : { error: 'Код неверный или устарел. Получи новый на основном устройстве.' };
        return { items: [] };
      },
    });
    await p.booted();
    p.w.reloadPage = () => { reloaded++; };
    p.w.taviCenter();
    p.document.querySelector('#modal [data-hub="devicePanel"]').click();
    await until(() => p.document.querySelector('#modal [data-pair]'), 'the pairing panel');
    const rows = [...p.document.querySelectorAll('#modal [data-pair]')].map((b) => b.textContent);
    assert.deepEqual(rows, ['Синхронизация чатов · Выкл.', 'Получить код подключения', 'Ввести код другого устройства', 'Отключить другие устройства и отменить код']);
    assert.ok(p.calls.filter(([a]) => a === 'sync').every(([, b]) => b.workspace === 'u1'), 'device-bound requests carry the workspace');
    p.document.querySelector('[data-pair="enter"]').click();
    const field = p.document.querySelector('#modal .pairField56');
    field.value = 'AAAAA-AAAAA';
    p.document.querySelector('[data-pair="go"]').click();
    await until(() => p.document.querySelector('.pairError56').textContent, 'the error');
    assert.equal(p.document.querySelector('[data-pair="go"]').disabled, false);
    field.value = 'ABCDE-23456';
    p.document.querySelector('[data-pair="go"]').click();
    await until(() => reloaded === 1, 'the reload');
    assert.equal(p.w.sessionStorage.getItem('taviPass69'), null);
  });

  test('an account with a name has no pairing row', async () => {
    const p = chatPage({ service: () => ({ items: [] }) });
    await p.booted();
    p.w.taviCenter();
    assert.equal(p.document.querySelector('#modal [data-hub="devicePanel"]'), null);
  });
});
