// The companion installed like a desktop application: `cmake --install` into a temporary
// prefix, then the .deb that scripts/package makes, unpacked by dpkg into a throw-away root
// and started from there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, waitFor } from './harness.mjs';
import { tree, name } from './procs.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(root, process.env.TAVI_BUILD || 'build');
const id = 'ai.tavi.companion';
const sizes = [16, 32, 48, 64, 128, 256];
const version = readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8').match(/project\(tavi VERSION (\S+)/)[1];
const temps = [];
const temp = (name) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), `tavi-${name}-`));
  temps.push(dir);
  return dir;
};
const run = (cmd, args, opts = {}) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}:\n${r.stdout}${r.stderr}`);
  return r;
};
const have = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
// A desktop entry's keys of its main group.
const entry = (file) => Object.fromEntries(readFileSync(file, 'utf8').split('\n').filter((l) => /^[\w[\]-]+=/.test(l))
  .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
// Width and height from a PNG's header, after checking its signature.
const pngSize = (file) => {
  const b = readFileSync(file);
  assert.deepEqual([...b.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], `${file} is a PNG`);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
};
const alpha = (file, x, y) =>
  Number(execFileSync('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.a)]`, 'info:'], { encoding: 'utf8' }));

let prefix;
before(() => {
  prefix = temp('prefix');
  run('cmake', ['--install', build, '--prefix', prefix]);
});

after(() => temps.forEach((d) => rmSync(d, { recursive: true, force: true })));

