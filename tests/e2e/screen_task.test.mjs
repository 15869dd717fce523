// Screen tasks from the quick panel in the real host, with the real service's scripted model
// answering the steps: a real button clicked after the user's consent, a refusal that presses
// nothing, typing into the application the user was in, a ticking clock that stops the task,
// and the user's hand on the mouse taking over.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { startHost, startTool, waitFor, boxShot } from './harness.mjs';
import { startService, signInWithPanel } from '../service/service.mjs';

let host;
let service;
const q = (script) => host.eval('quick', script);
// Two frames drawn; when none comes, what the page and the host thought of the panel then.
const frames = () => q('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))').catch(async (e) => {
  const seen = await q('[document.visibilityState, document.hasFocus(), document.body.className]').catch((f) => f.message);
  throw new Error(`${e.message}; page: ${JSON.stringify(seen)}; window: ${JSON.stringify(await host.window('quick'))}`);
});
const shot = async (name) => {
  await frames();
  return boxShot(`screen-task-${name}`, await host.window('quick'), 10);
};
const answer = () => q('document.getElementById("answer").textContent');
const idle = () => q('!busy && !screenRunning14()');

const step = (fields) => JSON.stringify({ risk: 'normal', ...fields });
const done = (reason) => JSON.stringify({ action: 'done', reason });

// Waits for the dialog with this title, optionally photographs it, and answers it.
async function dialog(title, yes, name) {
  await waitFor(() => q(`document.getElementById('prompt14').open && document.getElementById('promptTitle').textContent === ${JSON.stringify(title)}`),
    { what: `dialog ${title}`, timeout: 20000 });
  if (name) await shot(name);
  await q(`document.getElementById(${JSON.stringify(yes ? 'promptYes' : 'promptNo')}).click(); true`);
}

async function start(goal, mode = 'confirm') {
  await waitFor(idle, { what: 'the panel idle' });
  await q(`panel.setMode(${JSON.stringify(mode)}); panel.setScreen(true); document.getElementById('ask').value = ${JSON.stringify(goal)};` +
    'document.getElementById("miniSend").click(); true');
}

async function buttonApp() {
  const app = await startTool('tavi-button-app', ['click'], 'ready');
  const [x, y, w, h] = app.out.match(/ready (\d+) (\d+) (\d+) (\d+)/).slice(1).map(Number);
  return { app, fx: (x + w / 2) / 1920, fy: (y + h / 2) / 1080 };
}

before(async () => {
  service = await startService();
  host = await startHost({ env: { service_origin: service.base } });
  await signInWithPanel(host, service);
  // Only what the task works on stays on the screen: the chat has a blinking caret.
  await host.call('hide_panel', { label: 'main' });
  await waitFor(async () => !(await host.window('main')).visible, { what: 'the chat hidden' });
});

after(async () => {
  await host?.stop();
  await service?.stop();
});

test('from the menu, with each step allowed, the task clicks a real button and answers done', async () => {
  const { app, fx, fy } = await buttonApp();
  try {
    await service.replies([step({ action: 'click', reason: 'Нажму кнопку «Нажми»', x: fx, y: fy }), done('Кнопка нажата')]);
    await q('document.getElementById("miniMore").click(); true');
    await q('[...document.querySelectorAll("#toolbox .toolRow")].find((b) => b.textContent === "Управление компьютером").click(); true');
    await waitFor(() => q('!!document.getElementById("screenSwitch")'), { what: 'the computer-control menu' });
    await shot('menu');
    await q('document.getElementById("screenSwitch").click(); true');
    assert.deepEqual(await q('[editMode, screen14, document.getElementById("ask").placeholder]'), ['confirm', true, 'Задача на экране…']);
    await q('document.getElementById("ask").value = "Нажми кнопку в окне"; document.getElementById("miniSend").click(); true');

    await dialog('Работа с экраном', true, 'consent');
    await dialog('Передача экрана', true, 'send-screen');
    await dialog('Шаг 1 из 6', true, 'step');
    await waitFor(() => app.out.includes('pressed 1'), { what: 'the button pressed' });
    await waitFor(async () => (await answer()) === 'Кнопка нажата', { what: 'the final answer', timeout: 20000 });
    await shot('done');
    assert.equal(app.out.match(/pressed/g).length, 1);
    assert.deepEqual(await q('[busy, screen14, document.getElementById("ask").readOnly]'), [false, false, false]);
    assert.equal((await host.window('mascot')).visible, true);
  } finally {
    app.stop();
  }
});

