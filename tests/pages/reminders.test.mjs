// Reminders in the chat page: phrases that make them, the panel's form and its refusals, the
// list, the periodic check on the page's clock (each notice once, across reloads), the daily
// summary and the calendar file read back by a real calendar parser.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Buffer } from 'node:buffer';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chatPage, until } from './chat_page.mjs';

const MIN = 60000;
const HOUR = 60 * MIN;
// Thursday 24 December 2026, 10:00 local time; the page's clock starts here.
const START = new Date(2026, 11, 24, 10, 0).getTime();
const at = (d, h, m = 0) => new Date(2026, 11, d, h, m).getTime();

// The device-mode chat page whose Date follows the page's fake clock; shown notifications
// are recorded.
async function open({ tasks = [], daily = false, time = '09:00', storage = {}, permission = 'granted', shown = [] } = {}) {
  const p = chatPage({
    device: true,
    storage: { profile18: JSON.stringify({ tasks, daily, time }), ...storage },
    setup(w) {
      const Real = w.Date;
      const now = () => START + w.performance.now();
      w.Date = class extends Real {
        constructor(...a) { super(...(a.length ? a : [now()])); }
        static now() { return now(); }
      };
      w.Notification = class {
        static permission = permission;
        constructor(title, options) { shown.push([title, options.body]); }
      };
    },
  });
  await p.booted();
  return Object.assign(p, { shown, panel: () => p.el('chatPanel') });
}
const send = (p, text) => {
  p.type(text);
  p.key(p.document.querySelector('#composer textarea'), 'Enter');
};
const stamp = (ms) => { const d = new Date(ms); return new Date(ms - d.getTimezoneOffset() * MIN).toISOString().slice(0, 16); };

describe('phrases', () => {
  const NOW = at(24, 10);
  const PHRASES = [
    ['завтра в 9 позвонить маме', 'позвонить маме', at(25, 9)],
    ['через 2 часа позвонить маме', 'позвонить маме', NOW + 2 * HOUR],
    ['через 15 мин, чай', 'чай', NOW + 15 * MIN],
    ['в 9 зарядка (at 10:00: tomorrow)', 'зарядка (at 10:00: tomorrow)', at(25, 9)],
    ['в 11.30 созвон', 'созвон', at(24, 11, 30)],
    ['послезавтра купить хлеб', 'купить хлеб', at(26, 9)],
    ['завтра: купить хлеб,', 'купить хлеб', at(25, 9)],
    ['сегодня купить хлеб (09:00 has passed: the next full hour)', 'купить хлеб (09:00 has passed: the next full hour)', at(24, 11)],
    ['в 25 часов', 'в 25 часов', null],
    ['купить хлеб', 'купить хлеб', null],
    ['', '', null],
  ];
  test('a table of "напомни …" phrases: title and time', async () => {
    const p = await open();
    for (const [rest, title, time] of PHRASES) {
      assert.deepEqual(p.js(`reminderPhrase(${JSON.stringify(rest)}, ${NOW})`), { title, at: time }, rest);
    }
    assert.deepEqual(p.js(`reminderPhrase("в 9 зарядка", ${at(24, 8)})`), { title: 'зарядка', at: at(24, 9) }, 'before nine: today');
  });

  test('from the chat: "напомни завтра в 9 позвонить маме" opens the panel filled, the draft is cleared', async () => {
    const p = await open();
    send(p, 'напомни завтра в 9 позвонить маме');
    await until(() => p.panel(), 'the panel');
    assert.equal(p.el('taskTitle14').value, 'позвонить маме');
    assert.equal(p.el('taskAt14').value, stamp(at(25, 9)));
    assert.deepEqual([p.w.draft, p.document.querySelector('#composer textarea').value], ['', '']);
    assert.deepEqual(p.calls.filter(([a]) => a === 'chat'), [], 'no model is asked');
  });

  const SHORTCUTS = [
    ['напомни мне', '', stamp(START + HOUR)],
    ['Покажи сводку!', '', stamp(START + HOUR)],
    ['что у меня на сегодня?', '', stamp(START + HOUR)],
  ];
  for (const [text, title, time] of SHORTCUTS) {
    test(`"${text}" opens the empty panel with the default time`, async () => {
      const p = await open();
      assert.equal(p.w.chatShortcut(text), true);
      assert.deepEqual([p.el('taskTitle14').value, p.el('taskAt14').value], [title, time]);
    });
  }

  test('"все сценарии" opens the skills panel; "напомнить" and questions are not shortcuts', async () => {
    const p = await open();
    assert.equal(p.w.chatShortcut('все сценарии.'), true);
    assert.equal(p.panel().getAttribute('aria-label'), 'Мои навыки');
    for (const q of ['напомнить бы', 'что на сегодня в мире', 'сводка погоды']) assert.equal(p.w.chatShortcut(q), false, q);
  });
});

