// Answers in the real chat window: code, a chart of a table and a typeset formula as they
// look, and the preview of an HTML block, which runs no script until asked and never
// reaches the network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, startServer, waitFor, boxShot, xWindow, showChat } from './harness.mjs';
import { longAnswer } from '../pages/rich_corpus.mjs';

let host, outside;
const main = (script) => host.eval('main', script);
const frames = () => main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');

before(async () => {
  outside = await startServer({});
  host = await startHost({ env: { service_origin: outside.origin } });
  await host.loaded('main');
  await waitFor(() => main('!document.getElementById("boot15") && !document.getElementById("app").hidden'), { what: 'the first render' });
  await showChat(host);
  // Messages the preview's scripts send up, as the only way to see that they ran.
  await main('window.seen71 = []; addEventListener("message", (e) => seen71.push(e.data)); true');
});

after(async () => {
  await host?.stop();
  await outside?.close();
});

// An answer rendered into the chat pane the way the conversation shows one.
async function answer(markdown) {
  await main(`(() => {
    const box = document.createElement('div');
    box.className = 'md70';
    box.id = 'answer';
    box.innerHTML = rich68(${JSON.stringify(markdown)});
    document.getElementById('pane').replaceChildren(box);
    decorate68();
    return true;
  })()`);
}

test('an answer with code, a chartable table and a formula', async () => {
  await answer([
    'Вот расчёт:', '', '```python', 'def square(x):', '    return x * x  # квадрат', '```', '',
    '| Месяц | Выручка |', '|---|---|', '| Январь | 120 |', '| Февраль | 180 |', '| Март | 90 |', '',
    '$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$',
  ].join('\n'));
  await waitFor(() => main('!!document.querySelector("#answer .katex")'), { what: 'the typeset formula' });
  assert.equal(await main('document.querySelector("#answer .source70 b").textContent'), 'python');
  assert.ok(await main('document.querySelectorAll("#answer pre code .token").length > 3'), 'the code is highlighted');
  await main('document.querySelector("#answer details.chart68").open = true; true');
  assert.equal(await main('document.querySelectorAll("#answer .barChart68").length'), 3);
  await frames();
  boxShot('client-answer', await host.window('main'));
});

test('an HTML preview runs its script only after "Запустить JS" and loads nothing', async () => {
  const probe = (what) => `${outside.origin}/probe/${what}`;
  await answer([
    '```html',
    `<h1>Привет</h1><img src="${probe('img')}"><link rel="stylesheet" href="${probe('css')}">`,
    `<iframe src="${probe('frame')}"></iframe><form action="${probe('form')}"><button id="go">Отправить</button></form>`,
    '<script>parent.postMessage("inline", "*")</script>',
    '```', '',
    '```javascript',
    `fetch(${JSON.stringify(probe('fetch'))}).then(() => parent.postMessage("fetched", "*"), () => parent.postMessage("refused", "*"));`,
    `new Image().src = ${JSON.stringify(probe('image'))};`,
    'document.body.insertAdjacentHTML("beforeend", "<p>JS работает</p>");',
    'parent.postMessage("ran", "*");',
    '```',
  ].join('\n'));
  // A click that gives the preview frame a new document, and waits for it to load.
  const clickAndLoad = (button) => main(`new Promise((done) => {
    ${button}.click();
    document.querySelector('#answer iframe').addEventListener('load', () => done(true), { once: true });
  })`);
  await clickAndLoad('document.querySelector("#answer button.open71")');
  await frames();
  assert.deepEqual(await main('seen71'), [], 'no script ran with scripts off');
  boxShot('client-preview', await host.window('main'));

  await clickAndLoad('[...document.querySelectorAll("#answer .foot71 button")].find((b) => b.textContent === "Запустить JS")');
  await waitFor(async () => (await main('seen71')).includes('refused'), { what: 'the script to run and be refused the network' });
  assert.deepEqual((await main('seen71')).sort(), ['inline', 'ran', 'refused']);
  await frames();
  boxShot('client-preview-js', await host.window('main'));
  assert.deepEqual(outside.requests.filter((u) => u.startsWith('/probe/')), []);
});

