// The cloud proxy's cost over a bare curl call: the same request to the same local server,
// N times each way, mean wall time per call.
import { execFile } from 'node:child_process';
import { startHost, startServer, waitFor } from '../tests/e2e/harness.mjs';

const n = Number(process.argv[2] || 100);
const service = await startServer({
  '/app.html': '<!doctype html><title>x</title>',
  '/api/state': () => ({ status: 200, type: 'application/json', body: '{"code":"u1"}' }),
});
const host = await startHost({ env: { service_origin: service.origin } });
await host.loaded('main');
await host.eval('main', `location.href = ${JSON.stringify(service.origin + '/app.html')}; true`);
await waitFor(async () => (await host.window('main')).url.startsWith(service.origin), { what: 'service page' });
await host.loaded('main');
await host.eval('main', `document.cookie = 'session=bench; path=/'; location.href = 'tavi://localhost/client/app.html'; true`);
await waitFor(async () => (await host.window('main')).url === 'tavi://localhost/client/app.html', { what: 'local page' });
await host.loaded('main');
const proxied = await host.eval('main', `(async () => {
  await window.taviHost.invoke('cloud_api', { action: 'state', body: '{}' });
  const t = performance.now();
  for (let i = 0; i < ${n}; i++) await window.taviHost.invoke('cloud_api', { action: 'state', body: '{}' });
  return (performance.now() - t) / ${n};
})()`);
await host.stop();

const args = ['-q', '--silent', '--connect-timeout', '8', '--max-time', '125', '--header', 'Content-Type: application/json',
  '--config', '-', `${service.origin}/api/state`];
const config = 'header = "Cookie: session=bench"\ndata-raw = "{}"\n';
// Asynchronously: the server answering lives in this same process.
const curl = () => new Promise((resolve, reject) => {
  const c = execFile('curl', args, (err, out) => (err ? reject(err) : resolve(out)));
  c.stdin.end(config);
});
await curl();
const t = performance.now();
for (let i = 0; i < n; i++) await curl();
const bare = (performance.now() - t) / n;
await service.close();
console.log(`cloud_api from the page: ${proxied.toFixed(2)} ms per call; bare curl from a script: ${bare.toFixed(2)} ms; added ${(proxied - bare).toFixed(2)} ms (${n} calls each)`);
