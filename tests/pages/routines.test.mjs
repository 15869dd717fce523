// The skill store in the chat page: the store page and its search, pins, the own-skill editor,
// skill results (habits, metrics, trends, homework), the schedule and the daily delivery, the
// shortcuts from the chat and posting local results.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, SAVE_REFUSED } from './chat_page.mjs';

const KEY = 'tavi1:device18';
async function open(record = {}) {
  const p = chatPage({ device: true, storage: { [KEY]: JSON.stringify({ name: '', on: [], chats: [], ...record }) } });
  await p.booted();
  return p;
}
const names = (p) => [...p.document.querySelectorAll('#cards57 .card57 b')].map((b) => b.textContent);
const submitForm = (p, value) => {
  const m = p.el('modal');
  const input = m.querySelector('#routineInput57');
  if (input && value !== undefined) input.value = value;
  m.querySelector('form').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
};
const deliver = (p, y, mo, d, h, mi) => p.js(`deliverRoutines(new Date(${y}, ${mo - 1}, ${d}, ${h}, ${mi}))`);

describe('the store page', () => {
  test('#store lists the ten skills with their line icons, price and category', async () => {
    const p = await open();
    p.w.location.hash = '#store';
    p.w.render();
    assert.equal(p.document.querySelector('.store57 h1').textContent, 'Магазин навыков');
    assert.deepEqual(names(p), ['Редактор текста', 'Автор блога', 'Утренний дайджест', 'Трекер привычек', 'Аналитика', 'Помощник с домашкой', 'Английский', 'Финансы', 'Дизайн', 'Расчёты']);
    for (const card of p.document.querySelectorAll('.card57')) assert.ok(card.querySelector('svg path'), 'a line icon');
    assert.equal(p.document.querySelector('.card57 small').textContent, 'Бесплатно · Работа');
    assert.deepEqual(Object.keys(p.stored()), ['name', 'on', 'chats'], 'showing the store adds nothing to the record');
  });

  const SEARCH = [
    ['"ё" finds "е"', 'расчеты', 'Все', ['Расчёты']],
    ['"е" in the term finds "ё" in aliases', 'ОПЕЧАТКИ', 'Все', ['Редактор текста']],
    ['a tool name of the group finds its skill', 'безубыточность', 'Все', ['Финансы']],
    ['the filter narrows', '', 'Учёба', ['Помощник с домашкой', 'Английский']],
    ['search and filter together ("План чтения" is a tool of Расчёты)', 'план', 'Мой день', ['Утренний дайджест', 'Расчёты']],
  ];
  for (const [name, term, filter, want] of SEARCH) {
    test(name, async () => {
      const p = await open();
      p.w.location.hash = '#store';
      p.w.render();
      p.document.querySelector(`[data-filter57="${filter}"]`).click();
      const field = p.el('storeSearch57');
      field.value = term;
      field.dispatchEvent(new p.w.Event('input', { bubbles: true }));
      assert.deepEqual(names(p), want);
    });
  }

  test('pins: the corner button adds to and removes from "Мои навыки"', async () => {
    const p = await open();
    p.w.location.hash = '#mine';
    p.w.render();
    assert.equal(p.document.querySelector('.empty57 p').textContent, 'Добавляй навыки кнопкой «+» в обзоре или создай свой.');
    p.w.location.hash = '#store';
    p.w.render();
    p.document.querySelector('[data-pin57="english"]').click();
    assert.equal(p.toasts.at(-1), 'Добавлено в «Мои»');
    assert.deepEqual(p.stored().pins, ['english']);
    p.w.location.hash = '#mine';
    p.w.render();
    assert.deepEqual(names(p), ['Английский']);
    p.document.querySelector('[data-pin57="english"]').click();
    assert.equal(p.toasts.at(-1), 'Удалено из «Моих»');
    assert.deepEqual(p.stored().pins, []);
    assert.equal(p.document.querySelector('.empty57 p').textContent, 'Добавляй навыки кнопкой «+» в обзоре или создай свой.');
  });

  test('a refused save keeps the pin off', async () => {
    const p = await open();
    p.refuse.on = true;
    p.w.pinRoutine('calc');
    assert.equal(p.js('"pins" in db'), false, 'nothing added to the record');
    assert.equal(p.toasts.at(-1), SAVE_REFUSED);
  });

  test('"Мои навыки" has own and scheduled skills; a search without match says so', async () => {
    const p = await open({ created: [{ id: 'a1', title: 'Мой план', text: 'План на {текст}', icon: '📚', ai: true }], schedule: { morning: '08:15' } });
    p.w.location.hash = '#mine';
    p.w.render();
    assert.deepEqual(names(p), ['Утренний дайджест', 'Мой план']);
    const smalls = [...p.document.querySelectorAll('.card57 small')].map((s) => s.textContent);
    assert.deepEqual(smalls, ['Бесплатно · Ежедневно в 08:15', '1 ответ ИИ · Свои']);
    const field = p.el('storeSearch57');
    field.value = 'нет такого';
    field.dispatchEvent(new p.w.Event('input', { bubbles: true }));
    assert.equal(p.document.querySelector('.empty57 p').textContent, 'Ничего не найдено.');
  });
});

