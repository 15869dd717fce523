// Pages calling the host through the bridge, and the relay from the quick panel to the chat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startServer, startImpostor, waitFor, xWindow, xprop } from './harness.mjs';

let host, service, outside, impostor;

const invoke = (label, command, args) =>
  host.eval(label, `window.taviHost.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then((v) => ({ value: v }), (e) => ({ error: e }))`);

// The quick panel keeps every "tavi-reply" it hears.
const listenReplies = () => host.eval('quick', 'window.replies = []; window.taviHost.listen("tavi-reply", (e) => window.replies.push(e.payload)); true');
const replyFor = (id) => waitFor(() => host.eval('quick', `window.replies.find((r) => r.id === ${JSON.stringify(id)}) || null`), { what: `reply ${id}` });

const framePage = `<!doctype html><script>
  const tried = [typeof window.webkit?.messageHandlers?.tavi, typeof window.taviHost];
  const reply = { target: 'quick', event: 'tavi-reply', payload: { id: 'frame' } };
  try { parent.taviHost.emit(reply.target, reply.event, reply.payload); tried.push('parent reached'); } catch (e) { tried.push('parent blocked'); }
  try { parent.document.dispatchEvent(new CustomEvent('tavi-bridge-call', { detail: JSON.stringify({ id: 1, message: { emit: reply } }) })); tried.push('document reached'); } catch (e) { tried.push('document blocked'); }
  parent.postMessage(tried, '*');
</script>`;

// Another local process's page at the name WebKit sends to loopback: it tries the commands
// that reach the user's files, session and keys, and keeps what they answered.
const impostorPage = `<!doctype html><script>
  window.answers = Promise.all(['locate', 'cloud_api', 'telegram_config', 'save_parcel', 'pet_action'].map((c) =>
    window.taviHost ? window.taviHost.invoke(c, {}).then((v) => 'answered', (e) => e) : 'no bridge'));
</script>`;

before(async () => {
  outside = await startServer({ '/frame.html': framePage, '/login': '<!doctype html><title>sign in</title>' });
  impostor = await startImpostor({ '/client/app.html': impostorPage });
  const redirect = (to) => () => ({ status: 302, type: 'text/plain', body: '', headers: { Location: to } });
  service = await startServer({
    '/app.html': '<!doctype html><title>Тави AI</title><div class="bar"></div>',
    '/connect': redirect(`${outside.origin}/login`),
    '/connect-local': redirect('http://tavi.localhost/client/app.html'),
  });
  host = await startHost({ env: { service_origin: service.origin, ...impostor.env } });
  await host.loaded('mascot');
  await host.loaded('quick');
  await host.loaded('main');
});

after(async () => {
  await host?.stop();
  await service?.close();
  await outside?.close();
  await impostor?.close();
});

test('the mascot opens the quick panel beside itself', async () => {
  assert.deepEqual(await invoke('mascot', 'pet_action', { action: 'open' }), { value: null });
  const q = await waitFor(async () => {
    const w = await host.window('quick');
    return w.visible && w.x === 1762 - 438 - 12 ? w : null;
  }, { what: 'quick beside the mascot' });
  assert.equal(q.y, 922 + 52 - 34);
});

test('the panel grows and folds and stays beside the mascot', async () => {
  await invoke('quick', 'widget_action', { action: 'grow' });
  await waitFor(async () => {
    const w = await host.window('quick');
    return w.height === 410 && w.width === 438 && w.x === 1312 && w.y === 1080 - 410;
  }, { what: 'grown panel in place' });
  await invoke('quick', 'widget_action', { action: 'fold' });
  await waitFor(async () => {
    const w = await host.window('quick');
    return w.height === 68 && w.y === 940;
  }, { what: 'folded panel in place' });
});

