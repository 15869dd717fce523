// The relay into the chat window. Each request carries a random id and waits, with its own
// timer, for the "tavi-reply" that names it; a late or unknown answer finds nobody and is dropped.
//
// Globals: api, signal, uuid, taviNative.
var api;
var signal;
var uuid;
(() => {
  'use strict';
  window.taviNative = true;
  const LOST = 'Открой основной чат через меню Тави и проверь вход. Вопрос сохранён в поле.';
  const waiting = new Map();

  uuid = () => {
    if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 15) | 64;
    b[8] = (b[8] & 63) | 128;
    const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  };

  function receive(event) {
    const p = event && event.payload;
    if (!p || typeof p !== 'object') return;
    if (p.desktop16 === true) {
      window.requestDesktop16?.(p);
      return;
    }
    const done = waiting.get(p.id);
    if (!done) return;
    waiting.delete(p.id);
    done(p);
  }

  let ready;
  try {
    ready = Promise.resolve(window.taviHost?.listen?.('tavi-reply', receive)).catch(() => {});
  } catch {
    ready = Promise.resolve();
  }

  const message = (e, fallback) => (typeof e === 'string' ? e : e?.message) || fallback;

  api = async (action, data = {}) => {
    await ready;
    const id = uuid();
    const ms = action === 'chat' ? 100000 : data && typeof data === 'object' && 'owner59' in data ? 30000 : 6500;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        if (waiting.delete(id)) reject(new Error(LOST));
      }, ms);
      waiting.set(id, (p) => {
        clearTimeout(timer);
        if (p.error !== undefined && p.error !== null && p.error !== '') reject(new Error(String(p.error)));
        else resolve(p.value);
      });
      Promise.resolve()
        .then(() => window.taviHost.invoke('relay', { request: { action, data, id } }))
        .catch((e) => {
          if (!waiting.delete(id)) return;
          clearTimeout(timer);
          reject(new Error(message(e, 'Проверь подключение')));
        });
    });
  };

  // Size and mood signals to the host; nothing comes back.
  signal = (action) => {
    try {
      Promise.resolve(window.taviHost?.invoke('widget_action', { action })).catch(() => {});
    } catch { /* the host is gone; the page stays usable */ }
  };
})();
