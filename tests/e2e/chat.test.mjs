// Conversations in the real chat window against the companion's service with its scripted
// model: a question answered, rendered, stored and back after a reload; a picture with the
// vision confirmation; branching, pinning and searching; deleting all chats and restoring
// them. Screenshots of a conversation with chips, a pinned row and the search dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, waitFor, boxShot, showChat } from './harness.mjs';
import { startService, request, uniqueName } from '../service/service.mjs';

let host, service;
const main = (script) => host.eval('main', script);
const xdo = (...args) => execFileSync('xdotool', args);

async function shoot(name) {
  await main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  return boxShot(name, await host.window('main'));
}

const rendered = () => main('!document.getElementById("boot15") && !!document.getElementById("composer")');
const rows = () => main('document.querySelectorAll("#thread68 .pair68").length');
const stored = async () => JSON.parse(await main('localStorage.getItem(dbKey)'));

// Signs up on the service's page in the chat window and comes back to the local client.
async function signIn() {
  const page = `${service.base}/app.html?native=linux&client=18#chat`;
  await main(`location.href = ${JSON.stringify(page)}; true`);
  await waitFor(async () => (await host.window('main')).url === page, { what: 'the service page' });
  await host.loaded('main');
  await waitFor(() => main(`!!document.querySelector('#local18') && !!document.getElementById('auth')`), { what: 'the sign-in' });
  await main(`(() => {
    document.getElementById('tabSignup').click();
    document.getElementById('name').value = ${JSON.stringify(uniqueName('Чат'))};
    document.getElementById('password').value = document.getElementById('repeat').value = 'пароль-123';
    document.getElementById('auth').requestSubmit();
    return true;
  })()`);
  await waitFor(async () => (await host.window('main')).url === page && main(`document.readyState === 'complete' && !document.getElementById('auth') && !!document.querySelector('#local18')`), { what: 'signed in' });
  await main(`document.querySelector('#local18').click(); true`);
  await waitFor(async () => (await host.window('main')).url.startsWith('tavi://localhost/client/app.html'), { what: 'the local chat page' });
  await host.loaded('main');
  await waitFor(rendered, { what: 'the cloud render' });
  assert.equal(await main('signed18'), true);
}

// The page's own yes/no question, answered with the keyboard.
async function answerAsk(text, key) {
  await waitFor(() => main('!!document.querySelector("#ask68:not([data-seen])")?.open'), { what: 'the question' });
  assert.equal(await main('document.getElementById("ask68").dataset.seen = "1", document.querySelector("#ask68 p").textContent'), text);
  if (key) xdo('key', key);
  else await main('document.querySelector("#ask68 [data-yes]").click(), true');
  await waitFor(() => main('!document.querySelector("#ask68[data-seen]")'), { what: 'the question answered' });
}

before(async () => {
  service = await startService();
  host = await startHost({ env: { service_origin: service.base } });
  await host.loaded('main');
  await signIn();
  await showChat(host);
});

after(async () => {
  await host?.stop();
  await service?.stop();
});

test('a typed question is answered, rendered, stored, and back after a reload', async () => {
  await service.replies(['**Три идеи:**\n\n1. Чай\n2. Книга\n3. Прогулка\n\n| Месяц | Шаги |\n|---|---|\n| Янв | 10 |\n| Фев | 5 |']);
  await main('document.querySelector("#composer textarea").focus(), true');
  await waitFor(() => main('document.activeElement?.id === "message68"'), { what: 'composer focus' });
  await main(`(() => { const a = document.querySelector('#composer textarea'); a.value = 'Чем заняться вечером?'; a.dispatchEvent(new Event('input', { bubbles: true })); return true; })()`);
  assert.equal(await main('localStorage.getItem("draft:" + dbKey)'), 'Чем заняться вечером?');
  xdo('key', 'Return');
  await waitFor(async () => (await rows()) === 1 && main('!busy'), { what: 'the answer' });
  assert.equal(await main('document.querySelector(".pair68 .bubble68").textContent'), 'Чем заняться вечером?');
  assert.equal(await main('document.querySelector(".pair68 .md70 strong").textContent'), 'Три идеи:');
  assert.equal(await main('document.querySelectorAll(".pair68 .md70 li").length'), 3);
  assert.equal(await main('!!document.querySelector(".pair68 .md70 .scroll68 table")'), true);
  const record = await stored();
  assert.equal(record.chats.length, 1);
  assert.equal(record.chats[0][0][0], 'Чем заняться вечером?');
  assert.match(record.chats[0][0][1], /^\*\*Три идеи/);
  assert.equal(await main('localStorage.getItem("draft:" + dbKey)'), null);

  await main('window.before68 = true; location.reload(), true');
  await waitFor(() => main('!window.before68 && document.readyState === "complete"'), { what: 'the new page' });
  await waitFor(rendered, { what: 'the render after the reload' });
  assert.equal(await main('document.querySelector("#threads .thread").textContent'), 'Чем заняться вечером?');
  await main('document.querySelector("#threads .thread").click(), true');
  await waitFor(async () => (await rows()) === 1, { what: 'the thread opened' });
  assert.equal(await main('document.querySelector(".pair68 .md70 strong").textContent'), 'Три идеи:');
});