test('unpin and pin change always-on-top of the three windows', async () => {
  await host.call('open_studio');
  await waitFor(async () => (await host.window('appearance')).visible, { what: 'studio' });
  await host.loaded('appearance');
  const above = async () => Object.values(await host.windows()).filter((w) => w.exists && w.label !== 'main').map((w) => w.keep_above);
  await invoke('quick', 'widget_action', { action: 'unpin' });
  assert.deepEqual(await above(), [false, false, false]);
  assert.equal((await host.value({ op: 'state' })).pin, false);
  await waitFor(() => !/_NET_WM_STATE_ABOVE/.test(xprop(xWindow('Тави'), '_NET_WM_STATE')), { what: 'mascot not above' });
  // The studio closes itself: its page is gone before any answer could reach it. It asks once
  // this script's own result is on its way, which would not come back from a page gone.
  await host.eval('appearance', `setTimeout(() => window.taviHost.invoke('panel_action', { action: 'close' })); true`);
  await waitFor(async () => !(await host.window('appearance')).exists, { what: 'studio closed' });
  await host.call('open_studio');  // built again, reading the flag
  await waitFor(async () => (await host.window('appearance')).visible, { what: 'studio again' });
  assert.equal((await host.window('appearance')).keep_above, false);
  await invoke('quick', 'widget_action', { action: 'pin' });
  assert.deepEqual(await above(), [true, true, true]);
  await waitFor(() => /_NET_WM_STATE_ABOVE/.test(xprop(xWindow('Тави'), '_NET_WM_STATE')), { what: 'mascot above' });
  await host.call('hide_panel', { label: 'appearance' });
});

test('a relay request from the panel is answered by the chat page', async () => {
  await listenReplies();
  await host.eval('main', `window.route18 = async (action, data) => ({ code: 'c1', visionReady: false, profile: { enabled: true, memory: 'x' }, identity: { nickname: 'Тест', email: 'e' }, seen: [action, data] }); true`);
  assert.deepEqual(await invoke('quick', 'relay', { request: { action: 'state', data: {}, id: 'r1' } }), { value: null });
  assert.deepEqual(await replyFor('r1'), { id: 'r1', value: { visionReady: false, code: 'c1', profile: { enabled: true }, identity: { nickname: 'Тест' } } });
  await invoke('quick', 'relay', { request: { action: 'models', data: { q: '"</script>\u2028' }, id: 'r2' } });
  assert.deepEqual((await replyFor('r2')).value.seen, ['models', { q: '"</script>\u2028' }]);
  assert.deepEqual(await invoke('quick', 'relay', { request: { action: 'export', id: 'r3' } }), { error: 'Недоступно' });
  assert.deepEqual(await invoke('mascot', 'relay', { request: { action: 'state', id: 'r4' } }), { error: 'Недоступно' });
});

// A page keeps every distinct script text it runs; the host's hooks are fixed texts, so
// hundreds of requests with different data give no page a new one.
test('relays, replies and moods with changing data leave every page with the scripts it had', async () => {
  const storm = (from, to) => host.eval('quick', `(async () => {
    for (let i = data.from; i < data.to; i++) {
      await window.taviHost.invoke('relay', { request: { action: 'state', data: { n: i, text: 'вопрос ' + i }, id: 'storm' + i } });
      await window.taviHost.invoke('widget_action', { action: i % 2 ? 'happy' : 'thinking' });
    }
    const until = Date.now() + 15000;
    while (!window.replies.some((r) => r.id === 'storm' + (data.to - 1)) && Date.now() < until) await new Promise((r) => setTimeout(r, 5));
    return new Set(window.replies.map((r) => r.id).filter((id) => String(id).startsWith('storm'))).size;
  })()`, { from, to });
  const scripts = async () => (await host.value({ op: 'state' })).scripts;
  await listenReplies();
  assert.equal(await storm(0, 2), 2);
  const before = await scripts();
  assert.equal(await storm(2, 502), 502);
  assert.deepEqual(await scripts(), before);
});

test('the service chat page answers the relay too, and only to the panel', async () => {
  await host.eval('main', `location.href = ${JSON.stringify(service.origin + '/app.html')}; true`);
  await waitFor(async () => (await host.window('main')).url === `${service.origin}/app.html`, { what: 'service page' });
  await host.loaded('main');
  await host.eval('main', `window.route18 = async () => ({ code: 'svc' }); true`);
  await invoke('quick', 'relay', { request: { action: 'state', data: {}, id: 's1' } });
  assert.equal((await replyFor('s1')).value.code, 'svc');
  const refused = await host.eval('main', `window.taviHost.emit('mascot', 'tavi-reply', {}).then(() => 'sent', (e) => e)`);
  assert.equal(refused, 'Недоступно');
  assert.deepEqual(await invoke('main', 'pet_action', { action: 'open' }), { error: 'Команда pet_action недоступна этой странице' });
});

