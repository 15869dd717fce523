// What the pages drop is handed back by the web process at the host's next check, in the
// sandbox the companion runs in by default. Dirty memory: the clean part moves with what else
// runs on the machine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, waitFor } from './harness.mjs';
import { tree, name, dirtyKb } from './procs.mjs';

let host;
const webMb = () => tree(host.child.pid).filter((p) => name(p).startsWith('WebKitWebProces'))
  .reduce((a, p) => a + dirtyKb(p), 0) / 1024;

before(async () => {
  host = await startHost({ env: { TAVI_RELEASE_SECONDS: '3' } });
  for (const label of ['mascot', 'main', 'quick']) await host.loaded(label);
});

after(async () => {
  await host?.stop();
});

// Each batch lives across several of the engine's young collections before it is dropped,
// as a question's data does, so only a full collection frees it.
const rolling = `(async () => {
  const kept = [];
  for (let k = 0; k < 300; k++) {
    const batch = [];
    for (let i = 0; i < 400; i++) {
      const p = document.createElement('p');
      p.textContent = 'строка ' + k + ' ' + i;
      batch.push({ k, i, p, text: 'текст '.repeat(8) + i });
    }
    kept.push(batch);
    if (kept.length > 20) kept.shift();
    await new Promise((r) => setTimeout(r, 10));
  }
  return true;
})()`;

const settled = () => waitFor(async () => {
  const a = webMb();
  await new Promise((r) => setTimeout(r, 1000));
  const b = webMb();
  return Math.abs(a - b) < 2 ? b : null;
}, { what: 'web process settled', timeout: 30000 });

test('page data dropped after use is given back at the next check', async () => {
  const rest = await settled();
  // Without the checks the web process stays 35-40 MB above its rest here.
  assert.equal(await host.eval('main', rolling), true);
  await waitFor(() => webMb() < rest + 12, {
    what: 'the web process back near its memory at rest', timeout: 30000,
  });
});

// The engine keeps the code it compiled for every script for the process's life: 3 000
// distinct hooks leave the web process ~40 MB above its rest until the pages have been quiet
// through one check. WebKit's own pressure poll may drop some of it while they run, so what
// was there is taken at its highest.
test('code compiled while the pages were busy is dropped once they rest', async () => {
  const rest = await settled();
  let peak = 0;
  for (let k = 0; k < 3000; k++) {
    await host.eval('main', `(() => { let s = ${k}, t = 1;
      for (let i = 0; i < 1000; i++) s = (s * 31 + i * ${k % 97}) | 0;
      for (let i = 0; i < 1000; i++) t = (t * 17 + s + i * ${k % 89}) | 0;
      for (let i = 0; i < 1000; i++) s = (s ^ (t + i * ${k % 83})) | 0;
      return [s, t, String(s + t).length, { s, t }].length + (s | 1); })()`);
    if (k % 100 === 99) peak = Math.max(peak, webMb());
  }
  assert.ok(peak > rest + 15, `the compiled code is there to drop (at most ${(peak - rest).toFixed(1)} MB above the rest)`);
  await waitFor(() => webMb() < rest + 10, {
    what: 'the web process back near its memory at rest', timeout: 30000,
  });
});

// Its 3D preview brings the GL stack into the process that draws it, some 40 MB.
test('closing the studio gives back what it brought', async () => {
  const rest = await settled();
  await host.call('open_studio');
  await waitFor(async () => (await host.window('appearance'))?.visible, { what: 'studio open' });
  await host.loaded('appearance');
  await waitFor(() => webMb() > rest + 20, { what: 'the studio drawn with its preview' });
  await host.call('hide_panel', { label: 'appearance' });
  await waitFor(() => webMb() < rest + 8, { what: 'the web processes back near their memory at rest', timeout: 30000 });
});

// Every new web view leaves some 20 KB in GTK and WebKit that never come back: 300 opens
// grew the host by ~6 MB while it made a new view each time.
test('opening and closing the studio again and again leaves the host as it was', async () => {
  const hostMb = () => dirtyKb(host.child.pid) / 1024;
  const round = async () => {
    await host.call('open_studio');
    await waitFor(async () => (await host.window('appearance'))?.visible, { what: 'studio open' });
    await host.call('hide_panel', { label: 'appearance' });
  };
  for (let i = 0; i < 20; i++) await round();
  const start = hostMb();
  for (let i = 0; i < 300; i++) await round();
  assert.ok(hostMb() < start + 2, `the host grew from ${start.toFixed(1)} to ${hostMb().toFixed(1)} MB`);
  // The studio still opens with a page of its own, drawn and working.
  await host.call('open_studio');
  await host.loaded('appearance');
  assert.equal(await host.eval('appearance', 'document.readyState'), 'complete');
  await host.call('hide_panel', { label: 'appearance' });
});
