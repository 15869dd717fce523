// The sixty local tools in the chat page: every tool on its sample, the calculator rule, the
// number format, bad input of every kind, the tool dialog and the calculator desk.
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage } from './chat_page.mjs';

const NB = '\u00a0';

let page;
before(async () => {
  page = chatPage({ device: true });
  await page.booted();
});
const run = (i, input) => page.w.run(i, input);

// Numbers: two decimals at most, a decimal comma, a no-break space between thousands from
// five digits on (as Russian typesetting and ru-RU Intl do: "6750", "43 200"); hex colours in
// upper case; ties among the most frequent words go to the word that came first.
const SAMPLES = [
  [0, '#164D8C  #1F6DC7  #288CFF  #69AFFF  #B4D7FF'],
  [1, 'Прибыль: 475 ₽\nКомиссия: 225 ₽\nМаржа: 31,67 %'],
  [2, 'Привет, Анна! Как дела?'],
  [3, 'Сумма: 72\nСреднее: 24\nМинимум: 18\nМаксимум: 30'],
  [4, 'Пост: 1080 × 1350 px\nСторис: 1080 × 1920 px'],
  [5, '• «Фотография» для начинающих: с чего начать?\n• Три мифа по теме «Фотография»\n• Личный опыт: что я понял за месяц изучения темы «Фотография»'],
  [6, 'День 1, 9:00 — Зарядка\nДень 1, 9:30 — завтрак\nДень 1, 10:00 — прогулка'],
  [7, 'Рюкзак — лёгкий и прочный.\nМатериал: хлопок.\nДля первого фото: покажи товар крупно и выдели главное преимущество — лёгкий и прочный.'],
  [8, 'Поездка: Калининград\n☐ Документы и билеты\n☐ Бронь и офлайн-карта\n☐ Зарядка и пауэрбанк\n☐ Аптечка\n☐ Удобная обувь и одежда по погоде'],
  [9, 'background: linear-gradient(135deg, #288CFF, #69ACFF);'],
  [10, '• Собрали команду.\n• Завтра старт проекта.\n• Бюджет согласован.'],
  [11, '120'],
  [12, 'Неделя на тему «Путешествия»\nПн — опрос аудитории\nВт — вводный пост\nСр — разбор ошибки\nЧт — короткая инструкция\nПт — кейс подписчика\nСб — ответы на вопросы\nВс — подборка полезных материалов'],
  [13, 'Подпись: 12,8 px\nТекст: 16 px\nH3: 20 px\nH2: 25 px\nH1: 31,25 px'],
  [14, `Нужды: 40${NB}000 ₽\nЖелания: 24${NB}000 ₽\nНакопления: 16${NB}000 ₽`],
  [15, 'летняя — 2 (33,33 %)\nколлекция — 1 (16,67 %)\nобувь — 1 (16,67 %)\nдля — 1 (16,67 %)\nгорода — 1 (16,67 %)'],
  [16, 'Здравствуйте, Анна!\n\nПрошу вас прислать план до пятницы. Подскажите, пожалуйста, подходит ли вам этот срок?\n\nЗаранее благодарю!'],
  [17, '☐ Купить билеты\n☐ забронировать отель'],
  [18, 'Конверсия: 7 %'],
  [19, 'Цена клика: 15 ₽'],
  [20, 'ROAS: 400 %'],
  [21, 'Цена лида: 250 ₽'],
  [22, 'CTR: 3 %'],
  [23, 'Вовлечённость: 6 %'],
  [24, 'Цена со скидкой: 2116,5 ₽'],
  [25, 'Средний чек: 1200 ₽'],
  [26, 'Запас товара: 30 дней'],
  [27, 'Безубыточность: 75 шт.'],
  [28, `Цена проекта: 43${NB}200 ₽`],
  [29, 'Темп прироста: 27,5 %'],
  [30, 'rgb(105, 172, 255)'],
  [31, '#288CFF'],
  [32, 'Высота макета: 720 px'],
  [33, 'Размер в rem: 1,5 rem'],
  [34, 'Печать в пикселях: 2480 px'],
  [35, '15,6:1'],
  [36, 'Слов: 5 · Символов: 29'],
  [37, '2 сек.'],
  [38, 'Чай\nкофе\nчай'],
  [39, 'ананас\nперсик\nЯблоко'],
  [40, 'ГОРОД У МОРЯ\nгород у моря'],
  [41, '#Дизайн #работасцветом #макет'],
  [42, '{\n  "name": "Тави",\n  "id": 12\n}'],
  [43, '%D0%9F%D0%BB%D0%B0%D0%BD%20%D0%BD%D0%B0%20%D0%BC%D0%B0%D0%B9'],
  [44, 'lang = ru\nview = grid'],
  [45, 'user_profile_name\nuserProfileName\nuser-profile-name'],
  [46, 'display: grid;\ngrid-template-columns: repeat(auto-fit, minmax(min(100%, 260px), 1fr));\ngap: 18px;'],
  [47, '2026-01-01T00:00:00.000Z'],
  [48, 'Результат теста: 85 %'],
  [49, 'Гипотенуза: 5'],
  [50, 'Площадь круга: 452,39 кв. ед.'],
  [51, 'Скорость: 90 км/ч'],
  [52, 'План чтения: 20 стр. в день'],
  [53, 'Температура: 71,6 °F'],
  [54, 'Расход топлива: 31,5 л'],
  [55, 'Разделить счёт: 900 ₽ на человека'],
  [56, 'Пересчёт рецепта: 375 г'],
  [57, 'Стоимость встречи: 6750 ₽'],
  [58, 'Ресурс команды: 300 ч'],
  [59, '0–15 мин · итоги\n15–30 мин · вопросы\n30–45 мин · планы'],
];

