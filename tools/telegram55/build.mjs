// Makes the Telegram kit: node tools/telegram55/build.mjs OUT_JS OUT_LICENCES. One script bundled
// from node_modules, and beside it the licence of every package that went into it.
import { build } from 'esbuild';
import { readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [out, licences] = process.argv.slice(2);
if (!out || !licences) {
  console.error('usage: build.mjs OUT_JS OUT_LICENCES');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

const result = await build({
  entryPoints: [path.join(here, 'entry.mjs')],
  absWorkingDir: root,
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  metafile: true,
  write: false,
  logLevel: 'warning',
});

// The package folder of each bundled file, nearest node_modules first.
const packages = new Map();
for (const input of Object.keys(result.metafile.inputs)) {
  const m = input.match(/^(.*node_modules\/(?:@[^/]+\/)?[^/]+)\//);
  if (m) packages.set(m[1], true);
}
const parts = [];
const listed = new Set();
for (const dir of [...packages.keys()].sort()) {
  const meta = JSON.parse(readFileSync(path.join(root, dir, 'package.json'), 'utf8'));
  if (listed.has(meta.name + '@' + meta.version)) continue;
  listed.add(meta.name + '@' + meta.version);
  const file = readdirSync(path.join(root, dir)).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  const text = file ? readFileSync(path.join(root, dir, file), 'utf8').trim() : `License: ${meta.license}`;
  parts.push(`${meta.name} ${meta.version} (${meta.license})\n\n${text}\n`);
}

// Written beside and renamed, so a failed run never leaves half a kit.
const write = (file, text) => {
  writeFileSync(file + '.tmp', text);
  renameSync(file + '.tmp', file);
};
write(out, result.outputFiles[0].text);
write(licences, parts.join('\n' + '-'.repeat(72) + '\n\n'));
