// The sixty local tools on their samples in the real chat window (median and p95 per call of
// each tool, and the slowest tool), and the skill store drawn with every card: the ten
// built-in skills and OWN user skills.
// Run on a display: scripts/xsession node bench/tools.mjs [ROUNDS] [OWN]
import { startHost, waitFor, showChat } from '../tests/e2e/harness.mjs';

const rounds = Number(process.argv[2] || 2000);
const own = Number(process.argv[3] || 200);

const host = await startHost();
try {
  await host.loaded('main');
  await waitFor(() => host.eval('main', '!document.getElementById("boot15") && !!dbKey'), { what: 'the first render' });
  await showChat(host);
  // The web process's clock is coarse: each tool is timed over batches of calls, and the
  // figure is the median batch divided by its size.
  const tools = await host.eval('main', `(() => {
    const out = [];
    for (let i = 0; i < 60; i++) {
      const sample = TOOLS[i].sample;
      for (let k = 0; k < 50; k++) run(i, sample);
      const batches = [];
      for (let b = 0; b < 9; b++) {
        const t = performance.now();
        for (let k = 0; k < ${rounds}; k++) run(i, sample);
        batches.push((performance.now() - t) / ${rounds});
      }
      batches.sort((a, b) => a - b);
      out.push([i, TOOLS[i].name, batches[4], batches[8]]);
    }
    return out;
  })()`);
  const slowest = tools.reduce((a, b) => (b[2] > a[2] ? b : a));
  const medians = tools.map((t) => t[2]).sort((a, b) => a - b);
  const all = medians.reduce((a, b) => a + b, 0) / medians.length;
  console.log(`local tools, sixty on their samples, 9 batches of ${rounds} calls each: median per call over the sixty ${(medians[30] * 1000).toFixed(2)} µs, mean ${(all * 1000).toFixed(2)} µs; slowest tool ${slowest[0]} «${slowest[1]}» ${(slowest[2] * 1000).toFixed(2)} µs (worst batch ${(slowest[3] * 1000).toFixed(2)} µs)`);

  const store = await host.eval('main', `(async () => {
    db.created = Array.from({ length: ${own} }, (_, k) => ({ id: 'bench-' + k, title: 'Навык ' + k, text: 'Шаблон {текст} номер ' + k, icon: '📚', ai: k % 2 === 0 }));
    location.hash = '#store';
    const times = [];
    for (let k = 0; k < 40; k++) {
      const t = performance.now();
      render();
      document.getElementById('cards57').getBoundingClientRect();
      await new Promise((r) => requestAnimationFrame(() => r()));
      times.push(performance.now() - t);
    }
    const cards = document.querySelectorAll('#cards57 .card57').length;
    times.sort((a, b) => a - b);
    return [cards, times[times.length >> 1], times[Math.floor(times.length * 0.95)]];
  })()`);
  console.log(`skill store drawn with all ${store[0]} cards (route render to the next frame, 40 rounds): median ${store[1].toFixed(1)} ms, p95 ${store[2].toFixed(1)} ms`);
} finally {
  await host.stop();
}