test('a picture goes to the model after the vision confirmation and stays as a chip', async () => {
  await main(`(async () => {
    const c = document.createElement('canvas');
    c.width = 320; c.height = 200;
    const g = c.getContext('2d');
    g.fillStyle = '#3d8dff'; g.fillRect(0, 0, 320, 200);
    g.fillStyle = '#fff'; g.font = '48px sans-serif'; g.fillText('Чек 1250', 30, 120);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    addFiles([new File([blob], 'чек.png', { type: 'image/png' }), new File(['Список: молоко, хлеб'], 'список.txt', { type: 'text/plain' })]);
    removePending(pending[1].id);
    return pending.length;
  })()`);
  assert.equal(await main('document.querySelectorAll("#pending68 .chip68").length'), 1);
  await main(`(() => { const a = document.querySelector('#composer textarea'); a.value = 'Что на фото?'; a.dispatchEvent(new Event('input', { bubbles: true })); a.focus(); return true; })()`);
  await main('document.getElementById("composer").requestSubmit(), true');
  await answerAsk('Передать фотографию и вопрос в Timeweb AI для анализа с помощью Qwen 3.6 Flash? Будет использован один ответ.', 'Return');
  await waitFor(async () => (await rows()) === 2 && main('!busy'), { what: 'the picture answer' });
  const [, second] = (await stored()).chats[0];
  assert.equal(second[0], 'Что на фото?');
  assert.equal(second[1], 'Эхо: Что на фото?');
  assert.equal(second[2], 'Qwen 3.6 Flash');
  assert.equal(second[3][0].name, 'чек.png');
  assert.equal(second[3][0].image, true);
  // The file itself is in IndexedDB and the chip shows it.
  assert.equal(await main(`readFile(${JSON.stringify(second[3][0].id)}).then((f) => f instanceof Blob && f.size > 100)`), true);
  await waitFor(() => main('!!document.querySelector(".pair68 .ready68 img")?.complete'), { what: 'the chip picture' });
  await waitFor(() => main('!window.gsap?.globalTimeline.getChildren(true, true, false).length'), { what: 'the reply animation' });
  await main('document.getElementById("thread68").scrollTop = 1e6, true');
  await shoot('chat-conversation');
  await main('document.querySelector(".pair68 .ready68").click(), true');
  await waitFor(() => main('document.querySelector("#modal img")?.alt === "Изображение" && document.querySelector("#modal img").complete'), { what: 'the picture dialog' });
  await main('closeModal(), true');
});

