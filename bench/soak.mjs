// A soak of the whole companion against the scripted service: quick questions, chat sends,
// mascot moods and clicks, studio opens and sync rounds, back to back, while the summed memory
// (PSS) of the host and every process below it is sampled every 30 s. It prints each sample
// and the slope of a least-squares line through them, and fails nothing itself.
// Run on a display: scripts/xsession node bench/soak.mjs [MINUTES]
import { startHost, waitFor } from '../tests/e2e/harness.mjs';
import { startService, signInWithPanel } from '../tests/service/service.mjs';
import { tree, pss } from '../tests/e2e/procs.mjs';

const minutes = Number(process.argv[2] || 60);
const every = 30000;

const summed = (root) => tree(root).reduce((kb, pid) => kb + pss(pid), 0) / 1024;

// Sends one question from the panel and waits until its answer is drawn.
const quickQuestion = (i) => `(async () => {
  const field = document.getElementById('ask');
  const answer = document.getElementById('answer');
  field.value = 'вопрос ' + ${i};
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  const until = Date.now() + 15000;
  while (answer.textContent.trim() !== 'Эхо: вопрос ' + ${i}) {
    if (Date.now() > until) return answer.textContent.trim().slice(0, 120) || 'no answer';
    await new Promise((r) => setTimeout(r, 5));
  }
  return true;
})()`;

// One message in the chat window's current thread, a fresh thread every ten.
const chatSend = (i) => `(async () => {
  if (${i} % 10 === 0) start();
  const rows = () => document.querySelectorAll('.pair68').length;
  const before = rows();
  const area = document.querySelector('#composer textarea');
  area.value = 'сообщение ' + ${i};
  area.dispatchEvent(new Event('input', { bubbles: true }));
  await send();
  const until = Date.now() + 15000;
  while (busy || rows() === before) {
    if (Date.now() > until) return 'no answer';
    await new Promise((r) => setTimeout(r, 5));
  }
  return true;
})()`;

const service = await startService();
const host = await startHost({ env: { service_origin: service.base } });
const counts = { quick: 0, chat: 0, mascot: 0, studio: 0, sync: 0 };
const failed = {};
// One step of a round: a failure is counted and told once, and the soak goes on.
async function step(what, run) {
  let outcome;
  try {
    outcome = await run();
  } catch (e) {
    outcome = e.message;
  }
  if (outcome === true) return counts[what]++;
  if (!failed[what]) console.log(`  ${what} failed: ${String(outcome).slice(0, 200)}`);
  failed[what] = (failed[what] || 0) + 1;
}
const samples = [];
try {
  await signInWithPanel(host, service);

  const t0 = Date.now();
  const sample = () => {
    const s = { minute: (Date.now() - t0) / 60000, mb: summed(host.child.pid) };
    samples.push(s);
    console.log(`${s.minute.toFixed(1).padStart(6)} min  ${s.mb.toFixed(1).padStart(8)} MB  ` +
      Object.entries(counts).map(([k, v]) => `${k} ${v}`).join(', '));
  };
  sample();
  let next = t0 + every;
  for (let i = 0; Date.now() - t0 < minutes * 60000; i++) {
    await step('quick', () => host.eval('quick', quickQuestion(i)));
    await step('chat', () => host.eval('main', chatSend(i)));
    await step('mascot', () => host.eval('mascot', `window.mood?.(${JSON.stringify(['happy', 'thinking', 'idle'][i % 3])}); true`));
    if (i % 5 === 0) {
      await step('sync', () => host.eval('main', `(async () => { const p = await route18('sync', { action: 'pull', rev: 0 });
        await route18('sync', { action: 'push', rev: p.rev || 0, data: { round: ${i} } }); return true })()`));
    }
    if (i % 20 === 0) {
      await step('studio', async () => {
        await host.call('open_studio');
        await waitFor(async () => (await host.window('appearance')).visible, { what: 'studio open' });
        await host.call('hide_panel', { label: 'appearance' });
        await host.call('quick', { toggle: false });
        return true;
      });
    }
    if (Date.now() >= next) {
      sample();
      next += every;
    }
  }
  sample();
} finally {
  await host.stop();
  await service.stop();
}

// Least squares through the samples: MB per hour.
const n = samples.length;
const mx = samples.reduce((a, s) => a + s.minute, 0) / n;
const my = samples.reduce((a, s) => a + s.mb, 0) / n;
const sxy = samples.reduce((a, s) => a + (s.minute - mx) * (s.mb - my), 0);
const sxx = samples.reduce((a, s) => a + (s.minute - mx) ** 2, 0);
const slope = sxx > 0 ? (sxy / sxx) * 60 : 0;
console.log(`soak: ${minutes} min, ${counts.quick} quick questions, ${counts.chat} chat sends, ${counts.sync} sync rounds, ` +
  `${counts.studio} studio opens, failed ${JSON.stringify(failed)}; summed PSS ${samples[0].mb.toFixed(1)} → ${samples[n - 1].mb.toFixed(1)} MB, slope ${slope.toFixed(1)} MB per hour`);
