// The chat window that knows its user, signed in on the scripted service: local answers that
// never reach the model, a memory stored from the chat and used by a later answer, a project
// whose questions carry its materials, the introduction name in the sidebar, and screenshots of
// the memory dialog and the personal pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, waitFor, boxShot, showChat } from './harness.mjs';
import { startService, signIn, request } from '../service/service.mjs';

let host, service;
const main = (script) => host.eval('main', script);
const prompts = async () => (await request(service.base, 'GET', '/_scripted/prompts')).json.prompts;
const rows = () => main('document.querySelectorAll("#thread68 .pair68").length');
const lastReply = () => main('[...document.querySelectorAll("#thread68 .pair68")].pop()?.querySelector(".md70").textContent.trim() ?? ""');
const lastLabel = () => main('[...document.querySelectorAll("#thread68 .pair68")].pop()?.querySelector(".title68").textContent.trim() ?? ""');

async function shoot(name) {
  await main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  return boxShot(name, await host.window('main'));
}

// Types into the composer and sends, then waits for the row count to grow and the send to end.
async function say(text) {
  const before = await rows();
  await main(`(() => { const a = document.querySelector('#composer textarea'); a.value = ${JSON.stringify(text)};
    a.dispatchEvent(new Event('input', { bubbles: true })); document.getElementById('composer').requestSubmit(); return true; })()`);
  await waitFor(async () => (await rows()) > before && main('!busy'), { what: `the answer to «${text}»` });
}

async function route(hash) {
  await main(`location.hash = ${JSON.stringify(hash)}; true`);
  await waitFor(() => main(`document.getElementById('work')?.dataset.route === ${JSON.stringify(hash.slice(1))}`), { what: hash });
}

before(async () => {
  service = await startService();
  host = await startHost({ env: { service_origin: service.base } });
  await signIn(host, service);
  await waitFor(() => main('signed18 === true && !document.getElementById("boot15") && !!document.getElementById("composer")'), { what: 'the chat in cloud mode' });
  await showChat(host);
  await main('closeModal(), true');
});

after(async () => {
  await host?.stop();
  await service?.stop();
});

test('"2+2" is answered on the device; "между нами 2+2" goes to the model', async () => {
  const asked = (await prompts()).length;
  await say('2+2');
  assert.equal(await lastReply(), '4');
  assert.equal(await lastLabel(), 'Тави · без модели');
  assert.equal((await prompts()).length, asked, 'the model was not asked');
  await say('между нами 2+2');
  assert.equal(await lastReply(), 'Эхо: между нами 2+2');
  assert.equal((await prompts()).at(-1).text, 'между нами 2+2');
});

test('a memory stored from the chat is used by a later answer and explained under it', async () => {
  await main('start(), true');
  await say('запомни, что мой канал про садоводство');
  assert.equal(await lastLabel(), 'Память Тави');
  assert.equal(await lastReply(), 'Сохранила. Чтобы использовать записи в ответах, включи память в настройках.');

  await main('memoryForm(), true');
  await waitFor(() => main('document.querySelectorAll("#memList55 .fact55").length === 1'), { what: 'the memory list' });
  assert.match(await main('document.querySelector("#memList55 .fact55").textContent'), /мой канал про садоводство/);
  await main(`(() => { const on = document.getElementById('memOn55'); on.click(); return on.checked; })()`);
  await shoot('chat-knows-memory');
  await main(`document.getElementById('memSave55').click(), true`);
  await waitFor(() => main('profile.enabled === true && !dialogOpen()'), { what: 'memory on' });

  await say('Посоветуй тему для канала');
  const system = (await prompts()).at(-1).system;
  assert.match(system, /мой канал про садоводство/, 'the model got the memory');
  const button = await main('[...document.querySelectorAll("#thread68 .pair68")].pop().querySelector("[data-act68=memory]")?.textContent');
  assert.equal(button, 'Память · 1');
  await main('[...document.querySelectorAll("#thread68 .pair68")].pop().querySelector("[data-act68=memory]").click(), true');
  await waitFor(() => main('document.querySelector("#modal[open] .facts55 li")?.textContent.includes("садоводство") ?? false'), { what: 'the explanation' });
  assert.match(await main('document.querySelector("#modal .facts55 li").textContent'), /Совпадает с вопросом: «канал»/);
  await shoot('chat-knows-explain');
  await main('closeModal(), true');
});

