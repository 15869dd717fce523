// Answers are Markdown from outside models: this turns them into HTML that can only show,
// never act. Raw HTML is shown as text, images as their alternative text, links only to
// plain web addresses; everything the parser makes passes an allow-list before it reaches a
// page. Around that: code boxes with copy, highlighting and a sandboxed preview, formulas
// typeset on demand, charts for small numeric tables and the new-reply animation.
//
// Globals: rich68, escape70, highlight71, lang71, decorate68, load68, animate68.

// The highlighter only works when asked; it never scans the page by itself.
if (window.Prism) window.Prism.manual = true;

(() => {
  const MAX_MARKDOWN = 50000;
  const MAX_HIGHLIGHT = 24000;
  // Longer answers highlight their code as it comes on screen.
  const LONG_ANSWER = 6000;
  const LATER = 'data-later71';
  const SCREEN_MARGIN = 200;
  const IDLE_SLICE = 8;

  // Element → the only attributes it keeps.
  const ALLOWED = {
    a: ['href', 'rel', 'target'],
    code: ['data-lang'],
    span: ['class'],
    ol: ['start'],
    input: ['checked', 'disabled', 'type'],
  };
  for (const tag of ['p', 'br', 'strong', 'em', 'del', 'ul', 'li', 'blockquote', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
    'hr', 'pre', 'table', 'thead', 'tbody', 'tr', 'th', 'td']) ALLOWED[tag] = [];

  const ALIASES = {
    js: 'javascript', ts: 'typescript', py: 'python', sh: 'bash', shell: 'bash',
    html: 'markup', svg: 'markup', 'c++': 'cpp', 'c#': 'csharp',
  };
  const MARKUP_START = /^\s*(<!doctype|<html|<div|<svg|<main|<section|<body)/i;
  const XHTML = 'http://www.w3.org/1999/xhtml';

  const PREVIEW_POLICY = (scripts) => "default-src 'none'; script-src " + (scripts ? "'unsafe-inline'" : "'none'") +
    "; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; form-action 'none'; base-uri 'none'" +
    "; connect-src 'none'; frame-src 'none'";
  const PREVIEW_DROP = 'base, meta, link, iframe, object, embed, frame, frameset, portal';

  function escape70(text) {
    return String(text ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  // Only absolute http(s) addresses without credentials; the normalised form, or null.
  function webAddress(href) {
    let url;
    try {
      url = new URL(String(href ?? ''));
    } catch {
      return null;
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
    if (url.username || url.password) return null;
    return url.href;
  }

  // Display formulas: the shortest $$…$$ or \[…\], which may span lines.
  const formula70 = {
    name: 'formula70',
    level: 'inline',
    start(src) {
      const a = src.indexOf('$$');
      const b = src.indexOf('\\[');
      if (a < 0) return b < 0 ? undefined : b;
      return b < 0 ? a : Math.min(a, b);
    },
    tokenizer(src) {
      // Asked at every inline position: a cheap look first.
      const m = src.startsWith('$$') ? /^\$\$[\s\S]*?\$\$/.exec(src) : src.startsWith('\\[') ? /^\\\[[\s\S]*?\\\]/.exec(src) : null;
      if (m) return { type: 'formula70', raw: m[0] };
      return undefined;
    },
    renderer(token) {
      return `<span class="math68">${escape70(token.raw)}</span>`;
    },
  };

  // WebKit's engine tries an anchored pattern at every position of its subject before it
  // fails, and the parser runs its rules on the whole rest of the answer at every step: time
  // in the square of the answer's length. A sticky copy of such a rule only tries the start,
  // which is all an anchored rule can match.
  class AtStart extends RegExp {
    exec(s) {
      this.lastIndex = 0;
      return super.exec(s);
    }
  }
  // Every top-level alternative begins with ^, and nothing depends on lastIndex or lines.
  function anchored(re) {
    if (!(re instanceof RegExp) || /[gmy]/.test(re.flags)) return false;
    const src = re.source;
    let depth = 0;
    let inClass = false;
    let start = 0;
    for (let i = 0; i <= src.length; i++) {
      const c = src[i];
      if (c === '\\') i++;
      else if (inClass) inClass = c !== ']';
      else if (c === '[') inClass = true;
      else if (c === '(') depth++;
      else if (c === ')') depth--;
      else if ((c === '|' && depth === 0) || i === src.length) {
        if (src[start] !== '^') return false;
        start = i + 1;
      }
    }
    return true;
  }
  // A setext heading needs its underline before the paragraph's first blank line; the rule
  // itself spends a long lazy scan finding out that most paragraphs have none.
  const BLANK_LINE = /\n[ \t]*\n/;
  const UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;
  class Setext extends AtStart {
    exec(s) {
      const text = String(s);
      const cut = text.search(BLANK_LINE);
      if (!UNDERLINE.test(cut < 0 ? text : text.slice(0, cut + 1))) return null;
      return super.exec(text);
    }
  }
  // The link rule's nested lazy groups run in WebKit's slow regular-expression interpreter,
  // some 60 µs a link. A plain label and a plain address, the usual link, are matched here the
  // way the rule matches them: the label ends at its first ], the address runs to the first
  // space or parenthesis, and no title follows. Anything else is left to the rule.
  // The rule's own address characters: no controls.
  // eslint-disable-next-line no-control-regex
  const PLAIN_LINK = /^!?\[([^[\]\\`]*)\]\([ \t\n]*((?!<)[^ \t\n\x00-\x1f\\()]+)[ \t\n]*\)/;
  class Link extends AtStart {
    exec(s) {
      const text = String(s);
      const m = PLAIN_LINK.exec(text);
      if (!m) return super.exec(text);
      const found = [m[0], m[1], m[2], undefined];
      found.index = 0;
      found.input = text;
      found.groups = undefined;
      return found;
    }
  }
  // A pattern with a look-behind runs in WebKit's interpreter, not its compiled code: eight
  // times slower. The same pattern without its look-behinds, where they cannot matter.
  const LOOK_BEHIND = /\(\?<[!=](?:\\.|\[(?:\\.|[^\]])*\]|[^()])*\)/g;
  function without(re, sticky) {
    const source = re.source.replace(LOOK_BEHIND, '');
    if (source === re.source || /\(\?<[!=]/.test(source)) return null;
    return new RegExp(source, re.flags.replace(/[gy]/g, '') + (sticky ? 'y' : ''));
  }

  // Plain text up to the next character that may start something else. Its look-behinds only
  // guard a web address or www. inside the text: no letter before a scheme, a space, *, _, ~
  // or ( before www. Without them the text can only end sooner, and only where an address
  // begins: where it ends so at an address whose guard holds, the answer is the same, and
  // only elsewhere is the rule itself asked.
  const ADDRESS_AT = /(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\/\/|(www\.)/y;
  class Text extends AtStart {
    constructor(pattern, flags) {
      super(pattern, flags);
      this.fast = without(this, true);
    }
    exec(s) {
      const text = String(s);
      if (!this.fast) return super.exec(text);
      this.fast.lastIndex = 0;
      const m = this.fast.exec(text);
      if (!m) return m;
      const end = m.index + m[0].length;
      ADDRESS_AT.lastIndex = end;
      const address = ADDRESS_AT.exec(text);
      if (!address || end === 0) return m;
      const before = text[end - 1];
      const guarded = address[1] ? /[\s*_~(]/.test(before) : !/[a-zA-Z]/.test(before);
      return guarded ? m : super.exec(text);
    }
  }
  const FAST = new Map([['lheading', Setext], ['lheadingAfterDef', Setext], ['link', Link], ['text', Text]]);

  // The search for links, code spans and tags inside a paragraph, which the parser steps
  // through from lastIndex: every match starts with [, ` or <, so it is tried there alone. Its
  // one look-behind, no ` before a code span, can only fail after a `; its link, a back
  // reference in a repeated group (interpreted again), is a plain link most of the time: a
  // label without [ ] or ` up to its ], an address without \ ( or ) up to its ).
  const SKIP_START = /[[`<]/g;
  // Reference links, looked for the same way: each starts with ! or [.
  const REFLINK_START = /[![]/g;
  const SKIP_LINK = /\[[^[\]`]*\]\([^\\()]*\)/y;
  class Skip extends RegExp {
    constructor(pattern, flags, starts = pattern instanceof Skip ? pattern.starts : SKIP_START) {
      super(pattern, flags);
      this.starts = starts;
      this.at = new RegExp(this.source, this.flags.replace('g', '') + 'y');
      this.fast = without(this, true) || this.at;
      // Its answer with nothing captured: the number of groups and their names.
      this.none = new RegExp(this.source + '|', this.flags.replace('g', '')).exec('');
    }
    plainLink(text, at) {
      SKIP_LINK.lastIndex = at;
      const m = SKIP_LINK.exec(text);
      if (!m || !this.none) return null;
      const found = [...this.none];
      found[0] = m[0];
      found.index = at;
      found.input = text;
      found.groups = this.none.groups && { ...this.none.groups };
      return found;
    }
    exec(s) {
      const text = String(s);
      const starts = this.starts;
      starts.lastIndex = this.lastIndex;
      for (let c; (c = starts.exec(text));) {
        const link = starts === SKIP_START && text[c.index] === '[' && this.plainLink(text, c.index);
        if (link) {
          this.lastIndex = c.index + link[0].length;
          return link;
        }
        const at = c.index && text[c.index - 1] === '`' ? this.at : this.fast;
        at.lastIndex = c.index;
        const m = at.exec(text);
        if (m) {
          this.lastIndex = c.index + m[0].length;
          return m;
        }
      }
      this.lastIndex = 0;
      return null;
    }
  }
  const stickyRules = new WeakMap();
  function sticky(group) {
    if (!group || typeof group !== 'object') return group;
    if (!stickyRules.has(group)) {
      const copy = {};
      for (const [name, re] of Object.entries(group)) {
        if (name === 'blockSkip' && re instanceof RegExp && re.flags === 'g') copy[name] = new Skip(re.source, re.flags);
        else if (name === 'reflinkSearch' && re instanceof RegExp && re.flags === 'g') copy[name] = new Skip(re.source, re.flags, REFLINK_START);
        else if (!anchored(re)) copy[name] = re;
        else copy[name] = new (FAST.get(name) || AtStart)(re.source, re.flags + 'y');
      }
      stickyRules.set(group, copy);
    }
    return stickyRules.get(group);
  }

  let parser = null;
  function markdown() {
    if (parser) return parser;
    parser = new window.marked.Marked({
      gfm: true,
      breaks: true,
      extensions: [formula70],
      renderer: {
        html({ text, block }) {
          const shown = escape70(text);
          return block ? `<p>${shown.replace(/\n+$/, '').replace(/\n/g, '<br>')}</p>\n` : shown;
        },
        image({ text, tokens }) {
          return escape70(tokens ? this.parser.parseInline(tokens, this.parser.textRenderer) : text);
        },
        link({ href, tokens }) {
          const inner = this.parser.parseInline(tokens);
          const address = webAddress(href);
          return address ? `<a href="${escape70(address)}" target="_blank" rel="noopener noreferrer">${inner}</a>` : inner;
        },
        code({ text, lang }) {
          const tag = /^[\p{L}\p{N}+#.-]{1,24}/u.exec(String(lang ?? '').trim());
          return `<pre><code data-lang="${escape70(tag ? tag[0] : '')}">${escape70(text)}</code></pre>\n`;
        },
      },
    });
    // Each lexer hands the tokenizer its rules; the tokenizer keeps the sticky copies.
    const tokenizer = parser.defaults.tokenizer || (parser.defaults.tokenizer = new window.marked.Tokenizer(parser.defaults));
    let rules;
    Object.defineProperty(tokenizer, 'rules', {
      configurable: true,
      get: () => rules,
      set: (given) => { rules = given && { ...given, block: sticky(given.block), inline: sticky(given.inline) }; },
    });
    return parser;
  }

  // Removes what the allow-list does not name. Elements go with their content.
  function sanitize(root) {
    // Only inside svg or math are elements of another namespace.
    const foreign = !!root.querySelector('svg, math');
    let removed = false;
    for (const el of [...root.querySelectorAll('*')]) {
      if (removed && !root.contains(el)) continue;
      const tag = el.localName;
      const keep = (!foreign || el.namespaceURI === XHTML) && Object.hasOwn(ALLOWED, tag) ? ALLOWED[tag] : null;
      if (!keep) {
        el.remove();
        removed = true;
        continue;
      }
      if (el.hasAttributes()) for (const { name } of [...el.attributes]) if (!keep.includes(name)) el.removeAttribute(name);
      if (tag === 'input') {
        el.setAttribute('type', 'checkbox');
        el.setAttribute('disabled', '');
      } else if (tag === 'a') {
        const address = webAddress(el.getAttribute('href'));
        if (!address) {
          el.replaceWith(...el.childNodes);
          continue;
        }
        el.setAttribute('href', address);
        el.setAttribute('target', '_blank');
        el.setAttribute('rel', 'noopener noreferrer');
      }
    }
  }

  // A finite number not below zero; a comma decimal separator is accepted (the first one).
  function amount(text) {
    const t = String(text).trim();
    if (!t) return null;
    const n = Number(t.replace(',', '.'));
    return Number.isFinite(n) && n >= 0 ? n : null;
  }

  // rows: the cell texts of every row after the first. → [{caption, percent}] or null.
  function chartOf(rows) {
    if (rows.length < 1 || rows.length > 15) return null;
    const values = [];
    for (const cells of rows) {
      if (cells.length !== 2) return null;
      const v = amount(cells[1]);
      if (v === null) return null;
      values.push(v);
    }
    const top = Math.max(...values);
    if (!(top > 0)) return null;
    return rows.map((cells, i) => ({ caption: cells.join(' · '), percent: Math.round((values[i] / top) * 100) }));
  }

  function decorateTable(doc, table) {
    const wrap = doc.createElement('div');
    wrap.className = 'scroll68';
    table.replaceWith(wrap);
    wrap.append(table);
    const rows = table.rows;
    if (rows.length < 2 || rows.length > 16) return;
    const bars = chartOf([...rows].slice(1).map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
    if (!bars) return;
    const details = doc.createElement('details');
    details.className = 'chart68';
    const summary = doc.createElement('summary');
    summary.textContent = 'Диаграмма';
    details.append(summary);
    for (const { caption, percent } of bars) {
      const small = doc.createElement('small');
      small.textContent = caption;
      const bar = doc.createElement('div');
      bar.className = 'barChart68';
      bar.setAttribute('style', `width: ${percent}%;`);
      details.append(small, bar);
    }
    wrap.after(details);
  }

  function button(doc, text, className) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = className;
    b.textContent = text;
    return b;
  }

  function decorateCode(doc, pre, later) {
    const code = pre.querySelector('code') || pre;
    const box = doc.createElement('div');
    box.className = 'source70';
    const head = doc.createElement('div');
    head.className = 'head70';
    const name = doc.createElement('b');
    name.textContent = code.getAttribute('data-lang') || 'Код';
    head.append(name, button(doc, 'Скопировать код', 'copy70'));
    pre.replaceWith(box);
    box.append(head, pre);
    if (!later) return highlight71(code, box);
    // Only the header now: the code is highlighted once the box is on the page (later71).
    const lang = lang71(code);
    if (lang === 'markup') head.prepend(button(doc, 'Предпросмотр', 'open71'));
    if (highlightable(code, lang)) box.setAttribute(LATER, '');
  }

  function highlightable(code, lang) {
    const grammar = window.Prism?.languages?.[lang];
    return !!grammar && typeof grammar === 'object' && code.textContent.length <= MAX_HIGHLIGHT;
  }

  function lang71(code) {
    const given = String(code?.getAttribute?.('data-lang') || '').toLowerCase();
    if (given) return ALIASES[given] || given;
    return MARKUP_START.test(code?.textContent || '') ? 'markup' : '';
  }

  function highlight71(code, box) {
    const lang = lang71(code);
    if (lang === 'markup' && box && !box.querySelector('.open71')) {
      const head = box.querySelector('.head70') || box;
      head.prepend(button(code.ownerDocument, 'Предпросмотр', 'open71'));
    }
    const prism = window.Prism;
    const grammar = prism?.languages?.[lang];
    const text = code.textContent;
    if (!grammar || typeof grammar !== 'object' || text.length > MAX_HIGHLIGHT) return;
    try {
      code.innerHTML = prism.highlight(text, grammar, lang);
      code.classList.add('language-' + lang);
    } catch {
      code.textContent = text;
    }
  }

  // Code boxes of long answers are highlighted in the frame that first shows them (before it
  // is drawn), the others when the page is idle; highlighting changes no box's size.
  let frame = 0;
  let idle = 0;
  let waiting = false;
  function later71() {
    waiting = true;
    if (!frame) frame = requestAnimationFrame(onScreen);
    whenIdle();
  }
  function highlightLater(box) {
    box.removeAttribute(LATER);
    const code = box.querySelector('pre > code');
    if (code) highlight71(code, box);
  }
  function onScreen() {
    frame = 0;
    const boxes = document.querySelectorAll(`div.source70[${LATER}]`);
    if (!boxes.length) {
      waiting = false;
      return;
    }
    const bottom = window.innerHeight + SCREEN_MARGIN;
    for (const box of boxes) {
      const r = box.getBoundingClientRect();
      if ((r.width || r.height) && r.bottom > -SCREEN_MARGIN && r.top < bottom) highlightLater(box);
    }
  }
  function whenIdle() {
    if (idle) return;
    const run = () => {
      idle = 0;
      const end = performance.now() + IDLE_SLICE;
      for (const box of document.querySelectorAll(`div.source70[${LATER}]`)) {
        if (performance.now() > end) return whenIdle();
        highlightLater(box);
      }
      waiting = false;
    };
    idle = typeof window.requestIdleCallback === 'function' ? window.requestIdleCallback(run, { timeout: 1000 }) : setTimeout(run, 40);
  }
  document.addEventListener('scroll', () => waiting && later71(), { capture: true, passive: true });

  function plain(text) {
    return escape70(text).replace(/\r?\n/g, '<br>');
  }

  function rich68(text) {
    const source = String(text ?? '');
    if (source.length > MAX_MARKDOWN) return escape70(source);
    try {
      const template = document.createElement('template');
      template.innerHTML = markdown().parse(source);
      const root = template.content;
      sanitize(root);
      const doc = root.ownerDocument;
      for (const table of [...root.querySelectorAll('table')]) decorateTable(doc, table);
      // A long answer is taller than the window: most of its code is not on screen.
      const later = source.length > LONG_ANSWER;
      const pres = root.querySelectorAll('pre');
      for (const pre of pres) decorateCode(doc, pre, later);
      if (later && pres.length) later71();
      return template.innerHTML;
    } catch {
      return plain(source);
    }
  }

  // Copy: a button of a code box that is neither the preview button nor inside the preview.
  const copyTimers = new WeakMap();
  function copyLabel(b, text) {
    b.textContent = text;
    clearTimeout(copyTimers.get(b));
    copyTimers.set(b, setTimeout(() => { b.textContent = 'Скопировать код'; }, 1800));
  }
  document.addEventListener('click', (e) => {
    const b = e.target?.closest?.('button');
    const box = b?.closest('div.source70');
    if (!box || b.classList.contains('open71') || b.closest('section.preview71')) return;
    const code = box.querySelector('pre code') || box.querySelector('pre');
    const text = code ? code.textContent : '';
    let copying;
    try {
      copying = navigator.clipboard.writeText(text);
    } catch {
      copying = Promise.reject();
    }
    Promise.resolve(copying).then(() => copyLabel(b, 'Скопировано'), () => copyLabel(b, 'Выдели код вручную'));
  });

  // The preview's document: the cleaned HTML under a policy that forbids every load, and a
  // base target that turns link clicks into popups, which the sandbox refuses.
  function previewDocument({ html, css, script }, scripts) {
    const template = document.createElement('template');
    template.innerHTML = html;
    const root = template.content;
    root.querySelectorAll(PREVIEW_DROP + (scripts ? '' : ', script')).forEach((el) => el.remove());
    root.querySelectorAll('[target], [formtarget]').forEach((el) => {
      el.removeAttribute('target');
      el.removeAttribute('formtarget');
    });
    return '<!doctype html><html><head><meta charset="utf-8">' +
      `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY(scripts)}">` +
      '<meta name="viewport" content="width=device-width,initial-scale=1"><base target="_blank">' +
      `<style>${css.replace(/<\/style/gi, '<\\/style')}</style></head><body>${template.innerHTML}` +
      (scripts ? `<script>${script.replace(/<\/script/gi, '<\\/script')}</script>` : '') + '</body></html>';
  }

  // The material of a preview: this block's HTML, and the CSS and scripts of the whole answer.
  function previewMaterial(box) {
    const answer = box.closest('.md70') || box;
    const blocks = (lang) => [...answer.querySelectorAll('div.source70 pre code')]
      .filter((c) => lang71(c) === lang).map((c) => c.textContent).join('\n');
    const code = box.querySelector('pre code');
    return { html: code ? code.textContent : '', css: blocks('css'), script: blocks('javascript') };
  }

  function openPreview(box, toggle) {
    const doc = box.ownerDocument;
    const material = previewMaterial(box);
    let scripts = false;
    const panel = doc.createElement('section');
    panel.className = 'preview71';
    const bar = doc.createElement('div');
    bar.className = 'bar71';
    const phone = button(doc, 'Телефон', 'phone71');
    const full = button(doc, 'Развернуть', 'full71');
    const again = button(doc, 'Обновить', 'again71');
    bar.append(phone, full, again);
    const frame = doc.createElement('iframe');
    frame.title = 'Предпросмотр сайта';
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.setAttribute('sandbox', '');
    const foot = doc.createElement('div');
    foot.className = 'foot71';
    const note = doc.createElement('span');
    note.textContent = 'Скрипты отключены. Запускай только знакомый код. ';
    const js = button(doc, 'Запустить JS', 'js71');
    foot.append(note, js);
    foot.hidden = !material.script && !/<script|\bon[a-z]+\s*=/i.test(material.html);
    panel.append(bar, frame, foot);

    let painted = 0;
    const paint = () => {
      const run = ++painted;
      const text = previewDocument(material, scripts);
      // The sandbox takes effect with the next document, so it is set before the content.
      frame.setAttribute('sandbox', scripts ? 'allow-scripts' : '');
      if (!scripts) {
        frame.removeAttribute('src');
        frame.srcdoc = text;
        return;
      }
      // An inline document keeps this page's policy, under which no inline script runs: with
      // scripts on, the runner page, under the preview's own policy, writes the document.
      frame.removeAttribute('srcdoc');
      frame.addEventListener('load', function send() {
        frame.removeEventListener('load', send);
        if (run === painted) frame.contentWindow?.postMessage({ preview71: text }, '*');
      });
      frame.src = `${RUNNER}?${run}`;
    };
    phone.addEventListener('click', () => {
      const on = panel.classList.toggle('phone71');
      phone.textContent = on ? 'На всю ширину' : 'Телефон';
    });
    const tall = () => {
      const on = panel.classList.toggle('tall71');
      full.textContent = on ? 'Свернуть' : 'Развернуть';
    };
    full.addEventListener('click', () => {
      if (doc.fullscreenElement === panel) {
        doc.exitFullscreen?.();
        return;
      }
      if (typeof panel.requestFullscreen !== 'function' || doc.fullscreenEnabled === false) return tall();
      let asked;
      try {
        asked = panel.requestFullscreen();
      } catch {
        return tall();
      }
      Promise.resolve(asked).catch(tall);
    });
    again.addEventListener('click', paint);
    js.addEventListener('click', () => {
      scripts = !scripts;
      note.textContent = scripts ? 'Скрипты включены. ' : 'Скрипты отключены. Запускай только знакомый код. ';
      js.textContent = scripts ? 'Выключить JS' : 'Запустить JS';
      paint();
    });

    box.querySelector('pre').hidden = true;
    box.append(panel);
    toggle.textContent = 'Код';
    paint();
  }

  document.addEventListener('click', (e) => {
    const toggle = e.target?.closest?.('button.open71');
    const box = toggle?.closest('div.source70');
    if (!box) return;
    const open = box.querySelector('section.preview71');
    if (open) {
      if (box.ownerDocument.fullscreenElement === open) box.ownerDocument.exitFullscreen?.();
      open.remove();
      const pre = box.querySelector('pre');
      if (pre) pre.hidden = false;
      toggle.textContent = 'Предпросмотр';
      return;
    }
    openPreview(box, toggle);
  });
  document.addEventListener('fullscreenchange', () => {
    for (const panel of document.querySelectorAll('section.preview71')) {
      const on = document.fullscreenElement === panel || panel.classList.contains('tall71');
      const full = panel.querySelector('.full71');
      if (full) full.textContent = on ? 'Свернуть' : 'Развернуть';
    }
  });

  // Page-side kits from kits68/ beside this script (so pages elsewhere find them too), each
  // loaded once; a failed load is forgotten so the next call tries again.
  const KITS = new URL('kits68/', document.currentScript?.src || location.href).href;
  const RUNNER = new URL('preview.html', document.currentScript?.src || location.href).href;
  const kits = new Map();
  function load68(name) {
    const key = String(name);
    if (!/^[\w.-]+$/.test(key)) return Promise.reject(new Error('Не удалось загрузить инструмент'));
    if (!kits.has(key)) {
      const loading = new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = KITS + key + '.js';
        script.addEventListener('load', () => resolve());
        script.addEventListener('error', () => {
          script.remove();
          reject(new Error('Не удалось загрузить инструмент'));
        });
        document.head.append(script);
      });
      loading.catch(() => kits.delete(key));
      kits.set(key, loading);
    }
    return kits.get(key);
  }

  // The kit caps sizes it is given upwards only: a negative raise, kern or rule depth, or
  // raises nested in each other, would draw a box of any height. A formula with a length past
  // this many em is shown as its text.
  const FORMULA_EMS = 100;
  function oversized68(el) {
    for (const node of el.querySelectorAll('[style]')) {
      for (const m of node.getAttribute('style').matchAll(/(-?[\d.]+(?:e[+-]?\d+)?)em/gi)) {
        if (!(Math.abs(Number(m[1])) <= FORMULA_EMS)) return true;
      }
    }
    return false;
  }

  // Every formula of the page, or of the given element.
  function decorate68(root = document) {
    // Stored answers put back on the page bring their waiting code boxes with them.
    if (document.querySelector(`div.source70[${LATER}]`)) later71();
    const spans = [...(root?.querySelectorAll ? root : document).querySelectorAll('span.math68:not(.done68)')];
    if (!spans.length) return Promise.resolve();
    return load68('katex.min').then(() => {
      for (const span of spans) {
        if (!span.isConnected || span.classList.contains('done68')) continue;
        const raw = span.textContent;
        try {
          window.katex.render(raw.slice(2, -2), span, {
            displayMode: true, throwOnError: false, trust: false, maxExpand: 150, maxSize: 10,
          });
          if (oversized68(span)) span.textContent = raw;
          span.classList.add('done68');
        } catch {
          span.textContent = raw;
        }
      }
    }, () => {});
  }

  // The new pair fades in from below; a short plain reply also appears word group by group.
  // The tweens of the last reply. A hidden page draws no frames, so its tweens would never end
  // and would keep every replaced thread alive: the next reply finishes them first, and a
  // hidden page starts none.
  let playing = [];
  function animate68(question, answer) {
    const gsap = window.gsap;
    for (const tween of playing.splice(0)) tween.progress(1).kill();
    if (!gsap || !answer) return;
    if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
    if (window.pref?.instant) return;
    if (document.hidden) return;
    const from = { opacity: 0, y: 13, duration: 0.42, clearProps: 'opacity,transform' };
    if (question) playing.push(gsap.from(question, from));
    playing.push(gsap.from(answer, { ...from, delay: 0.17 }));

    // Plain text only: the reply, or its one paragraph, holds no elements.
    const reply = answer.querySelector?.('.md70') || answer;
    let holder = reply;
    const loose = [...reply.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (reply.children.length === 1 && reply.firstElementChild.localName === 'p' && !loose) holder = reply.firstElementChild;
    if (holder.children.length) return;
    const text = holder.textContent;
    if (!text.trim() || text.length > 900) return;
    const words = text.split(/(?<=\s)(?=\S)/);
    const size = Math.ceil(words.length / 32);
    const groups = [];
    for (let i = 0; i < words.length; i += size) groups.push(words.slice(i, i + size).join(''));
    holder.textContent = '';
    const parts = groups.map((g) => {
      const span = holder.ownerDocument.createElement('span');
      span.textContent = g;
      holder.append(span);
      return span;
    });
    playing.push(gsap.from(parts, {
      opacity: 0, duration: 0.24, delay: 0.26, stagger: Math.min(0.048, 0.85 / parts.length),
      onComplete() {
        const selection = holder.ownerDocument.getSelection?.();
        const selecting = selection && !selection.isCollapsed && holder.contains(selection.anchorNode);
        if (!selecting) holder.textContent = text;
      },
    }));
  }

  Object.assign(window, { rich68, escape70, highlight71, lang71, decorate68, load68, animate68 });
})();
