// The quick panel in jsdom behind a fake chat window: local answers, routing, the relay's
// time-outs, the account check, the hand-over, the vision check, dialogs, pictures, files,
// skills, the risk check and the tools menu's generations.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, until } from './page.mjs';

// The quick panel in jsdom with a fake chat window behind the relay: replies[action] gives the
// chat page's answer ({value} or {error}, a function of the data, or undefined for silence).
async function quickPanel({ replies = {}, host = {}, storage, kit, clipboard, scripts } = {}) {
  let listener = null;
  const relayed = [];
  const board = { text: clipboard ?? '' };
  const p = loadPage('quick.html', {
    storage,
    scripts,
    answer(command, args) {
      if (command === 'relay') {
        const request = args.request;
        relayed.push(request);
        const rule = replies[request.action];
        const reply = typeof rule === 'function' ? rule(request.data, relayed) : rule;
        if (reply === 'reject') throw 'Открой приложение';
        if (reply) Promise.resolve().then(() => listener?.({ event: 'tavi-reply', payload: { id: request.id, ...reply } }));
        return null;
      }
      const h = host[command];
      return typeof h === 'function' ? h(args) : h ?? null;
    },
    setup(w) {
      w.taviHost.listen = (event, handler) => {
        if (event === 'tavi-reply') listener = handler;
        return Promise.resolve(() => {});
      };
      if (kit) w.pictureKit = kit;
      Object.defineProperty(w.navigator, 'clipboard', {
        value: {
          readText: async () => board.text,
          writeText: async (t) => { board.text = t; },
        },
        configurable: true,
      });
    },
  });
  const widget = () => p.calls.filter(([c]) => c === 'widget_action').map(([, a]) => a.action);
  const actions = () => relayed.map((r) => r.action);
  const type = (text) => { p.el('ask').value = text; };
  const enter = () => p.el('ask').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  const key = (k) => p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: k, bubbles: true }));
  const answer = () => p.el('answer').textContent;
  const deliver = (id, payload) => listener?.({ event: 'tavi-reply', payload: { id, ...payload } });
  // The page starts on DOMContentLoaded, after every script is in place.
  await new Promise((resolve) => (p.document.readyState === 'loading' ? p.document.addEventListener('DOMContentLoaded', () => setImmediate(resolve)) : resolve()));
  return Object.assign(p, { relayed, widget, actions, type, enter, key, answer, deliver, board });
}

const plain = (x) => JSON.parse(JSON.stringify(x));
const STATE = { value: { code: 'acc1', visionReady: true, profile: { enabled: true }, identity: { nickname: 'Аня' } } };
const cloud = (extra = {}) => ({ state: STATE, models: { value: { slots: null } }, ...extra });
const LOST = 'Открой основной чат через меню Тави и проверь вход. Вопрос сохранён в поле.';
const tick = () => new Promise((r) => setImmediate(r));

async function asked(p, text) {
  p.type(text);
  p.enter();
  const last = () => [...p.el('previous').querySelectorAll('.q')].at(-1)?.textContent;
  await until(() => last() === text && !p.window.eval('busy') && p.answer() !== 'Думаю…', 'answer shown');
  await tick();
}

describe('local answers', () => {
  test('2,5 × 4 answers 10 with "Локально" and no request', async () => {
    const p = await quickPanel({ replies: {} });
    await tick();
    const before = p.relayed.length;
    await asked(p, '2,5 × 4');
    assert.equal(p.answer().trim(), '10');
    assert.equal(p.el('state').textContent, 'Локально');
    assert.equal(p.relayed.length, before, 'nothing relayed for the question');
    assert.equal(p.el('ask').value, '');
    assert.ok(p.widget().includes('happy'));
    assert.deepEqual(plain(p.window.eval('keepRows')), [['2,5 × 4', '10', 'Тави', [], null, '']]);
  });

  const cases = [
    ['1/0', 'Проверь числа и деление на ноль.'],
    ['посчитай -3 - 2,5 =', '-5.5'],
    ['0.1 + 0.2', '0.3'],
    ['7 ÷ 2?', '3.5'],
    ['10 − 4', '6'],
    ['2^3', null],
    ['2 + 2 + 2', null],
  ];
  for (const [q, want] of cases) {
    test(`${q} → ${want ?? 'no local answer'}`, async () => {
      const p = await quickPanel();
      assert.equal(p.window.TaviEngine.offline(q) || null, want);
    });
  }

  test('the summary keeps the four best of six sentences in text order', async () => {
    const p = await quickPanel();
    const text = 'Кошки любят спать на солнце. Солнце греет кошки весь день! Собаки тоже любят солнце и прогулки.\n' +
      'Вечером идёт дождь. Кошки спят, когда солнце светит в окно. Погода меняется.';
    const out = p.window.TaviEngine.offline('выжимка: ' + text);
    assert.deepEqual(out.split('\n'), [
      '• Кошки любят спать на солнце.',
      '• Солнце греет кошки весь день!',
      '• Собаки тоже любят солнце и прогулки.',
      '• Кошки спят, когда солнце светит в окно.',
    ]);
    assert.equal(p.window.TaviEngine.offline('Выдели главное: Одна фраза здесь.'), '• Одна фраза здесь.');
  });
});

