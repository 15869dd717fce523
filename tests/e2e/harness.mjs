// Starts the real host under the current X display with the test control socket,
// and talks to it one JSON line at a time.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, existsSync, writeFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { tree } from './procs.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// Another build folder than build/ through $TAVI_BUILD (relative to the checkout or absolute).
const build = path.resolve(root, process.env.TAVI_BUILD || 'build');
export const binary = process.env.TAVI_BINARY || path.join(build, 'tavi');
export const shots = path.join(build, 'e2e-shots');
export const tool = (name) => path.join(build, name);

// Shows the chat window and waits until it is on the screen.
export async function showChat(host) {
  await host.call('chat', { toggle: false });
  await waitFor(async () => (await host.window('main')).visible, { what: 'chat shown' });
}

// The chat window's open dialog, for a host that is made later (`host()` gives it): its text with
// the spaces folded, a press on the button or link of a label (`prefix`: whose label begins
// so), a wait until its text holds a phrase, and a picture of the window after two frames.
export function chatDialog(host, { prefix = false } = {}) {
  const main = (script) => host().eval('main', script);
  const text = () => main('document.getElementById("modal")?.open ? document.getElementById("modal").textContent.replace(/\\s+/g, " ") : ""');
  return {
    text,
    press: (label) => main(`(() => { const b = [...document.querySelectorAll('#modal button, #modal a')].find((x) => ${
      prefix ? `x.textContent.trim().startsWith(${JSON.stringify(label)})` : `x.textContent.trim() === ${JSON.stringify(label)}`});
  if (!b) return false; b.click(); return true; })()`),
    until: (what, phrase) => waitFor(async () => (await text()).includes(phrase), { what }),
    async shoot(name) {
      await main('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
      return boxShot(name, await host().window('main'));
    },
  };
}

// Types text at the focused window through xdotool. xdotool lends one spare key to each
// character the keymap lacks and takes it back at once, so a client that reads the map late
// (a loaded machine) gets no character or another one. The characters the tests type keep
// keys of their own on the virtual desktop's map instead, noted beside its runtime folder.
export function typeText(text, delay = 20) {
  const noted = path.join(process.env.XDG_RUNTIME_DIR || os.tmpdir(), `tavi-keys${process.env.DISPLAY}`);
  const keys = existsSync(noted) ? JSON.parse(readFileSync(noted, 'utf8')) : {};
  const missing = [...new Set(text)].filter((c) => c.codePointAt(0) > 0x7e && !(c in keys));
  if (missing.length) {
    const used = new Set(Object.values(keys));
    const spare = execFileSync('xmodmap', ['-pke'], { encoding: 'utf8' }).split('\n')
      .map((line) => line.match(/^keycode\s+(\d+) =\s*$/)?.[1]).filter(Boolean).map(Number)
      .filter((k) => !used.has(k)).reverse();
    if (spare.length < missing.length) throw new Error('no spare keys left for ' + missing.join(''));
    const set = [];
    missing.forEach((c, i) => {
      keys[c] = spare[i];
      set.push('-e', `keycode ${spare[i]} = U${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`);
    });
    execFileSync('xmodmap', set);
    writeFileSync(noted, JSON.stringify(keys));
  }
  execFileSync('xdotool', ['type', '--delay', String(delay), text]);
}

// A helper program of the tests that says a word on standard output once it is ready.
export async function startTool(name, args, word, env = {}) {
  const child = spawn(tool(name), args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes(word) || child.exitCode !== null, { what: `${name} ${word}` });
  if (!out.includes(word)) throw new Error(`${name} ended before saying ${word}`);
  return { child, get out() { return out; }, stop: () => child.kill() };
}

export async function waitFor(probe, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last?.message ?? last)}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

class Control {
  constructor(socket) {
    this.socket = socket;
    this.buffer = '';
    this.waiting = [];
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      this.buffer += chunk;
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        this.waiting.shift()?.resolve(JSON.parse(line));
      }
    });
    socket.on('close', () => {
      this.closed = true;
      this.waiting.splice(0).forEach((w) => w.reject(new Error('control socket closed')));
    });
  }
  ask(request) {
    return new Promise((resolve, reject) => {
      if (this.closed) return reject(new Error('the host is gone'));
      this.waiting.push({ resolve, reject });
      this.socket.write(JSON.stringify(request) + '\n');
    });
  }
  close() {
    this.socket.end();
  }
}

