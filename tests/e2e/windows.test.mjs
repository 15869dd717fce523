// The real host and its WebKitGTK pages on a virtual desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startHost, startServer, startImpostor, waitFor, xWindow, xprop, screenshot, pixel, showChat } from './harness.mjs';

const serviceApp = `<!doctype html><meta charset="utf-8"><title>Тави AI</title>
<div class="bar"><b>Тави</b></div>
<script>window.redraw = () => { document.querySelector('.bar').innerHTML = '<b>Тави</b>'; };</script>`;

let host, service, outside, impostor;

before(async () => {
  outside = await startServer({ '/': 'outside', '/login': '<title>sign in</title>outside sign-in', '/login/next': '<title>next</title>' });
  service = await startServer({
    '/': 'landing', '/index.html': 'landing', '/home.html': 'landing', '/app.html': serviceApp,
    '/connect': () => ({ status: 302, type: 'text/plain', body: '', headers: { Location: `${outside.origin}/login` } }),
  });
  impostor = await startImpostor({ '/': 'impostor', '/client/app.html': 'impostor', '/quick.html': 'impostor' });
  host = await startHost({ env: { service_origin: service.origin, ...impostor.env } });
  for (const label of ['mascot', 'main', 'quick']) await host.loaded(label);
});

after(async () => {
  await host?.stop();
  await service?.close();
  await outside?.close();
  await impostor?.close();
});

test('the window set starts with its flags and the mascot in its corner', async () => {
  const w = await waitFor(async () => {
    const all = await host.windows();
    return all.mascot.x === 1920 - 158 && all.mascot.visible ? all : null;
  }, { what: 'mascot in its corner' });
  assert.deepEqual(
    { x: w.mascot.x, y: w.mascot.y, width: w.mascot.width, height: w.mascot.height },
    { x: 1762, y: 922, width: 104, height: 104 },
  );
  assert.equal(w.mascot.keep_above, true);
  assert.equal(w.mascot.decorated, false);
  assert.equal(w.mascot.skip_taskbar, true);
  assert.equal(w.mascot.url, 'tavi://localhost/index.html');
  assert.equal(w.main.exists && !w.main.visible && w.main.decorated, true);
  assert.equal(w.main.url, 'tavi://localhost/client/app.html');
  assert.equal(w.quick.exists && !w.quick.visible && !w.quick.decorated && w.quick.keep_above, true);
  assert.equal(w.quick.url, 'tavi://localhost/quick.html');
  assert.equal(w.appearance.exists, false);

  // What the window manager was told, read back from the X server.
  const state = xprop(xWindow('Тави'), '_NET_WM_STATE');
  assert.match(state, /_NET_WM_STATE_ABOVE/);
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.equal(await host.eval('quick', 'window.taviNative === true && window.taviWindows === true'), true);
  assert.equal(await host.eval('main', 'window.taviPlatform + " " + window.taviHome + " " + window.taviOrigin'),
    `linux tavi://localhost/client/app.html ${service.origin}`);
});

test('the quick panel opens folded beside the mascot and toggles away', async () => {
  await host.call('quick', { toggle: false });
  const q = await waitFor(async () => {
    const w = await host.window('quick');
    return w.visible && w.focused && w.x === 1762 - 438 - 12 ? w : null;
  }, { what: 'quick beside the mascot' });
  assert.deepEqual({ x: q.x, y: q.y, width: q.width, height: q.height }, { x: 1312, y: 922 + 52 - 34, width: 438, height: 68 });
  await waitFor(() => host.eval('quick', 'document.activeElement?.id === "ask"'), { what: 'the ask field focused' });
  screenshot('quick');
  await host.call('quick', { toggle: true });
  await waitFor(async () => !(await host.window('quick')).visible, { what: 'quick hidden' });
});

test('the studio takes the larger side beside the mascot and excludes the panel', async () => {
  await host.call('quick', { toggle: false });
  await waitFor(async () => (await host.window('quick')).visible, { what: 'quick shown' });
  await host.call('open_studio');
  const s = await waitFor(async () => {
    const w = await host.windows();
    return w.appearance.exists && w.appearance.visible && !w.quick.visible ? w.appearance : null;
  }, { what: 'studio open, quick hidden' });
  assert.deepEqual({ width: s.width, height: s.height }, { width: 820, height: 624 });
  assert.deepEqual({ x: s.x, y: s.y }, { x: 1762 - 820 - 12, y: 1080 - 624 });
  assert.equal(s.url, 'tavi://localhost/appearance.html');
  await host.loaded('appearance');
  assert.equal(await host.eval('appearance', 'window.taviWindows === true && window.taviNative === undefined'), true);
  screenshot('studio');
  await host.call('quick', { toggle: false });
  await waitFor(async () => {
    const w = await host.windows();
    return !w.appearance.exists && w.quick.visible;
  }, { what: 'studio destroyed by the quick panel' });
  await host.call('hide_panel', { label: 'quick' });
  await waitFor(async () => !(await host.window('quick')).visible, { what: 'quick hidden' });
});