describe('routing', () => {
  const slotsAll = Array.from({ length: 30 }, (_, i) => 'm' + i);
  const rows = [
    ['auto', 'Как дела?', null, 0],
    ['auto', 'Напиши SQL запрос', null, 12],
    ['auto', 'Почему ошибка в py скрипте', null, 12],
    ['auto', 'Перепиши письмо вежливо', null, 8],
    ['auto', 'x'.repeat(1501), null, 5],
    ['fast', 'код', null, 3],
    ['deep', 'Как дела?', null, 10],
    ['auto', 'Как дела?', ['', '', '', 'x/deepseek'], 3],
    ['auto', 'Напиши код', ['q', '', '', '', '', '', '', '', '', '', '', '', ''], 0],
    ['auto', 'Привет', slotsAll.map((s, i) => (i === 29 ? s : '')), 29],
    ['auto', 'Привет', slotsAll.map(() => ''), -1],
  ];
  for (const [mode, text, slots, want] of rows) {
    test(`${mode} "${text.slice(0, 24)}" with ${slots ? 'slots' : 'no slot list'} → ${want}`, async () => {
      const p = await quickPanel();
      assert.equal(p.window.panelModels.route(text, mode, slots), want);
    });
  }

  test('the chat request carries the routed model, its slot label and three pairs of history', async () => {
    const slots = Array.from({ length: 30 }, (_, i) => (i === 12 ? 'anthropic/claude-sonnet' : ''));
    let n = 0;
    const p = await quickPanel({ replies: cloud({ models: { value: { slots } }, chat: () => ({ value: { answer: 'Ответ ' + ++n } }) }) });
    for (const q of ['код 1', 'код 2', 'код 3', 'код 4']) await asked(p, q);
    const chats = p.relayed.filter((r) => r.action === 'chat').map((r) => r.data);
    assert.equal(chats[3].model, 12);
    assert.equal(chats[3].gatewayId, 'anthropic/claude-sonnet');
    assert.equal(chats[3].mode, 'auto');
    assert.equal(chats[3].quick, true);
    assert.deepEqual(plain(chats[3].history), [['код 1', 'Ответ 1'], ['код 2', 'Ответ 2'], ['код 3', 'Ответ 3']]);
    assert.equal(p.el('state').textContent, 'claude-sonnet');
    assert.equal(p.window.eval('keepRows').length, 4);
    assert.equal(p.el('previous').querySelectorAll('.q').length, 4);
  });

  test('slots given by index: the menu lists only those, the default is one of them, a question sends its slot', async () => {
    const offered = { 3: 'deepseek/deepseek-v4.1-flash', 19: 'z-ai/glm-5.3-flash', 22: 'mistralai/mistral-5-flash' };
    const p = await quickPanel({ replies: cloud({ models: { value: { slots: offered } }, chat: { value: { answer: 'Да' } } }) });
    const menu = async () => {
      p.el('pick').click();
      await until(() => p.el('choices').hasAttribute('open'), 'model menu open');
      return [...p.el('options').querySelectorAll('.option')];
    };
    const titles = (await menu()).map((o) => o.querySelector('b').textContent);
    assert.deepEqual(titles, ['Тави Авто', 'Тави Быстро', 'Тави Глубоко', 'deepseek-v4.1-flash', 'glm-5.3-flash', 'mistral-5-flash']);
    p.el('dismiss').click();
    const sent = () => p.relayed.filter((r) => r.action === 'chat').at(-1).data;
    await asked(p, 'Как дела?');
    assert.deepEqual([sent().model, sent().gatewayId, sent().mode], [3, 'deepseek/deepseek-v4.1-flash', 'auto']);
    assert.equal(p.el('state').textContent, 'deepseek-v4.1-flash');
    (await menu())[5].click();
    await asked(p, 'Как погода?');
    assert.deepEqual([sent().model, sent().gatewayId, sent().mode], [22, 'mistralai/mistral-5-flash', 'manual']);
  });

  test('a hand-picked model the service no longer offers is refused', async () => {
    const p = await quickPanel({ replies: cloud({ models: { value: { slots: ['only'] } } }) });
    p.window.eval('manual = 7');
    await asked(p, 'Привет');
    assert.equal(p.answer(), 'Выбери другую модель или Тави Авто');
    assert.equal(p.el('ask').value, 'Привет');
    assert.ok(p.widget().includes('confused'));
  });
});

