// Answers of every shape the renderer meets, for comparing its output with the recorded one
// (rich_corpus.json): prose, links of each form, code, tables, formulas, raw HTML, long ones.

// A long answer with prose, code, tables and formulas, as the benchmark renders it; `seed`
// changes the numbers, so each one is new text.
export function longAnswer(size = 40000, seed = 0) {
  const parts = [];
  let i = 0;
  while (parts.join('\n\n').length < size) {
    i++;
    const n = i + seed;
    parts.push(`## Раздел ${n}\n\nТави разбирает задачу **по шагам**: сначала _условие_, потом решение; ` +
      `ссылка на [документацию](https://example.com/docs/${n}) и \`код ${n}\`.\n\n- пункт первый\n- пункт второй со словом ~~лишнее~~\n- [x] готово`);
    parts.push('```js\n' + `function step${n}(items) {\n  const out = [];\n  for (const x of items) if (x > ${n}) out.push(x * 2); // отбор\n  return out.filter(Boolean);\n}\n` + '```');
    parts.push('| Месяц | Выручка |\n|---|---|\n| Янв | ' + (10 + n) + ' |\n| Фев | ' + (7 * n) + ',5 |\n| Мар | 0 |');
    parts.push(`Формула: $$\\sum_{k=1}^{${n}} k^2 = \\frac{n(n+1)(2n+1)}{6}$$ и ещё \\[e^{i\\pi} + 1 = 0\\].`);
    if (i % 5 === 0) parts.push('```python\n' + `def f${n}(x):\n    return [y ** 2 for y in range(x) if y % 3]\n` + '```');
  }
  return parts.join('\n\n').slice(0, size);
}

const LINKS = [
  '[текст](https://e.example/a)', '[текст](https://e.example/a "заголовок")', "[т](https://e.example/a 'з')",
  '[т](https://e.example/a (з))', '[т](<https://e.example/a b>)', '[т]( https://e.example/a )', '[т](https://e.example/a_(b))',
  '[т](https://e.example/a\\)b)', '[т](https://e.example/<a>)', '[т](<https://e.example/a)', '[a [b] c](https://e.example/)',
  '[a\\]b](https://e.example/)', '[`x](y`](https://e.example/)', '[**жирно**](https://e.example/)', '![картинка](https://e.example/p.png)',
  '[пусто]()', '[т](https://e.example/\n)', '[т](\nhttps://e.example/)', '[т](https://e.example/a\t)', '[т](https://e.example/ "a\nb")',
  '[<b>x</b>](https://e.example/)', '[x](https://e.example/a <b>)', '[ссылка][ref]\n\n[ref]: https://e.example/r', '[x](javascript:alert(1))',
  '[x](https://e.example/a))', '[x](https://e.example/(a)', '[x] (https://e.example/)', '[x](https://e.example/)(y)', '[[x]](https://e.example/)',
  '[x](https://e.example/\u0001)', '![a](b)[c](https://e.example/)', '[a](https://e.example/ \t)',
];

export const corpus = [
  ...LINKS.map((l) => `Смотри ${l} дальше.`),
  LINKS.join(' и '),
  '# Заголовок\n\nАбзац с **жирным**, _курсивом_, ~~зачёркнутым~~ и `кодом`.\nНовая строка.\n\n> цитата\n> вторая\n\n---\n\n1. раз\n2. два\n\n- [ ] нет\n- [x] да',
  'Заголовок\n===\n\nПодзаголовок\n---\n\nтекст',
  '```js\nconst a = 1; // один\n```\n\n```python\ndef f(x):\n    return x\n```\n\n```\n<!doctype html><p>страница</p>\n```\n\n    отступ\n\n```haskell\nmain = print 1\n```',
  '```html\n<h1>Привет</h1>\n<script>x()</script>\n```\n\n```css\nh1 { color: red }\n```\n\n```javascript\nconsole.log(1)\n```',
  '| Месяц | Выручка |\n|---|---|\n| Янв | 10 |\n| Фев | 0 |\n\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |',
  '$$x^2$$ и $x$ и \\[a+b\\] и $$\nмного\nстрок\n$$',
  '<script>alert(1)</script>\n\nтекст <img src=x onerror=alert(1)> и <b>тег</b>\n\n<div onclick="x()">\nблок\n</div>',
  'адрес https://e.example/путь?a=1 и www.e.example и почта a@b.example',
  'a\\*b\\* и **a*b** и *a **b** c* и __x__ и _y_',
  '- раз\n\n- два\n  - вложенный\n\n    код в списке\n- три',
  longAnswer(12000, 7),
];
