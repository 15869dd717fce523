// The quick panel's own cost per screen-task step, without the model: the screenshot (the
// host's capture and the page's scaling and encoding), the relay through the chat window to
// the service's scripted model, which answers at once, the step's checks, the second look at
// the screen, and the start of the host's action. The host's fixed 330 ms settle before each
// capture and the 700 ms preview of an autonomous step are waits by design and left out.
// Run on a display: scripts/xsession node bench/screen_step.mjs [STEPS]
import { startHost } from '../tests/e2e/harness.mjs';
import { startService, signInWithPanel } from '../tests/service/service.mjs';

const steps = Number(process.argv[2] || 30);
const PER_TASK = 5;  // six requests: five actions and the closing answer
const SETTLE = 330;
const PREVIEW = 700;

// Clicks on the bare desktop, each at another point so that none is a repeat.
const click = (k) => JSON.stringify({ action: 'click', reason: 'Шаг ' + k, risk: 'normal', x: 0.02 + k * 0.004, y: 0.45 });

const service = await startService();
const host = await startHost({ env: { service_origin: service.base } });
try {
  await signInWithPanel(host, service);
  await host.call('hide_panel', { label: 'main' });
  // Every call the loop makes to the host and the relay, with when it began and ended.
  await host.eval('quick', `(() => {
    window.benchLog = [];
    const watch = (what, f) => (...args) => {
      const entry = { what: what(...args), start: performance.now() };
      benchLog.push(entry);
      return f(...args).finally(() => { entry.end = performance.now(); });
    };
    panel.captureScreen = watch(() => 'capture', panel.captureScreen);
    panel.visualStep = watch((a) => a.op, panel.visualStep);
    api = watch((action) => action, api);
    prompt14 = async () => true;
    return true;
  })()`);
  const tasks = Math.ceil(steps / PER_TASK);
  for (let t = 0; t < tasks; t++) {
    await service.replies([...Array.from({ length: PER_TASK }, (_, k) => click(t * PER_TASK + k)), JSON.stringify({ action: 'done', reason: 'Готово' })]);
    const result = await host.eval('quick', `(async () => {
      panel.setMode('allow');
      panel.setScreen(true);
      await panel.screenTask('открой окно номер ${t}');
      return document.getElementById('answer').textContent;
    })()`);
    if (result !== 'Готово') throw new Error('the task ended with ' + result);
  }
  const log = await host.eval('quick', 'benchLog');
  // One step: capture, chat, capture again, the action.
  const rows = [];
  for (let i = 0; i < log.length; i++) {
    const [a, chat, b, act] = log.slice(i, i + 4);
    if (a?.what !== 'capture' || chat?.what !== 'chat' || b?.what !== 'capture' || act?.what !== 'click') continue;
    const capture = a.end - a.start - SETTLE;
    const relay = chat.end - chat.start;
    const look = act.start - chat.end - PREVIEW - SETTLE;
    rows.push({ capture, relay, look, own: act.start - a.start - 2 * SETTLE - PREVIEW });
    i += 3;
  }
  const median = (key) => {
    const v = rows.map((r) => r[key]).sort((x, y) => x - y);
    return v[Math.floor(v.length / 2)].toFixed(1);
  };
  const worst = Math.max(...rows.map((r) => r.own)).toFixed(1);
  console.log(`screen-task step, the panel's own cost over ${rows.length} steps (medians): capture with scaling and encoding ${median('capture')} ms, ` +
    `relay to the scripted model and back ${median('relay')} ms, ` +
    `checks, second look and start of the action ${median('look')} ms; per step ${median('own')} ms (max ${worst} ms)`);
} finally {
  await host.stop();
  await service.stop();
}
