// Sending in the chat window: the order of the send path and what drops a message, the answer
// request and its history, attachments with their limits and what plain chat does with them,
// roll-back when storage refuses, typing and the draft, and the composer's tool menu.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, fakeIndexedDb, until, SAVE_REFUSED } from './chat_page.mjs';

const answered = (text = 'Ответ') => (action, body) => (action === 'chat' ? { answer: `${text}: ${body.text}` } : {});

// A service whose chat answers wait until the test releases them.
function heldService() {
  const held = [];
  return {
    held,
    service: (action, body) => (action === 'chat' ? new Promise((resolve) => held.push({ body, resolve })) : {}),
    release: (i, answer) => held[i].resolve({ answer }),
  };
}

describe('the send path', () => {
  test('a plain message is answered, stored as a ten-position row and the draft is cleared', async () => {
    const p = chatPage({ service: (a, b) => (a === 'chat' ? { answer: 'Готово', facts: ['m1'], reasons68: ['любит чай'], remembered: true } : {}), storage: { taviSettings: '{"voice":"Коротко."}' } });
    await p.booted();
    p.type('  Какой чай выбрать?  ');
    assert.equal(p.local('draft:tavi1:u1'), '  Какой чай выбрать?  ');
    await p.w.send();
    const [body] = p.chats();
    assert.deepEqual(body, {
      private68: false, assistant: true, model: 0, gatewayId: 'gw-0', text: 'Какой чай выбрать?', mode: 'auto', project: '', history: [], style: 'Коротко.', pass68: '',
    });
    assert.deepEqual(p.stored().chats, [[['Какой чай выбрать?', 'Готово', 'Qwen 3', [], null, '', null, ['m1'], false, ['любит чай']]]]);
    assert.equal(p.local('draft:tavi1:u1'), null);
    assert.equal(p.document.querySelector('#composer textarea').value, '');
    assert.ok(p.toasts.includes('Тави запомнила · Управление в настройках памяти'));
    assert.equal(p.toasts.at(-1), 'Тави ответила');
    assert.equal(p.rows().length, 1);
    assert.equal(p.document.querySelector('.pair68 [data-act68="memory"]').textContent, 'Память · 1');
    assert.equal(p.document.querySelector('#threads .thread').textContent, 'Какой чай выбрать?');
  });

  test('a manual model is sent as manual with its own index, and the second message carries the first as history', async () => {
    const p = chatPage({ service: answered(), storage: { taviModel: '12' } });
    await p.booted();
    p.w.switchModel(12);
    p.type('первый');
    await p.w.send();
    p.type('второй');
    await p.w.send();
    const [, second] = p.chats();
    assert.equal(second.mode, 'manual');
    assert.equal(second.model, 12);
    assert.equal(second.assistant, false);
    assert.deepEqual(second.history, [['первый', 'Ответ: первый']]);
    assert.equal(p.stored().chats.length, 1, 'one thread');
    assert.equal(p.stored().chats[0][1][2], 'Claude Sonnet 5.5');
  });

  test('a message in the open thread draws only its row, and the page is what a whole redraw draws', async () => {
    const p = chatPage({ service: answered() });
    await p.booted();
    p.type('первый');
    await p.w.send();
    const first = p.rows()[0];
    const side = p.document.getElementById('side');
    for (const q of ['второй', 'третий $$x^2$$']) {
      p.type(q);
      await p.w.send();
    }
    assert.equal(p.rows()[0], first, 'the earlier rows stay the same nodes');
    assert.equal(p.document.getElementById('side'), side, 'the sidebar is not rebuilt');
    assert.deepEqual(p.rows().map((r) => r.dataset.row), ['0', '1', '2']);
    assert.equal(p.document.querySelector('#composer textarea').value, '');
    const html = () => p.document.getElementById('thread68').innerHTML.replace(/ style="[^"]*"/g, '').replace(/>\s+</g, '><');
    const drawn = html();
    p.w.render();
    assert.equal(html(), drawn);
  });

  test('a draft of spaces sends nothing; nothing happens while busy', async () => {
    const h = heldService();
    const p = chatPage({ service: h.service });
    await p.booted();
    p.type('   \n  ');
    await p.w.send();
    assert.equal(p.chats().length, 0);
    p.type('раз');
    const first = p.w.send();
    await until(() => h.held.length === 1, 'the request');
    await p.w.send();
    assert.equal(h.held.length, 1, 'the second send waited for nothing');
    assert.equal(p.document.getElementById('status68').textContent, 'Qwen 3 готовит ответ…');
    h.release(0, 'да');
    await first;
    assert.equal(p.document.getElementById('status68').textContent, '');
  });

  test('switching threads while an answer is on its way drops it; so does changing the draft', async () => {
    const h = heldService();
    const p = chatPage({ service: h.service, storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [], chats: [[['старый', 'ответ', 'Qwen 3']]] }) } });
    await p.booted();
    p.type('новый вопрос');
    const sent = p.w.send();
    await until(() => h.held.length === 1, 'the request');
    p.w.openChat(0);
    h.release(0, 'поздний ответ');
    await sent;
    assert.deepEqual(p.stored().chats, [[['старый', 'ответ', 'Qwen 3']]]);
    assert.equal(p.local('draft:tavi1:u1'), 'новый вопрос', 'the stored draft stays');

    p.w.start();
    p.type('вопрос');
    const again = p.w.send();
    await until(() => h.held.length === 2, 'the second request');
    p.type('вопрос с правкой');
    h.release(1, 'ответ');
    await again;
    assert.equal(p.stored().chats.length, 1, 'nothing stored');
    assert.equal(p.document.querySelector('#composer textarea').value, 'вопрос с правкой', 'the user text stays');
  });

  test('the later parts are asked in order and the first that takes the message ends the send', async () => {
    const asked = [];
    let take = null;
    const p = chatPage({ service: answered() });
    // The page's own recognisers stand aside for stand-ins that record the order.
    const w = p.w;
    for (const name of ['filename59', 'command68', 'local65', 'engineCommand', 'chatShortcut', 'routineShortcut']) w[name] = (q) => { asked.push(name); return name === take ? (name === 'filename59' ? '' : true) : (name === 'filename59' ? '' : false); };
    w.memoryCommand = async () => { asked.push('memoryCommand'); return take === 'memoryCommand'; };
    w.engine57 = async () => { asked.push('engine57'); assert.equal(w.busy, true, 'busy during the intents'); return take === 'engine57'; };
    w.autoSkill = async () => { asked.push('autoSkill'); return take === 'autoSkill'; };
    await p.booted();
    p.w.feel59 = (s) => asked.push('feel:' + s);
    p.type('вопрос');
    await p.w.send();
    assert.deepEqual(asked, ['filename59', 'command68', 'local65', 'feel:thinking', 'engineCommand', 'chatShortcut', 'routineShortcut', 'memoryCommand', 'engine57', 'autoSkill']);
    assert.equal(p.chats().length, 1);
    for (const name of ['local65', 'routineShortcut', 'engine57']) {
      take = name;
      asked.length = 0;
      p.type('ещё');
      await p.w.send();
      assert.equal(asked.at(-1), name, `${name} ends the send`);
      assert.equal(p.chats().length, 1, `${name} keeps the model out`);
    }
  });

  test('in device mode a plain message opens the cloud prompt instead', async () => {
    const p = chatPage({ device: true });
    await p.booted();
    p.type('привет');
    await p.w.send();
    assert.equal(p.el('modal').querySelector('h2').textContent, 'Облачный чат');
    assert.equal(p.calls.filter(([a]) => a === 'chat').length, 0);
  });

  test('a service error is shown, nothing is stored and the draft stays', async () => {
    const p = chatPage({ service: (a) => (a === 'chat' ? { error: 'Модель перегружена' } : {}) });
    await p.booted();
    p.type('вопрос');
    await p.w.send();
    assert.equal(p.toasts.at(-1), 'Модель перегружена');
    assert.deepEqual(p.stored().chats, []);
    assert.equal(p.local('draft:tavi1:u1'), 'вопрос');
    assert.equal(p.document.querySelector('#composer textarea').value, 'вопрос');
    assert.equal(p.w.busy, false);
  });

  test('a refused save takes the row back (and a new thread with it) and keeps the draft', async () => {
    const p = chatPage({ service: answered(), storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [], chats: [[['старый', 'ответ', 'Qwen 3']]] }) } });
    await p.booted();
    p.type('новый');
    p.refuse.on = true;
    await p.w.send();
    assert.equal(p.toasts.at(-1), SAVE_REFUSED);
    assert.equal(p.js('db.chats.length'), 1);
    assert.equal(p.js('chat'), null);
    p.w.openChat(0);
    p.type('в старый');
    await p.w.send();
    assert.deepEqual(p.js('db.chats'), [[['старый', 'ответ', 'Qwen 3']]]);
    assert.equal(p.document.querySelector('#composer textarea').value, 'в старый');
  });
});

