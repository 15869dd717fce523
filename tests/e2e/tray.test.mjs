// The tray on the session bus, the global hotkeys with real key presses, quiet mode, start at
// login and the text grab from another application through AT-SPI.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startHost, waitFor, startTool } from './harness.mjs';

let host, watcher, watcherOut = '';
const key = (combo) => execFileSync('xdotool', ['key', combo]);


before(async () => {
  watcher = await startTool('tavi-sn-watcher', [], 'watching');
  host = await startHost();
  for (const label of ['mascot', 'main', 'quick']) await host.loaded(label);
  await host.eval('quick', 'window.stopped = 0; window.stopRecording15 = () => window.stopped++; window.got = []; const real = window.taviSelection; window.taviSelection = (t) => { window.got.push(t); return real(t); }; true');
});

after(async () => {
  await host?.stop();
  watcher?.stop();
});

test('the tray item and its menu are on the session bus', async () => {
  const line = await waitFor(() => watcher.out.match(/^item (\S+) (\S+)$/m), { what: 'item registered' });
  const [, sender, itemPath] = line;
  const get = (prop) => execFileSync('gdbus', ['call', '--session', '--dest', sender, '--object-path', itemPath,
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', prop], { encoding: 'utf8' });
  assert.match(get('Title'), /Тави AI/);
  assert.match(get('IconName'), /tavi-tray/);
  const menuPath = get('Menu').match(/objectpath '([^']+)'/)[1];
  const layout = execFileSync('gdbus', ['call', '--session', '--dest', sender, '--object-path', menuPath,
    '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]'], { encoding: 'utf8' });
  const labels = [...layout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1].replace(/_/g, ''));
  assert.deepEqual(labels, ['Открыть чат', 'Студия Тави', 'Инструменты', 'Быстрый вопрос', 'Текст из приложения · Alt Shift X',
    'Управление', 'Показать Тави в углу', 'Скрыть маскота', 'Вернуть маскота в центр', 'Не беспокоить',
    'Запускать при входе', 'Завершить работу Тави']);
});

test('Alt+Space shows the panel folded beside the mascot and hides it again', async () => {
  key('alt+space');
  const q = await waitFor(async () => {
    const w = await host.window('quick');
    return w.visible && w.focused ? w : null;
  }, { what: 'quick shown by Alt+Space' });
  assert.deepEqual([q.x, q.y, q.width, q.height], [1312, 940, 438, 68]);
  key('alt+space');
  await waitFor(async () => !(await host.window('quick')).visible, { what: 'quick hidden by Alt+Space' });
  assert.equal(await host.eval('quick', 'window.stopped'), 1);
});

async function grab(mode, text, env) {
  const app = await startTool('tavi-text-app', [mode, text], 'ready', env);
  try {
    const before = await host.eval('quick', 'window.got.length');
    key('alt+shift+x');
    return await waitFor(() => host.eval('quick', `window.got.length > ${before} ? window.got.at(-1) : null`).then((v) => (v === null ? null : [v])), { what: `grab from ${mode}` }).then((v) => v[0]);
  } finally {
    app.stop();
  }
}

test('Alt+Shift+X hands the selection of another application to the panel', async () => {
  assert.equal(await grab('entry', '  Привет из редактора  '), 'Привет из редактора');
  assert.equal((await host.window('quick')).visible, true);
  await waitFor(() => host.eval('quick', 'document.getElementById("ask").value === "Привет из редактора" && document.activeElement.id === "ask"'), { what: 'the text in the field' });
  assert.equal(await host.eval('quick', 'document.getElementById("state").textContent'), 'Выбери действие');
  assert.equal(await grab('password', 'секретный пароль'), '');
  assert.equal(await host.eval('quick', 'document.getElementById("ask").value'), 'Привет из редактора', 'nothing replaced the draft');
  await host.eval('quick', 'document.getElementById("ask").value = ""; true');
  const long = await grab('long', '20000');
  assert.equal([...long].length, 11000);
  assert.equal(long.slice(0, 10), 'абвгдежзик');
  // An application that is not on the accessibility bus gives its X selection.
  await host.eval('quick', 'document.getElementById("ask").value = ""; true');
  assert.equal(await grab('entry', 'Выделено вне шины', { NO_AT_BRIDGE: '1' }), 'Выделено вне шины');
});

test('"Не беспокоить" quiets the three pages and hides the mascot until unchecked', async () => {
  const quiet = () => Promise.all(['main', 'quick', 'mascot'].map((l) => host.eval(l, 'window.taviQuiet ?? null')));
  await host.value({ op: 'tray', id: 'quiet' });
  await waitFor(async () => (await quiet()).every((q) => q === true), { what: 'pages quiet' });
  await waitFor(async () => !(await host.window('mascot')).visible, { what: 'mascot hidden' });
  assert.equal((await host.value({ op: 'tray-state' })).find((i) => i.id === 'quiet').checked, true);
  await host.value({ op: 'tray', id: 'quiet' });
  await waitFor(async () => (await quiet()).every((q) => q === false), { what: 'pages not quiet' });
  await waitFor(async () => {
    const m = await host.window('mascot');
    return m.visible && m.x === 1762 && m.y === 922;
  }, { what: 'mascot back in its corner' });
});

test('"Запускать при входе" writes and removes the autostart entry', async () => {
  const entry = path.join(host.home, 'config/autostart/ai.tavi.companion.desktop');
  const boot = async () => (await host.value({ op: 'tray-state' })).find((i) => i.id === 'boot').checked;
  assert.equal(await boot(), false);
  await host.value({ op: 'tray', id: 'boot' });
  assert.equal(await boot(), true);
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^Exec=.*\/tavi$/m);
  assert.match(text, /^Type=Application$/m);
  await host.value({ op: 'tray', id: 'boot' });
  assert.equal(await boot(), false);
  assert.equal(existsSync(entry), false);
});
