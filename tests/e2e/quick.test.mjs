// The quick panel in the real host: opened by a click on the mascot, a local answer typed with
// real keys, and how its states look (folded bar, thread, model menu, tools menu, a question).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, waitFor, boxShot, typeText } from './harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String));
let host;

const q = (script) => host.eval('quick', script);
const frames = () => q('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');

// A crop of the quick window with a margin of desktop around it.
async function shot(name) {
  await frames();
  return boxShot(`quick-${name}`, await host.window('quick'), 10);
}

before(async () => {
  host = await startHost();
  await host.loaded('mascot');
  await host.loaded('quick');
  await waitFor(() => host.eval('mascot', '!document.getElementById("pet").hasAttribute("data-loading63")'), { what: 'mascot drawn' });
});

after(() => host?.stop());

test('a click on the mascot opens the panel folded and focused', async () => {
  const m = await waitFor(async () => {
    const w = await host.window('mascot');
    return w?.visible ? w : null;
  }, { what: 'mascot shown' });
  xdo('mousemove', m.x + Math.round(m.width / 2), m.y + Math.round(m.height / 2));
  xdo('click', 1);
  const w = await waitFor(async () => {
    const x = await host.window('quick');
    return x?.visible && x.height === 68 ? x : null;
  }, { what: 'panel shown folded' });
  assert.equal(w.width, 438);
  await waitFor(() => q('document.body.classList.contains("compact") && document.activeElement.id === "ask" && document.hasFocus()'), { what: 'field focused' });
  assert.equal(await q('document.title'), 'Быстрый вопрос');
  await shot('folded');
});

test('2,5 × 4 and Enter answer 10 locally, and the panel grows to show it', async () => {
  await waitFor(() => q('document.activeElement.id === "ask"'), { what: 'field focused' });
  typeText('2,5 × 4', 30);
  await waitFor(() => q('document.getElementById("ask").value === "2,5 × 4"'), { what: 'typed' });
  xdo('key', 'Return');
  await waitFor(() => q('document.getElementById("answer").textContent.trim() === "10"'), { what: 'local answer' });
  assert.equal(await q('document.getElementById("state").textContent'), 'Локально');
  await waitFor(async () => (await host.window('quick'))?.height === 410, { what: 'panel grown' });
  assert.equal(await q('document.getElementById("ask").value'), '');
  await shot('thread');
});

test('the model menu lists the modes and the catalogue with logos', async () => {
  // The chat window's device mode has no model list: the menu is shown from a known one.
  await q('api = async (action) => (action === "state" ? { code: session || "device18" } : { slots: null }), document.getElementById("pick").click(), true');
  await waitFor(() => q('document.getElementById("choices").open && document.querySelectorAll("#options .option").length === 33'), { what: 'model menu' });
  await waitFor(() => q('[...document.querySelectorAll("#options img")].every((i) => i.complete && i.naturalWidth > 0)'), { what: 'logos loaded' });
  await shot('models');
  xdo('key', 'Escape');
  await waitFor(() => q('!document.getElementById("choices").open'), { what: 'menu closed' });
  assert.equal((await host.window('quick')).visible, true, 'Escape closed the menu, not the panel');
});

test('the tools menu and a confirmation dialog', async () => {
  await q('document.getElementById("miniMore").click(), true');
  await waitFor(() => q('document.body.classList.contains("popping") && document.querySelectorAll("#toolbox .toolRow").length === 7'), { what: 'tools menu' });
  await shot('tools');
  await q('document.getElementById("miniMore").click(), true');
  await q('window.answered = null; prompt14("Снять основной экран? Снимок останется на устройстве до отправки.", "Сделать снимок").then((x) => { window.answered = x; }), true');
  await waitFor(() => q('document.getElementById("prompt14").open'), { what: 'dialog open' });
  await shot('prompt');
  xdo('key', 'Escape');
  await waitFor(() => q('window.answered === false'), { what: 'dialog answered no' });
  assert.equal((await host.window('quick')).visible, true);
});

test('Escape with nothing open hides the panel', async () => {
  await q('document.getElementById("ask").focus(), true');
  xdo('key', 'Escape');
  await waitFor(async () => !(await host.window('quick')).visible, { what: 'panel hidden' });
});