describe('the relay', () => {
  test('a chat window that never answers fails state after 6.5 s and keeps the question', async () => {
    const p = await quickPanel({ replies: {} });
    p.type('Что такое фотосинтез?');
    p.enter();
    await until(() => p.actions().filter((a) => a === 'state').length === 2, 'state sent');
    p.clock.advance(6499);
    await tick();
    assert.equal(p.answer(), 'Думаю…');
    p.clock.advance(1);
    await until(() => p.answer() === LOST, 'time-out shown');
    assert.equal(p.el('ask').value, 'Что такое фотосинтез?');
    assert.equal(p.el('ask').readOnly, false);
    assert.equal(p.window.eval('busy'), false);
  });

  test('chat waits 100 s, phone-folder traffic 30 s, and a late answer is dropped', async () => {
    const p = await quickPanel({ replies: cloud() });
    await tick();
    let late = null;
    const chat = p.window.api('chat', { text: 'x' }).catch((e) => e.message);
    const owner = p.window.api('memory', { owner59: 'x' }).catch((e) => e.message);
    await until(() => p.actions().includes('chat') && p.actions().includes('memory'), 'sent');
    p.clock.advance(30000);
    assert.equal(await owner, LOST);
    p.clock.advance(69999);
    await tick();
    chat.then((v) => { late = v; });
    await tick();
    assert.equal(late, null, 'chat still waiting at 99.999 s');
    p.clock.advance(1);
    assert.equal(await chat, LOST);
    const id = p.relayed.find((r) => r.action === 'chat').id;
    assert.doesNotThrow(() => p.deliver(id, { value: { answer: 'поздно' } }));
  });

  test('host rejections, reply errors and the desktop16 hook', async () => {
    const seen = [];
    const p = await quickPanel({ replies: { state: 'reject', memory: { error: 'Нет связи' } } });
    p.window.requestDesktop16 = (x) => seen.push(x.desktop16);
    await assert.rejects(p.window.api('state', {}), { message: 'Открой приложение' });
    await assert.rejects(p.window.api('memory', {}), { message: 'Нет связи' });
    p.deliver('nobody', { desktop16: true });
    assert.deepEqual(seen, [true]);
  });

  test('a chat window on another page (host refusal) shows its message and the panel stays usable', async () => {
    const p = await quickPanel({ replies: { state: 'reject' } });
    await asked(p, 'Вопрос');
    assert.equal(p.answer(), 'Открой приложение');
    assert.equal(p.el('ask').value, 'Вопрос');
    await asked(p, '2+3');
    assert.equal(p.answer().trim(), '5');
  });
});

describe('the account', () => {
  test('another account between two questions resets the panel', async () => {
    let code = 'acc1';
    const p = await quickPanel({ replies: cloud({ state: () => ({ value: { code, visionReady: true } }), chat: { value: { answer: 'Ок' } } }) });
    await asked(p, 'Первый');
    assert.equal(p.window.eval('keepRows').length, 1);
    p.window.eval('manual = 3');
    code = 'acc2';
    p.type('Второй');
    p.enter();
    await until(() => p.answer() === 'Сменился аккаунт. Начни новый разговор.', 'reset shown');
    assert.equal(p.window.eval('keepRows').length, 0);
    assert.equal(p.window.eval('historyQ').length, 0);
    assert.equal(p.window.eval('manual'), -1);
    assert.equal(p.el('modelName').textContent, 'Тави Авто');
    await asked(p, 'Третий');
    assert.equal(p.answer().trim(), 'Ок');
    assert.equal(p.window.eval('session'), 'acc2');
  });
});

