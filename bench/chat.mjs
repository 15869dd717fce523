// The conversation's costs on a large workspace: rendering a thread of 200 rows (the whole
// render pipeline), the chat search over 500 threads, and save() of a workspace of 500
// threads. Medians over repeated runs, under jsdom and, with --host, in the real chat
// window's WebKit page.
//   node bench/chat.mjs [runs]
//   scripts/xsession node bench/chat.mjs [runs] --host     (uses build/tavi or $TAVI_BINARY)
import { chatPage } from '../tests/pages/chat_page.mjs';

const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) || 30);
const onHost = args.includes('--host');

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

// Runs in the page: the three measurements, each a list of milliseconds.
const measure = `(runs) => {
  const time = (f) => { const t = []; for (let i = 0; i < runs + 3; i++) { const s = performance.now(); f(); t.push(performance.now() - s); } return t.slice(3); };
  chat = db.chats[0];
  location.hash = '#chat';
  const render200 = time(() => render());
  const rendered = document.querySelectorAll('#thread68 .pair68').length;
  const search500 = time(() => searchChats('редкоеслово'));
  const hits = searchChats('редкоеслово').length;
  const save500 = time(() => save());
  return { render200, search500, save500, rendered, hits, bytes: JSON.stringify(db).length };
}`;

function report(where, r) {
  const median = (t) => { const s = [...t].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const p90 = (t) => { const s = [...t].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * 0.9))]; };
  console.log(`${where}: ${r.rendered} rows shown, ${r.hits} search hit, workspace ${(r.bytes / 1e6).toFixed(2)} M characters, ${runs} runs`);
  for (const [label, t] of [['render a thread of 200 rows', r.render200], ['chat search over 500 threads', r.search500], ['save a workspace of 500 threads', r.save500]]) {
    console.log(`  ${label}: median ${median(t).toFixed(1)} ms, p90 ${p90(t).toFixed(1)} ms (aim: under 50 ms)`);
  }
}

if (!onHost) {
  const p = chatPage({ device: true, storage: { 'tavi1:device18': JSON.stringify(workspace()) } });
  await p.booted();
  // The page's clock is the tests' fake one; the measurement needs the real one.
  const now = () => Number(process.hrtime.bigint()) / 1e6;
  Object.defineProperty(p.w.performance, 'now', { value: now, configurable: true });
  report('jsdom', p.w.eval(`(${measure})(${runs})`));
} else {
  const { startHost, waitFor } = await import('../tests/e2e/harness.mjs');
  const host = await startHost();
  try {
    await host.loaded('main');
    await host.eval('main', `localStorage.setItem('tavi1:device18', ${JSON.stringify(JSON.stringify(workspace()))}); location.reload(); true`);
    await host.loaded('main');
    await waitFor(() => host.eval('main', '!document.getElementById("boot15") && dbKey === "tavi1:device18" && db.chats.length === 500'), { what: 'the workspace' });
    report('WebKit', await host.eval('main', `(${measure})(${runs})`));
  } finally {
    await host.stop();
  }
}
