// The local tools and the skill store in the real chat window on the device: the store with a
// pin, a tool turned on from its dialog and run from the composer with a real Enter, the
// calculator desk, an own skill found on "Мои навыки", and a scheduled skill delivered into
// "Мой день" once the page's clock passes its time. Screenshots of the store, a tool dialog
// and the calculator desk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost, waitFor, boxShot, showChat } from './harness.mjs';

let host;
const main = (script) => host.eval('main', script);
const stored = async () => JSON.parse(await main('localStorage.getItem(dbKey)'));

async function shoot(name) {
  await main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  return boxShot(name, await host.window('main'));
}

before(async () => {
  host = await startHost();
  await host.loaded('main');
  await waitFor(() => main('!document.getElementById("boot15") && !!dbKey'), { what: 'the first render' });
  await showChat(host);
  await main('setTheme("light"); true');
});
after(() => host?.stop());

test('the store lists the skills and pins one to "Мои навыки"', async () => {
  await main('location.hash = "#store"; true');
  await waitFor(async () => (await main('document.querySelectorAll("#cards57 .card57").length')) === 10, { what: 'the store cards' });
  assert.equal(await main('document.querySelector(".store57 h1").textContent'), 'Магазин навыков');
  // Every built-in card draws its line icon.
  assert.equal(await main('[...document.querySelectorAll(".card57 .open57 svg")].filter((s) => s.getBoundingClientRect().width > 0).length'), 10);
  await shoot('tools-store');
  await main('document.querySelector("[data-pin57=\\"calc\\"]").click(); true');
  assert.deepEqual((await stored()).pins, ['calc']);
  await main('location.hash = "#mine"; true');
  await waitFor(async () => (await main('[...document.querySelectorAll("#cards57 b")].map((b) => b.textContent).join()')) === 'Расчёты', { what: 'the pinned skill on "Мои навыки"' });
});

test('a tool turned on from its dialog runs from the composer', async () => {
  await main('detail(18); true');
  await waitFor(() => main('document.getElementById("modal").open'), { what: 'the tool dialog' });
  assert.equal(await main('document.querySelector("#modal .result57").textContent'), 'Конверсия: 7 %');
  await shoot('tools-dialog');
  await main('document.querySelector("[data-tool57]").click(); true');
  await waitFor(() => main('document.querySelector("#composer textarea")?.value === "1200 84"'), { what: 'the sample in the composer' });
  await main('document.querySelector("#composer textarea").focus(); true');
  execFileSync('xdotool', ['key', 'Return']);
  await waitFor(() => main('document.querySelectorAll("#thread68 .pair68").length === 1'), { what: 'the tool answer' });
  const row = (await stored()).chats[0][0];
  assert.deepEqual(row.slice(0, 3), ['1200 84', 'Конверсия: 7 %', 'Конверсия']);
  // Russian collation in the engine itself.
  assert.equal(await main('run(39, "Яблоко, ёж, ананас, Ель")'), 'ананас\nёж\nЕль\nЯблоко');
});

test('the calculator desk refuses bad input and posts a good result', async () => {
  await main('toolDesk("calc"); true');
  await waitFor(() => main('!!document.querySelector("#modal .desk57")'), { what: 'the desk' });
  await main('document.getElementById("deskInput57").value = "NaN"; document.querySelector("#modal form").requestSubmit(); true');
  assert.equal(await main('document.querySelector("#modal .alert57").textContent'), 'Проверь данные. Пример ввода — 24 * 5');
  await shoot('tools-desk');
  await main('document.getElementById("deskInput57").value = "24 * 5"; document.querySelector("#modal form").requestSubmit(); true');
  await waitFor(() => main('!document.getElementById("modal").open'), { what: 'the desk to close' });
  assert.deepEqual((await stored()).chats[0].at(-1).slice(0, 2), ['Калькулятор · 24 * 5', '120']);
});

test('an own skill is created and found on "Мои навыки"', async () => {
  await main(`(() => {
    editRoutine();
    document.getElementById('skillTitle57').value = 'План недели';
    document.getElementById('skillText57').value = '☐ Главное\\n☐ Итоги';
    document.querySelector('#modal form').requestSubmit();
    return true;
  })()`);
  await waitFor(() => main('location.hash === "#mine" && [...document.querySelectorAll("#cards57 b")].some((b) => b.textContent === "План недели")'), { what: 'the own skill on "Мои навыки"' });
  assert.equal((await stored()).created[0].title, 'План недели');
});

test('a scheduled skill is delivered into "Мой день" once the clock passes its time', async () => {
  // The time two minutes ahead, scheduled through the form: nothing is due yet.
  await main(`(() => {
    const at = new Date(Date.now() + 120000);
    window.planned57 = String(at.getHours()).padStart(2, '0') + ':' + String(at.getMinutes()).padStart(2, '0');
    openRoutine('english');
    document.getElementById('routineTime57').value = planned57;
    document.querySelector('[data-plan57="on"]').click();
    return true;
  })()`);
  const record = await stored();
  assert.equal(record.schedule.english, await main('planned57'));
  assert.equal(record.sent?.english, undefined);
  // The page's clock moves five minutes on; the next 15 s check delivers.
  await main(`(() => {
    const Real = Date;
    const shift = 300000;
    window.Date = class extends Real {
      constructor(...a) { super(...(a.length ? a : [Real.now() + shift])); }
      static now() { return Real.now() + shift; }
    };
    return true;
  })()`);
  await waitFor(async () => !!(await stored()).sent?.english, { timeout: 25000, what: 'the delivery' });
  const daily = (await stored()).chats.find((t) => t[0][4] === 'daily');
  assert.equal(daily.length, 1);
  assert.match(daily[0][0], /^Мой день · \d\d\.\d\d\.\d{4}$/);
  assert.equal(daily[0][2], 'Английский');
  await main('checkDay(); true');
  assert.equal((await stored()).chats.find((t) => t[0][4] === 'daily').length, 1, 'a second check delivers nothing');
  await main('openChat(db.chats.findIndex((t) => t[0][4] === "daily")); true');
  await waitFor(() => main('document.querySelector("#thread68 .title68")?.textContent.includes("Английский")'), { what: 'the daily thread' });
  await shoot('tools-daily');
  await main('chatPanel("skills"); true');
  await waitFor(() => main('document.querySelectorAll("#panelList57 .skill57").length === 11'), { what: 'the skills panel' });
  assert.equal(await main('document.querySelector("#panelList57 b").textContent'), 'Расчёты', 'the pinned skill first');
  await shoot('tools-panel');
});