test('a project\'s questions carry its goal', async () => {
  await route('#projects');
  await main(`document.querySelector('[data-project55="new"]').click(), true`);
  await waitFor(() => main('!!document.getElementById("projectName55")'), { what: 'the editor' });
  await main(`(() => { document.getElementById('projectName55').value = 'Теплица <b>2027</b>';
    document.getElementById('projectNotes55').value = 'Цель: вырастить томаты к июлю';
    document.getElementById('projectForm55').requestSubmit(); return true; })()`);
  await waitFor(() => main('!!projectId && document.querySelector(".welcome68 h1")?.textContent === "Теплица <b>2027</b>"'), { what: 'the project entered' });
  await say('С чего начать?');
  const system = (await prompts()).at(-1).system;
  const json = system.slice(system.indexOf('{"id"'), system.lastIndexOf('}') + 1);
  const sent = JSON.parse(json.split('\n')[0]);
  assert.equal(sent.notes, 'Цель: вырастить томаты к июлю');
  assert.equal(sent.name, 'Теплица <b>2027</b>');
  await route('#projects');
  assert.match(await main('document.querySelector(".project55").textContent'), /Теплица <b>2027<\/b>\s*Чатов · 1 · Файлов · 0/);
  await shoot('chat-knows-projects');
  await main('enterProject(""), true');
});

test('the introduction name shows in the sidebar; the personal pages draw', async () => {
  await main('intro65(), true');
  await main(`(() => { document.getElementById('introName55').value = 'Мария'; document.getElementById('intro55').requestSubmit(); return true; })()`);
  await waitFor(() => main('document.querySelector("#dockButton .name")?.textContent === "Мария"'), { what: 'the name in the sidebar' });
  await route('#companion');
  assert.match(await main('document.getElementById("pane").textContent'), /Как общаться/);
  await main(`document.querySelector('[data-tone55="0:1"]').click(), true`);
  await waitFor(() => main('profile.tone?.[0] === 1 && document.querySelector(\'[data-tone55="0:1"]\')?.getAttribute("aria-pressed") === "true"'), { what: 'the tone saved' });
  await shoot('chat-knows-companion');
  await route('#settings');
  await main(`document.querySelector('[data-voice55="2"]').click(), true`);
  assert.equal(await main('JSON.parse(localStorage.getItem("taviSettings")).voice'), 'Отвечай дружелюбно, на ты.');
  await shoot('chat-knows-settings');
  await route('#profile');
  assert.equal(await main('document.querySelector(".photo55 h2").textContent'), 'Мария');

  // A 1000 × 500 picture, red | green square | blue: the photo is the green centre, 160 × 160.
  await main(`new Promise((done) => {
    const c = document.createElement('canvas'); c.width = 1000; c.height = 500;
    const g = c.getContext('2d');
    g.fillStyle = '#f00'; g.fillRect(0, 0, 250, 500); g.fillStyle = '#0f0'; g.fillRect(250, 0, 500, 500); g.fillStyle = '#00f'; g.fillRect(750, 0, 250, 500);
    c.toBlob((b) => done(updatePhoto(new File([b], 'wide.png', { type: 'image/png' })).then(() => true)), 'image/png');
  })`);
  await waitFor(() => main('!!document.querySelector(".photo55 img.avatar") || document.getElementById("toast")?.textContent'), { what: 'the photo shown' });
  assert.equal(await main('document.querySelector(".photo55 img.avatar") ? "" : document.getElementById("toast").textContent'), '');
  const photo = await main(`new Promise((done) => {
    const img = new Image();
    img.onload = () => {
      const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
      const g = c.getContext('2d'); g.drawImage(img, 0, 0);
      const at = (x, y) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)];
      done({ w: img.width, h: img.height, left: at(2, 80), right: at(157, 80), type: account.identity.avatar.slice(0, 23) });
    };
    img.src = account.identity.avatar;
  })`);
  assert.deepEqual([photo.w, photo.h, photo.type], [160, 160, 'data:image/jpeg;base64,']);
  for (const [r, g, b] of [photo.left, photo.right]) assert.ok(g > 200 && r < 60 && b < 60, `green at the edges, got ${[r, g, b]}`);
  assert.equal(await main('document.querySelector(\'[data-p55="photo"]\').textContent'), 'Изменить фото');
  await shoot('chat-knows-profile');
});
