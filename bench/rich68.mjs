// The answer renderer on a 40 000-character answer with prose, code, tables and formulas,
// against the renderer of an earlier revision (the before) in the same page and run, the two
// taking turns on fresh texts: rich68 alone, and rich68 with the answer put into the chat
// pane up to its first frame. Then whether the final page of both is the same.
//   node bench/rich68.mjs [runs] [--before REV]
//   scripts/xsession node bench/rich68.mjs [runs] --host [--before REV] [--no-frame]   (the real chat window;
//   uses build/tavi, or the build $TAVI_BUILD names)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage } from '../tests/pages/page.mjs';
import { longAnswer } from '../tests/pages/rich_corpus.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) || 40);
const onHost = args.includes('--host');
const before = args.includes('--before') ? args[args.indexOf('--before') + 1] : '6ebac90';
const AIM = 30;

// The earlier renderer, its globals kept apart from the page's.
const old = execFileSync('git', ['show', `${before}:web/client/rich68.js`], { cwd: root, encoding: 'utf8' })
  .replace('Object.assign(window, {', 'Object.assign(window.before68 = {}, {');
const current = readFileSync(path.join(root, 'web/client/rich68.js'), 'utf8');
const size = longAnswer(40000).length;

// Runs in the page: both renderers in turns on new texts; `frame` also puts the answer into a
// reply box of the pane and waits for the frame that shows it.
const measure = `async (runs, texts, frame) => {
  const pane = document.getElementById('pane') || document.body;
  const shown = (render, text) => new Promise((done) => {
    const s = performance.now();
    const html = render(text);
    const ms = performance.now() - s;
    if (!frame) return done([ms, 0]);
    const box = document.createElement('div');
    box.className = 'md70';
    box.innerHTML = html;
    pane.replaceChildren(box);
    box.scrollIntoView({ block: 'end' });
    requestAnimationFrame(() => done([ms, performance.now() - s]));
  });
  const t = { before: [], after: [], beforeFrame: [], afterFrame: [] };
  for (let i = 0; i < 5; i++) { before68.rich68(texts[runs + i]); rich68(texts[runs + i]); }
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? [['after', rich68], ['before', before68.rich68]] : [['before', before68.rich68], ['after', rich68]];
    for (const [name, render] of order) {
      const [ms, frameMs] = await shown(render, texts[i]);
      t[name].push(ms);
      t[name + 'Frame'].push(frameMs);
    }
  }
  return t;
}`;

// The final page of an answer from both renderers, once the deferred work is done.
const same = `async (text) => {
  const box = document.createElement('div');
  box.className = 'md70';
  box.innerHTML = rich68(text);
  (document.getElementById('pane') || document.body).replaceChildren(box);
  for (let i = 0; i < 200 && box.querySelector('[data-later71]'); i++) await new Promise((r) => setTimeout(r, 50));
  const ref = document.createElement('div');
  ref.className = 'md70';
  ref.innerHTML = before68.rich68(text);
  return box.innerHTML === ref.innerHTML;
}`;

function stats(t) {
  const s = [...t].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p10: at(0.1), p90: at(0.9) };
}
const ms = (v) => v.toFixed(1);

function report(where, t, identical, frames) {
  console.log(`${where}: ${size} characters, ${runs} runs each, before = ${before}, turns alternate`);
  // The aim is for the real chat window; jsdom's page is far slower than any engine.
  const rows = [['rich68', 'before', 'after', frames ? AIM : null]];
  if (frames) rows.push(['rich68 + into the pane + first frame', 'beforeFrame', 'afterFrame', null]);
  for (const [label, b, a, aim] of rows) {
    const sb = stats(t[b]);
    const sa = stats(t[a]);
    console.log(`  ${label}: before median ${ms(sb.median)} ms (p10 ${ms(sb.p10)}, p90 ${ms(sb.p90)}); ` +
      `after median ${ms(sa.median)} ms (p10 ${ms(sa.p10)}, p90 ${ms(sa.p90)}); after/before ${(sa.median / sb.median).toFixed(2)}` +
      (aim ? `; aim ${aim} ms: ${sa.median <= aim ? 'met' : 'missed'}` : ''));
  }
  console.log(`  final page the same as before's: ${identical ? 'yes' : 'NO'}`);
}

// A new text for every run and its warm-up, so no run finds work done before.
const texts = [...Array(runs + 5).keys()].map((seed) => longAnswer(40000, seed * 1000));
if (!onHost) {
  const p = loadPage('client/app.html', { scripts: ['vendor/marked.js', 'vendor/prism.js', 'rich68.js'] });
  p.window.eval(old);
  // The page's clock is the tests' fake one; the measurement needs the real one.
  Object.defineProperty(p.window.performance, 'now', { value: () => Number(process.hrtime.bigint()) / 1e6, configurable: true });
  p.window.setTimeout = setTimeout;
  const t = await p.window.eval(`(${measure})`)(runs, texts, false);
  report('jsdom', t, await p.window.eval(`(${same})`)(texts[0]), false);
} else {
  const { startHost, waitFor } = await import('../tests/e2e/harness.mjs');
  const host = await startHost();
  try {
    await host.loaded('main');
    await waitFor(() => host.eval('main', '!document.getElementById("boot15") && !!document.getElementById("pane")'), { what: 'the first render' });
    await host.call('chat', { toggle: false });
    await waitFor(async () => (await host.window('main')).visible, { what: 'the chat window shown' });
    // The build's renderer is the page's; the working tree's must be the same file.
    const built = await host.eval('main', 'fetch("rich68.js").then((r) => r.text())');
    if (built !== current) console.log('  (the build is older than web/client/rich68.js: rebuild first)');
    await host.eval('main', `${old}\ntrue`);
    const t = await host.eval('main', `(${measure})(${runs}, ${JSON.stringify(texts)}, ${!args.includes("--no-frame")})`);
    report('WebKit chat window', t, await host.eval('main', `(${same})(${JSON.stringify(texts[0])})`), true);
  } finally {
    await host.stop();
  }
}
