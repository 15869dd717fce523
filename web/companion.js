// The tools menu and its entries (text files, memory, remember, skills, background tasks,
// continuing a chat, the risk check, widget settings, the extra row) and every way material
// reaches the panel: picture files, pastes, drops, the mascot's drop, the host's incoming file,
// the screen snapshot and grabbed text. Starts the panel once every script is in place.
//
// Globals: previewDrop, taviSelection, importTavi (originalTavi is set here too).
(() => {
  'use strict';
  const { byId, field } = panel;
  const LIMIT = mini.LIMIT;
  const ATTACHED = 'Изображение прикреплено. Напиши «В JPEG» или «В PNG» для локальной конвертации. При другом запросе снимок получит модель.';
  const REVIEW = 'Проверь снимок. После нажатия «Отправить» его получит модель. Убери секреты и личные данные.';

  // Decoding and encoding pictures; tests put their own in place before the page loads.
  const kit = window.pictureKit || {
    decode(input) {
      return new Promise((resolve, reject) => {
        const url = typeof input === 'string' ? input : URL.createObjectURL(input);
        const img = new Image();
        const done = () => { if (typeof input !== 'string') URL.revokeObjectURL(url); };
        img.onload = () => { done(); resolve({ source: img, width: img.naturalWidth, height: img.naturalHeight }); };
        img.onerror = () => { done(); reject(new Error('decode')); };
        img.src = url;
      });
    },
    draw(source, size) {
      const canvas = document.createElement('canvas');
      canvas.width = size.width;
      canvas.height = size.height;
      canvas.getContext('2d').drawImage(source, 0, 0, size.width, size.height);
      return canvas;
    },
    jpeg: (canvas, quality) => canvas.toDataURL('image/jpeg', quality),
  };

  function storage(key) {
    try { return localStorage.getItem(key); } catch { return null; }
  }
  function store(key, value) {
    try { localStorage.setItem(key, value); return true; } catch { return false; }
  }

  // --- the tools menu -------------------------------------------------------------------------

  const box = () => byId('toolbox');

  const ICONS = {
    file: 'M6 3h8l4 4v14H6zM14 3v4h4',
    image: 'M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15 9h.01',
    memory: 'M12 4a6 6 0 0 0-4 10.5V18h8v-3.5A6 6 0 0 0 12 4zM9 21h6',
    screen: 'M3 5h18v12H3zM8 21h8M12 17v4',
    settings: 'M4 7h10M18 7h2M4 17h4M12 17h8M16 5v4M10 15v4',
    more: 'M5 12h.01M12 12h.01M19 12h.01',
    back: 'M15 6l-6 6 6 6',
  };

  function icon(name) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', 'line');
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', ICONS[name] || ICONS.more);
    svg.append(path);
    return svg;
  }

  function row(name, title, run) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'toolRow';
    b.append(icon(name));
    const t = document.createElement('span');
    t.textContent = title;
    b.append(t);
    b.addEventListener('click', run);
    return b;
  }

  function heading(text) {
    const h = document.createElement('h2');
    h.textContent = text;
    return h;
  }

  function note(text) {
    let n = box().querySelector('.note');
    if (!n) {
      n = document.createElement('p');
      n.className = 'note';
      box().append(n);
    }
    n.textContent = text;
    n.scrollIntoView?.({ block: 'nearest' });
    return n;
  }

  // A new view of the box; its generation tells late answers they are no longer wanted.
  function view(...children) {
    menuRun += 1;
    box().replaceChildren(...children);
    return menuRun;
  }

  const back = () => row('back', 'Назад', mainList);

  function press(id) {
    return () => {
      panel.expand();
      byId(id).click();
    };
  }

  function mainList() {
    view(
      heading('Инструменты'),
      row('file', 'Прикрепить файл', () => byId('documentInput').click()),
      row('image', 'Прикрепить изображение', () => byId('pic').click()),
      row('memory', 'Память Тави', memoryView),
      row('screen', 'Снимок экрана', () => { panel.expand(); snapshot(); }),
      ...(window.computerMenu14 ? [row('screen', 'Управление компьютером', () => window.computerMenu14())] : []),
      row('settings', 'Настройки виджета', settingsView),
      row('more', 'Ещё действия', moreView),
    );
  }

  function moreView() {
    view(back(), ...[['skills', 'Навыки'], ['jobs', 'Задачи'], ['resume', 'Продолжить чат'], ['translate', 'Перевести'],
      ['edit', 'Исправить'], ['rewrite', 'Переписать'], ['guard', 'Проверить риски']].map(([id, title]) => row('more', title, press(id))));
  }

  function openTools() {
    menuOn = true;
    menuRun += 1;
    document.body.classList.add('popping');
    byId('miniMore').setAttribute('aria-expanded', 'true');
    signal('menu');
    mainList();
  }

  function closeTools(quiet) {
    if (!menuOn) return;
    menuOn = false;
    menuRun += 1;
    document.body.classList.remove('popping');
    byId('miniMore').setAttribute('aria-expanded', 'false');
    box().replaceChildren();
    if (!quiet) signal(panel.compact() ? 'fold' : 'grow');
  }

  // --- the text file --------------------------------------------------------------------------

  function textFail(message) {
    if (menuOn) note(message);
    else panel.fail(message);
  }

  async function readText(file) {
    if (typeof file.text === 'function') return file.text();
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => resolve(String(r.result));
      r.onerror = () => reject(r.error);
      r.readAsText(file);
    });
  }

  async function attachText(file) {
    byId('documentInput').value = '';
    if (busy || !file) return;
    const problem = mini.textFileProblem(file.name, file.size);
    if (problem) return textFail(problem);
    let text;
    try {
      text = await readText(file);
    } catch {
      return textFail('Нужен непустой текст до 11 000 знаков.');
    }
    const bad = mini.textProblem(text);
    if (bad) return textFail(bad);
    const TOO_LONG = 'Файл и вопрос вместе должны уместиться в 11 000 знаков.';
    if (!mini.withFile(field().value, file.name, text)) return textFail(TOO_LONG);
    if (field().value.trim() && !(await prompt14('Добавить текст файла к черновику?'))) return;
    const merged = mini.withFile(field().value, file.name, text);
    if (!merged) return textFail(TOO_LONG);
    field().value = merged;
    closeTools(true);
    panel.expand();
    panel.plain('Текст файла добавлен к вопросу. Проверь его перед отправкой.');
    field().focus();
  }

  // --- memory ---------------------------------------------------------------------------------

  async function memoryView() {
    const run = view(back());
    note('Загружаю память…');
    const current = () => menuOn && run === menuRun;
    try {
      const state = await api('state', {});
      if (!current()) return;
      panel.checkAccount(state);
      const list = await api('memory', { action: 'list' });
      if (!current()) return;
      const items = Array.isArray(list?.items) ? list.items.filter((i) => i && typeof i === 'object') : [];
      const n = note('Память Тави · ' + items.length);
      const add = row('memory', 'Запомнить текст из поля', () => {
        if (!field().value.trim()) {
          note('Сначала введи факт в строке ниже');
          field().focus();
        } else {
          press('remember')();
        }
      });
      n.after(add);
      let last = add;
      for (const item of items) {
        const line = document.createElement('div');
        line.className = 'memoryRow';
        const t = document.createElement('span');
        t.textContent = String(item.text ?? '');
        const forget = document.createElement('button');
        forget.type = 'button';
        forget.title = 'Забыть';
        forget.setAttribute('aria-label', 'Забыть');
        forget.textContent = '✕';
        forget.addEventListener('click', async () => {
          if (!(await prompt14('Забыть запись?'))) return;
          try {
            await api('memory', { action: 'remove', id: item.id });
            if (current()) memoryView();
          } catch (e) {
            if (current()) note(panel.errorText(e));
          }
        });
        line.append(t, forget);
        last.after(line);
        last = line;
      }
    } catch (e) {
      if (current()) note(panel.errorText(e));
      else if (!menuOn) panel.fail(panel.errorText(e));
    }
  }

  async function remember() {
    if (busy) return;
    hideExtra();
    const text = field().value.trim();
    if (!text) return panel.fail('Введи факт');
    if (!(await prompt14('Сохранить в памяти аккаунта?\n\n' + text))) return;
    busy = true;
    try {
      const state = await api('state', {});
      panel.checkAccount(state);
      await api('memory', { action: 'add', text });
      field().value = '';
      panel.fail(state?.profile?.enabled ? 'Запомнила. Смогу учесть это в других чатах.'
        : 'Запись сохранена. Чтобы использовать её в ответах, включи память в разделе «Моя Тави».');
      signal('happy');
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      busy = false;
    }
  }

  // --- skills ---------------------------------------------------------------------------------

  async function createSkill(q) {
    const skill = window.TaviEngine.skill(q);
    busy = true;
    try {
      const state = await api('state', {});
      panel.checkAccount(state);
      if (!skill.title || !skill.task) return panel.fail('Укажи название и инструкцию через двоеточие');
      const kind = skill.ai ? 'С ИИ' : 'Шаблон';
      if (!(await prompt14('Сохранить навык «' + skill.title + '»?\n' + skill.task + '\n' + kind))) return;
      if (storage('quickSkill:' + session) !== null) return panel.fail('Открой основной чат для импорта предыдущего навыка');
      await api('skill', { code: session, skill: { id: uuid(), title: skill.title, text: skill.task, ai: skill.ai, icon: '✨' } });
      field().value = '';
      panel.fail('Сохранила. Навык появится в основном чате при открытии.');
      signal('done');
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      busy = false;
    }
  }

  function useSkill(skill) {
    const prompt = mini.skillPrompt(String(skill.text ?? ''), field().value);
    if (skill.ai === false) {
      panel.result(prompt);
    } else {
      field().value = prompt.slice(0, LIMIT);
      field().focus();
    }
  }

  const validSkill = (s) => s && typeof s === 'object' && typeof s.title === 'string' && typeof s.text === 'string';

  async function skillsMenu() {
    hideExtra();
    try {
      const state = await api('state', {});
      panel.checkAccount(state);
      const personal = await api('personal', { code: session });
      let waiting = null;
      try { waiting = JSON.parse(storage('quickSkill:' + session) ?? 'null'); } catch { /* unreadable: not offered */ }
      const skills = [waiting, ...(Array.isArray(personal?.created) ? personal.created : [])].filter(validSkill);
      panel.choose('Мои навыки', [
        {
          icon: '✨', title: 'Создать навык', description: 'Напиши название и действие',
          run: () => { field().value = 'Создай навык «Редактор»: Исправь ошибки в {текст}'; field().focus(); },
        },
        ...skills.map((s) => ({ icon: typeof s.icon === 'string' ? s.icon.slice(0, 4) : '✨', title: s.title, description: s.text.slice(0, 80), run: () => useSkill(s) })),
      ]);
    } catch (e) {
      panel.fail(panel.errorText(e));
    }
  }

  // --- background tasks -----------------------------------------------------------------------

  async function startTask(summary) {
    const text = field().value.trim();
    if (!text || pic) return panel.fail('Нужен текст без картинки');
    if (busy) return;
    busy = true;
    try {
      if (!summary) await panel.readSlots();
      const index = panel.chooseModel(text);
      await api('activity', {
        action: 'start', id: uuid(), text, model: index, gatewayId: panelModels.slotOf(index, slots),
        mode: manual >= 0 ? 'manual' : engineMode, local: summary ? 'summary' : '',
      });
      store('jobPing:' + session, String(Date.now()));
      panel.fail('Отправлено. Результат появится в задачах.');
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      busy = false;
    }
  }

  async function jobsMenu() {
    hideExtra();
    try {
      const state = await api('state', {});
      panel.checkAccount(state);
      const list = await api('activity', { action: 'list' });
      // Summaries made without a model are jobs too; devices and transfers are not.
      const tasks = (Array.isArray(list?.items) ? list.items : []).filter((i) => i && (i.kind === 'task' || i.kind === 'summary'));
      const send = 'Отправить текст из поля на сервер';
      panel.choose('Фоновые задачи', [
        { icon: '∑', title: 'Выжимка без ИИ', description: send, run: () => startTask(true) },
        { icon: '✦', title: 'Поручить Тави · 1 ответ', description: send, run: () => startTask(false) },
        ...tasks.map((t) => ({
          title: String(t.title ?? ''), description: t.state === 'running' ? 'В работе' : 'Открыть',
          run: () => (typeof t.answer === 'string' && t.answer ? panel.result(t.answer) : panel.fail('Пока нет результата')),
        })),
      ]);
    } catch (e) {
      panel.fail(panel.errorText(e));
    }
  }

  // --- continuing a chat ----------------------------------------------------------------------

  async function resumeChat(rows) {
    if (keepRows.length && !(await prompt14('Заменить текущий временный разговор?'))) return;
    panel.clearAll();
    const last = rows.slice(-3).map((r) => [String(r[0] ?? ''), String(r[1] ?? ''), String(r[2] || 'Тави'), [], null, '']);
    keepRows = last.slice(0, -1);
    panel.thread(last[last.length - 1][0]);
    keepRows = last;
    historyQ = last.map((r) => [r[0].slice(0, 800), r[1].slice(0, 1600)]);
    panel.result(last[last.length - 1][1]);
  }

  async function resumeMenu() {
    if (busy) return;
    hideExtra();
    try {
      const state = await api('state', {});
      panel.checkAccount(state);
      const personal = await api('personal', { code: session });
      let synced = [];
      if (personal?.syncOn === true) {
        const pulled = await api('sync', { action: 'pull' });
        synced = Array.isArray(pulled?.data?.chats) ? pulled.data.chats : [];
      }
      const local = Array.isArray(personal?.chats) ? personal.chats : [];
      const chats = mini.personalChats([...local, ...synced]);
      panel.choose('Продолжить в отдельной ветке', chats.map((rows) => ({
        title: String(rows[0][0] ?? '').slice(0, 65),
        description: String(rows[rows.length - 1][1] ?? '').slice(0, 80),
        run: () => resumeChat(rows),
      })), chats.length ? '' : 'Пока нет личных бесед. Открой основной чат и включи синхронизацию, чтобы увидеть диалоги с других устройств.');
    } catch (e) {
      panel.fail(panel.errorText(e));
    }
  }

  // --- the risk check, settings and the extra row ---------------------------------------------

  function riskCheck() {
    if (busy) return;
    const text = field().value.trim();
    if (!text) return panel.fail('Вставь текст');
    panel.fail(mini.riskReport(text));
    panel.status('Локально');
    signal('happy');
  }

  const isOn = (key) => storage(key) !== 'no';

  function toggle(title, key, changed) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'switch';
    b.setAttribute('role', 'switch');
    b.dataset.key = key;
    const t = document.createElement('span');
    t.textContent = title;
    const knob = document.createElement('i');
    b.append(t, knob);
    const show = () => b.setAttribute('aria-checked', String(isOn(key)));
    show();
    b.addEventListener('click', () => {
      const on = !isOn(key);
      store(key, on ? 'yes' : 'no');
      show();
      changed(on);
    });
    return b;
  }

  function settingsView() {
    view(back(), heading('Настройки виджета'),
      toggle('Звуки Тави', 'sounds11', (on) => on && signal('happy')),
      toggle('Поверх окон', 'pin11', (on) => signal(on ? 'pin' : 'unpin')));
  }

  function hideExtra() {
    byId('extra').hidden = true;
    byId('more').setAttribute('aria-expanded', 'false');
  }

  function toggleExtra() {
    const extra = byId('extra');
    extra.hidden = !extra.hidden;
    byId('more').setAttribute('aria-expanded', String(!extra.hidden));
  }

  // --- pictures -------------------------------------------------------------------------------

  // Scales, encodes within the size cap and shows the picture for review; returns its canvas.
  function preparePicture(source, width, height, limit = 1400000) {
    panel.expand();
    if (!width || !height || busy) throw new Error('Не удалось прочитать снимок');
    const size = mini.fitSize(width, height);
    const canvas = kit.draw(source, size);
    const url = mini.encodeWithin(size, (s, q) => kit.jpeg(canvas, q), limit);
    if (!url) throw new Error('Фото слишком детальное для предпросмотра');
    window.originalTavi = null;
    panel.showPicture(url);
    panel.plain(REVIEW);
    return canvas;
  }

  async function attachPicture(file) {
    if (busy || !file) return;
    panel.expand();
    try {
      const d = await kit.decode(file);
      preparePicture(d.source, d.width, d.height);
      window.originalTavi = file;
      panel.plain(ATTACHED);
    } catch (e) {
      panel.status(e?.message === 'Фото слишком детальное для предпросмотра' ? e.message : 'Не удалось прочитать снимок');
    }
  }

  // Captures the primary screen through the host, scaled to at most 1440 px wide.
  async function captureScreen() {
    const data = await window.taviHost.invoke('visual_step', { op: 'capture', x: 0.5, y: 0.5, text: '' });
    const d = await kit.decode('data:image/jpeg;base64,' + String(data ?? ''));
    const size = mini.fitWidth(d.width, d.height);
    const canvas = kit.draw(d.source, size);
    const url = kit.jpeg(canvas, 0.78);
    if (String(url).length > 1390000) throw new Error('Снимок слишком большой');
    return { url, canvas, width: size.width, height: size.height, raw: String(data ?? '') };
  }

  async function snapshot() {
    if (busy) return;
    busy = true;
    try {
      if (!(await prompt14('Снять основной экран? Снимок останется на устройстве до отправки.', 'Сделать снимок'))) return;
      const shot = await captureScreen();
      busy = false;
      preparePicture(shot.canvas, shot.width, shot.height);
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      busy = false;
    }
  }

  async function attachFile(file) {
    if (busy || !file) return;
    panel.expand();
    if (mini.PICTURE_FILE.test(file.name)) {
      if (file.size > 12000000) return panel.plain('Выбери изображение до 12 МБ.');
      return attachPicture(file);
    }
    return attachText(file);
  }

  const PICTURE_URL = /^data:image\/(?:png|jpeg|webp);base64,/;

  window.previewDrop = async (data) => {
    const text = String(data ?? '');
    if (!PICTURE_URL.test(text)) return window.taviSelection(text);
    if (busy) return;
    panel.expand();
    try {
      const d = await kit.decode(text);
      preparePicture(d.source, d.width, d.height);
      panel.plain(ATTACHED);
    } catch {
      panel.status('Не удалось открыть изображение');
    }
  };

  window.taviSelection = async (text) => {
    panel.expand();
    document.body.classList.add('tools');
    if (busy) return;
    const t = String(text ?? '');
    if (!t.trim() || t === 'missing value') {
      panel.plain('Выдели фрагмент в другом приложении и нажми ' + 'Alt + Shift + X' + '. Если текст не появился, скопируй и вставь его сюда.');
      return;
    }
    if (field().value.trim() && !(await prompt14('Заменить черновик выделенным текстом?'))) return;
    panel.clearPicture();
    field().value = t.slice(0, LIMIT);
    field().focus();
    panel.status('Выбери действие');
  };

  function bytesOf(base64) {
    const raw = atob(String(base64 ?? ''));
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }

  const TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp' };

  window.importTavi = async () => {
    try {
      const incoming = await window.taviHost.invoke('incoming', {});
      if (!Array.isArray(incoming) || incoming.length < 2) return;
      // Shown folded by the host first: the picture then grows the panel, not the other way round.
      await Promise.resolve(window.taviHost.invoke('widget_action', { action: 'wake' })).catch(() => {});
      const name = String(incoming[0]);
      const type = TYPES[name.split('.').pop().toLowerCase()] || 'text/plain';
      await attachFile(new File([bytesOf(incoming[1])], name, { type }));
    } catch (e) {
      panel.fail(panel.errorText(e));
    }
  };

  function wireDrops() {
    const hasFiles = (e) => [...(e.dataTransfer?.types || [])].includes('Files');
    let depth = 0;
    document.addEventListener('dragenter', (e) => {
      if (!hasFiles(e)) return;
      depth += 1;
      document.body.classList.add('fileOver');
    });
    document.addEventListener('dragover', (e) => { if (hasFiles(e)) e.preventDefault(); });
    document.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (!depth) document.body.classList.remove('fileOver');
    });
    document.addEventListener('drop', (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      depth = 0;
      document.body.classList.remove('fileOver');
      const files = e.dataTransfer.files;
      if (!files || files.length !== 1) return panel.fail('Перетащи один файл.');
      attachFile(files[0]);
    });
    field().addEventListener('paste', (e) => {
      const items = [...(e.clipboardData?.items || [])];
      const image = items.find((i) => i.kind === 'file' && /^image\//.test(i.type));
      const file = image?.getAsFile();
      if (!file) return;
      e.preventDefault();
      attachPicture(file);
    });
  }

  function startTools() {
    const tools = document.createElement('div');
    tools.id = 'toolbox';
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'documentInput';
    input.accept = '.txt,.md,.csv,.json,.log,.xml';
    input.hidden = true;
    byId('miniBar').before(tools);
    document.body.append(input);
    byId('miniMore').addEventListener('click', () => (menuOn ? closeTools() : openTools()));
    input.addEventListener('change', () => attachText(input.files?.[0]));
    byId('pic').addEventListener('change', () => attachPicture(byId('pic').files?.[0]));
    byId('file').addEventListener('click', () => byId('pic').click());
    byId('screen').addEventListener('click', snapshot);
    byId('remove').addEventListener('click', panel.clearPicture);
    byId('more').addEventListener('click', toggleExtra);
    byId('remember').addEventListener('click', remember);
    byId('skills').addEventListener('click', skillsMenu);
    byId('jobs').addEventListener('click', jobsMenu);
    byId('resume').addEventListener('click', resumeMenu);
    byId('guard').addEventListener('click', riskCheck);
    wireDrops();
    window.addEventListener('storage', (e) => {
      if (session && e.key === 'taskSignal:' + session && !busy) signal('done');
    });
  }

  Object.assign(panel, {
    closeTools, openTools, startTools, hideExtra, createSkill, attachText, attachFile, attachPicture,
    preparePicture, captureScreen, snapshot, memoryView, mainList, toolView: view, toolRow: row, toolHeading: heading,
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', panel.start);
  else panel.start();
})();
