// Enter to answer shown in the real quick panel: the time from the Enter key event to the
// frame after the answer is in the document. First local answers, then questions to the
// service's scripted model, which answers at once, so what is measured is the panel's own
// road: relay, chat page, cloud_api, curl, the service, and back.
// Last, the first question after the pages rested, when the web process has dropped the code
// it compiled for them (a second companion whose checks come every 3 s instead of every
// minute, so a rest is seconds long).
// Run on a display: scripts/xsession node bench/quick.mjs [LOCAL_ROUNDS] [MODEL_ROUNDS] [RESTS]
import { startHost } from '../tests/e2e/harness.mjs';
import { startService, signInWithPanel } from '../tests/service/service.mjs';

const local = Number(process.argv[2] || 200);
const model = Number(process.argv[3] || 50);
const rests = Number(process.argv[4] ?? 5);

// Each round sets the field, sends Enter and waits until the answer reads `want(i)`.
const rounds = (count, question, want) => `(async () => {
  const field = document.getElementById('ask');
  const answer = document.getElementById('answer');
  const times = [];
  for (let i = 0; i < ${count}; i++) {
    field.value = (${question})(i);
    const want = (${want})(i);
    const start = performance.now();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    while (answer.textContent.trim() !== want) await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => requestAnimationFrame(() => r()));
    times.push(performance.now() - start);
  }
  return times;
})()`;

function report(what, list) {
  const times = list.sort((a, b) => a - b);
  const at = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(2);
  console.log(`quick panel, ${what}, Enter to answer drawn over ${times.length} questions: median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms`);
}

const service = await startService();
let host = await startHost({ env: { service_origin: service.base } });
try {
  await signInWithPanel(host, service);
  report('local answer', await host.eval('quick', rounds(local, '(i) => (i + 1) + ",5 × 4"', '(i) => String((i + 1.5) * 4)')));
  // The scripted model echoes the question; the first question also warms the road up.
  await host.eval('quick', rounds(1, '() => "разогрев"', '() => "Эхо: разогрев"'));
  report('scripted model through the chat window and the service',
    await host.eval('quick', rounds(model, '(i) => "вопрос номер " + i', '(i) => "Эхо: вопрос номер " + i')));
  await host.stop();
  host = null;
  // A fresh companion per rest: a single question after it is too quiet a minute to be
  // followed by another deep release.
  const warm = [], after = [];
  for (let k = 0; k < rests; k++) {
    host = await startHost({ env: { service_origin: service.base, TAVI_RELEASE_SECONDS: '3' } });
    await signInWithPanel(host, service);
    warm.push(...(await host.eval('quick', rounds(20, '(i) => "разогрев " + i', '(i) => "Эхо: разогрев " + i'))).slice(10));
    // Two checks: the busy one, then the quiet one that drops the compiled code.
    await new Promise((r) => setTimeout(r, 7000));
    after.push(...(await host.eval('quick', rounds(1, '() => "после отдыха"', '() => "Эхо: после отдыха"'))));
    await host.stop();
    host = null;
  }
  if (rests > 0) {
    report('scripted model, warm (checks every 3 s)', warm);
    report('scripted model, the first question after a rest', after);
  }
} finally {
  await host?.stop();
  await service.stop();
}