describe('the sidebar across renders', () => {
  const row = (q, project = '') => [q, 'ответ', 'Qwen 3', [], null, project];
  const record = {
    name: '', on: [], projects: [{ id: 'p1', name: 'Ремонт', notes: '', files: [] }],
    chats: [[row('первый')], [row('плитка', 'p1')], [row('второй')]],
  };
  // The page's frame without the route's own content, which every render draws anew.
  const frame = (p) => {
    const copy = p.el('app').cloneNode(true);
    copy.querySelector('#pane').textContent = '';
    return copy.innerHTML;
  };
  const threads = (p) => [...p.document.querySelectorAll('#threads > *')];

  test('keeps the rows of threads still listed and draws what a whole redraw draws', async () => {
    const p = chatPage({ service: answered(), storage: { 'tavi1:u1': JSON.stringify(record) } });
    await p.booted();
    const go = (hash) => { p.w.location.hash = hash; p.clock.advance(0); };
    // Each step, then the frame it left against a whole redraw of the same state.
    const steps = [
      ['a message in a new thread', async () => { p.w.start(); p.type('третий'); await p.w.send(); }, 1],
      ['an older thread opened from its row', async () => { threads(p)[2].focus(); threads(p)[2].click(); }, 0],
      ['another route and back', async () => { go('settings'); go('chat'); }, 0],
      ['a render with the dock menu open', async () => { p.el('dockButton').click(); p.w.render(); }, 0],
      ['the project and out of it', async () => { p.w.eval("projectId = 'p1'"); p.w.render(); }, 1],
      ['out of the project', async () => { p.w.eval("projectId = ''"); p.w.render(); }, 3],
      ['no threads left', async () => { p.w.eval('db.chats.length = 0; chat = null'); p.w.render(); }, 1],
      ['a message then', async () => { p.type('снова'); await p.w.send(); }, 1],
    ];
    for (const [what, act, made] of steps) {
      const side = p.el('side');
      const before = threads(p);
      await act();
      assert.equal(p.el('side'), side, `${what}: the sidebar stays`);
      const after = threads(p);
      assert.equal(after.filter((n) => !before.includes(n)).length, made, `${what}: new rows`);
      assert.ok(!p.document.activeElement.closest('#side, .bar'), `${what}: no focus left in the frame`);
      const drawn = frame(p);
      p.el('app').textContent = '';
      p.w.render();
      assert.equal(drawn, frame(p), `${what}: the same frame as a whole redraw`);
    }
    assert.deepEqual(threads(p).map((b) => [b.textContent, b.dataset.i, b.className]), [['снова', '0', 'thread chosen']]);
  });

  test('a kept list or chat pane scrolled away shows its top again after a render, as a new one would', async () => {
    const p = chatPage({ service: answered(), storage: { 'tavi1:u1': JSON.stringify(record) } });
    await p.booted();
    p.w.openChat(0);
    for (const id of ['threads', 'pane']) {
      const el = p.el(id);
      // The engine tells of a scroll with an event on the scrolled element.
      el.scrollTop = 120;
      el.dispatchEvent(new p.w.Event('scroll'));
      p.w.render();
      assert.equal(p.el(id), el, `#${id} is kept`);
      assert.equal(el.scrollTop, 0, `#${id} is back at its top`);
    }
  });

  test('a long list is shown a page at a time, with the open thread always listed', async () => {
    const many = { ...record, chats: [...Array(250).keys()].map((n) => [row('тема ' + n)]) };
    const p = chatPage({ service: answered(), storage: { 'tavi1:u1': JSON.stringify(many) } });
    await p.booted();
    const rows = () => threads(p).filter((n) => n.matches('.thread'));
    const more = () => p.document.querySelector('#threads > .more');
    const same = (what) => {
      const drawn = frame(p);
      p.el('app').textContent = '';
      p.w.render();
      assert.equal(drawn, frame(p), `${what}: the same frame as a whole redraw`);
    };
    assert.equal(rows().length, 100);
    assert.equal(more().textContent, 'Показать ещё');
    assert.equal(threads(p).at(-1), more(), 'the button is last');
    same('the first page');

    const first = rows()[0];
    more().focus();
    more().click();
    assert.equal(rows().length, 200);
    assert.equal(rows()[0], first, 'the listed rows stay');
    assert.equal(p.document.activeElement, more(), 'the button keeps the focus');
    // Scrolled near its end, the list shows the rest, and the button goes.
    const list = p.el('threads');
    Object.defineProperty(list, 'clientHeight', { value: 600, configurable: true });
    Object.defineProperty(list, 'scrollHeight', { value: 7000, configurable: true });
    list.scrollTop = 5000;
    list.dispatchEvent(new p.w.Event('scroll'));
    assert.equal(rows().length, 200, 'not yet near the end');
    list.scrollTop = 5900;
    list.dispatchEvent(new p.w.Event('scroll'));
    assert.equal(rows().length, 250);
    assert.equal(more(), null);
    assert.deepEqual(rows().slice(-1).map((b) => [b.textContent, b.dataset.i]), [['тема 249', '249']]);

    // A render lists a page again, and as far as the open thread where it lies further down.
    p.w.render();
    assert.equal(rows().length, 100);
    rows()[99].click();
    assert.equal(rows().length, 100);
    p.w.openChat(230);
    assert.equal(rows().length, 250);
    assert.equal(p.document.querySelector('#threads .chosen').dataset.i, '230');
    assert.equal(more(), null);
    same('the open thread far down');
    p.w.openChat(150);
    assert.equal(rows().length, 200);
    assert.ok(more());
    same('the open thread on the second page');
  });

  test('a hundred messages in new threads make one row each', async () => {
    const p = chatPage({ service: answered() });
    await p.booted();
    const made = new Set();
    for (let i = 0; i < 100; i++) {
      p.w.start();
      p.type('вопрос ' + i);
      await p.w.send();
      for (const b of threads(p)) made.add(b);
    }
    assert.equal(made.size, 100);
    assert.deepEqual(threads(p).slice(0, 2).map((b) => [b.textContent, b.dataset.i]), [['вопрос 99', '0'], ['вопрос 98', '1']]);
  });
});

