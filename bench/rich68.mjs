// The answer renderer on a 40 000-character answer with prose, code, tables and formulas:
// the median and spread of rich68 over repeated runs, under jsdom and, with --host, in the
// real chat window's WebKit page.
//   node bench/rich68.mjs [runs]
//   scripts/xsession node bench/rich68.mjs [runs] --host     (uses build/tavi or $TAVI_BINARY)
import { loadPage } from '../tests/pages/page.mjs';

const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) || 40);
const onHost = args.includes('--host');

function answer(size = 40000) {
  const parts = [];
  let i = 0;
  while (parts.join('\n\n').length < size) {
    i++;
    parts.push(`## Раздел ${i}\n\nТави разбирает задачу **по шагам**: сначала _условие_, потом решение; ` +
      `ссылка на [документацию](https://example.com/docs/${i}) и \`код ${i}\`.\n\n- пункт первый\n- пункт второй со словом ~~лишнее~~\n- [x] готово`);
    parts.push('```js\n' + `function step${i}(items) {\n  const out = [];\n  for (const x of items) if (x > ${i}) out.push(x * 2); // отбор\n  return out.filter(Boolean);\n}\n` + '```');
    parts.push('| Месяц | Выручка |\n|---|---|\n| Янв | ' + (10 + i) + ' |\n| Фев | ' + (7 * i) + ',5 |\n| Мар | 0 |');
    parts.push(`Формула: $$\\sum_{k=1}^{${i}} k^2 = \\frac{n(n+1)(2n+1)}{6}$$ и ещё \\[e^{i\\pi} + 1 = 0\\].`);
    if (i % 5 === 0) parts.push('```python\n' + `def f${i}(x):\n    return [y ** 2 for y in range(x) if y % 3]\n` + '```');
  }
  return parts.join('\n\n').slice(0, size);
}

const text = answer();

function summary(label, times) {
  const t = [...times].sort((a, b) => a - b);
  const at = (q) => t[Math.min(t.length - 1, Math.floor(q * t.length))];
  console.log(`${label}: ${text.length} characters, ${t.length} runs: median ${at(0.5).toFixed(1)} ms, ` +
    `p10 ${at(0.1).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms (aim: under 30 ms)`);
}

if (!onHost) {
  const p = loadPage('client/app.html', { scripts: ['vendor/marked.js', 'vendor/prism.js', 'rich68.js'] });
  const rich68 = p.window.rich68;
  for (let i = 0; i < 5; i++) rich68(text);
  const times = [];
  let html = '';
  for (let i = 0; i < runs; i++) {
    const s = process.hrtime.bigint();
    html = rich68(text);
    times.push(Number(process.hrtime.bigint() - s) / 1e6);
  }
  console.log(`output ${html.length} characters, ${(html.match(/class="source70"/g) || []).length} code boxes, ` +
    `${(html.match(/class="math68"/g) || []).length} formulas, ${(html.match(/class="chart68"/g) || []).length} charts`);
  summary('jsdom', times);
} else {
  const { startHost } = await import('../tests/e2e/harness.mjs');
  const host = await startHost();
  try {
    await host.loaded('main');
    const script = `(() => {
      const text = ${JSON.stringify(text)};
      for (let i = 0; i < 5; i++) rich68(text);
      const t = [];
      for (let i = 0; i < ${runs}; i++) { const s = performance.now(); rich68(text); t.push(performance.now() - s); }
      return t;
    })()`;
    summary('WebKit chat page', await host.eval('main', script));
  } finally {
    await host.stop();
  }
}