describe('own skills', () => {
  const editor = (p, title, text, ai = false) => {
    const m = p.el('modal');
    m.querySelector('#skillTitle57').value = title;
    m.querySelector('#skillText57').value = text;
    m.querySelector('#skillAi57').checked = ai;
    m.querySelector('form').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
    return m.querySelector('.alert57')?.textContent;
  };
  const RULES = [
    ['empty fields', '', 'текст', 'Добавь название и инструкцию'],
    ['a built-in name in another case and with "е"', 'расчеты', 'текст', 'Выбери другое название'],
    ['the hidden trends skill', 'Сравнение трендов', 'текст', 'Выбери другое название'],
  ];
  for (const [name, title, text, error] of RULES) {
    test(`refused: ${name}`, async () => {
      const p = await open();
      p.w.editRoutine();
      assert.equal(editor(p, title, text), error);
      assert.equal(p.stored().created, undefined);
    });
  }

  test('created first in the list, then found on "Мои навыки"; a template fills {текст}', async () => {
    const p = await open({ created: [{ id: 'old', title: 'Старый', text: 'x', icon: '✨' }] });
    p.w.editRoutine();
    assert.equal(p.el('modal').querySelector('h2').textContent, 'Новый навык');
    [...p.el('modal').querySelectorAll('[data-icon57]')].find((b) => b.dataset.icon57 === '🎯').click();
    editor(p, 'Пост дня', 'Напиши пост про {текст}');
    const [skill] = p.stored().created;
    assert.deepEqual([skill.title, skill.text, skill.icon, skill.ai], ['Пост дня', 'Напиши пост про {текст}', '🎯', false]);
    assert.equal(p.w.location.hash, '#mine');
    p.w.render();
    assert.deepEqual(names(p), ['Пост дня', 'Старый']);
    assert.equal(p.js(`findRoutine(${JSON.stringify(skill.id)}).field`), 'Данные вместо {текст}');
    p.w.openRoutine(skill.id);
    submitForm(p, 'кофе');
    assert.deepEqual(p.stored().chats[0][0].slice(0, 3), ['Пост дня', 'Напиши пост про кофе', 'Тави · навык']);
  });

  test('editing drops the schedule when the skill turns to the model; deleting drops it too', async () => {
    const p = await open({ created: [{ id: 's1', title: 'Итоги', text: 'Подведи итоги', icon: '✨', ai: false }], schedule: { s1: '09:00' } });
    p.w.editRoutine('s1');
    assert.equal(p.el('modal').querySelector('h2').textContent, 'Изменить навык');
    editor(p, 'Итоги', 'Подведи итоги', true);
    assert.deepEqual(p.stored().schedule, {});
    p.w.editRoutine('s1');
    p.el('modal').querySelector('[data-remove57]').click();
    assert.equal(await p.answerAsk(true), 'Удалить навык?');
    await p.settle();
    assert.deepEqual(p.stored().created, []);
  });

  test('an own skill with the model puts its request into the composer', async () => {
    const p = await open({ created: [{ id: 'm1', title: 'Письмо', text: 'Напиши письмо: {текст}', icon: '✨', ai: true }] });
    p.w.openRoutine('m1');
    assert.equal(p.el('modal').querySelector('button[type="submit"]').textContent, 'Подготовить запрос');
    submitForm(p, 'отпуск');
    await p.settle();
    assert.equal(p.document.querySelector('#composer textarea').value, 'Напиши письмо: отпуск');
    assert.equal(p.stored().chats.length, 0);
  });

  test('a skill from the quick panel keeps only an icon of the seven', async () => {
    const p = await open();
    const id = '6f1c2c0e-8f1a-4d2b-9c3e-1a2b3c4d5e6f';
    p.w.localStorage.setItem('quickSkill:device18', JSON.stringify({ id, title: 'Из панели', text: 'т', icon: '<img src=x onerror=alert(1)>' }));
    p.w.takeSkills();
    assert.equal(p.stored().created[0].icon, '✨');
    p.w.location.hash = '#mine';
    p.w.render();
    assert.equal(p.document.querySelector('img[src="x"]'), null);
  });
});