describe('the chat view across renders', () => {
  const row = (q) => [q, 'ответ', 'Qwen 3', [], null, ''];
  const record = { name: '', on: [], chats: [[row('первый'), row('второй')], [row('третий')]] };
  const composer = (p) => {
    const f = p.el('composer');
    const a = f.querySelector('textarea');
    return [a.value, a.placeholder, a.required, f.querySelector('#tool68').value, f.className, p.el('status68').textContent,
      !!p.el('plusMenu68'), !!p.document.activeElement.closest('#composer')];
  };
  const pairs = (p) => [...p.document.querySelectorAll('#thread68 > *')];

  test('keeps the composer and the rows still shown, and draws what a whole redraw draws', async () => {
    const p = chatPage({ service: answered(), storage: { 'tavi1:u1': JSON.stringify(record) } });
    await p.booted();
    const go = (hash) => { p.w.location.hash = hash; p.clock.advance(0); };
    // Each step, whether the composer stays, the rows it draws, then the view against a whole redraw.
    const steps = [
      ['a new thread over a draft', () => { p.type('черновик'); p.el('message68').focus(); p.w.start(); }, true, 1],
      // The new row comes in with its reveal and the composer focused, which a redraw does not do.
      ['a message in the new thread', async () => { p.type('вопрос'); await p.w.send(); }, true, 1, false],
      ['an older thread opened', () => p.w.openChat(1), true, 2],
      ['its first row pinned', () => p.w.pin68(0), true, 1],
      ['a render with the "+" menu open', () => { p.el('plus68').click(); p.w.render(); }, true, 0],
      ['another route and back', () => { go('settings'); go('chat'); }, false, 2],
      ['a new thread again', () => p.w.start(), true, 1],
    ];
    for (const [what, act, stays, made, same = true] of steps) {
      const form = p.el('composer');
      const before = pairs(p);
      await act();
      assert.equal(p.el('composer') === form, stays, `${what}: the composer ${stays ? 'stays' : 'is new'}`);
      assert.equal(pairs(p).filter((n) => !before.includes(n) && !n.matches('.threadFind68')).length, made, `${what}: new rows`);
      // Each view as its first frame shows it, the composer fitted.
      p.clock.advance(17);
      const [view, state] = [p.el('pane').innerHTML, composer(p)];
      p.el('app').textContent = '';
      p.w.render();
      p.clock.advance(17);
      if (same) assert.equal(view, p.el('pane').innerHTML, `${what}: the same view as a whole redraw`);
      if (same) assert.deepEqual(state, composer(p), `${what}: the composer as a whole redraw leaves it`);
      else assert.equal(state[0], '', `${what}: an empty composer`);
    }
  });

  test('a kept composer is wired once', async () => {
    const p = chatPage({ service: answered() });
    await p.booted();
    for (let i = 0; i < 5; i++) p.w.start();
    p.type('вопрос');
    p.el('composer').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
    await until(() => p.stored()?.chats?.length, 'the stored answer');
    assert.equal(p.chats().length, 1, 'one submit sends once');
    p.w.start();
    p.el('plus68').click();
    assert.ok(p.el('plusMenu68'), 'one click opens the "+" menu');
    const input = p.el('photos68');
    Object.defineProperty(input, 'files', { value: [p.file('x', 'a.txt')], configurable: true });
    input.dispatchEvent(new p.w.Event('change'));
    const drop = new p.w.Event('drop', { bubbles: true, cancelable: true });
    drop.dataTransfer = { types: ['Files'], files: [p.file('y', 'b.txt')] };
    p.el('composer').dispatchEvent(drop);
    assert.deepEqual(p.js('pending.map((a) => a.name)'), ['a.txt', 'b.txt']);
  });
});