test('the studio closed by its close button is gone, and opens again with a fresh page', async () => {
  for (let round = 0; round < 2; round++) {
    await host.call('open_studio');
    await host.loaded('appearance');
    await waitFor(async () => (await host.window('appearance')).visible, { what: 'studio open' });
    assert.equal(await host.eval('appearance', 'window.seen42 === undefined'), true);
    await host.eval('appearance', 'window.seen42 = 1, true');
    execFileSync('wmctrl', ['-i', '-c', xWindow('Студия Тави')]);
    await waitFor(async () => !(await host.window('appearance')).exists, { what: 'studio gone by its close button' });
  }
});

test('closing the chat window hides it and keeps its page', async () => {
  await showChat(host);
  await host.eval('main', 'window.kept = 42');
  screenshot('chat');
  execFileSync('wmctrl', ['-i', '-c', xWindow('Тави AI')]);
  await waitFor(async () => {
    const w = await host.window('main');
    return w.exists && !w.visible;
  }, { what: 'chat hidden by its close button' });
  await host.call('chat', { toggle: false });
  await waitFor(async () => {
    const w = await host.window('main');
    return w.visible && w.focused;
  }, { what: 'chat shown again and focused' });
  assert.equal(await host.eval('main', 'window.kept'), 42);
  await host.call('chat', { toggle: true });
  await waitFor(async () => !(await host.window('main')).visible, { what: 'chat toggled away' });
});

test('the style signal reaches the panels and leaves the chat title plain', async () => {
  await host.call('open_studio');
  await waitFor(async () => (await host.window('appearance')).visible, { what: 'studio open' });
  await host.loaded('appearance');
  await host.eval('main', 'window.taviAppearance15("glass")');
  await waitFor(() => host.eval('main', 'document.title === "Тави AI — Чат"'), { what: 'chat title restored' });
  await waitFor(() => host.eval('quick', 'localStorage.macStyle15 === "mono" && localStorage.interface8 === "mono"'), { what: 'quick style mono' });
  await waitFor(() => host.eval('appearance', 'localStorage.macStyle15 === "mono"'), { what: 'studio style mono' });
  await host.eval('main', 'window.taviAppearance15("standard")');
  await waitFor(() => host.eval('quick', 'localStorage.interface8 === "color"'), { what: 'quick style color' });
  await host.eval('main', 'window.taviAppearance15("dark")');
  assert.equal(await host.eval('main', 'document.title'), 'Тави AI — Чат');
  await host.call('hide_panel', { label: 'appearance' });
});

// Navigates, then goes on to a page that is allowed, so a refused load would have shown by then.
async function navigate(label, refused, allowed) {
  await host.eval(label, `location.href = ${JSON.stringify(refused)}; true`);
  await host.eval(label, `location.href = ${JSON.stringify(allowed)}; true`);
  await waitFor(async () => (await host.window(label)).url === allowed, { what: `${label} at ${allowed}` });
  await host.loaded(label);
}

test('each window stays on the pages it may show', async () => {
  for (const refused of [`${outside.origin}/`, 'http://tavi.localhost/quick.html', 'file:///etc/passwd'])
    await navigate('quick', refused, 'tavi://localhost/quick.html?after=1');
  await navigate('mascot', 'http://tavi.localhost/', 'tavi://localhost/index.html?after=1');
  assert.deepEqual(outside.requests, []);

  await navigate('main', `${service.origin}/`, `${service.origin}/app.html`);
  await navigate('main', `${service.origin}/index.html`, `${service.origin}/app.html?again=1`);
  await navigate('main', `${service.origin}//`, `${service.origin}/app.html?again=2`);
  await navigate('main', `${outside.origin}/login`, `${service.origin}/app.html?again=3`);
  await navigate('main', 'http://tavi.localhost/client/app.html', `${service.origin}/app.html?again=4`);
  await navigate('main', 'http://tavi-style.invalid/x', 'tavi://localhost/client/app.html');
  assert.deepEqual(service.requests.filter((u) => !u.startsWith('/app.html')), []);
  assert.deepEqual(outside.requests, []);
  assert.deepEqual(impostor.requests, []);

  // An outside service's consent page, where the service sends the window, and its own next step.
  await host.eval('main', `location.href = ${JSON.stringify(service.origin + '/connect')}; true`);
  await waitFor(async () => (await host.window('main')).url === `${outside.origin}/login`, { what: 'the consent page' });
  await host.loaded('main');
  await host.eval('main', `location.href = ${JSON.stringify(outside.origin + '/login/next')}; true`);
  await waitFor(async () => (await host.window('main')).url === `${outside.origin}/login/next`, { what: 'its next step' });
  await host.loaded('main');
  assert.deepEqual(outside.requests, ['/login', '/login/next']);
});

