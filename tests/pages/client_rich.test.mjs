// The answer renderer in the chat page: what an answer may become, tables and charts, code
// boxes with copy and highlighting, the sandboxed preview, formulas and the reply animation.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadPage, pageSource, until } from './page.mjs';
import { corpus, longAnswer } from './rich_corpus.mjs';

const RICH = ['vendor/marked.js', 'vendor/prism.js', 'rich68.js'];
const page = (options = {}) => loadPage('client/app.html', { scripts: RICH, ...options });

// The renderer's output as nodes of the page, for looking into.
function parse(p, html) {
  const t = p.document.createElement('template');
  t.innerHTML = html;
  return t.content;
}
function shown(p, text, into) {
  const box = into ?? p.document.createElement('div');
  box.className = 'md70';
  box.innerHTML = p.window.rich68(text);
  p.document.body.append(box);
  return box;
}

// What the markdown may produce, and what the renderer adds around it.
const ALLOWED = {
  a: ['href', 'rel', 'target'], code: ['data-lang', 'class'], span: ['class'], ol: ['start'],
  input: ['checked', 'disabled', 'type'],
  div: ['class', 'style'], details: ['class'], summary: [], small: [], b: [], button: ['type', 'class'],
};
for (const t of 'p br strong em del ul li blockquote h1 h2 h3 h4 h5 h6 hr pre table thead tbody tr th td'.split(' ')) ALLOWED[t] = [];