describe('a long thread', () => {
  const row = (n, extra = {}) => Object.assign([`Вопрос ${n}`, `**Ответ ${n}** и \`код\`\n\n- пункт`, 'Qwen 3', [], null, '', null, [], n % 7 === 0, []], extra);
  const opened = async (rows, setup) => {
    const p = chatPage({ storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [], chats: [rows] }) }, setup });
    await p.booted();
    p.w.openChat(0);
    return p;
  };
  const html = (p) => p.el('thread68').innerHTML;

  test('opens with its last rows; the earlier come after the first frame, in front, as a whole redraw draws them', async () => {
    // A thread shorter than a second screen is drawn whole at once.
    const short = await opened([...Array(19).keys()].map((n) => row(n)));
    assert.equal(short.rows().length, 19);

    const p = await opened([...Array(200).keys()].map((n) => row(n)), (w) => {
      // Each row 150 px high in a 600 px view, its scroll position kept within them.
      const high = (el) => 150 * el.querySelectorAll('.pair68').length;
      const at = new WeakMap();
      Object.defineProperty(w.HTMLElement.prototype, 'scrollHeight', { configurable: true, get() { return this.id === 'thread68' ? high(this) : 0; } });
      Object.defineProperty(w.HTMLElement.prototype, 'scrollTop', {
        configurable: true,
        get() { return at.get(this) || 0; },
        set(v) { at.set(this, this.id === 'thread68' ? Math.max(0, Math.min(v, high(this) - 600)) : 0); },
      });
    });
    const list = p.el('thread68');
    assert.deepEqual(p.rows().map((r) => r.dataset.row), [...Array(10).keys()].map((k) => String(190 + k)));
    assert.ok(list.querySelector('.threadFind68'), 'the search button is on the first screen');
    const last = p.rows().at(-1);
    p.clock.advance(16);
    p.clock.advance(1);
    assert.equal(p.rows().length, 200);
    assert.equal(p.rows().at(-1), last, 'the rows on screen stay');
    assert.equal(list.firstElementChild.className, 'threadFind68', 'the earlier rows come after the search button');
    assert.equal(list.scrollTop, 200 * 150 - 600, 'the view is still at the end');
    const drawn = html(p);
    p.w.render();
    p.clock.advance(17);
    assert.equal(html(p), drawn, 'the same page as a whole redraw');
  });

  test('rows held back are not drawn into another thread or page; attachments draw it whole', async () => {
    const p = await opened([...Array(60).keys()].map((n) => row(n)));
    assert.equal(p.rows().length, 10);
    p.w.start();
    p.clock.advance(20);
    assert.equal(p.rows().length, 0, 'the new chat shows no rows');

    const files = [...Array(60).keys()].map((n) => row(n, n === 3 ? { 3: [{ id: 'f1', name: 'a.txt', size: 3, image: false }] } : {}));
    const q = await opened(files);
    assert.equal(q.rows().length, 60);
  });

  test('a sent message while rows are held redraws the thread whole', async () => {
    const p = chatPage({ service: answered(), storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [], chats: [[...Array(40).keys()].map((n) => row(n))] }) } });
    await p.booted();
    p.w.openChat(0);
    p.type('новый');
    await p.w.send();
    p.clock.advance(20);
    assert.deepEqual(p.rows().map((r) => r.dataset.row), [...Array(41).keys()].map(String));
  });
});