describe('every tool on its sample', () => {
  test('the catalogue has sixty tools with names, descriptions and hints', () => {
    const tools = page.js('TOOLS.map((t) => [t.name, t.description, t.hint, t.sample])');
    assert.equal(tools.length, 60);
    assert.equal(SAMPLES.length, 60);
    for (const [name, description, hint] of tools) assert.ok(name && description && hint, name);
    assert.equal(tools[18][2], 'Например: 1200 84');
    assert.equal(tools[1][2], 'Цена, затраты, комиссия в %: 1500 800 15');
  });
  for (const [i, want] of SAMPLES) {
    test(`tool ${i}`, () => assert.equal(run(i, page.w.TOOLS[i].sample), want));
  }
});

describe('inputs beyond the sample', () => {
  const CASES = [
    ['18 with one number', 18, '1200', ''],
    ['18 with a negative number', 18, '-5 3', ''],
    ['27 when the price is below the cost', 27, '45000 900 1500', ''],
    ['27 rounds the units up', 27, '1000 30 27', 'Безубыточность: 334 шт.'],
    ['53 refuses a negative temperature', 53, '-5', ''],
    ['54 reads a decimal comma', 54, '420 7,5', 'Расход топлива: 31,5 л'],
    ['19 refuses a division by zero', 19, '4500 0', ''],
    ['24 refuses a discount over 100 %', 24, '2490 150', ''],
    ['48 refuses more right answers than questions', 48, '21 20', ''],
    ['calculator tools refuse hex numbers', 21, '0x10 2', ''],
    ['big numbers get no-break spaces', 28, '1000 1234567,891', `Цена проекта: 1${NB}234${NB}567${NB}891 ₽`],
    ['1 refuses a commission over 100 %', 1, '1500 800 150', ''],
    ['1 refuses a zero price', 1, '0 800 15', ''],
    ['3 keeps the typed minimum and maximum', 3, '2,50 -1 10', 'Сумма: 11,5\nСреднее: 3,83\nМинимум: -1\nМаксимум: 10'],
    ['11 divides', 11, '7 / 2', '3,5'],
    ['11 with ×', 11, '1,5 × 4', '6'],
    ['11 refuses a division by zero', 11, '1 / 0', ''],
    ['11 refuses two operators', 11, '1 + 2 + 3', ''],
    ['0 takes the first code in the text', 0, 'мой цвет #000000 и #ffffff', '#000000  #000000  #000000  #4D4D4D  #A6A6A6'],
    ['9 needs exactly two codes', 9, '#288CFF', ''],
    ['30 needs the code alone', 30, 'цвет #69ACFF', ''],
    ['31 refuses a channel over 255', 31, '40 140 256', ''],
    ['35 needs one space between the codes', 35, '#102344  #FFFFFF', ''],
    ['35 of a colour with itself', 35, '#FFFFFF #ffffff', '1:1'],
    ['42 refuses broken JSON', 42, '{"a":', ''],
    ['44 without parameters', 44, 'https://tavi.example/', 'Параметров нет'],
    ['44 refuses a relative address', 44, '/catalog?lang=ru', ''],
    ['46 refuses two spaces', 46, '260  18', ''],
    ['47 refuses 12 digits', 47, '176722560000', ''],
    ['59 refuses a meeting over a day', 59, '1441, итоги', ''],
    ['59 without topics', 59, '45', ''],
    ['7 needs three items', 7, 'Рюкзак, хлопок', ''],
    ['36 counts code points', 36, 'Привет 👋🏽', 'Слов: 2 · Символов: 9'],
    ['2 keeps emoji and RTL text', 2, 'שלום  ,мир', 'שלום, мир'],
  ];
  for (const [name, i, input, want] of CASES) test(name, () => assert.equal(run(i, input), want));

  test('17 items put the 17th on the second day at 9:00', () => {
    const lines = run(6, Array.from({ length: 17 }, (_, k) => 'дело ' + k).join(', ')).split('\n');
    assert.equal(lines.length, 17);
    assert.equal(lines[15], 'День 1, 16:30 — дело 15');
    assert.equal(lines[16], 'День 2, 9:00 — дело 16');
  });

  test('the most frequent words break ties by first appearance', () => {
    assert.equal(run(15, 'б а в а б г д е'), 'б — 2 (25 %)\nа — 2 (25 %)\nв — 1 (12,5 %)\nг — 1 (12,5 %)\nд — 1 (12,5 %)');
  });

  test('the summary keeps the three best sentences in their order', () => {
    const text = 'Погода хорошая. Проект стартует завтра, проект важный. Команда готова, проект ждёт. Кофе.';
    assert.equal(run(10, text), '• Погода хорошая.\n• Проект стартует завтра, проект важный.\n• Команда готова, проект ждёт.');
  });
});

