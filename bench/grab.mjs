// Alt+Shift+X to the selected text in the quick panel: from an application on the
// accessibility bus (its selection through AT-SPI) and from one that is not (the X primary
// selection), over ROUNDS presses each.
// Run on a display: scripts/xsession node bench/grab.mjs [ROUNDS]
import { execFileSync } from 'node:child_process';
import { startHost, startTool, waitFor } from '../tests/e2e/harness.mjs';

const rounds = Number(process.argv[2] || 10);
const host = await startHost();
try {
  await host.loaded('quick');
  await host.eval('quick', 'window.got = []; const real = window.taviSelection; window.taviSelection = (t) => { window.got.push([performance.now(), t]); return real(t); }; true');
  for (const [what, env] of [['on the accessibility bus', {}], ['off the accessibility bus', { NO_AT_BRIDGE: '1' }]]) {
    const app = await startTool('tavi-text-app', ['entry', 'выделенный текст'], 'ready', env);
    const times = [];
    try {
      for (let i = 0; i < rounds; i++) {
        const before = await host.eval('quick', 'window.got.length');
        const start = await host.eval('quick', 'performance.now()');
        execFileSync('xdotool', ['key', 'alt+shift+x']);
        const [at] = await waitFor(() => host.eval('quick', `window.got.length > ${before} ? window.got.at(-1) : null`), { what: 'the text' });
        times.push(at - start);
        // The panel hands the focus back so the next press finds the application in front.
        await host.call('hide_panel', { label: 'quick' });
        execFileSync('xdotool', ['search', '--name', '^Тави тест$', 'windowactivate', '--sync']);
      }
    } finally {
      app.stop();
    }
    times.sort((a, b) => a - b);
    console.log(`Alt+Shift+X to the text in the panel, ${what}: median ${times[times.length >> 1].toFixed(0)} ms, min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)} over ${rounds}`);
  }
} finally {
  await host.stop();
}
