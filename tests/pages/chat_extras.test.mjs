// The chat beyond sending: branching, retry, pins and the search in a thread, the chat search
// with its keys, the private dialog, deleting all chats with the ten-minute backup, and the
// file asked for from the computer with its poll.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, until, SAVE_REFUSED } from './chat_page.mjs';

const workspace = (chats, extra = {}) => ({ 'tavi1:u1': JSON.stringify({ name: '', on: [], chats, ...extra }) });
const row = (q, a, extra = []) => [q, a, 'Qwen 3', [], null, '', ...extra];
const THREAD = [row('первый', 'ответ 1'), row('второй', 'ответ 2'), row('третий', 'ответ 3')];

describe('branching', () => {
  test('"Продолжить отсюда" on the last row copies the whole thread with a new thread id', async () => {
    const p = chatPage({ storage: workspace([THREAD]) });
    await p.booted();
    p.w.openChat(0);
    p.document.querySelectorAll('[data-act68="more"]')[2].click();
    const m = p.el('modal');
    assert.equal(m.querySelector('h2').textContent, 'Сообщение');
    assert.equal(m.querySelector('.quote68').textContent, 'третий');
    m.querySelector('[data-tool="continue"]').click();
    await until(() => p.js('db.chats.length') === 2, 'the branch');
    const [copy, original] = p.js('db.chats');
    assert.match(copy[0][6], /^[0-9a-f-]{36}$/);
    assert.deepEqual(copy.map((r) => r.slice(0, 2)), THREAD.map((r) => r.slice(0, 2)));
    assert.deepEqual(original, THREAD, 'the original is untouched');
    assert.equal(p.js('chat === db.chats[0]'), true);
    p.w.chat[1][0] = 'правка копии';
    assert.equal(p.w.db.chats[1][1][0], 'второй', 'a deep copy');
    assert.deepEqual(p.stored().chats[0][0][6], copy[0][6]);
    assert.equal(p.el('modal').open, false);
  });

  test('"Изменить вопрос в новой ветке" asks before replacing a draft, then branches before the row', async () => {
    const p = chatPage({ storage: workspace([THREAD]) });
    await p.booted();
    p.w.openChat(0);
    p.type('мой черновик');
    p.w.tools68(1);
    p.el('modal').querySelector('[data-tool="edit"]').click();
    assert.equal(await p.answerAsk(false), 'Заменить текущий черновик?');
    await p.settle();
    assert.equal(p.js('db.chats.length'), 1, 'no branch after "no"');
    p.el('modal').querySelector('[data-tool="edit"]').click();
    await p.answerAsk(true);
    await until(() => p.js('db.chats.length') === 2, 'the branch');
    assert.deepEqual(p.js('chat.map((r) => r[0])'), ['первый']);
    assert.equal(p.document.querySelector('#composer textarea').value, 'второй');
    assert.equal(p.local('draft:tavi1:u1'), 'второй');
  });

  test('editing the first question starts an empty chat with it as the draft; a refused save keeps everything', async () => {
    const p = chatPage({ storage: workspace([THREAD]) });
    await p.booted();
    p.w.openChat(0);
    await p.w.editBranch68(0);
    assert.equal(p.js('chat'), null);
    assert.equal(p.js('db.chats.length'), 1);
    assert.equal(p.w.draft, 'первый');
    p.w.openChat(0);
    p.refuse.on = true;
    await p.w.continueFrom68(1);
    assert.equal(p.toasts.at(-1), SAVE_REFUSED);
    assert.equal(p.js('db.chats.length'), 1);
    assert.equal(p.js('chat === db.chats[0]'), true);
  });

  test('retry: the chosen model, the question and up to five rows before it; the answer in a new branch', async () => {
    const rows = [1, 2, 3, 4, 5, 6, 7].map((n) => row('в' + n, 'о' + n));
    const p = chatPage({ storage: workspace([rows]), service: (a, b) => (a === 'chat' ? { answer: 'заново', facts: ['f'] } : {}) });
    await p.booted();
    p.w.openChat(0);
    p.w.tools68(6);
    const m = p.el('modal');
    assert.equal(m.querySelector('#retryModel68').value, '0', 'the automatic choice for the question');
    m.querySelector('#retryModel68').value = '4';
    m.querySelector('[data-tool="retry"]').click();
    await until(() => p.js('db.chats.length') === 2, 'the branch');
    const [body] = p.chats();
    assert.deepEqual(body, { model: 4, text: 'в7', gatewayId: 'gw-4', history: [['в2', 'о2'], ['в3', 'о3'], ['в4', 'о4'], ['в5', 'о5'], ['в6', 'о6']], project: '', pass68: '' });
    const branch = p.js('chat');
    assert.equal(branch.length, 7);
    assert.deepEqual(branch[6].slice(0, 8), ['в7', 'заново', 'DeepSeek V4 Pro', [], null, '', null, ['f']]);
  });

  test('retry is refused for a row with attachments, while busy and after the thread changed', async () => {
    const files = [['фото', 'ответ', 'Qwen 3', [{ id: 'x', name: 'a.png', size: 1, image: true }], null, '']];
    const p = chatPage({ storage: workspace([files, THREAD]) });
    await p.booted();
    p.w.openChat(0);
    await p.w.retry68(0, 0);
    assert.equal(p.toasts.at(-1), 'Повтор доступен для текстового вопроса');
    const thread = p.w.chat;
    p.w.openChat(1);
    await p.w.retry68(0, 0, thread);
    assert.equal(p.toasts.length, 2);
    p.w.busy = true;
    await p.w.retry68(0, 0);
    assert.equal(p.toasts.length, 3);
    assert.equal(p.chats().length, 0);
  });
});

