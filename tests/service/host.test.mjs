// The real companion with the real service: the chat window signs in on the service's
// /app.html, comes back with "В приложение", and the local chat page reaches the service
// through the host with the session cookie; a quick question takes the relay to the model. Needs an X display: scripts/xsession node --test
// tests/service/host.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { binary as hostBinary, startHost, waitFor, typeText } from '../e2e/harness.mjs';
import { startService, signIn } from './service.mjs';

const skip = !process.env.DISPLAY ? 'needs an X display (scripts/xsession)' : !existsSync(hostBinary) ? 'no host binary' : false;

test('signed in on the service page, the local chat page reaches the service with its cookie', { skip }, async () => {
  const service = await startService();
  const host = await startHost({ env: { service_origin: service.base } });
  try {
    const name = await signIn(host, service);
    const answer = await host.eval('main', `window.taviHost.invoke('cloud_api', { action: 'state', body: '{"pass68":""}' })`);
    const state = JSON.parse(answer);
    assert.equal(state.identity.name, name);
    const direct = await service.signin(name, 'пароль-123');
    assert.equal(state.code, (await direct.api('state')).json.code);
  } finally {
    await host.stop();
    await service.stop();
  }
});

test('a quick question goes through the chat window to the service\'s model and on into the chat', { skip }, async () => {
  const service = await startService();
  const host = await startHost({ env: { service_origin: service.base } });
  const q = (script) => host.eval('quick', script);
  try {
    await signIn(host, service);
    await waitFor(() => host.eval('main', 'signed18 === true && !document.getElementById("boot15")'), { what: 'the chat in cloud mode' });
    await host.eval('mascot', `(() => {
      window.seenStates = [];
      new MutationObserver(() => seenStates.push(document.body.dataset.state)).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
      return true;
    })()`);
    await service.replies(['**Хорошо**, спасибо!']);
    await host.call('quick', { toggle: false });
    await waitFor(() => q('document.activeElement.id === "ask" && document.hasFocus()'), { what: 'the field focused' });
    typeText('Как дела?');
    execFileSync('xdotool', ['key', 'Return']);
    await waitFor(() => q('document.querySelector("#answer strong")?.textContent === "Хорошо"'), { what: 'the model\'s answer rendered' });
    assert.match(await q('document.getElementById("answer").textContent'), /Хорошо, спасибо!/);
    const states = await host.eval('mascot', 'seenStates');
    assert.ok(states.includes('thinking'), JSON.stringify(states));
    assert.ok(states.indexOf('happy', states.indexOf('thinking')) > 0, `the mood follows the answer: ${JSON.stringify(states)}`);

    // "Открыть в приложении" hands the thread to the chat window, which shows it.
    await q('document.getElementById("expand").click(); true');
    await waitFor(async () => (await host.window('main')).visible && !(await host.window('quick')).visible, { what: 'the chat instead of the panel' });
    const thread = await waitFor(() => host.eval('main', 'Array.isArray(chat) && chat.length ? chat.map((row) => [row[0], row[1]]) : null'), { what: 'the thread open in the chat' });
    assert.deepEqual(thread, [['Как дела?', '**Хорошо**, спасибо!']]);
    assert.equal(await host.eval('main', 'db.chats[0] === chat'), true);
  } finally {
    await host.stop();
    await service.stop();
  }
});