test('cmake --install lays the programs, entry, metainfo, icons, man pages and unit out in their places', () => {
  for (const f of ['bin/tavi', 'bin/tavi-service']) assert.ok(existsSync(path.join(prefix, f)), f);
  const desktop = path.join(prefix, `share/applications/${id}.desktop`);
  run('desktop-file-validate', [desktop]);
  const keys = entry(desktop);
  assert.equal(keys.Exec, 'tavi %f');
  assert.equal(keys.Icon, id);
  assert.equal(keys.Name, 'Тави AI');
  assert.equal(keys['Name[en]'], 'Tavi AI');
  for (const k of ['GenericName', 'Comment', 'Keywords']) {
    assert.match(keys[k], /[а-яё]/i, `${k} in Russian`);
    assert.match(keys[`${k}[en]`], /^[\x20-\x7e]+$/, `${k}[en] in English`);
  }

  const metainfo = path.join(prefix, `share/metainfo/${id}.metainfo.xml`);
  run('appstreamcli', ['validate', '--no-net', metainfo]);
  const xml = readFileSync(metainfo, 'utf8');
  assert.match(xml, new RegExp(`<release version="${version.replace(/\./g, '\\.')}" date="\\d{4}-\\d\\d-\\d\\d"/>`));
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${id}\\.desktop</launchable>`));

  for (const s of sizes) {
    const icon = path.join(prefix, `share/icons/hicolor/${s}x${s}/apps/${id}.png`);
    assert.deepEqual(pngSize(icon), [s, s], `${s}x${s} icon`);
    // The star fills the middle and leaves the corners clear.
    assert.deepEqual([alpha(icon, s / 2, s / 2), alpha(icon, 0, 0), alpha(icon, s - 1, s - 1)], [255, 0, 0], `${s}x${s} drawing`);
  }

  for (const page of ['tavi', 'tavi-service']) {
    const file = path.join(prefix, `share/man/man1/${page}.1`);
    const r = run('man', ['--warnings', '-l', file], { env: { ...process.env, MANWIDTH: '80', MAN_KEEP_FORMATTING: '' } });
    assert.equal(r.stderr, '', `${page}.1 renders without warnings`);
    assert.match(r.stdout, /SYNOPSIS/);
  }
  const manual = readFileSync(path.join(prefix, 'share/man/man1/tavi-service.1'), 'utf8');
  const help = run(path.join(prefix, 'bin/tavi-service'), ['--help']).stdout;
  for (const flag of help.match(/--[a-z]+/g)) assert.ok(manual.includes(flag.replace(/-/g, '\\-')), `the manual tells of ${flag}`);

  const unit = path.join(prefix, 'lib/systemd/user/tavi-service.service');
  const text = readFileSync(unit, 'utf8');
  assert.match(text, new RegExp(`^ExecStart=${prefix}/bin/tavi-service$`, 'm'));
  assert.match(text, /^Restart=on-failure$/m);
  // The database lives in the home: nothing may make the home read-only.
  assert.doesNotMatch(text, /^(ProtectHome=(yes|read-only|tmpfs)|ProtectSystem=strict)$/m);
  if (have('systemd-analyze')) {
    const runtime = temp('runtime');
    run('systemd-analyze', ['--user', 'verify', unit],
      { env: { ...process.env, XDG_RUNTIME_DIR: runtime, MANPATH: path.join(prefix, 'share/man') } });
  }
});

test('the .deb installs into a throw-away root, and its companion opens and writes its autostart entry there', async () => {
  const out = run(path.join(root, 'scripts/package'), [build], { cwd: root }).stdout;
  const deb = path.resolve(root, out.match(/^package: (.+)$/m)[1]);
  assert.match(path.basename(deb), new RegExp(`^tavi_${version.replace(/\./g, '\\.')}_[a-z0-9]+\\.deb$`));
  const field = (name) => run('dpkg-deb', ['-f', deb, name]).stdout.trim();
  assert.match(field('Depends'), /libwebkit2gtk-4\.1-0/);
  assert.match(field('Depends'), /libsqlite3-0/);
  assert.equal(field('Maintainer'), 'Тави AI <tavi@localhost>');
  assert.ok(field('Section') && field('Description'));

  const sysroot = temp('root');
  mkdirSync(path.join(sysroot, 'var/lib/dpkg/updates'), { recursive: true });
  mkdirSync(path.join(sysroot, 'var/lib/dpkg/info'), { recursive: true });
  writeFileSync(path.join(sysroot, 'var/lib/dpkg/status'), '');
  run('dpkg', [`--root=${sysroot}`, '--force-depends', '--force-not-root', `--log=${path.join(sysroot, 'dpkg.log')}`, '-i', deb]);
  const program = path.join(sysroot, 'usr/bin/tavi');
  assert.match(readFileSync(path.join(sysroot, 'usr/lib/systemd/user/tavi-service.service'), 'utf8'), /^ExecStart=\/usr\/bin\/tavi-service$/m);

  const host = await startHost({ program });
  try {
    await host.loaded('mascot');
    assert.equal((await host.window('mascot')).visible, true);
    assert.equal(await host.eval('mascot', 'location.origin'), 'tavi://localhost');
    const web = tree(host.child.pid).filter((p) => name(p).startsWith('WebKitWebProces'));
    assert.ok(web.some((p) => readFileSync(`/proc/${p}/maps`, 'utf8').includes(path.join(sysroot, 'usr/lib/tavi/web-extension/libtavi-pages.so'))),
      'the web process loads the installed helper');
    // The entry names the class the companion's windows really have.
    const ids = await waitFor(() => execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(host.child.pid)], { encoding: 'utf8' }).trim(), { what: 'a visible window' });
    const wmClass = execFileSync('xprop', ['-id', ids.split('\n')[0], 'WM_CLASS'], { encoding: 'utf8' }).match(/"([^"]*)", "([^"]*)"/)[2];
    assert.equal(entry(path.join(sysroot, `usr/share/applications/${id}.desktop`)).StartupWMClass, wmClass);

    await host.value({ op: 'tray', id: 'boot' });
    const autostart = path.join(host.home, `config/autostart/${id}.desktop`);
    assert.equal(entry(autostart).Exec, program);
    run('desktop-file-validate', [autostart]);
  } finally {
    await host.stop();
  }
});