describe('skill results', () => {
  test('habit streaks count back from today, or from yesterday when today is not marked', async () => {
    const p = await open();
    const today = p.w.dayNumber('2026-12-25');
    assert.equal(p.w.habitText({ name: 'Зарядка', days: [today - 1, today - 2] }, today), 'Зарядка · ещё не отмечено\nДней подряд: 2 · Всего: 2');
    assert.equal(p.w.habitText({ name: 'Зарядка', days: [today, today - 1, today - 3] }, today), 'Зарядка · выполнено\nДней подряд: 2 · Всего: 3');
    assert.equal(p.w.habitText({ name: 'Зарядка', days: [today - 2] }, today), 'Зарядка · ещё не отмечено\nДней подряд: 0 · Всего: 1');
    assert.equal(p.js('routineResult("habit", "зарядка", new Date(2026, 11, 25, 9))'), 'зарядка · выполнено\nДней подряд: 1 · Всего: 1');
    assert.equal(p.js('routineResult("habit", "ЗАРЯДКА", new Date(2026, 11, 26, 9))'), 'зарядка · выполнено\nДней подряд: 2 · Всего: 2', 'the same habit by name');
  });

  test('metrics: the last value, the change and the last five values', async () => {
    const p = await open();
    const at = (d, text) => p.js(`routineResult("metrics", ${JSON.stringify(text)}, new Date(2026, 11, ${d}, 9))`);
    assert.equal(at(20, 'Подписчики 1250'), 'Подписчики · 1250\n20.12: 1250');
    assert.equal(at(21, 'подписчики 1300,5'), 'Подписчики · 1300,5 · ↑ 50,5 (4 %)\n20.12: 1250 → 21.12: 1300,5');
    assert.equal(at(22, 'Подписчики 1300,5'), 'Подписчики · 1300,5 · 0 (0 %)\n20.12: 1250 → 21.12: 1300,5 → 22.12: 1300,5');
    assert.throws(() => p.w.routineResult('metrics', 'Подписчики'), { message: 'Напиши название и число, например Просмотры 350' });
    assert.equal(p.w.routineChange(0, -2.12345), '↓ 2,123', 'no percentage from zero');
    assert.equal(p.w.routineChange(3, 4), '↑ 1 (33,3 %)');
  });

  const RESULTS = [
    ['trends sorted by the change', 'trends', 'Видео 50 90\nПосты 40 30\nСторис 10 100', 'Сторис · 10 → 100 · ↑ 90 (900 %)\nВидео · 50 → 90 · ↑ 40 (80 %)\nПосты · 40 → 30 · ↓ 10 (25 %)'],
    ['homework solves a linear equation', 'homework', '2х + 3 = 9', '2х + 3 = 9\n1. Вычитаем (3) из обеих частей. Получаем 2x = 6.\n2. Делим обе части на 2. Получаем x = 3.\n3. Подставь ответ вместо x. Получилось 9?'],
    ['homework with a = -1 and a minus', 'homework', '-x-4=2', '-x-4=2\n1. Вычитаем (-4) из обеих частей. Получаем -1x = 6.\n2. Делим обе части на -1. Получаем x = -6.\n3. Подставь ответ вместо x. Получилось 2?'],
    ['homework with a = 0', 'homework', '0x+5=5', '0x+5=5\n1. Вычитаем (5) из обеих частей. Получаем 0x = 0.\n2. Равенство верно при любом x.'],
    ['homework: other tasks get a plan', 'homework', 'Сочинение', 'План работы над заданием «Сочинение»\n1. Выпиши, что дано и что нужно получить.\n2. Найди правило или определение, которое связывает эти части.\n3. Запиши промежуточный результат и объясни каждый шаг своими словами.\n4. Проверь ответ по условию. Для подробного разбора выбери «Разобрать с ИИ».'],
  ];
  for (const [name, id, input, want] of RESULTS) test(name, async () => assert.equal((await open()).w.routineResult(id, input), want));

  test('trends refuses lines without two numbers, and numbers that are not finite', async () => {
    const p = await open();
    assert.throws(() => p.w.routineResult('trends', 'Видео 50'), { message: 'Для каждой темы нужны два числа, например Видео 50 90' });
    assert.throws(() => p.w.routineResult('trends', 'Видео 1e309 2'), { message: 'Проверь числа' });
  });

  test('english changes every day and comes back after a week', async () => {
    const p = await open();
    const lesson = (d) => p.js(`routineResult("english", "", new Date(2026, 0, ${d}, 9))`);
    const week = [1, 2, 3, 4, 5, 6, 7].map(lesson);
    assert.equal(new Set(week).size, 7);
    assert.equal(lesson(8), week[0]);
    assert.ok(week.some((t) => t.startsWith('Could I have a coffee? — Можно мне кофе?')));
  });

  test('the habit form: an empty field is refused in the alert line, a name is marked and posted', async () => {
    const p = await open();
    p.w.openRoutine('habit');
    submitForm(p, '');
    assert.equal(p.el('modal').querySelector('.alert57').textContent, 'Заполни поле');
    submitForm(p, 'Чтение');
    const row = p.stored().chats[0][0];
    assert.deepEqual(row.slice(0, 2), ['Трекер привычек', 'Чтение · выполнено\nДней подряд: 1 · Всего: 1']);
    assert.equal(p.stored().habits[0].name, 'Чтение');
  });
});

