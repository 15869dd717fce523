// The confirm-then-run path of an outside service: prepare (a ticket) and execute (the
// stored arguments, once) against a loopback API, sequential, and the service's memory.
import http from 'node:http';
import { createHash } from 'node:crypto';
import { startService, request } from '../tests/service/service.mjs';

const rounds = Number(process.argv[2] || 2000);
const fake = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const url = new URL(req.url, 'http://x');
    res.writeHead(200, { 'Content-Type': 'application/json' });
    if (url.pathname === '/token') {
      const form = new URLSearchParams(Buffer.concat(chunks).toString());
      const ok = createHash('sha256').update(form.get('code_verifier') || '').digest('base64url') === fake.challenge;
      return res.end(JSON.stringify(ok ? { access_token: 'A', refresh_token: 'R', expires_in: 3600 } : {}));
    }
    res.end(JSON.stringify({ items: [{ name: 'План.docx', size: 1024 }] }));
  });
});
await new Promise((r) => fake.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${fake.address().port}`;
const DISK = 'Яндекс Диск';
const service = await startService({ settings: { integrations: { connectors: { [DISK]: { base: origin, authorize: `${origin}/authorize`, token: `${origin}/token`, client_id: 'bench' } } } } });
const user = await service.signup();
const start = new URL((await user.api('catalog', { action: 'connect', service: DISK })).json.redirect);
const to = new URL((await request(service.base, 'GET', start.pathname + start.search, { headers: { Cookie: user.cookie } })).headers.location);
fake.challenge = to.searchParams.get('code_challenge');
await request(service.base, 'GET', `/connect/callback?code=c&state=${encodeURIComponent(to.searchParams.get('state'))}`, { headers: { Cookie: user.cookie } });

const times = [];
const t0 = performance.now();
for (let i = 0; i < rounds; i++) {
  const s = performance.now();
  const { ticket } = (await user.api('catalog', { action: 'prepare', service: DISK, tool: 'files', args: { limit: i % 50 + 1 } })).json;
  const done = await user.api('catalog', { action: 'execute', service: DISK, ticket, tool: 'files', args: { limit: i % 50 + 1 } });
  if (done.status !== 200) throw new Error(done.text);
  times.push(performance.now() - s);
}
const total = performance.now() - t0;
times.sort((a, b) => a - b);
const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(2);
console.log(`prepare + execute, ${rounds} sequential: ${(rounds / (total / 1000)).toFixed(0)} per second; median ${q(0.5)} ms, p95 ${q(0.95)} ms, p99 ${q(0.99)} ms`);
const m = service.memory();
console.log(`service memory: RSS ${(m.rss / 1024).toFixed(1)} MB, peak ${(m.peak / 1024).toFixed(1)} MB`);
await service.stop();
fake.close();
