// Reminders and the writing desk in the real chat window, signed in on the scripted service: the
// host lets only the local chat page show notifications, a reminder set from the chat reaches
// the desktop's notification service on the test bus at its minute, its calendar file lands in
// Downloads under a free name, the desk's model mode rewrites a text, and without a
// notification service the reminder still shows in the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, waitFor, boxShot, showChat } from './harness.mjs';
import { startService, signIn, request } from '../service/service.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
let host, service, bus, downloads;
const main = (script) => host.eval('main', script);
const notices = () => (existsSync(bus.log) ? readFileSync(bus.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

// The desktop's notification service, recording what it is asked to show.
async function startBus(log) {
  const child = spawn('/usr/bin/python3', [path.join(root, 'tests/tools/notify_service.py'), log], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('ready') || child.exitCode !== null, { what: 'the notification service' });
  if (!out.includes('ready')) throw new Error('the notification service did not start');
  const exited = new Promise((r) => child.on('exit', r));
  return { child, log, click: (id) => child.stdin.write(`click ${id}\n`), stop: () => { child.kill(); return exited; } };
}

async function shoot(name) {
  await main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  return boxShot(name, await host.window('main'));
}

// Sends a text from the composer as the user does.
const send = (text) => main(`(() => { const a = document.querySelector('#composer textarea'); a.value = ${JSON.stringify(text)};
  a.dispatchEvent(new Event('input', { bubbles: true })); document.getElementById('composer').requestSubmit(); return true; })()`);
// Moves the page's clock ahead; the 15 s check runs on its own.
const ahead = (ms) => main(`(() => { const Real = window.realDate14 || (window.realDate14 = Date); const shift = ${ms};
  window.Date = class extends Real { constructor(...a) { super(...(a.length ? a : [Real.now() + shift])); } static now() { return Real.now() + shift; } }; return true; })()`);

before(async () => {
  service = await startService();
  host = await startHost({ env: { service_origin: service.base } });
  bus = await startBus(path.join(host.home, 'notices.jsonl'));
  downloads = path.join(host.home, 'Downloads');
  mkdirSync(downloads);
  await signIn(host, service);
  await waitFor(() => main('signed18 === true && !document.getElementById("boot15") && !!document.getElementById("composer")'), { what: 'the chat in cloud mode' });
  await showChat(host);
  await main('closeModal(), true');
});

after(async () => {
  await bus?.stop();
  await host?.stop();
  await service?.stop();
});

test('the host grants notifications to the local chat page and to no other page', async () => {
  await host.loaded('quick');
  assert.equal(await host.eval('quick', 'Notification.requestPermission()'), 'denied');
  assert.equal(await main('Notification.requestPermission()'), 'granted');
  assert.equal(await main('Notification.permission'), 'granted');
});

test('a reminder set from the chat reaches the desktop at its minute, once, and its click opens the panel', async () => {
  await send('напомни через 1 минуту позвонить маме');
  await waitFor(() => main(`document.getElementById('taskTitle14')?.value === 'позвонить маме'`), { what: 'the filled panel' });
  await main(`document.querySelector('#chatPanel .taskForm').requestSubmit(), true`);
  await waitFor(() => main(`profile.tasks.length === 1 && !!document.querySelector('#tasks14 .task14')`), { what: 'the saved reminder' });
  const [kept] = await main(`callApi('state').then((s) => s.profile.tasks)`);
  assert.equal(kept.title, 'позвонить маме', 'kept by the service');
  assert.match(kept.id, /^[0-9a-f-]{36}$/);
  await shoot('reminders-panel');
  assert.deepEqual(notices(), [], 'not before its minute');

  await ahead(61000);
  const [shown] = await waitFor(() => notices().length && notices(), { timeout: 30000, what: 'the desktop notification' });
  assert.equal(shown.summary, 'Тави · Напоминания');
  assert.equal(shown.body, 'позвонить маме');
  assert.match(await main(`localStorage.getItem('taviNotices' + account.code)`), /позвонить маме/);
  await main('checkDay(), true');
  assert.equal(notices().length, 1, 'announced once');

  await main(`document.querySelector('#chatPanel [data-panel57="close"]').click(), location.hash = '#settings', true`);
  await waitFor(() => main(`!document.getElementById('chatPanel')`), { what: 'the panel closed' });
  await host.call('chat', { toggle: true });
  await waitFor(async () => !(await host.window('main')).visible, { what: 'the chat window hidden' });
  bus.click(shown.id);
  await waitFor(() => main(`location.hash === '#chat' && !!document.getElementById('taskTitle14')`), { what: 'the panel from the click' });
  await waitFor(async () => { const w = await host.window('main'); return w.visible && w.focused; }, { what: 'the chat window brought up' });
});

test('"В календарь" puts the event into Downloads under a free name that a calendar reads', async () => {
  writeFileSync(path.join(downloads, 'tavi.ics'), 'earlier');
  await main(`document.querySelector('#chatPanel [data-task14="ics"]').click(), true`);
  await waitFor(() => readdirSync(downloads).includes('tavi (2).ics'), { what: 'the calendar file' });
  assert.equal(readFileSync(path.join(downloads, 'tavi.ics'), 'utf8'), 'earlier', 'the earlier file stays');
  await waitFor(() => main(`document.getElementById('toast')?.textContent === 'Файл «tavi (2).ics» в загрузках'`), { what: 'the page told the name' });
  const read = `import icalendar, sys
ev = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read()).walk('VEVENT')[0]
print(ev['SUMMARY'])`;
  assert.equal(execFileSync('/usr/bin/python3', ['-c', read, path.join(downloads, 'tavi (2).ics')], { encoding: 'utf8' }).trim(), 'позвонить маме');
});

test('the writing desk sends a text to the model and shows the rewrite', async () => {
  await service.replies(['Сейчас я всё сделаю.']);
  await main(`writingDesk('editor', 'щас я всё зделаю'), true`);
  await main(`document.querySelector('#modal [data-run13="ai"]').click(), true`);
  await waitFor(() => main(`document.getElementById('deskResult13')?.hidden === false`), { what: 'the rewrite' });
  assert.equal(await main(`document.getElementById('deskOut13').value`), 'Сейчас я всё сделаю.');
  assert.equal(await main(`document.getElementById('deskResult13').dataset.label`), 'Редактор текста · Корректура · ИИ');
  const asked = (await request(service.base, 'GET', '/_scripted/prompts')).json.prompts.at(-1);
  assert.equal(JSON.parse(asked.text).text, 'щас я всё зделаю');
  await shoot('writing-desk');
  await main(`document.querySelector('#modal [data-out13="chat"]').click(), true`);
  await waitFor(() => main(`[...document.querySelectorAll('#thread68 .pair68')].pop()?.querySelector('.bubble68')?.textContent === 'Редактор текста · Корректура · ИИ'`), { what: 'the posted result' });
  assert.equal(await main(`[...document.querySelectorAll('#thread68 .pair68')].pop().querySelector('.md70').textContent.trim()`), 'Сейчас я всё сделаю.');
});

test('without a notification service a due reminder still shows in the page and the chat answers', async () => {
  await bus.stop();
  const before = notices().length;
  await main(`addTask('выключить чайник', Date.now() + 1000), true`);
  await waitFor(() => main(`profile.tasks.length === 2`), { what: 'the second reminder' });
  await ahead(10 * 60000);
  await waitFor(() => main(`document.getElementById('toast')?.textContent === 'выключить чайник'`), { timeout: 30000, what: 'the toast' });
  assert.equal(notices().length, before);
  await main('start(), true');
  await send('2+2');
  await waitFor(() => main(`[...document.querySelectorAll('#thread68 .pair68')].pop()?.querySelector('.md70')?.textContent.trim() === '4'`), { what: 'the answer' });
});
