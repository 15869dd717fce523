// The page's state of one account and the account boot: adopting the account state, loading the
// workspace record (with the move of the record older versions kept without an account code),
// the hand-overs and timers that start with it, and the minute-by-minute account check.
//
// Globals: account, profile, dbKey, db, chat, selected, draft, pending, busy, projectId,
// SAVE_REFUSED, BOOT_FAILED, EDITING, applyState, save, workspaceRecord, readRecord,
// loadWorkspace, dropOldTrash, watchHandovers, startSync, boot, afterBoot, userEditing,
// watchAccount.

// Shared by every script of the page (var: the scripts see one another's names only so).
var account = {};
var profile = { enabled: false, memory: '', tasks: [], time: '09:00', daily: false };
var dbKey = '';
var db = { name: '', on: [], chats: [] };
var chat = null;
var selected = -1;
var draft = '';
var pending = [];
var busy = false;
var projectId = '';

var SAVE_REFUSED = 'Не удалось сохранить сообщение. Проверь доступ к хранилищу браузера.';
var BOOT_FAILED = 'Не удалось загрузить аккаунт. Обнови страницу.';

function applyState(state) {
  account = state && typeof state === 'object' ? state : {};
  const given = account.profile && typeof account.profile === 'object' ? account.profile : {};
  profile = { enabled: false, memory: '', tasks: [], time: '09:00', daily: false, ...given };
}

// The workspace record is rewritten whole; a refused write throws and leaves the stored copy as it was.
function save() {
  if (!dbKey) throw new Error(BOOT_FAILED);
  try {
    localStorage.setItem(dbKey, JSON.stringify(db));
  } catch {
    throw new Error(SAVE_REFUSED);
  }
  window.syncLater?.();
}

// A stored record as an object with the fields the page relies on, or null when unusable.
function workspaceRecord(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const record = { ...value };
  if (typeof record.name !== 'string') record.name = '';
  record.on = Array.isArray(record.on) ? record.on.filter(Number.isInteger) : [];
  record.chats = Array.isArray(record.chats) ? record.chats.filter(Array.isArray) : [];
  return record;
}

function readRecord(key) {
  const text = getLocal(key);
  if (text === null) return null;
  try { return workspaceRecord(JSON.parse(text)); } catch { return null; }
}

function loadWorkspace() {
  const own = readRecord(dbKey);
  const legacy = readRecord('tavi1');
  db = own || legacy || { name: '', on: [], chats: [] };
  for (const i of readJson('taviSkills', [], true)) if (Number.isInteger(i) && !db.on.includes(i)) db.on.push(i);
  // The old record is dropped only once its copy is stored: a refused save keeps it for the next boot.
  save();
  removeLocal('tavi1');
  removeSession('taviSkills');
}

function dropOldTrash() {
  const key = 'trash68:' + dbKey;
  const backup = readJson(key, null, true);
  if (getSession(key) !== null && !(backup && Number(backup.until) > Date.now())) removeSession(key);
}

// Threads the quick panel handed over: now, on focus and when one of its keys changes.
function watchHandovers() {
  if (typeof window.importQuick !== 'function') return;
  const prefix = 'tavi:handoff:' + account.code + ':';
  window.importQuick();
  window.addEventListener('focus', () => window.importQuick());
  window.addEventListener('storage', (e) => e.key?.startsWith(prefix) && window.importQuick());
}

// The workspace sync at boot, every 12 s while the page is visible and on focus.
function startSync() {
  if (typeof window.syncWorkspace !== 'function') return;
  const run = () => { try { Promise.resolve(window.syncWorkspace()).catch(() => {}); } catch { /* reported by the sync */ } };
  const again = () => setTimeout(() => { if (!document.hidden) run(); again(); }, 12000);
  run();
  again();
  window.addEventListener('focus', run);
}

async function boot() {
  removeSession('taviEndpoints');
  try {
    const ref = new URLSearchParams(location.search).get('ref');
    applyState(await route18('state', { ref }));
    if (typeof account.code !== 'string' || !account.code) throw new Error(BOOT_FAILED);
    dbKey = 'tavi1:' + account.code;
    draft = getLocal('draft:' + dbKey) || draft;
    dropOldTrash();
    loadWorkspace();
    watchHandovers();
    if (signed18) {
      if (typeof window.syncGateway === 'function') await window.syncGateway();
      startSync();
    }
  } catch {
    if (typeof model !== 'undefined') model = 0;
    toast(BOOT_FAILED);
  }
  render();
  afterBoot();
  watchAccount();
}

// What a finished boot starts: returns from outside pages, and the timers of the later parts.
function afterBoot() {
  const query = new URLSearchParams(location.search);
  if (query.has('service')) window.returnToService?.();
  if (query.get('models') === '1') window.modelsMenu?.();
  if (query.has('skill') && typeof window.openRoutine === 'function') window.openRoutine(query.get('skill'));
  if (typeof window.checkDay === 'function') {
    const check = () => { try { window.checkDay(); } catch { /* the next round tries again */ } };
    const again = () => setTimeout(() => { check(); again(); }, 15000);
    check();
    again();
    document.addEventListener('visibilitychange', () => !document.hidden && check());
  }
  window.setupPulse?.();
  if (typeof window.openMiniThread === 'function' && account.code) {
    const key = 'tavi:expand:' + account.code;
    window.openMiniThread();
    window.addEventListener('storage', (e) => e.key === key && e.newValue && window.openMiniThread());
  }
}

// Something the user is in the middle of, which a re-render would throw away.
const EDITING = ['#chatPanel:not([hidden])', '#goalText', '.taskForm'];
function userEditing() {
  if (window.dialogOpen?.()) return true;
  if (document.querySelector(EDITING[0])) return true;
  if (document.querySelector(EDITING[1])?.value?.trim()) return true;
  return !!document.activeElement?.closest?.(EDITING[2]);
}

// Every minute: another account reloads the page; a new avatar or profile is shown.
function watchAccount() {
  let checking = false;
  const check = async () => {
    if (document.hidden || busy || checking || !account.code) return;
    checking = true;
    try {
      const next = await route18('state', {});
      if (!next || next.code !== account.code) return reloadPage();
      const changed = next.identity?.avatar !== account.identity?.avatar ||
        JSON.stringify(next.profile ?? null) !== JSON.stringify(account.profile ?? null);
      if (changed && !userEditing()) {
        applyState(next);
        render();
      }
    } catch {
      // The next minute tries again.
    } finally {
      checking = false;
    }
  };
  const again = () => setTimeout(() => { check(); again(); }, 60000);
  again();
  // A page brought back from the back-forward cache may show another account's state.
  window.addEventListener('pageshow', (e) => e.persisted && account.code && reloadPage());
}
