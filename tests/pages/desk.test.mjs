// The writing desk in the chat page: the free editor's rules, the planner's outline and its
// variants, the dialog's modes, texts and refusals, the model request and its failures, and
// posting the result.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, until } from './chat_page.mjs';

async function open(options = {}) {
  const p = chatPage(options);
  await p.booted();
  return p;
}
const $ = (p, sel) => p.el('modal').querySelector(sel);
const click = (p, sel) => $(p, sel).click();
const pressed = (p, key) => [...p.el('modal').querySelectorAll(`[data-${key}13][aria-pressed="true"]`)].map((b) => b.textContent);
const firstTitles = (p) => $(p, '#deskOut13').value.split('\n\n').slice(1).map((item) => item.split('\n')[1]);

describe('the free editor', () => {
  const CASES = [
    ['spaces and punctuation', 'Привет ,Анна!Как  дела?', 'Корректура', 'Привет, Анна! Как дела?'],
    ['a typo at the start, capitalised; an unknown word stays', 'щас я зделаю', 'Корректура', 'Сейчас я зделаю'],
    ['capitals keep their pattern', 'ПРЕВЕТ', 'Корректура', 'ПРИВЕТ'],
    ['the misspelling with a Latin c', 'тек\u0063т готов', 'Корректура', 'Текст готов'],
    ['quotations and code are never changed', 'так «щас  ,тут» и `щас ,x` ок', 'Живой язык', 'Так «щас  ,тут» и `щас ,x` ок'],
    ['addresses, e-mails and domains stay', 'смотри https://a.ru/x,y example.com/p ,и t.x@mail.ru', 'Корректура', 'Смотри https://a.ru/x,y example.com/p, и t.x@mail.ru'],
    ['bureaucratese goes outside "Корректура"', 'В настоящий момент мы готовы.', 'Живой язык', 'Сейчас мы готовы.'],
    ['and stays in "Корректура"', 'В настоящий момент мы готовы.', 'Корректура', 'В настоящий момент мы готовы.'],
    ['a repeated word at a sentence start', 'привет привет. мир мир', 'Корректура', 'Привет. Мир'],
    ['a period between Cyrillic words gets its space', 'Готово.дальше', 'Корректура', 'Готово. Дальше'],
    ['an opening phrase is dropped and the line capitalised', 'стоит отметить, что это важно', 'Живой язык', 'Это важно'],
    ['"Структура" breaks before the openers', 'Это так. Например, здесь. Итак всё', 'Структура', 'Это так.\n\nНапример, здесь.\n\nИтак всё'],
    ['a piece after a protected one keeps its first letter', '«Цитата» и дальше. потом', 'Корректура', '«Цитата» и дальше. Потом'],
  ];
  test('a table of texts and their clean copies', async () => {
    const p = await open({ device: true });
    for (const [name, text, mode, want] of CASES) {
      assert.equal(p.js(`cleanCopy(${JSON.stringify(text)}, ${JSON.stringify(mode)})`), want, name);
    }
  });
});

describe('the planner', () => {
  test('a week plan for «нейросети»: dates, formats by channel, the AI ideas and the closing call', async () => {
    const p = await open({ device: true });
    const text = p.js('blogOutline("нейросети", "", "VK", "Обсуждение", true, 0, new Date(2026, 11, 30))');
    const items = text.split('\n\n');
    assert.equal(items[0], 'нейросети · VK · читатели канала · Обсуждение');
    assert.equal(items.length, 8);
    assert.deepEqual(items.slice(1).map((i) => i.split('\n')[0]), ['30 дек · Клип', '31 дек · Карусель', '1 янв · Пост с опросом', '2 янв · Клип', '3 янв · Карусель', '4 янв · Пост с опросом', '5 янв · Клип']);
    assert.equal(items[1].split('\n')[1], 'Один запрос, два результата. Что изменило ответ модели?');
    assert.ok(items[3].endsWith('Спроси, с каким выводом читатели не согласны.'), 'every third item closes with the goal');
    assert.ok(items[1].endsWith('Пример подбери для аудитории «читатели канала».'));
    assert.equal(items[4].split('\n')[1], '«нейросети» за кулисами', 'ideas past the override are the common ones');
  });

  test('topic groups: the first matching one wins, and short videos start with the result', async () => {
    const p = await open({ device: true });
    const first = (topic, channel = 'Telegram') => p.js(`blogOutline(${JSON.stringify(topic)}, "мамы", ${JSON.stringify(channel)}, "Заявки", false, 0)`).split('\n\n')[1];
    assert.equal(first('как выбрать ИИ для монтажа видео').split('\n')[1], 'Один запрос, два результата. Что изменило ответ модели?');
    assert.equal(first('монтаж видео').split('\n')[1], 'До и после. Что изменит одна правка?');
    assert.equal(first('завтрак за 5 минут').split('\n')[1], 'Можно ли приготовить это за 15 минут?');
    assert.equal(first('бизнес').split('\n')[1], 'С чего начать, если интересует «бизнес»?');
    assert.equal(first('Aim', 'Telegram').split('\n')[1], 'С чего начать, если интересует «Aim»?', '"ai" inside a word is not AI');
    assert.ok(first('бизнес', 'Короткие видео').startsWith('1. · Сценарий\n'));
    assert.ok(first('бизнес', 'Короткие видео').endsWith('Начни с кадра результата.'));
  });
});