// The chat window shows outside pages only where the service sends it (an integration's consent page).
const sentTo = async (path, where) => {
  await host.eval('main', `location.href = ${JSON.stringify(service.origin + path)}; true`);
  await waitFor(async () => (await host.window('main')).url === where, { what: where });
  await host.loaded('main');
};

test('a page another process serves at http://tavi.localhost is no local page', async () => {
  await sentTo('/connect-local', 'http://tavi.localhost/client/app.html');
  assert.deepEqual(impostor.requests, ['/client/app.html']);
  assert.deepEqual(await host.eval('main', 'window.answers'), ['locate', 'cloud_api', 'telegram_config', 'save_parcel', 'pet_action']
    .map((c) => `Команда ${c} недоступна этой странице`));
  assert.equal(await host.eval('main', `window.taviHost.emit('quick', 'tavi-reply', { id: 'impostor' }).then(() => 'sent', (e) => e)`), 'Недоступно');
});

test('an outside page in the chat window reaches nothing', async () => {
  await sentTo('/connect', `${outside.origin}/login`);
  assert.equal(await host.eval('main', 'typeof window.webkit?.messageHandlers?.tavi'), 'undefined');
  assert.deepEqual(await invoke('main', 'music74', {}), { error: 'Команда music74 недоступна этой странице' });
  assert.equal(await host.eval('main', `window.taviHost.emit('quick', 'tavi-reply', { id: 'fake' }).then(() => 'sent', (e) => e)`), 'Недоступно');
  await invoke('quick', 'relay', { request: { action: 'state', id: 'o1' } }).then((a) => assert.deepEqual(a, { error: 'Войди через основной чат Тави' }));
  await host.eval('main', `location.href = 'tavi://localhost/client/app.html'; true`);
  await waitFor(async () => (await host.window('main')).url === 'tavi://localhost/client/app.html', { what: 'back home' });
  assert.equal(await host.eval('quick', 'window.replies.some((r) => r.id === "fake")'), false);
});

// The bridge is out of reach of frames; the local pages do not even load a frame of another
// origin, so no outside script ever runs inside them.
test('a frame of another origin inside a local page is refused and never loaded', async () => {
  const before = outside.requests.length;
  const refused = await host.eval('main', `new Promise((resolve) => {
      addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective + ' ' + e.blockedURI), { once: true });
      const f = document.createElement('iframe');
      f.src = ${JSON.stringify(outside.origin + '/frame.html')};
      document.body.appendChild(f);
    })`);
  assert.equal(refused, `frame-src ${outside.origin}`);
  await host.eval('main', `window.taviHost.emit('quick', 'tavi-reply', { id: 'after' }).then(() => true)`);
  await replyFor('after');
  assert.equal(await host.eval('quick', 'window.replies.some((r) => r.id === "frame")'), false);
  assert.equal(outside.requests.slice(before).some((u) => u.startsWith('/frame.html')), false);
});

test('dragging the mascot moves it through the window manager and tells the page', async () => {
  const { execFileSync } = await import('node:child_process');
  const xdo = (...args) => execFileSync('xdotool', args.map(String));
  const start = await host.window('mascot');
  await host.eval('mascot', 'window.moves = []; window.petMoved = (...a) => window.moves.push(a); true');
  xdo('mousemove', start.x + 52, start.y + 52);
  xdo('mousedown', 1);
  await host.eval('mascot', `window.taviHost.invoke('pet_action', { action: 'drag' }).then(() => true)`);
  for (let i = 1; i <= 10; i++) xdo('mousemove', start.x + 52 - 30 * i, start.y + 52 - 20 * i);
  xdo('mouseup', 1);
  const moved = await waitFor(async () => {
    const w = await host.window('mascot');
    return w.x <= start.x - 200 && w.y <= start.y - 150 ? w : null;
  }, { what: 'mascot moved by the drag' });
  const last = await waitFor(() => host.eval('mascot', 'window.moves.at(-1) || null'), { what: 'petMoved' });
  assert.equal(last[3], 1, 'scale');
  assert.ok(Math.abs(last[0] - moved.x) <= 30 && Math.abs(last[1] - moved.y) <= 20, `petMoved near ${moved.x},${moved.y}: ${last}`);
  assert.equal(last[4], Math.min(last[0], 1920 - last[0] - 104));
  await host.call('reveal', { centred: false });
  await waitFor(async () => (await host.window('mascot')).x === 1762, { what: 'mascot back in its corner' });
});