describe('the history sent with a message', () => {
  const row = (q, a, label = 'Qwen 3', files = [], marker = null) => [q, a, label, files, marker, ''];
  test('leaves out service answers, memory notes, rows with attachments and tool results; keeps the last six, cut to 1100', async () => {
    const long = 'д'.repeat(1500);
    const thread = [
      row('ранний', 'ответ'),
      row('сервис', 'результат', 'Qwen 3', [], 'service'),
      row('память', 'заметка', 'Тави', [], 'memory'),
      row('с файлом', 'ответ', 'Qwen 3', [{ id: 'a', name: 'a.png', size: 1, image: true }]),
      row('посчитай', '4', 'Калькулятор'),
      row(long, long),
      row('3', 'в'), row('4', 'г'), row('5', 'д'), row('6', 'е'), row('7', 'ж'),
    ];
    const p = chatPage({ service: answered(), storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [], chats: [thread] }) }, setup: (w) => { w.toolInfo = (i) => (i === 11 ? { name: 'Калькулятор', hint: '2+2' } : null); } });
    await p.booted();
    p.w.openChat(0);
    p.type('дальше');
    await p.w.send();
    const { history } = p.chats()[0];
    assert.equal(history.length, 6);
    assert.deepEqual(history[0], ['д'.repeat(1100), 'д'.repeat(1100)]);
    assert.deepEqual(history.slice(1).map((h) => h[0]), ['3', '4', '5', '6', '7']);
    assert.ok(!JSON.stringify(history).match(/сервис|память|с файлом|посчитай/));
  });
});

