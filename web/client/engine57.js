// Short Russian phrasings recognised without a model: skill requests, local arithmetic and
// summaries, and the intent of a question. Shared by the chat page and the quick panel, so it
// touches nothing of either page and only adds to window.TaviEngine and window.intent57.
//
// Globals: intent57, and the skill, offline, summary and arithmetic entries of TaviEngine.
(() => {
  'use strict';
  const NUMBER = '[-−+]?\\d+(?:[.,]\\d+)?';
  const SUM = new RegExp(`^(?:посчитай\\s+)?(${NUMBER})\\s*([-−+*/×÷])\\s*(${NUMBER})\\s*[=?]?$`, 'iu');
  const SUMMARY = /^(?:кратко локально|выжимка|выдели главное):\s*([\s\S]*)$/iu;
  const SKILL = /^(?:тави[\s,]+)?(?:создай|сделай|добавь)\s+(?:мне\s+)?(?:навык|скилл)(?=[\s:—-]|$)\s*[:—-]?\s*([\s\S]*)$/iu;
  const SKILL_SPLIT = /:|\s—\s|,\sчтобы\s|,\sкоторый\s|\n/u;

  const num = (s) => Number(s.replace('−', '-').replace(',', '.'));

  // Rounded to 14 significant digits, without trailing zeros.
  function plain(x) {
    return String(Number(x.toPrecision(14)));
  }

  function arithmetic(text) {
    const m = SUM.exec(String(text ?? '').trim());
    if (!m) return '';
    const a = num(m[1]);
    const b = num(m[3]);
    const op = m[2];
    const r = op === '+' ? a + b : op === '*' || op === '×' ? a * b : op === '/' || op === '÷' ? a / b : a - b;
    return Number.isFinite(r) ? plain(r) : 'Проверь числа и деление на ноль.';
  }

  function sentences(text) {
    return String(text).split(/(?<=[.!?])\s+|\n+/u).map((s) => s.trim()).filter(Boolean);
  }

  // The four sentences whose words recur most across the text, in text order.
  function summary(text) {
    const list = sentences(text);
    if (!list.length) return '';
    const words = list.map((s) => new Set((s.toLowerCase().match(/[a-zа-яё0-9]{4,}/gu) || [])));
    const weight = new Map();
    for (const set of words) for (const w of set) weight.set(w, (weight.get(w) || 0) + 1);
    const scored = list.map((s, i) => {
      let sum = 0;
      for (const w of words[i]) sum += weight.get(w);
      return { i, score: sum / Math.sqrt(s.length) };
    });
    const best = [...scored].sort((x, y) => y.score - x.score || x.i - y.i).slice(0, 4).map((x) => x.i).sort((x, y) => x - y);
    return best.map((i) => '• ' + list[i]).join('\n');
  }

  function offline(text) {
    const t = String(text ?? '').trim();
    const s = SUMMARY.exec(t);
    if (s) return summary(s[1]);
    return arithmetic(t);
  }

  // {title, task, ai} of a request to create a skill, or null.
  function skill(text) {
    const m = SKILL.exec(String(text ?? '').trim());
    if (!m) return null;
    const rest = m[1];
    const cut = SKILL_SPLIT.exec(rest);
    const head = cut ? rest.slice(0, cut.index) : rest;
    const tail = cut ? rest.slice(cut.index + cut[0].length).split('\n').map((s) => s.trim()).filter(Boolean).join(' ') : rest;
    const title = head.trim().replace(/^[«"“]/u, '').replace(/[»"”]$/u, '').trim().slice(0, 45);
    let task = tail.trim().slice(0, 1750);
    let ai = true;
    const template = /^шаблон\s+/iu.exec(task);
    if (template) {
      ai = false;
      task = task.slice(template[0].length).trim();
    }
    if (task && !task.includes('{текст}') && !/без ввода/iu.test(task)) task += '\n\n{текст}';
    return { title, task, ai };
  }

  const GREETING = /^(?:привет[\s,]+)?(?:тави[\s,]+)?/iu;
  const POLITE = /^(?:пожалуйста[\s,]+|можешь\s+(?:мне\s+)?)/iu;
  const PC_PREFIX = /^(?:на компьютере|на пк|поручи компьютеру|на экране)[\s:,]+/iu;
  const PC_VERB = /^(?:открой|запусти|нажми|прокрути|введи|найди файл|добавь в файл|замени в файле)\s/iu;
  const DESK = ['мои поручения', 'управление компьютером', 'инициатива тави', 'помощник'];
  const LOOKUP = /^(?:найди|поищи|ищи|покажи результаты|поиск|загугли)[\s:,]+(\S[\s\S]*)$/iu;
  const NEWS = /^(?:какие новости|последние новости|что нового в интернете)/iu;
  const SITE_WORD = /^(?:(?:на|в)\s+)?(?:youtube|ютубе|ютуб|rutube|рутубе|рутуб)\s+/iu;

  function intent57(text) {
    let t = String(text ?? '').trim().replace(GREETING, '');
    t = t.replace(POLITE, '').trim();
    const prefix = PC_PREFIX.exec(t);
    if (prefix) return { tool: 'pc', text: t.slice(prefix[0].length).trim() };
    if (PC_VERB.test(t)) return { tool: 'pc', text: t };
    if (DESK.includes(t.toLowerCase())) return { tool: 'desk' };
    const found = LOOKUP.exec(t);
    let query = found ? found[1] : NEWS.test(t) ? t : null;
    if (query === null) return { tool: 'chat' };
    const site = /youtube|ютуб/iu.test(query) ? 'youtube' : /rutube|рутуб/iu.test(query) ? 'rutube' : '';
    query = query.trim().replace(/^мне\s+/iu, '');
    query = /^в интернете\s+/iu.test(query) ? query.replace(/^в интернете\s+/iu, '') : query.replace(SITE_WORD, '');
    return { tool: 'lookup', site, text: query.trim() };
  }

  window.TaviEngine = Object.assign(window.TaviEngine || {}, { skill, offline, summary, arithmetic });
  window.intent57 = intent57;
})();