describe('the hand-over', () => {
  test('rows go only once; the second time the same id goes with the current draft', async () => {
    const p = await quickPanel({ replies: cloud({ chat: { value: { answer: 'Ответ' } }, expand: { value: null } }) });
    await asked(p, 'Вопрос');
    p.el('expand').click();
    await until(() => p.actions().includes('expand'), 'first expand');
    await until(() => p.widget().includes('full'));
    p.type('черновик');
    p.el('expand').click();
    await until(() => p.actions().filter((a) => a === 'expand').length === 2, 'second expand');
    const [first, second] = p.relayed.filter((r) => r.action === 'expand').map((r) => plain(r.data));
    assert.equal(first.rows.length, 1);
    assert.equal(first.rows[0][6], first.id);
    assert.match(first.id, /^[0-9a-f-]{36}$/);
    assert.equal(first.code, 'acc1');
    assert.deepEqual(second.rows, []);
    assert.equal(second.id, first.id);
    assert.equal(second.draft, 'черновик');
    assert.equal(p.window.eval('keepRows')[0].length, 6, 'the panel keeps its own rows untouched');
  });

  test('a long conversation keeps 200 rows, three pairs and a shown thread of 12; a hand-over leaves the 12', async () => {
    let n = 0;
    const p = await quickPanel({ replies: cloud({ chat: () => ({ value: { answer: 'Ответ ' + ++n } }), expand: { value: null } }) });
    for (let i = 1; i <= 230; i++) await asked(p, 'Вопрос ' + i);
    const kept = () => plain(p.window.eval('keepRows')).map((r) => r[0]);
    assert.equal(kept().length, 200);
    assert.deepEqual([kept()[0], kept().at(-1)], ['Вопрос 31', 'Вопрос 230']);
    assert.deepEqual(plain(p.window.eval('historyQ')).map((r) => r[0]), ['Вопрос 228', 'Вопрос 229', 'Вопрос 230']);
    assert.equal(p.el('previous').querySelectorAll('.q').length, 13, 'twelve rows and the question asked');
    const handOver = async (k) => {
      p.el('expand').click();
      await until(() => p.actions().filter((a) => a === 'expand').length === k, `hand-over ${k}`);
      return plain(p.relayed.filter((r) => r.action === 'expand').at(-1).data);
    };
    const first = await handOver(1);
    assert.deepEqual([first.rows.length, first.rows[0][0], first.rows.at(-1)[0]], [200, 'Вопрос 31', 'Вопрос 230']);
    assert.deepEqual(kept(), Array.from({ length: 12 }, (_, i) => 'Вопрос ' + (219 + i)));
    assert.deepEqual((await handOver(2)).rows, [], 'nothing new: nothing sent again');
    await asked(p, 'Вопрос 231');
    const third = await handOver(3);
    assert.deepEqual([third.rows.length, third.rows[0][0], third.rows.at(-1)[0]], [13, 'Вопрос 219', 'Вопрос 231']);
    assert.notEqual(third.id, first.id);
  });

  test('the thread moves on by the new row: the bubbles still shown stay, and it reads as drawn anew', async () => {
    let n = 0;
    const p = await quickPanel({ replies: cloud({ chat: () => ({ value: { answer: '**Ответ** ' + ++n } }) }) });
    for (let i = 1; i <= 5; i++) await asked(p, 'Вопрос ' + i);
    const early = p.el('previous').children[2];
    for (let i = 6; i <= 14; i++) await asked(p, 'Вопрос ' + i);
    const texts = () => [...p.el('previous').children].map((b) => b.className + ':' + b.textContent.trim());
    const expected = [];
    for (let i = 2; i <= 13; i++) expected.push('q:Вопрос ' + i, 'reply md70:Ответ ' + i);
    expected.push('q:Вопрос 14');
    assert.deepEqual(texts(), expected);
    assert.equal(early.isConnected, true, 'row 2 stays the same bubble');
    assert.equal(p.el('previous').children[0], early);
    p.el('clear').click();
    await asked(p, 'Снова');
    assert.deepEqual(texts(), ['q:Снова'], 'after "Очистить" the thread starts anew');
  });

  // Answers of other shapes one after another, so the bubbles taken over from rows gone from
  // view meet other markup than they held.
  const SHAPES = [
    (n) => 'Ответ **' + n + '**',
    (n) => '- один ' + n + '\n- два\n- три',
    (n) => '## Итог ' + n + '\n\nПервый абзац.\n\nВторой `код` абзац.',
    (n) => '```js\nconst n = ' + n + ';\n```',
    (n) => 'Просто ' + n,
  ];

  test('the thread and the answer change in place: one question makes only its answer\'s markup', async () => {
    let n = 0;
    const p = await quickPanel({ replies: cloud({ chat: () => ({ value: { answer: 'Ответ **' + ++n + '**' } }) }) });
    for (let i = 1; i <= 14; i++) await asked(p, 'Вопрос ' + i);
    const seen = new p.window.WeakSet();
    let made = 0;
    const count = (node) => {
      if (node.nodeType === 1 && !seen.has(node)) {
        seen.add(node);
        made++;
      }
      for (const c of node.childNodes ?? []) count(c);
    };
    count(p.el('thread'));
    const before = made;
    const watch = new p.window.MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(count)));
    watch.observe(p.el('thread'), { childList: true, subtree: true });
    for (let i = 15; i <= 74; i++) await asked(p, 'Вопрос ' + i);
    watch.disconnect();
    assert.equal(made - before, 60 * 2, 'the answer\'s paragraph and its bold word, no bubble');
  });

  test('bubbles taken over from other rows read exactly as drawn anew', async () => {
    let n = 0;
    const p = await quickPanel({ replies: cloud({ chat: () => ({ value: { answer: SHAPES[n % SHAPES.length](++n) } }) }) });
    const fresh = (text, rich) => {
      const d = p.document.createElement('div');
      d.className = rich ? 'reply md70' : 'q';
      if (rich) d.innerHTML = p.window.rich68(text);
      else d.textContent = text;
      return d.outerHTML;
    };
    for (let i = 1; i <= 31; i++) {
      await asked(p, 'Вопрос ' + i);
      if (i % 5 && i !== 31) continue;
      const rows = plain(p.window.eval('keepRows')).slice(-13, -1);
      const expected = rows.map((r) => fresh(r[0]) + fresh(r[1], true)).join('') + fresh('Вопрос ' + i);
      assert.equal(p.el('previous').innerHTML, expected, `after question ${i}`);
      const answer = p.document.createElement('div');
      answer.innerHTML = p.window.rich68(SHAPES[(i - 1) % SHAPES.length](i));
      assert.equal(p.el('answer').innerHTML, answer.innerHTML);
    }
  });

  test('an answer shown as text and then as markup, and text again, holds only what it shows', async () => {
    const p = await quickPanel();
    const a = p.el('answer');
    p.window.panel.result('**жирный** и `код`');
    p.window.panel.plain('Думаю…');
    assert.deepEqual([a.childNodes.length, a.textContent, a.className], [1, 'Думаю…', 'plain']);
    p.window.panel.result('Текст');
    assert.equal(a.innerHTML, '<p>Текст</p>\n');
    p.window.panel.plain('<b>не разметка</b>');
    assert.equal(a.innerHTML, '&lt;b&gt;не разметка&lt;/b&gt;');
  });

  test('an empty panel only opens the chat; a failure offers to open it without the move', async () => {
    const p = await quickPanel({ replies: cloud({ expand: { error: 'Проверь аккаунт' } }) });
    p.el('expand').click();
    await tick();
    assert.deepEqual(p.widget().filter((a) => a === 'full'), ['full']);
    p.type('текст');
    p.el('expand').click();
    await until(() => p.el('prompt14').hasAttribute('open'), 'question asked');
    assert.equal(p.el('promptText').textContent, 'Проверь аккаунт Открыть приложение без переноса? Черновик останется в виджете.');
    p.el('promptYes').click();
    await tick();
    assert.equal(p.widget().filter((a) => a === 'full').length, 2);
  });
});

