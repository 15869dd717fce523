// The Telegram kit: its size, what it costs at chat start (it should be nothing), and in the real
// chat window the time to load it when the screen first opens and to start a client up to its
// first WebSocket (the crypto code loaded and set up), over fresh page loads.
// Run on a display: scripts/xsession node bench/telegram.mjs [ROUNDS]   (uses $TAVI_BUILD or build)
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { startHost, waitFor } from '../tests/e2e/harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.env.TAVI_BUILD || 'build');
const rounds = Number(process.argv[2] || 5);
const kit = path.join(build, 'kits/client/kits68/telegram55.js');
const wasm = path.join(root, 'node_modules/@mtcute/wasm/mtcute.wasm');
const kb = (n) => (n / 1024).toFixed(0) + ' KiB';
console.log(`telegram55.js ${kb(statSync(kit).size)} (gzip ${kb(gzipSync(readFileSync(kit)).length)}), mtcute.wasm ${kb(statSync(wasm).size)}`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const host = await startHost();
try {
  await host.loaded('main');
  await host.call('chat', { toggle: false });
  const load = [];
  const start = [];
  for (let i = 0; i < rounds; i++) {
    // The old page carries a mark until the new one has replaced it.
    if (i) await host.eval('main', 'window.old55 = true; location.reload(); true').catch(() => {});
    await waitFor(() => host.eval('main', '!window.old55 && document.readyState === "complete" && !document.getElementById("boot15") && !!window.load68').catch(() => false),
      { timeout: 30000, what: 'the first render' });
    const atStart = await host.eval('main', `[typeof window.TaviTelegram55, !!document.querySelector('script[src*="telegram55"]')]`);
    if (atStart[0] !== 'undefined' || atStart[1]) throw new Error('the kit was loaded at chat start');
    const [a, b] = await host.eval('main', `(async () => {
      const t0 = performance.now();
      await load68('telegram55');
      const t1 = performance.now();
      const Socket = window.WebSocket;
      let opened;
      const first = new Promise((r) => { opened = r; });
      window.WebSocket = class extends Socket { constructor(u, p) { super(u, p); opened(); } };
      const c = TaviTelegram55.create({ apiId: 12345, apiHash: '0123456789abcdef0123456789abcdef' });
      c.connect().catch(() => {});
      await first;
      const t2 = performance.now();
      window.WebSocket = Socket;
      c.destroy().catch(() => {});
      return [t1 - t0, t2 - t1];
    })()`);
    load.push(a);
    start.push(b);
  }
  console.log(`chat start: kit not loaded (0 B, 0 ms) in ${rounds} of ${rounds} page loads`);
  console.log(`first open: load ${median(load).toFixed(1)} ms median (max ${Math.max(...load).toFixed(1)}), ` +
    `start to first WebSocket ${median(start).toFixed(1)} ms median (max ${Math.max(...start).toFixed(1)}), ${rounds} page loads`);
} finally {
  await host.stop();
}
