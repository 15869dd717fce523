// Bad input at start: the companion still starts, says so once, and writes nothing of the user's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { startHost, waitFor } from './harness.mjs';

const cases = [
  { name: 'a malformed settings file', opts: { settings: '{"service_origin": ' }, line: /повреждён/ },
  { name: 'a service origin with a path', opts: { settings: '{"service_origin":"http://127.0.0.1:9/x/"}' }, line: /сокращён до http:\/\/127\.0\.0\.1:9$/m, origin: 'http://127.0.0.1:9' },
  { name: 'a folder as the start-up argument', opts: { args: ['/tmp'] }, line: /«\/tmp» не файл/ },
  { name: 'a missing start-up argument', opts: { args: ['/nonexistent/x.txt'] }, line: /не файл/ },
  { name: 'a session bus that is gone', opts: { env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } }, line: /сеансовая шина D-Bus недоступна/ },
  { name: 'a Wayland session', opts: { env: { WAYLAND_DISPLAY: 'wayland-tavi-test', XDG_SESSION_TYPE: 'wayland' } }, line: /сеанс Wayland: Тави работает через XWayland/ },
];

for (const c of cases) {
  test(`the companion starts despite ${c.name}`, async () => {
    const host = await startHost(c.opts);
    try {
      await host.loaded('mascot');
      await host.loaded('main');
      const w = await host.windows();
      assert.equal(w.mascot.visible && w.main.exists && w.quick.exists, true);
      await waitFor(() => c.line.test(host.stderr), { what: 'the warning line' });
      assert.equal(host.stderr.split('\n').filter((l) => c.line.test(l)).length, 1);
      if (c.origin) assert.equal(await host.eval('main', 'window.taviOrigin'), c.origin);
      assert.deepEqual(readdirSync(host.home).sort(), ['cache', 'config', 'control.sock', 'data']);
    } finally {
      await host.stop();
    }
  });
}

// Pages of one web process parse in turn: the chat and the panel wait for the mascot's page.
test('the chat window and the quick panel start loading once the mascot has loaded', async () => {
  const host = await startHost();
  try {
    const at = (label, field) => waitFor(() => host.eval(label, `(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.${field} : null;
    })()`), { what: `${label}'s ${field}` });
    const mascotLoaded = await at('mascot', 'loadEventEnd');
    for (const label of ['main', 'quick']) {
      const started = await at(label, 'fetchStart');
      assert.ok(started >= mascotLoaded - 1, `${label} started ${(mascotLoaded - started).toFixed(1)} ms before the mascot had loaded`);
    }
  } finally {
    await host.stop();
  }
});