describe('the panel', () => {
  test('its texts, the list with open tasks first and the summary line', async () => {
    const p = await open({ tasks: [
      { title: 'позже', at: at(24, 18), done: false },
      { title: 'сделано', at: at(24, 8), done: true },
      { title: 'вчера', at: at(23, 12), done: false },
    ] });
    p.w.chatPanel('tasks');
    const panel = p.panel();
    assert.equal(panel.querySelector('h2').textContent, 'Сводка и напоминания');
    assert.equal(panel.querySelector('.head14 small').textContent, 'СВОДКА · 24 декабря');
    assert.equal(panel.querySelector('.head14 h3').textContent, 'План на день');
    assert.equal(p.el('summary14').textContent, 'На сегодня · 2   ·   Выполнено · 1   ·   Просрочено · 1');
    assert.deepEqual([...panel.querySelectorAll('.what14')].map((s) => s.firstChild.textContent), ['вчера', 'позже', 'сделано']);
    assert.ok(panel.querySelector('.done14 s'), 'a done task is struck through');
    assert.equal(p.el('taskTitle14').placeholder, 'Например, созвон с командой');
    assert.match(panel.textContent, /Время местное\. Уведомления работают при открытом приложении\./);
    assert.equal(p.document.querySelector('.welcome68').hidden, true, 'the panel takes the place of the welcome');
    assert.equal(p.el('thread68').lastElementChild, panel, 'appended to the conversation');
  });

  test('an empty list, and "Закрыть" brings the welcome back', async () => {
    const p = await open();
    p.w.chatPanel('tasks');
    assert.equal(p.el('tasks14').textContent, 'Напоминаний пока нет. Добавь первое дело выше.');
    assert.equal(p.panel().querySelector('.head14 h3').textContent, 'Время для новых планов');
    assert.equal(p.document.querySelector('.welcome68').hidden, true);
    p.panel().querySelector('[data-panel57="close"]').click();
    assert.equal(p.panel(), null);
    assert.equal(p.document.querySelector('.welcome68').hidden, false);
  });

  const full = Array.from({ length: 500 }, (_, k) => ({ title: 'дело ' + k, at: at(30, 9) + k * MIN, done: false }));
  const REFUSALS = [
    ['a blank title', [], '   ', stamp(START + HOUR), 'Введи задачу и будущее время'],
    ['a time in the past', [], 'чай', stamp(START - MIN), 'Введи задачу и будущее время'],
    ['31 February', [], 'чай', '2027-02-31T10:00', 'Введи задачу и будущее время'],
    ['an empty time', [], 'чай', '', 'Введи задачу и будущее время'],
    ['10 000 characters', [], 'я'.repeat(10000), stamp(START + HOUR), 'Задача — не длиннее 140 знаков'],
    ['a 501st reminder', full, 'чай', stamp(START + HOUR), 'Можно хранить до 500 напоминаний. Удали выполненные или старые.'],
  ];
  for (const [name, tasks, title, time, message] of REFUSALS) {
    test(`the form refuses ${name} and keeps the list`, async () => {
      const p = await open({ tasks });
      p.w.chatPanel('tasks', title);
      p.el('taskAt14').value = time;
      p.panel().querySelector('form').dispatchEvent(new p.w.Event('submit', { bubbles: true, cancelable: true }));
      await until(() => !p.panel().querySelector('.alert57').hidden, 'the message');
      assert.equal(p.panel().querySelector('.alert57').textContent, message);
      assert.equal(JSON.parse(p.local('profile18')).tasks.length, tasks.length);
    });
  }

  test('adding, marking done and deleting save the list in the profile; the panel is rebuilt each time', async () => {
    const p = await open({ tasks: [{ title: 'старое', at: at(25, 9), done: false }] });
    p.w.chatPanel('tasks', 'созвон; итоги, план');
    p.el('taskAt14').value = '2226-12-24T10:00';
    p.panel().querySelector('form').dispatchEvent(new p.w.Event('submit', { bubbles: true, cancelable: true }));
    await until(() => JSON.parse(p.local('profile18')).tasks.length === 2, 'the saved task');
    const added = JSON.parse(p.local('profile18')).tasks[1];
    assert.deepEqual([added.title, added.at, added.done], ['созвон; итоги, план', new Date(2226, 11, 24, 10).getTime(), false], 'two hundred years ahead is a time too');
    assert.match(added.id, /^[0-9a-f-]{36}$/);
    await until(() => p.el('tasks14')?.querySelectorAll('.task14').length === 2, 'the rebuilt list');
    p.panel().querySelector('[data-task14="toggle"][data-i="0"]').click();
    await until(() => JSON.parse(p.local('profile18')).tasks[0].done === true, 'marked done');
    await until(() => p.panel()?.querySelector('.done14'), 'the struck row');
    p.panel().querySelector('[data-task14="remove"][data-i="1"]').click();
    await until(() => JSON.parse(p.local('profile18')).tasks.length === 1, 'deleted');
    assert.equal(JSON.parse(p.local('profile18')).tasks[0].title, 'старое');
  });

  test('a profile saved while the skills panel is open keeps that panel', async () => {
    const p = await open();
    p.w.chatPanel('skills');
    assert.equal(await p.w.saveProfile({ hideIdeas: true }), true);
    assert.equal(p.panel()?.getAttribute('aria-label'), 'Мои навыки');
  });

  test('a refused save shows its error and leaves the list as it was', async () => {
    const p = await open({ tasks: [{ title: 'старое', at: at(25, 9), done: false }] });
    p.w.chatPanel('tasks');
    p.refuse.on = true;
    p.panel().querySelector('[data-task14="remove"]').click();
    await until(() => p.toasts.length, 'the error');
    assert.equal(p.toasts.at(-1), 'Не удалось сохранить. Проверь доступ к хранилищу браузера.');
    assert.equal(p.w.profile.tasks.length, 1);
    assert.ok(p.panel().querySelector('.task14'), 'the row is still shown');
  });
});

