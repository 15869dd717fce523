// Request bodies: without a session only a small one is read; large ones wait for the session
// check and for room in the budget of bodies parsed at once, so a flood cannot blow the
// service's memory up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import net from 'node:net';
import { request, startService } from './service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });

const all = (n, f) => Promise.all(Array.from({ length: n }, (_, i) => f(i)));
// A JSON object of about `bytes` bytes.
const padded = (bytes) => JSON.stringify({ pass68: '', pad: 'а'.repeat(Math.floor((bytes - 200) / 2)) });
// The same size as many small values, which take a parser the most memory.
const heavy = (bytes) => JSON.stringify({ pass68: '', pad: new Array(Math.floor((bytes - 200) / 2)).fill(0) });
const mb = (kb) => Math.round(kb / 1024);

test('sixty-four anonymous 6 MB bodies at once are refused before they are read, and the service stays small', async () => {
  // A fresh service: its peak is the flood's alone.
  const fresh = await startService();
  try {
    const body = heavy(5_990_000);
    const floods = await all(64, (i) => request(fresh.base, 'POST', i % 2 ? '/api/memory' : '/auth/signin', { body }));
    for (const [i, res] of floods.entries()) {
      if (i % 2) {
        assert.equal(res.status, 401);
        assert.equal(res.json.error, 'Войди в аккаунт');
      } else {
        assert.equal(res.status, 413);
        assert.equal(res.json.error, 'Запрос слишком большой');
      }
    }
    const { peak } = fresh.memory();
    assert.ok(peak < 200 * 1024, `peak ${mb(peak)} MB`);
    // A small anonymous body is still read.
    assert.equal((await request(fresh.base, 'POST', '/api/state', { body: padded(6000) })).status, 200);
  } finally {
    await fresh.stop();
  }
});

test('a client that asks before sending a large body is refused without sending it, or invited when signed in', async () => {
  const a = await service.signup();
  const { port } = new URL(service.base);
  const ask = (cookie) => new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port: Number(port) }, () => {
      socket.write(`POST /api/state HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n` +
        `Content-Length: 3000000\r\nExpect: 100-continue\r\n${cookie ? `Cookie: ${cookie}\r\n` : ''}\r\n`);
    });
    let data = '';
    socket.setEncoding('utf8');
    socket.on('data', (d) => {
      data += d;
      if (data.includes('\r\n\r\n')) { socket.destroy(); resolve(data); }
    });
    socket.on('error', reject);
  });
  assert.match(await ask(''), /^HTTP\/1\.1 401 /);
  assert.match(await ask(a.cookie), /^HTTP\/1\.1 100 Continue\r\n/);
});

test('the companion\'s proxy sends a body larger than an anonymous one with curl and gets its answer', async () => {
  const a = await service.signup();
  // curl reads configuration lines up to 100 KB.
  const body = padded(90_000);
  // The proxy's own arguments, with the cookie and the body in curl's configuration on stdin.
  const config = `header = "Cookie: ${a.cookie}"\ndata-raw = "${body.replaceAll('\\', '\\\\').replaceAll('"', '\\"')}"\n`;
  const out = await new Promise((resolve, reject) => {
    const child = execFile('curl', ['-q', '--silent', '--connect-timeout', '8', '--max-time', '125', '--header',
      'Content-Type: application/json', '--config', '-', service.base + '/api/state'], { maxBuffer: 1 << 20 },
    (err, stdout) => (err ? reject(err) : resolve(stdout)));
    child.stdin.end(config);
  });
  assert.equal(JSON.parse(out).identity.name, a.name);
});

test('signed-in large bodies are parsed a few at a time: the rest are told the service is busy, and memory stays bounded', async () => {
  const fresh = await startService();
  try {
    const a = await fresh.signup();
    const body = heavy(5_990_000);
    const answers = await all(24, () => request(fresh.base, 'POST', '/api/state', { body, headers: { Cookie: a.cookie } }));
    const ok = answers.filter((r) => r.status === 200);
    const busy = answers.filter((r) => r.status === 503);
    assert.ok(ok.length >= 1, answers.map((r) => r.status).join());
    assert.equal(ok.length + busy.length, answers.length, answers.map((r) => r.status).join());
    for (const r of ok) assert.equal(r.json.identity.name, a.name);
    for (const r of busy) assert.equal(r.json.error, 'Сервис сейчас занят большими запросами. Попробуй ещё раз через минуту.');
    const { peak } = fresh.memory();
    assert.ok(peak < 1024 * 1024, `peak ${mb(peak)} MB`);
    // Once they are done the budget is whole again.
    assert.equal((await request(fresh.base, 'POST', '/api/state', { body, headers: { Cookie: a.cookie } })).status, 200);
  } finally {
    await fresh.stop();
  }
});

test('a chunked body is refused: the service reads only bodies of a stated length', async () => {
  const { port } = new URL(service.base);
  const answer = await new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port: Number(port) }, () => {
      socket.write(`POST /api/state HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n`);
    });
    let data = '';
    socket.setEncoding('utf8');
    socket.on('data', (d) => { data += d; });
    socket.on('close', () => resolve(data));
    socket.on('error', reject);
  });
  assert.match(answer, /^HTTP\/1\.1 411 /);
  assert.match(answer, /Нужна длина запроса \(Content-Length\)/);
});
