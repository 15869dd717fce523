// "Помощник" in the real chat window: a task handed to a computer of the account waits for it,
// is taken by the computer, and leaves the list when cancelled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { boxShot, startHost, waitFor } from './harness.mjs';
import { signIn, startService } from '../service/service.mjs';

let service, host;

const listText = () => host.eval('main', `[...document.querySelectorAll('#modal .jobs57 li')].map((li) => li.children.length ? [...li.children].map((c) => c.textContent).join(' ') : li.textContent)`);

before(async () => {
  service = await startService();
  host = await startHost({ env: { service_origin: service.base } });
  await signIn(host, service);
  await waitFor(() => host.eval('main', 'signed18 === true && !document.getElementById("boot15")'), { what: 'the chat in cloud mode' });
  await host.call('chat', { toggle: false });
  await waitFor(() => host.eval('main', '!document.hidden'), { what: 'the chat window shown' });
});

after(async () => {
  await host?.stop();
  await service?.stop();
});

test('"+" → "Помощник" hands a task to a computer, which takes it; cancelling removes it', async () => {
  await host.eval('main', `(() => {
    document.getElementById('plus68').click();
    [...document.querySelectorAll('#plusMenu68 [role="menuitem"]')].find((b) => b.textContent === 'Помощник').click();
    return true;
  })()`);
  await waitFor(async () => (await listText())[0] === 'Нет активных поручений', { what: 'the empty list' });
  await host.eval('main', `document.querySelector('#modal .goal57').value = 'найди файл Смета'; document.querySelector('[data-h57="queue"]').click(); true`);
  await waitFor(async () => (await listText())[0] === 'найди файл Смета · Ожидает ПК Отменить', { what: 'the waiting task' });
  await boxShot('helper57', await host.window('main'));

  // A computer of the account takes it (as the quick panel's task receiver does).
  const { jobs } = await host.eval('main', `callApi('memory', { action: 'next' })`);
  assert.deepEqual(jobs.map((j) => j.goal), ['найди файл Смета']);
  await host.eval('main', `callApi('memory', { action: 'claim', id: ${JSON.stringify(jobs[0].id)} }).then(() => true)`);
  await host.eval('main', `document.querySelector('[data-h57="refresh"]').click(); true`);
  await waitFor(async () => (await listText())[0] === 'найди файл Смета · Принято на ПК Убрать из списка', { what: 'the task taken' });
  await host.eval('main', `document.querySelector('[data-job57]').click(); true`);
  await waitFor(async () => (await listText())[0] === 'Нет активных поручений', { what: 'the task removed' });
});
