// Helpers every script of the chat page uses: page and session storage that never throws,
// escaping, leaving the page, toasts, the shared dialog and the theme.
//
// Globals: storeOf, getLocal, getSession, setLocal, setSession, removeLocal, removeSession,
// readJson, STORAGE_REFUSED, esc, reloadPage, openAddress, toast, popup, closeModal, dialogOpen,
// pref, setTheme, savePref.

// A store that refuses (private mode, quota, a blocked origin) reads as empty.
function storeOf(session) {
  try { return session ? window.sessionStorage : window.localStorage; } catch { return null; }
}
function getLocal(key) {
  try { return storeOf(false)?.getItem(key) ?? null; } catch { return null; }
}
function getSession(key) {
  try { return storeOf(true)?.getItem(key) ?? null; } catch { return null; }
}
// Writes answer whether the value was kept.
function setLocal(key, value) {
  try { storeOf(false).setItem(key, String(value)); return true; } catch { return false; }
}
function setSession(key, value) {
  try { storeOf(true).setItem(key, String(value)); return true; } catch { return false; }
}
function removeLocal(key) {
  try { storeOf(false)?.removeItem(key); } catch { /* nothing stored to remove */ }
}
function removeSession(key) {
  try { storeOf(true)?.removeItem(key); } catch { /* nothing stored to remove */ }
}
// The parsed value of a key, or the fallback when it is absent, broken or of another kind.
function readJson(key, fallback, session = false) {
  const text = session ? getSession(key) : getLocal(key);
  if (text === null) return fallback;
  try {
    const value = JSON.parse(text);
    if (Array.isArray(fallback)) return Array.isArray(value) ? value : fallback;
    if (fallback && typeof fallback === 'object') return value && typeof value === 'object' && !Array.isArray(value) ? value : fallback;
    return value;
  } catch {
    return fallback;
  }
}

var STORAGE_REFUSED = 'Не удалось сохранить. Проверь доступ к хранилищу браузера.';

function esc(text) {
  return String(text ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// Every way the page leaves itself goes through these two, so one place decides.
function reloadPage() {
  location.reload();
}
function openAddress(address) {
  location.href = address;
}

// One status bubble at a time; a new one replaces the old.
(() => {
  let timer = 0;
  window.toast = (text) => {
    let bubble = document.getElementById('toast');
    if (!bubble) {
      bubble = document.createElement('div');
      bubble.id = 'toast';
      bubble.setAttribute('role', 'status');
      document.body.append(bubble);
    }
    bubble.textContent = String(text ?? '');
    bubble.classList.add('show');
    clearTimeout(timer);
    timer = setTimeout(() => bubble.classList.remove('show'), 3200);
  };
})();

// The one modal dialog every popup reuses.
(() => {
  const modal = () => document.getElementById('modal');

  function dialogOpen() {
    return !!document.querySelector('dialog[open]');
  }

  function closeModal() {
    const m = modal();
    if (!m?.open) return;
    if (typeof m.close === 'function') m.close();
    else m.removeAttribute('open');
  }

  function popup(html) {
    const m = modal();
    m.className = '';
    m.innerHTML = `<div class="box"><button class="close" type="button" aria-label="Закрыть">${window.svgIcon?.('close', 18) ?? '×'}</button>${html}</div>`;
    if (!m.open) {
      if (typeof m.showModal === 'function') m.showModal();
      else m.setAttribute('open', '');
    }
    m.scrollTop = 0;
    m.querySelector('.box').scrollTop = 0;
    return m;
  }

  document.addEventListener('click', (e) => {
    const m = modal();
    if (!m) return;
    // The box fills the dialog, so a click on the dialog itself is a click on the backdrop.
    if (e.target === m || e.target.closest?.('#modal > .box > .close')) closeModal();
  });

  Object.assign(window, { popup, closeModal, dialogOpen });
})();

// UI preferences and the theme: data-mode on the root follows the choice or the system.
var pref = readJson('taviSettings', {});
(() => {
  const themes = ['system', 'light', 'dark'];
  const dark = window.matchMedia?.('(prefers-color-scheme: dark)');

  function apply() {
    const choice = themes.includes(pref.theme) ? pref.theme : 'system';
    const mode = choice === 'system' ? (dark?.matches ? 'dark' : 'light') : choice;
    document.documentElement.dataset.mode = mode;
    document.querySelectorAll('[data-theme-choice]').forEach((b) => b.setAttribute('aria-pressed', String(b.dataset.themeChoice === choice)));
  }

  window.setTheme = (value) => {
    const choice = themes.includes(value) ? value : 'system';
    const before = pref.theme;
    pref.theme = choice;
    if (before !== choice && !(before === undefined && choice === 'system')) savePref();
    apply();
  };

  window.savePref = () => {
    if (!setLocal('taviSettings', JSON.stringify(pref))) toast(STORAGE_REFUSED);
  };

  dark?.addEventListener?.('change', apply);
  setTheme(pref.theme || 'system');
})();
