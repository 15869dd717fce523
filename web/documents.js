// Small edits of Word and Excel files, made in the page: the package is unpacked in memory,
// one XML part changed through the DOM and the package packed again. The host only reads the
// file and writes the result as a new copy beside it.
//
// Globals: officeDocs (officeEdit is also on panel).
var officeDocs;
(() => {
  'use strict';
  const BIG = 'Слишком большой или подписанный документ.';
  const STRUCTURE = 'Не удалось прочитать структуру документа.';
  const DOCTYPE = 'Неподдерживаемый XML';
  const BROKEN = 'Ошибка структуры XML.';
  const TEXT = 'Проверь текст для вставки.';
  const ADDRESS = 'Укажи адрес ячейки, например B2.';
  const XML_NS = 'http://www.w3.org/XML/1998/namespace';
  const ENTRIES = 3000;
  const UNPACKED = 64000000;
  const MAX_ROW = 1048576;
  const MAX_COLUMN = 16384;

  // Failures of an edit carry the message the panel shows.
  const refuse = (message) => new Error(message);

  // Control characters other than tab, line feed and carriage return.
  function control(text) {
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c < 32 && c !== 9 && c !== 10 && c !== 13) return true;
    }
    return false;
  }

  function checkText(text) {
    if (typeof text !== 'string' || !text || text.length > 16000 || control(text) || !text.isWellFormed()) throw refuse(TEXT);
  }

  // Column number of letters in base 26 with A = 1.
  function column(letters) {
    let n = 0;
    for (const ch of letters) n = n * 26 + (ch.charCodeAt(0) - 64);
    return n;
  }

  // {letters, row, col} for a valid address within the sheet's limits, else null.
  function cellAddress(text) {
    const m = /^([A-Z]{1,3})([1-9][0-9]{0,6})$/.exec(String(text ?? ''));
    if (!m) return null;
    const row = Number(m[2]);
    const col = column(m[1]);
    return row <= MAX_ROW && col <= MAX_COLUMN ? { letters: m[1], row, col } : null;
  }

  const isNumber = (text) => /^-?(?:0|[1-9][0-9]{0,13})(?:[.,][0-9]+)?$/.test(text);

  function kit() {
    if (!window.fflate?.unzipSync) throw refuse(STRUCTURE);
    return window.fflate;
  }

  // Every limit is checked on the sizes the archive declares, in a pass that inflates nothing,
  // so a bomb is refused before any of it is unpacked; the real pass cannot outgrow them.
  function unpack(bytes) {
    const zip = kit();
    let count = 0;
    let total = 0;
    const names = new Set();
    let refused = null;
    const check = (entry) => {
      count += 1;
      total += entry.originalSize;
      const name = String(entry.name);
      if (count > ENTRIES || !Number.isFinite(total) || total > UNPACKED || name.includes('..') || /vbaProject|_xmlsignatures/i.test(name)) refused = BIG;
      else if (names.has(name) || (entry.compression === 0 && entry.size !== entry.originalSize)) refused = STRUCTURE;
      names.add(name);
      if (refused) throw refuse(refused);
      return false;
    };
    try {
      zip.unzipSync(bytes, { filter: check });
    } catch {
      throw refuse(refused || STRUCTURE);
    }
    try {
      return zip.unzipSync(bytes);
    } catch {
      throw refuse(STRUCTURE);
    }
  }

  function readXml(files, name) {
    const data = files[name];
    if (!data) throw refuse(STRUCTURE);
    const text = kit().strFromU8(data);
    if (/<!DOCTYPE/i.test(text)) throw refuse(DOCTYPE);
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    if (doc.getElementsByTagNameNS('*', 'parsererror').length) throw refuse(BROKEN);
    const declaration = /^\s*(<\?xml[^>]*\?>)/.exec(text);
    return { doc, declaration: declaration ? declaration[1] : '' };
  }

  function writeXml(files, name, part) {
    let text = new XMLSerializer().serializeToString(part.doc);
    if (part.declaration && !text.startsWith('<?xml')) text = part.declaration + '\n' + text;
    files[name] = kit().strToU8(text);
  }

  const first = (node, local) => node.getElementsByTagNameNS('*', local)[0] || null;
  const children = (node, local) => [...node.children].filter((c) => c.localName === local);

  function preserve(t) {
    t.setAttributeNS(XML_NS, 'xml:space', 'preserve');
  }

  function editWord(files, request) {
    if (request.op !== 'append' && !(request.op === 'replace' && request.old)) throw refuse('Для Word доступны добавление и замена текста.');
    const name = 'word/document.xml';
    const part = readXml(files, name);
    const body = first(part.doc, 'body');
    if (!body) throw refuse(STRUCTURE);
    const ns = body.namespaceURI;
    if (request.op === 'append') {
      const doc = part.doc;
      const p = doc.createElementNS(ns, 'w:p');
      const r = doc.createElementNS(ns, 'w:r');
      const t = doc.createElementNS(ns, 'w:t');
      preserve(t);
      t.textContent = request.new;
      r.append(t);
      p.append(r);
      const section = children(body, 'sectPr')[0];
      if (section) body.insertBefore(p, section);
      else body.append(p);
    } else if (!replaceInParagraph(body, ns, request.old, request.new)) {
      throw refuse('В абзацах не найден точный текст.');
    }
    writeXml(files, name, part);
  }

  // The first paragraph holding the text: the run where the match starts gets the new text,
  // the others it spans lose their part of the match; runs and formatting stay.
  function replaceInParagraph(body, ns, old, replacement) {
    // Text elements of Word's own namespace only; a formula's text is not the paragraph's.
    for (const p of body.getElementsByTagNameNS(ns, 'p')) {
      const texts = [...p.getElementsByTagNameNS(ns, 't')];
      const joined = texts.map((t) => t.textContent).join('');
      const start = joined.indexOf(old);
      if (start < 0) continue;
      const end = start + old.length;
      let offset = 0;
      for (const t of texts) {
        const own = t.textContent;
        const from = offset;
        const to = offset + own.length;
        offset = to;
        if (to <= start || from >= end) continue;
        const starts = start >= from && start < to;
        t.textContent = own.slice(0, Math.max(0, start - from)) + (starts ? replacement : '') + (end < to ? own.slice(end - from) : '');
        preserve(t);
      }
      return true;
    }
    return false;
  }

  // The relationship id attribute of a sheet, in whichever relationships namespace it is.
  function relationId(sheet) {
    for (const a of sheet.attributes) if (a.localName === 'id' && a.namespaceURI) return a.value;
    return '';
  }

  function editWorkbook(files, request) {
    const address = request.op === 'cell' ? cellAddress(request.old) : null;
    if (!address) throw refuse(ADDRESS);
    const book = readXml(files, 'xl/workbook.xml');
    const sheet = first(book.doc, 'sheet');
    if (!sheet) throw refuse('Первый лист недоступен.');
    const rels = readXml(files, 'xl/_rels/workbook.xml.rels');
    const id = relationId(sheet);
    const rel = [...rels.doc.getElementsByTagNameNS('*', 'Relationship')].find((r) => id && r.getAttribute('Id') === id);
    const target = rel?.getAttribute('Target') || '';
    const name = target.startsWith('/') ? target.slice(1) : 'xl/' + target;
    if (!name.startsWith('xl/worksheets/')) throw refuse('Первый лист недоступен.');
    const part = readXml(files, name);
    const doc = part.doc;
    if (first(doc, 'sheetProtection')) throw refuse('Лист защищён.');
    const data = first(doc, 'sheetData');
    if (!data) throw refuse(STRUCTURE);
    const ns = data.namespaceURI;
    const rows = children(data, 'row');
    // Rows and cells are found by their r alone; a sheet that leaves it out would get a
    // second row or cell at the same place, and Excel calls that file corrupt.
    if (rows.some((r) => !r.hasAttribute('r'))) throw refuse(DOCTYPE);
    const rowText = String(address.row);
    let row = rows.find((r) => r.getAttribute('r') === rowText);
    if (!row) {
      row = doc.createElementNS(ns, 'row');
      row.setAttribute('r', rowText);
      data.insertBefore(row, rows.find((r) => Number(r.getAttribute('r')) > address.row) || null);
    }
    const cells = children(row, 'c');
    if (cells.some((c) => !c.hasAttribute('r'))) throw refuse(DOCTYPE);
    const ref = address.letters + rowText;
    let cell = cells.find((c) => c.getAttribute('r') === ref);
    if (!cell) {
      cell = doc.createElementNS(ns, 'c');
      cell.setAttribute('r', ref);
      const later = cells.find((c) => column(/^[A-Z]*/.exec(c.getAttribute('r'))[0]) > address.col);
      row.insertBefore(cell, later || null);
    }
    if (children(cell, 'f').length) throw refuse('В ячейке формула. Выбери другую.');
    cell.replaceChildren();
    const value = request.new;
    if (isNumber(value)) {
      cell.setAttribute('t', 'n');
      const v = doc.createElementNS(ns, 'v');
      v.textContent = value.replace(',', '.');
      cell.append(v);
    } else {
      cell.setAttribute('t', 'inlineStr');
      const is = doc.createElementNS(ns, 'is');
      const t = doc.createElementNS(ns, 't');
      preserve(t);
      t.textContent = value;
      is.append(t);
      cell.append(is);
    }
    first(doc, 'dimension')?.remove();
    writeXml(files, name, part);
  }

  // The edited package's bytes; throws with the panel's message, having produced nothing.
  function edit(bytes, word, request) {
    checkText(request?.new);
    const files = unpack(bytes);
    if (word) editWord(files, request);
    else editWorkbook(files, request);
    return kit().zipSync(files, { level: 3 });
  }

  function fromBase64(text) {
    const raw = atob(String(text ?? ''));
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }

  function toBase64(bytes) {
    let raw = '';
    for (let i = 0; i < bytes.length; i += 16384) raw += String.fromCharCode.apply(null, bytes.subarray(i, i + 16384));
    return btoa(raw);
  }

  // Reads the document through the host, edits it and hands the copy back; the host's answer
  // names the copy. Nothing reaches the host when the edit fails.
  async function officeEdit(path, request) {
    const data = await window.taviHost.invoke('office_file', { path, data: null });
    let bytes;
    try {
      bytes = fromBase64(data);
    } catch {
      throw refuse(STRUCTURE);
    }
    const out = edit(bytes, /\.docx$/i.test(path), request);
    return window.taviHost.invoke('office_file', { path, data: toBase64(out) });
  }

  officeDocs = { edit, unpack, cellAddress, isNumber, checkText, fromBase64, toBase64, officeEdit };
  // The chat page shares the edits; only the quick panel edits through the host.
  if (typeof panel !== 'undefined') panel.officeEdit = officeEdit;
})();
