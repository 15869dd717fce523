// The skill store: the built-in skills and the user's own, their forms and results, habits and
// metrics, the daily delivery into "Мой день", the store page and the skills panel of the chat,
// the own-skill editor, the shortcuts from the chat, and posting local results.
//
// Globals: SKILL_ICONS, localDate, dayNumber, habitText, metricText, routineChange, routineList, findRoutine,
// openRoutine, plainRoutine, routineResult, deliverRoutines, market, paintRoutines, pinRoutine,
// quickRoutines, chatPanel, editRoutine, routineShortcut, autoSkill, postRoutine, routineDraft,
// routineError, matchRoutine.

// The emoji an own skill may carry; anything else is shown as the first.
var SKILL_ICONS = ['✨', '📝', '💡', '🎯', '💼', '📚', '🎨'];

// The local date as YYYY-MM-DD, and its day number (the date read as a UTC midnight).
function localDate(now = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}
function dayNumber(date) {
  return Math.floor(Date.parse(date + 'T00:00:00Z') / 86400000);
}

function habitText(habit, today) {
  const days = new Set(Array.isArray(habit.days) ? habit.days : []);
  const marked = days.has(today);
  let streak = 0;
  for (let d = marked ? today : today - 1; days.has(d); d--) streak++;
  return `${habit.name} · ${marked ? 'выполнено' : 'ещё не отмечено'}\nДней подряд: ${streak} · Всего: ${days.size}`;
}

(() => {
  const decimal = (n, places) => String(Number(n.toFixed(places))).replace('.', ',');
  // "↑ 50 (4 %)": the difference with up to 3 decimals and the relative change with up to 1.
  function change(a, b) {
    const d = b - a;
    const arrow = d > 0 ? '↑ ' : d < 0 ? '↓ ' : '';
    const pct = a !== 0 ? ` (${decimal((Math.abs(d) / Math.abs(a)) * 100, 1)} %)` : '';
    return arrow + decimal(Math.abs(d), 3) + pct;
  }
  window.routineChange = change;

  window.metricText = (metric) => {
    const values = (Array.isArray(metric.values) ? metric.values : []).filter((v) => v && Number.isFinite(v.n));
    const last = values.at(-1);
    if (!last) return metric.name;
    const head = `${metric.name} · ${decimal(last.n, 3)}${values.length > 1 ? ' · ' + change(values.at(-2).n, last.n) : ''}`;
    const tail = values.slice(-5).map((v) => `${String(v.date).slice(8, 10)}.${String(v.date).slice(5, 7)}: ${decimal(v.n, 3)}`).join(' → ');
    return head + '\n' + tail;
  };
})();