describe('pins and the search in a thread', () => {
  test('pinning saves, marks "Ещё" and counts pins on the search button', async () => {
    const p = chatPage({ storage: workspace([THREAD]) });
    await p.booted();
    p.w.openChat(0);
    assert.equal(p.document.querySelector('.threadFind68').textContent, 'Поиск в диалоге');
    p.w.tools68(1);
    p.el('modal').querySelector('[data-tool="pin"]').click();
    assert.equal(p.stored().chats[0][1][8], true);
    assert.equal(p.document.querySelectorAll('[data-act68="more"]')[1].textContent, '★ Ещё');
    assert.equal(p.document.querySelector('.threadFind68').textContent, 'Поиск в диалоге · ★ 1');
    p.w.tools68(1);
    assert.equal(p.el('modal').querySelector('[data-tool="pin"]').textContent, 'Открепить');
    p.refuse.on = true;
    p.el('modal').querySelector('[data-tool="pin"]').click();
    assert.equal(p.js('chat[1][8]'), true, 'a refused save leaves the pin');
    assert.equal(p.toasts.at(-1), SAVE_REFUSED);
  });

  test('hits: pinned rows first, 30 characters before the hit and 110 after, case-insensitive', async () => {
    const long = 'а'.repeat(50) + 'Цель' + 'б'.repeat(200);
    const p = chatPage({ storage: workspace([[row('про цель', 'коротко'), row('ещё', long, [null, [], true])]]) });
    await p.booted();
    const hits = p.js('threadHits(db.chats[0], "ЦЕЛЬ")');
    assert.deepEqual(hits.map((h) => h.i), [1, 0]);
    assert.equal(hits[0].text, '★ ' + ('ещё · ' + long).slice(6 + 50 - 30, 6 + 50 + 110));
    assert.equal(hits[1].text, 'про цель · коротко');
    assert.deepEqual(p.js('threadHits(db.chats[0], "нет такого")'), []);
  });

  test('the dialog lists hits, says when there are none and scrolls to a chosen question', async () => {
    const p = chatPage({ storage: workspace([THREAD]) });
    await p.booted();
    p.w.openChat(0);
    p.document.querySelector('.threadFind68').click();
    const m = p.el('modal');
    assert.equal(m.querySelector('h2').textContent, 'В этом диалоге');
    const input = m.querySelector('#find68');
    assert.equal(input.placeholder, 'Поиск по вопросам и ответам');
    input.value = 'нет такого';
    input.dispatchEvent(new p.w.Event('input'));
    assert.equal(m.querySelector('#hits68').textContent, 'Совпадений нет');
    input.value = 'ответ 2';
    input.dispatchEvent(new p.w.Event('input'));
    const hits = m.querySelectorAll('[data-hit]');
    assert.equal(hits.length, 1);
    hits[0].click();
    assert.equal(m.open, false);
    assert.equal(p.document.querySelector('.pair68[data-row="1"] .ask68').dataset.scrolled, '1');
  });
});