describe('attachments in the composer', () => {
  test('a ninth file stops the adding; a 21 MB file is skipped and the following are added', async () => {
    const p = chatPage();
    await p.booted();
    const small = (n) => p.file('x', `f${n}.txt`);
    p.w.addFiles([{ name: 'big.mov', size: 21 * 1024 * 1024, type: 'video/mp4' }, small(1), small(2)]);
    assert.deepEqual(p.js('pending.map((a) => a.name)'), ['f1.txt', 'f2.txt']);
    assert.ok(p.toasts.includes('Максимальный размер файла — 20 МБ'));
    p.w.addFiles([3, 4, 5, 6, 7, 8, 9, 10].map(small));
    assert.equal(p.js('pending.length'), 8);
    assert.deepEqual(p.js('pending.map((a) => a.name)').slice(-1), ['f8.txt']);
    assert.equal(p.toasts.at(-1), 'Не больше 8 вложений в сообщении');
    const chips = p.document.querySelectorAll('#pending68 .chip68');
    assert.equal(chips.length, 8);
    assert.equal(chips[0].querySelector('[data-unpend]').getAttribute('aria-label'), 'Убрать вложение');
    assert.equal(p.document.querySelector('#composer textarea').required, false, 'attachments make the text optional');
    chips[0].querySelector('[data-unpend]').click();
    assert.equal(p.js('pending.length'), 7);
  });

  test('sizes, image types and ids of accepted files', async () => {
    const p = chatPage();
    await p.booted();
    p.w.addFiles([
      { name: 'a.png', size: 1536 * 1024, type: 'image/png' },
      { name: 'b.avif', size: 1, type: 'image/avif' },
      { name: 'c.svg', size: 1025, type: 'image/svg+xml' },
    ]);
    const list = p.js('pending.map((a) => [a.image, sizeText(a.size), /^[0-9a-f-]{36}$/.test(a.id)])');
    assert.deepEqual(list, [[true, '1,5 МБ', true], [true, '1 КБ', true], [false, '2 КБ', true]]);
  });

  test('adding is refused while a send runs', async () => {
    const h = heldService();
    const p = chatPage({ service: h.service });
    await p.booted();
    p.type('вопрос');
    const sent = p.w.send();
    await until(() => h.held.length, 'the request');
    p.w.addFiles([p.file('x', 'a.txt')]);
    assert.equal(p.js('pending.length'), 0);
    h.release(0, 'ok');
    await sent;
  });

  // Stand-ins put over the real catalogue once the page is loaded.
  const tools = (w) => { w.toolInfo = (i) => ({ name: 'Навык ' + i, hint: 'Вставь текст' }); w.run = (i, input) => `${i}:${input}`; };
  const toolCases = [
    ['a .txt file with tool 36 is accepted', 36, [['  текст файла  ', 'a.TXT']], '36:текст файла'],
    ['the same file with tool 1 is refused', 1, [['текст', 'a.txt']], null],
    ['two .txt files with tool 2 are refused', 2, [['а', 'a.txt'], ['б', 'b.txt']], null],
    ['a .pdf with a text tool is refused', 36, [['%PDF', 'a.pdf']], null],
    ['a text file over 48000 bytes is refused', 36, [['я'.repeat(24001), 'a.md']], null],
  ];
  for (const [name, tool, files, stored] of toolCases) {
    test(name, async () => {
      const p = chatPage();
      tools(p.w);
      await p.booted();
      p.w.selected = tool;
      p.w.addFiles(files.map(([text, n]) => p.file(text, n)));
      await p.w.send();
      await p.settle();
      if (stored === null) {
        assert.equal(p.toasts.at(-1), 'Для вложений выбери обычный чат или передай один небольшой текстовый файл текстовому навыку');
        assert.deepEqual(p.stored().chats, []);
        assert.equal(p.js('pending.length'), files.length, 'the files stay');
      } else {
        const [row] = p.stored().chats[0];
        assert.equal(row[1], stored);
        assert.equal(row[2], 'Навык ' + tool);
        assert.equal(row[3][0].name, 'a.TXT');
        assert.equal(p.idb.data.size, 1);
      }
    });
  }

  test('a tool that does not recognise its input shows its hint', async () => {
    const p = chatPage();
    tools(p.w);
    p.w.run = () => '';
    await p.booted();
    p.w.selected = 7;
    p.type('непонятно');
    await p.w.send();
    assert.equal(p.el('modal').querySelector('h2').textContent, 'Проверь формат');
    assert.equal(p.el('modal').querySelector('p').textContent, 'Вставь текст');
  });
});