test('refusing the step presses nothing', async () => {
  const { app, fx, fy } = await buttonApp();
  try {
    await service.replies([step({ action: 'click', reason: 'Нажму кнопку', x: fx, y: fy })]);
    await start('Нажми кнопку');
    await dialog('Работа с экраном', true);
    await dialog('Передача экрана', true);
    await dialog('Шаг 1 из 6', false);
    await waitFor(async () => (await answer()) === 'Отменено', { what: 'cancelled' });
    await waitFor(idle, { what: 'the task over' });
    assert.equal(app.out.includes('pressed'), false);
  } finally {
    app.stop();
  }
});

test('typing goes to the application the user was in before the panel', async () => {
  execFileSync('xdotool', ['mousemove', '600', '400']);
  const app = await startTool('tavi-button-app', ['entry'], 'ready');
  try {
    await service.replies([step({ action: 'type', reason: 'Введу приветствие', text: 'Привет, мир+1' }), done('Текст введён')]);
    await host.call('quick', { toggle: false });
    await waitFor(() => q('document.hasFocus()'), { what: 'the panel focused' });
    await start('Напиши приветствие');
    await dialog('Работа с экраном', true);
    await dialog('Передача экрана', true);
    await dialog('Шаг 1 из 6', true);
    await waitFor(() => app.out.includes('text Привет, мир+1\n'), { what: 'the text typed into the entry', timeout: 20000 });
    await waitFor(async () => (await answer()) === 'Текст введён', { what: 'the final answer', timeout: 20000 });
  } finally {
    app.stop();
  }
});

test('a clock ticking between the screenshot and the action stops the task before the click', async () => {
  const { app, fx, fy } = await buttonApp();
  const clock = spawn('xclock', ['-update', '1', '-geometry', '200x200+1000+150'], { stdio: 'ignore' });
  try {
    await waitFor(() => execFileSync('xdotool', ['search', '--class', 'XClock']).length > 0, { what: 'the clock shown' }).catch(() => {});
    await service.replies([step({ action: 'click', reason: 'Нажму кнопку', x: fx, y: fy })]);
    // Autonomous: from the screenshot to the second look passes more than the clock's second.
    await start('Нажми кнопку', 'allow');
    await dialog('Работа с экраном', true);
    await dialog('Передача экрана', true);
    await waitFor(async () => (await answer()) === 'Экран изменился. Действие отменено, чтобы не попасть в другое окно.', { what: 'the changed-screen stop', timeout: 20000 });
    await waitFor(idle, { what: 'the task over' });
    assert.equal(app.out.includes('pressed'), false);
  } finally {
    clock.kill();
    app.stop();
  }
});

test('the user moving the mouse during the flight stops the task without a click', async () => {
  const { app, fx, fy } = await buttonApp();
  try {
    await service.replies([step({ action: 'click', reason: 'Нажму кнопку', x: fx, y: fy })]);
    execFileSync('xdotool', ['mousemove', '1800', '1000']);
    await start('Нажми кнопку', 'allow');
    await dialog('Работа с экраном', true);
    await dialog('Передача экрана', true);
    const pointer = () => execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
    await waitFor(() => !pointer().includes('X=1800\nY=1000'), { what: 'the flight begun', interval: 10, timeout: 20000 });
    execFileSync('xdotool', ['mousemove', '20', '20']);
    await waitFor(async () => (await answer()) === 'Движение отменено или окно недоступно', { what: 'the flight cancelled' });
    await waitFor(idle, { what: 'the task over' });
    assert.equal(app.out.includes('pressed'), false);
    assert.equal((await host.window('quick')).visible, true);
    assert.equal((await host.window('mascot')).visible, true);
  } finally {
    app.stop();
  }
});