describe('the chat search', () => {
  const threads = [
    [row('Рецепт борща', 'Свёкла, капуста')],
    [row('Отпуск', 'Поезжай к морю'), row('А борщ?', 'x'.repeat(60) + 'Борщ ' + 'y'.repeat(200))],
    [['проектный борщ', 'ответ', 'Qwen 3', [], null, 'p1']],
    [['', 'ответ', 'Qwen 3', [{ id: 'a', name: 'смета.pdf', size: 1, image: false }], null, '']],
  ];

  test('matches the first question or answer of each thread of the open project', async () => {
    const p = chatPage({ storage: workspace(threads) });
    await p.booted();
    const hits = p.js('searchChats("БОРЩ")');
    assert.deepEqual(hits.map((h) => [h.i, h.title]), [[0, 'Рецепт борща'], [1, 'Отпуск']]);
    assert.equal(hits[0].line, 'Рецепт борща');
    assert.equal(hits[1].line, 'А борщ?', 'the first matching field of the first matching row');
    assert.deepEqual(p.js('searchChats("").map((h) => h.title)'), ['Рецепт борща', 'Отпуск', 'смета.pdf']);
    p.w.projectId = 'p1';
    assert.deepEqual(p.js('searchChats("борщ").map((h) => h.i)'), [2]);
  });

  test('a hit deep in an answer starts 30 characters before it with "…", 130 characters long', async () => {
    const p = chatPage({ storage: workspace([[row('вопрос', 'x'.repeat(60) + 'Борщ ' + 'y'.repeat(200))]]) });
    await p.booted();
    const [hit] = p.js('searchChats("борщ")');
    assert.equal(hit.line, '…' + 'x'.repeat(30) + 'Борщ ' + 'y'.repeat(95));
  });

  test('the dialog: status lines, highlighted matches, arrow keys that wrap and Enter that opens', async () => {
    const p = chatPage({ storage: workspace(threads) });
    await p.booted();
    p.key(p.document, 'k', { ctrlKey: true });
    const m = p.el('modal');
    const input = m.querySelector('#chatFind68');
    assert.equal(input.placeholder, 'Поиск по чатам');
    assert.equal(m.querySelector('#findStatus68').textContent, 'Недавние диалоги');
    const search = (q) => { input.value = q; input.dispatchEvent(new p.w.Event('input')); };
    search('нигде');
    assert.equal(m.querySelector('#findStatus68').textContent, 'Совпадений нет. Попробуй другое слово.');
    search('борщ');
    assert.equal(m.querySelector('#findStatus68').textContent, 'Найдено · 2');
    assert.equal(m.querySelector('[data-open="0"] b').innerHTML, 'Рецепт <mark>борщ</mark>а');
    const current = () => m.querySelector('[aria-selected="true"]').dataset.open;
    assert.equal(current(), '0');
    p.key(input, 'ArrowUp');
    assert.equal(current(), '1', 'wraps to the last');
    p.key(input, 'ArrowDown');
    assert.equal(current(), '0', 'wraps to the first');
    p.key(input, 'ArrowDown');
    p.key(input, 'Enter');
    assert.equal(m.open, false);
    assert.equal(p.js('chat === db.chats[1]'), true);
  });

  test('without threads it says what it searches', async () => {
    const p = chatPage();
    await p.booted();
    p.w.chatSearch();
    assert.equal(p.el('findStatus68').textContent, 'Здесь можно искать по вопросам и ответам Тави.');
  });
});

