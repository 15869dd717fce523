// What the second factor costs the service: `state` requests per second and their latency for
// an account without protection and for one with it (the pass looked up on every request), and
// the time of one code check. Usage: node bench/guard.mjs [requests]
import { Buffer } from 'node:buffer';
import http from 'node:http';
import { performance } from 'node:perf_hooks';
import { startService } from '../tests/service/service.mjs';
import { codeAt } from '../tests/service/totp.mjs';

const requests = Number(process.argv[2] || 3000);
const service = await startService();
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function post(cookie, action, body) {
  const data = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request(service.base + '/api/' + action, {
      method: 'POST', agent, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data), Cookie: cookie },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(Buffer.concat(chunks).toString('utf8')) }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function run(label, cookie, body) {
  const times = [];
  const start = performance.now();
  for (let i = 0; i < requests; i++) {
    const t = performance.now();
    const res = await post(cookie, 'state', body);
    if (res.status !== 200) throw new Error(`${label}: ${res.status}`);
    times.push(performance.now() - t);
  }
  const total = (performance.now() - start) / 1000;
  times.sort((x, y) => x - y);
  const q = (p) => times[Math.floor(p * (times.length - 1))].toFixed(3);
  console.log(`${label.padEnd(28)} ${(requests / total).toFixed(0).padStart(6)} req/s   p50 ${q(0.5)} ms   p99 ${q(0.99)} ms`);
}

try {
  const plain = await service.signup();
  const guarded = await service.signup();
  const { key } = (await post(guarded.cookie, 'memory', { action: 'guardSetup', pass68: '' })).json;
  const step = Math.floor(Date.now() / 30000);
  const { pass } = (await post(guarded.cookie, 'memory', { action: 'guardVerify', otp: codeAt(key, step), label: 'bench' })).json;
  console.log(`state, ${requests} requests on one keep-alive connection:`);
  await run('without protection', plain.cookie, { pass68: '' });
  await run('with protection and a pass', guarded.cookie, { pass68: pass });
  const checks = [];
  for (let i = 0; i < 4; i++) {
    const t = performance.now();
    const res = await post(guarded.cookie, 'memory', { action: 'guardVerify', otp: i % 2 ? '000000' : '000001', pass68: pass });
    checks.push(performance.now() - t);
    if (res.status !== 400) throw new Error('a wrong code: ' + res.status);
  }
  console.log(`a wrong code refused          ${(checks.reduce((a, b) => a + b) / checks.length).toFixed(3)} ms on average (4 tries)`);
} finally {
  agent.destroy();
  await service.stop();
}
