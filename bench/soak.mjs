// A soak of the whole companion against the scripted service: quick questions through the
// relay, chat sends, mascot moods and drags, studio opens and sync rounds, back to back, then
// a rest. Every 30 s it samples the summed private memory (clean + dirty), private dirty memory
// (which, unlike the clean part, does not move with what else runs) and PSS of the host and
// every process below it, and prints each sample, the slope of a least-squares line
// through the samples after the warm-up, and where the rest brought memory back to.
// The scripts it runs in the pages are fixed texts with their data passed apart, so the soak
// adds nothing of its own to what the pages keep.
// Run on a display: scripts/xsession node bench/soak.mjs [MINUTES] [REST_MINUTES]
import { execFileSync } from 'node:child_process';
import { startHost, waitFor } from '../tests/e2e/harness.mjs';
import { startService, signInWithPanel } from '../tests/service/service.mjs';
import { tree, name, pss, privateKb, dirtyKb } from '../tests/e2e/procs.mjs';

const minutes = Number(process.argv[2] || 60);
const rest = Number(process.argv[3] ?? 5);
const warmup = Math.min(2, minutes / 5);
const every = 30000;
// SOAK_STEPS=quick,chat,... runs only those steps, to find which one memory grows with.
const only = process.env.SOAK_STEPS ? new Set(process.env.SOAK_STEPS.split(',')) : null;
// SOAK_TIDY=1 deletes the chats every 100 sends, as a user can ("Удалить историю и вложения"),
// so that what stays is apart from the data the sends store.
const tidy = process.env.SOAK_TIDY === '1';

const measure = (root) => {
  const by = {};
  let priv = 0, shared = 0, dirty = 0;
  for (const pid of tree(root)) {
    const p = privateKb(pid) / 1024, s = pss(pid) / 1024, d = dirtyKb(pid) / 1024;
    priv += p;
    shared += s;
    dirty += d;
    const was = by[name(pid)] || [0, 0];
    by[name(pid)] = [was[0] + p, was[1] + d];
  }
  return { priv, pss: shared, dirty, by };
};

// Sends one question from the panel and waits until its answer is drawn.
const quickQuestion = `(async () => {
  const field = document.getElementById('ask');
  const answer = document.getElementById('answer');
  field.value = 'вопрос ' + data;
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  const until = Date.now() + 15000;
  while (answer.textContent.trim() !== 'Эхо: вопрос ' + data) {
    if (Date.now() > until) return answer.textContent.trim().slice(0, 120) || 'no answer';
    await new Promise((r) => setTimeout(r, 5));
  }
  return true;
})()`;

// One message in the chat window's current thread, a fresh thread every ten.
const chatSend = `(async () => {
  if (data % 10 === 0) start();
  const rows = () => document.querySelectorAll('.pair68').length;
  const before = rows();
  const area = document.querySelector('#composer textarea');
  area.value = 'сообщение ' + data;
  area.dispatchEvent(new Event('input', { bubbles: true }));
  await send();
  const until = Date.now() + 15000;
  while (busy || rows() === before) {
    if (Date.now() > until) return 'no answer';
    await new Promise((r) => setTimeout(r, 5));
  }
  return true;
})()`;

// The chat's own deletion of every chat, both its questions answered (no backup kept).
const deleteAll = `(async () => {
  const press = async (which) => {
    const until = Date.now() + 5000;
    let button;
    while (!(button = document.querySelector('#ask68 [data-' + which + ']'))) {
      if (Date.now() > until) return false;
      await new Promise((r) => setTimeout(r, 5));
    }
    button.click();
    return true;
  };
  const done = deleteChats();
  if (!(await press('yes'))) return 'no question';
  if (!(await press('no'))) return 'no question about a backup';
  await done;
  return db.chats.length === 0 || 'chats left';
})()`;
const moodOf = `(window.mood?.(data), true)`;
const syncRound = `(async () => { const p = await route18('sync', { action: 'pull', rev: 0 });
  await route18('sync', { action: 'push', rev: p.rev || 0, data: { round: data } }); return true })()`;
// What the chat window's page keeps in its local storage, in characters: data the user made,
// which memory rightly grows with.
const stored = `(() => { let n = 0; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); n += k.length + (localStorage.getItem(k) || '').length } return n })()`;
const dragStart = `window.taviHost.invoke('pet_action', { action: 'drag' }).then(() => true)`;

const xdo = (...args) => execFileSync('xdotool', args.map(String));

const service = await startService();
const host = await startHost({ env: { service_origin: service.base } });
const counts = { quick: 0, chat: 0, mascot: 0, drag: 0, studio: 0, sync: 0, tidy: 0 };
const failed = {};
// One step of a round: a failure is counted and told once, and the soak goes on.
async function step(what, run) {
  if (only && !only.has(what)) return;
  let outcome;
  try {
    outcome = await run();
  } catch (e) {
    outcome = e.message;
  }
  if (outcome === true) return counts[what]++;
  if (!failed[what]) console.log(`  ${what} failed: …${String(outcome).slice(-200)}`);
  failed[what] = (failed[what] || 0) + 1;
}

