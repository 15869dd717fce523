// Attachments of the chat: the IndexedDB store of their files, the composer's pending list
// with its limits and chips, drop and paste, the chips of sent messages, and the page's own
// yes/no question, and the few line icons the chat adds to the page's set.
//
// Globals: transaction, putFiles, readFile, deleteFiles, addFiles, removePending, sizeText,
// chipHtml, showAttachment, revokeShown, wireAttachments, paintPending, ask68, IMAGE_TYPES;
// svgIcon gains the chat's icons.

var IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/avif', 'image/bmp']);

(() => {
  const EXTRA_ICONS = {
    plus: 'M12 5v14M5 12h14',
    send: 'M12 19V5M6 11l6-6 6 6',
    image: 'M4.5 5.5h15v13h-15zM4.5 15.5l4-4 3.5 3.5 2.5-2.5 5 5M15 9.5v.1',
    clip: 'M15.5 7.5l-6.8 6.8a1.8 1.8 0 0 0 2.6 2.6l7-7a3.6 3.6 0 0 0-5.1-5.1l-7 7a5.4 5.4 0 0 0 7.6 7.6l6-6',
    lock: 'M6.5 10.5h11v9.5h-11zM8.5 10.5V8a3.5 3.5 0 0 1 7 0v2.5',
    pin: 'M9 4.5h6l-1 5 3 3H7l3-3zM12 12.5v7',
    copy: 'M8.5 8.5h11v11h-11zM15.5 8.5v-4h-11v11h4',
  };
  const drawn = window.svgIcon;
  window.svgIcon = (name, size = 20) => {
    const d = EXTRA_ICONS[name];
    if (!d) return drawn ? drawn(name, size) : '';
    return `<svg class="icon" viewBox="0 0 24 24" width="${size}" height="${size}" aria-hidden="true" focusable="false">` +
      `<path d="${d}" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/></svg>`;
  };

  const MAX_FILES = 8;
  const MAX_SIZE = 20 * 1024 * 1024;
  const MISSING = 'Файл недоступен в этом браузере';

  // One connection for the page's life; a failed open is forgotten so the next use tries again.
  let opening = null;
  function filesDb() {
    if (!opening) {
      opening = new Promise((resolve, reject) => {
        let request;
        try {
          request = window.indexedDB.open('tavi-files', 1);
        } catch (e) {
          return reject(e);
        }
        request.onupgradeneeded = () => {
          if (!request.result.objectStoreNames.contains('attachments')) request.result.createObjectStore('attachments');
        };
        request.onsuccess = () => {
          const db = request.result;
          db.onversionchange = () => { db.close(); opening = null; };
          db.onclose = () => { opening = null; };
          resolve(db);
        };
        request.onerror = () => reject(request.error || new Error(MISSING));
        request.onblocked = () => reject(new Error(MISSING));
      });
      opening.catch(() => { opening = null; });
    }
    return opening;
  }

  // action(store) runs inside one transaction; resolves with its request's result once the
  // transaction has completed (so a write is on disk), rejects when it aborts.
  function transaction(action, write = true) {
    return filesDb().then((db) => new Promise((resolve, reject) => {
      const tx = db.transaction('attachments', write ? 'readwrite' : 'readonly');
      let request;
      tx.oncomplete = () => resolve(request?.result);
      tx.onerror = () => reject(tx.error || new Error(MISSING));
      tx.onabort = () => reject(tx.error || new Error(MISSING));
      try {
        request = action(tx.objectStore('attachments'));
      } catch (e) {
        try { tx.abort(); } catch { /* already finished */ }
        reject(e);
      }
    }));
  }

  // Writing files fails with the storage message the user understands.
  function putFiles(files) {
    if (!files.length) return Promise.resolve();
    return transaction((store) => { for (const f of files) store.put(f.file, f.id); })
      .catch(() => { throw new Error(SAVE_REFUSED); });
  }
  function readFile(id) {
    return transaction((store) => store.get(id), false);
  }
  function deleteFiles(ids) {
    if (!ids.length) return Promise.resolve();
    return transaction((store) => { for (const id of ids) store.delete(id); });
  }

  function sizeText(bytes) {
    const n = Number(bytes) || 0;
    if (n >= 1024 * 1024) return (n / (1024 * 1024)).toFixed(1).replace('.', ',') + ' МБ';
    return Math.ceil(n / 1024) + ' КБ';
  }

  // Object addresses made for chips and their dialogs; all go at the next render.
  const shown = new Set();
  function objectUrl(file) {
    const url = URL.createObjectURL(file);
    shown.add(url);
    return url;
  }
  function revokeShown() {
    for (const url of shown) URL.revokeObjectURL(url);
    shown.clear();
    stored.clear();
  }

  // A chip: pending ones carry their file and a remove button, sent ones load theirs later.
  function chipHtml(att, pendingChip = false) {
    const picture = pendingChip && att.image && att.file ? `<img src="${esc(objectUrl(att.file))}" alt="">` : '';
    const mark = att.image ? '' : `<span class="ext68" aria-hidden="true">${esc(extension(att.name))}</span>`;
    const remove = pendingChip ? `<button type="button" class="drop68" data-unpend="${esc(att.id)}" aria-label="Убрать вложение">${svgIcon('close', 14)}</button>` : '';
    return `<span class="chip68${att.image ? ' pic68' : ''}"><button type="button" class="open68" data-att="${esc(att.id)}"${pendingChip ? ' data-pending="1"' : ''}>` +
      `${picture}${mark}<span class="name68">${esc(att.name)}</span><small>${sizeText(att.size)}</small></button>${remove}</span>`;
  }
  function extension(name) {
    const m = /\.([a-z0-9]{1,5})$/i.exec(String(name ?? ''));
    return m ? m[1].toUpperCase() : 'FILE';
  }

  function showAttachment(att, file) {
    const url = objectUrl(file);
    popup(`<h2>${esc(att.name)}</h2>${att.image ? `<img class="view68" src="${esc(url)}" alt="Изображение">` : ''}` +
      `<p class="note">${sizeText(att.size)}</p><div class="actions"><a class="primary button68" href="${esc(url)}" download="${esc(att.name)}">Скачать</a></div>`);
  }

  function paintPending() {
    const strip = document.getElementById('pending68');
    if (!strip) return;
    strip.querySelectorAll('img').forEach((img) => { if (shown.delete(img.src)) URL.revokeObjectURL(img.src); });
    strip.innerHTML = pending.map((a) => chipHtml(a, true)).join('');
    strip.hidden = !pending.length;
    const area = document.querySelector('#composer textarea');
    if (area) area.required = !pending.length;
  }

  // Adding files: refused while a send runs; a ninth file stops, an oversized one is skipped.
  function addFiles(list) {
    if (busy) return 0;
    window.feel59?.('curious');
    let added = 0;
    for (const file of [...(list || [])]) {
      if (pending.length >= MAX_FILES) {
        toast('Не больше 8 вложений в сообщении');
        break;
      }
      if (file.size > MAX_SIZE) {
        toast('Максимальный размер файла — 20 МБ');
        continue;
      }
      pending.push({ id: crypto.randomUUID(), name: file.name || 'Вложение', size: file.size, image: IMAGE_TYPES.has(file.type), file });
      added++;
    }
    paintPending();
    return added;
  }

  function removePending(id) {
    if (busy) return;
    pending = pending.filter((a) => a.id !== id);
    paintPending();
  }

  // Files of sent messages, loaded after a render: id → file, or null when missing.
  const stored = new Map();
  function loadStored() {
    const chips = [...document.querySelectorAll('#thread68 .open68[data-att]')];
    for (const chip of chips) {
      const id = chip.dataset.att;
      readFile(id).then((file) => {
        if (!chip.isConnected) return;
        if (!file) throw new Error(MISSING);
        stored.set(id, file);
        if (chip.closest('.pic68') && !chip.querySelector('img')) chip.insertAdjacentHTML('afterbegin', `<img src="${esc(objectUrl(file))}" alt="">`);
        chip.classList.add('ready68');
      }).catch(() => {
        if (!chip.isConnected) return;
        stored.set(id, null);
        chip.classList.add('gone68');
        chip.title = MISSING;
      });
    }
  }

  function descriptorOf(id) {
    for (const thread of chat ? [chat] : []) {
      for (const row of thread) for (const a of Array.isArray(row?.[3]) ? row[3] : []) if (a?.id === id) return a;
    }
    return null;
  }

  function openChip(button) {
    const id = button.dataset.att;
    if (button.dataset.pending) {
      const att = pending.find((a) => a.id === id);
      if (att) showAttachment(att, att.file);
      return;
    }
    const att = descriptorOf(id);
    const file = stored.get(id);
    if (!att || !file) {
      if (file === undefined && att) {
        // Still loading: ask the store directly.
        return readFile(id).then((f) => (f ? showAttachment(att, f) : toast(MISSING)), () => toast(MISSING));
      }
      return toast(MISSING);
    }
    showAttachment(att, file);
  }

  document.addEventListener('click', (e) => {
    const remove = e.target.closest?.('[data-unpend]');
    if (remove) {
      e.preventDefault();
      return removePending(remove.dataset.unpend);
    }
    const chip = e.target.closest?.('.open68[data-att]');
    if (chip) {
      e.preventDefault();
      openChip(chip);
    }
  });

  // After every render: drop and paste on the composer, the pending strip, stored chips.
  const wired = new WeakSet();
  function wireAttachments() {
    const composer = document.getElementById('composer');
    if (!composer) return;
    paintPending();
    loadStored();
    // A composer kept across renders is wired once.
    if (wired.has(composer)) return;
    wired.add(composer);
    const area = composer.querySelector('textarea');
    let depth = 0;
    composer.addEventListener('dragenter', (e) => {
      if (![...(e.dataTransfer?.types || [])].includes('Files')) return;
      e.preventDefault();
      depth++;
      composer.classList.add('dragging68');
    });
    composer.addEventListener('dragover', (e) => {
      if ([...(e.dataTransfer?.types || [])].includes('Files')) e.preventDefault();
    });
    composer.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (!depth) composer.classList.remove('dragging68');
    });
    composer.addEventListener('drop', (e) => {
      depth = 0;
      composer.classList.remove('dragging68');
      const files = e.dataTransfer?.files;
      if (!files?.length) return;
      e.preventDefault();
      addFiles(files);
    });
    area?.addEventListener('paste', (e) => {
      const files = e.clipboardData?.files;
      if (!files?.length) return;
      e.preventDefault();
      addFiles(files);
    });
  }

  // A yes/no question in the page's own dialog, above whatever dialog is open. Resolves
  // with true for yes; Escape, the backdrop and "Отмена" answer no.
  function ask68(text, yes = 'Продолжить', no = 'Отмена') {
    document.getElementById('ask68')?.close?.();
    document.getElementById('ask68')?.remove();
    const dialog = document.createElement('dialog');
    dialog.id = 'ask68';
    dialog.innerHTML = `<p>${esc(text)}</p><div class="actions"><button type="button" class="primary" data-yes>${esc(yes)}</button><button type="button" data-no>${esc(no)}</button></div>`;
    document.body.append(dialog);
    return new Promise((resolve) => {
      let done = false;
      const finish = (value) => {
        if (done) return;
        done = true;
        if (dialog.open && typeof dialog.close === 'function') dialog.close();
        dialog.remove();
        resolve(value);
      };
      dialog.addEventListener('click', (e) => {
        if (e.target.closest('[data-yes]')) finish(true);
        else if (e.target.closest('[data-no]') || e.target === dialog) finish(false);
      });
      dialog.addEventListener('cancel', (e) => { e.preventDefault(); finish(false); });
      dialog.addEventListener('close', () => finish(false));
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
      dialog.querySelector('[data-yes]').focus();
    });
  }

  Object.assign(window, {
    transaction, putFiles, readFile, deleteFiles, addFiles, removePending, sizeText, chipHtml, showAttachment, revokeShown,
    wireAttachments, paintPending, ask68,
  });
})();