describe('the number format', () => {
  const CASES = [[7, '7'], [31.666, '31,67'], [0.1 + 0.2, '0,3'], [1.005, '1'], [-0, '0'], [-2.5, '-2,5'], [9999, '9999'], [12345.6, `12${NB}345,6`],
    [1e21, `1${NB}000${NB}000${NB}000${NB}000${NB}000${NB}000${NB}000`], [NaN, ''], [Infinity, ''], [-Infinity, '']];
  for (const [n, want] of CASES) test(`${n} → "${want}"`, () => assert.equal(page.w.formatNumber(n), want));
});

describe('bad input', () => {
  const BAD = ['', '   ', 'x'.repeat(100000), '1 '.repeat(50000), 'NaN', 'NaN NaN', 'Infinity', 'Infinity 1', '-0', '-0 -0', '1e309', '1e309 1', '1e309 1 1', '😀', '😀 😀 😀', 'مرحبا بالعالم', '\ud800'];
  test('no tool throws, answers anything but a string, or says NaN, Infinity or undefined', () => {
    for (let i = 0; i < 60; i++) {
      for (const input of BAD) {
        const out = run(i, input);
        assert.equal(typeof out, 'string', `tool ${i} on ${input.slice(0, 12)}`);
        if (!/NaN/.test(input)) assert.doesNotMatch(out, /NaN/, `tool ${i} on ${input.slice(0, 12)}`);
        if (!/Infinity/.test(input)) assert.doesNotMatch(out, /Infinity|∞/, `tool ${i} on ${input.slice(0, 12)}`);
        assert.doesNotMatch(out, /undefined/, `tool ${i} on ${input.slice(0, 12)}`);
      }
      assert.equal(run(i, ''), '', `tool ${i} on empty input`);
    }
  });
  test('the calculator tools refuse every one of them', () => {
    const calc = page.js('TOOLS.filter((t) => t.calc).map((t) => t.i)');
    assert.equal(calc.length, 26);
    for (const i of calc) for (const input of BAD) if (input !== '-0' && input !== '-0 -0') assert.equal(run(i, input), '', `tool ${i} on ${input.slice(0, 12)}`);
  });
  test('the desk shows the refusal in its own words, with the sample', () => {
    for (const input of BAD) {
      assert.deepEqual(page.js(`deskResult(18, ${JSON.stringify(input)})`), { error: 'Проверь данные. Пример ввода — 1200 84' });
    }
    assert.deepEqual(page.js('deskResult(40, "null")'), { error: 'Проверь данные. Пример ввода — Город у моря' }, 'a result that says null is refused');
  });
});

