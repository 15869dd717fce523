// The panel's shared state, its layout states with their size signals, how results and the
// thread are shown, the account check, and the two dialogs every feature uses.
//
// Globals: busy, pic, session, historyQ, keepRows, manual, engineMode, latestId, latestLength,
// screen14, editMode, menuOn, menuRun, slots, prompt14, panel, originalTavi.
var busy = false;
var pic = '';
var session = '';
var historyQ = [];
var keepRows = [];
var manual = -1;
var engineMode = 'auto';
var latestId = '';
var latestLength = -1;
var screen14 = false;
var editMode = 'ask';
var menuOn = false;
var menuRun = 0;
var slots = null;
var prompt14;
var panel = {};
window.originalTavi = null;

(() => {
  'use strict';
  const HINT = 'Чем займёмся? Задай вопрос или покажи экран. Диалог останется здесь, пока ты не выберешь «В чаты».';
  const ACCOUNT_CHANGED = 'Сменился аккаунт. Начни новый разговор.';
  const byId = (id) => document.getElementById(id);
  const body = () => document.body;
  const compact = () => body().classList.contains('compact');
  const field = () => byId('ask');

  function scrollEnd() {
    const t = byId('thread');
    if (t) t.scrollTop = t.scrollHeight;
  }

  function expand() {
    if (menuOn) {
      panel.closeTools?.(true);
      if (!compact()) signal('grow');
    }
    if (compact()) {
      body().classList.remove('compact');
      signal('grow');
      requestAnimationFrame(scrollEnd);
    }
  }

  function fold(quiet) {
    panel.closeTools?.(true);
    closeChoices();
    body().classList.remove('tools');
    body().classList.add('compact');
    if (!quiet) signal('fold');
    field()?.focus();
  }

  function status(text) {
    byId('state').textContent = text;
  }

  // The engine keeps memory from every subtree it replaces, and a question changes the same
  // few nodes again and again: what is shown changes in place. A lone text node takes the new
  // text; elements are kept where the new markup has the same element at the same place, with
  // only their differing attributes written. Nodes whose state lives beyond their markup (a
  // frame, a field, a canvas, media) are always made anew.
  const STATEFUL = new Set(['IFRAME', 'INPUT', 'TEXTAREA', 'SELECT', 'CANVAS', 'VIDEO', 'AUDIO', 'OBJECT', 'EMBED']);

  function setText(el, text) {
    const t = String(text ?? '');
    const only = el.firstChild;
    if (only && only === el.lastChild && only.nodeType === 3) {
      if (only.data !== t) only.data = t;
    } else {
      el.textContent = t;
    }
  }

  const alike = (a, b) => a.nodeType === b.nodeType && a.nodeName === b.nodeName && a.namespaceURI === b.namespaceURI &&
    !STATEFUL.has(a.nodeName.toUpperCase());

  // el's children become those of from (whose unmatched nodes move over).
  function morph(el, from) {
    let have = el.firstChild;
    for (const want of [...from.childNodes]) {
      if (have && alike(have, want)) {
        if (have.nodeType === 1) {
          for (const { namespaceURI, localName } of [...have.attributes]) {
            if (!want.hasAttributeNS(namespaceURI, localName)) have.removeAttributeNS(namespaceURI, localName);
          }
          for (const { namespaceURI, localName, name, value } of [...want.attributes]) {
            if (have.getAttributeNS(namespaceURI, localName) !== value) have.setAttributeNS(namespaceURI, name, value);
          }
          morph(have, want);
        } else if (have.data !== want.data) {
          have.data = want.data;
        }
        have = have.nextSibling;
      } else {
        el.insertBefore(want, have);
      }
    }
    while (have) {
      const next = have.nextSibling;
      have.remove();
      have = next;
    }
  }

  function setMarkup(el, html) {
    const t = document.createElement('template');
    t.innerHTML = html;
    morph(el, t.content);
  }

  // Progress and error texts are shown as they are, never as markup.
  function plain(text) {
    const a = byId('answer');
    a.classList.remove('md70');
    a.classList.add('plain');
    setText(a, text);
  }

  function fail(text) {
    expand();
    plain(text);
  }

  function rich(text) {
    return typeof window.rich68 === 'function' ? window.rich68(String(text)) : '';
  }

  function result(text) {
    expand();
    const a = byId('answer');
    a.classList.remove('plain');
    a.classList.add('md70');
    const html = rich(text);
    if (html) setMarkup(a, html);
    else setText(a, text);
    window.decorate68?.(a);
    const t = byId('thread');
    if (t) t.scrollTop = a.offsetTop - t.offsetTop;
    byId('copy').hidden = false;
  }

  // What the conversation keeps, and no more however long it runs: the pairs sent with the next
  // question, the rows the thread shows, and the rows a hand-over still has to carry. Once
  // handed over, the chat holds them and only the shown ones stay.
  const HISTORY_PAIRS = 3;
  const THREAD_ROWS = 12;
  const KEPT_ROWS = 200;
  const trim = (list, n) => list.splice(0, Math.max(0, list.length - n));

  // A row of the conversation and, when the model should see it next time, its pair.
  function keep(row, pair) {
    keepRows.push(row);
    trim(keepRows, KEPT_ROWS);
    if (!pair) return;
    historyQ.push(pair);
    trim(historyQ, HISTORY_PAIRS);
  }

  function handedOver() {
    trim(keepRows, THREAD_ROWS);
    latestLength = keepRows.length;
  }

  // The last rows and then the new question. The thread moves on by what changed: rows still
  // shown keep their bubbles, the bubbles of rows gone from view take the new rows' texts, and
  // the question's bubble stays last with only its text changed. What is on screen: the rows
  // with their two bubbles, and the question after them.
  let shown = [];
  let asked = null;

  function fill(div, kind, text, asRich) {
    const html = asRich ? rich(text) : '';
    const name = html ? kind + ' md70' : kind;
    if (div.className !== name) div.className = name;
    if (html) setMarkup(div, html);
    else setText(div, text);
    return div;
  }

  function thread(q) {
    const previous = byId('previous');
    const rows = keepRows.slice(-THREAD_ROWS);
    const spare = [];
    const trailing = asked && asked.parentNode === previous && previous.lastElementChild === asked;
    const onScreen = previous.childElementCount === shown.length * 2 + (trailing ? 1 : 0) &&
      shown.every((s) => s.nodes.every((n) => n.parentNode === previous));
    let from = shown.findIndex((s) => s.row === rows[0]);
    if (from < 0) from = shown.length;
    const stays = shown.slice(from);
    if (!onScreen || stays.some((s, k) => s.row !== rows[k])) {
      previous.replaceChildren();
      shown = [];
    } else {
      for (const s of shown.slice(0, from)) {
        for (const n of s.nodes) n.remove();
        spare.push(s.nodes);
      }
      shown = stays;
    }
    asked ??= document.createElement('div');
    if (asked.parentNode !== previous) previous.append(asked);
    for (const row of rows.slice(shown.length)) {
      const [ask, reply] = spare.pop() || [document.createElement('div'), document.createElement('div')];
      const nodes = [fill(ask, 'q', row[0]), fill(reply, 'reply', row[1], true)];
      previous.insertBefore(ask, asked);
      previous.insertBefore(reply, asked);
      shown.push({ row, nodes });
    }
    fill(asked, 'q', q);
    scrollEnd();
  }

  function clearPicture() {
    pic = '';
    window.originalTavi = null;
    const shot = byId('shot');
    shot.removeAttribute('src');
    byId('preview').hidden = true;
    byId('pic').value = '';
  }

  function showPicture(url) {
    pic = url;
    byId('shot').src = url;
    byId('preview').hidden = false;
  }

  function setModelName(text) {
    byId('modelName').textContent = text;
  }

  function clearAll() {
    byId('previous')?.replaceChildren();
    historyQ = [];
    keepRows = [];
    field().value = '';
    clearPicture();
    plain('');
    status('');
    latestId = '';
    latestLength = -1;
    byId('copy').hidden = true;
  }

  // A different account than the one this panel started with: nothing of the old one stays.
  function reset() {
    clearAll();
    session = '';
    panel.closeTools?.(true);
    closeChoices();
    panel.hideExtra?.();
    plain(HINT);
    manual = -1;
    setModelName('Тави Авто');
  }

  function checkAccount(state) {
    const code = state && typeof state.code === 'string' ? state.code : '';
    if (!session) {
      session = code;
      return;
    }
    if (code !== session) {
      reset();
      throw new Error(ACCOUNT_CHANGED);
    }
  }

  function openDialog(d) {
    if (typeof d.showModal === 'function') {
      try { d.showModal(); return; } catch { /* shown without the modal layer below */ }
    }
    d.setAttribute('open', '');
  }

  function closeDialog(d) {
    if (typeof d.close === 'function' && d.open) d.close();
    d.removeAttribute('open');
  }

  // The list dialog of the model menu and the tools' lists. entries: {icon, title, description, pressed, run}.
  function choose(title, entries, note = '') {
    const d = byId('choices');
    expand();
    byId('menuTitle').textContent = title;
    const options = byId('options');
    options.replaceChildren();
    if (note) {
      const p = document.createElement('p');
      p.className = 'note';
      p.textContent = note;
      options.append(p);
    }
    for (const entry of entries) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'option';
      b.setAttribute('aria-pressed', String(!!entry.pressed));
      if (entry.icon && /\.svg$/.test(entry.icon)) {
        const img = document.createElement('img');
        img.src = entry.icon;
        img.alt = '';
        img.width = img.height = 22;
        b.append(img);
      } else if (entry.icon) {
        const i = document.createElement('span');
        i.className = 'glyph';
        i.textContent = entry.icon;
        b.append(i);
      }
      const words = document.createElement('span');
      words.className = 'words';
      const t = document.createElement('b');
      t.textContent = entry.title;
      words.append(t);
      if (entry.description) {
        const s = document.createElement('small');
        s.textContent = entry.description;
        words.append(s);
      }
      b.append(words);
      b.addEventListener('click', () => {
        closeChoices();
        entry.run?.();
      });
      options.append(b);
    }
    openDialog(d);
    options.querySelector('[aria-pressed="true"]')?.focus();
  }

  function choicesOpen() {
    return byId('choices')?.hasAttribute('open');
  }

  function closeChoices() {
    const d = byId('choices');
    if (d?.hasAttribute('open')) closeDialog(d);
  }

  let answerPrompt = null;

  prompt14 = (message, label = 'Продолжить', canvas = null, title = 'Тави') => {
    if (answerPrompt) return Promise.resolve(false);
    const d = byId('prompt14');
    const roomed = compact() && !menuOn;
    if (roomed) signal('menu');
    byId('promptTitle').textContent = title;
    byId('promptText').textContent = String(message ?? '');
    const holder = byId('promptCanvas');
    holder.replaceChildren();
    if (canvas) holder.append(canvas);
    byId('promptYes').textContent = label;
    openDialog(d);
    byId('promptNo').focus();
    return new Promise((resolve) => {
      answerPrompt = (yes) => {
        answerPrompt = null;
        closeDialog(d);
        byId('promptText').textContent = '';
        holder.replaceChildren();
        if (roomed && compact() && !menuOn) signal('fold');
        resolve(yes);
      };
    });
  };

  function promptOpen() {
    return !!answerPrompt;
  }

  function cancelPrompt() {
    answerPrompt?.(false);
  }

  function wireDialogs() {
    byId('promptYes').addEventListener('click', () => answerPrompt?.(true));
    byId('promptNo').addEventListener('click', () => answerPrompt?.(false));
    const d = byId('prompt14');
    d.addEventListener('cancel', (e) => { e.preventDefault(); answerPrompt?.(false); });
    // The close event of an answered question comes a task later, when the next one may be
    // showing already: only a dialog that is closed now cancels.
    d.addEventListener('close', () => {
      if (!d.open) answerPrompt?.(false);
    });
    byId('dismiss').addEventListener('click', closeChoices);
    byId('choices').addEventListener('cancel', (e) => { e.preventDefault(); closeChoices(); });
  }

  const errorText = (e) => (typeof e === 'string' ? e : e?.message) || 'Не получилось. Повтори попытку.';

  Object.assign(panel, {
    HINT, byId, field, compact, expand, fold, status, plain, fail, result, thread, clearPicture, showPicture,
    setModelName, clearAll, reset, keep, handedOver, checkAccount, choose, choicesOpen, closeChoices, promptOpen, cancelPrompt,
    wireDialogs, errorText,
  });
})();
