// A combination held by another client: the companion starts and the other two still work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, waitFor, startTool } from './harness.mjs';

const key = (combo) => execFileSync('xdotool', ['key', combo]);

test('with Alt+Space held by another client the other two combinations still work', async () => {
  const holder = await startTool('tavi-hold-key', [], 'held');
  const host = await startHost();
  try {
    for (const label of ['mascot', 'quick']) await host.loaded(label);
    assert.match(host.stderr, /Alt\+Space занято/);
    await host.eval('quick', 'window.got = []; window.taviSelection = (t) => window.got.push(t); true');
    key('alt+shift+space');
    await waitFor(async () => (await host.window('quick')).visible, { what: 'quick shown by Alt+Shift+Space' });
    const app = await startTool('tavi-text-app', ['entry', 'ещё'], 'ready');
    key('alt+shift+x');
    await waitFor(() => host.eval('quick', 'window.got.includes("ещё")'), { what: 'grab with Alt+Space taken' });
    app.stop();
  } finally {
    await host.stop();
    holder.stop();
  }
});
