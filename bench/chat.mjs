// The conversation's costs on a large workspace: a thread of 200 rows opened to its first
// complete screen (the render and the frame that shows it) and to its last row drawn, against
// the conversation of an earlier revision (the before) in the same page and run, the two
// taking turns; then whether both leave the same page. Also the chat search over 500 threads
// and save() of a workspace of 500 threads. Medians over repeated runs, under jsdom and,
// with --host, in the real chat window's WebKit page.
//   node bench/chat.mjs [runs] [--before REV]
//   scripts/xsession node bench/chat.mjs [runs] --host [--before REV]   (uses build/tavi, or the
//   build $TAVI_BUILD names)
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chatPage } from '../tests/pages/chat_page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) || 30);
const onHost = args.includes('--host');
const before = args.includes('--before') ? args[args.indexOf('--before') + 1] : '6ebac90';
const old = execFileSync('git', ['show', `${before}:web/client/conversation.js`], { cwd: root, encoding: 'utf8' });

// Answers of a few hundred characters with the usual Markdown: emphasis, a list, code.
function workspace() {
  const answer = (n) => `**Ответ ${n}.** Тави разбирает вопрос по шагам:\n\n- сначала условие задачи;\n- потом решение с \`кодом ${n}\`;\n- и проверка.\n\n` +
    'Итог: всё сходится, можно переходить к следующему шагу. '.repeat(3);
  const row = (t, n) => [`Вопрос ${t}.${n}: как лучше спланировать неделю и не забыть про спорт?`, answer(n), 'Qwen 3', [], null, '', null, [], false, []];
  const chats = [...Array(500).keys()].map((t) => [...Array(6).keys()].map((n) => row(t, n)));
  chats[0] = [...Array(200).keys()].map((n) => row(0, n));
  chats[250][3][1] += ' редкоеслово';
  return { name: '', on: [], chats };
}

// The conversation's globals, to switch between the two versions.
const NAMES = ['chatPage', 'start', 'openChat', 'goChat', 'send', 'generate', 'historyOf', 'wireChat', 'customSelect', 'closeSelect',
  'copyAnswer', 'replyNotice', 'toolInfoOf', 'jpeg68'];

// Sets up in the page, given the earlier conversation's source: bench68.open(name) opens the
// thread with that version and answers its times; bench68.rest() the other measurements.
const setup = `(source, names, real) => {
  const pick = () => Object.fromEntries(names.map((n) => [n, window[n]]));
  const versions = { after: pick() };
  source();
  versions.before = pick();
  versions.floor = versions.after;
  Object.assign(window, versions.after);
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const rows = () => document.querySelectorAll('#thread68 .pair68').length;
  chat = db.chats[0];
  location.hash = '#chat';
  // The page each version leaves: the rows and where the view is.
  const left = {};
  window.bench68 = {
    async open(name) {
      Object.assign(window, versions[name]);
      // Asked for first: its frame comes before the held rows are drawn.
      const shown = real ? frame() : null;
      if (name === 'floor') chat = null;
      const s = performance.now();
      render();
      const call = performance.now() - s;
      await shown;
      const first = performance.now() - s;
      for (let i = 0; i < 100 && chat && rows() < chat.length; i++) await (real ? frame() : new Promise((r) => setTimeout(r, 0)));
      const list = document.getElementById('thread68');
      if (chat) left[name] = [list.innerHTML, list.scrollHeight - list.scrollTop];
      Object.assign(window, versions.after);
      chat = db.chats[0];
      return [call, first, performance.now() - s];
    },
    rest(runs) {
      const time = (f) => { const t = []; for (let i = 0; i < runs + 3; i++) { const s = performance.now(); f(); t.push(performance.now() - s); } return t.slice(3); };
      const search500 = time(() => searchChats('редкоеслово'));
      const hits = searchChats('редкоеслово').length;
      const save500 = time(() => save());
      const same = !!left.after && left.after[0] === left.before?.[0] && Math.abs(left.after[1] - left.before[1]) <= 1;
      return { same, rows: rows(), search500, save500, hits, bytes: JSON.stringify(db).length };
    },
  };
  return true;
}`;

