// "Продолжить на другом устройстве": the hand-off shelf (one sealed record per account, for a
// day) with a draft or Тави's look, and the look applied from it.
//
// Globals: LOOK_DEFAULT68, handoff68, applyLook68.
(() => {
  'use strict';
  const LOOK_DEFAULT68 = [3247615, 100, 100, 0, 0, 1, 0, 6, 0];
  const LOOK_RANGES = [[0, 16777215], [55, 118], [35, 100], [0, 2], [0, 18], [0, 5], [0, 3], [0, 14], [0, 24]];
  const ITEM_RANGES = [[1, 18], [0, 16777216], [45, 175], [0, 200], [0, 200]];
  const UNREADABLE = 'Не удалось прочитать образ';
  const FAILED = 'Не удалось выполнить действие';
  const MAX = 12000;

  const within = (values, ranges) => Array.isArray(values) && values.length === ranges.length &&
    values.every((v, i) => Number.isInteger(v) && v >= ranges[i][0] && v <= ranges[i][1]);
  const validLook = (look) => within(look, LOOK_RANGES);
  const validItems = (items) => Array.isArray(items) && items.length <= 18 && items.every((item) => within(item, ITEM_RANGES));

  // The stored look and outfit as one text; a broken stored value gives the default.
  function lookText() {
    const look = readJson('look7', null);
    const items = readJson('outfit9', null);
    return JSON.stringify([validLook(look) ? look : LOOK_DEFAULT68, validItems(items) ? items : []]);
  }

  function applyLook68(text) {
    let pair;
    try { pair = JSON.parse(String(text)); } catch { pair = null; }
    if (!Array.isArray(pair) || pair.length !== 2 || !validLook(pair[0]) || !validItems(pair[1])) return toast(UNREADABLE);
    if (!setLocal('look7', JSON.stringify(pair[0])) || !setLocal('outfit9', JSON.stringify(pair[1]))) return toast(STORAGE_REFUSED);
    window.render?.();
    toast('Образ применён');
  }

  const fail = (e) => toast(e?.message || FAILED);

  function intoComposer(text) {
    draft = text.slice(0, MAX);
    setLocal('draft:' + dbKey, draft);
    closeModal();
    window.goChat?.();
  }

  async function replaceDraft(text) {
    const current = document.querySelector('#pane textarea')?.value || draft;
    if (current.trim() && !(await window.ask68('Заменить текущий черновик?', 'Заменить'))) return;
    intoComposer(text);
  }

  async function copy(text) {
    try {
      await navigator.clipboard.writeText(text);
      toast('Скопировано');
    } catch {
      toast('Скопируй текст вручную');
    }
  }

  // What lies on the shelf, shown under the form.
  async function takeFromShelf(m) {
    const out = m.querySelector('.shelf68');
    let item;
    try {
      item = await callApi('memory', { action: 'handoffLoad' });
    } catch (e) {
      return fail(e);
    }
    const text = typeof item?.text === 'string' ? item.text : '';
    if (!text) {
      out.innerHTML = '<p class="note">Полка пуста</p>';
      return;
    }
    const look = item.kind === 'look';
    out.innerHTML = `${look ? '<p>Сохранён образ Тави</p>' : `<p class="shelfText68"></p>`}
<div class="actions">${look ? '<button type="button" class="primary" data-shelf="look">Применить образ</button>'
    : '<button type="button" data-shelf="copy">Копировать</button><button type="button" class="primary" data-shelf="paste">Вставить в чат</button>'}
<button type="button" data-shelf="drop">Удалить</button></div>`;
    if (!look) out.querySelector('.shelfText68').textContent = text.slice(0, 350);
    out.querySelector('[data-shelf="look"]')?.addEventListener('click', () => applyLook68(text));
    out.querySelector('[data-shelf="copy"]')?.addEventListener('click', () => copy(text));
    out.querySelector('[data-shelf="paste"]')?.addEventListener('click', () => replaceDraft(text));
    out.querySelector('[data-shelf="drop"]').addEventListener('click', async () => {
      try {
        await callApi('memory', { action: 'handoffClear', stamp: item.stamp });
        out.innerHTML = '';
        toast('Удалено');
      } catch (e) {
        fail(e);
      }
    });
  }

  async function leave(kind, text) {
    if (!text.trim()) return toast('Добавь текст');
    try {
      await callApi('memory', { action: 'handoffSave', kind, text });
      toast('Готово. На другом устройстве открой «+» → «Продолжить» → «Забрать с полки».');
    } catch (e) {
      fail(e);
    }
  }

  function draftsList(m) {
    const out = m.querySelector('.shelf68');
    const list = window.drafts69?.() ?? [];
    out.innerHTML = list.length ? `<ul class="drafts69">${list.map((d, i) => `<li><button type="button" data-draft="${i}"></button></li>`).join('')}</ul>`
      : '<p class="note">Черновиков пока нет</p>';
    out.querySelectorAll('[data-draft]').forEach((b) => {
      const d = list[Number(b.dataset.draft)];
      b.textContent = d.text.slice(0, 90);
      b.addEventListener('click', async () => {
        const current = document.querySelector('#pane textarea')?.value || draft;
        if (current.trim() && !(await window.ask68('Заменить текущий текст?', 'Заменить'))) return;
        intoComposer(d.text);
      });
    });
  }

  function handoff68() {
    if (!signed18) return toast('Для этой функции войди в облачный аккаунт');
    const composer = document.querySelector('#pane textarea')?.value || draft || '';
    const sync = db.syncOn === true ? 'Вкл.' : 'Выкл.';
    const m = popup(`<section class="handoff68"><h2>Продолжить на другом устройстве</h2>
<div class="rows">${typeof window.changeSync === 'function' ? `<button type="button" class="hubRow" data-h68="sync"><span>Автосинхронизация · ${sync}</span></button>` : ''}
${typeof window.drafts69 === 'function' ? '<button type="button" class="hubRow" data-h68="drafts"><span>Черновики всех устройств</span></button>' : ''}</div>
<p class="note">Одна зашифрованная запись на аккаунт. Доступна сутки, новая заменит предыдущую. Вложения не передаются.</p>
<textarea class="h68Text" maxlength="${MAX}" placeholder="Черновик или текст из буфера" aria-label="Текст для другого устройства"></textarea>
<div class="actions"><button type="button" data-h68="paste">Вставить</button><button type="button" class="primary" data-h68="text">Оставить текст</button>
<button type="button" data-h68="look">Оставить образ Тави</button><button type="button" data-h68="take">Забрать с полки</button></div>
<div class="shelf68"></div>
${typeof window.guardPanel68 === 'function' ? '<div class="rows"><button type="button" class="hubRow" data-h68="guard"><span>Защита аккаунта</span></button></div>' : ''}</section>`);
    const field = m.querySelector('.h68Text');
    field.value = composer.slice(0, MAX);
    const acts = {
      sync: async () => { await window.changeSync(); if (document.querySelector('#modal .handoff68')) handoff68(); },
      drafts: () => draftsList(m),
      paste: async () => {
        try { field.value = (await navigator.clipboard.readText()).slice(0, MAX); } catch { toast('Вставь текст вручную'); }
      },
      text: () => leave('draft', field.value),
      look: () => leave('look', lookText()),
      take: () => takeFromShelf(m),
      guard: () => window.guardPanel68?.(),
    };
    m.querySelectorAll('[data-h68]').forEach((b) => b.addEventListener('click', () => acts[b.dataset.h68]()));
  }

  Object.assign(window, { LOOK_DEFAULT68, handoff68, applyLook68 });
})();
