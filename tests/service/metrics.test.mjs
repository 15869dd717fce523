// The health check and the Prometheus metrics: off unless asked for, this machine's alone by
// default, and counting what the service answered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { request, root, startService, waitFor } from './service.mjs';

// Sample lines of the text format → value.
function samples(text) {
  const out = new Map();
  for (const line of text.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const m = line.match(/^([a-z_]+(?:\{[^}]*\})?) (\S+)$/);
    assert.ok(m, `a sample line: ${line}`);
    out.set(m[1], Number(m[2]));
  }
  return out;
}

const scrape = async (service) => {
  const res = await service.get('/metrics');
  assert.equal(res.status, 200);
  assert.match(res.headers['content-type'], /^text\/plain; version=0\.0\.4/);
  return samples(res.text);
};

test('both endpoints are off without the flag', async () => {
  const service = await startService();
  try {
    for (const path of ['/healthz', '/metrics']) assert.equal((await service.get(path)).status, 404, path);
  } finally {
    await service.stop();
  }
});

test('with --metrics: healthy, and the counts go up by the requests made', async () => {
  const service = await startService({ args: ['--scripted', '--metrics'] });
  try {
    const health = await service.get('/healthz');
    assert.equal(health.status, 200);
    assert.equal(health.text.trim(), 'ok');

    const a = await service.signup();
    const before = await scrape(service);
    const n = (m, key) => m.get(key) ?? 0;
    for (let i = 0; i < 3; i++) assert.equal((await a.api('state')).status, 200);
    // Unknown names all count as one label, whatever a client makes up.
    for (const name of ['nonsense', 'drop_table', 'x'.repeat(40)]) assert.equal((await a.api(name)).status, 404);
    assert.equal((await a.api('chat', { text: 'Привет', model: 0 })).status, 200);
    assert.equal((await a.api('memory', { action: 'queue', text: 'Открой калькулятор' })).status, 200);

    const after = await scrape(service);
    const grew = (key) => n(after, key) - n(before, key);
    assert.equal(grew('tavi_requests_total{action="state",status="200"}'), 3);
    assert.equal(grew('tavi_requests_total{action="other",status="404"}'), 3);
    assert.equal(grew('tavi_requests_total{action="chat",status="200"}'), 1);
    assert.equal(grew('tavi_request_duration_seconds_count{action="state"}'), 3);
    assert.equal(grew('tavi_request_duration_seconds_bucket{action="state",le="+Inf"}'), 3);
    assert.ok(![...after.keys()].some((k) => /nonsense|drop_table|xxxx/.test(k)), 'no label from a client');
    assert.equal(after.get('tavi_queue_tasks{stage="waiting"}'), 1);
    assert.equal(after.get('tavi_jobs{state="running"}'), 0);
  } finally {
    await service.stop();
  }
});

// An address of this machine other than loopback: a request sent to it comes from it.
const outside = Object.values(os.networkInterfaces()).flat().find((i) => i.family === 'IPv4' && !i.internal)?.address;

test('another address finds nothing there unless the settings list it', { skip: !outside && 'no address besides loopback' }, async () => {
  for (const [listed, status] of [[[], 404], [[outside], 200]]) {
    // Listening on every address, as a service a remote scraper reaches would.
    const service = await startService({ settings: { metrics_from: listed }, args: ['--scripted', '--metrics', '--listen', '0.0.0.0:0'] });
    try {
      const port = new URL(service.base).port;
      for (const path of ['/healthz', '/metrics']) {
        const res = await request(`http://${outside}:${port}`, 'GET', path);
        assert.equal(res.status, status, `${path} from ${outside}, listed ${JSON.stringify(listed)}`);
      }
      assert.equal((await request(`http://127.0.0.1:${port}`, 'GET', '/healthz')).status, 200, 'loopback always');
    } finally {
      await service.stop();
    }
  }
});

test('a malformed address list is refused at start', async () => {
  await assert.rejects(startService({ settings: { metrics_from: ['10.0.0.0/8'] }, args: ['--metrics'] }), /metrics_from: нужен список адресов IPv4 или IPv6/);
});

// A database server of its own, so it can be stopped under the service.
const cluster = (what, dir) => execFileSync(path.join(root, 'scripts/pg-cluster'), [what, dir], { encoding: 'utf8' }).trim();

test('the health check fails while the database is away and recovers with it', { skip: !existsSync('/usr/lib/postgresql') && 'PostgreSQL is not installed' }, async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tavi-health-pg-'));
  try {
    const db = cluster('start', dir);
    const service = await startService({ db, args: ['--scripted', '--metrics'] });
    try {
      assert.equal((await service.get('/healthz')).status, 200);
      cluster('stop', dir);
      const down = await service.get('/healthz');
      assert.equal(down.status, 503);
      assert.equal(down.text.trim(), 'база данных не отвечает');
      assert.equal((await service.get('/metrics')).status, 200, 'the metrics still answer, without the database gauges');
      cluster('start', dir);
      await waitFor(async () => (await service.get('/healthz')).status === 200, { what: 'the health check after the database came back' });
      assert.equal(service.child.exitCode, null);
    } finally {
      await service.stop();
    }
  } finally {
    try { cluster('stop', dir); } catch { /* already stopped */ }
    await rm(dir, { recursive: true, force: true });
  }
});
