// Loads a page of web/ into jsdom with its scripts in order, a fake host bridge and a clock
// the test drives.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(root, 'web');
// Page-side kits come from node_modules at build time: tools/kits.json maps each embedded
// path to its source file (or files, joined in order).
const kitsFile = path.join(root, 'tools/kits.json');
const kits = existsSync(kitsFile) ? JSON.parse(readFileSync(kitsFile, 'utf8')) : {};

// Pages the build makes from others (CMakeLists.txt) come from the build folder, $TAVI_BUILD.
const generated = path.join(root, process.env.TAVI_BUILD || 'build', 'generated');
const BUILT = { 'client/companion/pet.html': 'pet.html', 'client/companion/appearance.html': 'appearance.html' };

// A skip reason when a page the build makes is not there yet, else false.
export function unbuilt(rel) {
  return !existsSync(path.join(generated, BUILT[rel])) && `no build output in ${generated}`;
}

export function pageSource(rel) {
  if (BUILT[rel]) return readFileSync(path.join(generated, BUILT[rel]), 'utf8');
  const kit = kits[rel];
  if (kit === undefined) return readFileSync(path.join(web, rel), 'utf8');
  return [].concat(kit).map((f) => readFileSync(path.join(root, f), 'utf8')).join('\n');
}

function installClock(window) {
  let now = 0;
  let next = 0;
  const timers = new Map();
  window.setTimeout = (f, ms = 0) => {
    timers.set(++next, { at: now + Math.max(0, Number(ms) || 0), f });
    return next;
  };
  window.clearTimeout = (id) => timers.delete(id);
  window.setInterval = () => { throw new Error('the page uses no intervals'); };
  window.requestAnimationFrame = (f) => window.setTimeout(() => f(now), 16);
  window.cancelAnimationFrame = (id) => window.clearTimeout(id);
  Object.defineProperty(window.performance, 'now', { value: () => now, configurable: true });
  return {
    get now() { return now; },
    // Runs every timer due within ms, in time order, including ones they start.
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].f();
      }
      now = end;
    },
  };
}

// matchMedia answering from a table of queries the test can change; listeners hear changes.
function installMedia(window, table) {
  const lists = [];
  window.matchMedia = (query) => {
    const listeners = new Set();
    const list = {
      media: query,
      get matches() { return !!table[query]; },
      addEventListener: (type, f) => type === 'change' && listeners.add(f),
      removeEventListener: (type, f) => listeners.delete(f),
      addListener: (f) => listeners.add(f),
      removeListener: (f) => listeners.delete(f),
      fire: () => listeners.forEach((f) => f({ matches: list.matches, media: query })),
    };
    lists.push(list);
    return list;
  };
  return (query, on) => {
    table[query] = on;
    lists.filter((l) => l.media === query).forEach((l) => l.fire());
  };
}

// answer(command, args) gives the host's result (a value, or a thrown string for a rejection).
// media: queries that match at load; setup(window) runs before the page's scripts.
export function loadPage(file, { storage = {}, answer = () => null, scripts, media = {}, setup } = {}) {
  const html = pageSource(file);
  const dom = new JSDOM(html, { runScripts: 'outside-only', url: 'http://localhost/' + file, pretendToBeVisual: true });
  const { window } = dom;
  for (const [k, v] of Object.entries(storage)) window.localStorage.setItem(k, v);
  const clock = installClock(window);
  const setMedia = installMedia(window, { ...media });
  const calls = [];
  window.taviHost = {
    invoke(command, args) {
      calls.push([command, args]);
      try { return Promise.resolve(answer(command, args)); } catch (e) { return Promise.reject(e); }
    },
  };
  setup?.(window);
  const order = scripts ?? [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);
  const folder = path.posix.dirname(file);
  for (const name of order) window.eval(pageSource(path.posix.normalize(path.posix.join(folder, name))));
  const document = window.document;
  return {
    window, document, clock, calls, setMedia,
    el: (id) => document.getElementById(id),
    state: () => document.body.dataset.state,
    actions: () => calls.filter(([c]) => c === 'pet_action').map(([, a]) => a.action),
    notice: () => (document.getElementById('notice').classList.contains('show') ? document.getElementById('notice').textContent : null),
  };
}

// Waits on real time for work outside the fake clock (file reading, promises).
// Bounded by time, not by turns: a loaded machine answers a local request in more turns.
export async function until(probe, what = 'condition', ms = 20000) {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setImmediate(r));
  }
}