describe('the dialog', () => {
  test('the planner opened for a content plan: its texts, the week mode and the variants 0, 3, 6, 2', async () => {
    const p = await open({ device: true });
    p.w.writingDesk('plan', 'нейросети', 'контент-план');
    assert.equal($(p, 'h2').textContent, 'Автор блога');
    assert.deepEqual(pressed(p, 'mode'), ['План на неделю']);
    assert.deepEqual([pressed(p, 'channel'), pressed(p, 'goal')], [['Telegram'], ['Сохранения']], 'first options without saved settings');
    assert.equal($(p, '#deskSource13').placeholder, 'Например, как выбрать ИИ для монтажа видео');
    assert.equal($(p, '#deskAudience13').placeholder, 'Например, начинающие видеографы');
    assert.match(p.el('modal').textContent, /Бесплатно — заготовки по теме\. ИИ разработает материал под аудиторию и стиль\./);
    click(p, '[data-mode13="Идеи"]');
    const starts = [];
    for (let k = 0; k < 4; k++) {
      click(p, '[data-run13="free"]');
      starts.push(firstTitles(p)[0]);
    }
    assert.equal($(p, '[data-run13="free"]').textContent, 'Другой вариант');
    assert.deepEqual(starts, ['Один запрос, два результата. Что изменило ответ модели?', '«нейросети» за кулисами', 'Что изменилось за неделю в теме «нейросети»?', 'Где ИИ уверенно ошибается?']);
    const source = $(p, '#deskSource13');
    source.dispatchEvent(new p.w.Event('input', { bubbles: true }));
    assert.equal($(p, '#deskResult13').hidden, true, 'an input hides the result');
    click(p, '[data-run13="free"]');
    assert.equal(firstTitles(p)[0], 'Один запрос, два результата. Что изменило ответ модели?', 'and starts the variants again');
    assert.equal(p.stored().author.channel, 'Telegram', 'the settings are kept in the record');
  });

  test('the editor: the starting mode, the statistics line and the refusals of an empty or long source', async () => {
    const p = await open({ device: true });
    p.w.writingDesk('editor', '', 'сделай текст живее');
    assert.deepEqual(pressed(p, 'mode'), ['Живой язык']);
    assert.equal($(p, '#deskSource13').placeholder, 'Вставь текст для правки');
    click(p, '[data-run13="free"]');
    assert.equal($(p, '.alert57').textContent, 'Введи от 1 до 6500 символов');
    p.w.writingDesk('editor', 'я'.repeat(6501));
    click(p, '[data-run13="free"]');
    assert.equal($(p, '.alert57').textContent, 'Введи от 1 до 6500 символов');
    p.w.writingDesk('editor', 'Всё готово.');
    click(p, '[data-run13="free"]');
    assert.equal($(p, '#deskStats13').textContent, 'Без изменений · 2 слов · 11 знаков · 1 мин чтения');
    assert.equal($(p, '#deskResult13').dataset.label, 'Редактор текста · Корректура');
  });

  test('"В чат" posts the result under its label and clears the draft that held the text and the tool', async () => {
    const p = await open({ device: true });
    p.type('исправь: щас  приду');
    p.w.selected = 2;
    p.w.writingDesk('editor', 'щас  приду');
    click(p, '[data-run13="free"]');
    click(p, '[data-out13="chat"]');
    const row = p.stored().chats[0][0];
    assert.deepEqual([row[0], row[1]], ['Редактор текста · Корректура', 'Сейчас приду']);
    assert.deepEqual([p.w.draft, p.w.selected, p.local('draft:tavi1:device18')], ['', -1, null]);
    assert.equal(p.el('modal').open, false);
  });

  test('"В редактор" takes the selection of a plan, and refuses more than 6500 characters', async () => {
    const p = await open({ device: true });
    p.w.writingDesk('plan', 'бизнес');
    click(p, '[data-run13="free"]');
    const out = $(p, '#deskOut13');
    out.value = 'x'.repeat(7000);
    out.setSelectionRange(0, 0);
    click(p, '[data-out13="editor"]');
    assert.equal($(p, '.alert57').textContent, 'Выдели фрагмент до 6500 знаков');
    out.value = 'первая строка. вторая';
    out.setSelectionRange(0, 14);
    click(p, '[data-out13="editor"]');
    assert.equal($(p, 'h2').textContent, 'Редактор текста');
    assert.equal($(p, '#deskSource13').value, 'первая строка.');
  });
});

