// Local commands of the quick panel: the recognisers with their positive and negative forms,
// the exact-match rule, and the flows through the permission modes with a fake host.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, until } from './page.mjs';

// The panel with a fake host (host[command](args) answers, a thrown string rejects) and a
// fake chat window answering relay requests from replies[action](data).
async function panelWith({ host = {}, replies = {}, kit } = {}) {
  let listener = null;
  const p = loadPage('quick.html', {
    answer(command, args) {
      if (command === 'relay') {
        const rule = replies[args.request.action];
        const reply = typeof rule === 'function' ? rule(args.request.data) : rule;
        if (reply) Promise.resolve().then(() => listener?.({ payload: { id: args.request.id, ...reply } }));
        return null;
      }
      const h = host[command];
      return typeof h === 'function' ? h(args) : h ?? null;
    },
    setup(w) {
      w.taviHost.listen = (event, handler) => {
        listener = handler;
        return Promise.resolve();
      };
      if (kit) w.pictureKit = kit;
    },
  });
  await new Promise((r) => setImmediate(r));
  const sent = (name) => p.calls.filter(([c]) => c === name).map(([, a]) => JSON.parse(JSON.stringify(a)));
  const hostCalls = () => p.calls.map(([c]) => c).filter((c) => !['relay', 'widget_action', 'incoming'].includes(c));
  const answer = () => p.el('answer').textContent;
  const dialog = () => (p.el('prompt14').hasAttribute('open') ? p.el('promptText').textContent : null);
  // Types a question, presses Enter and lets the flow run until it waits or ends.
  async function say(text, { mode = 'allow', safe = true } = {}) {
    p.window.editMode = mode;
    if (safe) p.window.panel.risky = (t) => /удал|терминал/iu.test(t);
    p.el('ask').value = text;
    p.el('ask').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
  }
  async function settle() {
    for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
  }
  async function reply(yes) {
    await until(() => dialog() !== null, 'the confirmation');
    p.el(yes ? 'promptYes' : 'promptNo').click();
    await settle();
  }
  return Object.assign(p, { sent, hostCalls, answer, dialog, say, reply, settle });
}

