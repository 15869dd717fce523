// The inbox counts of the mail connector, each through a confirmed ticket: prepare, then
// execute, which opens a session to a loopback IMAP server (sign-in, STATUS, EXAMINE, UID
// SEARCH, UID FETCH of three envelopes, LOGOUT). Sequential, with the service's memory.
import { startService } from '../tests/service/service.mjs';
import { startImap, MAIL_USER, MAIL_PASSWORD } from '../tests/service/imap_fake.mjs';

const rounds = Number(process.argv[2] || 1000);
const MAIL = 'Яндекс Почта';
const imap = await startImap();
const service = await startService({ settings: { integrations: { connectors: { [MAIL]: { base: imap.address } } } } });
const user = await service.signup();
const connected = await user.api('catalog', { action: 'connect', service: MAIL, client: MAIL_USER, key: MAIL_PASSWORD });
if (connected.status !== 200) throw new Error(connected.text);

const times = [];
const t0 = performance.now();
for (let i = 0; i < rounds; i++) {
  const s = performance.now();
  const { ticket } = (await user.api('catalog', { action: 'prepare', service: MAIL, tool: 'inbox', args: {} })).json;
  const done = await user.api('catalog', { action: 'execute', service: MAIL, ticket, tool: 'inbox', args: {} });
  if (done.status !== 200) throw new Error(done.text);
  times.push(performance.now() - s);
}
const total = performance.now() - t0;
times.sort((a, b) => a - b);
const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(2);
console.log(`inbox look (prepare + execute, one IMAP session each), ${rounds} sequential: ${(rounds / (total / 1000)).toFixed(0)} per second; median ${q(0.5)} ms, p95 ${q(0.95)} ms, p99 ${q(0.99)} ms`);
const m = service.memory();
console.log(`service memory: RSS ${(m.rss / 1024).toFixed(1)} MB, peak ${(m.peak / 1024).toFixed(1)} MB; IMAP sessions ${imap.sessions}`);
await service.stop();
await imap.stop();
