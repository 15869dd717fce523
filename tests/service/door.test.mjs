// The front door: slow and silent clients hold no request thread, connections per client are
// capped, keep-alive still works, a request must name the service, and the port is the
// service's alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { request, startService, uniqueName, waitFor, within } from './service.mjs';

let service;
let port;
before(async () => {
  service = await startService();
  port = Number(new URL(service.base).port);
});
after(async () => { await service.stop(); });

const all = (n, f) => Promise.all(Array.from({ length: n }, (_, i) => f(i)));

// A raw connection: everything received is in `data`; `closed` resolves when the service closes it.
function connect({ from } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port, ...(from ? { localAddress: from } : {}) });
    const conn = { socket, data: '' };
    conn.closed = new Promise((done) => socket.on('close', done));
    socket.setEncoding('utf8');
    socket.on('data', (d) => { conn.data += d; });
    socket.on('error', () => {});
    socket.once('connect', () => resolve(conn));
    socket.once('error', reject);
  });
}

const head = (lines) => lines.map((l) => l + '\r\n').join('') + '\r\n';

test('two hundred slow heads hold no request thread: a signed-in request answers within a second, and each slow head is cut off', async () => {
  const a = await service.signup();
  const slow = await all(200, async () => {
    const c = await connect();
    c.socket.write(`POST /api/state HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
    return c;
  });
  // One more header line every two seconds, as long as the service listens.
  let drips = 0;
  const drip = setInterval(() => {
    drips += 1;
    for (const c of slow) if (!c.socket.destroyed) c.socket.write(`X-Slow-${drips}: 1\r\n`);
  }, 2000);
  try {
    while (drips < 2) {
      const res = await within(1000, a.api('state'), 'a signed-in state');
      assert.equal(res.status, 200);
      assert.equal(res.json.identity.name, a.name);
    }
    // The whole head has ten seconds, however steadily it trickles in.
    await within(30000, Promise.all(slow.map((c) => c.closed)), 'the slow heads closed');
    for (const c of slow) {
      assert.match(c.data, /^HTTP\/1\.1 408 /);
      assert.equal(JSON.parse(c.data.slice(c.data.indexOf('\r\n\r\n') + 4)).error, 'Запрос не пришёл целиком вовремя');
    }
  } finally {
    clearInterval(drip);
    for (const c of slow) c.socket.destroy();
  }
});

test('slow bodies hold no request thread either, small anonymous ones nor large signed-in ones', async () => {
  const a = await service.signup();
  // Each connection is asked for its body at once and sends it a byte a second.
  const open = async (length, cookie) => {
    const c = await connect();
    c.socket.write(head([`POST /api/state HTTP/1.1`, `Host: 127.0.0.1:${port}`, 'Content-Type: application/json',
      `Content-Length: ${length}`, 'Expect: 100-continue', ...(cookie ? [`Cookie: ${cookie}`] : [])]));
    return c;
  };
  const slow = [...await all(80, () => open(4000)), ...await all(80, () => open(200000, a.cookie))];
  const invited = () => slow.filter((c) => c.data.startsWith('HTTP/1.1 100 Continue\r\n\r\n'));
  let drips = 0;
  const drip = setInterval(() => {
    drips += 1;
    for (const c of invited()) if (!c.socket.destroyed) c.socket.write(drips === 1 ? '{"pad":"' : 'a');
  }, 1000);
  try {
    await waitFor(() => invited().length === slow.length, { what: 'every slow body asked for' });
    const seen = drips;
    while (drips < seen + 2) {
      assert.equal((await within(1000, a.api('state'), 'a signed-in state')).status, 200);
      const anonymous = await within(1000, request(service.base, 'POST', '/api/state', { body: {}, from: '127.0.0.4' }), 'an anonymous state');
      assert.equal(anonymous.status, 200);
    }
  } finally {
    clearInterval(drip);
    for (const c of slow) c.socket.destroy();
  }
});

test('signed-in requests keep their threads while a crowd of sign-ups waits for password hashing', async () => {
  const a = await service.signup();
  // Ninety clients, two sign-ups each: every request thread not kept for sessions waits for a hash.
  let done = 0;
  const crowd = all(180, (i) => request(service.base, 'POST', '/auth/signup', {
    body: { name: uniqueName('толпа'), password: 'пароль-123' },
    from: `127.0.1.${1 + (i % 90)}`,
  }).then((r) => { done += 1; return r; }));
  await waitFor(() => done > 0, { what: 'the first sign-up of the crowd' });
  for (let i = 0; i < 3; i++) {
    const res = await within(1000, a.api('state'), 'a signed-in state during the crowd');
    assert.equal(res.status, 200);
  }
  assert.ok(done < 180, 'the crowd was still waiting');
  const answered = await crowd;
  assert.ok(answered.every((r) => r.status === 200), answered.map((r) => r.status).join());
});

test('one client may hold at most 1024 connections; the next is refused and others are still served', async () => {
  const held = await all(1024, () => connect({ from: '127.0.0.2' }));
  try {
    const extra = await connect({ from: '127.0.0.2' });
    await within(5000, extra.closed, 'the connection over the cap closed');
    assert.match(extra.data, /^HTTP\/1\.1 503 /);
    assert.match(extra.data, /Слишком много соединений с этого адреса/);
    const other = await request(service.base, 'POST', '/api/state', { body: {}, from: '127.0.0.3' });
    assert.equal(other.status, 200);
  } finally {
    for (const c of held) c.socket.destroy();
  }
  // Closed connections free their places.
  await waitFor(async () => (await request(service.base, 'POST', '/api/state', { body: {}, from: '127.0.0.2' })).status === 200,
    { what: 'the client served again' });
});

test('keep-alive: one connection serves requests one after another and two sent together, then closes when idle', async () => {
  const c = await connect();
  const ask = head(['POST /api/state HTTP/1.1', `Host: 127.0.0.1:${port}`, 'Content-Type: application/json', 'Content-Length: 2']) + '{}';
  const answers = () => c.data.split('HTTP/1.1 200 OK').length - 1;
  for (let i = 1; i <= 3; i++) {
    c.socket.write(ask);
    await waitFor(() => answers() === i, { what: `answer ${i} on the same connection` });
  }
  c.socket.write(ask + ask);
  await waitFor(() => answers() === 5, { what: 'both answers of the pipelined pair' });
  assert.match(c.data, /Keep-Alive: timeout=5, max=100/);
  await within(15000, c.closed, 'the idle connection closed');
});

test('a request must name the service: other hosts are refused, the service\'s own names and listed ones pass', async () => {
  const listed = await startService({ settings: { hosts: ['tavi.example.org', 'home.local:9443'] } });
  const listedPort = new URL(listed.base).port;
  try {
    const cases = [
      [service, `127.0.0.1:${port}`, 200],
      [service, `localhost:${port}`, 200],
      [service, `LOCALHOST:${port}`, 200],
      [service, `[::1]:${port}`, 200],
      [service, 'evil.example', 421],
      [service, `evil.example:${port}`, 421],
      [service, `127.0.0.1:${port + 1}`, 421],
      [service, '127.0.0.1', 421],
      [service, 'tavi.example.org', 421],
      [listed, 'tavi.example.org', 200],
      [listed, 'tavi.example.org:443', 200],
      [listed, 'home.local:9443', 200],
      [listed, 'home.local', 421],
      [listed, 'other.example.org', 421],
      [listed, `127.0.0.1:${listedPort}`, 200],
    ];
    for (const [target, Host, status] of cases) {
      for (const [method, address] of [['POST', '/api/state'], ['GET', '/']]) {
        const res = await request(target.base, method, address, { body: method === 'POST' ? {} : undefined, headers: { Host } });
        assert.equal(res.status, status, `${Host} ${method} ${address}`);
        if (status === 421) assert.equal(res.json.error, 'Запрос к сервису по чужому имени отклонён');
      }
    }
    const c = await connect();
    c.socket.write(head(['GET / HTTP/1.1']));
    await within(5000, c.closed, 'the request without a Host closed');
    assert.match(c.data, /^HTTP\/1\.1 421 /);
  } finally {
    await listed.stop();
  }
});

test('a second service on the same port stops with one line and leaves the first one serving', async () => {
  const a = await service.signup();
  const db = path.join(service.dir, 'service.db');
  let second;
  try {
    await assert.rejects(
      (async () => { second = await startService({ args: ['--scripted', '--listen', `127.0.0.1:${port}`], db }); })(),
      (e) => {
        const [, code, stderr] = e.message.match(/^tavi-service exited \((\d+)\): ([\s\S]*)$/);
        assert.notEqual(code, '0');
        assert.equal(stderr, `tavi-service: не удалось занять адрес 127.0.0.1:${port}: он уже занят (другой сервис?)\n`);
        return true;
      });
  } finally {
    await second?.stop();
  }
  for (let i = 0; i < 10; i++) assert.equal((await a.api('state')).json.identity.name, a.name);
});