describe('recognisers', () => {
  let C;
  test('load', async () => {
    C = (await panelWith()).window.computerCommands;
  });

  test('desktop folder', () => {
    const cases = [
      ['Тави, создай папку на рабочем столе «Проекты 2025»', 'Проекты 2025'],
      ['создай новую папку на рабочем столе', 'Новая папка'],
      ['Сделай папку на рабочем столе с названием "Фото".', 'Фото'],
      ['создай папку на рабочем столе под названием Отчёты!', 'Отчёты'],
      ['создай папку на рабочем столе v1.2', 'v1.2'],
      ['создай папку в документах', null],
      ['создай папку на рабочем столе Что?это', null],
    ];
    for (const [q, name] of cases) assert.equal(C.desktopFolder(q), name, q);
  });

  test('picture conversion and built-in programs', () => {
    const formats = [['в png', 'png'], ['Сохрани как .JPEG!', 'jpg'], ['переведи в формат webp', 'webp'], ['convert to jpg', 'jpg'], ['что на фото png', null], ['вpng', null]];
    for (const [q, f] of formats) assert.equal(C.conversion(q), f, q);
    const programs = [['открой калькулятор', 'калькулятор', 'calc'], ['Привет, Тави, запусти Блокнот!', 'блокнот', 'notes'],
      ['открой текстовый  редактор', 'текстовый редактор', 'notes'], ['открой finder', 'finder', 'files'], ['запусти терминал.', 'терминал', '']];
    for (const [q, word, id] of programs) assert.deepEqual([C.program(q)?.word, C.program(q)?.id], [word, id], q);
    for (const q of ['открой калькулятор пожалуйста', 'найди калькулятор', 'открой калькулятор?']) assert.equal(C.program(q), null, q);
  });

  test('window commands', () => {
    const cases = [
      ['Новая вкладка.', { op: 'nav', value: 'tab', target: '' }],
      ['вперед в браузере', { op: 'nav', value: 'forward', target: '' }],
      ['нажми на кнопку «Отправить» в приложении телеграм', { op: 'click', value: 'Отправить', target: 'Telegram' }],
      ['нажми Сохранить', { op: 'click', value: 'Сохранить', target: '' }],
      ['нажми «Сохранить в облако»', { op: 'click', value: 'Сохранить в облако', target: '' }],
      ['открой сайт https://example.com/a?b=1', { op: 'site', value: 'https://example.com/a?b=1', target: '' }],
      ['открой пример.рф', { op: 'site', value: 'пример.рф', target: '' }],
      ['поищи в сети рецепт борща', { op: 'search', value: 'рецепт борща', target: '' }],
    ];
    for (const [q, r] of cases) assert.deepEqual({ ...C.windowCommand(q) }, r, q);
    for (const q of ['открой сайт отчёт.pdf', 'открой Бюджет.xlsx', 'открой фото.jpeg', 'открой http://example.com', 'открой телеграм', 'нажми'])
      assert.equal(C.windowCommand(q), null, q);
  });

  test('file and application commands', () => {
    const cases = [
      ['запиши в ячейку в2 в файле Бюджет: 150', { query: 'Бюджет', op: 'cell', old: 'B2', new: '150', apps: false }],
      ['Тави, запиши ХР12 файла «План продаж» значение 3,5', { query: 'План продаж', op: 'cell', old: 'XP12', new: '3,5', apps: false }],
      ['добавь в файл План.txt: купить билеты\nи отель', { query: 'План.txt', op: 'append', old: '', new: 'купить билеты\nи отель', apps: false }],
      ['допиши в конец файла Заметки строку «молоко»', { query: 'Заметки', op: 'append', old: '', new: 'молоко', apps: false }],
      ['замени кот на пёс в файле Заметки.txt', { query: 'Заметки.txt', op: 'replace', old: 'кот', new: 'пёс', apps: false }],
      ['в файле Договор.docx замени ООО на АО', { query: 'Договор.docx', op: 'replace', old: 'ООО', new: 'АО', apps: false }],
      ['пожалуйста, найди файл Отчёт', { query: 'Отчёт', op: 'find', old: '', new: '', apps: false }],
      ['открой мне документ «Смета»', { query: 'Смета', op: 'open', old: '', new: '', apps: false }],
      ['открой телеграм', { query: 'Telegram', op: 'open', old: '', new: '', apps: true }],
      ['запусти программу гугл хром', { query: 'Google Chrome', op: 'open', old: '', new: '', apps: true }],
      ['открой отчёт.docx', { query: 'отчёт.docx', op: 'open', old: '', new: '', apps: false }],
    ];
    for (const [q, r] of cases) assert.deepEqual({ ...C.fileCommand(q) }, r, q);
    for (const q of ['привет', 'найди рецепт', 'запиши мысль', 'открой ' + 'я'.repeat(101)]) assert.equal(C.fileCommand(q), null, q);
  });

  test('an exact match ignores case and the shortcut or desktop-entry ending, or is the name an entry shows', () => {
    const cases = [
      ['/usr/share/applications/Калькулятор.desktop', 'калькулятор', true],
      ['/usr/share/applications/org.gnome.Calculator.desktop', 'Calculator', true],
      ['/usr/share/applications/telegram.desktop', 'Telegram', true],
      ['/home/u/Documents/Бюджет.xlsx', 'бюджет.XLSX', true],
      ['/home/u/Documents/Бюджет.xlsx', 'Бюджет', false],
      ['/Applications/Safari.app', 'safari', true],
      ['/home/u/Documents/notes.desktop.txt', 'notes', false],
      ['/usr/share/applications/telegram-desktop.desktop', 'Telegram', false],
      ['/usr/share/applications/org.example.Calc.desktop', 'Калькулятор', true, 'калькулятор'],
      ['/usr/share/applications/org.example.Calc.desktop', 'Калькулятор', false, 'Калькулятор валют'],
      ['/usr/share/applications/org.example.Calc.desktop', 'Калькулятор', false],
      ['/home/u/Documents/calc.txt', 'Калькулятор', false, 'Калькулятор'],  // files show no names
    ];
    for (const [path, name, yes, shown] of cases) assert.equal(C.exact(path, name, shown), yes, path + ' ~ ' + name);
  });
});

