// Screen steps and UI automation on the virtual desktop: the photograph, a pointer flight
// that clicks a real button, the user's hand cancelling it, typing, and a button pressed
// through the accessibility bus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { startHost, waitFor, startTool, shots, pixel } from './harness.mjs';

let host;

// Calls a command from the quick panel's page and settles with {value} or {error}.
const invoke = (command, args) =>
  host.eval('quick', `taviHost.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})` +
    '.then((value) => ({ value }), (error) => ({ error: String(error) }))');
const step = (op, x = 0, y = 0, text = '') => invoke('visual_step', { op, x, y, text });
const pointer = () => {
  const out = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  return { x: Number(out.match(/X=(\d+)/)[1]), y: Number(out.match(/Y=(\d+)/)[1]) };
};
const stepping = async () => (await host.value({ op: 'state' })).screen_step === true;

before(async () => {
  host = await startHost();
  for (const label of ['mascot', 'quick']) await host.loaded(label);
});

after(async () => {
  await host?.stop();
});

test('capture is a JPEG of the whole screen without the companion on it', async () => {
  const shot = await step('capture');
  assert.equal(typeof shot.value, 'string', JSON.stringify(shot).slice(0, 200));
  assert.doesNotMatch(shot.value, /^data:|\s/);
  const jpeg = Buffer.from(shot.value, 'base64');
  assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
  mkdirSync(shots, { recursive: true });
  const file = path.join(shots, 'capture.jpg');
  writeFileSync(file, jpeg);
  assert.equal(execFileSync('identify', ['-format', '%wx%h', file], { encoding: 'utf8' }), '1920x1080');
  // Where the mascot sits the photograph shows the bare desktop: it was hidden for it.
  const desktop = pixel(file, 10, 10);
  const [r, g, b] = pixel(file, 1812, 972);
  assert.ok([r, g, b].every((v, i) => Math.abs(v - desktop[i]) < 12), `mascot place ${r},${g},${b} vs desktop ${desktop}`);
  assert.equal((await host.window('mascot')).visible, true);
});

async function buttonApp() {
  const app = await startTool('tavi-button-app', ['click'], 'ready');
  const [x, y, w, h] = app.out.match(/ready (\d+) (\d+) (\d+) (\d+)/).slice(1).map(Number);
  return { app, fx: (x + w / 2) / 1920, fy: (y + h / 2) / 1080 };
}

test('a click step flies to the target and clicks the button there', async () => {
  const { app, fx, fy } = await buttonApp();
  try {
    execFileSync('xdotool', ['mousemove', '1500', '900']);
    assert.deepEqual(await step('click', fx, fy), { value: '' });
    await waitFor(() => app.out.includes('pressed 1'), { what: 'button pressed' });
    const p = pointer();
    assert.equal(p.x, Math.trunc(1920 * fx + 0.5));
    assert.equal(p.y, Math.trunc(1080 * fy + 0.5));
    assert.equal(await stepping(), false);
  } finally {
    app.stop();
  }
});

test('moving the mouse mid-flight cancels with no click, and a second step meanwhile is refused', async () => {
  const { app, fx, fy } = await buttonApp();
  // From the corner farthest from the button: the longest flight, so the test's own calls
  // below fit inside it however loaded the machine is.
  const corners = [[20, 20], [1900, 20], [20, 1060], [1900, 1060]];
  const far = (c) => Math.hypot(c[0] - 1920 * fx, c[1] - 1080 * fy);
  const [sx, sy] = corners.reduce((a, c) => (far(c) > far(a) ? c : a));
  try {
    execFileSync('xdotool', ['mousemove', String(sx), String(sy)]);
    // Started without waiting on it here: the control socket answers one request at a time.
    await host.eval('quick', `window.run = null; taviHost.invoke('visual_step', ${JSON.stringify({ op: 'click', x: fx, y: fy, text: '' })})` +
      '.then((value) => (window.run = { value }), (error) => (window.run = { error: String(error) })); true');
    const running = waitFor(() => host.eval('quick', 'window.run'), { what: 'step ended' });
    await waitFor(stepping, { what: 'step running' });
    assert.deepEqual(await step('capture'), { error: 'Дождись завершения шага' });
    // Once the flight has begun, the user takes the mouse away.
    await waitFor(() => { const p = pointer(); return p.x !== sx || p.y !== sy; }, { what: 'flight begun', interval: 5 });
    execFileSync('xdotool', ['mousemove', String(1920 - sx), String(sy)]);
    assert.deepEqual(await running, { error: 'Движение отменено или окно недоступно' });
    assert.equal(app.out.includes('pressed'), false);
    assert.equal(await stepping(), false);
    assert.equal((await host.window('quick')).visible, true);
    // The overlay (42 x 42 at 96 dpi) is gone.
    assert.doesNotMatch(execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }), / 42x42\+/);
  } finally {
    app.stop();
  }
});

test('typing arrives literally in the focused field', async () => {
  execFileSync('xdotool', ['mousemove', '600', '400']);
  const app = await startTool('tavi-button-app', ['entry'], 'ready');
  try {
    assert.deepEqual(await step('type', 0, 0, 'a+b{}(ё)'), { value: '' });
    await waitFor(() => app.out.includes('text a+b{}(ё)\n'), { what: 'typed text' });
  } finally {
    app.stop();
  }
});

test('control_ui presses the one enabled button of that name', async () => {
  const one = await startTool('tavi-button-app', ['disabled'], 'ready');
  try {
    assert.deepEqual(await invoke('control_ui', { op: 'click', value: 'Готово', target: 'Тави disabled' }), { value: 'Действие выполнено.' });
    await waitFor(() => one.out.includes('pressed 1'), { what: 'enabled button pressed' });
    assert.equal(one.out.includes('pressed 2'), false);
  } finally {
    one.stop();
  }
  const twins = await startTool('tavi-button-app', ['twins'], 'ready');
  try {
    const r = await invoke('control_ui', { op: 'click', value: 'Готово', target: 'Тави twins' });
    assert.match(r.error, /^Не удалось однозначно определить кнопку/);
    assert.equal(twins.out.includes('pressed'), false);
    assert.equal((await host.window('quick')).visible, true);
  } finally {
    twins.stop();
  }
});

test('bad input is refused before anything moves', async () => {
  execFileSync('xdotool', ['mousemove', '700', '500']);
  for (const [args, error] of [
    [{ op: 'click', x: 1, y: 0.5, text: '' }, 'Недопустимый шаг'],
    [{ op: 'type', x: 0, y: 0, text: 'a\tb' }, 'Недопустимый шаг'],
    [{ op: 'type', x: 0, y: 0, text: 'я'.repeat(241) }, 'Недопустимый шаг'],
    [{ op: 'scroll', x: 0, y: 0, text: '' }, 'Недопустимый шаг'],
  ]) assert.deepEqual(await invoke('visual_step', args), { error });
  assert.deepEqual(await invoke('control_ui', { op: 'click', value: 'OK', target: '-x' }), { error: 'Нет такой команды' });
  assert.deepEqual(pointer(), { x: 700, y: 500 });
});
