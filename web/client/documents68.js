// The documents dialog: new Word, Excel, PowerPoint, PDF and text files from a text, and
// changed copies of the user's files, all made in the page; the user's files are only read.
// The writers load on first use. Office edits share the quick panel's code (officeDocs).
//
// Globals: files68, create68, process68, modifyOffice, image68, rows68, save58, download68,
// downloadDone, docs68.

(() => {
  const TEXT_LIMIT = 16000;
  const INPUT_LIMIT = 24 * 1024 * 1024;
  const SAVE_LIMIT = 32 * 1024 * 1024;
  const TOO_BIG_SAVE = 'Файл больше 32 МБ, сохранить его нельзя';
  const MAX_ROWS = 2000;
  const MAX_CELLS = 80;
  const MAX_SLIDES = 40;
  const MAX_PDF_PAGES = 35;
  const MAX_JOINED = 300;
  const SAVED = 'Сохранено в «Загрузки».';
  const BAD_PICTURE = 'Не удалось прочитать изображение';
  const NO_FORMAT = 'Этот формат недоступен';

  const FORMATS = {
    docx: 'Word', xlsx: 'Excel', pptx: 'PowerPoint', txt: 'Текст', pdf: 'PDF', merge: 'Объединить PDF',
    split: 'Извлечь страницы PDF', cell: 'Изменить ячейку Excel', append: 'Добавить абзац Word',
    replace: 'Заменить текст Word', jpeg: 'JPEG', png: 'PNG', webp: 'WebP', zip: 'ZIP-архив',
  };
  const HELP = {
    xlsx: 'Столбцы разделяй точкой с запятой или вертикальной чертой.',
    pptx: 'Пустая строка разделяет слайды. Первая строка слайда станет заголовком.',
    pdf: 'Текст будет сохранён как изображение на страницах PDF.',
    merge: 'Порядок страниц соответствует списку файлов.',
    replace: 'Будет заменено первое точное совпадение.',
    jpeg: 'До 4096 пикселей по длинной стороне.',
    cell: 'Меняется значение на первом листе.',
  };
  const PARAM = { split: 'Страницы, например 1-3', replace: 'Какой текст заменить', cell: 'Ячейка первого листа, например B2' };
  const WITH_TEXT = new Set(['replace', 'append', 'cell']);
  const EXTENSION = { merge: 'pdf', split: 'pdf', replace: 'docx', append: 'docx', cell: 'xlsx' };

  const refuse = (message) => new Error(message);
  const bytesOf = async (blob) => new Uint8Array(await blob.arrayBuffer());
  const headingMark = /^#+\s+/;

  // XML cannot carry control characters or half a surrogate pair: an answer that has them
  // keeps its readable text.
  function clean(text) {
    const whole = String(text ?? '').toWellFormed();
    let out = '';
    for (const ch of whole) {
      const c = ch.charCodeAt(0);
      if (c >= 32 || c === 9 || c === 10 || c === 13) out += ch;
    }
    return out;
  }

  // ---- tables ----

  const separator = (line) => /^[\s:|-]+$/.test(line) && (line.match(/[:|-]/g) || []).length >= 3;

  function rows68(text) {
    const rows = [];
    for (const raw of clean(text).split(/\r?\n/)) {
      let line = raw.trim();
      if (!line || separator(line)) continue;
      if (line.startsWith('|')) line = line.slice(1);
      if (line.endsWith('|')) line = line.slice(0, -1);
      rows.push(line.split(/[\t|;]/).map((c) => c.trim()));
      if (rows.length > MAX_ROWS || rows[rows.length - 1].length > MAX_CELLS) throw refuse('Таблица слишком велика');
    }
    return rows;
  }

  const numeric = (cell) => (/^(?:0|[1-9][0-9]{0,10})(?:[.,][0-9]+)?$/.test(cell) ? Number(cell.replace(',', '.')) : cell);

  // ---- writers ----

  async function docxOf(text) {
    await load68('index.umd');
    const D = window.docx;
    const children = clean(text).split(/\r?\n/).map((line, i) => {
      const plain = line.replace(headingMark, '');
      const spacing = { after: 150 };
      if (i === 0 && plain.length < 90) return new D.Paragraph({ heading: D.HeadingLevel.TITLE, spacing, children: [new D.TextRun(plain)] });
      if (line.startsWith('#')) return new D.Paragraph({ heading: D.HeadingLevel.HEADING_2, spacing, children: [new D.TextRun(plain)] });
      return new D.Paragraph({ spacing, children: [new D.TextRun(plain)] });
    });
    const doc = new D.Document({ sections: [{ children }] });
    return new Uint8Array(await D.Packer.toArrayBuffer(doc));
  }

  async function xlsxOf(rows) {
    await load68('exceljs.min');
    const book = new window.ExcelJS.Workbook();
    const sheet = book.addWorksheet('Данные', { views: [{ state: 'frozen', ySplit: 1 }] });
    rows.forEach((row, i) => sheet.addRow(i ? row.map(numeric) : row));
    const width = Math.max(1, ...rows.map((r) => r.length));
    for (let c = 1; c <= width; c++) {
      const col = sheet.getColumn(c);
      col.width = 26;
      col.alignment = { wrapText: true, vertical: 'top' };
    }
    const head = sheet.getRow(1);
    head.font = { bold: true, color: { argb: 'FFFFFFFF' } };
    head.fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FF233451' } };
    return new Uint8Array(await book.xlsx.writeBuffer());
  }

  async function pptxOf(text) {
    const blocks = clean(text).trim().split(/\r?\n\s*\r?\n/).map((b) => b.trim()).filter(Boolean);
    if (blocks.length > MAX_SLIDES) throw refuse('До 40 слайдов');
    await load68('pptxgen.bundle');
    const deck = new window.PptxGenJS();
    deck.layout = 'LAYOUT_WIDE';
    blocks.forEach((block, i) => {
      const lead = i === 0;
      const [title, ...body] = block.split(/\r?\n/);
      const slide = deck.addSlide();
      slide.background = { color: lead ? '162139' : 'F2F5FB' };
      slide.addText('ТАВИ     /     ' + String(i + 1).padStart(2, '0'), { x: 0.85, y: 0.5, w: 10, h: 0.45, fontSize: 14, color: lead ? 'AEC8FF' : '4364A0' });
      slide.addText(title.replace(headingMark, ''), { x: 0.85, y: 1.35, w: 11.5, h: 1.5, bold: true, fontSize: 35, fit: 'shrink', color: lead ? 'FFFFFF' : '162139' });
      if (body.length) slide.addText(body.join('\n'), { x: 0.85, y: 3, w: 11.5, h: 3.6, fontSize: 22, fit: 'shrink', valign: 'top', color: lead ? 'D4E1FA' : '304062' });
    });
    return deck.write({ outputType: 'uint8array' });
  }

  const jpegOf = (canvas, quality) => new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(refuse(NO_FORMAT))), 'image/jpeg', quality));

  // The text drawn as pictures of A4 pages: 1240 × 1754 px, each a JPEG on a 595 × 842 pt page.
  async function pdfOf(text) {
    const canvas = document.createElement('canvas');
    canvas.width = 1240;
    canvas.height = 1754;
    const g = canvas.getContext('2d');
    if (!g) throw refuse(NO_FORMAT);
    const pages = [];
    let y = 100;
    let drawn = false;
    const fresh = () => {
      g.fillStyle = '#fff';
      g.fillRect(0, 0, canvas.width, canvas.height);
      g.fillStyle = '#182339';
      g.font = '29px sans-serif';
      g.textBaseline = 'top';
      y = 100;
      drawn = false;
    };
    const flush = async () => {
      if (pages.length >= MAX_PDF_PAGES) throw refuse('Сократи документ');
      pages.push(await bytesOf(await jpegOf(canvas, 0.92)));
      fresh();
    };
    const draw = (line) => {
      g.fillText(line, 90, y);
      drawn = true;
    };
    fresh();
    for (const paragraph of clean(text).split(/\r?\n/)) {
      const words = [];
      for (const w of paragraph.split(/\s+/).filter(Boolean)) for (let k = 0; k < w.length; k += 40) words.push(w.slice(k, k + 40));
      let line = '';
      for (const word of words) {
        const wider = line ? line + ' ' + word : word;
        if (line && g.measureText(wider).width > 1040) {
          draw(line);
          y += 43;
          if (y > 1660) await flush();
          line = word;
        } else {
          line = wider;
        }
      }
      draw(line);
      y += 49;
      if (y > 1660) await flush();
    }
    if (drawn || !pages.length) await flush();
    await load68('pdf-lib.min');
    const pdf = await window.PDFLib.PDFDocument.create();
    for (const jpeg of pages) {
      const picture = await pdf.embedJpg(jpeg);
      pdf.addPage([595, 842]).drawImage(picture, { x: 0, y: 0, width: 595, height: 842 });
    }
    return pdf.save();
  }

  async function create68(kind, text) {
    if (kind === 'txt') return new TextEncoder().encode(clean(text));
    if (kind === 'docx') return docxOf(text);
    if (kind === 'xlsx') return xlsxOf(rows68(text));
    if (kind === 'pptx') return pptxOf(text);
    if (kind === 'pdf') return pdfOf(text);
    throw refuse('Выбери формат');
  }

  // ---- changed copies ----

  async function modifyOffice(bytes, request, word) {
    await load68('fflate');
    return officeDocs.edit(bytes, !!word, request);
  }

  function pageRange(param, count) {
    const m = /^\s*(\d{1,6})\s*(?:[-–]\s*(\d{1,6}))?\s*$/.exec(String(param ?? ''));
    const from = m ? Number(m[1]) : 0;
    const to = m ? Number(m[2] ?? m[1]) : 0;
    if (!m || from < 1 || to < from || to > count) throw refuse('Укажи диапазон страниц, например 2-4');
    return Array.from({ length: to - from + 1 }, (_, i) => from - 1 + i);
  }

  async function pdfPages(kind, files, param) {
    await load68('pdf-lib.min');
    const { PDFDocument } = window.PDFLib;
    const out = await PDFDocument.create();
    const sources = kind === 'split' ? files.slice(0, 1) : files;
    const loaded = [];
    for (const f of sources) loaded.push(await PDFDocument.load(await bytesOf(f)));
    const picks = loaded.map((src) => (kind === 'split' ? pageRange(param, src.getPageCount()) : src.getPageIndices()));
    if (picks.reduce((n, p) => n + p.length, 0) > MAX_JOINED) throw refuse('До 300 страниц');
    for (let i = 0; i < loaded.length; i++) for (const page of await out.copyPages(loaded[i], picks[i])) out.addPage(page);
    return out.save();
  }

  async function zipOf(files) {
    await load68('fflate');
    const entries = {};
    for (let i = 0; i < files.length; i++) entries[`${i + 1}-${String(files[i].name).replace(/[\\/:]/g, '_')}`] = await bytesOf(files[i]);
    return window.fflate.zipSync(entries, { level: 1 });
  }

  function decode(file) {
    return new Promise((resolve, reject) => {
      const url = URL.createObjectURL(file);
      const img = new Image();
      img.onload = () => { URL.revokeObjectURL(url); resolve(img); };
      img.onerror = () => { URL.revokeObjectURL(url); reject(refuse(BAD_PICTURE)); };
      img.src = url;
    });
  }

  // The picture redrawn with its longer side at most `max` px (never enlarged), on white for
  // JPEG. A type the engine cannot encode comes back as PNG: that is refused, not saved.
  async function image68(file, type, max = 4096) {
    const img = await decode(file);
    const w = img.naturalWidth;
    const h = img.naturalHeight;
    if (!w || !h) throw refuse(BAD_PICTURE);
    const scale = Math.min(1, max / Math.max(w, h));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(w * scale));
    canvas.height = Math.max(1, Math.round(h * scale));
    const g = canvas.getContext('2d');
    if (!g) throw refuse(NO_FORMAT);
    if (type === 'image/jpeg') {
      g.fillStyle = '#fff';
      g.fillRect(0, 0, canvas.width, canvas.height);
    }
    g.drawImage(img, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, type, 0.89));
    if (!blob || blob.type !== type) throw refuse(NO_FORMAT);
    return bytesOf(blob);
  }

  async function process68(kind, files, param, text) {
    const list = [...(files || [])];
    if (list.reduce((n, f) => n + (Number(f.size) || 0), 0) > INPUT_LIMIT) throw refuse('Выбери файлы общим размером до 24 МБ');
    if (kind === 'zip') return zipOf(list);
    if (kind === 'merge' || kind === 'split') return pdfPages(kind, list, param);
    if (kind === 'jpeg' || kind === 'png' || kind === 'webp') return image68(list[0], 'image/' + kind, 4096);
    if (kind === 'append' || kind === 'replace' || kind === 'cell') {
      const request = { op: kind, old: kind === 'append' ? '' : String(param ?? '').trim(), new: String(text ?? '') };
      return modifyOffice(await bytesOf(list[0]), request, kind !== 'cell');
    }
    throw refuse('Выбери формат');
  }

  // ---- saving ----

  const onHost = () => !!window.taviHost && ['mac', 'win'].includes(platformType()) && location.pathname === '/client/app.html';

  // Browser downloads the host answers for through downloadDone: by name, first come first served.
  const pending = [];
  function downloadDone(outcome) {
    const at = pending.findIndex((p) => outcome && p.name === outcome.asked);
    const waiter = pending.splice(at < 0 ? 0 : at, 1)[0];
    if (!waiter) return;
    if (outcome?.ok) waiter.resolve(outcome.name);
    else waiter.reject(refuse(outcome?.error || 'Не удалось сохранить файл'));
  }

  // A browser download of the bytes; under the desktop host it resolves with the name the file
  // got in Downloads once it is written.
  function download68(bytes, name) {
    const url = URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes]));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    const told = window.taviHost ? new Promise((resolve, reject) => pending.push({ name, resolve, reject })) : Promise.resolve(name);
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    return told;
  }

  async function save58(bytes, name) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    if (window.TaviApi) {
      await bridge18.ask('save58', { name, data: officeDocs.toBase64(data) });
      return 'Выбери папку для сохранения.';
    }
    if (onHost()) {
      if (data.length > SAVE_LIMIT) throw refuse(TOO_BIG_SAVE);
      const b64 = officeDocs.toBase64(data);
      // A name already taken in Downloads gets a number; the file there stays as it is.
      const dot = name.lastIndexOf('.');
      for (let n = 1; ; n++) {
        const next = n === 1 ? name : `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
        try {
          await window.taviHost.invoke('save_parcel', { name: next, data: b64 });
          return SAVED;
        } catch (e) {
          const taken = String(e?.message ?? e) === 'Файл уже существует или нет доступа к загрузкам';
          if (!taken || n >= 20) throw refuse(String(e?.message ?? e));
        }
      }
    }
    await download68(data, name);
    return 'Файл передан браузеру.';
  }

  // ---- the dialog ----

  function offered(files) {
    const names = files.map((f) => String(f.name).toLowerCase());
    let kinds = [];
    if (!files.length) kinds = ['docx', 'xlsx', 'pptx', 'pdf', 'txt'];
    else if (names.every((n) => n.endsWith('.pdf'))) kinds = [files.length === 1 ? 'split' : 'merge'];
    else if (files.length === 1 && names[0].endsWith('.docx')) kinds = ['replace', 'append'];
    else if (files.length === 1 && names[0].endsWith('.xlsx')) kinds = ['cell'];
    else if (files.length === 1 && (/^image\//.test(files[0].type) || /\.(png|jpe?g|webp|gif|bmp)$/.test(names[0]))) kinds = ['jpeg', 'png', 'webp'];
    if (files.length) kinds.push('zip');
    return kinds;
  }

  function files68(text = '', files = [], format = '') {
    let chosen = [...(files || [])];
    const m = popup(`<h2>Файлы</h2><p>Создай документ из текста или измени копию файла на устройстве.</p>
<div class="files68" style="display:flex;flex-direction:column;gap:10px;align-items:stretch">
<label class="pick68" style="align-self:flex-start;cursor:pointer"><input type="file" id="pick68" multiple hidden><span style="display:inline-block;padding:7px 14px;border:1px solid color-mix(in srgb, currentColor 25%, transparent);border-radius:10px">Выбрать файлы</span></label><p id="names68"></p>
<select id="kind68" aria-label="Формат"></select><p id="help68" class="muted"></p>
<input type="text" id="param68" hidden>
<textarea id="text68" rows="6" maxlength="${TEXT_LIMIT}" placeholder="Текст документа" style="width:100%;box-sizing:border-box"></textarea>
<button type="button" id="save68" class="primary" style="align-self:flex-start">Сохранить копию</button><p id="state68" role="status"></p></div>`);
    const $ = (id) => m.querySelector('#' + id);
    const kind = $('kind68');
    $('text68').value = String(text ?? '');
    const refresh = () => {
      const kinds = offered(chosen);
      const keep = kinds.includes(kind.value) ? kind.value : kinds.includes(format) ? format : kinds[0];
      kind.innerHTML = kinds.map((k) => `<option value="${k}">${esc(FORMATS[k])}</option>`).join('');
      if (keep) kind.value = keep;
      $('names68').textContent = chosen.map((f) => f.name).join(' · ');
      $('help68').textContent = HELP[kind.value] || '';
      const param = $('param68');
      param.hidden = !PARAM[kind.value];
      param.placeholder = PARAM[kind.value] || '';
      $('text68').hidden = !!chosen.length && !WITH_TEXT.has(kind.value);
      $('save68').disabled = !kinds.length;
    };
    $('pick68').addEventListener('change', (e) => {
      chosen = [...e.target.files];
      refresh();
    });
    kind.addEventListener('change', refresh);
    $('save68').addEventListener('click', async () => {
      const state = $('state68');
      const button = $('save68');
      const area = $('text68');
      const k = kind.value;
      state.textContent = 'Подготовка…';
      if (!area.hidden && !area.value.trim()) {
        state.textContent = 'Введи текст';
        return;
      }
      button.disabled = true;
      try {
        const bytes = chosen.length ? await process68(k, chosen, $('param68').value, area.value) : await create68(k, area.value);
        state.textContent = await save58(bytes, `Tavi-${Date.now()}.${EXTENSION[k] || k}`);
      } catch (e) {
        // The kits speak English: their failures mean the file is not what it claims.
        const said = String(e?.message ?? '');
        state.textContent = /[А-Яа-яЁё]/.test(said) ? said : 'Проверь формат файла';
      } finally {
        button.disabled = false;
      }
    });
    refresh();
    return m;
  }

  Object.assign(window, { files68, create68, process68, modifyOffice, image68, rows68, save58, download68, downloadDone });
  window.docs68 = { xlsxOf, offered, pageRange, clean };
})();
