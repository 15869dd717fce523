// The background pulse of the chat page on the fake clock: when it runs, the heartbeat of a
// registered device, the news of a finished job and the count next to "Задачи".
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage, until } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const html = readFileSync(path.join(root, 'web/client/app.html'), 'utf8');
const kits = existsSync(path.join(root, 'tools/kits.json')) ? JSON.parse(readFileSync(path.join(root, 'tools/kits.json'), 'utf8')) : {};
const ORDER = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1])
  .filter((s) => kits['client/' + s] !== undefined || existsSync(path.join(root, 'web/client', s)));
const KEY = 'tavi1:u1';

// The activity side of the service: `items` is what list answers; every call is kept.
function activity(items = []) {
  const s = { items, calls: [], device: null };
  s.answer = (command, args) => {
    if (command !== 'cloud_api') return null;
    const body = JSON.parse(args.body);
    if (args.action === 'state') return JSON.stringify({ code: 'u1', identity: {}, profile: {} });
    if (args.action !== 'activity') return JSON.stringify({ items: [] });
    s.calls.push(body);
    if (body.action === 'device') return JSON.stringify(s.device ?? { ok: true });
    if (body.action === 'list') return JSON.stringify({ items: s.items });
    return JSON.stringify({ ok: true });
  };
  s.count = (action) => s.calls.filter((c) => c.action === action).length;
  return s;
}

async function page(service, record = {}) {
  const p = loadPage('client/app.html', {
    storage: { cloud18: 'on', [KEY]: JSON.stringify({ name: '', on: [], chats: [], ...record }) },
    answer: service.answer,
    scripts: ORDER,
    setup(w) { w.taviPlatform = 'linux'; },
  });
  p.settle = async () => { for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r)); };
  // Time passes in 12 s rounds, each pulse answered before the next.
  p.tick = async (ms) => {
    for (let left = ms; left > 0; left -= 12000) {
      p.clock.advance(Math.min(12000, left));
      await p.settle();
    }
  };
  p.record = () => JSON.parse(p.window.localStorage.getItem(KEY));
  await until(() => !p.el('boot15') && p.el('work'), 'the first render');
  await p.settle();
  return p;
}

describe('the pulse', () => {
  test('runs at boot and every 12 s while visible; the host hook and focus are held off for 8 s unless forced', async () => {
    const service = activity();
    const p = await page(service);
    assert.equal(service.count('list'), 1, 'at boot');
    assert.equal(typeof p.window.taviPulse, 'function');
    await p.window.taviPulse();
    assert.equal(service.count('list'), 1, 'within 8 s of the last');
    await p.tick(8000);
    await p.window.taviPulse();
    assert.equal(service.count('list'), 2);
    await p.tick(4000);
    assert.equal(service.count('list'), 2, 'the round 4 s after a pulse is skipped');
    await p.tick(12000);
    assert.equal(service.count('list'), 3, 'the next 12 s round');
    Object.defineProperty(p.document, 'hidden', { value: true, configurable: true });
    await p.tick(24000);
    assert.equal(service.count('list'), 3, 'hidden and nothing running: no rounds');
    p.window.dispatchEvent(new p.window.StorageEvent('storage', { key: 'jobPing:u1', newValue: '1' }));
    await p.settle();
    assert.equal(service.count('list'), 4, 'a job started in the quick panel pulses at once');
    assert.match(service.calls[0].proof, /^[0-9a-f-]{36}$/);
    assert.ok(service.calls.every((c) => c.proof === service.calls[0].proof), 'one proof for every call');
  });

  test('a registered device beats after 55 s; "отключено" forgets the registration', async () => {
    const service = activity();
    const p = await page(service, { device: { id: 'd1', name: 'Ноутбук' } });
    assert.equal(service.count('device'), 1);
    await p.tick(48000);
    assert.equal(service.count('device'), 1, 'no beat within 55 s');
    await p.tick(12000);
    assert.equal(service.count('device'), 2);
    service.device = { error: 'Устройство отключено. Зарегистрируй его снова.' };
    await p.tick(60000);
    assert.equal(p.record().device, undefined);
  });

  test('a finished job is announced once, with the count next to "Задачи" while it runs; texts for other devices are left out', async () => {
    const service = activity([{ kind: 'task', id: 'j1', title: 'План', state: 'running' },
      { kind: 'transfer', id: 'x1', to: 'другое', title: 'От Телефон', state: 'ready', text: 'не мне' }]);
    const p = await page(service, { workSeen: [] });
    assert.equal(p.document.querySelector('#side [data-act="tasks"] .count')?.textContent, '1');
    assert.equal(p.window.runningJobs(), 1);
    service.items = [{ kind: 'task', id: 'j1', title: 'План', state: 'done', answer: 'Готовый план' }];
    await p.tick(12000);
    assert.equal(p.el('toast').textContent, 'Новый результат в разделе «Задачи»');
    assert.deepEqual(p.record().workSeen, ['j1']);
    assert.ok(Number(p.window.localStorage.getItem('taskSignal:u1')) > 0);
    assert.equal(p.document.querySelector('#side [data-act="tasks"] .count'), null);
    p.el('toast').textContent = '';
    await p.tick(12000);
    assert.equal(p.el('toast').textContent, '', 'announced once');
    p.window.workDesk();
    await p.settle();
    assert.deepEqual([...p.document.querySelectorAll('#modal .jobs65 [data-job]')].map((b) => b.textContent), ['План · Готово']);
  });
});

describe('pairing', () => {
  test('a code entered here reloads the page with the main profile; a refused one is shown under the field', async () => {
    const service = activity();
    const inner = service.answer;
    let answer = { error: 'Код неверный или устарел. Получи новый на основном устройстве.' };
    const sent = [];
    service.answer = (command, args) => {
      if (command === 'cloud_api' && args.action === 'sync') {
        sent.push(JSON.parse(args.body));
        return JSON.stringify(answer);
      }
      return inner(command, args);
    };
    const p = await page(service);
    const reloads = [];
    p.window.reloadPage = () => reloads.push(1);
    p.window.sessionStorage.setItem('taviPass69', 'секрет');
    p.window.enterPairCode();
    const field = p.document.querySelector('#modal .pairField56');
    assert.equal(field.maxLength, 32);
    assert.equal(field.getAttribute('autocomplete'), 'off');
    field.value = ' abcde-fghjk ';
    p.document.querySelector('#modal [data-pair="go"]').click();
    await p.settle();
    assert.equal(p.document.querySelector('#modal .pairError56').textContent, 'Код неверный или устарел. Получи новый на основном устройстве.');
    assert.equal(p.document.querySelector('#modal [data-pair="go"]').disabled, false);
    assert.deepEqual(reloads, []);
    answer = { ok: true };
    p.document.querySelector('#modal [data-pair="go"]').click();
    await p.settle();
    assert.deepEqual(sent.map((b) => [b.action, b.code]), [['pair', 'abcde-fghjk'], ['pair', 'abcde-fghjk']]);
    assert.deepEqual(reloads, [1]);
    assert.equal(p.window.sessionStorage.getItem('taviPass69'), null);
  });
});
