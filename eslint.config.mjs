// The page scripts: ESLint's recommended rules. Each page's scripts share one global scope, so
// a script may use what any script of its pages declares on its "Globals:" line, plus what the
// host injects and the kits define.
import js from '@eslint/js';
import globals from 'globals';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const pages = ['web/index.html', 'web/quick.html', 'web/appearance.html', 'web/client/app.html'];
const injected = ['taviHost', 'taviPlatform', 'taviHome', 'taviOrigin', 'taviNative', 'taviWindows', 'taviAppearance15'];
const kits = ['marked', 'Prism', 'katex', 'gsap', 'fflate'];
// Kits embedded from node_modules at build time (tools/kits.json) are not the pages' own code.
const built = new Set(Object.keys(JSON.parse(readFileSync('tools/kits.json', 'utf8'))).map((f) => 'web/' + f));

const scriptsOf = (page) =>
  [...readFileSync(page, 'utf8').matchAll(/<script src="([^"]+)"/g)]
    .map((m) => path.posix.join(path.posix.dirname(page), m[1]))
    .filter((f) => !f.includes('/vendor/') && !built.has(f));

// The words of a script's "Globals:" line and the comment lines that carry it on.
function declared(file) {
  const lines = readFileSync(file, 'utf8').split('\n');
  const at = lines.findIndex((l) => l.startsWith('// Globals:'));
  if (at < 0) return [];
  const words = [];
  for (let i = at; i < lines.length && lines[i].startsWith('//') && (i === at || !/^\/\/ \S+:/.test(lines[i])); i++)
    words.push(...lines[i].replace('// Globals:', '').matchAll(/[A-Za-z_$][\w$]*/g));
  return words.map((m) => m[0]);
}

const shared = new Map();  // script -> the names of every page it is part of
for (const page of pages) {
  const scripts = scriptsOf(page);
  const names = [...injected, ...kits, ...scripts.flatMap(declared)];
  for (const s of scripts) shared.set(s, new Set([...(shared.get(s) || []), ...names]));
}

export default [
  js.configs.recommended,
  ...[...shared].map(([file, names]) => ({
    files: [file],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'script',
      globals: { ...globals.browser, ...Object.fromEntries([...names].map((n) => [n, 'writable'])) },
    },
    rules: {
      'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
      'no-redeclare': ['error', { builtinGlobals: false }],
    },
  })),
];