describe('modes and permissions', () => {
  test('"Только чат" answers the hint and calls nothing; a folder points to the menu', async () => {
    const p = await panelWith();
    await p.say('открой телеграм', { mode: 'ask' });
    assert.equal(p.answer(), 'Выбран режим «Только чат». Открой «+» → «Управление компьютером» и выбери режим.');
    await p.say('создай папку на рабочем столе', { mode: 'ask' });
    assert.equal(p.answer(), 'Включи «С подтверждением» в меню управления компьютером.');
    assert.deepEqual(p.hostCalls(), []);
  });

  test('a folder is confirmed with "Создать" and made; a no creates nothing', async () => {
    const p = await panelWith({ host: { make_desktop_folder: ({ name }) => name + ' (2)' } });
    await p.say('Тави, создай папку на рабочем столе «Проекты 2025»', { mode: 'confirm' });
    assert.equal(p.dialog(), 'Создать папку «Проекты 2025» на рабочем столе?');
    assert.equal(p.el('promptYes').textContent, 'Создать');
    await p.reply(true);
    assert.deepEqual(p.sent('make_desktop_folder'), [{ name: 'Проекты 2025' }]);
    assert.equal(p.answer(), 'Создала папку «Проекты 2025 (2)» на рабочем столе.');
    assert.equal(p.el('ask').value, '');
    await p.say('создай папку на рабочем столе', { mode: 'confirm' });
    await p.reply(false);
    assert.equal(p.answer(), 'Создание отменено.');
    assert.equal(p.sent('make_desktop_folder').length, 1);
  });

  test('the host\'s refusal of a folder name is the answer', async () => {
    const p = await panelWith({ host: { make_desktop_folder: () => { throw 'Недопустимое имя папки'; } } });
    await p.say('создай папку на рабочем столе a\u0000b');
    assert.equal(p.answer(), 'Недопустимое имя папки');
    assert.equal(p.window.busy, false);
  });

  test('autonomous mode asks only what the risk filter flags, and everything without a filter', async () => {
    const p = await panelWith({ host: { control_ui: () => 'Готово' } });
    await p.say('обнови страницу');
    assert.equal(p.dialog(), null);
    assert.equal(p.answer(), 'Готово');
    assert.equal(p.el('state').textContent, 'Выполнено');
    await p.say('запусти терминал');
    assert.equal(p.dialog(), 'Открыть терминал?');
    await p.reply(false);
    assert.equal(p.answer(), 'Отменено');
    p.window.panel.risky = undefined;
    await p.say('новая вкладка', { safe: false });
    assert.equal(p.dialog(), 'Открыть вкладку?');
    await p.reply(false);
    assert.deepEqual(p.sent('control_ui'), [{ op: 'nav', value: 'refresh', target: '' }]);
    assert.equal(p.sent('locate').length, 0);
  });

  test('window requests and their questions', async () => {
    const p = await panelWith({ host: { control_ui: () => 'ok' } });
    await p.say('нажми -help');
    assert.equal(p.answer(), 'Уточни название кнопки.');
    await p.say('нажми Отправить в -x');
    assert.equal(p.answer(), 'Уточни название кнопки.');
    const questions = [['нажми ОК', 'Нажать «ОК» в последнем активном окне?'], ['нажми на ссылку Вход в хром', 'Нажать «Вход» в chrome?'],
      ['открой сайт example.org', 'Открыть сайт example.org?']];
    for (const [q, asked] of questions) {
      await p.say(q, { mode: 'confirm' });
      assert.equal(p.dialog(), asked, q);
      await p.reply(false);
    }
    assert.equal(p.sent('control_ui').length, 0);
  });
});

