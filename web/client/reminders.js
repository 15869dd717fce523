// Reminders and the daily summary: timed tasks kept in the account profile, the inline panel of
// the chat with its form and list, reminders made from "напомни …" phrases, the calendar file of
// one task, and the periodic check that announces due tasks and the daily plan.
//
// Globals: localStamp, parseStamp, summary, morningText, reminderPhrase, calendarText, calendarTask,
// editTask, addTask, chatShortcut, checkDay (wrapping the skill delivery), chatPanel (adding 'tasks').

// The local time as YYYY-MM-DDTHH:MM: the first 10 characters are the local date, the last 5 the time.
function localStamp(ms) {
  const d = new Date(ms);
  return new Date(d.getTime() - d.getTimezoneOffset() * 60000).toISOString().slice(0, 16);
}

// A local date-time field value as ms, or NaN when it names no real minute (31 February, 25:00).
function parseStamp(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)$/.exec(String(text ?? ''));
  if (!m) return NaN;
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  const t = new Date(y, mo - 1, d, h, mi);
  const same = t.getFullYear() === y && t.getMonth() === mo - 1 && t.getDate() === d && t.getHours() === h && t.getMinutes() === mi;
  return same ? t.getTime() : NaN;
}

(() => {
  const HOUR = 3600000;
  const TASKS_MAX = 500;
  const TITLE_MAX = 140;
  const REFUSED = 'Введи задачу и будущее время';
  const TOO_LONG = 'Задача — не длиннее 140 знаков';
  const FULL = 'Можно хранить до 500 напоминаний. Удали выполненные или старые.';
  const MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];
  const STILL = '(prefers-reduced-motion: reduce)';

  const tasks = () => (Array.isArray(profile.tasks) ? profile.tasks : []).filter((t) => t && typeof t.title === 'string' && Number.isFinite(t.at));
  const taskId = (t) => String(t.at) + t.title;
  const dayMonth = (ms) => { const d = new Date(ms); return `${d.getDate()} ${MONTHS[d.getMonth()]}`; };

  // The local day of `now` as [its midnight, the next midnight): comparing times is cheaper
  // than writing each one out, and the check runs every 15 s over up to 500 tasks.
  function dayBounds(now) {
    const d = new Date(now);
    return [new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime()];
  }

  // The tasks sorted by time, and the open ones with their notice ids, made again only when
  // the profile brings another list (every save does: the list is never changed in place).
  let index = { list: null, length: -1, all: [], open: [] };
  function sorted() {
    const list = profile.tasks;
    if (index.list !== list || index.length !== (list?.length ?? 0)) {
      const all = tasks().sort((a, b) => a.at - b.at);
      index = { list, length: list?.length ?? 0, all, open: all.filter((t) => !t.done).map((t) => [t.at, taskId(t), t.title]) };
    }
    return index;
  }
  // How many leading items have a time before `ms` (or at it, with `include`).
  function before(items, ms, at, include) {
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const t = at(items[mid]);
      if (t < ms || (include && t === ms)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function summary(now = Date.now()) {
    const [start, end] = dayBounds(now);
    const { all, open } = sorted();
    const from = before(all, start, (t) => t.at, false);
    const to = before(all, end, (t) => t.at, false);
    let done = 0;
    for (let k = from; k < to; k++) if (all[k].done) done++;
    const late = before(open, now, (o) => o[0], true);
    return `На сегодня · ${to - from}   ·   Выполнено · ${done}   ·   Просрочено · ${late}`;
  }

  function morningText(now = Date.now()) {
    const [start, end] = dayBounds(now);
    const open = tasks().filter((t) => !t.done && t.at < end).sort((a, b) => a.at - b.at);
    const lines = [summary(now), ...open.map((t) => `${t.at < start ? 'Просрочено' : localStamp(t.at).slice(11)} · ${t.title}`)];
    const mark = dayNumber(localStamp(now).slice(0, 10));
    for (const h of Array.isArray(db.habits) ? db.habits : []) {
      if (h && typeof h.name === 'string') lines.push((Array.isArray(h.days) && h.days.includes(mark) ? '✓ ' : '○ ') + h.name);
    }
    return lines.join('\n');
  }

  // ---- phrases ----

  const RELATIVE = /(^|\s)через\s+(\d{1,4})\s+(минуты|минуту|минут|мин|часов|часа|час)(?![\p{L}\p{N}])/iu;
  const DAY = /(^|\s)(сегодня|послезавтра|завтра)(?![\p{L}\p{N}])/iu;
  const CLOCK = /(^|\s)в\s+(\d{1,2})(?:[:.](\d\d))?(?![\p{L}\p{N}]|[:.]\d)/iu;

  // The title and time of "напомни …" without the word itself; at is null when no time was given.
  function reminderPhrase(rest, now = Date.now()) {
    let text = String(rest ?? '');
    let at = null;
    const cut = (m) => { text = text.slice(0, m.index) + text.slice(m.index + m[0].length); };
    const relative = RELATIVE.exec(text);
    if (relative) {
      at = now + Number(relative[2]) * (relative[3].toLowerCase().startsWith('час') ? HOUR : 60000);
      cut(relative);
    } else {
      const day = DAY.exec(text);
      if (day) cut(day);
      const clock = CLOCK.exec(text);
      const h = clock ? Number(clock[2]) : NaN;
      const mi = clock?.[3] ? Number(clock[3]) : 0;
      const valid = clock && h <= 23 && mi <= 59;
      if (valid) cut(clock);
      const shift = day ? { сегодня: 0, завтра: 1, послезавтра: 2 }[day[2].toLowerCase()] : 0;
      const base = new Date(now);
      if (valid) {
        let t = new Date(base.getFullYear(), base.getMonth(), base.getDate() + shift, h, mi, 0).getTime();
        if (!day && t <= now) t = new Date(base.getFullYear(), base.getMonth(), base.getDate() + 1, h, mi, 0).getTime();
        at = t;
      } else if (day) {
        at = new Date(base.getFullYear(), base.getMonth(), base.getDate() + shift, 9, 0, 0).getTime();
        // "сегодня" once 09:00 has gone: the next full hour, not a time already past.
        if (at <= now) at = new Date(base.getFullYear(), base.getMonth(), base.getDate(), base.getHours() + 1, 0, 0).getTime();
      }
    }
    return { title: text.replace(/^[\s,:]+/, '').replace(/[\s,]+$/, ''), at };
  }

  function clearDraft() {
    draft = '';
    removeLocal('draft:' + dbKey);
    const area = document.querySelector('#composer textarea');
    if (area) area.value = '';
  }

  const TAIL = '[.!?]?';
  const SKILLS = new RegExp(`^(?:покажи\\s+)?(?:сценарии|все сценарии|список навыков)${TAIL}$`, 'iu');
  const TODAY = new RegExp(`^(?:покажи\\s+)?(?:сводку|сводка|мои дела|мои напоминания|что на сегодня|что у меня на сегодня|план на сегодня)${TAIL}$`, 'iu');
  const REMIND = /^напомни(?:\s+мне)?(?=\s|$)([\s\S]*)$/iu;

  function chatShortcut(text, now = Date.now()) {
    const q = String(text ?? '').trim();
    if (SKILLS.test(q)) {
      clearDraft();
      window.chatPanel('skills');
      return true;
    }
    if (TODAY.test(q)) {
      window.chatPanel('tasks');
      return true;
    }
    const remind = REMIND.exec(q);
    if (!remind) return false;
    const { title, at } = reminderPhrase(remind[1], now);
    clearDraft();
    window.chatPanel('tasks', title, at);
    return true;
  }

  // ---- the calendar file ----

  const utc = (ms) => new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
  const calendarEscape = (s) => String(s).replace(/\r\n|[\r\n]/g, ' ').replace(/[\\,;]/g, (c) => '\\' + c);

  // Lines longer than 75 octets go on in lines that start with a space, never inside a character.
  function fold(line) {
    const enc = new TextEncoder();
    const parts = [];
    let part = '';
    let size = 0;
    for (const ch of line) {
      const n = enc.encode(ch).length;
      if (size + n > 75) {
        parts.push(part);
        part = ' ';
        size = 1;
      }
      part += ch;
      size += n;
    }
    parts.push(part);
    return parts.join('\r\n');
  }

  function calendarText(task, now = Date.now(), uid = crypto.randomUUID()) {
    return [
      'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tavi AI//RU', 'BEGIN:VEVENT', `UID:${uid}@tavi`, `DTSTAMP:${utc(now)}`,
      `DTSTART:${utc(task.at)}`, `DTEND:${utc(task.at + 15 * 60000)}`, `SUMMARY:${calendarEscape(task.title)}`,
      'BEGIN:VALARM', 'ACTION:DISPLAY', 'DESCRIPTION:Tavi', 'TRIGGER:PT0S', 'END:VALARM', 'END:VEVENT', 'END:VCALENDAR',
    ].map(fold).join('\r\n') + '\r\n';
  }

  async function calendarTask(i) {
    const task = profile.tasks?.[i];
    if (!task || !Number.isFinite(task.at)) return;
    const file = new Blob([calendarText(task)], { type: 'text/calendar' });
    try {
      const name = await window.download68(file, 'tavi.ics');
      toast(`Файл «${name}» в загрузках`);
    } catch (e) {
      toast(e?.message || 'Не удалось сохранить файл');
    }
  }

  // ---- changing the list ----

  function editTask(i, remove) {
    const list = (Array.isArray(profile.tasks) ? profile.tasks : []).slice();
    if (!list[i]) return Promise.resolve(false);
    if (remove) list.splice(i, 1);
    else list[i] = { ...list[i], done: !list[i].done };
    return window.saveProfile({ tasks: list });
  }

  // A message for a task the form cannot take, else the saved answer.
  function addTask(title, at, now = Date.now()) {
    const t = String(title ?? '').trim();
    if (!t || !Number.isFinite(at) || at <= now) return Promise.resolve(REFUSED);
    if ([...t].length > TITLE_MAX) return Promise.resolve(TOO_LONG);
    const list = Array.isArray(profile.tasks) ? profile.tasks : [];
    if (list.length >= TASKS_MAX) return Promise.resolve(FULL);
    return window.saveProfile({ tasks: [...list, { id: crypto.randomUUID(), title: t, at, done: false }] }).then(() => '');
  }

  // ---- the panel ----

  const DONE_ICON = '<svg class="icon" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" focusable="false"><path d="M2.5 12.5l4 4 8-9M9.5 15.5l1 1 8-9" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/></svg>';

  function taskRows() {
    const all = Array.isArray(profile.tasks) ? profile.tasks : [];
    const rows = all.map((t, i) => [t, i]).filter(([t]) => t && typeof t.title === 'string' && Number.isFinite(t.at))
      .sort(([a], [b]) => Number(!!a.done) - Number(!!b.done) || a.at - b.at);
    if (!rows.length) return '<p class="note">Напоминаний пока нет. Добавь первое дело выше.</p>';
    return `<ul class="tasks14">${rows.map(([t, i]) => {
      const when = `${dayMonth(t.at)}, ${localStamp(t.at).slice(11)}`;
      return `<li class="task14${t.done ? ' done14' : ''}"><button type="button" class="iconButton" data-task14="toggle" data-i="${i}" aria-label="Отметить выполнение" aria-pressed="${!!t.done}">${t.done ? DONE_ICON : svgIcon('clock', 20)}</button>
<span class="what14">${t.done ? `<s>${esc(t.title)}</s>` : esc(t.title)}<small>${esc(when)}</small></span>
<button type="button" data-task14="ics" data-i="${i}">В календарь</button><button type="button" data-task14="remove" data-i="${i}">Удалить</button></li>`;
    }).join('')}</ul>`;
  }

  function panelHtml(title, at, now) {
    const open = tasks().some((t) => !t.done);
    return `<section id="chatPanel" class="panel57 tasks14Panel" data-kind="tasks" aria-label="Сводка и напоминания"><div class="panelHead57"><h2>Сводка и напоминания</h2>
<button type="button" class="iconButton" data-panel57="close" aria-label="Закрыть">${svgIcon('close', 18)}</button></div>
<div class="head14"><small>СВОДКА · ${esc(dayMonth(now))}</small><h3>${open ? 'План на день' : 'Время для новых планов'}</h3><p id="summary14">${esc(summary(now))}</p></div>
<form class="taskForm" novalidate><label>О чём напомнить?<input id="taskTitle14" maxlength="${TITLE_MAX}" placeholder="Например, созвон с командой" value="${esc(title)}"></label>
<div class="row14"><input type="datetime-local" id="taskAt14" aria-label="Дата и время" value="${esc(localStamp(at ?? now + HOUR))}"><button type="submit" class="primary">Добавить</button></div>
<p class="alert57" role="alert" hidden></p></form>
<h3>Напоминания</h3><div id="tasks14">${taskRows()}</div>
<h3>Ежедневная сводка</h3><div class="row14 daily14"><label class="check57"><input type="checkbox" id="taskDaily14"${profile.daily ? ' checked' : ''}> Напоминать о плане дня</label>
<label>Время сводки <input type="time" id="taskTime14" value="${esc(/^\d\d:\d\d$/.test(profile.time) ? profile.time : '09:00')}"></label><button type="button" data-task14="daily">Сохранить</button></div>
<p class="note">Время местное. Уведомления работают при открытом приложении. Пропущенные напоминания появятся при входе. Для сигналов вне приложения добавь дело в календарь кнопкой рядом с ним.</p></section>`;
  }

  function tasksPanel(title = '', at = null) {
    window.closeSelect?.();
    if (routeOf(location.hash)[0] !== 'chat' || !document.getElementById('chat68')) window.goChat?.();
    // A saved profile rebuilds the open panel in place: only a panel newly opened fades in.
    const rebuilt = document.querySelector('#chatPanel[data-kind="tasks"]');
    document.getElementById('chatPanel')?.remove();
    const thread = document.getElementById('thread68');
    if (!thread) return;
    thread.querySelector('.welcome68')?.setAttribute('hidden', '');
    thread.insertAdjacentHTML('beforeend', panelHtml(String(title ?? ''), Number.isFinite(at) ? at : null, Date.now()));
    const panel = document.getElementById('chatPanel');
    if (!rebuilt && !window.matchMedia?.(STILL).matches) panel.classList.add('fade14');
    thread.scrollTop += panel.getBoundingClientRect().top - thread.getBoundingClientRect().top - 12;
    const field = document.getElementById('taskTitle14');
    field.focus();
    field.setSelectionRange?.(field.value.length, field.value.length);
  }

  const beforePanel = window.chatPanel;
  window.chatPanel = (kind, title, at) => (kind === 'tasks' ? tasksPanel(title, at) : beforePanel?.(kind));

  function panelError(text) {
    const line = document.querySelector('#chatPanel .alert57');
    if (!line) return toast(text);
    line.textContent = text;
    line.hidden = !text;
  }

  document.addEventListener('submit', async (e) => {
    if (!e.target.closest?.('#chatPanel .taskForm')) return;
    e.preventDefault();
    const error = await addTask(document.getElementById('taskTitle14').value, parseStamp(document.getElementById('taskAt14').value));
    if (error) panelError(error);
  });
  document.addEventListener('click', (e) => {
    const b = e.target.closest?.('#chatPanel [data-task14]');
    if (!b) return;
    const i = Number(b.dataset.i);
    if (b.dataset.task14 === 'toggle') editTask(i, false);
    else if (b.dataset.task14 === 'remove') editTask(i, true);
    else if (b.dataset.task14 === 'ics') calendarTask(i);
    else if (b.dataset.task14 === 'daily') {
      const time = document.getElementById('taskTime14').value;
      if (!/^\d\d:\d\d$/.test(time)) return panelError('Выбери время');
      window.saveProfile({ daily: document.getElementById('taskDaily14').checked, time });
    }
  });

  // ---- the check ----

  // Ids of shown notices: the ids of tasks that still exist are never dropped, so overdue
  // reminders stay quiet however many there are; of the daily ids the last week is kept.
  const NOTICE_DAYS = 7;
  let seen = { key: '', text: null, ids: new Set() };
  function shownIds(key) {
    const text = getLocal(key);
    if (seen.key !== key || seen.text !== text) {
      let list;
      try { list = JSON.parse(text ?? '[]'); } catch { list = []; }
      seen = { key, text, ids: new Set(Array.isArray(list) ? list.filter((x) => typeof x === 'string') : []) };
    }
    return seen.ids;
  }
  function keepIds(key, ids) {
    const live = new Set(tasks().map(taskId));
    const dates = [...ids].filter((id) => /^\d{4}-\d\d-\d\d$/.test(id)).slice(-NOTICE_DAYS);
    const kept = [...ids].filter((id) => live.has(id) || dates.includes(id));
    const text = JSON.stringify(kept);
    setLocal(key, text);
    seen = { key, text, ids: new Set(kept) };
  }

  function systemNotice(text) {
    if (pref.alerts === false || window.Notification?.permission !== 'granted') return;
    try {
      const n = new window.Notification('Тави · Напоминания', { body: text, tag: 'tavi-tasks' });
      n.onclick = () => {
        window.focus();
        window.chatPanel('tasks');
      };
    } catch {
      // The toast has said it already.
    }
  }

  const beforeDay = window.checkDay;
  function checkDay(now = Date.now()) {
    if (window.taviQuiet) return [];
    try { beforeDay?.(); } catch { /* the delivery reports its own failures */ }
    if (!account.code) return [];
    const notices = [];
    const stamp = localStamp(now);
    // The digest is written only when it is going to be shown.
    if (profile.daily && stamp.slice(11) >= (/^\d\d:\d\d$/.test(profile.time) ? profile.time : '09:00')) {
      notices.push([stamp.slice(0, 10), () => morningText(now)]);
    }
    const { open } = sorted();
    const due = before(open, now, (o) => o[0], true);
    for (let k = 0; k < due; k++) notices.push([open[k][1], open[k][2]]);
    const line = document.getElementById('summary14');
    const text = line && summary(now);
    if (line && line.textContent !== text) line.textContent = text;
    const key = 'taviNotices' + account.code;
    const shown = shownIds(key);
    const fresh = notices.filter(([id]) => !shown.has(id));
    if (!fresh.length) return [];
    keepIds(key, [...shown, ...fresh.map(([id]) => id)]);
    const shownText = fresh.map(([, t]) => (typeof t === 'function' ? t() : t)).join(' · ');
    toast(shownText);
    systemNotice(shownText);
    return fresh.map(([id]) => id);
  }

  Object.assign(window, { summary, morningText, reminderPhrase, calendarText, calendarTask, editTask, addTask, chatShortcut, checkDay });
})();
