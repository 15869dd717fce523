// What the chat offers beyond sending: the answer's tools (retry, branching, pins, search in
// the thread), the private dialog, the chat search, and deleting all chats with the short
// backup in this tab.
//
// Globals: tools68, retry68, fork68, editBranch68, continueFrom68, pin68, threadHits,
// threadSearch, searchButton, privateChat, searchChats, chatSearch, deleteChats, restoreChats.

(() => {
  const RETRY_REFUSED = 'Повтор доступен для текстового вопроса';
  const NO_ANSWER = 'Войди в облачный аккаунт';
  const REPLACE = 'Заменить текущий черновик?';
  const BACKUP_MS = 600000;
  const cut = (text, n) => String(text ?? '').slice(0, n);
  const hasFiles = (row) => Array.isArray(row?.[3]) && row[3].length > 0;
  const projectText = () => (typeof window.projectData === 'function' ? String(window.projectData() || '') : '');
  const focusComposer = () => document.querySelector('#composer textarea')?.focus();

  // ---- branching ----

  // A copy of rows (and end) becomes a new thread first in the list with its own id.
  function fork68(rows, end) {
    const copy = JSON.parse(JSON.stringify(rows || []));
    if (end) copy.push(end);
    if (copy.length) {
      copy[0][6] = crypto.randomUUID();
      db.chats.unshift(copy);
      try {
        save();
      } catch (e) {
        db.chats.shift();
        toast(e?.message || SAVE_REFUSED);
        return false;
      }
    }
    chat = copy.length ? copy : null;
    selected = -1;
    pending = [];
    closeModal();
    window.goChat();
    focusComposer();
    return true;
  }

  async function replaceDraft() {
    return !(draft.trim() || pending.length) || ask68(REPLACE, 'Заменить');
  }

  async function editBranch68(i, thread = chat) {
    const row = thread?.[i];
    if (!row || !(await replaceDraft()) || chat !== thread) return;
    const before = draft;
    draft = typeof row[0] === 'string' ? row[0] : '';
    if (!fork68(thread.slice(0, i))) return void (draft = before);
    setLocal('draft:' + dbKey, draft);
    const area = document.querySelector('#composer textarea');
    if (area) area.value = draft;
  }

  async function continueFrom68(i, thread = chat) {
    if (!thread?.[i] || !(await replaceDraft()) || chat !== thread) return;
    const before = draft;
    draft = '';
    if (!fork68(thread.slice(0, i + 1))) return void (draft = before);
    removeLocal('draft:' + dbKey);
  }

  function pin68(i, thread = chat) {
    const row = thread?.[i];
    if (!row) return;
    const was = !!row[8];
    while (row.length < 8) row.push(row.length === 3 ? [] : row.length === 7 ? [] : null);
    row[8] = !was;
    try {
      save();
    } catch (e) {
      row[8] = was;
      return toast(e?.message || SAVE_REFUSED);
    }
    render();
  }

  // Retry in a new branch with another model; the old thread stays as it was.
  async function retry68(i, m, thread = chat, button = null) {
    const row = thread?.[i];
    const q = typeof row?.[0] === 'string' ? row[0].trim() : '';
    if (busy || chat !== thread || !MODELS[m] || !q || hasFiles(row)) return toast(RETRY_REFUSED);
    busy = true;
    if (button) button.disabled = true;
    try {
      const history = thread.slice(Math.max(0, i - 5), i).filter(Array.isArray).map((r) => [cut(r[0], 1100), cut(r[1], 1100)]);
      const answer = await callApi('chat', { model: m, text: q, gatewayId: modelSlot(m), history, project: projectText() });
      if (typeof answer?.answer !== 'string') throw new Error(NO_ANSWER);
      if (chat !== thread) return;
      const facts = Array.isArray(answer.facts) ? answer.facts : [];
      fork68(thread.slice(0, i), [q, answer.answer, MODELS[m].name, [], null, row[5] || '', null, facts, false, []]);
    } catch (e) {
      toast(e?.message || NO_ANSWER);
    } finally {
      busy = false;
      if (button?.isConnected) button.disabled = false;
    }
  }

  // The dialog "Сообщение" under an answer.
  function tools68(i) {
    const thread = chat;
    const row = thread?.[i];
    if (!Array.isArray(row)) return;
    const q = typeof row[0] === 'string' ? row[0] : '';
    const auto = window.TaviEngine?.route?.(q, window.TaviEngine?.modes?.[db.engine] ? db.engine : 'auto', slots) ?? defaultModel();
    const options = MODELS.map((m, k) => (modelAvailable(k) ? `<option value="${k}"${k === auto ? ' selected' : ''}>${esc(m.name)}</option>` : '')).join('');
    const docs = typeof window.files68 === 'function' ? '<button type="button" data-tool="doc">Создать документ из ответа</button>' : '';
    const m = popup(`<h2>Сообщение</h2><p class="quote68">${esc(q.slice(0, 120))}</p>
<div class="menu68"><button type="button" data-tool="edit">Изменить вопрос в новой ветке</button>
<button type="button" data-tool="continue">Продолжить отсюда</button>
<button type="button" data-tool="pin">${row[8] ? 'Открепить' : 'Закрепить'}</button>
<button type="button" data-tool="find">Найти в диалоге</button>${docs}</div>
<h3 class="sub68">Ответить заново в новой ветке</h3>
<div class="retry68"><select id="retryModel68" aria-label="Модель">${options}</select><button type="button" class="primary" data-tool="retry">Повторить · 1 ответ</button></div>`);
    m.querySelector('.box').addEventListener('click', (e) => {
      const b = e.target.closest('[data-tool]');
      if (!b) return;
      const act = b.dataset.tool;
      if (act === 'edit') editBranch68(i, thread);
      else if (act === 'continue') continueFrom68(i, thread);
      else if (act === 'pin') pin68(i, thread);
      else if (act === 'find') threadSearch();
      else if (act === 'doc') { closeModal(); window.files68(String(row[1] ?? '')); }
      else if (act === 'retry') {
        const value = m.querySelector('#retryModel68').value;
        retry68(i, value === '' ? NaN : Number(value), thread, b);
      }
    });
  }

  // ---- search in the thread ----

  // Rows whose question and answer, joined by " · ", contain the query; pinned rows first.
  function threadHits(thread, query) {
    const q = String(query ?? '').trim().toLowerCase();
    const hits = [];
    (thread || []).forEach((row, i) => {
      if (!Array.isArray(row)) return;
      const text = `${row[0] ?? ''} · ${row[1] ?? ''}`;
      const at = text.toLowerCase().indexOf(q);
      if (at < 0) return;
      hits.push({ i, pinned: !!row[8], text: (row[8] ? '★ ' : '') + text.slice(Math.max(0, at - 30), at + 110) });
    });
    return [...hits.filter((h) => h.pinned), ...hits.filter((h) => !h.pinned)];
  }

  function threadSearch(initial = '') {
    if (!chat) return;
    const thread = chat;
    const m = popup(`<h2>В этом диалоге</h2><input type="search" id="find68" class="find68" placeholder="Поиск по вопросам и ответам" aria-label="Поиск по вопросам и ответам">
<div id="hits68" class="hits68"></div>`);
    const input = m.querySelector('#find68');
    const list = m.querySelector('#hits68');
    input.value = initial;
    const paint = () => {
      const hits = threadHits(thread, input.value);
      list.innerHTML = hits.length
        ? hits.map((h) => `<button type="button" class="hit68" data-hit="${h.i}">${esc(h.text)}</button>`).join('')
        : '<p class="none68">Совпадений нет</p>';
    };
    input.addEventListener('input', paint);
    list.addEventListener('click', (e) => {
      const b = e.target.closest('[data-hit]');
      if (!b) return;
      closeModal();
      if (chat !== thread) return;
      const target = document.querySelector(`#thread68 .pair68[data-row="${b.dataset.hit}"] .ask68`);
      target?.scrollIntoView?.({ block: 'center' });
      target?.closest('.pair68')?.classList.add('found68');
    });
    paint();
    input.focus();
  }

  // The button above the first question, with the count of pinned rows.
  function searchButton() {
    const thread = document.getElementById('thread68');
    if (!chat || !thread || thread.querySelector('.threadFind68')) return;
    const pins = chat.filter((r) => Array.isArray(r) && r[8]).length;
    thread.insertAdjacentHTML('afterbegin', `<button type="button" class="threadFind68" data-find68>${svgIcon('search', 16)}<span>Поиск в диалоге${pins ? ' · ★ ' + pins : ''}</span></button>`);
  }
  document.addEventListener('click', (e) => {
    if (e.target.closest?.('[data-find68]')) threadSearch();
  });

  // ---- the private dialog ----

  function privateChat() {
    const turns = [];
    const m = popup(`<h2>Временный диалог</h2><p class="note">Без памяти, сохранения в истории и синхронизации. Текст текущего диалога отправляется модели.</p>
<div id="privateLog68" class="log68" aria-live="polite"></div>
<form id="privateForm68" class="privateForm68"><textarea maxlength="12000" rows="3" aria-label="Сообщение" required></textarea><button type="submit" class="primary">Отправить</button></form>`);
    const box = m.querySelector('.box');
    const form = box.querySelector('form');
    const area = form.querySelector('textarea');
    const log = box.querySelector('#privateLog68');
    let sending = false;
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const text = area.value.trim();
      if (!text || sending) return;
      sending = true;
      form.querySelector('button').disabled = true;
      try {
        const chosen = pickModel(text);
        const answer = await callApi('chat', { private68: true, model: chosen, text, gatewayId: modelSlot(chosen), history: turns.slice(-4) });
        if (typeof answer?.answer !== 'string') throw new Error(NO_ANSWER);
        if (!box.isConnected || !m.open) return;
        turns.push([text, answer.answer]);
        if (area.value.trim() === text) area.value = '';
        log.insertAdjacentHTML('beforeend', `<div class="turn68"><p><b>${esc(text)}</b></p><p class="plain68">${esc(answer.answer)}</p></div>`);
        log.lastElementChild.scrollIntoView?.({ block: 'end' });
      } catch (err) {
        toast(err?.message || NO_ANSWER);
      } finally {
        sending = false;
        form.querySelector('button').disabled = false;
      }
    });
    area.focus();
  }

  // ---- the chat search ----

  const inProject = (thread) => Array.isArray(thread) && Array.isArray(thread[0]) && (thread[0][5] || '') === projectId;

  // Threads of the open project with their first row that matches: {i, title, line, field}.
  function searchChats(query) {
    const q = String(query ?? '').trim().toLowerCase();
    const out = [];
    db.chats.forEach((thread, i) => {
      if (!inProject(thread)) return;
      const title = typeof thread[0][0] === 'string' && thread[0][0].trim() ? thread[0][0].trim() : (thread[0][3]?.[0]?.name || 'Вложение');
      if (!q) return out.push({ i, title, line: cut(thread[0][1], 130) });
      for (const row of thread) {
        if (!Array.isArray(row)) continue;
        for (const field of [row[0], row[1]]) {
          const text = typeof field === 'string' ? field : '';
          const at = text.toLowerCase().indexOf(q);
          if (at < 0) continue;
          const from = Math.max(0, at - 30);
          return out.push({ i, title, line: (from > 0 ? '…' : '') + text.slice(from, from + 130) });
        }
      }
    });
    return out;
  }

  // The text with every match of the query marked.
  function marked(text, query) {
    const q = String(query ?? '').trim().toLowerCase();
    const t = String(text ?? '');
    if (!q) return esc(t);
    const low = t.toLowerCase();
    let out = '';
    let from = 0;
    for (let at = low.indexOf(q); at >= 0; at = low.indexOf(q, from)) {
      out += esc(t.slice(from, at)) + '<mark>' + esc(t.slice(at, at + q.length)) + '</mark>';
      from = at + q.length;
    }
    return out + esc(t.slice(from));
  }

  function chatSearch() {
    const m = popup(`<h2>Поиск</h2><input type="search" id="chatFind68" class="find68" placeholder="${projectId ? 'Поиск в проекте' : 'Поиск по чатам'}" aria-label="${projectId ? 'Поиск в проекте' : 'Поиск по чатам'}">
<p id="findStatus68" class="findStatus68" role="status"></p><div id="found68" class="found68" role="listbox" aria-label="Диалоги"></div>`);
    m.classList.add('search68');
    const input = m.querySelector('#chatFind68');
    const status = m.querySelector('#findStatus68');
    const list = m.querySelector('#found68');
    let current = 0;
    const items = () => [...list.querySelectorAll('[data-open]')];
    const mark = () => items().forEach((b, k) => b.setAttribute('aria-selected', String(k === current)));
    const paint = () => {
      const query = input.value;
      const any = db.chats.some(inProject);
      const hits = any ? searchChats(query) : [];
      if (!any) status.textContent = 'Здесь можно искать по вопросам и ответам Тави.';
      else if (!query.trim()) status.textContent = 'Недавние диалоги';
      else status.textContent = hits.length ? 'Найдено · ' + hits.length : 'Совпадений нет. Попробуй другое слово.';
      list.innerHTML = hits.map((h) => `<button type="button" role="option" class="found68row" data-open="${h.i}"><b>${marked(h.title.slice(0, 85), query)}</b><span>${marked(h.line, query)}</span></button>`).join('');
      current = 0;
      mark();
    };
    const open = (b) => {
      if (!b) return;
      closeModal();
      openChat(Number(b.dataset.open));
    };
    input.addEventListener('input', paint);
    input.addEventListener('keydown', (e) => {
      const all = items();
      if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && all.length) {
        e.preventDefault();
        current = (current + (e.key === 'ArrowDown' ? 1 : -1) + all.length) % all.length;
        mark();
        all[current].scrollIntoView?.({ block: 'nearest' });
      } else if (e.key === 'Enter') {
        e.preventDefault();
        open(all[current]);
      }
    });
    list.addEventListener('click', (e) => open(e.target.closest('[data-open]')));
    paint();
    input.focus();
  }

  // ---- deleting all chats ----

  let backupTimer = 0;
  async function deleteChats() {
    if (!(await ask68('Удалить все чаты и вложения в этом браузере?', 'Удалить'))) return;
    const key = 'trash68:' + dbKey;
    const keep = db.chats.length > 0 && (await ask68('Оставить резервную копию текста на десять минут в этой вкладке?', 'Оставить копию', 'Не оставлять'));
    const before = db.chats;
    const ids = [];
    for (const thread of before) for (const row of Array.isArray(thread) ? thread : []) {
      if (hasFiles(row)) for (const a of row[3]) if (a && typeof a.id === 'string') ids.push(a.id);
    }
    try {
      if (keep) {
        const backup = JSON.stringify({ until: Date.now() + BACKUP_MS, chats: before.map((t) => t.map((r) => (Array.isArray(r) ? [r[0], r[1], r[2], [], ...r.slice(4)] : r))) });
        if (!setSession(key, backup)) throw new Error('backup');
        clearTimeout(backupTimer);
        backupTimer = setTimeout(() => { if (getSession(key) === backup) removeSession(key); }, BACKUP_MS);
      } else {
        removeSession(key);
      }
      await deleteFiles(ids);
      db.chats = [];
      save();
    } catch {
      db.chats = before;
      return toast('Не удалось очистить хранилище');
    }
    start();
  }

  function restoreChats() {
    const key = 'trash68:' + dbKey;
    const backup = readJson(key, null, true);
    if (!backup || !(Number(backup.until) > Date.now()) || !Array.isArray(backup.chats)) {
      removeSession(key);
      return toast('Нет недавних удалений в этой вкладке');
    }
    const before = db.chats;
    db.chats = [...backup.chats.filter(Array.isArray), ...before];
    try {
      save();
    } catch (e) {
      db.chats = before;
      return toast(e?.message || SAVE_REFUSED);
    }
    removeSession(key);
    closeModal();
    window.goChat();
  }

  Object.assign(window, {
    tools68, retry68, fork68, editBranch68, continueFrom68, pin68, threadHits, threadSearch, searchButton, privateChat,
    searchChats, chatSearch, deleteChats, restoreChats,
  });
})();
