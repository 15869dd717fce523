// The chat that knows its user: what the send path handles before a model (local answers,
// memory commands, skills, intents), the memory dialog and "Память · N", projects and the
// context they send, the profile with its merge, the settings kept in page storage, and user
// text that must stay text.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, until } from './chat_page.mjs';

// A service with a memory list, a lookup and an echoing chat; `calls` of the page record it all.
function memoryService(items = [], { lookup } = {}) {
  let n = 0;
  const service = (action, body) => {
    if (action === 'chat') return { answer: 'Эхо: ' + body.text, facts: items.slice(0, 1).map((m) => m.id), reasons68: ['Совпадает с вопросом: «канал»'] };
    if (action === 'profile') return { code: 'u1', identity: { nickname: 'Аня' }, profile: body.profile };
    if (action !== 'memory') return {};
    if (body.action === 'list') return { items };
    if (body.action === 'add') {
      if (body.text.length > 1600) return { error: 'Запись — от 1 до 1600 знаков' };
      items.unshift({ id: 'm' + ++n, text: body.text, created: Date.now(), kind: 'manual' });
      return { ok: true };
    }
    if (body.action === 'edit') { items.find((m) => m.id === body.id).text = body.text; return { ok: true }; }
    if (body.action === 'remove') { items.splice(items.findIndex((m) => m.id === body.id), 1); return { ok: true }; }
    if (body.action === 'lookup') return lookup ? lookup(body) : { error: 'Поиск недоступен' };
    return {};
  };
  return { items, service };
}

async function say(p, text) {
  p.type(text);
  await p.w.send();
  await p.settle();
}

const lastRow = (p) => p.stored().chats[0]?.at(-1);