test('branch, pin and search in the thread, and the chat search', async () => {
  // "Продолжить отсюда" on the first row makes a branch with that row alone.
  await main('document.querySelectorAll("[data-act68=more]")[0].click(), true');
  await waitFor(() => main('document.querySelector("#modal h2")?.textContent === "Сообщение"'), { what: 'the tools dialog' });
  await main('document.querySelector("#modal [data-tool=continue]").click(), true');
  await waitFor(async () => (await stored()).chats.length === 2, { what: 'the branch' });
  const [branch, original] = (await stored()).chats;
  assert.equal(branch.length, 1);
  assert.match(branch[0][6], /^[0-9a-f-]{36}$/);
  assert.equal(original.length, 2);
  assert.equal(await rows(), 1);

  // Back in the original thread: pin the picture answer.
  await main('document.querySelectorAll("#threads .thread")[1].click(), true');
  await waitFor(async () => (await rows()) === 2, { what: 'the original thread' });
  await main('tools68(1); document.querySelector("#modal [data-tool=pin]").click(), true');
  await waitFor(() => main('document.querySelectorAll("[data-act68=more]")[1]?.textContent === "★ Ещё"'), { what: 'the pin' });
  assert.equal(await main('document.querySelector(".threadFind68").textContent'), 'Поиск в диалоге · ★ 1');
  assert.equal((await stored()).chats[1][1][8], true);
  await main('document.getElementById("thread68").scrollTop = 1e6, true');
  await shoot('chat-pinned');

  await main('document.querySelector(".threadFind68").click(), true');
  await waitFor(() => main('document.querySelector("#modal h2")?.textContent === "В этом диалоге"'), { what: 'the thread search' });
  await main(`(() => { const i = document.getElementById('find68'); i.value = 'фото'; i.dispatchEvent(new Event('input')); return true; })()`);
  assert.equal(await main('document.querySelector("#hits68 [data-hit]").textContent.startsWith("★ ")'), true);
  await shoot('chat-thread-search');
  await main('document.querySelector("#hits68 [data-hit]").click(), true');
  await waitFor(() => main('!document.getElementById("modal").open'), { what: 'the search closed' });

  xdo('key', 'ctrl+k');
  await waitFor(() => main('document.getElementById("chatFind68") !== null'), { what: 'the chat search' });
  await main(`(() => { const i = document.getElementById('chatFind68'); i.value = 'вечером'; i.dispatchEvent(new Event('input')); i.focus(); return true; })()`);
  assert.equal(await main('document.getElementById("findStatus68").textContent'), 'Найдено · 2');
  assert.equal(await main('document.querySelector("#found68 mark").textContent'), 'вечером');
  await shoot('chat-search');
  xdo('key', 'Down');
  await waitFor(() => main('document.querySelector("#found68 [aria-selected=true]")?.dataset.open === "1"'), { what: 'the second hit' });
  xdo('key', 'Return');
  await waitFor(() => main('!document.getElementById("modal").open && chat === db.chats[1]'), { what: 'the hit opened' });
});

test('deleting all chats keeps a backup that brings them back', async () => {
  await main('location.hash = "settings", true');
  await waitFor(() => main('!!document.querySelector("[data-act=deleteChats]")'), { what: 'the settings page' });
  await main('document.querySelector("[data-act=deleteChats]").click(), true');
  await answerAsk('Удалить все чаты и вложения в этом браузере?');
  await answerAsk('Оставить резервную копию текста на десять минут в этой вкладке?');
  await waitFor(async () => (await stored()).chats.length === 0 && main('location.hash === "#chat"'), { what: 'the chats deleted' });
  assert.equal(await main('document.querySelector("#threads .none").textContent'), 'Здесь появятся твои диалоги');
  const backup = JSON.parse(await main('sessionStorage.getItem("trash68:" + dbKey)'));
  assert.equal(backup.chats.length, 2);
  assert.equal(await main('transaction((s) => s.count(), false)'), 0, 'the attachment files are gone');

  await main('taviCenter(), true');
  await main('document.querySelector("[data-hub=restoreChats]").click(), true');
  await waitFor(async () => (await stored()).chats.length === 2, { what: 'the chats restored' });
  assert.equal(await main('document.querySelectorAll("#threads .thread").length'), 2);
  assert.equal(await main('sessionStorage.getItem("trash68:" + dbKey)'), null);
});

test('a long thread list: rows out of view hold a row\'s height, and scrolling to its end lists the next page', async () => {
  await showChat(host);
  await main(`(() => {
    window.keptChats = db.chats;
    const row = (q) => [q, 'ответ', 'Qwen 3', [], null, ''];
    db.chats = [...Array(150).keys()].map((n) => [row('Тема ' + n + ': как спланировать неделю')]);
    render();
    return true;
  })()`);
  try {
    const [listed, shown, away] = await main(`(() => {
      const rows = [...document.querySelectorAll('#threads .thread')];
      return [rows.length, rows[0].getBoundingClientRect().height, rows.at(-1).getBoundingClientRect().height];
    })()`);
    assert.equal(listed, 100);
    assert.ok(Math.abs(away - shown) < 1, `a row out of view is ${away} px tall, one in view ${shown} px`);
    await main("(document.getElementById('threads').scrollTop = 1e6, true)");
    await waitFor(() => main("document.querySelectorAll('#threads .thread').length === 150 && !document.querySelector('#threads .more')"),
      { what: 'the next page listed' });
  } finally {
    await main('(db.chats = window.keptChats, render(), true)');
  }
});

test('the service serves the welcome mascot page of the web form with its scripts', async () => {
  const page = await request(service.base, 'GET', '/companion/pet.html?v=70&hero62');
  assert.equal(page.status, 200);
  assert.match(page.text, /<button id="pet"/);
  for (const m of page.text.matchAll(/(?:src|href)="(\.\.\/\.\.\/[^"]+)"/g)) {
    const address = new URL(m[1], `${service.base}/companion/pet.html`).pathname;
    const res = await request(service.base, 'GET', address);
    assert.equal(res.status, 200, address);
  }
});