(() => {
  // [id, emoji, name, description, category, field, line icon, aliases]
  const BUILT_IN = [
    ['editor', '✍️', 'Редактор текста', 'Исправь опечатки, убери канцелярит или перестрой текст с ИИ.', 'Работа', 'Текст', 'pen', 'проверка орфографии гуманизация переписать стиль логика ошибки письмо опечатки'],
    ['plan', '🗓️', 'Автор блога', 'Идеи, заголовки и контент-план с учётом аудитории и площадки.', 'Работа', 'Тема', 'megaphone', 'контент-план идеи для блога посты соцсети Telegram VK'],
    ['morning', '🌤️', 'Утренний дайджест', 'План дня, напоминания, привычки и изменения метрик.', 'Мой день', '', 'sun', 'планировщик напоминания задачи'],
    ['habit', '🌱', 'Трекер привычек', 'Отмечай прогресс и следи за серией дней подряд.', 'Мой день', 'Название привычки', 'tasks', ''],
    ['metrics', '📊', 'Аналитика', 'Отслеживай метрики, сравнивай тренды и оценивай рекламу.', 'Работа', 'Например, Подписчики 1250', 'chart', 'мониторинг метрик тренды сравнение'],
    ['homework', '🎓', 'Помощник с домашкой', 'Разбери уравнение по шагам или задай вопрос по заданию.', 'Учёба', 'Вставь условие задания', 'cap', ''],
    ['english', '🇬🇧', 'Английский', 'Короткий диалог, перевод и задание на сегодня.', 'Учёба', '', 'globe', ''],
    ['finance', '💰', 'Финансы', 'Составь бюджет, рассчитай прибыль, скидку или точку безубыточности.', 'Работа', 'Числа', 'wallet', ''],
    ['design', '🎨', 'Дизайн', 'Подбери палитру, проверь контраст и рассчитай размеры макета.', 'Работа', 'Цвет', 'palette', ''],
    ['calc', '🧮', 'Расчёты', 'Калькулятор, статистика, расход топлива и пересчёт рецептов.', 'Мой день', 'Данные', 'calculator', ''],
  ].map(([id, emoji, name, description, category, field, icon, aliases]) => ({
    id, emoji, name, description, category, field, icon,
    aliases: [(TOOL_GROUPS[id] || []).map((i) => TOOLS[i].name).join(' '), aliases].filter(Boolean).join(' '),
    own: false, ai: false,
  }));
  const TRENDS = { id: 'trends', emoji: '📈', name: 'Сравнение трендов', description: 'Динамика по абсолютному изменению.', category: 'Работа', field: 'Тема, прошлое и новое значение', icon: 'chart', aliases: '', own: false, ai: false };
  const CALC_SKILLS = new Set(['finance', 'design', 'calc', 'metrics']);
  const TRACKED = new Set(['habit', 'metrics']);
  const FILL = '{текст}';
  const LESSONS = [
    'Could I have a coffee? — Можно мне кофе?\nOf course. Anything else? — Конечно. Что-нибудь ещё?\n\nЗамени coffee на tea и попроси два напитка.',
    'Where is the station? — Где вокзал?\nIt is two blocks away. — В двух кварталах отсюда.\n\nСпроси, где находится ближайшая аптека.',
    'I used to play the piano. — Раньше я играл на пианино.\nWhy did you stop? — Почему ты бросил?\n\nРасскажи тремя фразами, чем ты занимался в детстве.',
    'When are you free? — Когда ты свободен?\nI am free on Friday evening. — Я свободен в пятницу вечером.\n\nПредложи другу встречу в субботу утром.',
    'Have you tried it? — Ты это пробовал?\nNot yet, but I want to. — Ещё нет, но хочу.\n\nНапиши два вопроса со словами have you ever.',
    'Can you help me? — Можешь мне помочь?\nSure, what do you need? — Конечно, что нужно?\n\nПопроси коллегу помочь с отчётом вежливо.',
    'What are you working on? — Над чем ты работаешь?\nA new design for our site. — Над новым дизайном нашего сайта.\n\nОпиши свой текущий проект двумя фразами.',
  ];

  const norm = (s) => String(s ?? '').toLowerCase().replace(/ё/g, 'е');
  const today = (now = new Date()) => localDate(now);
  // Reading never adds a key to the record; the writers make theirs with the `made` forms.
  const list = (key) => (Array.isArray(db[key]) ? db[key] : []);
  const map = (key) => (db[key] && typeof db[key] === 'object' && !Array.isArray(db[key]) ? db[key] : {});
  const madeList = (key) => (Array.isArray(db[key]) ? db[key] : (db[key] = []));
  const madeMap = (key) => (db[key] && typeof db[key] === 'object' && !Array.isArray(db[key]) ? db[key] : (db[key] = {}));

  function ownSkill(s) {
    const text = String(s.text ?? '');
    return {
      id: s.id, emoji: SKILL_ICONS.includes(s.icon) ? s.icon : SKILL_ICONS[0], name: String(s.title ?? ''), description: text.slice(0, 140),
      category: 'Свои', field: text.includes(FILL) ? 'Данные вместо {текст}' : '', icon: '', aliases: '', own: true, ai: !!s.ai, text,
    };
  }
  function routineList() {
    const own = (Array.isArray(db.created) ? db.created : []).filter((s) => s && typeof s.id === 'string' && typeof s.title === 'string').map(ownSkill);
    return [...BUILT_IN, ...own];
  }
  function findRoutine(id) {
    if (id === 'trends') return TRENDS;
    return routineList().find((r) => r.id === id) || null;
  }
  // Skills that post on a schedule: no input, no model, no desk of their own.
  const daily = (r) => !r.field && !r.ai && !CALC_SKILLS.has(r.id) && r.id !== 'editor' && r.id !== 'plan';
  const pinned = (r) => r.own || list('pins').includes(r.id);
  const iconOf = (r) => (r.icon ? svgIcon(r.icon, 22) : `<span class="emoji57" aria-hidden="true">${esc(r.emoji)}</span>`);

  // ---- posting ----

  function postRoutine(title, result, label = 'Тави · навык') {
    const fresh = !chat;
    if (fresh) { chat = []; db.chats.unshift(chat); }
    chat.push([String(title), String(result), label, [], null, projectId]);
    try {
      save();
    } catch (e) {
      chat.pop();
      if (fresh) { db.chats.splice(db.chats.indexOf(chat), 1); chat = null; }
      routineError(e.message);
      return false;
    }
    closeModal();
    window.goChat?.();
    return true;
  }

  function routineError(message) {
    const line = document.querySelector('#modal[open] .alert57');
    if (line) {
      line.textContent = message;
      line.hidden = false;
    } else {
      toast(message);
    }
  }

  async function routineDraft(text) {
    const value = String(text ?? '');
    if (value.length > 12000) return routineError('Сократи запрос');
    if (draft.trim() && draft !== value && !(await window.ask68('Заменить черновик сообщения?', 'Заменить'))) return;
    draft = value;
    setLocal('draft:' + dbKey, draft);
    selected = -1;
    closeModal();
    window.goChat?.();
  }

  // ---- results ----

  function morningDigest(now) {
    const head = typeof window.morningText === 'function' ? window.morningText()
      : [`Доброе утро! Сегодня ${today(now).split('-').reverse().join('.')}.`,
        ...list('habits').map((h) => (h.days?.includes(dayNumber(today(now))) ? '✓ ' : '○ ') + h.name)].join('\n');
    const metrics = list('metrics').slice(-5);
    return metrics.length ? `${head}\n\nПоследние показатели\n${metrics.map(metricText).join('\n')}` : head;
  }

  function homework(input) {
    const q = input.toLowerCase().replace(/\s+/g, '').replace('х', 'x');
    const m = q.match(/^(-?\d{0,8})x(?:([+-])(\d{1,8}))?=(-?\d{1,8})$/);
    if (!m) {
      return `План работы над заданием «${input}»\n1. Выпиши, что дано и что нужно получить.\n2. Найди правило или определение, которое связывает эти части.\n` +
        '3. Запиши промежуточный результат и объясни каждый шаг своими словами.\n4. Проверь ответ по условию. Для подробного разбора выбери «Разобрать с ИИ».';
    }
    const a = m[1] === '' ? 1 : m[1] === '-' ? -1 : Number(m[1]);
    const b = m[3] ? Number(m[2] + m[3]) : 0;
    const c = Number(m[4]);
    const lines = [input, `1. Вычитаем (${b}) из обеих частей. Получаем ${a}x = ${c - b}.`];
    if (a !== 0) lines.push(`2. Делим обе части на ${a}. Получаем x = ${formatNumber((c - b) / a)}.`, `3. Подставь ответ вместо x. Получилось ${c}?`);
    else lines.push(c === b ? '2. Равенство верно при любом x.' : '2. Равенство невозможно. Решений нет.');
    return lines.join('\n');
  }

  function trends(input) {
    const rows = [];
    for (const line of input.split('\n').map((l) => l.trim()).filter(Boolean)) {
      const m = line.match(/^(.+?)\s+(\S+)\s+(\S+)$/);
      const [a, b] = m ? [m[2], m[3]].map((s) => (/^[+-]?(?:\d+(?:[.,]\d*)?|[.,]\d+)(?:e[+-]?\d+)?$/i.test(s) ? Number(s.replace(',', '.')) : NaN)) : [NaN, NaN];
      if (!m || (Number.isNaN(a) && !/^[+-]?inf/i.test(m[2])) || (Number.isNaN(b) && !/^[+-]?inf/i.test(m[3]))) throw new Error('Для каждой темы нужны два числа, например Видео 50 90');
      if (!Number.isFinite(a) || !Number.isFinite(b)) throw new Error('Проверь числа');
      rows.push([b - a, `${m[1]} · ${String(a).replace('.', ',')} → ${String(b).replace('.', ',')} · ${window.routineChange(a, b)}`]);
    }
    if (!rows.length) throw new Error('Для каждой темы нужны два числа, например Видео 50 90');
    return rows.sort((x, y) => y[0] - x[0]).map((r) => r[1]).join('\n');
  }

  // The text a skill gives for an input; a message the form shows is thrown.
  function routineResult(id, input = '', now = new Date()) {
    const text = String(input ?? '').trim();
    const day = dayNumber(today(now));
    switch (id) {
      case 'morning': return morningDigest(now);
      case 'habit': {
        const habits = madeList('habits');
        let habit = habits.find((h) => norm(h.name) === norm(text));
        if (!habit) { habit = { name: text, days: [] }; habits.push(habit); }
        if (!Array.isArray(habit.days)) habit.days = [];
        if (!habit.days.includes(day)) habit.days.push(day);
        return habitText(habit, day);
      }
      case 'metrics': {
        const m = text.match(/^(.+?)\s+([+-]?\d+(?:[.,]\d+)?)$/);
        if (!m) throw new Error('Напиши название и число, например Просмотры 350');
        const metrics = madeList('metrics');
        let metric = metrics.find((x) => norm(x.name) === norm(m[1]));
        if (!metric) { metric = { name: m[1], values: [] }; metrics.push(metric); }
        if (!Array.isArray(metric.values)) metric.values = [];
        metric.values.push({ date: today(now), n: Number(m[2].replace(',', '.')) });
        return metricText(metric);
      }
      case 'trends': return trends(text);
      case 'homework': return homework(text);
      case 'english': return LESSONS[((day % 7) + 7) % 7];
      case 'editor': return window.run(2, text);
      case 'plan': return window.run(12, text);
      default: {
        const skill = findRoutine(id);
        if (!skill?.own) throw new Error('Навык не найден');
        return skill.text.split(FILL).join(text);
      }
    }
  }

  // A change to the record that a refused save takes back, keys it added included.
  const KEPT = ['habits', 'metrics', 'schedule', 'sent', 'pins', 'created'];
  function keep(change) {
    const before = KEPT.map((k) => [k, k in db, JSON.stringify(db[k] ?? null)]);
    try {
      const value = change();
      save();
      return value;
    } catch (e) {
      for (const [k, had, text] of before) {
        if (had) db[k] = JSON.parse(text);
        else delete db[k];
      }
      throw e;
    }
  }

  // ---- the daily delivery ----

  function deliverRoutines(now = new Date()) {
    if (!dbKey || busy || window.dialogOpen?.()) return [];
    const schedule = map('schedule');
    const date = today(now);
    const time = `${String(now.getHours()).padStart(2, '0')}:${String(now.getMinutes()).padStart(2, '0')}`;
    const due = routineList().filter((r) => daily(r) && /^\d\d:\d\d$/.test(schedule[r.id] || '') && schedule[r.id] <= time && map('sent')[r.id] !== date);
    if (!due.length) return [];
    const hadSent = 'sent' in db;
    const sent = madeMap('sent');
    let thread = db.chats.find((t) => Array.isArray(t?.[0]) && t[0][4] === 'daily');
    const fresh = !thread;
    if (fresh) { thread = []; db.chats.push(thread); }
    const title = 'Мой день · ' + date.split('-').reverse().join('.');
    const marks = { ...sent };
    const length = thread.length;
    for (const r of due) {
      let result;
      try { result = routineResult(r.id, '', now); } catch { continue; }
      thread.push([title, result, r.name, [], 'daily']);
      sent[r.id] = date;
    }
    try {
      save();
    } catch (e) {
      thread.length = length;
      if (fresh) db.chats.splice(db.chats.indexOf(thread), 1);
      if (hadSent) db.sent = marks;
      else delete db.sent;
      toast(e.message);
      return [];
    }
    const composerFocused = document.activeElement?.id === 'message68';
    if (routeOf(location.hash)[0] === 'chat' && !document.querySelector('#chatPanel:not([hidden])') && !composerFocused) render();
    const names = due.filter((r) => sent[r.id] === date).map((r) => r.name);
    toast('Мой день · ' + names.join(', '));
    return names;
  }

  // ---- the plain form ----

  function openRoutine(id) {
    const skill = findRoutine(id);
    if (!skill) return toast('Навык не найден');
    if ((id === 'editor' || id === 'plan') && typeof window.writingDesk === 'function') return window.writingDesk(id);
    if (CALC_SKILLS.has(id)) return window.toolDesk(id);
    return plainRoutine(id);
  }

  function records(id) {
    const day = dayNumber(today());
    const rows = id === 'habit' ? list('habits').map((h, k) => [k, habitText(h, day)]) : list('metrics').map((m, k) => [k, metricText(m)]);
    if (!rows.length) return '';
    const hint = id === 'habit' ? 'Нажми на привычку, чтобы поставить или снять отметку.' : 'Нажми на показатель, чтобы добавить значение.';
    return `<div class="records57">${rows.map(([k, text]) => `<div class="record57"><button type="button" data-record57="${k}">${esc(text).replace(/\n/g, '<br>')}</button><button type="button" class="remove57" data-drop57="${k}" aria-label="Удалить">${svgIcon('close', 16)}</button></div>`).join('')}</div>
<p class="note">${hint} Записи сохраняются в этом браузере.</p>`;
  }

  function plainRoutine(id) {
    const skill = findRoutine(id);
    if (!skill) return;
    const tracked = TRACKED.has(id);
    const model = skill.ai;
    const submit = model ? 'Подготовить запрос' : id === 'habit' ? 'Отметить за сегодня' : id === 'metrics' ? 'Записать значение' : 'Запустить в чате';
    const field = skill.field ? (tracked
      ? `<label>${esc(skill.field)}<input id="routineInput57" maxlength="80" autocomplete="off"></label>`
      : `<label>${esc(skill.field)}<textarea id="routineInput57" rows="3" maxlength="1500"></textarea></label>`) : '';
    const extra = id === 'trends' ? '<p class="note">Введи тему, прошлое и текущее значения через пробел. Данные не загружаются автоматически.</p>'
      : id === 'homework' ? '<p class="note">Линейные уравнения вида 2x + 3 = 9 разбираются по шагам. Для других заданий доступен план решения.</p>' : '';
    const time = map('schedule')[id];
    const plan = !skill.field && !model ? `<div class="schedule57"><label>Каждый день в <input type="time" id="routineTime57" value="${esc(time || '09:00')}"></label>
<button type="button" data-plan57="on">${time ? 'Изменить' : 'Включить'}</button>${time ? '<button type="button" data-plan57="off">Выключить</button>' : ''}
<p class="note">Чат «Мой день» · местное время. Если Тави закрыта, запись появится при следующем входе в этот день.</p></div>` : '';
    const m = popup(`<form class="routine57" data-routine57="${esc(id)}" novalidate>
<h2>${skill.icon ? svgIcon(skill.icon, 24) : esc(skill.emoji)} ${esc(skill.name)}</h2><p>${esc(skill.own ? '' : skill.description)}</p>
${tracked ? records(id) : ''}${field}${extra}
<p class="alert57" role="alert" hidden></p>
<button type="submit" class="primary">${submit}</button>
${id === 'homework' ? '<button type="button" data-homework57>Разобрать с ИИ · 1 ответ</button>' : ''}
${plan}</form>`);
    m.className = 'routine57Dialog';
    wireForm(m.querySelector('form'), skill);
  }

  function wireForm(form, skill) {
    const id = skill.id;
    const input = form.querySelector('#routineInput57');
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const text = input ? input.value.trim() : '';
      if (input && !text && !(skill.own && !skill.field)) return routineError('Заполни поле');
      try {
        if (skill.ai) return await routineDraft(routineResult(id, text));
        const result = keep(() => routineResult(id, text));
        postRoutine(skill.name, result);
      } catch (err) {
        routineError(err.message);
      }
    });
    form.addEventListener('click', async (e) => {
      const record = e.target.closest('[data-record57]');
      const drop = e.target.closest('[data-drop57]');
      const planned = e.target.closest('[data-plan57]');
      try {
        if (record && id === 'habit') {
          const habit = list('habits')[Number(record.dataset.record57)];
          const day = dayNumber(today());
          const text = keep(() => {
            habit.days = habit.days.includes(day) ? habit.days.filter((d) => d !== day) : [...habit.days, day];
            return habitText(habit, day);
          });
          postRoutine('Трекер привычек', text);
        } else if (record) {
          input.value = list('metrics')[Number(record.dataset.record57)].name + ' ';
          input.focus();
        } else if (drop) {
          if (!(await window.ask68('Удалить запись вместе с историей?', 'Удалить'))) return;
          keep(() => list(id === 'habit' ? 'habits' : 'metrics').splice(Number(drop.dataset.drop57), 1));
          plainRoutine(id);
        } else if (planned) {
          schedule(id, planned.dataset.plan57 === 'on' ? form.querySelector('#routineTime57').value : null);
        } else if (e.target.closest('[data-homework57]')) {
          if (!input.value.trim()) return routineError('Введи задание');
          await routineDraft('Помоги разобраться с заданием. Объясняй пошагово и задай вопрос для самопроверки.\n' + input.value.trim());
        }
      } catch (err) {
        routineError(err.message);
      }
    });
  }

  function schedule(id, time) {
    if (time === null) {
      keep(() => delete map('schedule')[id]);
      toast('Расписание отключено');
    } else {
      if (!/^\d\d:\d\d$/.test(time || '')) return routineError('Выбери время');
      keep(() => { madeMap('schedule')[id] = time; });
      toast('Ежедневно в ' + time);
    }
    closeModal();
    paintRoutines();
    if (time) deliverRoutines();
  }

  // ---- finding skills ----

  function matchRoutine(r, term) {
    const t = norm(term).trim();
    return !t || norm(`${r.name} ${r.description} ${r.aliases}`).includes(t);
  }
  function quickRoutines(term) {
    const found = routineList().filter((r) => matchRoutine(r, term));
    return [...found.filter(pinned), ...found.filter((r) => !pinned(r))];
  }

  function pinRoutine(id) {
    const on = list('pins').includes(id);
    try {
      keep(() => {
        const pins = madeList('pins');
        if (on) pins.splice(pins.indexOf(id), 1);
        else pins.push(id);
      });
    } catch (e) {
      return toast(e.message);
    }
    toast(on ? 'Удалено из «Моих»' : 'Добавлено в «Мои»');
    paintRoutines();
  }

  // ---- the store page ----

  const store = { page: 'store', term: '', filter: 'Все' };
  const FILTERS = ['Все', 'Мой день', 'Работа', 'Учёба', 'Свои'];

  function storeCards() {
    const schedule = map('schedule');
    const shown = routineList().filter((r) => (store.page !== 'mine' || pinned(r) || schedule[r.id]) &&
      (store.filter === 'Все' || r.category === store.filter) && matchRoutine(r, store.term));
    if (!shown.length) {
      const empty = store.page === 'mine' && !store.term.trim() && store.filter === 'Все' ? 'Добавляй навыки кнопкой «+» в обзоре или создай свой.' : 'Ничего не найдено.';
      return `<div class="empty57"><p>${empty}</p><a href="#store" data-store57="all">Все навыки</a></div>`;
    }
    return shown.map((r) => {
      const when = schedule[r.id] ? 'Ежедневно в ' + schedule[r.id] : r.category;
      const corner = r.own ? `<button type="button" class="corner57" data-edit57="${esc(r.id)}" aria-label="Изменить">${svgIcon('pen', 16)}</button>`
        : `<button type="button" class="corner57" data-pin57="${esc(r.id)}" aria-label="${pinned(r) ? 'Убрать из «Моих»' : 'Добавить в «Мои»'}" aria-pressed="${pinned(r)}">${pinned(r) ? svgIcon('close', 16) : '+'}</button>`;
      return `<article class="card57"><button type="button" class="open57" data-open57="${esc(r.id)}">${iconOf(r)}<b>${esc(r.name)}</b><span>${esc(r.description)}</span><small>${r.ai ? '1 ответ ИИ' : 'Бесплатно'} · ${esc(when)}</small></button>${corner}</article>`;
    }).join('');
  }

  function market(page) {
    store.page = page === 'mine' ? 'mine' : 'store';
    return `<section class="page store57"><div class="pageHead"><h1>Магазин навыков</h1><button type="button" class="primary" data-store57="create">Создать навык</button></div>
<div class="tabs57" role="tablist"><a href="#store" role="tab" aria-selected="${store.page === 'store'}">Обзор</a><a href="#mine" role="tab" aria-selected="${store.page === 'mine'}">Мои навыки</a></div>
<input type="search" id="storeSearch57" placeholder="Найти навык" value="${esc(store.term)}" aria-label="Найти навык">
<div class="filters57" role="group">${FILTERS.map((f) => `<button type="button" data-filter57="${esc(f)}" aria-pressed="${store.filter === f}">${esc(f)}</button>`).join('')}</div>
<div id="cards57" class="cards57">${storeCards()}</div></section>`;
  }

  // ---- the skills panel of the chat ----

  let panelTerm = '';
  function panelRows() {
    const found = quickRoutines(panelTerm);
    return found.length ? found.map((r) => `<button type="button" class="skill57" data-open57="${esc(r.id)}">${iconOf(r)}<b>${esc(r.name)}</b><small>${r.ai ? '1 ответ' : 'Бесплатно'}</small></button>`).join('')
      : '<p class="note">Ничего не найдено.</p>';
  }

  const beforePanel = window.chatPanel;
  function chatPanel(kind) {
    if (kind !== 'skills') return beforePanel?.(kind);
    if (routeOf(location.hash)[0] !== 'chat' || !document.getElementById('chat68')) window.goChat?.();
    document.getElementById('chatPanel')?.remove();
    const thread = document.getElementById('thread68');
    if (!thread) return;
    thread.querySelector('.welcome68')?.setAttribute('hidden', '');
    panelTerm = '';
    thread.insertAdjacentHTML('afterbegin', `<section id="chatPanel" class="panel57" data-kind="skills" aria-label="Мои навыки"><div class="panelHead57"><h2>Мои навыки</h2>
<button type="button" class="iconButton" data-panel57="close" aria-label="Закрыть">${svgIcon('close', 18)}</button></div>
<input type="search" id="panelSearch57" placeholder="Найти задачу" aria-label="Найти задачу"><a href="#store">Магазин навыков</a>
<div id="panelList57">${panelRows()}</div></section>`);
    document.getElementById('panelSearch57').focus();
  }

  function paintRoutines() {
    const cards = document.getElementById('cards57');
    if (cards) cards.innerHTML = storeCards();
    const panel = document.getElementById('panelList57');
    if (panel) panel.innerHTML = panelRows();
  }

  document.addEventListener('input', (e) => {
    if (e.target.id === 'storeSearch57') { store.term = e.target.value; paintRoutines(); }
    if (e.target.id === 'panelSearch57') { panelTerm = e.target.value; paintRoutines(); }
  });
  document.addEventListener('click', (e) => {
    const t = e.target.closest?.('[data-open57],[data-pin57],[data-edit57],[data-filter57],[data-store57],[data-panel57]');
    if (!t) return;
    const d = t.dataset;
    if (d.open57) return openRoutine(d.open57);
    if (d.pin57) return pinRoutine(d.pin57);
    if (d.edit57) return editRoutine(d.edit57);
    if (d.filter57) { store.filter = d.filter57; document.querySelectorAll('[data-filter57]').forEach((b) => b.setAttribute('aria-pressed', String(b === t))); return paintRoutines(); }
    if (d.store57 === 'create') return editRoutine();
    if (d.store57 === 'all') { store.term = ''; store.filter = 'Все'; return; }
    if (d.panel57 === 'close') {
      document.getElementById('chatPanel')?.remove();
      document.querySelector('#thread68 .welcome68')?.removeAttribute('hidden');
    }
  });

  // ---- the own-skill editor ----

  function editRoutine(given, done) {
    const existing = typeof given === 'string' ? list('created').find((s) => s?.id === given) : null;
    const preset = existing || (given && typeof given === 'object' ? given : {});
    const icon = SKILL_ICONS.includes(preset.icon) ? preset.icon : SKILL_ICONS[0];
    const m = popup(`<form class="editor57" novalidate><h2>${existing ? 'Изменить навык' : 'Новый навык'}</h2>
<label>Название<input id="skillTitle57" maxlength="45" placeholder="Например, редактор постов" value="${esc(preset.title || '')}"></label>
<div class="icons57" role="radiogroup">${SKILL_ICONS.map((s) => `<button type="button" role="radio" data-icon57="${s}" aria-checked="${s === icon}">${s}</button>`).join('')}</div>
<label>Шаблон или инструкция<textarea id="skillText57" rows="6" maxlength="1800" placeholder="${esc('Мой план на {текст}\n☐ Главная задача\n☐ Перерыв\n☐ Итоги')}">${esc(preset.text || '')}</textarea></label>
<p class="note">Вставь {текст} в нужное место. При запуске Тави спросит, что подставить.</p>
<label class="check57"><input type="checkbox" id="skillAi57"${preset.ai ? ' checked' : ''}> Отправлять инструкции в ИИ</label>
<p class="note">Шаблон бесплатный. В режиме ИИ запрос откроется в чате и потратит один ответ после отправки. Для переноса навыка на другое устройство включи синхронизацию.</p>
<p class="alert57" role="alert" hidden></p>
<button type="submit" class="primary">${existing ? 'Сохранить' : 'Создать'}</button>
${existing ? '<button type="button" class="danger" data-remove57>Удалить навык</button>' : ''}</form>`);
    m.className = 'editor57Dialog';
    const form = m.querySelector('form');
    let chosen = icon;
    form.addEventListener('click', async (e) => {
      const b = e.target.closest('[data-icon57]');
      if (b) {
        chosen = b.dataset.icon57;
        form.querySelectorAll('[data-icon57]').forEach((x) => x.setAttribute('aria-checked', String(x === b)));
      }
      if (e.target.closest('[data-remove57]') && (await window.ask68('Удалить навык?', 'Удалить'))) {
        try {
          keep(() => {
            db.created = list('created').filter((s) => s?.id !== existing.id);
            delete map('schedule')[existing.id];
          });
        } catch (err) {
          return toast(err.message);
        }
        closeModal();
        paintRoutines();
      }
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const title = form.querySelector('#skillTitle57').value.trim().slice(0, 45);
      const text = form.querySelector('#skillText57').value.trim().slice(0, 1800);
      const ai = form.querySelector('#skillAi57').checked;
      const error = skillError(title, text, existing?.id);
      if (error) return routineError(error);
      const skill = { id: existing?.id || crypto.randomUUID(), title, text, icon: chosen, ai };
      try {
        keep(() => {
          db.created = [skill, ...list('created').filter((s) => s?.id !== skill.id)];
          if (ai || text.includes(FILL)) delete map('schedule')[skill.id];
        });
      } catch (err) {
        return routineError(err.message);
      }
      closeModal();
      done?.(skill);
      if (location.hash === '#mine') render();
      else location.hash = '#mine';
    });
    form.querySelector('#skillTitle57').focus();
  }

  function skillError(title, text, id) {
    if (!title || !text) return 'Добавь название и инструкцию';
    if ([TRENDS, ...routineList()].some((r) => r.id !== id && norm(r.name) === norm(title))) return 'Выбери другое название';
    return '';
  }

  // ---- shortcuts from the chat ----

  const WHOLE = { 'анализ данных': 'calc', калькулятор: 'calc', 'палитра цветов': 'design', 'мониторинг метрик': 'metrics', 'отслеживание трендов': 'trends', бюджет: 'finance' };
  const DESK = /^(редактор текста|исправь текст|сделай текст живее|идеи для блога|контент-план|автор блога)(?:\s*(?::|—)\s*([\s\S]*))?$/i;

  function clearDraft() {
    draft = '';
    removeLocal('draft:' + dbKey);
  }

  function routineShortcut(text) {
    const q = String(text ?? '').trim();
    const lower = q.toLowerCase();
    if (WHOLE[lower]) {
      clearDraft();
      openRoutine(WHOLE[lower]);
      return true;
    }
    const desk = q.match(DESK);
    if (desk && typeof window.writingDesk === 'function') {
      const phrase = desk[1].toLowerCase();
      window.writingDesk(phrase.includes('текст') ? 'editor' : 'plan', (desk[2] || '').trim(), phrase);
      return true;
    }
    const named = [TRENDS, ...routineList()].find((r) => norm(r.name) === norm(q));
    if (named) {
      clearDraft();
      openRoutine(named.id);
      return true;
    }
    return false;
  }

  function autoSkill(text) {
    if (db.autoModel === false || projectId) return false;
    const q = String(text ?? '').trim();
    const lower = q.toLowerCase();
    const desk = lower.match(/^(исправь ошибки|исправь опечатки|отредактируй текст|придумай идеи для блога|составь контент.план)/);
    if (desk && typeof window.writingDesk === 'function') {
      const at = q.indexOf(':');
      window.writingDesk(/^(исправь|отредактируй)/.test(desk[1]) ? 'editor' : 'plan', at >= 0 ? q.slice(at + 1).trim() : q, desk[1]);
      return true;
    }
    const open = lower.replace(/^(?:открой|покажи)\s+/, '');
    const id = { 'трекер привычек': 'habit', 'мои привычки': 'habit', калькулятор: 'calc', 'расчёты': 'calc', 'расчеты': 'calc' }[open] ||
      { 'урок английского': 'english', 'утренний дайджест': 'morning' }[lower];
    if (!id) return false;
    openRoutine(id);
    return true;
  }

  // The reminder check of the day also delivers the scheduled skills.
  const beforeDay = window.checkDay;
  window.checkDay = () => {
    try { beforeDay?.(); } finally { deliverRoutines(); }
  };

  Object.assign(window, {
    routineList, findRoutine, openRoutine, plainRoutine, routineResult, deliverRoutines, market, paintRoutines, pinRoutine,
    quickRoutines, chatPanel, editRoutine, routineShortcut, autoSkill, postRoutine, routineDraft, routineError, matchRoutine,
  });
})();