describe('files and applications', () => {
  const found = (paths) => ({ locate: () => paths, operate: ({ op }) => (op === 'open' ? 'Запрос передан системе.' : 'Изменения сохранены') });

  test('one exact hit opens at once in autonomous mode; a different name is listed with its button', async () => {
    const p = await panelWith({ host: found(['/home/u/.local/share/applications/telegram.desktop']) });
    await p.say('открой телеграм');
    assert.deepEqual(p.sent('locate'), [{ query: 'Telegram', apps: true, names: true }]);
    assert.deepEqual(p.sent('operate'), [{ path: '/home/u/.local/share/applications/telegram.desktop', op: 'open', old: '', new: '' }]);
    assert.equal(p.answer(), 'Запрос передан системе.');
    assert.equal(p.el('state').textContent, 'На устройстве');

    const q = await panelWith({ host: found(['/home/u/Documents/Отчёт за май.docx']) });
    await q.say('открой файл Отчёт');
    assert.equal(q.sent('operate').length, 0);
    assert.match(q.answer(), /^Выбери файл · 1/);
    const button = q.el('answer').querySelector('button');
    assert.equal(button.textContent, 'Открыть');
    button.click();
    await q.settle();
    assert.deepEqual(q.sent('operate').map((a) => a.op), ['open']);
  });

  test('an entry named as asked opens at once though its file is named otherwise; plain paths still read', async () => {
    const entry = '/usr/share/applications/org.example.Calc.desktop';
    const named = (name) => found([{ path: entry, name }]);
    const p = await panelWith({ host: named('Калькулятор') });
    await p.say('открой приложение Калькулятор');
    assert.equal(p.dialog(), null);
    assert.deepEqual(p.sent('operate'), [{ path: entry, op: 'open', old: '', new: '' }]);
    const q = await panelWith({ host: named('Калькулятор валют') });
    await q.say('открой приложение Калькулятор');
    assert.equal(q.sent('operate').length, 0);
    assert.match(q.answer(), /^Выбери приложение · 1/);
    assert.equal(q.el('answer').querySelector('li span').textContent, entry);
    // Among several the one shown by that name is started, not the first.
    const r = await panelWith({ host: { locate: [{ path: '/a/rates.desktop', name: 'Курсы валют' }, { path: entry, name: 'Калькулятор' }], operate: 'ok' } });
    await r.say('открой калькулятор');
    assert.deepEqual(r.sent('operate').map((a) => a.path), [entry]);
  });

  test('a question closed just before the next one opens does not cancel it', async () => {
    const p = await panelWith({ host: found(['/home/u/Documents/План.txt']) });
    await p.say('добавь в файл План: купить билеты', { mode: 'confirm' });
    await p.reply(true);
    assert.equal(p.dialog(), 'Добавить в конец «купить билеты»?\n/home/u/Documents/План.txt');
    // The first question's close event, late, while the second is showing.
    p.el('prompt14').dispatchEvent(new p.window.Event('close'));
    await p.settle();
    assert.equal(p.dialog(), 'Добавить в конец «купить билеты»?\n/home/u/Documents/План.txt');
    await p.reply(true);
    assert.deepEqual(p.sent('operate').map((a) => a.op), ['append']);
    assert.equal(p.answer(), 'Изменения сохранены');
  });

  test('with confirmation a single hit goes straight to its question; no leaves the file alone', async () => {
    const p = await panelWith({ host: found(['/home/u/Documents/План.txt']) });
    await p.say('добавь в файл План: купить билеты', { mode: 'confirm' });
    assert.equal(p.dialog(), 'Искать файл «План» на этом компьютере?');
    await p.reply(true);
    assert.equal(p.dialog(), 'Добавить в конец «купить билеты»?\n/home/u/Documents/План.txt');
    await p.reply(false);
    assert.equal(p.el('state').textContent, 'Отменено');
    assert.equal(p.sent('operate').length, 0);
    await p.say('найди файл План', { mode: 'confirm' });
    await p.reply(false);
    assert.equal(p.answer(), 'Поиск отменён.');
    assert.equal(p.sent('locate').length, 1);
  });

  test('find lists every path with both buttons; nothing found says so', async () => {
    const p = await panelWith({ host: found(['/a/Отчёт.txt', '/b/Отчёт.pdf']) });
    await p.say('найди файл Отчёт.txt');
    assert.match(p.answer(), /^Выбери файл · 2/);
    assert.deepEqual([...p.el('answer').querySelectorAll('button')].map((b) => b.textContent), ['В папке', 'Открыть', 'В папке', 'Открыть']);
    p.el('answer').querySelector('button').click();
    await p.settle();
    assert.deepEqual(p.sent('operate'), [{ path: '/a/Отчёт.txt', op: 'show', old: '', new: '' }]);
    const none = await panelWith({ host: found([]) });
    await none.say('найди файл Нет');
    assert.equal(none.answer(), 'Не нашла совпадений в пользовательских папках. Попробуй часть имени.');
    await none.say('открой дискорд');
    assert.equal(none.answer(), 'Приложение не найдено. Назови его как в списке установленных программ.');
    await none.say('открой «»');
    assert.equal(none.answer(), 'Уточни название.');
  });

  test('a cell goes to the workbook edit, among xlsx paths only', async () => {
    const edits = [];
    const p = await panelWith({ host: found(['/d/Бюджет.txt', '/d/Бюджет.XLSX']) });
    p.window.panel.officeEdit = async (path, request) => { edits.push([path, JSON.parse(JSON.stringify(request))]); return 'Копия сохранена рядом с оригиналом\n/d/x.xlsx'; };
    await p.say('запиши в ячейку в2 в файле Бюджет: 150', { mode: 'confirm' });
    await p.reply(true);
    assert.equal(p.dialog(), 'Записать «150» в B2 на первом листе копии?\n/d/Бюджет.XLSX');
    await p.reply(true);
    assert.deepEqual(edits, [['/d/Бюджет.XLSX', { op: 'cell', old: 'B2', new: '150' }]]);
    assert.equal(p.answer(), 'Копия сохранена рядом с оригиналом\n/d/x.xlsx');
    assert.equal(p.sent('operate').length, 0);
  });

  test('an edit\'s failure is its message, with no class name', async () => {
    const p = await panelWith({ host: { locate: ['/d/План.docx'], office_file: () => { throw 'Нужен DOCX или XLSX до 12 МБ'; } } });
    await p.say('добавь в файл План.docx: строка');
    assert.equal(p.answer(), 'Нужен DOCX или XLSX до 12 МБ');
    assert.equal(p.sent('office_file').length, 1);
    assert.equal(p.window.busy, false);
    assert.equal(p.el('ask').readOnly, false);
  });
});

