// Files between the account's devices ("Между устройствами"): sent to the service in pieces with
// their SHA-256, fetched back on another device and checked whole before anything is saved.
//
// Globals: PIECE58, FILE_MAX58, transfers58, file58, download59, hash58, encode58.
(() => {
  'use strict';
  const PIECE58 = 393216;
  const FILE_MAX58 = 10485760;
  const BOTH_SIGNED = 'Войди в облачный аккаунт на обоих устройствах.';
  const MISMATCH = 'Контрольная сумма не совпадает. Повтори загрузку.';
  const TOO_BIG = 'Выбери непустой файл до 10 МБ.';
  const WAIT = 'Подключаюсь…';

  async function hash58(bytes) {
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  function encode58(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(text);
  }

  function decode58(text) {
    const raw = atob(String(text ?? ''));
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }

  // A file call; device mode answers memory calls with its own `items`, which is no answer here.
  async function file58(action, data = {}) {
    const answer = await callApi('memory', { ...data, action });
    if (!answer || typeof answer !== 'object' || (Array.isArray(answer.items) && !('files' in answer))) throw new Error(BOTH_SIGNED);
    return answer;
  }

  // The whole file, piece by piece; nothing is saved unless every byte matches the listed hash.
  async function download59(file, note = () => {}) {
    const size = Number(file?.size);
    const hash = typeof file?.hash === 'string' ? file.hash.toLowerCase() : '';
    if (!Number.isInteger(size) || size < 1 || size > FILE_MAX58 || !/^[0-9a-f]{64}$/.test(hash)) throw new Error(MISMATCH);
    const bytes = new Uint8Array(size);
    for (let idx = 0, at = 0; at < size; idx++, at += PIECE58) {
      note('Получаю · ' + Math.floor((at / size) * 100) + ' %');
      const piece = decode58((await file58('fileGet', { id: file.id, idx })).data);
      if (piece.length !== Math.min(PIECE58, size - at)) throw new Error(MISMATCH);
      bytes.set(piece, at);
    }
    if ((await hash58(bytes)) !== hash) throw new Error(MISMATCH);
    const name = String(file.name || 'файл');
    if (typeof window.save58 === 'function') return window.save58(bytes, name);
    await window.download68(bytes, name);
    return 'Файл сохранён в папку «Загрузки».';
  }


  async function upload(file, note) {
    if (!file || !(file.size > 0) || file.size > FILE_MAX58) throw new Error(TOO_BIG);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const started = await file58('fileStart', { name: file.name, size: bytes.length, hash: await hash58(bytes) });
    if (typeof started.id !== 'string' || !started.id) throw new Error(BOTH_SIGNED);
    try {
      for (let idx = 0, at = 0; at < bytes.length; idx++, at += PIECE58) {
        note('Передаю · ' + Math.floor((at / bytes.length) * 100) + ' %');
        await file58('filePut', { id: started.id, idx, data: encode58(bytes.subarray(at, at + PIECE58)) });
      }
    } catch (e) {
      // Half a file is of no use to the other device.
      await file58('fileDelete', { id: started.id }).catch(() => {});
      throw e;
    }
  }

  // ---- the dialog ----

  let running = false;
  let files = [];

  const kib = (size) => Math.ceil((Number(size) || 0) / 1024) + ' КБ';
  const until = (ms) => new Date(Number(ms)).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });

  function box() {
    return document.querySelector('#modal .t58');
  }

  function status(text) {
    const line = box()?.querySelector('.t58Status');
    if (line) line.textContent = text;
  }

  function paint() {
    const list = box()?.querySelector('.t58List');
    if (!list) return;
    list.innerHTML = files.length ? files.map((f) => `<li><span>${esc(f.name)} · ${kib(f.size)} · ${f.ready ? 'до ' + until(f.expires) : 'Загружается'}</span>
${f.ready ? `<button type="button" data-t58-get="${esc(f.id)}">Скачать</button>` : ''}<button type="button" data-t58-drop="${esc(f.id)}">Удалить</button></li>`).join('')
      : '<li class="none">Файлов пока нет</li>';
  }

  function lock(on) {
    running = on;
    box()?.querySelectorAll('button:not(.close), input').forEach((b) => { b.disabled = on; });
    box()?.querySelector('.t58List')?.setAttribute('aria-disabled', String(on));
  }

  async function reload() {
    const answer = await file58('fileList');
    if (!Array.isArray(answer.files)) throw new Error(BOTH_SIGNED);
    files = answer.files.filter((f) => f && typeof f === 'object' && typeof f.id === 'string');
    paint();
  }

  // One operation at a time; its errors go to the status line.
  async function run(work) {
    if (running) return;
    lock(true);
    status(WAIT);
    try {
      status((await work()) || '');
    } catch (e) {
      status(e?.message || BOTH_SIGNED);
    } finally {
      lock(false);
    }
  }

  function transfers58() {
    files = [];
    const m = popup(`<section class="t58"><h2>Между устройствами</h2>
<p class="note">Открой этот раздел на другом устройстве под тем же аккаунтом. Файлы доступны один час. До пяти файлов по 10 МБ.</p>
<div class="actions"><button type="button" class="primary" data-t58="send">Передать файл</button><button type="button" data-t58="reload">Обновить</button>
<input type="file" class="t58File" hidden></div>
<p class="t58Status" role="status" aria-live="polite"></p><ul class="t58List"></ul></section>`);
    const input = m.querySelector('.t58File');
    m.querySelector('[data-t58="send"]').addEventListener('click', () => input.click());
    m.querySelector('[data-t58="reload"]').addEventListener('click', () => run(async () => { await reload(); return ''; }));
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      input.value = '';
      if (!file) return;
      run(async () => {
        try {
          await upload(file, status);
        } finally {
          await reload().catch(() => {});
        }
        return 'Готово. На другом устройстве нажми «Обновить».';
      });
    });
    m.querySelector('.t58List').addEventListener('click', async (e) => {
      const get = e.target.closest('[data-t58-get]');
      const drop = e.target.closest('[data-t58-drop]');
      if (running || (!get && !drop)) return;
      const file = files.find((f) => f.id === (get || drop).dataset[get ? 't58Get' : 't58Drop']);
      if (!file) return;
      if (get) return run(() => download59(file, status));
      if (!(await window.ask68('Убрать файл с сервера для всех устройств?', 'Удалить'))) return;
      run(async () => {
        await file58('fileDelete', { id: file.id });
        await reload();
        return '';
      });
    });
    run(async () => { await reload(); return ''; });
  }

  Object.assign(window, { PIECE58, FILE_MAX58, transfers58, file58, download59, hash58, encode58 });
})();