describe('the private dialog', () => {
  test('sends the last four turns, keeps nothing, and forgets a late answer after closing', async () => {
    let release;
    const p = chatPage({ service: (a, b) => (a === 'chat' ? (b.text === 'поздно' ? new Promise((r) => { release = r; }) : { answer: 'ответ ' + b.text }) : {}) });
    await p.booted();
    p.w.privateChat();
    const m = p.el('modal');
    assert.match(m.textContent, /Без памяти, сохранения в истории и синхронизации\. Текст текущего диалога отправляется модели\./);
    const form = m.querySelector('form');
    for (const n of [1, 2, 3, 4, 5]) {
      form.querySelector('textarea').value = 'в' + n;
      form.dispatchEvent(new p.w.Event('submit', { cancelable: true }));
      await until(() => m.querySelectorAll('.turn68').length === n, 'turn ' + n);
    }
    const last = p.chats().at(-1);
    assert.equal(last.private68, true);
    assert.deepEqual(last.history, [['в1', 'ответ в1'], ['в2', 'ответ в2'], ['в3', 'ответ в3'], ['в4', 'ответ в4']]);
    assert.equal(m.querySelector('.turn68 b').textContent, 'в1');
    form.querySelector('textarea').value = 'поздно';
    form.dispatchEvent(new p.w.Event('submit', { cancelable: true }));
    await until(() => release, 'the late request');
    p.w.closeModal();
    release({ answer: 'никому' });
    await p.settle();
    assert.deepEqual(p.stored().chats, []);
    assert.ok(!p.document.body.textContent.includes('никому'));
  });
});

describe('deleting all chats', () => {
  const files = [[['фото', 'ответ', 'Qwen 3', [{ id: 'f1', name: 'a.png', size: 1, image: true }], null, '']], THREAD];

  test('keeps a text backup for ten minutes in this tab, deletes the files and restores the threads', async () => {
    const p = chatPage({ storage: workspace(files) });
    await p.booted();
    await p.w.transaction((s) => s.put(new p.w.File(['x'], 'a.png'), 'f1'));
    const done = p.w.deleteChats();
    assert.equal(await p.answerAsk(true), 'Удалить все чаты и вложения в этом браузере?');
    assert.equal(await p.answerAsk(true), 'Оставить резервную копию текста на десять минут в этой вкладке?');
    await done;
    assert.deepEqual(p.stored().chats, []);
    assert.equal(p.idb.data.size, 0);
    const backup = JSON.parse(p.w.sessionStorage.getItem('trash68:tavi1:u1'));
    assert.ok(Math.abs(backup.until - (Date.now() + 600000)) < 5000);
    assert.deepEqual(backup.chats[0][0][3], [], 'attachments are not in the backup');
    assert.equal(backup.chats[1].length, 3);
    p.w.restoreChats();
    assert.equal(p.stored().chats.length, 2);
    assert.equal(p.stored().chats[1][2][0], 'третий');
    assert.equal(p.w.sessionStorage.getItem('trash68:tavi1:u1'), null);
  });

  test('the backup goes after ten minutes, and restoring then finds nothing', async () => {
    const p = chatPage({ storage: workspace(files) });
    await p.booted();
    const done = p.w.deleteChats();
    await p.answerAsk(true);
    await p.answerAsk(true);
    await done;
    p.clock.advance(599999);
    assert.ok(p.w.sessionStorage.getItem('trash68:tavi1:u1'));
    p.clock.advance(1);
    assert.equal(p.w.sessionStorage.getItem('trash68:tavi1:u1'), null);
    p.w.restoreChats();
    assert.equal(p.toasts.at(-1), 'Нет недавних удалений в этой вкладке');
    assert.deepEqual(p.stored().chats, []);
  });

  test('an expired backup left in the tab is not restored', async () => {
    const p = chatPage({ session: { 'trash68:tavi1:u1': JSON.stringify({ until: Date.now() + 60000, chats: [THREAD] }) } });
    await p.booted();
    p.w.sessionStorage.setItem('trash68:tavi1:u1', JSON.stringify({ until: Date.now() - 1, chats: [THREAD] }));
    p.w.restoreChats();
    assert.equal(p.toasts.at(-1), 'Нет недавних удалений в этой вкладке');
    assert.deepEqual(p.stored().chats, []);
  });

  test('"no" to the backup removes an older one; a failing store keeps the chats', async () => {
    const p = chatPage({ storage: workspace(files), session: { 'trash68:tavi1:u1': JSON.stringify({ until: Date.now() + 60000, chats: [] }) } });
    await p.booted();
    p.idb.broken = true;
    const failing = p.w.deleteChats();
    await p.answerAsk(true);
    await p.answerAsk(false);
    await failing;
    assert.equal(p.toasts.at(-1), 'Не удалось очистить хранилище');
    assert.equal(p.stored().chats.length, 2);
    assert.equal(p.w.sessionStorage.getItem('trash68:tavi1:u1'), null);
  });
});