// Both versions in turns, after a warm-up; each run is one call into the page.
async function measure(call) {
  const t = { before: [], after: [], beforeCall: [], afterCall: [], full: [], floor: [] };
  for (let i = 0; i < 3; i++) for (const name of ['before', 'after', 'floor']) await call(`bench68.open('${name}')`);
  for (let i = 0; i < runs; i++) {
    for (const name of i % 2 ? ['after', 'floor', 'before'] : ['before', 'floor', 'after']) {
      const [ms, first, full] = await call(`bench68.open('${name}')`);
      if (name === 'floor') {
        t.floor.push(first);
        continue;
      }
      t[name + 'Call'].push(ms);
      t[name].push(first);
      if (name === 'after') t.full.push(full);
    }
  }
  return { ...t, ...(await call(`bench68.rest(${runs})`)) };
}

const stats = (t) => {
  const s = [...t].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(1)} ms (p10 ${at(0.1).toFixed(1)}, p90 ${at(0.9).toFixed(1)})`;
};
const median = (t) => [...t].sort((a, b) => a - b)[Math.floor(t.length / 2)];

function report(where, r, real) {
  console.log(`${where}: a thread of 200 rows, ${r.rows} rows shown at the end, workspace ${(r.bytes / 1e6).toFixed(2)} M characters, ` +
    `${runs} runs each, before = ${before}, turns alternate`);
  const row = (label, b, a, aim) => console.log(`  ${label}: before ${stats(b)}; after ${stats(a)}; after/before ` +
    `${(median(a) / median(b)).toFixed(2)}${aim ? `; aim ${aim} ms: ${median(a) <= aim ? 'met' : 'missed'}` : ''}`);
  row('render() of the thread', r.beforeCall, r.afterCall, 50);
  if (real) {
    row('to its first complete screen (render and the frame that shows it)', r.before, r.after, 50);
    console.log(`  the same page without a thread, to its first screen (the floor): ${stats(r.floor)}`);
  }
  console.log(`  after, to the last row drawn: ${stats(r.full)}`);
  console.log(`  final page the same as before's: ${r.same ? 'yes' : 'NO'}`);
  console.log(`  chat search over 500 threads (${r.hits} hit): ${stats(r.search500)} (aim: under 50 ms)`);
  console.log(`  save a workspace of 500 threads: ${stats(r.save500)} (aim: under 50 ms)`);
}

if (!onHost) {
  const p = chatPage({ device: true, storage: { 'tavi1:device18': JSON.stringify(workspace()) } });
  await p.booted();
  // The page's clock is the tests' fake one; the measurement needs the real one.
  Object.defineProperty(p.w.performance, 'now', { value: () => Number(process.hrtime.bigint()) / 1e6, configurable: true });
  p.w.setTimeout = setTimeout;
  p.w.requestAnimationFrame = (f) => setTimeout(() => f(p.w.performance.now()), 0);
  p.w.eval(`(${setup})`)(() => p.w.eval(old), NAMES, false);
  report('jsdom', await measure((script) => p.w.eval(script)), false);
} else {
  const { startHost, waitFor } = await import('../tests/e2e/harness.mjs');
  const host = await startHost();
  try {
    await host.loaded('main');
    await host.eval('main', `localStorage.setItem('tavi1:device18', ${JSON.stringify(JSON.stringify(workspace()))}); location.reload(); true`);
    await host.loaded('main');
    await waitFor(() => host.eval('main', '!document.getElementById("boot15") && dbKey === "tavi1:device18" && db.chats.length === 500'), { what: 'the workspace' });
    await host.call('chat', { toggle: false });
    await waitFor(async () => (await host.window('main')).visible, { what: 'the chat window shown' });
    // The page refuses eval; the earlier source comes in as a function instead.
    await host.eval('main', `(${setup})(() => { ${old}\n }, ${JSON.stringify(NAMES)}, true)`);
    report('WebKit chat window', await measure((script) => host.eval('main', script)), true);
  } finally {
    await host.stop();
  }
}