describe('pictures and the vision check', () => {
  // Fake decode and encode: a picture is its size; the JPEG text length is chosen per quality.
  const kit = (lengths = { 0.78: 1000, 0.45: 500 }, fail = false) => ({
    drawn: [],
    async decode(input) {
      if (fail) throw new Error('decode');
      const m = /(\d+)x(\d+)/.exec(typeof input === 'string' ? input : input.name);
      return { source: {}, width: Number(m[1]), height: Number(m[2]) };
    },
    draw(source, size) { this.drawn.push(size); return { size }; },
    jpeg: (canvas, q) => 'data:image/jpeg;base64,' + 'A'.repeat(lengths[q] - 23),
  });
  const photo = (p, name, size = 100) => new p.window.File([new Uint8Array(size)], name, { type: 'image/jpeg' });

  test('a 6000 × 4000 photo is attached as 1440 × 960 and kept as the original', async () => {
    const k = kit();
    const p = await quickPanel({ kit: k });
    const file = photo(p, '6000x4000.jpg');
    await p.window.panel.attachPicture(file);
    assert.deepEqual(plain(k.drawn), [{ width: 1440, height: 960 }]);
    assert.equal(p.window.eval('pic').length, 1000);
    assert.equal(p.window.originalTavi, file);
    assert.equal(p.el('preview').hidden, false);
    assert.match(p.answer(), /^Изображение прикреплено/);
  });

  test('too long at 0.78 falls back to 0.45; too long at both is refused and nothing changes', async () => {
    const p = await quickPanel({ kit: kit({ 0.78: 1400001, 0.45: 1400000 }) });
    await p.window.panel.attachPicture(photo(p, '800x600.png'));
    assert.equal(p.window.eval('pic').length, 1400000);
    const q = await quickPanel({ kit: kit({ 0.78: 1400001, 0.45: 1400001 }) });
    await q.window.panel.attachPicture(photo(q, '800x600.png'));
    assert.equal(q.window.eval('pic'), '');
    assert.equal(q.el('state').textContent, 'Фото слишком детальное для предпросмотра');
  });

  test('a picture that will not decode, and pictures too big for the panel', async () => {
    const p = await quickPanel({ kit: kit(undefined, true) });
    await p.window.panel.attachPicture(photo(p, '10x10.png'));
    assert.equal(p.el('state').textContent, 'Не удалось прочитать снимок');
    await p.window.previewDrop('data:image/png;base64,AAAA');
    assert.equal(p.el('state').textContent, 'Не удалось открыть изображение');
    await p.window.panel.attachFile(photo(p, '10x10.png', 12000001));
    assert.equal(p.answer(), 'Выбери изображение до 12 МБ.');
    assert.equal(p.window.eval('pic'), '');
  });

  test('in device mode a picture question asks to sign in and sends nothing', async () => {
    const p = await quickPanel({ kit: kit(), replies: { state: { value: { code: 'device18', visionReady: false } }, connect72: { value: { ok: true } } } });
    await p.window.panel.attachPicture(photo(p, '100x100.png'));
    p.enter();
    await until(() => p.el('prompt14').hasAttribute('open'), 'sign-in question');
    assert.equal(p.el('promptYes').textContent, 'Открыть вход');
    p.el('promptYes').click();
    await until(() => p.answer() === 'После входа повтори запрос. Снимки не отправлены.');
    assert.ok(p.actions().includes('connect72'));
    assert.ok(!p.actions().includes('chat'));
    assert.ok(p.widget().includes('full'));
    assert.ok(p.window.eval('pic'), 'the picture stays for later');
  });

  test('a picture and an action button: "Убери снимок"', async () => {
    const p = await quickPanel({ kit: kit(), replies: cloud() });
    await p.window.panel.attachPicture(photo(p, '100x100.png'));
    p.type('text');
    p.el('translate').click();
    await until(() => p.answer() === 'Убери снимок');
    assert.ok(!p.actions().includes('chat'));
  });

  test('the screen snapshot is captured after a yes, scaled by width, capped at 1 390 000', async () => {
    const k = kit();
    const p = await quickPanel({ kit: k, host: { visual_step: '3000x1000' } });
    k.decode = async () => ({ source: {}, width: 2880, height: 1620 });
    p.window.panel.snapshot();
    await until(() => p.el('prompt14').hasAttribute('open'));
    assert.equal(p.el('promptYes').textContent, 'Сделать снимок');
    p.el('promptYes').click();
    await until(() => p.window.eval('pic') !== '', 'picture attached');
    assert.deepEqual(plain(k.drawn[0]), { width: 1440, height: 810 });
    assert.deepEqual(plain(p.calls.find(([c]) => c === 'visual_step')[1]), { op: 'capture', x: 0.5, y: 0.5, text: '' });
    const bigKit = kit({ 0.78: 1390001, 0.45: 10 });
    bigKit.decode = async () => ({ source: {}, width: 1440, height: 900 });
    const big = await quickPanel({ kit: bigKit, host: { visual_step: 'AAAA' } });
    big.window.panel.snapshot();
    await until(() => big.el('prompt14').hasAttribute('open'));
    big.el('promptYes').click();
    await until(() => big.answer() === 'Снимок слишком большой', 'refused');
    assert.equal(big.window.eval('pic'), '');
    assert.equal(big.window.eval('busy'), false);
  });

  test('grabbed text: the hint when empty, a question before replacing a draft', async () => {
    const p = await quickPanel();
    await p.window.taviSelection('');
    assert.match(p.answer(), /^Выдели фрагмент в другом приложении и нажми Alt \+ Shift \+ X\./);
    assert.ok(p.document.body.classList.contains('tools'));
    p.type('мой черновик');
    const done = p.window.taviSelection('x'.repeat(12000));
    await until(() => p.el('prompt14').hasAttribute('open'));
    assert.equal(p.el('promptText').textContent, 'Заменить черновик выделенным текстом?');
    p.el('promptYes').click();
    await done;
    assert.equal(p.el('ask').value.length, 11000);
    assert.equal(p.el('state').textContent, 'Выбери действие');
  });
});