describe('a file from the computer', () => {
  function withJobs(jobs, queued = { id: 'job1' }) {
    const p = chatPage({
      service: (a, b) => (a === 'memory' && b.action === 'queue' ? queued : a === 'memory' && b.action === 'jobs' ? { jobs: jobs() } : {}),
    });
    p.w.filename59 = (q) => (q.includes('пришли') ? 'Смета.pdf' : '');
    return p;
  }

  test('the waiting row, then the poll fills it in once with the delivered file', async () => {
    let jobs = [{ id: 'job1', stage: 'running', result: '' }];
    const p = withJobs(() => jobs);
    await p.booted();
    p.type('пришли смету');
    await p.w.send();
    await p.settle();
    const queued = p.calls.find(([a, b]) => a === 'memory' && b.action === 'queue')[1];
    assert.deepEqual({ ...queued, pass68: undefined }, { action: 'queue', text: 'Смета.pdf', file59: true, pass68: undefined });
    let [stored] = p.stored().chats[0];
    assert.equal(stored[1], 'Ищу на компьютере… Если ответа нет, включи «Папка для телефона» в мини-чате на ПК.');
    assert.equal(stored[2], 'Тави · файл');
    assert.match(stored[4], /^wait59:job1:\d+$/);
    assert.equal(p.local('draft:tavi1:u1'), null);
    assert.equal(p.chats().length, 0, 'no model asked');

    p.clock.advance(6500);
    await p.settle();
    assert.match(p.stored().chats[0][0][4], /^wait59:/, 'a running job keeps waiting');
    jobs = [{ id: 'job1', stage: 'done', result: 'Вот файл', file: 'file-9' }];
    p.clock.advance(6500);
    await p.settle();
    [stored] = p.stored().chats[0];
    assert.equal(stored[1], 'Вот файл');
    assert.equal(stored[4], 'file59:file-9');
    const reply = p.document.querySelector('.pair68 .reply68');
    assert.equal(reply.querySelector('.md70').textContent.trim(), 'Вот файл');
    assert.equal(reply.querySelector('[data-file59="file-9"]').textContent, 'Скачать файл');
    const asked = p.calls.filter(([a, b]) => a === 'memory' && b.action === 'jobs').length;
    p.clock.advance(6500);
    await p.settle();
    assert.equal(p.calls.filter(([a, b]) => a === 'memory' && b.action === 'jobs').length, asked, 'nothing left to poll');
  });

  const ended = [
    ['a job that is gone', [], 0],
    ['a job still running after 15 minutes', [{ id: 'old', stage: 'running' }], 900001],
    ['a job done without a file', [{ id: 'old', stage: 'done', result: 'Файл не найден' }], 0],
  ];
  for (const [name, jobs, age] of ended) {
    test(`${name} ends the wait`, async () => {
      const p = chatPage({
        storage: workspace([[['пришли', 'Ищу', 'Тави · файл', [], `wait59:old:${Date.now() - age}`, '']]]),
        service: (a, b) => (b.action === 'jobs' ? { jobs } : {}),
      });
      await p.booted();
      await p.w.poll59();
      const [r] = p.stored().chats[0];
      assert.equal(r[1], jobs[0]?.result || 'Поручение отменено или истекло. Проверь, что Тави на компьютере запущена.');
      assert.equal(r[4], null);
    });
  }

  test('a young running job keeps waiting; a refused save keeps it waiting for the next round', async () => {
    const p = chatPage({
      storage: workspace([[['пришли', 'Ищу', 'Тави · файл', [], `wait59:j:${Date.now() - 1000}`, ''], ['пришли', 'Ищу', 'Тави · файл', [], 'wait59:k:1', '']]]),
      service: (a, b) => (b.action === 'jobs' ? { jobs: [{ id: 'j', stage: 'waiting' }] } : {}),
    });
    await p.booted();
    p.refuse.on = true;
    await p.w.poll59();
    assert.match(p.js('db.chats[0][1][4]'), /^wait59:k:/);
    p.refuse.on = false;
    await p.w.poll59();
    assert.match(p.stored().chats[0][0][4], /^wait59:j:/);
    assert.equal(p.stored().chats[0][1][4], null);
  });

  test('without a job id the request says to sign in and stores nothing', async () => {
    const p = withJobs(() => [], {});
    await p.booted();
    p.type('пришли смету');
    await p.w.send();
    await p.settle();
    assert.equal(p.toasts.at(-1), 'Для получения файла войди в облачный аккаунт.');
    assert.deepEqual(p.stored().chats, []);
    assert.equal(p.document.querySelector('#composer textarea').value, 'пришли смету');
  });

  test('"Скачать файл" for a file no longer listed says it expired', async () => {
    const p = chatPage({
      storage: workspace([[['пришли', 'Вот', 'Тави · файл', [], 'file59:f1', '']]]),
      service: (a, b) => (b.action === 'fileList' ? { files: [{ id: 'f1', ready: false }] } : {}),
    });
    await p.booted();
    p.w.openChat(0);
    p.document.querySelector('[data-file59]').click();
    await until(() => p.toasts.length, 'the answer');
    assert.equal(p.toasts.at(-1), 'Срок хранения истёк или файл удалён. Попроси прислать его ещё раз.');
  });
});

describe('the welcome mascot frame', () => {
  test('on the web it loads the mascot page and replaces the picture once the frame is ready; on the desktop there is none', async () => {
    const web = chatPage({ platform: '' });
    await web.booted();
    const frame = web.el('friend59');
    assert.ok(frame);
    assert.equal(frame.getAttribute('src'), 'companion/pet.html?v=70&hero62');
    assert.equal(frame.title, 'Тави · нажми дважды или погладь');
    assert.equal(frame.tabIndex, -1);
    assert.equal(web.document.querySelector('.welcome68 img.hero').alt, 'Тави');
    web.w.dispatchEvent(new web.w.MessageEvent('message', { data: 'taviPetReady', origin: 'http://localhost', source: frame.contentWindow }));
    assert.ok(frame.classList.contains('ready59'));
    assert.equal(web.document.querySelector('.welcome68 img.hero').hidden, true);
    const desk = chatPage();
    await desk.booted();
    assert.equal(desk.el('friend59'), null);
  });
});