async function drag() {
  const start = await host.window('mascot');
  xdo('mousemove', start.x + 52, start.y + 52);
  xdo('mousedown', 1);
  await host.eval('mascot', dragStart);
  for (let i = 1; i <= 10; i++) xdo('mousemove', start.x + 52 - 30 * i, start.y + 52 - 20 * i);
  xdo('mouseup', 1);
  await waitFor(async () => (await host.window('mascot')).x <= start.x - 150, { what: 'mascot dragged' });
  await host.call('reveal', { centred: false });
  await waitFor(async () => (await host.window('mascot')).x === start.x, { what: 'mascot back' });
  return true;
}

const samples = [];
let t0;
const sample = (phase) => {
  const m = measure(host.child.pid);
  const s = { minute: (Date.now() - t0) / 60000, phase, ...m };
  samples.push(s);
  console.log(`${s.minute.toFixed(1).padStart(6)} min  private ${m.priv.toFixed(1).padStart(7)} MB  dirty ${m.dirty.toFixed(1).padStart(7)} MB  PSS ${m.pss.toFixed(1).padStart(7)} MB  ` +
    (phase === 'use' ? Object.entries(counts).map(([k, v]) => `${k} ${v}`).join(', ') : phase));
  return s;
};
const breakdown = (s) => Object.entries(s.by).map(([k, [p, d]]) => `${k} ${p.toFixed(1)} (dirty ${d.toFixed(1)})`).join(', ');

try {
  await signInWithPanel(host, service);
  t0 = Date.now();
  const first = sample('start');
  console.log(`  private (dirty) by process: ${breakdown(first)}`);
  const storedAtStart = await host.eval('main', stored);
  let next = t0 + every;
  for (let i = 0; Date.now() - t0 < minutes * 60000; i++) {
    await step('quick', () => host.eval('quick', quickQuestion, i));
    await step('chat', () => host.eval('main', chatSend, i));
    if (tidy && i % 100 === 99) await step('tidy', () => host.eval('main', deleteAll));
    await step('mascot', () => host.eval('mascot', moodOf, ['happy', 'thinking', 'idle'][i % 3]));
    if (i % 5 === 0) {
      await step('sync', () => host.eval('main', syncRound, i));
      await step('drag', drag);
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
      sample('use');
      next += every;
    }
  }
  const used = sample('use');
  console.log(`  private (dirty) by process: ${breakdown(used)}`);
  const storedAtEnd = await host.eval('main', stored);
  console.log(`  the chat's local storage: ${(storedAtStart / 1024).toFixed(1)} → ${(storedAtEnd / 1024).toFixed(1)} K characters`);
  const restEnd = Date.now() + rest * 60000;
  next = Date.now() + every;
  while (Date.now() < restEnd) {
    await new Promise((r) => setTimeout(r, Math.max(0, Math.min(next, restEnd) - Date.now())));
    sample('rest');
    next += every;
  }
  if (rest > 0) console.log(`  private (dirty) by process: ${breakdown(samples.at(-1))}`);
} finally {
  await host.stop();
  await service.stop();
}

// Least squares through the samples of use after the warm-up: MB per hour. The samples swing
// with the collections in between; the lows (the lowest sample of each two minutes) swing less
// and show what stays.
const lows = (key) => {
  const by = new Map();
  for (const x of samples) {
    if (x.phase === 'rest' || x.minute < warmup) continue;
    const w = Math.floor((x.minute - warmup) / 2);
    if (!by.has(w) || x[key] < by.get(w)[key]) by.set(w, x);
  }
  return [...by.values()];
};
const slope = (key, s = samples.filter((x) => x.phase !== 'rest' && x.minute >= warmup)) => {
  const n = s.length;
  if (n < 2) return 0;
  const mx = s.reduce((a, x) => a + x.minute, 0) / n;
  const my = s.reduce((a, x) => a + x[key], 0) / n;
  const sxy = s.reduce((a, x) => a + (x.minute - mx) * (x[key] - my), 0);
  const sxx = s.reduce((a, x) => a + (x.minute - mx) ** 2, 0);
  return sxx > 0 ? (sxy / sxx) * 60 : 0;
};
const first = samples[0], used = samples.filter((x) => x.phase !== 'rest').at(-1), last = samples.at(-1);
const pct = (a, b) => `${(((a - b) / b) * 100).toFixed(1)} %`;
console.log(`soak: ${minutes} min, ${counts.quick} quick questions, ${counts.chat} chat sends, ${counts.mascot} moods, ${counts.drag} drags, ` +
  `${counts.sync} sync rounds, ${counts.studio} studio opens, ${counts.tidy} deletions, failed ${JSON.stringify(failed)}`);
console.log(`  slope after ${warmup} min of warm-up: private ${slope('priv').toFixed(1)} MB per hour, dirty ${slope('dirty').toFixed(1)}, PSS ${slope('pss').toFixed(1)}`);
console.log(`  slope of the lows: private ${slope('priv', lows('priv')).toFixed(1)} MB per hour, dirty ${slope('dirty', lows('dirty')).toFixed(1)}`);
console.log(`  private ${first.priv.toFixed(1)} → ${used.priv.toFixed(1)} MB after use → ${last.priv.toFixed(1)} MB after ${rest} min of rest ` +
  `(${pct(last.priv, first.priv)} of the start); dirty ${first.dirty.toFixed(1)} → ${used.dirty.toFixed(1)} → ${last.dirty.toFixed(1)} MB (${pct(last.dirty, first.dirty)}); PSS ${first.pss.toFixed(1)} → ${used.pss.toFixed(1)} → ${last.pss.toFixed(1)} MB (${pct(last.pss, first.pss)})`);