describe('the recogniser chain on send', () => {
  // request → where it goes: [kind, detail]
  const CASES = [
    ['2+2', ['local', '4']],
    ['15% от 2000', ['local', '300']],
    ['сколько будет 2,5% от 1000?', ['local', '25']],
    ['5/0', ['local', 'Делить на ноль нельзя.']],
    ['1234567*1000', ['local', '1\u00a0234\u00a0567\u00a0000']],
    ['заметка: купить хлеб', ['local', 'Сохранила в этом чате.']],
    ['между нами 2+2', ['model']],
    ['не запоминай 3*3', ['model']],
    ['сделай таблицу умножения', ['model']],
    ['выжимка: Кошки спят днём. Кошки любят рыбу. Собаки гуляют.', ['skill', '• Кошки спят днём.\n• Кошки любят рыбу.\n• Собаки гуляют.']],
    ['запомни, что мой канал про садоводство', ['memory', 'мой канал про садоводство']],
    ['Тави, запомни: я не ем мясо', ['memory', 'я не ем мясо']],
    ['найди на ютубе рецепт плова', ['lookup', { text: 'рецепт плова', site: 'youtube' }]],
    ['открой Блокнот', ['goal', 'открой Блокнот']],
    ['на компьютере: открой Блокнот', ['goal', 'открой Блокнот']],
    ['Как ускорить программу?', ['model']],
  ];

  for (const [text, [kind, detail]] of CASES) {
    test(`«${text}» → ${kind}`, async () => {
      const mem = memoryService([], { lookup: () => ({ source: 'Поиск', rows: [{ title: 'Плов', snippet: 'Рецепт', url: 'https://e.example/plov' }] }) });
      const p = chatPage({ service: mem.service });
      await p.booted();
      await say(p, text);
      const models = p.chats();
      if (kind === 'model') {
        assert.equal(models.length, 1, 'one model request');
        assert.equal(models[0].text, text);
        return;
      }
      assert.equal(models.length, 0, 'no model request');
      const row = lastRow(p);
      if (kind === 'local') assert.deepEqual([row[1], row[2]], [detail, 'Тави · без модели']);
      if (kind === 'skill') assert.deepEqual([row[1], row[2]], [detail, 'Тави · навык']);
      if (kind === 'memory') {
        assert.deepEqual(mem.items.map((m) => m.text), [detail]);
        assert.deepEqual([row[1], row[2], row[4]], ['Сохранила. Чтобы использовать записи в ответах, включи память в настройках.', 'Память Тави', 'memory']);
      }
      if (kind === 'lookup') {
        const [, body] = p.calls.find(([a, b]) => a === 'memory' && b.action === 'lookup');
        assert.deepEqual({ text: body.text, site: body.site }, detail);
        assert.deepEqual([row[1], row[2]], ['Поиск · 1\n\nПлов\nРецепт\nhttps://e.example/plov', 'Тави · поиск']);
      }
      if (kind === 'goal') {
        assert.equal(row, undefined, 'nothing posted');
      }
      if (kind !== 'goal') assert.equal(row[0], text.trim());
      assert.equal(p.document.querySelector('#composer textarea').value, '');
    });
  }

  test('a desktop goal goes to the host; a refusal and an over-long goal say why', async () => {
    const seen = [];
    let refuse = false;
    const p = chatPage({ setup: (w) => {
      const invoke = w.taviHost.invoke;
      w.taviHost.invoke = (c, a) => (c === 'local_goal' ? (seen.push({ ...a }), refuse ? Promise.reject('Недоступно') : Promise.resolve(true)) : invoke(c, a));
    } });
    await p.booted();
    await say(p, 'на компьютере: открой Блокнот');
    assert.deepEqual(seen, [{ goal: 'открой Блокнот' }]);
    assert.equal(p.w.draft, '');
    refuse = true;
    await say(p, 'открой Блокнот');
    assert.equal(p.toasts.at(-1), 'Открой мини-чат Тави и повтори просьбу.');
    await say(p, 'на компьютере: ' + 'я'.repeat(1201));
    assert.equal(seen.length, 2, 'the long goal never reached the host');
    assert.equal(p.toasts.at(-1), 'Задача слишком длинная для компьютера. Сократи её и повтори.');
    assert.equal(p.chats().length, 0);
  });

  test('a late search result is dropped once the draft changed; device mode asks to sign in', async () => {
    let release;
    const p = chatPage({ service: (a, b) => (a === 'memory' && b.action === 'lookup' ? new Promise((r) => { release = r; }) : {}) });
    await p.booted();
    p.type('найди рецепт борща');
    const sent = p.w.send();
    await until(() => release, 'the lookup');
    p.type('другое');
    release({ source: 'Поиск', rows: [] });
    await sent;
    assert.equal(p.stored().chats.length, 0);

    const d = chatPage({ device: true });
    await d.booted();
    await say(d, 'найди рецепт борща');
    assert.ok(d.toasts.includes('Для поиска войди в облачный чат.'));
    assert.equal(d.stored().chats.length, 0);
  });

  test('file requests name the file; documents open with their format; a proposal button re-reads the answer', async () => {
    const p = chatPage({ service: (a) => (a === 'chat' ? { answer: 'ТАВИ → lookup · рецепт плова' } : {}) });
    await p.booted();
    const f = p.w.filename59;
    assert.equal(f('тави, пришли с компьютера файл Смета.pdf'), 'Смета.pdf');
    assert.equal(f('Найди и пришли «Отчёт за май.docx» мне в чат'), 'Отчёт за май.docx');
    assert.equal(f('пришли мне котика'), '');
    const docs = [];
    p.w.files68 = (...args) => docs.push(JSON.parse(JSON.stringify(args)));
    assert.equal(p.w.command68('экспортируй ответ в презентацию: Итоги'), true);
    assert.equal(p.w.command68('создай таблицу'), true);
    assert.equal(p.w.command68('сделай таблицу умножения'), false);
    assert.deepEqual(docs, [['Итоги', [], 'pptx'], ['', [], 'xlsx']]);

    await say(p, 'Как приготовить плов?');
    const button = p.document.querySelector('.pair68 [data-proposal57]');
    assert.equal(button.textContent, 'Искать источники');
    assert.equal(p.w.proposal57('ТАВИ → <img src=x onerror=alert(1)> · x'), '');
    assert.equal(p.w.proposal57('ТАВИ → memory'), '');
    button.click();
    await p.settle();
    const lookup = p.calls.find(([a, b]) => a === 'memory' && b.action === 'lookup');
    assert.equal(lookup[1].text, 'рецепт плова');
  });
});

