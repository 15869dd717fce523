// The companion on a virtual display: starts it, opens each window in turn, writes a
// screenshot of each to a folder, then keeps it running until interrupted.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startHost, waitFor } from '../tests/e2e/harness.mjs';

const folder = path.resolve(process.env.TAVI_SHOTS || 'build/screenshots');
mkdirSync(folder, { recursive: true });
const host = await startHost({ args: process.argv.slice(2), isolated: false });
const shot = (name) => execFileSync('import', ['-window', 'root', path.join(folder, `${name}.png`)]);

// A few drawn frames of the page, so what the window shows is on the screen.
const drawn = async (label) => {
  for (let i = 0; i < 4; i++) await host.eval(label, 'new Promise((done) => requestAnimationFrame(() => done(true)))');
};

await host.loaded('mascot');
await drawn('mascot');
shot('mascot');
for (const [name, show, label, after] of [
  ['quick', () => host.call('quick', { toggle: false }), 'quick'],
  ['studio', () => host.call('open_studio'), 'appearance', () => host.call('hide_panel', { label: 'appearance' })],
  ['chat', () => host.call('chat', { toggle: false }), 'main'],
]) {
  await show();
  await waitFor(async () => (await host.window(label))?.visible, { what: `${label} shown` });
  await host.loaded(label);
  await drawn(label);
  shot(name);
  await after?.();
}
console.log(`Тави работает на виртуальном экране ${process.env.DISPLAY}; снимки окон: ${folder}`);
console.log('Ctrl+C завершает.');
process.stdin.resume();
const stop = async () => {
  await host.stop();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