describe('the daily summary', () => {
  test('morningText: the summary, open tasks of today and earlier in time order, and the habits', async () => {
    const p = await open({ tasks: [
      { title: 'вечером', at: at(24, 19), done: false },
      { title: 'вчерашнее', at: at(23, 9), done: false },
      { title: 'завтрашнее', at: at(25, 9), done: false },
      { title: 'готово', at: at(24, 9), done: true },
    ] });
    p.w.db.habits = [{ name: 'зарядка', days: [p.w.dayNumber('2026-12-24')] }, { name: 'чтение', days: [] }];
    assert.equal(p.w.morningText(), ['На сегодня · 2   ·   Выполнено · 1   ·   Просрочено · 1', 'Просрочено · вчерашнее', '19:00 · вечером', '✓ зарядка', '○ чтение'].join('\n'));
  });
});

describe('the check', () => {
  test('a due reminder is announced once, as a toast and a notification, and not again after a reload', async () => {
    const shown = [];
    const tasks = [{ title: 'позвонить маме', at: START + 2 * MIN, done: false }, { title: 'сделано', at: START - HOUR, done: true }];
    const p = await open({ tasks, shown });
    p.clock.advance(MIN);
    assert.deepEqual(shown, []);
    p.clock.advance(2 * MIN);
    assert.deepEqual(shown, [['Тави · Напоминания', 'позвонить маме']]);
    assert.ok(p.toasts.includes('позвонить маме'));
    p.clock.advance(10 * MIN);
    assert.equal(shown.length, 1, 'the 15 s rounds do not repeat it');
    assert.deepEqual(JSON.parse(p.local('taviNoticesdevice18')), [String(START + 2 * MIN) + 'позвонить маме']);
    const again = await open({ tasks, storage: { taviNoticesdevice18: p.local('taviNoticesdevice18') } });
    again.clock.advance(MIN);
    assert.deepEqual(again.shown, [], 'the next page life remembers it');
  });

  test('the daily plan once a day after its time; 300 overdue reminders stay quiet after their one notice', async () => {
    const shown = [];
    const tasks = Array.from({ length: 300 }, (_, k) => ({ title: 'дело ' + k, at: at(20, 9) + k * MIN, done: false }));
    const p = await open({ tasks, daily: true, time: '10:30', shown });
    assert.equal(shown.length, 1, 'the overdue ones, together');
    assert.ok(shown[0][1].startsWith('дело 0 · дело 1 · '));
    p.clock.advance(29 * MIN);
    assert.equal(shown.length, 1, 'nothing repeats every 15 s');
    p.clock.advance(2 * MIN);
    assert.equal(shown.length, 2);
    assert.equal(shown[1][1], p.w.morningText(), 'the digest at its time');
    p.clock.advance(HOUR);
    assert.equal(shown.length, 2, 'once that day');
    p.clock.advance(24 * HOUR);
    assert.equal(shown.length, 3, 'and again the next day');
    assert.equal(JSON.parse(p.local('taviNoticesdevice18')).length, 302);
  });

  test('quiet mode announces nothing; without permission only the toast', async () => {
    const quiet = await open({ tasks: [{ title: 'чай', at: START + MIN, done: false }] });
    quiet.w.taviQuiet = true;
    quiet.clock.advance(HOUR);
    assert.equal(quiet.local('taviNoticesdevice18'), null);
    const denied = await open({ tasks: [{ title: 'чай', at: START + MIN, done: false }], permission: 'denied' });
    denied.clock.advance(HOUR);
    assert.ok(denied.toasts.includes('чай'));
    assert.deepEqual(denied.shown, []);
  });
});