function assertInert(p, html, input) {
  const root = parse(p, html);
  for (const el of root.querySelectorAll('*')) {
    const keep = ALLOWED[el.localName];
    assert.ok(keep, `<${el.localName}> from ${JSON.stringify(input)}`);
    for (const { name } of el.attributes) assert.ok(keep.includes(name), `${el.localName}[${name}] from ${JSON.stringify(input)}`);
    if (el.localName === 'a') {
      assert.match(el.getAttribute('href'), /^https?:\/\/[^@/]+\//);
      assert.equal(el.getAttribute('target'), '_blank');
      assert.equal(el.getAttribute('rel'), 'noopener noreferrer');
    }
    if (el.localName === 'input') {
      assert.equal(el.getAttribute('type'), 'checkbox');
      assert.ok(el.hasAttribute('disabled'));
    }
    if (el.localName === 'div' && el.hasAttribute('style')) assert.match(el.getAttribute('style'), /^width: \d+%;$/);
  }
  return root;
}

describe('rich68 on hostile answers', () => {
  const p = page();
  const cases = [
    ['a script tag shows as text', '<script>alert(1)</script>', '<script>alert(1)</script>'],
    ['an image with onerror shows as text', 'смотри <img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['an html block shows as text', '<div onclick="x()">\n<iframe src="https://e.com"></iframe>\n</div>', '<iframe src="https://e.com"></iframe>'],
    ['svg with onload shows as text', '<svg onload=alert(1)><circle/></svg>', '<svg onload=alert(1)>'],
    ['a style tag shows as text', '<style>body{display:none}</style>', '<style>body{display:none}</style>'],
    ['a javascript: link is its text', '[нажми](javascript:alert(1))', 'нажми'],
    ['an encoded javascript: link is its text', '[нажми](JaVaScRiPt:alert(1))', 'нажми'],
    ['a credentialed https link is its text', '[банк](https://user:pass@bank.example/)', 'банк'],
    ['a link with a user name only is its text', '[банк](https://user@bank.example/)', 'банк'],
    ['a relative link is its text', '[файл](/etc/passwd)', 'файл'],
    ['a mailto link is its text', '[почта](mailto:a@b.example)', 'почта'],
    ['a data: link is its text', '[x](data:text/html,<script>alert(1)</script>)', 'x'],
    ['a raw anchor shows as text', '<a href="javascript:alert(1)">x</a>', '<a href="javascript:alert(1)">x</a>'],
    ['a markdown image is its alternative text', '![котик & <пёс>](https://e.example/cat.png)', 'котик & <пёс>'],
    ['an image inside a bad link is its alternative text', '[![логотип](https://e.example/l.png)](javascript:void 0)', 'логотип'],
    ['a task list item is a disabled box', '- [x] готово\n- [ ] нет', 'готово'],
    ['an autolinked e-mail is text', 'пиши на a@b.example', 'a@b.example'],
    ['an html comment shows as text', '<!-- <script>x()</script> -->', '<!--'],
  ];
  for (const [name, input, text] of cases) {
    test(name, () => {
      const root = assertInert(p, p.window.rich68(input), input);
      assert.ok(root.textContent.includes(text), `${JSON.stringify(root.textContent)} has ${JSON.stringify(text)}`);
      assert.equal(root.querySelector('script, img, iframe, style, svg'), null);
    });
  }

  test('a plain http link opens in a new tab without a referrer', () => {
    const a = parse(p, p.window.rich68('[сайт](http://example.com/a?b=1&c=2)')).querySelector('a');
    assert.equal(a.getAttribute('href'), 'http://example.com/a?b=1&c=2');
    assert.equal(a.target, '_blank');
    assert.equal(a.rel, 'noopener noreferrer');
    assert.equal(a.textContent, 'сайт');
  });

  test('a bare web address becomes a link, normalised', () => {
    const a = parse(p, p.window.rich68('см. www.example.com и HTTPS://Example.org')).querySelectorAll('a');
    assert.deepEqual([...a].map((x) => x.getAttribute('href')), ['http://www.example.com/', 'https://example.org/']);
  });

  test('single line breaks become br and formatting survives the allow-list', () => {
    const root = parse(p, p.window.rich68('**жирный** _курсив_ ~~нет~~\nвторая строка\n\n3. три\n4. четыре\n\n> цитата\n\n---\n\n## Заголовок'));
    assert.ok(root.querySelector('p > strong') && root.querySelector('p > em') && root.querySelector('p > del'));
    assert.ok(root.querySelector('p > br'));
    assert.equal(root.querySelector('ol').getAttribute('start'), '3');
    assert.ok(root.querySelector('blockquote') && root.querySelector('hr') && root.querySelector('h2'));
  });

  test('underlined headings need their underline before the first blank line', () => {
    const shape = (md) => [...parse(p, p.window.rich68(md)).children].map((el) => `${el.localName}:${el.textContent}`);
    const cases = [
      ['Заголовок\n===', ['h1:Заголовок']],
      ['Первая\nвторая\n---\nдальше', ['h2:Перваявторая', 'p:дальше']],
      ['Абзац\n\n===', ['p:Абзац', 'p:===']],
      ['Абзац\n  \t\nеще\n---', ['p:Абзац', 'h2:еще']],
      ['- пункт\n\n---', ['ul:\nпункт\n', 'hr:']],
      [`${'слово'.repeat(400)}\n\n${'x\n'.repeat(50)}   ==`, ['p:' + 'слово'.repeat(400), 'h1:' + 'x'.repeat(50)]],
    ];
    for (const [md, want] of cases) assert.deepEqual(shape(md), want, md.slice(0, 40));
  });

  test('an answer of 50 001 characters is escaped text without markdown; 50 000 still renders', () => {
    const long = '<b>x</b> **' + 'a'.repeat(50001 - 13) + '**';
    assert.equal(long.length, 50001);
    assert.equal(p.window.rich68(long), p.window.escape70(long));
    assert.ok(p.window.rich68(long.slice(1)).includes('<strong>'));
  });

  test('never throws: odd values and a missing parser give escaped text with line breaks', () => {
    assert.equal(p.window.rich68(null), '');
    assert.equal(p.window.rich68(undefined), '');
    assert.equal(p.window.rich68(42), '<p>42</p>\n');
    const bare = page({ scripts: ['rich68.js'] });
    assert.equal(bare.window.rich68('<i>a</i>\n"b" & c'), '&lt;i&gt;a&lt;/i&gt;<br>&quot;b&quot; &amp; c');
  });

  test('escape70 replaces the four characters, ampersand first', () => {
    assert.equal(p.window.escape70(`&lt; <a href="x">'`), `&amp;lt; &lt;a href=&quot;x&quot;&gt;'`);
  });
});

describe('tables and charts', () => {
  const p = page();
  const table = (rows) => '| Месяц | Сумма |\n|---|---|\n' + rows.map((r) => `| ${r.join(' | ')} |`).join('\n');
  const chart = (md) => {
    const root = parse(p, p.window.rich68(md));
    const details = root.querySelector('details');
    if (!details) return null;
    return [...details.querySelectorAll('small')].map((s) => [s.textContent, s.nextElementSibling.style.width]);
  };

  const cases = [
    ['Янв 10 and Фев 0 give bars of 100 % and 0 %', table([['Янв', '10'], ['Фев', '0']]), [['Янв · 10', '100%'], ['Фев · 0', '0%']]],
    ['values are rounded to whole percentages', table([['a', '3'], ['b', '2'], ['c', '1']]), [['a · 3', '100%'], ['b · 2', '67%'], ['c · 1', '33%']]],
    ['a comma decimal separator reads as a point', table([['a', '1,5'], ['b', '3']]), [['a · 1,5', '50%'], ['b · 3', '100%']]],
    ['one data row is enough', table([['a', '7']]), [['a · 7', '100%']]],
    ['fifteen data rows still chart', table(Array.from({ length: 15 }, (_, i) => [`r${i}`, String(i + 1)])), 15],
    ['all zeros give no chart', table([['a', '0'], ['b', '0']]), null],
    ['sixteen data rows give no chart', table(Array.from({ length: 16 }, (_, i) => [`r${i}`, String(i + 1)])), null],
    ['a negative value gives no chart', table([['a', '5'], ['b', '-1']]), null],
    ['a blank value gives no chart', table([['a', '5'], ['b', ' ']]), null],
    ['a word gives no chart', table([['a', '5'], ['b', 'много']]), null],
    ['two commas give no chart', table([['a', '1,5,3']]), null],
    ['three columns give no chart', '| a | b | c |\n|---|---|---|\n| x | 1 | 2 |', null],
    ['a header alone gives no chart', '| a | b |\n|---|---|', null],
  ];
  for (const [name, md, expected] of cases) {
    test(name, () => {
      const got = chart(md);
      if (typeof expected === 'number') assert.equal(got.length, expected);
      else assert.deepEqual(got, expected);
    });
  }

  test('every table scrolls in its wrapper and the chart is a closed "Диаграмма" after it', () => {
    const root = parse(p, p.window.rich68(table([['Янв', '10']]) + '\n\nтекст\n\n| x | z |\n|:--|--:|\n| y | w |'));
    const wraps = root.querySelectorAll('div.scroll68');
    assert.equal(wraps.length, 2);
    for (const w of wraps) assert.equal(w.firstElementChild.localName, 'table');
    const details = wraps[0].nextElementSibling;
    assert.equal(details.localName, 'details');
    assert.ok(!details.open);
    assert.equal(details.querySelector('summary').textContent, 'Диаграмма');
    assert.ok(details.querySelector('div.barChart68'));
    assert.equal(root.querySelector('[align]'), null, 'alignment is not an allowed attribute');
  });
});

describe('code blocks', () => {
  const p = page();
  const box = (md) => parse(p, p.window.rich68(md)).querySelector('div.source70');

  test('a block gets a header with its language in bold and the copy button, then the highlighted code', () => {
    const b = box('```js\nconst a = 1; // один\n```');
    const head = b.firstElementChild;
    assert.equal(head.querySelector('b').textContent, 'js');
    assert.deepEqual([...head.querySelectorAll('button')].map((x) => x.textContent), ['Скопировать код']);
    const code = b.querySelector('pre > code');
    assert.equal(code.getAttribute('data-lang'), 'js');
    assert.ok(code.querySelector('span.token.keyword'));
    assert.equal(code.textContent, 'const a = 1; // один');
  });

  const langs = [
    ['```python {.x}\n', 'python', 'python'],
    ['```C++\n', 'C++', 'cpp'],
    ['```c#\n', 'c#', 'csharp'],
    ['```sh\n', 'sh', 'bash'],
    ['```TS\n', 'TS', 'typescript'],
    ['```html\n', 'html', 'markup'],
    ['```yml\n', 'yml', 'yml'],
    ['```' + 'x'.repeat(30) + '\n', 'x'.repeat(24), 'x'.repeat(24)],
    ['```\n', '', ''],
    ['    ', '', ''],
  ];
  for (const [fence, tag, lang] of langs) {
    test(`info ${JSON.stringify(fence.trim())} tags the block ${JSON.stringify(tag)} and maps to ${JSON.stringify(lang)}`, () => {
      const md = fence.startsWith('```') ? fence + 'x = 1\n```' : fence + 'x = 1';
      const code = box(md).querySelector('code');
      assert.equal(code.getAttribute('data-lang'), tag);
      assert.equal(p.window.lang71(code), lang);
      assert.equal(box(md).querySelector('b').textContent, tag || 'Код');
    });
  }

  test('an untagged block that starts like a page is markup, with the preview button first', () => {
    for (const start of ['<!DOCTYPE html>', '  <html>', '<div class="a">', '<svg>', '<main>', '<section>', '<BODY>']) {
      const b = box('```\n' + start + '\n<p>привет</p>\n```');
      assert.equal(p.window.lang71(b.querySelector('code')), 'markup', start);
      const buttons = [...b.querySelector('.head70').children].map((x) => x.textContent);
      assert.deepEqual(buttons, ['Предпросмотр', 'Код', 'Скопировать код'], start);
      assert.ok(b.querySelector('button.open71'));
    }
    assert.equal(box('```\n<p>x</p>\n```').querySelector('.open71'), null);
  });

  test('each grammar of the list is carried', () => {
    const prism = p.window.Prism;
    for (const l of ['markup', 'html', 'xml', 'svg', 'mathml', 'ssml', 'atom', 'rss', 'css', 'clike', 'javascript', 'json', 'webmanifest',
      'bash', 'sh', 'shell', 'c', 'cpp', 'csharp', 'cs', 'dotnet', 'go', 'java', 'kotlin', 'kt', 'kts', 'markdown', 'md', 'python', 'py',
      'ruby', 'rb', 'rust', 'sql', 'swift', 'typescript', 'ts', 'jsx', 'tsx', 'yaml', 'yml', 'regex']) assert.ok(prism.languages[l], l);
    assert.equal(prism.manual, true);
  });

  test('the highlighter never scans the page by itself', () => {
    const q = page({ setup: (w) => { w.document.body.innerHTML = '<pre><code class="language-js">let a</code></pre>'; } });
    q.clock.advance(1000);
    q.window.document.dispatchEvent(new q.window.Event('DOMContentLoaded'));
    assert.equal(q.document.querySelector('code').innerHTML, 'let a');
  });

  test('code over 24 000 characters and unknown languages stay plain, escaped', () => {
    const big = 'let x = "<b>";\n'.repeat(1700);
    assert.ok(big.length > 24000);
    const b = box('```js\n' + big + '```');
    assert.equal(b.querySelector('code span'), null);
    assert.equal(b.querySelector('code').textContent, big.replace(/\n$/, ''));
    assert.equal(box('```haskell\nmain = print 1\n```').querySelector('code span'), null);
    // A long answer's code is highlighted once it is on the page.
    const long = shown(p, '```js\n' + 'let a;\n'.repeat(3400) + '```');
    p.clock.advance(100);
    assert.ok(long.querySelector('code span'));
    long.remove();
  });

  test('copy puts the code on the clipboard and tells so, then the label returns after 1800 ms', async () => {
    const copied = [];
    let refuse = false;
    const q = page({
      setup: (w) => Object.defineProperty(w.navigator, 'clipboard', {
        value: { writeText: (t) => (refuse ? Promise.reject(new Error('no')) : (copied.push(t), Promise.resolve())) },
      }),
    });
    const reply = shown(q, '```py\nprint("<hi>")\n```');
    const copy = reply.querySelector('button.copy70');
    copy.click();
    await until(() => copy.textContent === 'Скопировано', 'copied');
    assert.deepEqual(copied, ['print("<hi>")']);
    q.clock.advance(1799);
    assert.equal(copy.textContent, 'Скопировано');
    q.clock.advance(1);
    assert.equal(copy.textContent, 'Скопировать код');
    refuse = true;
    copy.click();
    await until(() => copy.textContent === 'Выдели код вручную', 'refused');
    q.clock.advance(1800);
    assert.equal(copy.textContent, 'Скопировать код');
  });

  test('without a clipboard the button asks to select by hand', async () => {
    const q = page();
    const copy = shown(q, '```\nx\n```').querySelector('button.copy70');
    copy.click();
    await until(() => copy.textContent === 'Выдели код вручную', 'refused');
  });
});

describe('the html preview', () => {
  const HOSTILE = '```html\n<!doctype html><html><head><base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=https://evil.example">' +
    '<link rel="stylesheet" href="https://evil.example/a.css"></head><body><h1 onclick="go()">Привет</h1>' +
    '<a href="https://evil.example" target="_self">ссылка</a><form action="https://evil.example" target="_top"><button formtarget="_top">x</button></form>' +
    '<iframe src="https://evil.example"></iframe><object data="x"></object><embed src="x"><frameset></frameset><portal src="x"></portal>' +
    '<script>document.title = "ran"</script></body></html>\n```\n\n```css\nh1 { color: red } </STYLE><script>x()</script>\n```\n\n```js\nconsole.log("</script><b>")\n```';

  function open(options, md = HOSTILE) {
    const p = page(options);
    const reply = shown(p, md);
    const toggle = reply.querySelector('button.open71');
    toggle.click();
    const panel = reply.querySelector('section.preview71');
    const frame = panel?.querySelector('iframe');
    // With scripts on the runner page is sent the document once it loads: the last one sent.
    const sent = [];
    const doc = () => {
      let text = frame.getAttribute('srcdoc');
      if (text === null) {
        frame.contentWindow.postMessage = (data, target) => sent.push([data, target]);
        frame.dispatchEvent(new p.window.Event('load'));
        text = sent.at(-1)[0].preview71;
      }
      return parse(p, text.replace(/^<!doctype html>/, ''));
    };
    const button = (text) => [...panel.querySelectorAll('button')].find((b) => b.textContent === text);
    return { p, reply, toggle, panel, frame, doc, button, sent };
  }
  const policy = (v) => v.doc().querySelector('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');

  test('opens a sandboxed frame that runs nothing and loads nothing', () => {
    const v = open();
    assert.equal(v.toggle.textContent, 'Код');
    assert.equal(v.frame.getAttribute('sandbox'), '');
    assert.equal(v.frame.title, 'Предпросмотр сайта');
    assert.equal(v.frame.getAttribute('referrerpolicy'), 'no-referrer');
    assert.equal(policy(v), "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; " +
      "form-action 'none'; base-uri 'none'; connect-src 'none'; frame-src 'none'");
    const d = v.doc();
    assert.equal(d.querySelector('script, link, iframe, object, embed, frame, frameset, portal'), null);
    assert.deepEqual([...d.querySelectorAll('meta')].map((m) => m.getAttribute('http-equiv') || m.getAttribute('name') || 'charset'),
      ['charset', 'Content-Security-Policy', 'viewport']);
    assert.equal(d.querySelector('meta[name="viewport"]').content, 'width=device-width,initial-scale=1');
    // Link clicks become popups, which the sandbox refuses: no element may target the frame itself.
    assert.deepEqual([...d.querySelectorAll('base')].map((b) => b.outerHTML), ['<base target="_blank">']);
    assert.equal(d.querySelector('[target]:not(base), [formtarget]'), null);
    assert.equal(d.querySelector('h1').textContent, 'Привет');
    assert.ok(v.reply.querySelector('pre').hidden);
    assert.equal(v.panel.querySelector('.foot71').textContent, 'Скрипты отключены. Запускай только знакомый код. Запустить JS');
    assert.deepEqual([...v.panel.querySelector('.bar71').children].map((b) => b.textContent), ['Телефон', 'Развернуть', 'Обновить']);
  });

  test('the style gathers every css block of the answer and cannot be closed early', () => {
    const style = open().doc().querySelector('style');
    assert.equal(style.textContent, 'h1 { color: red } <\\/style><script>x()</script>');
  });

  test('"Запустить JS" allows inline scripts only, with the answer\'s scripts, and toggles back', () => {
    const v = open();
    v.button('Запустить JS').click();
    assert.equal(v.frame.getAttribute('sandbox'), 'allow-scripts');
    // An inline document would keep the chat's policy and run nothing: the runner page loads.
    assert.equal(v.frame.getAttribute('srcdoc'), null);
    assert.match(v.frame.src, /^http:\/\/localhost\/(.*\/)?preview\.html\?\d+$/);
    assert.match(policy(v), /script-src 'unsafe-inline';/);
    assert.match(policy(v), /connect-src 'none'; frame-src 'none'$/);
    const scripts = [...v.doc().querySelectorAll('script')].map((s) => s.textContent);
    assert.deepEqual(scripts, ['document.title = "ran"', 'console.log("<\\/script><b>")']);
    assert.equal(v.panel.querySelector('.foot71 span').textContent, 'Скрипты включены. ');
    assert.ok(v.button('Выключить JS'));
    assert.deepEqual(v.sent.map(([, target]) => target), ['*']);
    // A repaint while the runner loads sends only the newest document, once.
    v.button('Обновить').click();
    v.button('Обновить').click();
    v.doc();
    assert.equal(v.sent.length, 2);
    v.button('Выключить JS').click();
    assert.equal(v.frame.getAttribute('sandbox'), '');
    assert.equal(v.frame.getAttribute('src'), null);
    assert.equal(v.doc().querySelector('script'), null);
    assert.equal(v.panel.querySelector('.foot71 span').textContent, 'Скрипты отключены. Запускай только знакомый код. ');
  });

  test('the footer hides when there is nothing to run', () => {
    assert.ok(open({}, '```html\n<p>тихо</p>\n```').panel.querySelector('.foot71').hidden);
    assert.ok(!open({}, '```html\n<p ONCLICK="x()">тихо</p>\n```').panel.querySelector('.foot71').hidden);
    assert.ok(!open({}, '```html\n<p>тихо</p>\n```\n\n```javascript\nx()\n```').panel.querySelector('.foot71').hidden);
  });

  test('only the nearest answer gives material', () => {
    const p = page();
    shown(p, '```css\nbody { color: blue }\n```');
    const reply = shown(p, '```html\n<p>a</p>\n```');
    reply.querySelector('button.open71').click();
    const srcdoc = reply.querySelector('iframe').getAttribute('srcdoc');
    assert.ok(!srcdoc.includes('color: blue'));
  });

  test('the preview button closes the panel and shows the code again', () => {
    const v = open();
    v.toggle.click();
    assert.equal(v.reply.querySelector('section.preview71'), null);
    assert.equal(v.toggle.textContent, 'Предпросмотр');
    assert.ok(!v.reply.querySelector('pre').hidden);
  });

  test('phone width, repaint, and full height where full screen is refused', async () => {
    const v = open({ setup: (w) => { w.HTMLElement.prototype.requestFullscreen = () => Promise.reject(new Error('no')); } });
    v.button('Телефон').click();
    assert.ok(v.panel.classList.contains('phone71'));
    v.button('На всю ширину').click();
    assert.ok(!v.panel.classList.contains('phone71'));
    v.frame.setAttribute('srcdoc', '');
    v.button('Обновить').click();
    assert.ok(v.frame.getAttribute('srcdoc').includes('Привет'));
    v.button('Развернуть').click();
    await until(() => v.panel.classList.contains('tall71'), 'full height');
    assert.ok(v.button('Свернуть'));
    v.button('Свернуть').click();
    await until(() => !v.panel.classList.contains('tall71'), 'back');
    assert.ok(v.button('Развернуть'));
  });

  test('full screen, where allowed, is entered and left and the label follows it', () => {
    let shown = null;
    const v = open({
      setup: (w) => {
        Object.defineProperty(w.document, 'fullscreenElement', { get: () => shown, configurable: true });
        w.HTMLElement.prototype.requestFullscreen = function () { shown = this; w.document.dispatchEvent(new w.Event('fullscreenchange')); return Promise.resolve(); };
        w.document.exitFullscreen = () => { shown = null; w.document.dispatchEvent(new w.Event('fullscreenchange')); return Promise.resolve(); };
      },
    });
    v.button('Развернуть').click();
    assert.equal(shown, v.panel);
    assert.ok(v.button('Свернуть'));
    v.button('Свернуть').click();
    assert.equal(shown, null);
    assert.ok(v.button('Развернуть'));
  });
});

describe('long answers', () => {
  // What the renderer drew for each answer of the corpus before it learned to defer work.
  const recorded = JSON.parse(readFileSync(new URL('./rich_corpus.json', import.meta.url), 'utf8'));
  const finished = (p, text) => {
    const box = shown(p, text);
    p.clock.advance(1000);
    box.remove();
    return box.innerHTML;
  };

  test('once on the page and done, every answer of the corpus is what was recorded', () => {
    const p = page();
    assert.equal(recorded.length, corpus.length);
    corpus.forEach((text, i) => assert.equal(finished(p, text), recorded[i], `answer ${i}: ${JSON.stringify(text.slice(0, 60))}`));
  });

  // The renderer as it was, for answers made up at random from what links, code spans, tags
  // and plain text are made of; skipped where the history is not at hand.
  let earlier = null;
  try {
    earlier = execFileSync('git', ['show', '6ebac90:web/client/rich68.js'], { cwd: new URL('.', import.meta.url), encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    // A checkout without its history.
  }
  test('answers made up at random render as the earlier renderer rendered them', { skip: !earlier && 'no history' }, () => {
    const p = page();
    const q = loadPage('client/app.html', { scripts: ['vendor/marked.js', 'vendor/prism.js'] });
    q.window.eval(earlier);
    const bits = ['[', ']', '(', ')', '`', '``', '<', '>', '\\', '!', '*', '_', '~', ' ', '\n', '\t', '"', "'", 'a', 'ж', 'www.', 'http://', 'https://e.example/p',
      '://', 'FtP://', 'xwww.', '@', 'a@b.example', '$$', '\\[', 'mailto:', '<b>', '](', '[x](', 'https://e.example/a b', '\u0001', '# ', '- ', '|', '---', '    '];
    let seed = 7;
    const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    for (let i = 0; i < 3000; i++) {
      let text = '';
      for (let k = 1 + random(24); k > 0; k--) text += bits[random(bits.length)];
      assert.equal(p.window.rich68(text), q.window.rich68(text), JSON.stringify(text));
    }
  });

  test('code is highlighted on screen in the next frame, elsewhere when idle, and again when scrolled to', () => {
    const p = page();
    const text = longAnswer(8000);
    const box = shown(p, text);
    const boxes = [...box.querySelectorAll('div.source70')];
    assert.ok(boxes.length > 10);
    assert.equal(box.querySelector('code .token'), null, 'nothing highlighted before the page draws');
    // The first box on screen, the others far below.
    boxes.forEach((b, k) => { b.getBoundingClientRect = () => ({ width: 500, height: 120, top: k ? 5000 + k * 200 : 100, bottom: k ? 5120 + k * 200 : 220 }); });
    p.clock.advance(16);
    assert.ok(boxes[0].querySelector('code .token.keyword'));
    assert.ok(!boxes[0].hasAttribute('data-later71'));
    assert.equal(boxes[1].querySelector('code .token'), null, 'off screen waits');
    p.clock.advance(100);
    assert.ok(boxes.every((b) => b.querySelector('code .token') && !b.hasAttribute('data-later71')));
    box.remove();

    // Put back on the page later (a kept render), decorate68 brings the waiting boxes along.
    const kept = p.window.rich68(longAnswer(8000, 3));
    p.clock.advance(1000);
    const again = p.document.createElement('div');
    again.innerHTML = kept;
    p.document.body.append(again);
    p.window.decorate68(again);
    p.clock.advance(100);
    assert.equal(again.querySelector('[data-later71]'), null);
    assert.ok(again.querySelector('code .token'));
  });

  test('short answers come highlighted as before; the preview button never waits', () => {
    const p = page();
    assert.ok(parse(p, p.window.rich68('```js\nlet a = 1;\n```')).querySelector('code .token.keyword'));
    const long = parse(p, p.window.rich68(longAnswer(7000) + '\n\n```html\n<p>x</p>\n```'));
    const html = [...long.querySelectorAll('div.source70')].at(-1);
    assert.deepEqual([...html.querySelector('.head70').children].map((x) => x.textContent), ['Предпросмотр', 'html', 'Скопировать код']);
    assert.ok(html.hasAttribute('data-later71'));
  });
});

describe('formulas', () => {
  test('$$…$$ and \\[…\\] become raw math spans; single dollars and code stay text', () => {
    const p = page();
    const root = parse(p, p.window.rich68('Площадь $$x^2$$, а $x$ — нет; \\[a+b\\] и `$$c$$`\n\n$$\n\\frac{1}{2}\n$$'));
    assert.deepEqual([...root.querySelectorAll('span.math68')].map((s) => s.textContent), ['$$x^2$$', '\\[a+b\\]', '$$\n\\frac{1}{2}\n$$']);
    assert.ok(root.textContent.includes('$x$'));
    assert.equal(root.querySelector('code').textContent, '$$c$$');
  });

  const loadKatex = (p) => {
    const script = p.document.querySelector('script[src$="/client/kits68/katex.min.js"]');
    p.window.eval(pageSource('client/kits68/katex.min.js'));
    script.dispatchEvent(new p.window.Event('load'));
  };

  test('decorate68 loads the kit once and typesets display math in place, safely', async () => {
    const p = page();
    const reply = shown(p, '$$x^2$$ и $$\\href{javascript:alert(1)}{клик}$$ и $$\\def\\a{\\a}\\a$$ и $$\\rule{100em}{1em}$$');
    const gone = shown(p, '$$y$$');
    const done = p.window.decorate68();
    gone.remove();
    assert.equal(p.document.querySelectorAll('script[src$="/client/kits68/katex.min.js"]').length, 1);
    loadKatex(p);
    await done;
    const spans = reply.querySelectorAll('span.math68');
    assert.ok(spans[0].querySelector('.katex-display'));
    assert.ok(spans[0].querySelector('annotation').textContent.includes('x^2'));
    assert.equal(reply.querySelector('a'), null);
    assert.ok(spans[2].querySelector('.katex-error'), 'too many expansions are shown as an error');
    assert.equal(spans[3].querySelector('.katex-rule').style.borderRightWidth, '10em', 'size capped at 10 em');
    assert.equal(gone.querySelector('.katex'), null);
    assert.equal(gone.textContent.trim(), '$$y$$');
    // Typeset spans are left alone; the kit is not asked for again.
    const html = reply.innerHTML;
    await p.window.decorate68();
    assert.equal(reply.innerHTML, html);
    assert.equal(p.document.querySelectorAll('script[src$="/client/kits68/katex.min.js"]').length, 1);
  });

  test('a formula the kit would draw past a hundred em is shown as its text', async () => {
    const huge = ['$$\\raisebox{-5000em}{x}$$', '$$\\rule[-9000em]{1em}{1em}$$', '$$\\kern{-2000em}x$$',
      '$$\\def\\r#1{\\raisebox{9em}{#1}}\\r{\\r{\\r{\\r{\\r{\\r{\\r{\\r{\\r{\\r{\\r{\\r{x}}}}}}}}}}}}$$'];
    const fine = ['$$\\raisebox{-2em}{x}$$', '$$\\begin{pmatrix}' + Array(40).fill('a').join('\\\\') + '\\end{pmatrix}$$'];
    const p = page();
    const reply = shown(p, [...huge, ...fine].join(' и '));
    const done = p.window.decorate68();
    loadKatex(p);
    await done;
    const spans = [...reply.querySelectorAll('span.math68')];
    assert.deepEqual(spans.slice(0, huge.length).map((s) => [s.querySelector('.katex') === null, s.textContent]),
      huge.map((h) => [true, h.replaceAll('\\\\', '\\')]));
    for (const s of spans.slice(huge.length)) assert.ok(s.querySelector('.katex-display'), s.textContent);
  });

  test('decorate68 given an element typesets only inside it', async () => {
    const p = page();
    const one = shown(p, '$$a$$');
    const other = shown(p, '$$b$$');
    const done = p.window.decorate68(one);
    loadKatex(p);
    await done;
    assert.ok(one.querySelector('.katex-display'));
    assert.equal(other.querySelector('.katex'), null);
  });

  test('a failed load leaves the raw text and the next call tries again', async () => {
    const p = page();
    const reply = shown(p, '$$x^2$$');
    const first = p.window.decorate68();
    p.document.querySelector('script[src$="/client/kits68/katex.min.js"]').dispatchEvent(new p.window.Event('error'));
    await first;
    assert.equal(reply.textContent.trim(), '$$x^2$$');
    assert.equal(p.document.querySelector('script[src$="/client/kits68/katex.min.js"]'), null);
    const second = p.window.decorate68();
    loadKatex(p);
    await second;
    assert.ok(reply.querySelector('.katex-display'));
  });

  test('load68 rejects with the tool message and refuses odd names', async () => {
    const p = page();
    const loading = p.window.load68('fflate');
    p.document.querySelector('script[src$="/client/kits68/fflate.js"]').dispatchEvent(new p.window.Event('error'));
    await assert.rejects(loading, { message: 'Не удалось загрузить инструмент' });
    await assert.rejects(p.window.load68('../app'), { message: 'Не удалось загрузить инструмент' });
    assert.equal(p.document.querySelector('script[src*="app"]'), null);
  });
});

describe('the new-reply animation', () => {
  // A stand-in for the animation library that records what it is asked; a tween knows when
  // it was driven to its end and when it was dropped.
  function animated({ media = {}, pref, hidden = false, text = 'Привет! Это короткий ответ из нескольких слов.' } = {}) {
    const tweens = [];
    const p = page({
      media,
      setup: (w) => {
        w.gsap = {
          from: (target, vars) => {
            const tween = { target, vars, progress: (n) => ((tween.at = n), tween), kill: () => ((tween.killed = true), tween) };
            tweens.push(tween);
            return tween;
          },
        };
        if (pref) w.pref = pref;
        if (hidden) Object.defineProperty(w.document, 'hidden', { value: true });
      },
    });
    const question = p.document.createElement('div');
    const answer = p.document.createElement('div');
    const reply = shown(p, text, p.document.createElement('div'));
    answer.append(reply);
    p.document.body.append(question, answer);
    p.window.animate68(question, answer);
    return { p, tweens, question, answer, reply };
  }

  test('question, then answer 0.17 s later, fade in from 13 px lower over 0.42 s', () => {
    const { tweens, question, answer } = animated({ text: '**жирный** ответ' });
    assert.equal(tweens.length, 2);
    assert.equal(tweens[0].target, question);
    assert.equal(tweens[1].target, answer);
    for (const t of tweens) assert.deepEqual([t.vars.opacity, t.vars.y, t.vars.duration], [0, 13, 0.42]);
    assert.equal(tweens[0].vars.delay ?? 0, 0);
    assert.equal(tweens[1].vars.delay, 0.17);
  });

  test('a short plain reply is revealed in word groups and put back as plain text', () => {
    const { tweens, reply } = animated();
    const words = tweens[2];
    const parts = [...words.target];
    assert.equal(parts.map((s) => s.textContent).join(''), 'Привет! Это короткий ответ из нескольких слов.');
    assert.equal(parts.length, 7);
    assert.deepEqual([words.vars.duration, words.vars.delay, words.vars.stagger], [0.24, 0.26, 0.048]);
    words.vars.onComplete();
    assert.equal(reply.innerHTML.trim(), '<p>Привет! Это короткий ответ из нескольких слов.</p>');
  });

  test('a long reply is grouped into at most 32 groups with a shorter stagger', () => {
    const text = Array.from({ length: 100 }, (_, i) => `слово${i}`).join(' ');
    const { tweens } = animated({ text });
    const parts = [...tweens[2].target];
    assert.ok(parts.length <= 32 && parts.length >= 25, String(parts.length));
    assert.equal(tweens[2].vars.stagger, Math.min(0.048, 0.85 / parts.length));
    assert.equal(parts.map((s) => s.textContent).join(''), text);
  });

  test('the user\'s selection inside the reply is kept at the end', () => {
    const { p, tweens, reply } = animated();
    const parts = [...tweens[2].target];
    p.window.getSelection().setBaseAndExtent(parts[1].firstChild, 0, parts[2].firstChild, 2);
    tweens[2].vars.onComplete();
    assert.equal(reply.querySelectorAll('span').length, parts.length);
  });

  test('the next reply drives the last one\'s tweens to their end first, so none outlives its thread', () => {
    const { p, tweens } = animated();
    const next = p.document.createElement('div');
    p.document.body.append(next);
    p.window.animate68(null, next);
    assert.deepEqual(tweens.slice(0, 3).map((t) => [t.at, t.killed]), [[1, true], [1, true], [1, true]]);
    assert.equal(tweens.length, 4);
    assert.equal(tweens[3].killed, undefined);
  });

  const skipped = [
    ['a hidden page', { hidden: true }, 0],
    ['replies with markup', { text: 'есть **жирное** слово' }, 2],
    ['replies over 900 characters', { text: 'а '.repeat(451) }, 2],
    ['reduced motion', { media: { '(prefers-reduced-motion: reduce)': true } }, 0],
    ['"Показывать ответ сразу"', { pref: { instant: true } }, 0],
  ];
  for (const [name, options, count] of skipped) {
    test(`no word reveal for ${name}`, () => assert.equal(animated(options).tweens.length, count));
  }
});
