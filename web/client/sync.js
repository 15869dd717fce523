// The workspace sync: chats, projects, own skills and drafts merged three ways with the copy the
// service keeps, a revision at a time. Attachments never leave the device.
//
// Globals: CONSENT56, itemMark, signature, cloudView, combine, syncWorkspace, syncLater,
// changeSync, toggleSync, syncStatus, draft69, drafts69.
(() => {
  'use strict';
  const CONSENT56 = 'Передать текст чатов, свои навыки, проекты и их текстовые файлы в зашифрованное хранилище аккаунта? Черновики сообщений тоже будут передаваться. Включи синхронизацию на каждом устройстве. Вложения чата останутся здесь.';
  const CHANGED = 'Данные изменились';
  const OFFLINE = 'Нет соединения. Повторим позже.';
  // The router's words for a missing link or an answer that is not the service's.
  const UNREACHED = ['Нет связи', 'Проверь подключение и вход в аккаунт'];
  const DRAFTS_MAX = 20;
  const DRAFT_MAX = 12000;
  const PARTS = ['projects', 'chats', 'skills', 'drafts'];

  // ---- marks and the signature ----

  const signed32 = (n) => n | 0;

  // Two 32-bit hashes over the UTF-16 units of the item's JSON, and its length.
  function itemMark(item) {
    const text = JSON.stringify(item) ?? 'null';
    let a = 2166136261;
    let b = 5381;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      a = Math.imul(a ^ unit, 16777619) >>> 0;
      b = (Math.imul(b, 33) ^ unit) >>> 0;
    }
    return `${signed32(a)}:${signed32(b)}:${text.length}`;
  }

  const threadKey = (thread) => (Array.isArray(thread) && Array.isArray(thread[0]) ? thread[0][6] ?? null : null);
  const idKey = (item) => (item && typeof item === 'object' && (typeof item.id === 'string' || typeof item.id === 'number') ? String(item.id) : null);
  const keyOf = (part, item) => (part === 'chats' ? threadKey(item) : idKey(item));

  // Item key → item mark, each part under its own prefix so ids of different kinds never meet.
  function signature(data) {
    const out = {};
    for (const part of PARTS) {
      for (const item of Array.isArray(data?.[part]) ? data[part] : []) {
        const key = keyOf(part, item);
        if (key !== null) out[part + ':' + key] = itemMark(item);
      }
    }
    return out;
  }

  // ---- the document ----

  const list = (v) => (Array.isArray(v) ? v : []);
  const objects = (v) => list(v).filter((x) => x && typeof x === 'object' && !Array.isArray(x));

  // A row as the service keeps it: ten positions, texts as strings, no attachments.
  function plainRow(row) {
    const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
    return [text(row[0]), text(row[1]), text(row[2]) || 'Тави', [], row[4] ?? null, typeof row[5] === 'string' ? row[5] : '',
      row[6] ?? null, list(row[7]), row[8] === true, list(row[9])];
  }

  function plainThread(thread) {
    return list(thread).filter(Array.isArray).map(plainRow);
  }

  // Every thread gets an id of its own first: the id is its key on every device.
  function giveIds() {
    for (const thread of db.chats) {
      const first = thread[0];
      if (!Array.isArray(first) || (typeof first[6] === 'string' && first[6])) continue;
      while (first.length < 6) first.push(first.length === 4 ? null : first.length === 3 ? [] : '');
      first[6] = crypto.randomUUID();
    }
  }

  function cloudView() {
    giveIds();
    return {
      projects: objects(db.projects),
      chats: db.chats.map(plainThread).filter((t) => t.length),
      skills: objects(db.created),
      drafts: objects(db.drafts69),
    };
  }

  // What came from the service, in the same shape; anything of the wrong kind is left out.
  function remoteView(data) {
    return {
      projects: objects(data.projects),
      chats: list(data.chats).map(plainThread).filter((t) => t.length && typeof t[0][6] === 'string'),
      skills: objects(data.skills),
      drafts: objects(data.drafts),
    };
  }

  // ---- the three-way merge ----

  const sameRow = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const prefixOf = (short, long) => short.length <= long.length && short.every((row, i) => sameRow(row, long[i]));

  // Both sides changed the same item.
  function both(part, local, remote) {
    if (part === 'chats') {
      if (prefixOf(local, remote)) return [remote];
      if (prefixOf(remote, local)) return [local];
      const id = crypto.randomUUID();
      return [remote, local.map((row, i) => (i === 0 ? Object.assign([...row], { 6: id }) : row))];
    }
    const copy = { ...local, id: crypto.randomUUID() };
    if (part === 'skills') copy.title = String(local.title ?? '') + ' · копия';
    if (part === 'projects') copy.name = String(local.name ?? '') + ' · копия';
    return [remote, copy];
  }

  function mergePart(part, local, remote, base) {
    const baseMark = (item) => base[part + ':' + keyOf(part, item)];
    const remoteByKey = new Map();
    for (const item of remote) if (keyOf(part, item) !== null) remoteByKey.set(keyOf(part, item), item);
    const localKeys = new Set(local.map((item) => keyOf(part, item)));
    const localMarks = new Set(local.map(itemMark));
    const merged = [];
    for (const item of local) {
      const key = keyOf(part, item);
      const other = key === null ? undefined : remoteByKey.get(key);
      const mine = itemMark(item);
      if (!other) {
        if (key === null || mine !== baseMark(item)) merged.push(item);
        continue;
      }
      const theirs = itemMark(other);
      if (mine === theirs || theirs === baseMark(item)) merged.push(item);
      else if (mine === baseMark(item)) merged.push(other);
      else merged.push(...both(part, item, other));
    }
    const only = remote.filter((item) => {
      const key = keyOf(part, item);
      if (key === null) return !localMarks.has(itemMark(item));
      return !localKeys.has(key) && itemMark(item) !== baseMark(item);
    });
    return [...only, ...merged];
  }

  function combine(local, remote, base) {
    const out = {};
    for (const part of PARTS) out[part] = mergePart(part, list(local[part]), list(remote[part]), base && typeof base === 'object' ? base : {});
    return out;
  }

  // ---- applying a merge ----

  const sameSignature = (a, b) => {
    const ka = Object.keys(a);
    return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k]);
  };

  // The merged document becomes the workspace; rows keep their attachments where the local
  // thread has the same question at the same place.
  function applyMerged(merged) {
    const localThreads = new Map(db.chats.map((t) => [threadKey(t), t]));
    const openId = threadKey(chat);
    db.chats = merged.chats.map((thread) => {
      const before = localThreads.get(threadKey(thread));
      return thread.map((row, i) => {
        const old = before?.[i];
        if (Array.isArray(old) && old[0] === row[0] && Array.isArray(old[3])) return Object.assign([...row], { 3: old[3] });
        return row;
      });
    });
    db.projects = merged.projects;
    db.created = merged.skills;
    db.drafts69 = [...merged.drafts].sort((a, b) => (Number(b.at) || 0) - (Number(a.at) || 0)).slice(0, DRAFTS_MAX);
    chat = openId ? db.chats.find((t) => threadKey(t) === openId) || null : null;
    if (projectId && !db.projects.some((p) => p?.id === projectId)) projectId = '';
  }

  // The sync writes the record itself: save() would schedule another sync.
  const writeRecord = () => setLocal(dbKey, JSON.stringify(db));

  function snapshot() {
    return { chats: db.chats, projects: db.projects, created: db.created, drafts69: db.drafts69, syncRev: db.syncRev, syncBase: db.syncBase, chat, projectId };
  }
  function restore(s) {
    ({ chats: db.chats, projects: db.projects, created: db.created, drafts69: db.drafts69, syncRev: db.syncRev, syncBase: db.syncBase, chat, projectId } = s);
    for (const k of ['projects', 'created', 'drafts69', 'syncRev', 'syncBase']) if (s[k] === undefined) delete db[k];
  }

  function calmView() {
    const route = routeOf(location.hash)[0];
    if (!['chat', 'projects'].includes(route) && location.hash.replace(/^#/, '') !== '') return false;
    if (window.dialogOpen?.() || pending.length || draft.trim()) return false;
    const composer = document.querySelector('#pane textarea');
    return !composer?.value?.trim() && !window.userEditing?.();
  }

  // ---- one sync ----

  let status = '';
  let syncing = false;
  let again = false;
  let timer = 0;

  function setStatus(text) {
    status = text;
    document.querySelectorAll('[data-sync-status]').forEach((el) => { el.textContent = text; });
  }

  const canSync = () => signed18 && db.syncOn === true && !!dbKey && !busy && !window.dialogOpen?.();
  const clockTime = () => new Date().toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });

  async function syncWorkspace() {
    if (syncing) { again = true; return; }
    if (!canSync()) return;
    // This sync covers one a save had scheduled.
    clearTimeout(timer);
    syncing = true;
    again = false;
    const before = snapshot();
    try {
      const rev = Number.isInteger(db.syncRev) && db.syncRev >= 0 ? db.syncRev : 0;
      const pulled = await route18('sync', { action: 'pull', rev });
      if (!canSync()) return;
      const local = cloudView();
      const base = db.syncBase && typeof db.syncBase === 'object' ? db.syncBase : null;
      let merged = local;
      let changed = false;
      if (pulled.data && typeof pulled.data === 'object') {
        const remote = remoteView(pulled.data);
        merged = combine(local, remote, base || {});
        changed = !sameSignature(signature(merged), signature(local)) || JSON.stringify(merged) !== JSON.stringify(local);
        if (changed) applyMerged(merged);
        db.syncRev = Number(pulled.rev) || 0;
        db.syncBase = signature(remote);
      }
      if (changed || !base) {
        if (!writeRecord()) throw new Error(STORAGE_REFUSED);
        if (changed && calmView()) window.render?.();
      }
      const mine = signature(merged);
      if (!sameSignature(mine, db.syncBase || {})) {
        const pushed = await route18('sync', { action: 'push', rev: Number(pulled.rev) || 0, data: merged });
        db.syncRev = Number(pushed.rev) || 0;
        db.syncBase = mine;
        if (!writeRecord()) throw new Error(STORAGE_REFUSED);
      }
      setStatus('Синхронизировано · ' + clockTime());
    } catch (e) {
      const text = e?.message || '';
      if (text === STORAGE_REFUSED) restore(before);
      if (text === CHANGED) syncLater();
      setStatus(!text || UNREACHED.includes(text) ? OFFLINE : text);
    } finally {
      syncing = false;
      if (again) syncLater();
    }
  }

  function syncLater() {
    if (!signed18 || db.syncOn !== true) return;
    clearTimeout(timer);
    timer = setTimeout(() => { syncWorkspace().catch(() => {}); }, 650);
  }

  async function changeSync() {
    const on = db.syncOn !== true;
    if (on && !(await window.ask68(CONSENT56, 'Включить'))) return;
    const was = db.syncOn;
    db.syncOn = on;
    try {
      save();
    } catch (e) {
      if (was === undefined) delete db.syncOn;
      else db.syncOn = was;
      return toast(e.message);
    }
    if (!window.dialogOpen?.()) window.render?.();
    if (on) syncWorkspace().catch(() => {});
  }

  // ---- drafts across devices ----

  function writerId() {
    if (typeof db.writer69 !== 'string' || !db.writer69) db.writer69 = crypto.randomUUID();
    return db.writer69;
  }

  // On every input in the composer: this browser's draft, first in the list.
  function draft69(text) {
    if (db.syncOn !== true || !dbKey || pending.length || account.locked69) return;
    text = String(text ?? '');
    if (text.length > DRAFT_MAX) return;
    const id = writerId();
    const others = objects(db.drafts69).filter((d) => d.id !== id);
    db.drafts69 = text.trim() ? [{ id, text, at: Date.now() }, ...others.slice(0, DRAFTS_MAX - 1)] : others;
    try { save(); } catch (e) { toast(e.message); }
  }

  function drafts69() {
    return objects(db.drafts69).filter((d) => typeof d.text === 'string');
  }

  window.addEventListener('online', () => { syncWorkspace().catch(() => {}); });
  document.addEventListener('visibilitychange', () => { if (!document.hidden) syncWorkspace().catch(() => {}); });

  Object.assign(window, {
    CONSENT56, itemMark, signature, cloudView, combine, syncWorkspace, syncLater, changeSync, toggleSync: changeSync,
    syncStatus: () => status, draft69, drafts69,
  });
})();