describe('the calendar file', () => {
  test('a real parser reads the exported event: escapes, folded lines, times and the alarm', async () => {
    const p = await open();
    const title = 'созвон; итоги, план \\ ' + 'очень длинное название '.repeat(5);
    const text = p.js(`calendarText({ title: ${JSON.stringify(title + '\nвторая строка')}, at: Date.UTC(2027, 0, 5, 7, 30) }, Date.UTC(2026, 11, 24, 7), 'fixed')`);
    assert.ok(text.endsWith('\r\n') && !/[^\r]\n/.test(text), 'CRLF line ends with a final one');
    const lines = text.split('\r\n').slice(0, -1);
    for (const line of lines) assert.ok(Buffer.byteLength(line) <= 75, `at most 75 octets: ${line}`);
    assert.deepEqual(lines.slice(0, 7), ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tavi AI//RU', 'BEGIN:VEVENT', 'UID:fixed@tavi', 'DTSTAMP:20261224T070000Z', 'DTSTART:20270105T073000Z']);
    const file = path.join(mkdtempSync(path.join(os.tmpdir(), 'tavi-ics-')), 'tavi.ics');
    writeFileSync(file, text);
    const read = `import json, sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
ev = cal.walk('VEVENT')[0]
al = ev.walk('VALARM')[0]
print(json.dumps([str(cal['PRODID']), str(ev['SUMMARY']), ev.decoded('DTSTART').isoformat(), ev.decoded('DTEND').isoformat(), str(al['ACTION']), al.decoded('TRIGGER').total_seconds()]))`;
    const got = JSON.parse(execFileSync('/usr/bin/python3', ['-c', read, file], { encoding: 'utf8' }));
    assert.deepEqual(got, ['-//Tavi AI//RU', title + ' вторая строка', '2027-01-05T07:30:00+00:00', '2027-01-05T07:45:00+00:00', 'DISPLAY', 0]);
  });

  test('"В календарь" hands tavi.ics of type text/calendar to the download', async () => {
    const p = await open({ tasks: [{ title: 'чай', at: at(25, 9), done: false }] });
    const saved = [];
    p.w.download68 = async (blob, name) => { saved.push([name, blob.type, await blob.text()]); return 'tavi (2).ics'; };
    p.w.chatPanel('tasks');
    p.panel().querySelector('[data-task14="ics"]').click();
    await until(() => p.toasts.includes('Файл «tavi (2).ics» в загрузках'), 'the saved name');
    assert.deepEqual(saved.map(([n, t]) => [n, t]), [['tavi.ics', 'text/calendar']]);
    assert.match(saved[0][2], /SUMMARY:чай\r\n/);
  });
});