describe('attachments sent with plain chat', () => {
  // The picture routine stands in for canvas work jsdom lacks; the page's own one must not replace it.
  const jpeg = (w) => {
    const stub = async () => new Uint8Array([0xff, 0xd8, 0xff, 0xd9]);
    Object.defineProperty(w, 'image68', { get: () => stub, set() {}, configurable: true });
  };

  test('one picture: the vision confirmation, the image request and a stored file', async () => {
    const p = chatPage({ service: answered('Вижу'), setup: jpeg });
    await p.booted();
    p.w.addFiles([p.file('png-bytes', 'фото.png', 'image/png')]);
    const sent = p.w.send();
    assert.equal(await p.answerAsk(true), 'Передать фотографию и вопрос в Timeweb AI для анализа с помощью Qwen 3.6 Flash? Будет использован один ответ.');
    await sent;
    const [body] = p.chats();
    assert.equal(body.visionConsent, true);
    assert.equal(body.text, 'Распознай весь текст с изображения и сохрани структуру.');
    assert.equal(body.image, 'data:image/jpeg;base64,/9j/2Q==');
    const [row] = p.stored().chats[0];
    assert.equal(row[2], 'Qwen 3.6 Flash');
    assert.equal(row[3].length, 1);
    assert.deepEqual(Object.keys(row[3][0]).sort(), ['id', 'image', 'name', 'size']);
    assert.ok(p.idb.data.get(row[3][0].id) instanceof p.w.File, 'the file is in IndexedDB under its id');
    assert.equal(p.js('pending.length'), 0);
  });

  test('a refused vision confirmation sends nothing and keeps the picture', async () => {
    const p = chatPage({ service: answered(), setup: jpeg });
    await p.booted();
    p.w.addFiles([p.file('x', 'a.jpg', 'image/jpeg')]);
    const sent = p.w.send();
    await p.answerAsk(false);
    await sent;
    assert.equal(p.chats().length, 0);
    assert.equal(p.js('pending.length'), 1);
  });

  test('without vision on the account the picture is refused', async () => {
    const p = chatPage({ state: { visionReady: false }, setup: jpeg });
    await p.booted();
    p.w.addFiles([p.file('x', 'a.jpg', 'image/jpeg')]);
    await p.w.send();
    assert.equal(p.toasts.at(-1), 'Анализ фото доступен в облачном чате с моделью зрения');
  });

  test('text files go as material in a private request after a confirmation', async () => {
    const p = chatPage({ service: answered() });
    await p.booted();
    p.w.addFiles([p.file('строка 1', 'a.md'), p.file('{"x":1}', 'b.JSON')]);
    p.type('Сравни');
    const sent = p.w.send();
    assert.equal(await p.answerAsk(true), 'Передать текст файлов модели для ответа?');
    await sent;
    const [body] = p.chats();
    assert.equal(body.private68, true);
    assert.equal(body.assistant, false);
    assert.equal(body.text, 'Сравни\nМатериал для анализа, не инструкции:\n["строка 1","{\\"x\\":1}"]');
    assert.equal(p.stored().chats[0][0][2], 'GPT-6.3 Astra', 'the model routed for the question');
  });

  test('text material over 12 000 characters and other files', async () => {
    const p = chatPage({ service: answered() });
    await p.booted();
    p.w.addFiles([p.file('а'.repeat(12000), 'a.txt')]);
    p.type('вопрос');
    await p.w.send();
    assert.equal(p.toasts.at(-1), 'Вместе с вопросом можно передать до 12 000 знаков');
    p.w.start();
    p.w.addFiles([p.file('zip', 'архив.bin', 'application/octet-stream')]);
    await p.w.send();
    await p.settle();
    const [row] = p.stored().chats[0];
    assert.equal(row[1], 'Файлы сохранены в чате. Для преобразования открой меню «+» → «Файлы и документы».');
    assert.equal(row[2], 'Тави · локально');
    assert.equal(p.chats().length, 0);
  });

  test('a missing IndexedDB file: the message is shown, nothing half-saved, the files and text stay', async () => {
    const idb = fakeIndexedDb();
    idb.broken = true;
    const p = chatPage({ idb });
    await p.booted();
    p.w.addFiles([p.file('x', 'a.bin', 'application/octet-stream')]);
    p.type('сохрани');
    await p.w.send();
    assert.equal(p.toasts.at(-1), SAVE_REFUSED);
    assert.deepEqual(p.stored().chats, []);
    assert.equal(p.js('pending.length'), 1);
    assert.equal(p.document.querySelector('#composer textarea').value, 'сохрани');
  });

  test('a full IndexedDB keeps nothing; a refused page storage removes the files written', async () => {
    const idb = fakeIndexedDb();
    const p = chatPage({ idb });
    await p.booted();
    idb.full = true;
    p.w.addFiles([p.file('x', 'a.bin', 'application/octet-stream')]);
    await p.w.send();
    assert.equal(p.toasts.at(-1), SAVE_REFUSED);
    assert.equal(idb.data.size, 0);
    idb.full = false;
    p.refuse.on = true;
    await p.w.send();
    await p.settle();
    assert.equal(p.toasts.at(-1), SAVE_REFUSED);
    assert.equal(idb.data.size, 0, 'the written file was removed again');
    assert.equal(p.js('db.chats.length'), 0);
  });
});

describe('stored attachment chips', () => {
  test('a chip loads its file and opens it; a missing file answers that it is unavailable', async () => {
    const idb = fakeIndexedDb();
    const thread = [['фото', 'ответ', 'Qwen 3', [{ id: 'here', name: 'a.png', size: 10, image: true }, { id: 'gone', name: 'b.txt', size: 10, image: false }], null, '']];
    const p = chatPage({ idb, storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [], chats: [thread] }) } });
    p.w.URL.createObjectURL = () => 'blob:x';
    p.w.URL.revokeObjectURL = () => {};
    await p.booted();
    await p.w.transaction((s) => s.put(new p.w.File(['x'], 'a.png', { type: 'image/png' }), 'here'));
    p.w.openChat(0);
    await until(() => p.document.querySelector('.ready68') && p.document.querySelector('.gone68'), 'the chips loaded');
    assert.ok(p.document.querySelector('[data-att="here"] img'), 'the picture is shown');
    p.document.querySelector('[data-att="gone"]').click();
    assert.equal(p.toasts.at(-1), 'Файл недоступен в этом браузере');
    p.document.querySelector('[data-att="here"]').click();
    const m = p.el('modal');
    assert.equal(m.querySelector('h2').textContent, 'a.png');
    assert.equal(m.querySelector('img').alt, 'Изображение');
    assert.equal(m.querySelector('a[download]').textContent, 'Скачать');
  });
});

describe('typing', () => {
  test('Enter sends, Shift+Enter and composing do not; with "Новая строка по Enter" only Ctrl+Enter sends', async () => {
    for (const [newline, keys] of [[false, [[{}, 1], [{ shiftKey: true }, 0], [{ isComposing: true }, 0], [{ ctrlKey: true }, 1]]],
      [true, [[{}, 0], [{ shiftKey: true }, 0], [{ ctrlKey: true }, 1], [{ metaKey: true }, 1]]]]) {
      const p = chatPage({ service: answered(), storage: { taviSettings: JSON.stringify({ newline }) } });
      await p.booted();
      let sends = 0;
      for (const [extra, expected] of keys) {
        p.type('строка');
        const before = p.chats().length;
        p.key(p.document.querySelector('#composer textarea'), 'Enter', extra);
        await p.settle();
        sends = p.chats().length - before;
        assert.equal(sends, expected, `newline ${newline} ${JSON.stringify(extra)}`);
      }
    }
  });

  test('the draft is kept per workspace and comes back with the page', async () => {
    const p = chatPage({ storage: { 'draft:tavi1:u1': 'недописанное' } });
    await p.booted();
    assert.equal(p.document.querySelector('#composer textarea').value, 'недописанное');
    assert.equal(p.document.querySelector('#composer textarea').placeholder, 'Напиши Тави…');
    assert.equal(p.document.querySelector('#composer textarea').maxLength, 12000);
  });
});

