// Projects: their own threads, instructions and small text materials, the context they add to
// questions asked inside them, the project list page and the editor.
//
// Globals: project, projectData, enterProject, projectPage, projectEdit, PROJECT_LIMITS.

var PROJECT_LIMITS = { name: 60, notes: 1800, files: 6, fileName: 80, text: 5000, fileBytes: 20000, context: 11500 };

(() => {
  const L = PROJECT_LIMITS;
  const FILES_REFUSED = 'Проверь формат и объём файлов. Максимум 6 файлов.';
  const NO_ROOM = 'Недостаточно места в браузере';
  const projects = () => (Array.isArray(db.projects) ? db.projects.filter((p) => p && typeof p.id === 'string') : []);
  const firstRow = (thread) => (Array.isArray(thread?.[0]) ? thread[0] : null);
  const threadsOf = (id) => db.chats.filter((t) => firstRow(t) && (firstRow(t)[5] || '') === id);
  const cut = (text, n) => String(text ?? '').slice(0, n);

  function project() {
    return projectId ? projects().find((p) => p.id === projectId) || null : null;
  }

  // The open project as JSON for the model, with its recent discussions. Over the limit, whole
  // entries leave (older discussions first, then files from the end, then the notes shorten),
  // so the text stays valid JSON.
  function projectData() {
    const p = project();
    if (!p) return '';
    const recent = threadsOf(p.id).filter((t) => t !== chat).slice(0, 3).map((t) =>
      t.filter((r) => Array.isArray(r) && !r[4] && !(Array.isArray(r[3]) && r[3].length)).slice(-2).map((r) => [cut(r[0], 300), cut(r[1], 300)]));
    const data = {
      id: p.id,
      name: cut(p.name, L.name),
      notes: cut(p.notes, L.notes),
      files: (Array.isArray(p.files) ? p.files : []).filter((f) => f && typeof f.name === 'string').map((f) => ({ name: f.name, text: String(f.text ?? '') })),
      recent,
    };
    let text = JSON.stringify(data);
    while (text.length > L.context) {
      if (data.recent.length) data.recent.pop();
      else if (data.files.length) data.files.pop();
      else data.notes = data.notes.slice(0, Math.max(0, data.notes.length - (text.length - L.context)));
      text = JSON.stringify(data);
    }
    return text;
  }

  function enterProject(id) {
    projectId = projects().some((p) => p.id === id) ? id : '';
    window.start();
  }

  function projectPage() {
    const list = projects();
    const rows = list.map((p) => `<div class="project55"><button type="button" class="hubRow" data-project55="open" data-id="${esc(p.id)}">${svgIcon('folder')}<span>${esc(p.name)}<small>Чатов · ${threadsOf(p.id).length} · Файлов · ${Array.isArray(p.files) ? p.files.length : 0}</small></span></button>
<button type="button" class="iconButton" data-project55="edit" data-id="${esc(p.id)}" aria-label="Изменить проект «${esc(p.name)}»">${svgIcon('pen', 18)}</button></div>`).join('');
    return `<section class="page"><div class="pageHead"><h1>Проекты</h1><a class="toChat" href="#chat">В чат</a></div>
<p class="note">У каждого проекта свои чаты, инструкции и материалы. Ответы внутри проекта учитывают его материалы и недавние обсуждения вместо личной памяти.</p>
<div class="actions"><button type="button" class="primary" data-project55="new">Новый проект</button>${projectId ? '<button type="button" data-project55="leave">В личный чат</button>' : ''}</div>
<div class="rows projects55">${rows || '<p class="none">Пока нет проектов</p>'}</div></section>`;
  }

  // The store refused: the list goes back as it was.
  function keep(before) {
    try {
      save();
      return true;
    } catch {
      db.projects = before;
      toast(NO_ROOM);
      return false;
    }
  }

  const textOf = (file) => (typeof file.text === 'function' ? file.text() : new Response(file).text());

  function projectEdit(id) {
    const old = projects().find((p) => p.id === id) || null;
    let files = old && Array.isArray(old.files) ? old.files.map((f) => ({ name: String(f.name), text: String(f.text ?? '') })) : [];
    const m = popup(`<h2>${old ? 'Материалы проекта' : 'Новый проект'}</h2>
<form id="projectForm55" class="form55">
<label>Название<input id="projectName55" required maxlength="${L.name}" value="${esc(old?.name || '')}"></label>
<label>Инструкции и заметки<textarea id="projectNotes55" maxlength="${L.notes}" rows="5">${esc(old?.notes || '')}</textarea></label>
<p class="note">До 6 файлов TXT, MD или CSV, всего до 5 000 символов. При отправке сообщения модель получит их текст.</p>
<div id="projectFiles55" class="chips55"></div>
<input type="file" id="projectPick55" accept=".txt,.md,.csv" multiple hidden>
<p id="projectStatus55" class="status55" role="status"></p>
<div class="actions"><button type="button" id="projectAdd55">Добавить файлы</button><button type="submit" class="primary">Сохранить и открыть</button>
${old ? '<button type="button" id="projectDrop55" class="danger">Удалить проект с чатами</button>' : ''}</div></form>`);
    const status = (t) => { m.querySelector('#projectStatus55').textContent = t; };
    const paint = () => {
      m.querySelector('#projectFiles55').innerHTML = files.map((f, k) => `<button type="button" class="chip55" data-k="${k}" aria-label="Убрать ${esc(f.name)}">${esc(f.name)} ×</button>`).join('');
    };
    paint();
    m.querySelector('#projectFiles55').addEventListener('click', (e) => {
      const k = e.target.closest('[data-k]')?.dataset.k;
      if (k !== undefined) { files.splice(Number(k), 1); paint(); }
    });
    const pick = m.querySelector('#projectPick55');
    m.querySelector('#projectAdd55').addEventListener('click', () => pick.click());
    pick.addEventListener('change', async () => {
      const chosen = [...pick.files];
      pick.value = '';
      status('');
      for (const file of chosen) {
        const total = files.reduce((n, f) => n + f.text.length, 0);
        if (!/\.(txt|csv|md)$/i.test(file.name) || file.size > L.fileBytes || files.length >= L.files) { status(FILES_REFUSED); break; }
        let text;
        try { text = await textOf(file); } catch { status(FILES_REFUSED); break; }
        if (total + text.length > L.text) { status(FILES_REFUSED); break; }
        files.push({ name: file.name.slice(0, L.fileName), text });
      }
      paint();
    });
    m.querySelector('#projectForm55').addEventListener('submit', (e) => {
      e.preventDefault();
      const name = m.querySelector('#projectName55').value.trim().slice(0, L.name);
      if (!name) return status('Укажи название проекта');
      const item = { ...(old || {}), id: old?.id || crypto.randomUUID(), name, notes: m.querySelector('#projectNotes55').value.trim().slice(0, L.notes), files };
      const before = Array.isArray(db.projects) ? db.projects : [];
      db.projects = [item, ...before.filter((p) => p?.id !== item.id)];
      if (!keep(before)) return;
      closeModal();
      if (projectId === item.id) render();
      else enterProject(item.id);
    });
    m.querySelector('#projectDrop55')?.addEventListener('click', async () => {
      if (!(await ask68('Удалить проект, его материалы и все его чаты?', 'Удалить'))) return;
      const before = db.projects;
      const chats = db.chats;
      const gone = threadsOf(old.id);
      db.projects = projects().filter((p) => p.id !== old.id);
      db.chats = chats.filter((t) => !gone.includes(t));
      try {
        save();
      } catch {
        db.projects = before;
        db.chats = chats;
        return toast(NO_ROOM);
      }
      const ids = gone.flatMap((t) => t.flatMap((r) => (Array.isArray(r?.[3]) ? r[3].map((a) => a?.id).filter(Boolean) : [])));
      if (ids.length) window.deleteFiles?.(ids)?.catch?.(() => {});
      closeModal();
      if (projectId === old.id || gone.includes(chat)) enterProject('');
      else render();
    });
  }

  document.addEventListener('click', (e) => {
    const b = e.target.closest?.('[data-project55]');
    if (!b) return;
    const act = b.dataset.project55;
    if (act === 'new') projectEdit('');
    else if (act === 'edit') projectEdit(b.dataset.id);
    else if (act === 'open') enterProject(b.dataset.id);
    else if (act === 'leave') enterProject('');
  });

  Object.assign(window, { project, projectData, enterProject, projectPage, projectEdit });
})();
