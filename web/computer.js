// Short Russian commands the panel carries out on this computer before any model is asked: a
// desktop folder, a screen task, picture conversion, built-in programs, window and browser
// commands, finding, opening, showing and editing files, opening applications; and the web
// lookup. Each asks first as the computer-control mode says.
//
// Globals: localAction, quickLocal, quickLookup, computerCommands.
var computerCommands;
(() => {
  'use strict';
  const { field } = panel;
  const ONLY_CHAT = 'Выбран режим «Только чат». Открой «+» → «Управление компьютером» и выбери режим.';
  const NOT_FOUND_APP = 'Приложение не найдено. Назови его как в списке установленных программ.';
  const NOT_FOUND_FILE = 'Не нашла совпадений в пользовательских папках. Попробуй часть имени.';
  const CANCELLED = 'Отменено';

  // --- parsing --------------------------------------------------------------------------------

  // Trims a name or value and one pair of quotation marks around it.
  const unquote = (text) => String(text ?? '').trim().replace(/^[«"“„]/u, '').replace(/[»"”]$/u, '').trim();
  const withoutEnd = (text) => String(text ?? '').trim().replace(/[.!?]$/u, '');

  const ALIASES = {
    'телеграм': 'Telegram', 'телеграмм': 'Telegram', 'сафари': 'Safari', 'гугл хром': 'Google Chrome',
    'хром': 'Google Chrome', 'музыка': 'Music', 'заметки': 'Notes', 'дискорд': 'Discord', 'спотифай': 'Spotify',
    'ворд': 'Word', 'эксель': 'Excel',
  };

  // Built-in programs by the words that name them. A program with `names` is looked up among
  // the desktop entries first; `id` is the host's own fallback for it (the default text editor
  // and file manager are desktop entries already).
  const PROGRAMS = [
    { words: ['калькулятор'], id: 'calc', names: ['Калькулятор', 'Calculator'] },
    { words: ['блокнот', 'текстовый редактор'], id: 'notes', names: [] },
    { words: ['проводник', 'finder', 'файловый менеджер'], id: 'files', names: [] },
    { words: ['терминал'], id: '', names: ['Терминал', 'Terminal'] },
    { words: ['системный монитор'], id: '', names: ['Системный монитор', 'System Monitor'] },
    { words: ['настройки', 'параметры системы'], id: '', names: ['Настройки', 'Settings'] },
    { words: ['просмотр изображений', 'просмотрщик изображений'], id: '', names: ['Просмотр изображений', 'Image Viewer'] },
  ];
  const PROGRAM = new RegExp('^(?:привет[\\s,]*)?(?:тави[\\s,]*)?(?:открой|запусти)\\s+(' +
    PROGRAMS.flatMap((p) => p.words).join('|').replace(/ /g, '\\s+') + ')[.!]?$', 'iu');

  const FOLDER = /^(?:тави[\s,]+)?(?:создай|сделай)\s+(?:новую\s+)?папку\s+на\s+рабочем\s+столе(?:\s+(?:(?:с|под)\s+названием\s+)?[«"“„]?([^«»"“”„!?]*?)[»"”]?)?[.!?]?$/iu;
  const CONVERT = /(?<![\p{L}\p{N}])(?:в\s+формат|в|как|to)\s+\.?(jpg|jpeg|png|webp)[.!?\s]?$/iu;

  function desktopFolder(q) {
    const m = FOLDER.exec(String(q).trim());
    if (!m) return null;
    return unquote(m[1]) || 'Новая папка';
  }

  function conversion(q) {
    const m = CONVERT.exec(String(q).trim());
    if (!m) return null;
    const f = m[1].toLowerCase();
    return f === 'jpeg' ? 'jpg' : f;
  }

  function program(q) {
    const m = PROGRAM.exec(String(q).trim());
    if (!m) return null;
    const word = m[1].toLowerCase().replace(/\s+/gu, ' ');
    return { word, ...PROGRAMS.find((p) => p.words.includes(word)) };
  }

  const NAV = { 'новая вкладка': 'tab', 'открой новую вкладку': 'tab', 'обнови страницу': 'refresh', 'назад в браузере': 'back', 'вперёд в браузере': 'forward', 'вперед в браузере': 'forward' };
  const TARGETS = { 'сафари': 'Safari', 'хром': 'chrome', 'телеграм': 'Telegram' };
  // Not sites: names of documents and media the file commands open.
  const FILE_ENDINGS = /\.(?:docx|xlsx|pptx|pdf|txt|md|csv|tsv|log|png|jpe?g|webp|mp3|mp4)$/iu;

  function windowCommand(q) {
    const t = withoutEnd(q);
    const nav = NAV[t.toLowerCase()];
    if (nav) return { op: 'nav', value: nav, target: '' };
    let m = /^нажми\s+(?:на\s+)?(?:кнопку\s+|ссылку\s+)?(.+?)(?:\s+в\s+(?:приложении\s+)?([^«»]+))?$/isu.exec(t);
    if (m) {
      const target = unquote(m[2]);
      return { op: 'click', value: unquote(m[1]), target: TARGETS[target.toLowerCase()] || target };
    }
    m = /^открой\s+(?:сайт\s+|в\s+браузере\s+)?((?:https:\/\/)?[\p{L}\p{N}.-]+\.\p{L}{2,}(?:\/\S*)?)$/iu.exec(t);
    if (m && !FILE_ENDINGS.test(m[1])) return { op: 'site', value: m[1], target: '' };
    m = /^(?:найди|поищи)\s+(?:в\s+интернете|в\s+браузере|в\s+сети)\s+([\s\S]+)$/iu.exec(t);
    if (m) return { op: 'search', value: m[1].trim(), target: '' };
    return null;
  }

  function stripCommand(q) {
    return String(q ?? '').trim()
      .replace(/^(?:привет[\s,]+)?тави[\s,!]+/iu, '')
      .replace(/^(?:пожалуйста[\s,]+|можешь\s+)/iu, '')
      .replace(/[.!?]$/u, '');
  }

  const LATIN = { 'А': 'A', 'В': 'B', 'С': 'C', 'Е': 'E', 'Н': 'H', 'К': 'K', 'М': 'M', 'О': 'O', 'Р': 'P', 'Т': 'T', 'Х': 'X' };
  const address = (letters, digits) => [...letters.toUpperCase()].map((c) => LATIN[c] || c).join('') + digits;

  function fileCommand(q) {
    const t = stripCommand(q);
    const request = (query, op, old, value, apps = false) => ({ query: unquote(query), op, old: old ?? '', new: value ?? '', apps });
    let m = /^запиши\s+(?:в\s+)?(?:ячейку\s+)?([a-zа-яё]{1,3})\s*(\d+)\s+(?:в\s+файле|файла|в\s+книге)\s+(.+?)(?:\s*[:,]\s*|\s+значение\s+)([\s\S]+)$/iu.exec(t);
    if (m) return request(m[3], 'cell', address(m[1], m[2]), unquote(m[4]));
    m = /^(?:добавь|запиши|допиши)\s+(?:в\s+конец\s+|в\s+)?(?:файла|файл)\s+(.+?)(?:\s*[:,]\s*|\s+(?:текст|строку|слова)\s+)([\s\S]+)$/iu.exec(t);
    if (m) return request(m[1], 'append', '', unquote(m[2]));
    m = /^(?:замени\s+в\s+файле|в\s+файле)\s+(.+?)(?:\s+замени\s+|\s*[:,]\s*|\s+(?:слово|текст)\s+)([\s\S]+?)\s+на\s+([\s\S]+)$/iu.exec(t);
    if (m) return request(m[1], 'replace', unquote(m[2]), unquote(m[3]));
    m = /^замени\s+([\s\S]+?)\s+на\s+([\s\S]+?)\s+в\s+файле\s+(.+)$/iu.exec(t);
    if (m) return request(m[3], 'replace', unquote(m[1]), unquote(m[2]));
    m = /^(найди|покажи|открой)\s+(?:мне\s+)?(?:файлы|файл|документ)\s+(.+)$/iu.exec(t);
    if (m) return request(m[2], m[1].toLowerCase() === 'открой' ? 'open' : 'find');
    m = /^(?:открой|запусти)\s+(?:приложение\s+|программу\s+)?(.{1,100})$/isu.exec(t);
    if (m) {
      const name = unquote(m[1]);
      const known = ALIASES[name.toLowerCase()] || name;
      return request(known, 'open', '', '', !known.includes('.'));
    }
    return null;
  }

  // A found path names what was asked for: its file name without the ending of a shortcut or
  // desktop entry, the last part of an entry's reverse-domain id (org.gnome.Calculator), or the
  // name the entry shows (org.example.Calc.desktop shown as «Калькулятор»).
  function exact(path, name, shown = '') {
    const file = String(path).split('/').pop();
    const stem = file.replace(/\.(?:app|lnk|desktop)$/iu, '');
    const wanted = String(name).trim().toLowerCase();
    if (stem.toLowerCase() === wanted) return true;
    if (!/\.desktop$/iu.test(file)) return false;
    if (String(shown ?? '').trim().toLowerCase() === wanted) return true;
    return stem.includes('.') && stem.split('.').pop().toLowerCase() === wanted;
  }

  // The search's answer as {path, name}: the host names each result when asked to, and an
  // older answer of plain paths still reads.
  async function locate(query, apps) {
    const found = await host('locate', { query, apps, names: true });
    if (!Array.isArray(found)) return [];
    return found.map((f) => (f && typeof f === 'object'
      ? { path: String(f.path ?? ''), name: String(f.name ?? '') }
      : { path: String(f), name: '' })).filter((f) => f.path);
  }

  // --- asking ---------------------------------------------------------------------------------

  // Autonomous mode asks only about what the risk filter flags; without the filter everything
  // counts as flagged, so nothing runs unasked.
  const flagged = (text) => (typeof panel.risky === 'function' ? !!panel.risky(text) : true);

  async function permit(message, label) {
    if (editMode === 'allow' && !flagged(message)) return true;
    if (editMode !== 'ask') return prompt14(message, label);
    return false;
  }

  const host = (command, args) => window.taviHost.invoke(command, args);

  function hold(on) {
    busy = on;
    field().readOnly = on;
    if (!on) field().focus();
  }

  function done(message, state, mood) {
    panel.fail(message);
    field().value = '';
    panel.status(state);
    signal(mood);
  }

  // --- desktop folder, programs and pictures --------------------------------------------------

  async function makeFolder(name) {
    panel.expand();
    busy = true;
    try {
      if (editMode === 'ask') {
        panel.fail('Включи «С подтверждением» в меню управления компьютером.');
        return;
      }
      if (editMode === 'confirm' && !(await prompt14('Создать папку «' + name + '» на рабочем столе?', 'Создать'))) {
        panel.fail('Создание отменено.');
        return;
      }
      const made = await host('make_desktop_folder', { name });
      done('Создала папку «' + made + '» на рабочем столе.', '', 'happy');
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      busy = false;
      if (panel.setScreen) panel.setScreen(false);
      else screen14 = false;
    }
  }

  async function startProgram(p) {
    for (const name of p.names) {
      const found = await locate(name, true);
      if (!found.length) continue;
      const chosen = found.find((f) => exact(f.path, name, f.name)) || found[0];
      await host('operate', { path: chosen.path, op: 'open', old: '', new: '' });
      return;
    }
    if (!p.id) throw new Error(NOT_FOUND_APP);
    await host('launch_known', { id: p.id });
  }

  const MIME = { jpg: 'image/jpeg', png: 'image/png', webp: 'image/webp' };

  function dataBlob(url) {
    const [head, body] = String(url).split(',');
    const bytes = officeDocs.fromBase64(body || '');
    return new Blob([bytes], { type: /^data:([^;,]+)/.exec(head)?.[1] || 'image/jpeg' });
  }

  // Decoding, drawing and encoding pictures; tests put their own kit in place.
  const ownPictures = {
    async decode(input) {
      const bitmap = await createImageBitmap(typeof input === 'string' ? dataBlob(input) : input);
      return { source: bitmap, width: bitmap.width, height: bitmap.height };
    },
    draw(source, size, white) {
      const canvas = document.createElement('canvas');
      canvas.width = size.width;
      canvas.height = size.height;
      const g = canvas.getContext('2d');
      if (white) {
        g.fillStyle = '#fff';
        g.fillRect(0, 0, size.width, size.height);
      }
      g.drawImage(source, 0, 0);
      return canvas;
    },
    encode: (canvas, type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality)),
  };
  const pictures = () => (window.pictureKit?.encode ? window.pictureKit : ownPictures);

  async function convert(format) {
    const kit = pictures();
    const source = window.originalTavi || pic;
    let d;
    try {
      d = await kit.decode(source);
    } catch {
      throw new Error('Не удалось прочитать изображение');
    }
    if (d.width * d.height > 24000000) throw new Error('Максимум 24 мегапикселя.');
    const canvas = kit.draw(d.source, { width: d.width, height: d.height }, format === 'jpg');
    const blob = await kit.encode(canvas, MIME[format], 0.94);
    // WebKitGTK hands back a PNG for a type it cannot write; that is no copy in the asked format.
    if (!blob || blob.type !== MIME[format]) throw new Error('Этот формат недоступен на устройстве.');
    const data = officeDocs.toBase64(new Uint8Array(await blob.arrayBuffer()));
    const name = await host('export_copy', { format, data });
    panel.clearPicture();
    return 'Готово! Загрузки → ' + name;
  }

  async function programOrPicture(job) {
    const message = job.format
      ? 'Сохранить копию ' + job.format.toUpperCase() + ' в «Загрузки»?'
      : 'Открыть ' + job.program.word + '?';
    hold(true);
    try {
      if (!(await permit(message))) {
        panel.fail(CANCELLED);
        return;
      }
      let answer = 'Запрос на запуск передан системе.';
      if (job.format) answer = await convert(job.format);
      else await startProgram(job.program);
      done(answer, 'Локально', 'done');
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      hold(false);
    }
  }

  // --- windows and the browser ----------------------------------------------------------------

  const NAV_QUESTIONS = { tab: 'Открыть вкладку?', refresh: 'Обновить страницу?', back: 'Перейти назад?', forward: 'Перейти вперёд?' };

  async function runWindow(request) {
    if (request.op === 'click' && (!request.value || request.value.startsWith('-') || request.target.startsWith('-'))) {
      panel.fail('Уточни название кнопки.');
      return;
    }
    const question = {
      nav: () => NAV_QUESTIONS[request.value],
      click: () => 'Нажать «' + request.value + '» в ' + (request.target || 'последнем активном окне') + '?',
      site: () => 'Открыть сайт ' + request.value + '?',
      search: () => 'Искать в Яндексе «' + request.value + '»?',
    }[request.op]();
    if (!(await permit(question))) {
      panel.fail(CANCELLED);
      return;
    }
    busy = true;
    try {
      done(await host('control_ui', request), 'Выполнено', 'done');
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      busy = false;
    }
  }

  // --- files and applications -----------------------------------------------------------------

  const BUTTONS = { open: 'Открыть', cell: 'Записать', append: 'Дополнить', replace: 'Заменить' };

  function describe(action, request) {
    if (action === 'cell') return 'Записать «' + request.new + '» в ' + request.old + ' на первом листе копии';
    if (action === 'append') return 'Добавить в конец «' + request.new + '»';
    if (action === 'replace') return 'Заменить первое «' + request.old + '» на «' + request.new + '»';
    if (action === 'show') return 'Показать в папке';
    return 'Открыть';
  }

  async function runOnPath(path, action, request) {
    if (!(await permit(describe(action, request) + '?\n' + path))) {
      panel.status(CANCELLED);
      return;
    }
    busy = true;
    try {
      const office = /\.(?:docx|xlsx)$/iu.test(path) && ['append', 'replace', 'cell'].includes(action);
      const message = office
        ? await panel.officeEdit(path, { op: action, old: request.old, new: request.new })
        : await host('operate', { path, op: action, old: request.old, new: request.new });
      done(message, 'На устройстве', 'done');
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      busy = false;
    }
  }

  function listPaths(kind, paths, request) {
    panel.expand();
    const answer = panel.byId('answer');
    answer.classList.remove('md70');
    answer.classList.add('plain');
    const head = document.createElement('p');
    head.textContent = 'Выбери ' + kind + ' · ' + paths.length;
    const list = document.createElement('ul');
    list.className = 'found';
    list.style.cssText = 'list-style: none; padding: 0; margin: 6px 0';
    const actions = request.op === 'find' ? [['show', 'В папке'], ['open', 'Открыть']] : [[request.op, BUTTONS[request.op]]];
    for (const path of paths) {
      const li = document.createElement('li');
      li.style.marginBottom = '8px';
      const name = document.createElement('span');
      name.style.display = 'block';
      name.textContent = path;
      li.append(name);
      for (const [action, label] of actions) {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = label;
        b.style.cssText = 'color: var(--accent); font-weight: 600; margin: 2px 14px 0 0; padding: 0';
        b.addEventListener('click', () => {
          if (!busy) runOnPath(path, action, request);
        });
        li.append(b);
      }
      list.append(li);
    }
    answer.replaceChildren(head, list);
  }

  async function runFile(request) {
    const kind = request.apps ? 'приложение' : 'файл';
    if (!request.query) {
      panel.fail('Уточни название.');
      return;
    }
    if (!(await permit('Искать ' + kind + ' «' + request.query + '» на этом компьютере?'))) {
      panel.fail('Поиск отменён.');
      return;
    }
    hold(true);
    let run = null;
    try {
      panel.fail('Ищу на устройстве…');
      let found = await locate(request.query, request.apps);
      if (request.op === 'cell') found = found.filter((f) => /\.xlsx$/iu.test(f.path));
      if (!found.length) {
        panel.fail(request.apps ? NOT_FOUND_APP : NOT_FOUND_FILE);
        return;
      }
      const [first] = found;
      if (found.length === 1 && request.op !== 'find' && (exact(first.path, request.query, first.name) || editMode === 'confirm')) run = first.path;
      else listPaths(kind, found.map((f) => f.path), request);
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      hold(false);
    }
    if (run) await runOnPath(run, request.op, request);
  }

  // --- routing --------------------------------------------------------------------------------

  async function localAction(q) {
    const folder = pic ? null : desktopFolder(q);
    if (folder) {
      await makeFolder(folder);
      return true;
    }
    if (screen14 && !pic && editMode !== 'ask' && typeof panel.screenTask === 'function') {
      await panel.screenTask(q);
      return true;
    }
    const format = pic ? conversion(q) : null;
    const prog = pic ? null : program(q);
    const win = pic || prog ? null : windowCommand(q);
    const file = pic || prog || win ? null : fileCommand(q);
    if (!format && !prog && !win && !file) return false;
    panel.expand();
    if (editMode === 'ask') {
      panel.fail(ONLY_CHAT);
      return true;
    }
    if (win) await runWindow(win);
    else if (file) await runFile(file);
    else await programOrPicture({ format, program: prog });
    return true;
  }

  async function lookup(q, intent) {
    if (busy) return;
    busy = true;
    panel.expand();
    panel.plain('Ищу…');
    try {
      const data = await api('memory', { action: 'lookup', text: String(intent?.text ?? q), site: String(intent?.site ?? '') });
      if (!data || !Array.isArray(data.rows)) throw new Error('Для поиска войди в облачный чат.');
      panel.fail(window.format57(data));
      field().value = '';
      panel.status(String(data.source ?? ''));
      signal('done');
    } catch (e) {
      panel.fail(panel.errorText(e));
      signal('confused');
    } finally {
      busy = false;
    }
  }

  window.localAction = localAction;
  window.quickLocal = localAction;
  window.quickLookup = lookup;
  computerCommands = { desktopFolder, conversion, program, windowCommand, fileCommand, stripCommand, exact, unquote, permit };
  Object.assign(panel, { permit, fileCommand, windowCommand });
})();