describe('programs and pictures', () => {
  test('a calculator is the desktop entry found for it, else the host\'s own', async () => {
    const entry = '/home/u/.local/share/applications/tavi-calc.desktop';
    const p = await panelWith({ host: { locate: ({ query }) => (query === 'Калькулятор' ? ['/x/other.desktop', entry.replace('tavi-calc', 'Калькулятор')] : []), operate: 'ok' } });
    await p.say('Открой Калькулятор');
    assert.deepEqual(p.sent('operate').map((a) => a.path), [entry.replace('tavi-calc', 'Калькулятор')]);
    assert.equal(p.answer(), 'Запрос на запуск передан системе.');
    assert.equal(p.el('state').textContent, 'Локально');
    const q = await panelWith({ host: { locate: [], launch_known: null } });
    await q.say('запусти калькулятор');
    assert.deepEqual(q.sent('locate').map((a) => a.query), ['Калькулятор', 'Calculator']);
    assert.deepEqual(q.sent('launch_known'), [{ id: 'calc' }]);
    const r = await panelWith({ host: { launch_known: null } });
    await r.say('открой блокнот');
    assert.deepEqual(r.hostCalls(), ['launch_known']);
  });

  // A picture kit that encodes what the engine can: `types` lists the ones it really writes.
  const kit = (types, size = { width: 4, height: 3 }) => ({
    decode: async () => ({ source: 'image', ...size }),
    draw: (source, s, white) => ({ s, white }),
    jpeg: () => 'data:image/jpeg;base64,AAAA',
    encode: async (canvas, type) => {
      const real = types.includes(type) ? type : 'image/png';
      return { type: real, arrayBuffer: async () => Uint8Array.from([1, 2, 3]).buffer, canvas };
    },
  });

  async function withPicture(types, size) {
    const p = await panelWith({ kit: kit(types, size), host: { export_copy: ({ format }) => 'Tavi-1.' + format } });
    p.window.panel.showPicture('data:image/jpeg;base64,AAAA');
    return p;
  }

  test('a copy in the asked format goes to Downloads and the picture is removed', async () => {
    const p = await withPicture(['image/jpeg', 'image/png']);
    await p.say('сохрани в jpeg', { mode: 'confirm' });
    assert.equal(p.dialog(), 'Сохранить копию JPG в «Загрузки»?');
    await p.reply(true);
    assert.deepEqual(p.sent('export_copy'), [{ format: 'jpg', data: 'AQID' }]);
    assert.equal(p.answer(), 'Готово! Загрузки → Tavi-1.jpg');
    assert.equal(p.window.pic, '');
  });

  test('a format the engine cannot write, a huge picture and chat-only mode save nothing', async () => {
    const p = await withPicture(['image/jpeg', 'image/png']);
    await p.say('в webp');
    assert.equal(p.answer(), 'Этот формат недоступен на устройстве.');
    const big = await withPicture(['image/png'], { width: 6000, height: 4001 });
    await big.say('в png');
    assert.equal(big.answer(), 'Максимум 24 мегапикселя.');
    const chat = await withPicture(['image/png']);
    await chat.say('в png', { mode: 'ask' });
    assert.match(chat.answer(), /^Выбран режим «Только чат»/);
    for (const x of [p, big, chat]) assert.equal(x.sent('export_copy').length, 0);
    assert.notEqual(p.window.pic, '', 'the picture stays after a failure');
  });
});