test('a link in an answer opens in the default browser when clicked, and not by a script', async () => {
  await answer('Смотри [Яндекс](https://ya.ru/?q=тави) и [почту](mailto:a@example.com).');
  await main('window.open("https://example.com/popup"); true');
  // A real click on the link, in the chat window's own coordinates.
  const r = await main('(() => { const b = document.querySelector("#answer a").getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()');
  const id = xWindow('Тави AI');
  execFileSync('xdotool', ['mousemove', '--window', id, String(Math.round(r[0])), String(Math.round(r[1])), 'click', '1']);
  await waitFor(() => host.opened().length > 0, { what: 'the browser opened' });
  assert.deepEqual(host.opened(), ['https://ya.ru/?q=%D1%82%D0%B0%D0%B2%D0%B8']);
  assert.equal(await main('location.href'), 'tavi://localhost/client/app.html#chat', 'the chat stays where it was');
});

test('a long answer: the code on screen is highlighted in the frame that shows it, the rest when idle', async () => {
  // Put in and scrolled to its end in one go, as a new reply is.
  const seen = await main(`new Promise((done) => {
    const box = document.createElement('div');
    box.className = 'md70';
    box.id = 'answer';
    box.innerHTML = rich68(${JSON.stringify(longAnswer(40000))});
    const pane = document.getElementById('pane');
    pane.replaceChildren(box);
    box.lastElementChild.scrollIntoView({ block: 'end' });
    requestAnimationFrame(() => setTimeout(() => {
      const boxes = [...box.querySelectorAll('div.source70')];
      const onScreen = (b) => { const r = b.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; };
      done({ boxes: boxes.length, shown: boxes.filter(onScreen).map((b) => !!b.querySelector('code .token')),
        waiting: box.querySelectorAll('[data-later71]').length });
    }, 0));
  })`);
  assert.ok(seen.boxes > 50);
  assert.ok(seen.shown.length > 0 && seen.shown.every(Boolean), 'every box on screen is highlighted in the first frame');
  assert.ok(seen.waiting > 20, 'the boxes out of sight wait');
  await waitFor(() => main('!document.querySelector("#answer [data-later71]")'), { what: 'the rest highlighted' });
  assert.equal(await main('document.querySelectorAll("#answer div.source70 code.language-javascript, #answer div.source70 code.language-python").length'), seen.boxes);
  await frames();
  boxShot('client-long-answer', await host.window('main'));
});

// Rows taller than the height a row off screen is given before it is drawn, as that is where
// a view set to its end before the first frame would end up short of it.
test('a thread of 200 rows opens at its end with its last rows, the earlier ones drawn in front after, in a new view and a kept one', async () => {
  const row = (n) => [`Вопрос ${n}: что дальше?`, `**Ответ ${n}.** Шаги:\n\n- первый;\n- второй с \`кодом ${n}\`;\n- третий.\n\n` +
    'Итог: всё сходится, можно переходить к следующему шагу. '.repeat(3), 'Qwen 3', [], null, '', null, [], false, []];
  const thread = JSON.stringify([...Array(200).keys()].map(row));
  for (const view of ['new', 'kept']) {
    const first = await main(`new Promise((done) => {
      if (${view === 'new'}) { location.hash = '#settings'; render(); }
      chat = ${thread};
      location.hash = '#chat';
      requestAnimationFrame(() => setTimeout(() => {
        const list = document.getElementById('thread68');
        done({ rows: list.querySelectorAll('.pair68').length, end: list.scrollHeight - list.scrollTop - list.clientHeight });
      }, 0));
      render();
    })`);
    assert.equal(first.rows, 10, view);
    assert.ok(Math.abs(first.end) <= 1, `the first screen of the ${view} view shows the end, not ${first.end} px short of it`);
    await waitFor(() => main('document.querySelectorAll("#thread68 .pair68").length === 200'), { what: 'the earlier rows' });
    await frames();
    const list = await main('(() => { const l = document.getElementById("thread68"); return { end: l.scrollHeight - l.scrollTop - l.clientHeight, order: [...l.querySelectorAll(".pair68")].map((r) => Number(r.dataset.row)).every((n, i) => n === i), first: l.firstElementChild.className }; })()');
    assert.ok(Math.abs(list.end) <= 1, `the ${view} view stays at the end, not ${list.end} px short of it`);
    assert.ok(list.order, view);
    assert.equal(list.first, 'threadFind68', view);
  }
  boxShot('client-long-thread', await host.window('main'));
});
