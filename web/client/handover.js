// What the quick panel hands to this page through shared page storage: its threads
// (tavi:handoff:<code>:<id>), the request to open one with a draft (tavi:expand:<code>) and a
// skill made there (quickSkill:<code>).
//
// Globals: importQuick, openMiniThread, takeSkills.
(() => {
  'use strict';
  const MOVE_FAILED = 'Не удалось перенести разговор. Проверь место в браузере.';
  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

  const threadId = (thread) => (Array.isArray(thread) && Array.isArray(thread[0]) ? thread[0][6] : undefined);

  // Rows the panel builds: text in the first three positions and no attachments.
  function validRows(rows, id) {
    return Array.isArray(rows) && rows.length > 0 && threadId(rows) === id && rows.every((r) =>
      Array.isArray(r) && typeof r[0] === 'string' && typeof r[1] === 'string' && typeof r[2] === 'string' &&
      Array.isArray(r[3]) && r[3].length === 0);
  }

  function storedKeys(prefix) {
    const keys = [];
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i);
        if (k && k.startsWith(prefix)) keys.push(k);
      }
    } catch { /* storage refused: nothing to import */ }
    return keys;
  }

  function refreshList() {
    if (projectId || window.dialogOpen?.()) return;
    window.render?.();
  }

  function importQuick() {
    if (!account.code || !dbKey) return;
    const prefix = 'tavi:handoff:' + account.code + ':';
    let added = false;
    for (const key of storedKeys(prefix)) {
      const id = key.slice(prefix.length);
      let rows;
      try { rows = JSON.parse(getLocal(key)); } catch { continue; }
      if (!validRows(rows, id)) continue;
      if (db.chats.some((t) => threadId(t) === id)) {
        removeLocal(key);
        continue;
      }
      db.chats.unshift(rows);
      try {
        save();
      } catch {
        db.chats.shift();
        toast(MOVE_FAILED);
        continue;
      }
      removeLocal(key);
      added = true;
    }
    if (added) refreshList();
  }

  function openMiniThread() {
    if (!account.code || !dbKey) return;
    importQuick();
    const key = 'tavi:expand:' + account.code;
    const text = getLocal(key);
    if (text === null) return;
    removeLocal(key);
    let request;
    try { request = JSON.parse(text); } catch { return; }
    if (!request || typeof request !== 'object' || !(Date.now() - Number(request.time) <= 60000)) return;
    const given = typeof request.draft === 'string' ? request.draft.slice(0, 11000) : '';
    const id = typeof request.id === 'string' ? request.id : '';
    const thread = id ? db.chats.find((t) => threadId(t) === id) : null;
    if (id && !thread) return toast('Открой быстрый чат и повтори перенос');
    if (busy || pending.length || (draft.trim() && draft !== given)) return toast('Сохрани текущий черновик. Быстрый диалог доступен в истории.');
    projectId = '';
    selected = -1;
    chat = thread || null;
    draft = given;
    if (given) setLocal('draft:' + dbKey, given);
    window.goChat?.();
  }

  // A skill made in the panel joins the own skills; a value that can never be taken is
  // dropped too, or the panel could not make another one.
  function takeSkills() {
    if (!account.code || !dbKey) return;
    const key = 'quickSkill:' + account.code;
    const text = getLocal(key);
    if (text === null) return;
    let skill;
    try { skill = JSON.parse(text); } catch { skill = undefined; }
    if (!skill || typeof skill !== 'object' || typeof skill.id !== 'string' || !UUID.test(skill.id) ||
        typeof skill.title !== 'string' || typeof skill.text !== 'string') {
      removeLocal(key);
      return toast('Не удалось импортировать навык');
    }
    if (!Array.isArray(db.created)) db.created = [];
    if (!db.created.some((s) => s && s.id === skill.id)) {
      db.created.unshift({ id: skill.id, title: skill.title, text: skill.text, ai: skill.ai !== false, icon: window.SKILL_ICONS?.includes(skill.icon) ? skill.icon : '✨' });
      try {
        save();
      } catch (e) {
        db.created.shift();
        return toast(e.message);
      }
    }
    removeLocal(key);
    window.paintRoutines?.();
  }

  window.addEventListener('storage', (e) => {
    if (account.code && e.key === 'quickSkill:' + account.code && e.newValue !== null) takeSkills();
  });

  Object.assign(window, { importQuick, openMiniThread, takeSkills });
})();
