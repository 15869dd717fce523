// Enter to answer shown in the real quick panel, for a local answer: the time from the Enter
// key event to the frame after the answer is in the document, over many questions.
// Run on a display: scripts/xsession node bench/quick.mjs [ROUNDS]
import { startHost } from '../tests/e2e/harness.mjs';

const rounds = Number(process.argv[2] || 200);
const host = await startHost();
try {
  await host.loaded('quick');
  await host.call('quick', { toggle: false });
  const script = `(async () => {
    const field = document.getElementById('ask');
    const answer = document.getElementById('answer');
    const times = [];
    for (let i = 0; i < ${rounds}; i++) {
      field.value = (i + 1) + ',5 × 4';
      const want = String((i + 1.5) * 4);
      const start = performance.now();
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      while (answer.textContent.trim() !== want) await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(() => r()));
      times.push(performance.now() - start);
    }
    return times;
  })()`;
  const times = (await host.eval('quick', script)).sort((a, b) => a - b);
  const at = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(2);
  console.log(`quick panel, local answer, Enter to answer drawn over ${times.length} questions: median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms`);
} finally {
  await host.stop();
}