// A host with its own home, data and config folders, so nothing touches the user's files;
// with isolated false it keeps the user's own. `program` starts another build of the host.
export async function startHost({ args = [], env = {}, settings, isolated = true, program = binary } = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'tavi-e2e-'));
  const dirs = { XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache' };
  const childEnv = { ...process.env, TAVI_TEST_CONTROL: path.join(home, 'control.sock') };
  if (isolated) {
    childEnv.HOME = home;
    for (const [k, v] of Object.entries(dirs)) {
      childEnv[k] = path.join(home, v);
      mkdirSync(childEnv[k], { recursive: true });
    }
  }
  // The desktop's default browser: it writes each address it is given to opened.txt.
  const browserDir = path.join(home, dirs.XDG_DATA_HOME, 'test-browser');
  const opened = path.join(browserDir, 'opened.txt');
  if (isolated) {
    mkdirSync(browserDir, { recursive: true });
    const browser = path.join(browserDir, 'browser.sh');
    writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    mkdirSync(path.join(childEnv.XDG_DATA_HOME, 'applications'), { recursive: true });
    writeFileSync(path.join(childEnv.XDG_DATA_HOME, 'applications/test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
    writeFileSync(path.join(childEnv.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n');
  }
  if (settings !== undefined) {
    mkdirSync(path.join(childEnv.XDG_CONFIG_HOME, 'tavi'), { recursive: true });
    writeFileSync(path.join(childEnv.XDG_CONFIG_HOME, 'tavi/settings.json'), settings);
  }
  Object.assign(childEnv, env);
  const child = spawn(program, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.on('data', () => {});
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  let stopping = false;
  exited.then(({ code, signal }) => {
    if (!stopping) console.error(`host exited by itself (${code ?? signal}):\n${stderr}`);
  });
  await waitFor(() => existsSync(childEnv.TAVI_TEST_CONTROL) || child.exitCode !== null, { what: 'control socket' });
  if (child.exitCode !== null) throw new Error(`host exited ${child.exitCode}: ${stderr}`);
  // The socket's file appears at bind, a moment before the host listens on it.
  const socket = await waitFor(() => new Promise((resolve) => {
    const s = net.connect(childEnv.TAVI_TEST_CONTROL, () => resolve(s));
    s.on('error', () => resolve(null));
  }), { what: 'control connection' });
  const control = new Control(socket);
  const host = {
    child,
    home,
    get stderr() {
      return stderr;
    },
    ask: (req) => control.ask(req),
    async value(req) {
      const a = await control.ask(req);
      if (!a.ok) throw new Error(`${JSON.stringify(req)} failed: ${a.error}`);
      return a.value;
    },
    // Addresses the default browser was asked to open.
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    eval: (window, script, data) => host.value({ op: 'eval', window, script, ...(data === undefined ? {} : { data }) }),
    call: (name, args = {}) => host.value({ op: 'call', name, args }),
    async windows() {
      return Object.fromEntries((await host.value({ op: 'windows' })).map((w) => [w.label, w]));
    },
    async window(label) {
      return (await host.windows())[label];
    },
    // Waits until the page in a window has finished loading.
    // Before its first page commits a view shows a complete about:blank.
    loaded: (label) => waitFor(() => host.eval(label, 'location.href !== "about:blank" && document.readyState === "complete"'), { what: `${label} loaded` }),
    async stop() {
      stopping = true;
      control.close();
      // The web processes end just after the host, writing their caches as they go: the
      // home is removed once they are gone.
      const helpers = child.exitCode === null ? tree(child.pid).slice(1) : [];
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      await waitFor(() => helpers.every((pid) => !existsSync(`/proc/${pid}`)), { what: 'the web processes to end' }).catch(() => {});
      rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 50 });
    },
  };
  return host;
}

// A stand-in for the service origin that records every request it gets.
// A page is its HTML text, or a function of the request {method, url, headers, body}
// answering {status, type, body, headers}, or null to leave the request unanswered. It listens on 127.0.0.1, or on both loopback
// addresses with `dual`.
export async function startServer(pages, { dual = false } = {}) {
  const requests = [];
  const received = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const request = { method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') };
      received.push(request);
      let page = pages[req.url.split('?')[0]];
      if (typeof page === 'function') page = page(request);
      else if (page !== undefined) page = { status: 200, type: 'text/html; charset=utf-8', body: page };
      if (page === null) return;
      page ??= { status: 404, type: 'text/plain', body: 'not here' };
      res.writeHead(page.status, { 'Content-Type': page.type, ...page.headers });
      res.end(page.body);
    });
  });
  await new Promise((r) => server.listen(0, dual ? '::' : '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    requests,
    received,
    close: () => new Promise((r) => {
      server.close(r);
      server.closeAllConnections();
    }),
  };
}

// The X window id of a top-level window with exactly this title.
// Another local process serving http://tavi.localhost/ (port 80 on loopback, which WebKit
// resolves every *.localhost name to): a host started with `env: impostor.env` reaches it.
export async function startImpostor(pages) {
  const server = await startServer(pages, { dual: true });
  return { ...server, env: { LD_PRELOAD: tool('tavi-port80.so'), TAVI_TEST_PORT80: String(server.port) } };
}

export function xWindow(title) {
  const out = execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n');
  return out[out.length - 1];
}

export function xprop(id, property) {
  return execFileSync('xprop', ['-id', id, property], { encoding: 'utf8' });
}

export function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  const file = path.join(shots, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// A screenshot of the desktop as `<name>-full.png`, and the box (a window's x, y, width and
// height) with a margin around it cut out of it as `<name>.png`, whose path is returned.
export function boxShot(name, box, margin = 0) {
  const file = screenshot(`${name}-full`);
  const out = path.join(shots, `${name}.png`);
  const size = `${box.width + 2 * margin}x${box.height + 2 * margin}+${box.x - margin}+${box.y - margin}`;
  execFileSync('convert', [file, '-crop', size, '+repage', out]);
  return out;
}

// Pixels of a screenshot as "r,g,b" strings, read through ImageMagick.
export function pixel(file, x, y) {
  const out = execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}