describe('the schedule and the daily delivery', () => {
  test('"Включить" schedules, delivers at once when due, and "Выключить" removes it', async () => {
    const p = await open();
    p.w.openRoutine('english');
    const m = p.el('modal');
    assert.equal(m.querySelector('[data-plan57="on"]').textContent, 'Включить');
    m.querySelector('#routineTime57').value = '';
    m.querySelector('[data-plan57="on"]').click();
    assert.equal(m.querySelector('.alert57').textContent, 'Выбери время');
    m.querySelector('#routineTime57').value = '00:00';
    m.querySelector('[data-plan57="on"]').click();
    assert.deepEqual(p.stored().schedule, { english: '00:00' });
    assert.equal(p.toasts.at(-1), 'Мой день · Английский', 'due already, so delivered at once');
    p.w.openRoutine('english');
    assert.equal(p.el('modal').querySelector('[data-plan57="on"]').textContent, 'Изменить');
    p.el('modal').querySelector('[data-plan57="off"]').click();
    assert.deepEqual(p.stored().schedule, {});
    assert.equal(p.toasts.at(-1), 'Расписание отключено');
  });

  test('09:00 opened at 10:30 delivers once; a second check that day delivers nothing; the next day again', async () => {
    const p = await open({ chats: [[['вопрос', 'ответ', 'Модель']]] });
    // Set after the boot, whose own check runs on the real clock.
    p.w.eval("db.schedule = { morning: '09:00', english: '11:00' }");
    assert.deepEqual(deliver(p, 2026, 12, 25, 8, 59), []);
    assert.deepEqual(deliver(p, 2026, 12, 25, 10, 30), ['Утренний дайджест']);
    assert.deepEqual(deliver(p, 2026, 12, 25, 10, 31), []);
    const chats = p.stored().chats;
    assert.equal(chats.length, 2, 'a new thread at the end');
    assert.deepEqual(chats[1].map((r) => [r[0], r[2], r[4]]), [['Мой день · 25.12.2026', 'Утренний дайджест', 'daily']]);
    assert.deepEqual(p.stored().sent, { morning: '2026-12-25' });
    assert.equal(p.toasts.at(-1), 'Мой день · Утренний дайджест');
    assert.deepEqual(deliver(p, 2026, 12, 26, 11, 0), ['Утренний дайджест', 'Английский']);
    assert.equal(p.stored().chats[1].length, 3, 'the same daily thread');
  });

  test('the 15 s check delivers once, not after a refused save, and again once the save works', async () => {
    const p = await open({ schedule: { morning: '00:00' } });
    const daily = () => (p.stored().chats.find((t) => t[0][4] === 'daily') || []).length;
    assert.equal(daily(), 1, 'the boot check delivered');
    p.clock.advance(15000);
    assert.equal(daily(), 1);
    const q = await open({ schedule: { morning: '00:00' }, sent: {} });
    assert.equal(q.stored().sent.morning, p.w.localDate());
    q.w.eval('db.sent = {}; db.chats = []; save()');
    q.refuse.on = true;
    q.clock.advance(15000);
    assert.deepEqual(q.js('db.sent'), {}, 'a refused save marks nothing delivered');
    assert.deepEqual(q.js('db.chats'), []);
    q.refuse.on = false;
    q.clock.advance(15000);
    assert.equal(q.stored().chats[0].length, 1);
    assert.equal(q.stored().sent.morning, q.w.localDate());
  });

  test('no delivery with a dialog open or during a send', async () => {
    const p = await open({ schedule: { morning: '00:00' }, sent: { morning: '2000-01-01' } });
    p.w.eval('db.sent = { morning: "2000-01-01" }');
    p.w.detail(0);
    assert.deepEqual(p.js('deliverRoutines()'), []);
    p.w.closeModal();
    p.w.eval('busy = true');
    assert.deepEqual(p.js('deliverRoutines()'), []);
    p.w.eval('busy = false');
    assert.deepEqual(p.js('deliverRoutines()'), ['Утренний дайджест']);
  });
});

