// Starts the real tavi-service on a free loopback port with a temporary database, and talks
// to it over HTTP. TAVI_STORE=postgres (with TAVI_PG, the address scripts/pg-cluster printed)
// gives each service a fresh database on that PostgreSQL server instead of a SQLite file.
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const binary = process.env.TAVI_SERVICE_BINARY || path.resolve(root, process.env.TAVI_BUILD || 'build', 'tavi-service');

// One HTTP request; resolves with {status, headers, text, json}. `from`: the local address to
// send from (any of 127.0.0.0/8 reaches the service as a different client).
export function request(base, method, address, { body, headers = {}, from } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.isBuffer(body) || typeof body === 'string' ? body : JSON.stringify(body);
    const req = http.request(base + address, {
      method,
      agent: false,
      ...(from ? { localAddress: from } : {}),
      headers: { ...(data !== undefined ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {}), ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

export function cookieOf(res) {
  const line = (res.headers['set-cookie'] || []).find((c) => c.startsWith('tavi_session='));
  return line ? line.split(';')[0] : '';
}

// A signed-in client of one account: api(action, body) posts /api/<action> with its cookie.
export function session(service, cookie) {
  return {
    cookie,
    api: (action, body = {}, headers = {}) =>
      request(service.base, 'POST', '/api/' + action, { body: { pass68: '', ...body }, headers: { Cookie: cookie, ...headers } }),
  };
}

let counter = 0;
export const uniqueName = (prefix = 'user') => `${prefix}-${process.pid}-${++counter}`;

export const defaultStore = process.env.TAVI_STORE === 'postgres' ? 'postgres' : 'sqlite';

const run = (file, args) => new Promise((resolve, reject) => {
  execFile(file, args, { encoding: 'utf8', maxBuffer: 64 << 20 }, (err, stdout, stderr) => (err ? reject(new Error(`${file}: ${stderr || err.message}`)) : resolve(stdout)));
});

// The server's address with another database in it.
export function pgAddress(server, database) {
  const url = new URL(server);
  url.pathname = '/' + database;
  return url.toString();
}

// A new empty database on the server; answers its address.
export async function newPgDatabase(server = process.env.TAVI_PG) {
  if (!server) throw new Error('TAVI_PG is not set: run under scripts/pg-cluster run');
  const name = `tavi_${process.pid}_${++counter}_${Date.now() % 1e6}`;
  await run('psql', [server, '-qAtc', `CREATE DATABASE ${name}`]);
  return pgAddress(server, name);
}

export async function dropPgDatabase(address) {
  const url = new URL(address);
  const name = url.pathname.slice(1);
  url.pathname = '/postgres';
  await run('psql', [url.toString(), '-qAtc', `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`]);
}

// The store a service directory uses: a SQLite file in it, or the database it was given on
// the PostgreSQL server (kept in the directory so a restart finds it).
async function storeOf(dir, store) {
  if (store === 'sqlite') return path.join(dir, 'service.db');
  const kept = path.join(dir, 'pg-database');
  if (existsSync(kept)) return (await readFile(kept, 'utf8')).trim();
  const address = await newPgDatabase();
  await writeFile(kept, address);
  return address;
}

// SQL run on a store as its own command-line client runs it; answers the output.
export function sqlOn(db, text) {
  return /^postgres(ql)?:/.test(db) ? run('psql', [db, '-qAtX', '-v', 'ON_ERROR_STOP=1', '-c', text]) : run('sqlite3', [db, text]);
}

// settings: written as the service's settings file (none: an empty settings path).
// args: extra flags (by default --scripted). env: added to the environment.
// store: 'sqlite' or 'postgres' (by default as TAVI_STORE says); db: a file or address that
// overrides it.
export async function startService({ settings, args = ['--scripted'], env = {}, dir, db, store = defaultStore } = {}) {
  const own = !dir;
  dir ??= await mkdtemp(path.join(os.tmpdir(), 'tavi-service-test-'));
  const settingsFile = path.join(dir, 'service.json');
  if (settings) await writeFile(settingsFile, JSON.stringify(settings));
  db ??= await storeOf(dir, store);
  const server = /^postgres(ql)?:/.test(db);
  const clean = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('TAVI_')));
  const child = spawn(binary, ['--listen', '127.0.0.1:0', '--db', db, '--settings', settingsFile, ...args], {
    env: { ...clean, XDG_CONFIG_HOME: dir, XDG_DATA_HOME: dir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const base = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^tavi-service: (http:\/\/\S+)$/m);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`tavi-service exited (${code}): ${err}`)));
    child.on('error', reject);
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const service = {
    base,
    dir,
    child,
    db,
    store: server ? 'postgres' : 'sqlite',
    // The key that seals the accounts' keys: beside a SQLite file, else in the data folder.
    keyFile: server ? path.join(dir, 'tavi', 'service.db.key') : db + '.key',
    sql: (text) => sqlOn(db, text),
    // Every byte the store keeps, to look for what must not be there in the clear (PostgreSQL
    // shows binary columns in hex: look for both).
    async stored() {
      if (server) return Buffer.from(await run('pg_dump', ['--data-only', db]));
      return Buffer.concat(['', '-wal'].filter((x) => existsSync(db + x)).map((x) => readFileSync(db + x)));
    },
    stderr: () => err,
    post: (address, body, headers) => request(base, 'POST', address, { body, headers }),
    get: (address, headers) => request(base, 'GET', address, { headers }),
    // Signs up a new account and answers its session.
    async signup(name = uniqueName(), password = 'пароль-123') {
      const res = await request(base, 'POST', '/auth/signup', { body: { name, password } });
      if (res.status !== 200) throw new Error(`sign-up failed: ${res.status} ${res.text}`);
      return { ...session(service, cookieOf(res)), name, password };
    },
    // A new account bound to this session alone (no name, no password).
    async device(from) {
      const res = await request(base, 'POST', '/auth/device', { body: {}, from });
      if (res.status !== 200) throw new Error(`device sign-up failed: ${res.status} ${res.text}`);
      return { ...session(service, cookieOf(res)), res };
    },
    async signin(name, password, from) {
      const res = await request(base, 'POST', '/auth/signin', { body: { name, password }, from });
      return { res, ...session(service, cookieOf(res)) };
    },
    // The service's own memory figures (kB) from /proc: resident now and at its peak.
    memory() {
      const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
      const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]);
      return { rss: kb('VmRSS'), peak: kb('VmHWM') };
    },
    replies: (answers) => request(base, 'POST', '/_scripted/replies', { body: { answers } }),
    async stop({ keep = false } = {}) {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      if (own && !keep) {
        if (server && existsSync(path.join(dir, 'pg-database'))) await dropPgDatabase(db);
        await rm(dir, { recursive: true, force: true });
      }
    },
  };
  return service;
}

// Resolves as `promise` does, unless `ms` pass first.
export function within(ms, promise, what = 'the answer') {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Waits for a condition with a deadline, polling.
export async function waitFor(probe, { timeout = 10000, interval = 25, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Signs a new account up on the service page in the chat window and follows "В приложение"
// back to the local chat page, which then runs in cloud mode.
export async function signIn(host, service) {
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
  return name;
}


// Signed in from the chat window, back in the local chat in cloud mode, and the quick panel
// open with its field focused; answers the account's name.
export async function signInWithPanel(host, service) {
  await host.loaded('quick');
  const name = await signIn(host, service);
  await waitFor(() => host.eval('main', 'signed18 === true && !document.getElementById("boot15")'), { what: 'the chat in cloud mode' });
  await host.call('quick', { toggle: false });
  await waitFor(() => host.eval('quick', 'document.activeElement.id === "ask"'), { what: 'the panel ready' });
  return name;
}