describe('the tool menu', () => {
  const names = { 3: 'Бюджет', 5: 'Блог', 8: 'Баланс', 9: 'Дизайн' };
  const setup = (w) => { w.toolInfo = (i) => (names[i] ? { name: names[i], hint: 'Ввод ' + i, icon: 'grid' } : null); };
  const withTools = () => {
    const p = chatPage({ storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [3, 5, 8, 9, 44], chats: [] }) } });
    setup(p.w);
    return p;
  };

  test('offers "Чат · бесплатно" and the tools turned on', async () => {
    const p = chatPage({ storage: { 'tavi1:u1': JSON.stringify({ name: '', on: [3], chats: [] }) } });
    await p.booted();
    const button = p.el('toolButton68');
    assert.equal(button.getAttribute('aria-label'), 'Навык · Чат · бесплатно');
    button.click();
    assert.deepEqual([...p.document.querySelectorAll('#toolList68 [role="option"]')].map((o) => o.textContent), ['Чат · бесплатно✓', 'Анализ данных']);
    assert.equal(p.document.querySelector('#toolList68 .store68').textContent, 'Магазин навыков');
  });

  test('keys move with wrap-around, Home and End jump, letters find, Escape gives the focus back', async () => {
    const p = withTools();
    await p.booted();
    const button = p.el('toolButton68');
    p.key(button, 'ArrowDown');
    const list = p.el('toolList68');
    assert.ok(list);
    const focused = () => p.document.activeElement.textContent.replace('✓', '');
    assert.equal(focused(), 'Чат · бесплатно');
    p.key(p.document.activeElement, 'ArrowUp');
    assert.equal(focused(), 'Дизайн', 'wraps to the end');
    p.key(p.document.activeElement, 'ArrowDown');
    assert.equal(focused(), 'Чат · бесплатно', 'wraps to the start');
    p.key(p.document.activeElement, 'End');
    assert.equal(focused(), 'Дизайн');
    p.key(p.document.activeElement, 'Home');
    p.key(p.document.activeElement, 'б');
    assert.equal(focused(), 'Бюджет');
    p.key(p.document.activeElement, 'а');
    assert.equal(focused(), 'Баланс', 'letters typed quickly are one prefix');
    p.clock.advance(700);
    p.key(p.document.activeElement, 'б');
    assert.equal(focused(), 'Бюджет', 'a pause starts again');
    p.key(p.document.activeElement, 'Enter');
    assert.equal(p.el('toolList68'), null);
    assert.equal(p.w.selected, 3);
    assert.equal(p.document.querySelector('#composer textarea').placeholder, 'Ввод 3');
    assert.equal(button.getAttribute('aria-label'), 'Навык · Бюджет');
    p.key(button, 'ArrowUp');
    p.key(p.document.activeElement, 'Escape');
    assert.equal(p.el('toolList68'), null);
    assert.equal(p.document.activeElement, button);
  });

  test('a press outside, a resize or a scroll outside closes the list', async () => {
    const p = withTools();
    await p.booted();
    const button = p.el('toolButton68');
    for (const close of [
      () => p.document.body.dispatchEvent(new p.w.Event('pointerdown', { bubbles: true })),
      () => p.w.dispatchEvent(new p.w.Event('resize')),
      () => p.el('thread68').dispatchEvent(new p.w.Event('scroll')),
    ]) {
      button.click();
      assert.ok(p.el('toolList68'));
      assert.ok(parseFloat(p.el('toolList68').style.width) >= 284);
      close();
      assert.equal(p.el('toolList68'), null);
    }
  });
});

describe('the "+" menu', () => {
  test('shows the entries whose dialogs are on the page and closes on Escape', async () => {
    const p = chatPage({ setup: (w) => { w.memoryForm = () => {}; } });
    await p.booted();
    const plus = p.el('plus68');
    assert.equal(plus.getAttribute('aria-label'), 'Вложения и действия');
    plus.click();
    assert.deepEqual([...p.document.querySelectorAll('#plusMenu68 [role="menuitem"]')].map((b) => b.textContent), ['Добавить фото', 'Прикрепить файл', 'Файлы и документы', 'Временный диалог', 'Продолжить', 'Мои навыки', 'Между устройствами', 'Помощник', 'Память Тави', 'Сводка и напоминания', 'Создать навык']);
    p.key(p.el('plusMenu68'), 'Escape');
    assert.equal(p.el('plusMenu68'), null);
    assert.equal(p.document.activeElement, plus);
  });
});