describe('shortcuts from the chat', () => {
  const CASES = [
    ['калькулятор', 'routineShortcut', 'Расчёты'],
    ['Бюджет', 'routineShortcut', 'Финансы'],
    ['отслеживание трендов', 'routineShortcut', 'Сравнение трендов'],
    ['утренний ДАЙДЖЕСТ', 'routineShortcut', 'Утренний дайджест'],
    ['Расчеты', 'routineShortcut', 'Расчёты'],
    ['покажи мои привычки', 'autoSkill', 'Трекер привычек'],
    ['урок английского', 'autoSkill', 'Английский'],
  ];
  for (const [text, fn, title] of CASES) {
    test(`${fn}("${text}") opens ${title}`, async () => {
      const p = await open();
      p.type(text);
      assert.equal(p.w[fn](text), true);
      assert.match(p.el('modal').querySelector('h2').textContent, new RegExp(title));
      if (fn === 'routineShortcut') assert.equal(p.js('draft'), '');
    });
  }
  test('other texts are left to the chat; autoSkill stays out of projects', async () => {
    const p = await open();
    assert.equal(p.w.routineShortcut('калькулятор для ипотеки'), false);
    p.w.eval('projectId = "p1"');
    assert.equal(p.w.autoSkill('урок английского'), false);
  });
  test('the skills panel lists pinned skills first and finds by "е"', async () => {
    const p = await open({ pins: ['calc'] });
    p.w.chatPanel('skills');
    const rows = () => [...p.document.querySelectorAll('#panelList57 b')].map((b) => b.textContent);
    assert.equal(rows()[0], 'Расчёты');
    assert.equal(rows().length, 10);
    assert.ok(p.document.querySelector('.welcome68').hidden);
    const field = p.el('panelSearch57');
    field.value = 'расчеты';
    field.dispatchEvent(new p.w.Event('input', { bubbles: true }));
    assert.deepEqual(rows(), ['Расчёты']);
    p.document.querySelector('[data-panel57="close"]').click();
    assert.equal(p.el('chatPanel'), null);
  });
});

describe('posting', () => {
  test('postRoutine adds a row to a new thread; a refused save takes it back', async () => {
    const p = await open();
    p.refuse.on = true;
    assert.equal(p.w.postRoutine('Заметка', 'текст'), false);
    assert.deepEqual(p.js('db.chats'), []);
    assert.equal(p.js('chat'), null);
    p.refuse.on = false;
    assert.equal(p.w.postRoutine('Заметка', 'текст'), true);
    assert.deepEqual(p.stored().chats[0][0], ['Заметка', 'текст', 'Тави · навык', [], null, '']);
  });
  test('routineDraft refuses a long request and asks before replacing a draft', async () => {
    const p = await open();
    await p.w.routineDraft('я'.repeat(12001));
    assert.equal(p.toasts.at(-1), 'Сократи запрос');
    p.type('мой черновик');
    const asked = p.w.routineDraft('новый запрос');
    assert.equal(await p.answerAsk(false), 'Заменить черновик сообщения?');
    await asked;
    assert.equal(p.js('draft'), 'мой черновик');
  });
});