describe('the confirmation dialog', () => {
  test('a second opening answers no at once; Escape answers no and does not hide the panel', async () => {
    const p = await quickPanel();
    const first = p.window.prompt14('Первый?');
    assert.equal(await p.window.prompt14('Второй?'), false);
    assert.deepEqual(p.widget(), ['menu'], 'room asked once for the compact panel');
    assert.equal(p.document.activeElement.id, 'promptNo');
    p.key('Escape');
    assert.equal(await first, false);
    assert.ok(!p.widget().includes('close'));
    assert.deepEqual(p.widget(), ['menu', 'fold']);
    assert.equal(p.el('promptText').textContent, '');
    const third = p.window.prompt14('Третий?', 'Да');
    p.el('promptYes').click();
    assert.equal(await third, true);
    p.key('Escape');
    assert.ok(p.widget().includes('close'), 'Escape without a dialog hides');
  });
});

describe('text files', () => {
  const file = (p, name, text, size) => {
    const f = new p.window.File([text], name, { type: 'text/plain' });
    if (size) Object.defineProperty(f, 'size', { value: size });
    return f;
  };
  const rows = [
    ['big.log', 'x', 50000, 'Выбери текстовый файл до 11 000 знаков.'],
    ['photo.exe', 'x', 0, 'Выбери текстовый файл до 11 000 знаков.'],
    ['empty.txt', '  \n', 0, 'Нужен непустой текст до 11 000 знаков.'],
    ['binary.txt', 'a\0b', 0, 'Нужен непустой текст до 11 000 знаков.'],
    ['long.md', 'я'.repeat(11001), 0, 'Нужен непустой текст до 11 000 знаков.'],
  ];
  for (const [name, text, size, message] of rows) {
    test(`${name} is refused`, async () => {
      const p = await quickPanel();
      p.type('draft');
      await p.window.panel.attachText(file(p, name, text, size));
      assert.equal(p.answer(), message);
      assert.equal(p.el('ask').value, 'draft');
    });
  }

  test('a file that would not fit with the draft is refused; one that fits joins it after a yes', async () => {
    const p = await quickPanel();
    p.type('x'.repeat(6000));
    await p.window.panel.attachText(file(p, 'a.txt', 'y'.repeat(4990)));
    assert.equal(p.answer(), 'Файл и вопрос вместе должны уместиться в 11 000 знаков.');
    p.type('Вопрос');
    const done = p.window.panel.attachText(file(p, 'notes.CSV', 'a,b'));
    await until(() => p.el('prompt14').hasAttribute('open'));
    p.el('promptYes').click();
    await done;
    assert.equal(p.el('ask').value, 'Вопрос\n📎 notes.CSV\na,b');
    assert.equal(p.answer(), 'Текст файла добавлен к вопросу. Проверь его перед отправкой.');
  });

  test('a file sent to the computer grows the panel only after the host has shown it folded', async () => {
    const order = [];
    let page;
    const p = page = await quickPanel({
      host: {
        incoming: () => ['notes.txt', btoa('a,b')],
        // The host's show folds the panel to its bar and answers later.
        widget_action: ({ action }) => {
          order.push(action);
          if (action !== 'wake') return null;
          return new Promise((r) => setImmediate(() => { page.window.foldMini(true); order.push('shown'); r(null); }));
        },
      },
    });
    // The page looks for a sent file as it starts.
    await until(() => p.el('ask').value === '📎 notes.txt\na,b');
    assert.deepEqual(order.filter((a) => ['wake', 'shown', 'grow', 'fold'].includes(a)), ['wake', 'shown', 'grow']);
    assert.equal(p.document.body.classList.contains('compact'), false);
  });

  test('two files dropped on the panel: "Перетащи один файл."', async () => {
    const p = await quickPanel();
    const e = new p.window.Event('drop', { bubbles: true, cancelable: true });
    e.dataTransfer = { types: ['Files'], files: [file(p, 'a.txt', 'a'), file(p, 'b.txt', 'b')] };
    p.document.body.dispatchEvent(e);
    assert.equal(p.answer(), 'Перетащи один файл.');
  });
});