describe('memory', () => {
  test('the dialog adds, edits, forgets and explains; switching memory off turns auto off', async () => {
    const old = Date.now() - 91 * 86400000;
    const mem = memoryService([{ id: 'a1', text: 'Обычно пью кофе по утрам', created: old, kind: 'auto' }]);
    const p = chatPage({ service: mem.service, state: { profile: { enabled: true, auto: true, memory: 'Кратко' } } });
    await p.booted();
    await p.w.memoryForm();
    const list = () => [...p.document.querySelectorAll('#memList55 li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim());
    assert.match(list()[0], /^Обычно пью кофе по утрам Проверь актуальность · Привычки · Автоматически · /);

    p.el('memNew55').value = 'Я веду канал о технологиях';
    p.el('memAdd55').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
    await until(() => list().length === 2, 'the new record');
    assert.match(list()[0], /^Я веду канал о технологиях Проекты · Вручную · /);

    p.w.prompt = (label, value) => (label === 'Изменить запись' && value === 'Я веду канал о технологиях' ? 'Я веду канал о садах' : null);
    p.document.querySelector('[data-id="m1"] [data-fact55="edit"]').click();
    await until(() => list()[0].startsWith('Я веду канал о садах'), 'the edit');
    p.document.querySelector('[data-id="a1"] [data-fact55="remove"]').click();
    await until(() => list().length === 1, 'the removal');

    const on = p.el('memOn55');
    on.checked = false;
    on.dispatchEvent(new p.w.Event('change'));
    assert.equal(p.el('memAuto55').checked, false);
    assert.equal(p.el('memAuto55').disabled, true);
    p.el('memSave55').click();
    await until(() => p.toasts.includes('Настройки памяти сохранены'), 'the save');
    const [, body] = p.calls.find(([a]) => a === 'profile');
    assert.deepEqual({ enabled: body.profile.enabled, auto: body.profile.auto, memory: body.profile.memory }, { enabled: false, auto: false, memory: 'Кратко' });

    // "Память · N" under an answer: the current texts, their reasons, and the ones gone.
    await say(p, 'Посоветуй тему для канала');
    p.stored();
    p.w.chat[0][7] = ['m1', 'gone'];
    p.w.chat[0][9] = ['Совпадает с вопросом: «канал»', 'старая'];
    await p.w.explainMemory(0);
    const box = p.document.querySelector('#modal .box').textContent;
    assert.match(box, /Я веду канал о садах\s*Совпадает с вопросом: «канал»/);
    assert.match(box, /Часть записей уже удалена\./);
  });

  test('an over-long record, the 151st on the device and a failing list keep what is stored', async () => {
    const items = Array.from({ length: 150 }, (_, i) => ({ id: 'd' + i, text: 'Факт ' + i, created: Date.now() }));
    const d = chatPage({ device: true, storage: { memory18: JSON.stringify(items) } });
    await d.booted();
    await say(d, 'запомни, что я люблю чай');
    assert.equal(d.toasts.at(-1), 'На устройстве хранится до 150 записей. Удали лишние, чтобы добавить новую.');
    assert.equal(JSON.parse(d.local('memory18')).length, 150);
    assert.equal(JSON.parse(d.local('memory18'))[149].text, 'Факт 149');
    await say(d, 'запомни, что ' + 'я'.repeat(100000));
    assert.equal(d.toasts.at(-1), 'Запись — от 1 до 1600 знаков');
    assert.equal(d.w.draft.length > 100000, true, 'the draft stays');

    const p = chatPage({ service: (a) => (a === 'memory' ? { error: 'Нет связи' } : {}) });
    await p.booted();
    await p.w.memoryForm();
    assert.equal(p.el('memList55').textContent, 'Не удалось загрузить память.');
  });

  test('fact categories', async () => {
    const p = chatPage();
    await p.booted();
    const table = [['Мне нужна поддержка', 'Эмоции'], ['Каждый день бегаю', 'Привычки'], ['Итог · 1.1 · план', 'События'],
      ['Работаю в банке', 'Проекты'], ['Хочу выучить язык', 'Цели'], ['Люблю джаз', 'Предпочтения'], ['Живу в Казани', 'Обо мне']];
    assert.deepEqual(table.map(([t]) => p.w.factCategory(t)), table.map(([, c]) => c));
  });
});

describe('projects', () => {
  const file = (p, name, text, type = 'text/plain') => p.file(text, name, type);

  async function editor(p, { name, notes = '', files = [] }) {
    p.w.projectEdit('');
    p.el('projectName55').value = name;
    p.el('projectNotes55').value = notes;
    if (files.length) {
      const pick = p.el('projectPick55');
      Object.defineProperty(pick, 'files', { value: files, configurable: true });
      pick.dispatchEvent(new p.w.Event('change'));
      await p.settle();
    }
  }
  const submit = async (p) => { p.el('projectForm55').dispatchEvent(new p.w.Event('submit', { cancelable: true })); await p.settle(); };

  test('a project is entered, its questions carry its context as valid JSON, and deleting it takes its chats', async () => {
    const p = chatPage({ service: (a, b) => (a === 'chat' ? { answer: 'Ок: ' + b.text } : {}) });
    await p.booted();
    await editor(p, { name: 'Сад <b>&</b>', notes: 'Цель: урожай', files: [file(p, 'план.md', 'Посадить томаты')] });
    await submit(p);
    const id = p.w.projectId;
    assert.ok(id);
    assert.equal(p.document.querySelector('.welcome68 h1').innerHTML, 'Сад &lt;b&gt;&amp;&lt;/b&gt;');
    assert.equal(p.document.querySelector('.projectHead .projectName').textContent, 'Сад <b>&</b>');
    await say(p, 'Что посадить?');
    p.w.start();
    await say(p, 'А полить?');
    const sent = p.chats().map((b) => JSON.parse(b.project));
    assert.deepEqual({ ...sent[0], id: 0 }, { id: 0, name: 'Сад <b>&</b>', notes: 'Цель: урожай', files: [{ name: 'план.md', text: 'Посадить томаты' }], recent: [] });
    assert.deepEqual(sent[1].recent, [[['Что посадить?', 'Ок: Что посадить?']]]);

    // Materials at their limits with long discussions: cut by whole entries, never mid-string.
    const big = { id, name: 'Б', notes: 'н'.repeat(1800), files: Array.from({ length: 5 }, (_, i) => ({ name: `f${i}.txt`, text: '"\n'.repeat(500) })) };
    p.w.db.projects = [big];
    for (let i = 0; i < 4; i++) p.w.db.chats.unshift([['"'.repeat(400), '\\'.repeat(400), 'x', [], null, id]]);
    p.w.chat = null;
    const text = p.w.projectData();
    assert.ok(text.length <= 11500, `${text.length} characters`);
    const data = JSON.parse(text);
    assert.equal(data.notes.length, 1800);
    assert.ok(data.recent.length < 3 || data.files.length < 5);

    p.w.db.projects = [{ id, name: 'Сад', notes: '', files: [] }];
    p.w.projectEdit(id);
    p.el('projectDrop55').click();
    await p.answerAsk(true);
    await p.settle();
    assert.equal(p.w.projectId, '');
    assert.deepEqual(p.stored().projects, []);
    assert.equal(p.stored().chats.filter((t) => t[0][5] === id).length, 0);
  });

  test('files beyond the limits stop the adding; a refused store keeps the old list', async () => {
    const p = chatPage();
    await p.booted();
    const files = Array.from({ length: 7 }, (_, i) => file(p, `f${i}.txt`, 'x'.repeat(10)));
    await editor(p, { name: 'Семь', files });
    assert.equal(p.el('projectStatus55').textContent, 'Проверь формат и объём файлов. Максимум 6 файлов.');
    assert.equal(p.el('projectFiles55').children.length, 6);
    await editor(p, { name: 'Объём', files: [file(p, 'a.txt', 'x'.repeat(4000)), file(p, 'b.txt', 'x'.repeat(1001)), file(p, 'c.txt', 'x')] });
    assert.equal(p.el('projectFiles55').children.length, 1, 'nothing after the refused file');
    await editor(p, { name: 'Формат', files: [file(p, 'a.pdf', 'x')] });
    assert.equal(p.el('projectFiles55').children.length, 0);

    p.refuse.on = true;
    await submit(p);
    assert.equal(p.toasts.at(-1), 'Недостаточно места в браузере');
    assert.deepEqual(p.js('db.projects ?? []'), []);
    assert.equal(p.w.projectId, '');
  });
});

describe('profile, pages and settings', () => {
  test('a profile save overlays the changes, sends the last received profile and keeps unknown fields', async () => {
    const p = chatPage({
      state: { profile: { enabled: true, tone: [0, 0, 0, 0, 0], goals: [{ title: 'Бег', done: false }], future: { x: 1 } } },
      service: (a, b) => (a === 'profile' ? { code: 'u1', identity: { nickname: 'Аня' }, profile: { ...b.profile, tasks: [{ title: 'с телефона', at: 1, done: false }] } } : {}),
    });
    await p.booted();
    p.w.location.hash = '#companion';
    p.w.render();
    p.document.querySelector('[data-tone55="1:2"]').click();
    await until(() => p.calls.some(([a]) => a === 'profile'), 'the save');
    await p.settle();
    const [, body] = p.calls.find(([a]) => a === 'profile');
    assert.deepEqual(body.profile.tone, [0, 2, 0, 0, 0]);
    assert.deepEqual(body.profile.future, { x: 1 });
    assert.deepEqual(body.previous.tone, [0, 0, 0, 0, 0]);
    assert.deepEqual(p.js('profile.tasks'), [{ title: 'с телефона', at: 1, done: false }], 'the answer is adopted');
    assert.equal(p.document.querySelector('[data-tone55="1:2"]').getAttribute('aria-pressed'), 'true');

    p.w.profile.goals = Array.from({ length: 20 }, (_, i) => ({ title: 'Цель ' + i, done: false }));
    p.w.render();
    p.el('goalText').value = 'Двадцать первая';
    p.el('goalForm55').dispatchEvent(new p.w.Event('submit', { bubbles: true, cancelable: true }));
    assert.equal(p.toasts.at(-1), 'Можно сохранить до 20 целей');
  });

  test('settings are kept in page storage; a refusing store says so and keeps the old value', async () => {
    const p = chatPage();
    await p.booted();
    p.w.location.hash = '#settings';
    p.w.render();
    p.document.querySelector('[data-voice55="1"]').click();
    const box = p.document.querySelector('[data-pref55="newline"]');
    box.checked = true;
    box.dispatchEvent(new p.w.Event('change', { bubbles: true }));
    assert.deepEqual(JSON.parse(p.local('taviSettings')), { theme: 'system', voice: 'Отвечай кратко, с главного.', newline: true });
    assert.ok(p.toasts.includes('Стиль сохранён'));
    p.refuse.on = true;
    p.w.location.hash = '#settings';
    p.w.render();
    const alerts = p.document.querySelector('[data-pref55="alerts"]');
    alerts.checked = true;
    alerts.dispatchEvent(new p.w.Event('change', { bubbles: true }));
    assert.equal(alerts.checked, false);
    assert.equal(p.toasts.at(-1), 'Не удалось сохранить. Проверь доступ к хранилищу браузера.');
    assert.equal(p.w.pref.alerts, undefined);
  });

  test('names, goals and ideas are shown as text; the display name falls back in order', async () => {
    const evil = '<img src=x onerror="window.hit=1">';
    const p = chatPage({ state: { identity: { nickname: evil, email: 'ann@example.org' }, profile: { goals: [{ title: evil, done: false }] } } });
    await p.booted();
    assert.equal(p.w.hit, undefined);
    assert.equal(p.document.querySelectorAll('#app img[src="x"]').length, 0);
    assert.match(p.document.querySelector('.welcome68 h1').textContent, /, <img!$/);
    p.document.querySelector('[data-idea55="goal"]').click();
    assert.equal(p.document.querySelector('#composer textarea').value, `Помоги выбрать следующий шаг для цели «${evil}». `);
    p.w.location.hash = '#companion';
    p.w.render();
    assert.equal(p.document.querySelector('[data-goal55="0"]').textContent, evil);
    p.w.location.hash = '#profile';
    p.w.render();
    assert.equal(p.document.querySelector('.photo55 h2').textContent, evil);
    assert.equal(p.w.hit, undefined);

    const order = [[{ intro65: { name: 'Ира' } }, { nickname: 'Ник' }, 'Ира'], [{}, { nickname: 'Ник' }, 'Ник'], [{ name: 'Раб' }, {}, 'Раб'],
      [{}, { email: 'ann@example.org' }, 'ann'], [{}, {}, 'Мой профиль']];
    for (const [record, identity, name] of order) {
      p.w.db = { name: '', on: [], chats: [], ...record };
      p.w.account = { ...p.w.account, identity };
      assert.equal(p.w.displayNick(), name);
    }
  });

  test('a photo of the wrong kind is refused before anything is sent', async () => {
    const p = chatPage({ service: (a) => (a === 'avatar' ? { error: 'Фото — не больше 256 КБ' } : {}) });
    await p.booted();
    await p.w.updatePhoto(p.file('x', 'a.gif', 'image/gif'));
    assert.equal(p.toasts.at(-1), 'Выбери JPEG, PNG или WebP до 10 МБ');
    p.w.drawPhoto = async () => 'data:image/jpeg;base64,/9j/AA==';
    await p.w.updatePhoto(p.file('x', 'a.png', 'image/png'));
    assert.equal(p.toasts.at(-1), 'Не удалось обновить фото');
    assert.ok(p.calls.some(([a, b]) => a === 'avatar' && b.avatar === 'data:image/jpeg;base64,/9j/AA=='));
  });
});

describe('the welcome screen', () => {
  // The page's clock fixed at a local time of day.
  const at = (hour) => (w) => {
    const fixed = new w.Date(2026, 5, 10, hour, 30).getTime();
    const Real = w.Date;
    w.Date = class extends Real {
      constructor(...a) { super(...(a.length ? a : [fixed])); }
      static now() { return fixed; }
    };
  };
  const HOUR = 3600000;
  const visit = (hour, ago) => String(new Date(2026, 5, 10, hour, 30).getTime() - ago * HOUR);
  const record = (intro) => JSON.stringify({ name: '', on: [], chats: [], intro65: intro });
  const state = { profile: { goals: [{ title: 'Выучить <i>испанский</i>', done: false }] } };

  const CASES = [
    ['every 6 hours, shown 5 hours ago', 14, { name: 'Ира', enabled: true, freq: 6 }, 5, null],
    ['every 6 hours, shown 7 hours ago', 14, { name: 'Ира', enabled: true, freq: 6 }, 7, 'Выберем следующий шаг для цели «Выучить <i>испанский</i>»?'],
    ['at 23:00 in quiet hours', 23, { enabled: true }, 2, null],
    ['at 23:00 with quiet off', 23, { enabled: true, quiet: false }, 2, 'Выберем следующий шаг для цели «Выучить <i>испанский</i>»?'],
    ['suggestions off', 14, { name: 'Ира', enabled: false }, 48, null],
  ];
  for (const [what, hour, intro, ago, line] of CASES) {
    test(what, async () => {
      const p = chatPage({ state, setup: at(hour), storage: { 'tavi1:u1': record(intro), 'visit65:tavi1:u1': visit(hour, ago), 'seenRelease78:tavi1:u1': '43' } });
      await p.booted();
      const lead = p.document.querySelector('.welcome68 .lead');
      assert.equal(lead.textContent, line ?? 'Чем помочь сегодня?');
      if (intro.name) assert.equal(p.document.querySelector('.welcome68 h1').textContent, 'Привет, Ира!');
      if (!line) return;
      lead.dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      assert.equal(p.w.draft, 'Предложи один следующий шаг для моей цели: Выучить <i>испанский</i>');
    });
  }

  test('without an introduction the invitation shows once per tab; the greeting follows the hour', async () => {
    const p = chatPage({ setup: at(4) });
    await p.booted();
    assert.equal(p.document.querySelector('.welcome68 h1').textContent, 'Доброй ночи, Аня!');
    assert.equal(p.document.querySelectorAll('.introButton55').length, 1);
    p.w.render();
    assert.equal(p.document.querySelectorAll('.introButton55').length, 0);
    p.w.intro65();
    p.el('introName55').value = '  Мария Ивановна ';
    p.el('intro55').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
    assert.deepEqual(p.stored().intro65, { name: 'Мария Ивановна', enabled: true });
    assert.equal(p.document.querySelector('#dockButton .name').textContent, 'Мария Ивановна');
  });
});
