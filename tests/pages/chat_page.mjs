// The chat page in jsdom for the conversation tests: the service behind cloud_api as a
// function, an in-memory IndexedDB that can be broken or full, and page storage that can
// refuse writes.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage, until } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const html = readFileSync(path.join(root, 'web/client/app.html'), 'utf8');
const kits = existsSync(path.join(root, 'tools/kits.json')) ? JSON.parse(readFileSync(path.join(root, 'tools/kits.json'), 'utf8')) : {};
export const ORDER = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1])
  .filter((s) => kits['client/' + s] !== undefined || existsSync(path.join(root, 'web/client', s)));

export const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
export const SAVE_REFUSED = 'Не удалось сохранить сообщение. Проверь доступ к хранилищу браузера.';

// IndexedDB with one database of object stores, enough for the page's use: open with an
// upgrade, transactions of put/get/delete that complete after their requests. broken: open
// fails (the database file is gone); full: write transactions abort and keep nothing.
export function fakeIndexedDb() {
  const data = new Map();
  const stores = new Set();
  const later = (f) => setImmediate(f);
  const api = {
    data, broken: false, full: false, opened: 0,
    open(name, version) {
      const req = { result: undefined, error: null };
      later(() => {
        if (api.broken) {
          req.error = new Error('The database file is missing');
          return req.onerror?.();
        }
        api.opened++;
        const db = {
          name, version,
          objectStoreNames: { contains: (n) => stores.has(n) },
          createObjectStore: (n) => stores.add(n),
          close() {},
          transaction(store, mode) {
            if (!stores.has(store)) throw new Error('NotFoundError');
            const tx = {};
            const writes = [];
            const op = (result) => ({ result });
            const objectStore = {
              put(v, k) { if (mode !== 'readwrite') throw new Error('ReadOnlyError'); writes.push(() => data.set(k, v)); return op(k); },
              delete(k) { if (mode !== 'readwrite') throw new Error('ReadOnlyError'); writes.push(() => data.delete(k)); return op(undefined); },
              get(k) { return op(data.get(k)); },
            };
            tx.objectStore = () => objectStore;
            tx.abort = () => { tx.aborted = true; };
            later(() => later(() => {
              if (tx.aborted) return tx.onabort?.();
              if (api.full && writes.length) { tx.error = new Error('QuotaExceededError'); return tx.onabort?.(); }
              writes.forEach((w) => w());
              tx.oncomplete?.();
            }));
            return tx;
          },
        };
        req.result = db;
        if (!stores.has('attachments')) req.onupgradeneeded?.();
        req.onsuccess?.();
      });
      return req;
    },
  };
  return api;
}

// A signed-in account whose service answers `service(action, body)`; its `state` answer is
// given unless the handler answers it. Returns the loaded page with helpers.
export function chatPage({ service = () => ({}), state = {}, storage = {}, session = {}, device = false, setup, idb = fakeIndexedDb(), platform = 'linux' } = {}) {
  const calls = [];
  const toasts = [];
  const refuse = { on: false };
  const answer = (command, args) => {
    if (command !== 'cloud_api') return null;
    const body = JSON.parse(args.body);
    calls.push([args.action, body]);
    const given = args.action === 'state' ? { code: 'u1', identity: { nickname: 'Аня' }, profile: {}, visionReady: true, ...state }
      : args.action === 'models' ? { slots: Object.fromEntries([...Array(30).keys()].map((i) => [String(i), 'gw-' + i])) }
        : service(args.action, body);
    return Promise.resolve(given).then((v) => (typeof v === 'string' ? v : JSON.stringify(v)));
  };
  const p = loadPage('client/app.html', {
    storage: device ? storage : { cloud18: 'on', ...storage },
    answer,
    scripts: ORDER,
    setup(w) {
      if (platform) w.taviPlatform = platform;
      w.taviOrigin = 'https://tavi.example';
      w.indexedDB = idb;
      for (const [k, v] of Object.entries(session)) w.sessionStorage.setItem(k, v);
      const setItem = w.Storage.prototype.setItem;
      w.Storage.prototype.setItem = function (key, value) {
        if (refuse.on && this === w.localStorage) throw new w.DOMException('Хранилище заполнено', 'QuotaExceededError');
        return setItem.call(this, key, value);
      };
      let urls = 0;
      w.URL.createObjectURL = () => 'blob:http://localhost/' + ++urls;
      w.URL.revokeObjectURL = () => {};
      w.Element.prototype.scrollIntoView = function () { this.dataset.scrolled = '1'; };
      setup?.(w);
    },
  });
  const w = p.window;
  const shown = w.toast;
  w.toast = (t) => { toasts.push(t); shown(t); };
  w.reloadPage = () => {};
  w.openAddress = () => {};
  return Object.assign(p, {
    w, idb, calls, toasts, refuse,
    chats: () => calls.filter(([a]) => a === 'chat').map(([, b]) => b),
    js: (expr) => plain(w.eval(expr)),
    local: (key) => w.localStorage.getItem(key),
    stored: () => JSON.parse(w.localStorage.getItem('tavi1:' + (device ? 'device18' : 'u1'))),
    booted: () => until(() => !p.el('boot15') && p.el('work') && w.dbKey, 'the first render'),
    settle: async (n = 30) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); },
    // Types into the composer as the user does.
    type(text) {
      const area = p.document.querySelector('#composer textarea');
      area.value = text;
      area.dispatchEvent(new w.Event('input', { bubbles: true }));
    },
    key(target, key, extra = {}) {
      target.dispatchEvent(new w.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra }));
    },
    // The page's own yes/no dialog, answered.
    async answerAsk(yes) {
      await until(() => p.el('ask68'), 'the question');
      const text = p.el('ask68').querySelector('p').textContent;
      p.el('ask68').querySelector(yes ? '[data-yes]' : '[data-no]').click();
      return text;
    },
    file: (parts, name, type = 'text/plain') => new w.File([].concat(parts), name, { type }),
    rows: () => [...p.document.querySelectorAll('#thread68 .pair68')],
  });
}

export { until };