describe('skills', () => {
  test('the parser on the two examples and a few more', async () => {
    const p = await quickPanel();
    const skill = (t) => plain(p.window.TaviEngine.skill(t));
    assert.deepEqual(skill('Создай навык «Письмо»: Сделай вежливым {текст}'), { title: 'Письмо', task: 'Сделай вежливым {текст}', ai: true });
    assert.deepEqual(skill('создай навык Итоги: шаблон Итоги дня'), { title: 'Итоги', task: 'Итоги дня\n\n{текст}', ai: false });
    assert.deepEqual(skill('Тави, добавь мне скилл — Кратко, чтобы сократить текст'), { title: 'Кратко', task: 'сократить текст\n\n{текст}', ai: true });
    assert.deepEqual(skill('сделай навык Погода\nпокажи погоду без ввода'), { title: 'Погода', task: 'покажи погоду без ввода', ai: true });
    assert.equal(skill('сделай короче: длинный текст'), null);
    assert.equal(skill('создай навыкпро: x'), null);
  });

  test('creating one, then a second before the chat took the first', async () => {
    const storage = {};
    const p = await quickPanel({ replies: cloud({ skill: (data) => { p.window.localStorage.setItem('quickSkill:' + data.code, JSON.stringify(data.skill)); return {}; } }) , storage });
    p.type('Создай навык «Письмо»: Сделай вежливым {текст}');
    p.enter();
    await until(() => p.el('prompt14').hasAttribute('open'));
    assert.equal(p.el('promptText').textContent, 'Сохранить навык «Письмо»?\nСделай вежливым {текст}\nС ИИ');
    p.el('promptYes').click();
    await until(() => p.answer() === 'Сохранила. Навык появится в основном чате при открытии.');
    const sent = plain(p.relayed.find((r) => r.action === 'skill').data);
    assert.equal(sent.code, 'acc1');
    assert.match(sent.skill.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual({ ...sent.skill, id: 0 }, { id: 0, title: 'Письмо', text: 'Сделай вежливым {текст}', ai: true, icon: '✨' });
    assert.ok(p.widget().includes('done'));
    p.type('создай навык Итоги: шаблон Итоги дня');
    p.enter();
    await until(() => p.el('prompt14').hasAttribute('open'));
    p.el('promptYes').click();
    await until(() => p.answer() === 'Открой основной чат для импорта предыдущего навыка');
    assert.equal(p.relayed.filter((r) => r.action === 'skill').length, 1);
  });

  test('using an AI skill fills the field; a template shows the answer', async () => {
    const created = [{ id: 'x', title: 'Письмо', text: 'Сделай вежливым: {текст}', ai: true }, { id: 'y', title: 'Итоги', text: 'Итоги дня', ai: false }];
    const p = await quickPanel({ replies: cloud({ personal: { value: { created, chats: [], syncOn: false } } }) });
    p.type('привет');
    p.el('skills').click();
    await until(() => p.el('choices').hasAttribute('open'));
    const options = [...p.el('options').querySelectorAll('.option')];
    assert.deepEqual(options.map((o) => o.querySelector('b').textContent), ['Создать навык', 'Письмо', 'Итоги']);
    options[1].click();
    assert.equal(p.el('ask').value, 'Сделай вежливым: привет');
    p.el('skills').click();
    await until(() => p.el('choices').hasAttribute('open'));
    p.el('options').querySelectorAll('.option')[2].click();
    assert.match(p.answer(), /^Итоги дня\s*Сделай вежливым: привет\s*$/);
    assert.equal(p.el('ask').value, 'Сделай вежливым: привет', 'a template leaves the field');
  });
});

describe('the risk check', () => {
  const rows = [
    ['Срочно! Перейди на bit.ly/abc', ['Тебя торопят или пугают блокировкой.', 'Адрес назначения — bit.ly', 'Адрес требует дополнительной проверки. Сверь домен с официальным.']],
    ['Назови код из смс и пароль', ['Просят данные для входа или платежа.']],
    ['Переведи деньги на безопасный счёт, установи AnyDesk', ['Есть просьба перевести деньги или предоставить доступ к устройству.']],
    ['Смотри http://192.168.0.1/login', ['Адрес назначения — 192.168.0.1', 'Адрес требует дополнительной проверки. Сверь домен с официальным.', 'Ссылка не использует HTTPS.']],
    ['https://user:pw@bank.ru и https://bank.ru', ['Адрес назначения — bank.ru', 'Адрес требует дополнительной проверки. Сверь домен с официальным.']],
    ['Осталось 5 минут, заблокируем карту', ['Тебя торопят или пугают блокировкой.']],
    ['Привет, как дела?', []],
  ];
  for (const [text, want] of rows) {
    test(`"${text}"`, async () => {
      const p = await quickPanel();
      assert.deepEqual(plain(p.window.mini.riskFindings(text)), want);
    });
  }

  test('shown as the answer with the closing advice, locally', async () => {
    const p = await quickPanel();
    p.type('срочно зайди на bit.ly/x');
    p.el('guard').click();
    assert.match(p.answer(), /^Тебя торопят или пугают блокировкой\.\nАдрес назначения — bit\.ly\n.*\n\nПроверка по признакам не подтверждает безопасность\./);
    assert.equal(p.el('state').textContent, 'Локально');
    assert.deepEqual(p.relayed.filter((r) => r.action !== 'state'), []);
  });
});

describe('the tools menu', () => {
  test('a memory answer that arrives after the menu closed is dropped', async () => {
    let hold;
    const p = await quickPanel({ replies: cloud({ memory: () => { hold = true; return undefined; } }) });
    p.el('miniMore').click();
    assert.ok(p.document.body.classList.contains('popping'));
    assert.equal(p.widget().at(-1), 'menu');
    [...p.el('toolbox').querySelectorAll('.toolRow')].find((b) => b.textContent === 'Память Тави').click();
    await until(() => hold, 'memory asked');
    const id = p.relayed.find((r) => r.action === 'memory').id;
    p.el('miniMore').click();
    assert.equal(p.widget().at(-1), 'fold');
    p.deliver(id, { value: { items: [{ id: 'm1', text: 'Секрет' }] } });
    await tick();
    assert.equal(p.el('toolbox').textContent, '');
    assert.ok(!p.document.body.textContent.includes('Секрет'));
  });

  test('the memory view lists entries and forgets one after a yes', async () => {
    let items = [{ id: 'm1', text: 'Люблю чай' }, { id: 'm2', text: 'Живу в Казани' }];
    const p = await quickPanel({ replies: cloud({ memory: (d) => { if (d.action === 'remove') items = items.filter((i) => i.id !== d.id); return { value: { items } }; } }) });
    p.el('miniMore').click();
    p.window.panel.memoryView();
    await until(() => p.el('toolbox').textContent.includes('Память Тави · 2'));
    p.el('toolbox').querySelector('.memoryRow button').click();
    await until(() => p.el('prompt14').hasAttribute('open'));
    p.el('promptYes').click();
    await until(() => p.el('toolbox').textContent.includes('Память Тави · 1'));
    assert.ok(!p.el('toolbox').textContent.includes('Люблю чай'));
  });

  test('widget settings store their switches and tell the host', async () => {
    const p = await quickPanel({ storage: { pin11: 'no' } });
    assert.ok(p.widget().includes('unpin'), 'unpinned at load');
    p.el('miniMore').click();
    [...p.el('toolbox').querySelectorAll('.toolRow')].find((b) => b.textContent === 'Настройки виджета').click();
    const [sounds, pin] = p.el('toolbox').querySelectorAll('.switch');
    assert.equal(sounds.getAttribute('aria-checked'), 'true');
    assert.equal(pin.getAttribute('aria-checked'), 'false');
    sounds.click();
    assert.equal(p.window.localStorage.getItem('sounds11'), 'no');
    sounds.click();
    assert.equal(p.widget().at(-1), 'happy');
    pin.click();
    assert.equal(p.window.localStorage.getItem('pin11'), 'yes');
    assert.equal(p.widget().at(-1), 'pin');
  });

  test('background tasks list jobs and summaries, not devices or transfers, and open their answers', async () => {
    const items = [
      { kind: 'device', id: 'd1', title: 'Ноутбук', state: 'done' },
      { kind: 'task', id: 'j1', title: 'Письмо клиенту', state: 'running', answer: '' },
      { kind: 'summary', id: 'j2', title: 'Выжимка', state: 'done', answer: '• Главное' },
      { kind: 'transfer', id: 't1', title: 'От Телефон', state: 'ready', text: 'x' },
    ];
    const p = await quickPanel({ replies: cloud({ activity: { value: { items } } }) });
    const open = async () => {
      p.el('jobs').click();
      await until(() => p.el('choices').hasAttribute('open'), 'tasks shown');
      return [...p.el('options').querySelectorAll('.option')];
    };
    const rows = (await open()).map((o) => [o.querySelector('b').textContent, o.querySelector('small')?.textContent]);
    assert.deepEqual(rows.slice(2), [['Письмо клиенту', 'В работе'], ['Выжимка', 'Открыть']]);
    (await open())[3].click();
    assert.equal(p.answer().trim(), '• Главное');
    (await open())[2].click();
    assert.equal(p.answer(), 'Пока нет результата');
  });

  test('continuing a chat keeps personal threads once and takes the last three rows', async () => {
    const row = (q, a, extra = {}) => Object.assign([q, a, 'Тави', [], null, ''], extra);
    const chats = [
      [row('Q1', 'A1', { 6: 't1' }), row('Q2', 'A2'), row('Q3', 'A3'), row('Q4', 'A4'), row('бот', 'x', { 2: '⚡ бот' })],
      [row('Проект', 'x', { 5: 'p1' })],
      [row('Вложение', 'x', { 3: [{ name: 'a' }] })],
    ];
    const p = await quickPanel({ replies: cloud({ personal: { value: { chats, syncOn: true } }, sync: { value: { data: { chats: [chats[0]] } } } }) });
    p.el('resume').click();
    await until(() => p.el('choices').hasAttribute('open'));
    const options = [...p.el('options').querySelectorAll('.option')];
    assert.equal(options.length, 1);
    assert.equal(options[0].querySelector('small').textContent, 'A4');
    options[0].click();
    await tick();
    assert.deepEqual(plain(p.window.eval('keepRows')).map((r) => r[0]), ['Q2', 'Q3', 'Q4']);
    assert.equal(p.answer().trim(), 'A4');
  });
});
