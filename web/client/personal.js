// How the chat adapts to the user: the greeting and ideas of an empty chat, the display name and
// photo, the pages "Моя Тави", "Настройки" and "Профиль", the introduction and initiative
// dialogs, and the suggestions on the welcome screen.
//
// Globals: STYLES, TONES, greeting, quickIdeas, fillIdea, displayNick, avatarView, companionPage,
// settingsPage, profilePage, updatePhoto, setPref, voiceChoice, setTone, changeGoal, intro65,
// presence65, welcomeNotice, focus68, presence68.

var STYLES = ['', 'Отвечай кратко, с главного.', 'Отвечай дружелюбно, на ты.', 'Объясняй подробно, по шагам и с примерами.'];
var TONES = [
  ['Обращение', 'На ты', 'На вы'],
  ['Юмор', 'Без шуток', 'Иногда шути'],
  ['Эмодзи', 'Без эмодзи', 'Добавляй эмодзи'],
  ['Инициатива', 'Только ответ', 'Предлагай следующий шаг'],
  ['Подробность', 'Кратко', 'Подробно'],
];

(() => {
  const HOUR = 3600000;
  const PHOTO_MAX = 10 * 1024 * 1024;
  const PHOTO_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
  const intro = () => (db.intro65 && typeof db.intro65 === 'object' ? db.intro65 : null);
  const goals = () => (Array.isArray(profile.goals) ? profile.goals.filter((g) => g && typeof g.title === 'string') : []);
  const tone = () => (Array.isArray(profile.tone) && profile.tone.length === 5 ? profile.tone.map((v) => (Number.isInteger(v) && v >= 0 && v <= 2 ? v : 0)) : [0, 0, 0, 0, 0]);
  const safeImage = (src) => typeof src === 'string' && /^(https:|data:image\/|blob:)/i.test(src);

  function displayNick() {
    const email = typeof account.identity?.email === 'string' ? account.identity.email.split('@')[0] : '';
    const name = [intro()?.name, account.identity?.nickname, db.name, email].find((x) => typeof x === 'string' && x.trim());
    return name ? name.trim() : 'Мой профиль';
  }

  function greeting(escape = true) {
    const p = window.project?.();
    let text;
    if (p) {
      text = p.name;
    } else {
      const h = new Date().getHours();
      const part = h < 5 ? 'Доброй ночи' : h < 12 ? 'Доброе утро' : h < 18 ? 'Добрый день' : 'Добрый вечер';
      const who = [intro()?.name, account.identity?.nickname].find((x) => typeof x === 'string' && x.trim());
      text = part + (who ? ', ' + who.trim().split(/\s+/u)[0] : '') + '!';
    }
    return escape ? esc(text) : text;
  }

  // Ideas under an empty chat; each puts its text into the composer or opens its place.
  function quickIdeas() {
    if (profile.hideIdeas) return '';
    const p = window.project?.();
    const ideas = [];
    if (db.chats.some((t) => Array.isArray(t[0]) && (t[0][5] || '') === projectId)) ideas.push(['continue', 'Продолжить чат']);
    const open = goals().find((g) => !g.done);
    if (open && !p) ideas.push(['goal', 'Следующий шаг']);
    else ideas.push(['plan', 'Составить план']);
    if (p) ideas.push(['materials', 'Материалы']);
    else if (typeof window.morningText === 'function') ideas.push(['reminders', 'Напоминания']);
    if (typeof window.chatPanel === 'function') ideas.push(['skills', 'Навыки']);
    return `<div class="ideas55">${ideas.map(([k, label]) => `<button type="button" data-idea55="${k}">${esc(label)}</button>`).join('')}</div>`;
  }

  function fillIdea(kind) {
    const p = window.project?.();
    if (kind === 'continue') {
      const i = db.chats.findIndex((t) => Array.isArray(t[0]) && (t[0][5] || '') === projectId);
      return i >= 0 && window.openChat(i);
    }
    if (kind === 'materials') return p && window.projectEdit(p.id);
    if (kind === 'reminders') return window.chatPanel?.('tasks');
    if (kind === 'skills') return window.chatPanel?.('skills');
    const open = goals().find((g) => !g.done);
    const text = kind === 'goal' && open ? `Помоги выбрать следующий шаг для цели «${open.title}». ` : p ? 'Составь план проекта. ' : 'Составь план на день. ';
    draft = text;
    setLocal('draft:' + dbKey, draft);
    const area = document.querySelector('#composer textarea');
    if (area) { area.value = text; area.focus(); }
  }

  function avatarView(size = 96) {
    const src = account.identity?.avatar;
    if (safeImage(src)) return `<img class="avatar" src="${esc(src)}" alt="" width="${size}" height="${size}">`;
    return `<span class="avatar letter" style="width:${size}px;height:${size}px" aria-hidden="true">${esc((displayNick()[0] || 'Т').toUpperCase())}</span>`;
  }

  // The shell's own actions keep its attribute, so one handler serves every page.
  const SHELL = new Set(['hub', 'studio', 'deleteChats', 'models']);
  const row = (act, icon, title, small, extra = '') =>
    `<button type="button" class="hubRow" ${SHELL.has(act) ? 'data-act' : 'data-p55'}="${act}"${extra}>${svgIcon(icon)}<span>${title}${small ? `<small>${small}</small>` : ''}</span>${svgIcon('chevron', 18)}</button>`;

  function memoryState() {
    if (!profile.enabled) return 'Использование памяти выключено';
    return profile.auto ? 'Автоматическая' : 'По твоей просьбе';
  }

  function companionPage() {
    const t = tone();
    const tones = TONES.map(([set, a, b], i) => `<div class="tone55"><span>${set}</span><div class="segmented">${['Авто', a, b].map((label, k) =>
      `<button type="button" data-tone55="${i}:${k}" aria-pressed="${t[i] === k}">${label}</button>`).join('')}</div></div>`).join('');
    const list = goals();
    const done = list.filter((g) => g.done).length;
    const goalRows = list.map((g, i) => `<li class="goal55${g.done ? ' done' : ''}"><button type="button" data-goal55="${i}" aria-pressed="${!!g.done}">${esc(g.title)}</button>
<button type="button" class="iconButton" data-goal55-drop="${i}" aria-label="Удалить цель">${svgIcon('close', 16)}</button></li>`).join('');
    const sync = typeof window.syncWorkspace === 'function' ? `<h3>Синхронизация</h3><div class="rows">
${account.device ? row('devicePanel', 'link', 'Подключение устройств', '') : ''}
${row('sync', 'cloud', 'Проекты, навыки и чаты', db.syncOn ? 'Вкл.' : 'Выкл.')}</div>
<p class="note">Включи на каждом устройстве с тем же аккаунтом. Синхронизируются тексты чатов и проекты до 1,2 МБ. Выключение останавливает обмен и сохраняет копии.</p>` : '';
    return `<section class="page companion55"><div class="pageHead"><h1>Моя Тави</h1><a class="toChat" href="#chat">В чат</a></div>
<div class="rows">${row('memory', 'bookmark', 'Память', memoryState())}</div>
<h3>Как общаться</h3>${tones}
<div class="rows">${row('ideas', 'sparkles', 'Подсказки в новом чате', profile.hideIdeas ? 'Выкл.' : 'Вкл.')}</div>
<h3>Цели · ${done} из ${list.length}</h3><ul class="goals55">${goalRows}</ul>
<form id="goalForm55" class="row55"><input id="goalText" maxlength="120" placeholder="Например, выучить английский" aria-label="Новая цель"><button type="submit">Добавить</button></form>
${sync}
<h3>Мои устройства</h3><div class="rows">${typeof window.devices === 'function' ? row('devices', 'laptop', 'Устройства и передача текста', 'Буфер обмена и продолжение на другом устройстве') : ''}
<div class="hubRow">${svgIcon('laptop')}<span>Это устройство<small>${esc(navigator.platform || 'Браузер')}</small></span></div></div>
<p class="note">Память, цели и настройки личности связаны с аккаунтом. Вложения из чатов остаются на устройстве.</p></section>`;
  }

  function settingsPage() {
    const voice = typeof pref.voice === 'string' ? pref.voice : '';
    const styles = [['Обычный', 'По ситуации'], ['Краткий', 'Только главное'], ['Дружеский', 'Тепло и на «ты»'], ['Подробный', 'С примерами']].map(([a, b], i) =>
      `<button type="button" class="style55" data-voice55="${i}" aria-pressed="${STYLES[i] === voice}"><b>${a}</b><small>${b}</small></button>`).join('');
    const theme = [['system', 'Системная'], ['light', 'Светлая'], ['dark', 'Тёмная']].map(([v, label]) =>
      `<button type="button" data-theme-choice="${v}" aria-pressed="${(pref.theme || 'system') === v}">${label}</button>`).join('');
    const memory = profile.enabled ? (profile.auto ? 'Автопамять включена' : 'Сохранённые факты') : 'Управление памятью';
    const manual = typeof model === 'number' ? MODELS?.[model]?.name : '';
    const chosen = db.autoModel !== false || !manual ? 'Тави Авто' : esc(manual);
    const check = (key, title, note) => `<label class="switch55 hubRow"><input type="checkbox" data-pref55="${key}"${pref[key] ? ' checked' : ''}><span>${title}<small>${note}</small></span></label>`;
    return `<section class="page settings55"><div class="pageHead"><h1>Настройки</h1><a class="toChat" href="#chat">В чат</a></div>
<h3>Моя Тави</h3><div class="rows">
${row('hub', 'star', 'Центр Тави', 'Устройства, история и документы')}
${row('studio', 'palette', 'Студия Тави', 'Цвет, материал, размер и поведение')}
${account.device ? row('devicePanel', 'laptop', 'Мои устройства', 'Подключение и синхронизация') : ''}
${row('models', 'sparkles', 'Модель чата', chosen)}
${row('memory', 'bookmark', 'Память Тави', memory)}</div>
<h3>Стиль ответов</h3><div class="styles55">${styles}</div>
<section id="themeChooser"><h3>Оформление</h3><div class="segmented">${theme}</div></section>
<h3>Чат и уведомления</h3><div class="rows">
${check('alerts', 'Ответы и напоминания', 'Системные уведомления при открытой вкладке, если браузер их разрешает.')}
${check('newline', 'Новая строка по Enter', 'Для отправки используй ⌘ + Enter или Ctrl + Enter.')}
${check('instant', 'Показывать ответ сразу', 'Отключает появление текста по словам.')}</div>
<h3>Данные</h3><div class="rows"><div class="hubRow">${svgIcon('laptop')}<span>Хранение на устройстве<small>Чаты и файлы доступны в этом браузере. При очистке данных сайта они удаляются.</small></span></div>
${typeof window.deleteChats === 'function' ? row('deleteChats', 'close', 'Удалить историю и вложения', '') : ''}</div></section>`;
  }

  function profilePage() {
    const id = account.identity || {};
    const photo = safeImage(id.avatar);
    const joined = id.joined || id.created;
    const date = joined ? new Date(joined) : null;
    const when = date && !Number.isNaN(date.getTime()) ? date.toLocaleDateString('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' }) : 'Дата не сохранена';
    const leave = !account.device && !account.guest && signed18;
    return `<section class="page profile55"><div class="pageHead"><h1>Профиль</h1><a class="toChat" href="#chat">В чат</a></div>
<div class="photo55">${avatarView(96)}<div><h2>${esc(displayNick())}</h2>
<div class="actions"><button type="button" data-p55="photo">${photo ? 'Изменить фото' : 'Добавить фото'}</button>${photo ? '<button type="button" data-p55="unphoto">Удалить</button>' : ''}</div>
<input type="file" id="photo55" accept="image/jpeg,image/png,image/webp" hidden></div></div>
${account.device ? `<div class="rows">${row('devicePanel', 'laptop', 'Мои устройства', '')}</div>` : ''}
<dl class="facts55"><dt>Электронная почта</dt><dd>${esc(typeof id.email === 'string' && id.email ? id.email : 'Нет данных')}</dd>
<dt>Дата регистрации</dt><dd>${esc(when)}</dd></dl>
${leave ? `<a class="signOut55" href="${esc(window.taviOrigin || '')}/signout-with-chatgpt?return_to=%2F" data-act="signOut">Выйти</a>` : ''}</section>`;
  }

  // The central square of the picture, 160 × 160 on white, as JPEG.
  async function photoAddress(file) {
    const url = URL.createObjectURL(file);
    try {
      const img = await new Promise((resolve, reject) => {
        const i = new Image();
        i.onload = () => resolve(i);
        i.onerror = reject;
        i.src = url;
      });
      const side = Math.min(img.naturalWidth, img.naturalHeight);
      if (!side) throw new Error('empty');
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 160;
      const g = canvas.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, 160, 160);
      g.drawImage(img, (img.naturalWidth - side) / 2, (img.naturalHeight - side) / 2, side, side, 0, 0, 160, 160);
      return canvas.toDataURL('image/jpeg', 0.78);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  async function updatePhoto(file) {
    if (file && (!PHOTO_TYPES.includes(file.type) || file.size > PHOTO_MAX)) return toast('Выбери JPEG, PNG или WebP до 10 МБ');
    try {
      // Tests without a canvas give their own drawing.
      const draw = typeof window.drawPhoto === 'function' ? window.drawPhoto : photoAddress;
      const address = file ? await draw(file) : null;
      const state = await callApi('avatar', { avatar: address });
      if (state && typeof state === 'object' && state.identity) applyState({ ...account, ...state });
      else applyState({ ...account, identity: { ...account.identity, avatar: address || undefined } });
    } catch {
      return toast('Не удалось обновить фото');
    }
    render();
  }

  function setPref(key, checkbox) {
    const on = !!checkbox.checked;
    const before = pref[key];
    pref[key] = on;
    if (!setLocal('taviSettings', JSON.stringify(pref))) {
      pref[key] = before;
      checkbox.checked = !!before;
      return toast(STORAGE_REFUSED);
    }
    if (key !== 'alerts' || !on) return;
    const N = window.Notification;
    if (N && N.permission === 'default' && typeof N.requestPermission === 'function') {
      Promise.resolve(N.requestPermission()).then((p) => toast(p === 'granted' ? 'Уведомления включены' : 'Доступны только уведомления внутри приложения'), () => toast('Доступны только уведомления внутри приложения'));
    } else {
      toast(N?.permission === 'granted' ? 'Уведомления включены' : 'Доступны только уведомления внутри приложения');
    }
  }

  function voiceChoice(i) {
    const before = pref.voice;
    pref.voice = STYLES[i] ?? '';
    if (!setLocal('taviSettings', JSON.stringify(pref))) {
      pref.voice = before;
      return toast(STORAGE_REFUSED);
    }
    document.querySelectorAll('[data-voice55]').forEach((b) => b.setAttribute('aria-pressed', String(Number(b.dataset.voice55) === i)));
    toast('Стиль сохранён');
  }

  function setTone(set, option) {
    const next = tone();
    next[set] = option;
    return window.saveProfile({ tone: next });
  }

  function changeGoal(i, remove = false) {
    const list = goals().map((g) => ({ title: g.title, done: !!g.done }));
    if (!list[i]) return false;
    if (remove) list.splice(i, 1);
    else list[i].done = !list[i].done;
    return window.saveProfile({ goals: list });
  }

  function addGoal(text) {
    const title = String(text ?? '').trim().slice(0, 120);
    if (!title) return false;
    const list = goals().map((g) => ({ title: g.title, done: !!g.done }));
    if (list.length >= 20) { toast('Можно сохранить до 20 целей'); return false; }
    return window.saveProfile({ goals: [...list, { title, done: false }] });
  }

  // A workspace change the store refuses is taken back.
  function keepIntro(next) {
    const before = db.intro65;
    db.intro65 = next;
    try {
      save();
      return true;
    } catch (e) {
      db.intro65 = before;
      toast(e?.message || STORAGE_REFUSED);
      return false;
    }
  }

  function intro65() {
    const now = intro() || {};
    const m = popup(`<h2>Приятно познакомиться</h2><p>Как к тебе обращаться? Имя и настройка приветствий останутся на этом устройстве.</p>
<form id="intro55" class="form55"><input id="introName55" maxlength="32" placeholder="Можно пропустить" value="${esc(now.name || '')}" aria-label="Имя">
<label class="switch55"><input type="checkbox" id="introOn55"${now.enabled === false ? '' : ' checked'}><span>Предлагать вернуться к делам</span></label>
<p class="note">Память и синхронизация включаются отдельно. Скажи «Между нами» в начале сообщения, чтобы не использовать личную память для ответа. Чат при этом сохраняется.</p>
<div class="actions"><button type="submit" class="primary">Продолжить</button></div></form>`);
    m.querySelector('#intro55').addEventListener('submit', (e) => {
      e.preventDefault();
      const next = { ...now, name: m.querySelector('#introName55').value.trim().slice(0, 32), enabled: m.querySelector('#introOn55').checked };
      if (!keepIntro(next)) return;
      closeModal();
      render();
    });
  }

  function presence65() {
    const now = intro() || {};
    const freq = now.enabled === false ? 0 : [1, 6, 24].includes(now.freq) ? now.freq : 1;
    const choices = [[0, 'Только по запросу'], [1, 'Каждый час'], [6, 'Раз в шесть часов'], [24, 'Раз в сутки']].map(([v, label]) =>
      `<label class="choice55"><input type="radio" name="freq55" value="${v}"${v === freq ? ' checked' : ''}><span>${label}</span></label>`).join('');
    const m = popup(`<h2>Инициативность</h2><p>Тави предложит вернуться к задаче или проекту, когда откроешь новый чат. Уведомления не отправляются.</p>
<form id="presence55" class="form55">${choices}
<label class="switch55"><input type="checkbox" id="quiet55"${now.quiet === false ? '' : ' checked'}><span>Не беспокоить с 22 до 9</span></label>
<div class="actions"><button type="submit" class="primary">Сохранить</button></div></form>`);
    m.querySelector('#presence55').addEventListener('submit', (e) => {
      e.preventDefault();
      const f = Number(m.querySelector('[name="freq55"]:checked')?.value ?? 1);
      const next = { ...now, enabled: f > 0, quiet: m.querySelector('#quiet55').checked };
      if (f > 0) next.freq = f;
      if (!keepIntro(next)) return;
      closeModal();
      toast('Сохранено');
    });
  }

  const quietNow = (quiet) => { const h = new Date().getHours(); return quiet !== false && (h >= 22 || h < 9); };

  // The suggestion of a new chat, first applicable: a reminder, an open goal, the newest thread.
  function presence68(line, prefs) {
    const tasks = (Array.isArray(profile.tasks) ? profile.tasks : []).filter((t) => t && !t.done && typeof t.title === 'string' && Number.isFinite(Number(t.at)))
      .sort((a, b) => a.at - b.at);
    const goal = goals().find((g) => !g.done);
    const newest = db.chats.find((t) => Array.isArray(t[0]));
    let text;
    let go;
    if (tasks.length && typeof window.chatPanel === 'function') {
      text = (tasks[0].at < Date.now() ? 'Осталось дело · ' : 'Ближайшее дело · ') + tasks[0].title.slice(0, 70);
      go = () => window.chatPanel('tasks');
    } else if (goal) {
      text = `Выберем следующий шаг для цели «${goal.title.slice(0, 65)}»?`;
      go = () => {
        draft = 'Предложи один следующий шаг для моей цели: ' + goal.title;
        const area = document.querySelector('#composer textarea');
        if (area) { area.value = draft; area.focus(); }
      };
    } else if (newest) {
      const p = (Array.isArray(db.projects) ? db.projects : []).find((x) => x?.id === (newest[0][5] || ''));
      text = p ? `Продолжим проект «${p.name}»?` : 'Продолжим последний разговор?';
      go = () => { projectId = p ? p.id : ''; window.openChat(db.chats.indexOf(newest)); };
    } else {
      return false;
    }
    void prefs;
    line.textContent = text;
    line.classList.add('suggest55');
    line.tabIndex = 0;
    line.setAttribute('role', 'button');
    line.addEventListener('click', go);
    line.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); go(); } });
    return true;
  }

  function focus68() {
    document.querySelector('#composer textarea')?.focus();
  }

  function welcomeNotice() {
    const welcome = document.querySelector('.welcome68');
    if (!welcome || !dbKey || !account.code) return;
    const me = intro();
    if (!me) {
      const key = 'intro65:' + dbKey;
      if (getSession(key) === '1') return;
      setSession(key, '1');
      welcome.insertAdjacentHTML('beforeend', '<button type="button" class="introButton55" data-p55="intro">Познакомиться с Тави</button>');
      return;
    }
    if (me.name && !window.project?.()) welcome.querySelector('h1') && (welcome.querySelector('h1').textContent = `Привет, ${me.name}!`);
    if (me.enabled === false || document.hidden || quietNow(me.quiet)) return;
    const visit = 'visit65:' + dbKey;
    const freq = [1, 6, 24].includes(me.freq) ? me.freq : 1;
    if (Date.now() - (Number(getLocal(visit)) || 0) < freq * HOUR) return;
    const line = welcome.querySelector('.lead');
    if (!line || !presence68(line, me)) return;
    setLocal(visit, String(Date.now()));
    setTimeout(() => window.feel59?.('excited'), 700);
  }

  const ACTS = {
    memory: () => window.memoryForm(),
    ideas: () => window.saveProfile({ hideIdeas: !profile.hideIdeas }),
    devicePanel: () => window.devicePanel?.(),
    devices: () => window.devices?.(),
    sync: () => window.toggleSync?.(),
    intro: () => intro65(),
    photo: () => document.getElementById('photo55')?.click(),
    unphoto: () => updatePhoto(null),
  };

  document.addEventListener('click', (e) => {
    const t = e.target;
    const act = t.closest?.('[data-p55]');
    if (act && ACTS[act.dataset.p55]) return ACTS[act.dataset.p55]();
    const idea = t.closest?.('[data-idea55]');
    if (idea) return fillIdea(idea.dataset.idea55);
    const toneButton = t.closest?.('[data-tone55]');
    if (toneButton) { const [set, k] = toneButton.dataset.tone55.split(':').map(Number); return setTone(set, k); }
    const goal = t.closest?.('[data-goal55]');
    if (goal) return changeGoal(Number(goal.dataset.goal55));
    const drop = t.closest?.('[data-goal55-drop]');
    if (drop) return changeGoal(Number(drop.dataset.goal55Drop), true);
    const voice = t.closest?.('[data-voice55]');
    if (voice) return voiceChoice(Number(voice.dataset.voice55));
  });
  document.addEventListener('change', (e) => {
    const t = e.target;
    if (t.matches?.('[data-pref55]')) setPref(t.dataset.pref55, t);
    else if (t.id === 'photo55' && t.files?.[0]) { updatePhoto(t.files[0]); t.value = ''; }
  });
  document.addEventListener('submit', (e) => {
    if (e.target.id !== 'goalForm55') return;
    e.preventDefault();
    addGoal(document.getElementById('goalText')?.value);
  });

  Object.assign(window, {
    greeting, quickIdeas, fillIdea, displayNick, avatarView, companionPage, settingsPage, profilePage, updatePhoto, setPref, voiceChoice,
    setTone, changeGoal, intro65, presence65, welcomeNotice, focus68, presence68,
  });
})();
