// The panel's checks that need no window: moods from a question, risk signs in a message, picture
// and text-file limits, skill prompts and the identity of a chat row list. Values in, values out.
//
// Globals: mini.
var mini;
(() => {
  'use strict';

  function moodAfter(q) {
    const t = String(q ?? '').toLowerCase();
    if (/ты глупая|ты плохая/u.test(t)) return 'offended';
    if (t.includes('спасибо')) return 'content';
    if (/умница|красавица|молодец/u.test(t)) return 'shy';
    if (/ура|получилось/u.test(t)) return 'excited';
    return 'happy';
  }

  // Praise or thanks as the question arrives; '' for neither.
  function moodBefore(q) {
    const t = String(q ?? '').toLowerCase();
    if (/умница|красавица|молодец/u.test(t)) return 'shy';
    if (t.includes('спасибо')) return 'content';
    return '';
  }

  const CREDENTIALS = /парол|пин.код|код.{0,18}(?:смс|подтвержден|пуш)|cvv|cvc|seed.phrase|код из/iu;
  const PRESSURE = /немедлен|срочн|заблокир|последний шанс|осталось\s*\d+\s*минут/iu;
  const ACCESS = /безопасн.{0,5}сч[её]т|переведи|перевест.{1,6}деньг|установи.{0,12}(?:apk|приложен)|anydesk/iu;
  const ADDRESS = /[a-z][a-z0-9+.-]*:\/\/\S+|www\.\S+|(?<![\p{L}\d@.-])[\p{L}\d-]+(?:\.[\p{L}\d-]+)*\.\p{L}{2,}(?:\/\S*)?/giu;
  const SHORTENERS = ['bit.ly', 'tinyurl.com', 'clck.ru', 'goo.gl'];
  const RISK_ADVICE = 'Проверка по признакам не подтверждает безопасность. Не сообщай коды и не открывай сомнительные ссылки. Проверь запрос через знакомый официальный канал.';

  function riskFindings(text) {
    const t = String(text ?? '');
    const found = [];
    const add = (line) => { if (!found.includes(line)) found.push(line); };
    if (CREDENTIALS.test(t)) add('Просят данные для входа или платежа.');
    if (PRESSURE.test(t)) add('Тебя торопят или пугают блокировкой.');
    if (ACCESS.test(t)) add('Есть просьба перевести деньги или предоставить доступ к устройству.');
    for (const m of t.matchAll(ADDRESS)) {
      const address = m[0].replace(/[.,!?;:)\]»"']+$/u, '');
      let url;
      try {
        url = new URL(/^[a-z][a-z0-9+.-]*:\/\//iu.test(address) ? address : 'https://' + address);
        if (!url.hostname) throw new Error('no host');
      } catch {
        add('Не удалось разобрать адрес.');
        continue;
      }
      const host = url.hostname.toLowerCase();
      add('Адрес назначения — ' + host);
      if (url.username || url.password || /^\d{1,3}(?:\.\d{1,3}){3}$/.test(host) || host.includes('xn--') ||
          SHORTENERS.includes(host.replace(/^www\./, ''))) add('Адрес требует дополнительной проверки. Сверь домен с официальным.');
      if (url.protocol !== 'https:') add('Ссылка не использует HTTPS.');
    }
    return found;
  }

  function riskReport(text) {
    const found = riskFindings(text);
    return (found.length ? found.join('\n') + '\n\n' : '') + RISK_ADVICE;
  }

  // A picture scaled so its longest side is at most max pixels.
  function fitSize(width, height, max = 1440) {
    const s = Math.min(1, max / Math.max(width, height));
    return { width: Math.round(width * s), height: Math.round(height * s) };
  }

  // A screen capture scaled by its width only.
  function fitWidth(width, height, max = 1440) {
    const s = Math.min(1, max / width);
    return { width: Math.round(width * s), height: Math.round(height * s) };
  }

  // encode(size, quality) gives a data: URL; the lower quality is tried once when the first is too long.
  function encodeWithin(size, encode, limit) {
    let url = encode(size, 0.78);
    if (String(url).length > limit) url = encode(size, 0.45);
    return String(url).length > limit ? '' : url;
  }

  const TEXT_FILE = /\.(?:txt|md|csv|json|log|xml)$/iu;
  const PICTURE_FILE = /\.(?:png|jpe?g|webp)$/iu;
  const LIMIT = 11000;

  function textFileProblem(name, size) {
    return !TEXT_FILE.test(String(name ?? '')) || !(size <= 44000) ? 'Выбери текстовый файл до 11 000 знаков.' : '';
  }

  function textProblem(text) {
    const t = String(text ?? '');
    return !t.trim() || t.length > LIMIT || t.includes('\0') ? 'Нужен непустой текст до 11 000 знаков.' : '';
  }

  // The field after a text file is added to it, or '' when both would not fit.
  function withFile(field, name, text) {
    if (field.length + text.length + name.length + 10 > LIMIT) return '';
    return [field, '📎 ' + name, text].filter((s) => s.trim()).join('\n');
  }

  function skillPrompt(instruction, field) {
    return instruction.includes('{текст}') ? instruction.split('{текст}').join(field) : instruction + '\n' + field;
  }

  // Personal chats offered for continuing: their usable rows, each thread once, at most 12.
  function personalChats(lists) {
    const seen = new Set();
    const out = [];
    for (const thread of lists) {
      if (!Array.isArray(thread) || !Array.isArray(thread[0]) || thread[0][5]) continue;
      const rows = thread.filter((r) => Array.isArray(r) && !r[4] && !(Array.isArray(r[3]) && r[3].length) &&
        !String(r[2] ?? '').includes('⚡'));
      if (!rows.length) continue;
      const first = thread[0];
      const identity = first[6] ? 'id:' + first[6] : 'text:' + JSON.stringify([first[0], first[1]]);
      if (seen.has(identity)) continue;
      seen.add(identity);
      out.push(rows);
      if (out.length === 12) break;
    }
    return out;
  }

  mini = {
    moodAfter, moodBefore, riskFindings, riskReport, fitSize, fitWidth, encodeWithin,
    textFileProblem, textProblem, withFile, skillPrompt, personalChats, TEXT_FILE, PICTURE_FILE, LIMIT,
  };
})();
