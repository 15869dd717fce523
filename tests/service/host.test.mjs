// The sign-in round trip with the real companion: the chat window signs in on the service's
// /app.html, comes back with "В приложение", and the local chat page reaches the service
// through the host with the session cookie. Needs an X display: scripts/xsession node --test
// tests/service/host.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { binary as hostBinary, startHost, waitFor } from '../e2e/harness.mjs';
import { startService, uniqueName } from './service.mjs';

const skip = !process.env.DISPLAY ? 'needs an X display (scripts/xsession)' : !existsSync(hostBinary) ? 'no host binary' : false;

test('signed in on the service page, the local chat page reaches the service with its cookie', { skip }, async () => {
  const service = await startService();
  const host = await startHost({ env: { service_origin: service.base } });
  try {
    await host.loaded('main');
    const page = `${service.base}/app.html?native=linux&client=18#chat`;
    await host.eval('main', `location.href = ${JSON.stringify(page)}; true`);
    await waitFor(async () => (await host.window('main')).url === page, { what: 'the service page' });
    await host.loaded('main');
    // The host puts its way back into the service page's top bar.
    await waitFor(() => host.eval('main', `!!document.querySelector('.bar #local18') && !!document.getElementById('auth')`), { what: 'the sign-in with the way back' });

    const name = uniqueName('Окно');
    await host.eval('main', `(() => {
      document.getElementById('tabSignup').click();
      document.getElementById('name').value = ${JSON.stringify(name)};
      document.getElementById('password').value = document.getElementById('repeat').value = 'пароль-123';
      document.getElementById('auth').requestSubmit();
      return true;
    })()`);
    // Signed in, the same address now shows the chat client.
    await waitFor(async () => (await host.window('main')).url === page && host.eval('main', `document.readyState === 'complete' && !document.getElementById('auth')`), { what: 'the chat client after sign-in' });

    await waitFor(() => host.eval('main', `!!document.querySelector('#local18')`), { what: 'the way back in the client' });
    await host.eval('main', `document.querySelector('#local18').click(); true`);
    await waitFor(async () => (await host.window('main')).url.startsWith('tavi://localhost/client/app.html'), { what: 'the local chat page' });
    await host.loaded('main');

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
