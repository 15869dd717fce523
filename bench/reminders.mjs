// The 15 s reminder check in the real chat window with the profile full: 500 reminders, half
// of them overdue and already announced, the daily plan on and the reminders panel open, so a
// pass reads the shown notices, finds nothing new and refreshes the summary line. Prints the
// median and p95 per pass, and the first pass that announces the 250 overdue ones.
// Run on a display: scripts/xsession node bench/reminders.mjs [ROUNDS]
import { startHost, waitFor, showChat } from '../tests/e2e/harness.mjs';

const rounds = Number(process.argv[2] || 200);

const host = await startHost();
try {
  await host.loaded('main');
  await waitFor(() => host.eval('main', '!document.getElementById("boot15") && !!dbKey'), { what: 'the first render' });
  await showChat(host);
  const [first, median, p95, ids] = await host.eval('main', `(() => {
    window.taviQuiet = false;
    window.toast = () => {};
    const now = Date.now();
    profile.tasks = Array.from({ length: 500 }, (_, k) => ({ id: 'bench-' + k, title: 'Дело номер ' + k + ' с обычным названием', at: now + (k - 250) * 600000, done: k % 7 === 0 }));
    profile.daily = true;
    profile.time = '00:00';
    chatPanel('tasks');
    localStorage.removeItem('taviNotices' + account.code);
    let t = performance.now();
    checkDay();
    const first = performance.now() - t;
    // The page's clock is coarse: passes are timed in batches of 20.
    const times = [];
    for (let r = 0; r < ${rounds}; r++) {
      t = performance.now();
      for (let k = 0; k < 20; k++) checkDay();
      times.push((performance.now() - t) / 20);
    }
    times.sort((a, b) => a - b);
    return [first, times[times.length >> 1], times[Math.floor(times.length * 0.95)], JSON.parse(localStorage.getItem('taviNotices' + account.code)).length];
  })()`);
  console.log(`reminder check with 500 reminders (250 overdue, already announced; the panel open), ${rounds} batches of 20 passes: median ${(median * 1000).toFixed(0)} µs per pass, p95 ${(p95 * 1000).toFixed(0)} µs; the first pass announcing ${ids} notices ${first.toFixed(2)} ms`);
} finally {
  await host.stop();
}