describe('the tool dialog', () => {
  test('shows the sample and its result, then turns the tool on with the sample as draft', async () => {
    const p = chatPage({ device: true });
    await p.booted();
    p.w.detail(27);
    const m = p.el('modal');
    assert.equal(m.querySelector('h2').textContent, 'Безубыточность');
    assert.equal(m.querySelector('.sample57').textContent, '45000 1500 900');
    assert.equal(m.querySelector('.result57').textContent, 'Безубыточность: 75 шт.');
    m.querySelector('[data-tool57]').click();
    assert.equal(m.open, false);
    assert.deepEqual(p.stored().on, [27]);
    assert.equal(p.w.selected, 27);
    assert.equal(p.document.querySelector('#composer textarea').value, '45000 1500 900');
    await p.w.send();
    const row = p.stored().chats[0][0];
    assert.deepEqual([row[1], row[2]], ['Безубыточность: 75 шт.', 'Безубыточность']);
    p.w.detail(27);
    assert.equal(p.el('modal').querySelector('[data-tool57]').textContent, 'Открыть в чате');
  });
  test('a refused save keeps the tool off', async () => {
    const p = chatPage({ device: true });
    await p.booted();
    p.w.detail(3);
    p.refuse.on = true;
    p.el('modal').querySelector('[data-tool57]').click();
    assert.deepEqual(p.js('db.on'), []);
    assert.equal(p.toasts.at(-1), 'Не удалось сохранить сообщение. Проверь доступ к хранилищу браузера.');
  });
});

describe('the calculator desk', () => {
  const desk = async (id) => {
    const p = chatPage({ device: true });
    await p.booted();
    p.w.toolDesk(id);
    const m = p.el('modal');
    const submit = (text) => {
      m.querySelector('#deskInput57').value = text;
      m.querySelector('form').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
    };
    return { p, m, submit };
  };
  test('one mode per tool of the group, the first chosen; a mode change clears the input', async () => {
    const { p, m } = await desk('finance');
    assert.equal(m.querySelector('h2').textContent.trim(), 'Финансы');
    assert.ok(m.querySelector('h2 svg'), 'the line icon of the skill');
    assert.deepEqual([...m.querySelectorAll('[data-mode57]')].map((b) => b.textContent), ['Бюджет', 'Маркетплейсы', 'Цена со скидкой', 'Средний чек', 'Запас товара', 'Безубыточность', 'Цена проекта']);
    assert.equal(m.querySelector('[aria-pressed="true"]').textContent, 'Бюджет');
    assert.equal(m.querySelector('#deskInput57').placeholder, '80000');
    assert.equal(m.querySelector('#deskInput57').maxLength, 800);
    m.querySelector('#deskInput57').value = '5';
    m.querySelector('[data-mode57="27"]').click();
    assert.equal(m.querySelector('#deskInput57').value, '');
    assert.equal(m.querySelector('#deskLabel57').textContent, 'Введи постоянные расходы, цену и затраты на единицу, чтобы узнать минимум продаж.');
    assert.equal(p.el('modal').querySelector('h2').textContent.trim(), 'Финансы');
  });
  test('a bad input shows the refusal in the form; a good one is posted with the tool and the input', async () => {
    const { p, m, submit } = await desk('metrics');
    assert.deepEqual([...m.querySelectorAll('[data-desk57]')].map((b) => b.textContent), ['История показателей', 'Сравнить тренды']);
    submit('1200');
    assert.equal(m.querySelector('.alert57').textContent, 'Проверь данные. Пример ввода — 1200 84');
    assert.equal(m.querySelector('.alert57').hidden, false);
    submit('1200 84');
    const row = p.stored().chats[0][0];
    assert.deepEqual(row.slice(0, 3), ['Конверсия · 1200 84', 'Конверсия: 7 %', 'Тави · навык']);
    assert.equal(m.open, false);
  });
});

describe('the writing desk from the composer', () => {
  // The desk starts in its second mode when the intent says "контент"; tool 12 must say so.
  const CASES = [[2, 'editor', ''], [5, 'plan', ''], [12, 'plan', 'контент-план']];
  for (const [tool, id, intent] of CASES) {
    test(`tool ${tool} opens "${id}" with the intent "${intent}"`, async () => {
      const p = chatPage({ device: true });
      await p.booted();
      const opened = [];
      p.w.writingDesk = (...args) => opened.push(args);
      p.w.selected = tool;
      p.type('Путешествия');
      await p.w.send();
      assert.deepEqual(opened, [[id, 'Путешествия', intent]]);
    });
  }
});