describe('the model mode', () => {
  test('the request carries the writing variant and the JSON of the fields; the answer is labelled with ИИ', async () => {
    let release;
    const p = await open({ service: (action) => (action === 'chat' ? new Promise((r) => { release = r; }) : {}) });
    p.w.writingDesk('editor', 'черновик');
    $(p, '#deskVoice13').value = 'на ты';
    click(p, '[data-run13="ai"]');
    await until(() => release, 'the request');
    assert.equal($(p, '[data-run13="ai"]').textContent, 'Готовлю…');
    assert.ok([...p.el('modal').querySelectorAll('textarea, button[data-run13]')].every((el) => el.disabled), 'every field waits');
    const body = p.chats()[0];
    assert.equal(body.writing, 'editor');
    const sent = JSON.parse(body.text);
    assert.deepEqual(Object.keys(sent).sort(), ['date', 'mode', 'text', 'voice']);
    assert.deepEqual([sent.text, sent.mode, sent.voice], ['черновик', 'Корректура', 'на ты']);
    assert.match(sent.date, /^\d{4}-\d\d-\d\d$/);
    assert.equal(body.model, 8, 'the model a writing text gets');
    release({ answer: 'Готовый текст' });
    await until(() => !$(p, '#deskResult13').hidden, 'the result');
    assert.equal($(p, '#deskOut13').value, 'Готовый текст');
    assert.equal($(p, '#deskLabel13').textContent, 'Редактор текста · Корректура · ИИ');
    assert.equal($(p, '#deskSource13').disabled, false);
  });

  test('the planner sends its channel, goal and audience', async () => {
    const p = await open({ service: (action) => (action === 'chat' ? { answer: 'План' } : {}) });
    p.w.writingDesk('plan', 'кофе');
    $(p, '#deskAudience13').value = 'бариста';
    click(p, '[data-channel13="VK"]');
    click(p, '[data-goal13="Заявки"]');
    click(p, '[data-run13="ai"]');
    await until(() => p.chats().length, 'the request');
    const sent = JSON.parse(p.chats()[0].text);
    assert.deepEqual([p.chats()[0].writing, sent.channel, sent.goal, sent.audience, sent.mode], ['plan', 'VK', 'Заявки', 'бариста', 'Идеи']);
  });

  const FAILURES = [
    ['no model on the service', { error: 'ИИ пока недоступен на этом сервере' }, 'ИИ пока недоступен. Бесплатный режим работает.'],
    ['another error as it stands', { error: 'Модель перегружена. Попробуй через минуту.' }, 'Модель перегружена. Попробуй через минуту.'],
  ];
  for (const [name, answer, want] of FAILURES) {
    test(`a failed request: ${name}; the free mode still works`, async () => {
      const p = await open({ service: (action) => (action === 'chat' ? answer : {}) });
      p.w.writingDesk('editor', 'щас');
      click(p, '[data-run13="ai"]');
      await until(() => !$(p, '.alert57').hidden, 'the error');
      assert.equal($(p, '.alert57').textContent, want);
      assert.equal($(p, '[data-run13="ai"]').textContent, 'С ИИ · 1 ответ');
      click(p, '[data-run13="free"]');
      assert.equal($(p, '#deskOut13').value, 'Сейчас');
    });
  }

  test('without a model the button is off; a closed dialog drops a late answer', async () => {
    const off = await open({ state: { aiReady: false } });
    off.w.writingDesk('editor', 'текст');
    assert.equal($(off, '[data-run13="ai"]').disabled, true);
    assert.equal($(off, '[data-run13="ai"]').textContent, 'ИИ пока недоступен');

    let release;
    const p = await open({ service: (action) => (action === 'chat' ? new Promise((r) => { release = r; }) : {}) });
    p.w.writingDesk('editor', 'текст');
    click(p, '[data-run13="ai"]');
    await until(() => release, 'the request');
    p.w.closeModal();
    p.w.writingDesk('plan', '');
    release({ answer: 'Поздно' });
    await p.settle();
    assert.equal($(p, '#deskResult13').hidden, true);
    assert.equal($(p, '#deskSource13').disabled, false, 'the new dialog is not touched');
  });
});