// A link that takes the place of the window's page, clicked with the real pointer.
async function clickLink(label, address) {
  await host.eval(label, `(() => { const a = document.createElement('a'); a.href = ${JSON.stringify(address)}; a.textContent = 'link';
    for (const [k, v] of Object.entries({ position: 'fixed', inset: '0', display: 'block', background: '#fff' })) a.style.setProperty(k, v, 'important');
    document.body.replaceChildren(a); return true })()`);
  const w = await host.window(label);
  execFileSync('xdotool', ['mousemove', String(w.x + Math.floor(w.width / 2)), String(w.y + Math.floor(w.height / 2)), 'click', '1']);
}

test('a click on a web address the window may not show opens it in the default browser', async () => {
  await host.eval('main', `location.href = 'tavi://localhost/client/app.html'; true`);
  await waitFor(async () => (await host.window('main')).url === 'tavi://localhost/client/app.html', { what: 'the local chat' });
  await host.loaded('main');
  await showChat(host);
  for (const address of ['http://tavi.localhost/client/app.html', `${outside.origin}/`]) {
    const before = host.opened().length;
    await clickLink('main', address);
    await waitFor(() => host.opened().length > before, { what: `the browser given ${address}` });
    assert.equal(host.opened().at(-1), address);
    assert.equal((await host.window('main')).url.split('#')[0], 'tavi://localhost/client/app.html');
  }
  await host.call('quick', { toggle: false });
  await waitFor(async () => (await host.window('quick')).visible, { what: 'quick shown' });
  const before = host.opened().length;
  await clickLink('quick', 'http://tavi.localhost/quick.html');
  await waitFor(() => host.opened().length > before, { what: 'the browser given the impostor' });
  assert.equal(host.opened().at(-1), 'http://tavi.localhost/quick.html');
  assert.equal((await host.window('quick')).url, 'tavi://localhost/quick.html?after=1');
  assert.deepEqual(impostor.requests, []);
  await host.call('quick', { toggle: true });
  for (const label of ['main', 'quick']) {
    await host.eval(label, 'location.reload(); true');
    await host.loaded(label);
  }
});

test('the service page in the chat always carries one "В приложение" button', async () => {
  await host.eval('main', `location.href = ${JSON.stringify(service.origin + '/app.html')}; true`);
  await waitFor(async () => (await host.window('main')).url === `${service.origin}/app.html`, { what: 'service page' });
  await waitFor(() => host.eval('main', 'document.querySelectorAll("#local18").length === 1'), { what: 'button added' });
  await host.eval('main', 'window.redraw(); true');
  await waitFor(() => host.eval('main', 'document.querySelectorAll(".bar #local18").length === 1'), { what: 'button added again' });
  assert.equal(await host.eval('main', 'document.querySelector("#local18").textContent'), 'В приложение');
  // The outside sign-in page gets neither the button nor the style hook.
  await host.eval('main', `document.querySelector("#local18").click(); true`);
  // The local chat takes the sign-in from ?login=1 and tidies its address.
  await waitFor(async () => (await host.window('main')).url.startsWith('tavi://localhost/client/app.html'), { what: 'back to the local chat' });
  await host.loaded('main');
  assert.equal(await host.eval('main', 'typeof window.taviAppearance15'), 'function');
});

test('the mascot window is transparent around its drawing', async () => {
  const file = screenshot('desktop');
  const outsideMascot = pixel(file, 1762 - 6, 922 - 6);
  assert.deepEqual(pixel(file, 1762 + 2, 922 + 2), outsideMascot, 'the window corner shows the desktop');
  assert.deepEqual(pixel(file, 1762 + 101, 922 + 101), outsideMascot, 'the far corner too');
  const [r, g, b] = pixel(file, 1762 + 52, 922 + 30);
  assert.ok(b > 180 && r < 140, `the star is drawn in blue, got ${r},${g},${b}`);
});