describe('web lookup', () => {
  test('rows are listed under their source; none and no rows have their own words', async () => {
    const rows = [{ title: 'Борщ', snippet: 'Рецепт', url: 'https://a.example/1' }, { title: 'Щи', snippet: 'Тоже суп', url: 'https://b.example/2' }];
    let sent = null;
    const p = await panelWith({ replies: { memory: (d) => { sent = JSON.parse(JSON.stringify(d)); return { value: { source: 'SearXNG', rows } }; } } });
    await p.say('найди в интернете рецепт борща', { mode: 'ask' });
    await until(() => !p.window.busy && p.answer() !== 'Ищу…', 'the lookup');
    assert.deepEqual(sent, { action: 'lookup', text: 'рецепт борща', site: '' });
    assert.equal(p.answer(), 'SearXNG · 2\n\nБорщ\nРецепт\nhttps://a.example/1\n\nЩи\nТоже суп\nhttps://b.example/2');
    assert.equal(p.el('state').textContent, 'SearXNG');
    assert.equal(p.el('ask').value, '');

    const none = await panelWith({ replies: { memory: { value: { source: 'SearXNG', rows: [] } } } });
    await none.say('поищи на ютубе котиков');
    await until(() => !none.window.busy, 'the lookup');
    assert.equal(none.answer(), 'SearXNG · 0\n\nСовпадений нет. Попробуй уточнить запрос.');

    const device = await panelWith({ replies: { memory: { value: { items: [] } } } });
    await device.say('загугли погоду');
    await until(() => !device.window.busy, 'the lookup');
    assert.equal(device.answer(), 'Для поиска войди в облачный чат.');
    const broken = await panelWith({ replies: { memory: { error: 'Поиск в интернете не настроен на этом сервере.' } } });
    await broken.say('поиск погоды');
    await until(() => !broken.window.busy, 'the lookup');
    assert.equal(broken.answer(), 'Поиск в интернете не настроен на этом сервере.');
    assert.ok(broken.sent('widget_action').some((a) => a.action === 'confused'));
  });
});
