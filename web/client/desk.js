// The writing desk: the editor, which corrects and tightens a text, and the blog planner, which
// makes post ideas or a week's plan. Each has a free mode done by the rules here and a model
// mode through the service's writing chat.
//
// Globals: cleanCopy, blogOutline, deskStats, writingDesk.

(() => {
  // "тек\u0063т" is the word with a Latin "c", written by its code so it stays Latin.
  const TYPOS = {
    превет: 'привет', привеит: 'привет', зделать: 'сделать', зделал: 'сделал', зделаем: 'сделаем', пожалуста: 'пожалуйста',
    пожалуйсто: 'пожалуйста', вообщем: 'в общем', вобщем: 'в общем', севодня: 'сегодня', сегодняшнийй: 'сегодняшний',
    завтро: 'завтра', интерестный: 'интересный', интерестно: 'интересно', 'тек\u0063т': 'текст', ашибка: 'ошибка',
    ашибки: 'ошибки', ошипки: 'ошибки', орфаграфия: 'орфография', граммотный: 'грамотный', приложэние: 'приложение',
    пишиться: 'пишется', 'потому-что': 'потому что', будующее: 'будущее', учавствовать: 'участвовать', получитьсяь: 'получиться',
    кампьютер: 'компьютер', спосибо: 'спасибо', сдесь: 'здесь', лудше: 'лучше', щас: 'сейчас', нравитьсяся: 'нравится',
    проблемма: 'проблема', расказать: 'рассказать', расскажуь: 'расскажу', програма: 'программа', незнаю: 'не знаю',
    прийдёт: 'придёт', придти: 'прийти', поэтомуто: 'поэтому-то', скоко: 'сколько', когдато: 'когда-то', каторый: 'который',
    помошник: 'помощник', возможнасть: 'возможность',
  };

  const PHRASES = [
    ['в настоящий момент', 'сейчас'], ['на сегодняшний день', 'сегодня'], ['в целях того, чтобы', 'чтобы'],
    ['в связи с тем, что', 'потому что'], ['осуществлять проверку', 'проверять'], ['произвести оплату', 'оплатить'],
    ['имеет возможность', 'может'], ['в случае если', 'если'], ['по причине того, что', 'потому что'],
    ['представляет собой', 'это'], ['в течение данного периода', 'за это время'],
  ].map(([from, to]) => [new RegExp(`(?<![\\p{L}\\p{N}])${from}(?![\\p{L}\\p{N}])`, 'giu'), to]);

  // Protected pieces, copied as they stand: code, quotations, addresses, e-mails and domains.
  const PROTECTED = new RegExp([
    '```[\\s\\S]*?(?:```|$)', '`[^`\\n]+`', '«[^»]*»', '"[^"\\n]*"', 'https?:\\/\\/\\S+',
    '(?<![\\w@.-])[\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+', '(?<![\\w@.-])[\\w-]+(?:\\.[\\w-]+)+(?:\\/\\S*)?',
  ].join('|'), 'g');
  const CYR = 'А-Яа-яЁё';
  const OPENERS = 'Во-первых|Во-вторых|Кроме того|Например|Итак|В итоге|Поэтому|В результате|Вывод';

  // The case pattern of `like` put on `word`: all capitals, a capital first letter, or as given.
  function sameCase(like, word) {
    if (like.length > 1 && like === like.toUpperCase() && like !== like.toLowerCase()) return word.toUpperCase();
    if (like[0] !== like[0].toLowerCase()) return word[0].toUpperCase() + word.slice(1);
    return word;
  }

  function freePiece(text, mode, first) {
    let t = text.replace(/[ \t]+/g, ' ')
      .replace(/ +([,.;:!?])/g, '$1')
      .replace(/([,!?;:])(?=\p{L})/gu, '$1 ')
      .replace(new RegExp(`([${CYR}]{2,})\\.(?=[${CYR}])`, 'g'), '$1. ');
    t = t.replace(/[\p{L}-]+/gu, (w) => {
      const fix = TYPOS[w.toLowerCase()];
      return fix ? sameCase(w, fix) : w;
    });
    t = t.replace(new RegExp(`(^|[.!?]\\s+)([${CYR}]{2,})[ \\t]+\\2(?![\\p{L}])`, 'giu'), '$1$2');
    if (mode !== 'Корректура') {
      for (const [re, to] of PHRASES) t = t.replace(re, (m) => sameCase(m, to));
      t = t.replace(/^([ \t]*)(?:стоит|необходимо|хотелось бы) отметить, что[ \t]*/gimu, '$1');
    }
    t = t.replace(/(^|[.!?]\s+|\n[ \t]*)([а-яё])/g, (m, before, letter, at) => (at === 0 && before === '' && !first ? m : before + letter.toUpperCase()));
    if (mode === 'Структура') t = t.replace(new RegExp(`([.!?])[ \\t]+(?=(?:${OPENERS})[ ,])`, 'g'), '$1\n\n');
    return t;
  }

  function cleanCopy(text, mode) {
    const source = String(text ?? '');
    let out = '';
    let last = 0;
    let free = 0;
    for (const m of source.matchAll(PROTECTED)) {
      if (m.index > last) out += freePiece(source.slice(last, m.index), mode, free++ === 0 && last === 0);
      out += m[0];
      last = m.index + m[0].length;
    }
    if (last < source.length) out += freePiece(source.slice(last), mode, last === 0);
    return out.trim();
  }

  // ---- the blog planner's free outline ----

  const IDEAS = [
    ['С чего начать, если интересует «T»?', 'Покажи первый результат за 15 минут. Укажи, что понадобится и по какому признаку проверить успех.'],
    ['Что выбрать для задачи «T» при ограниченном бюджете?', 'Сравни бесплатный и платный способы на одной задаче. Отдельно покажи затраты времени.'],
    ['Где чаще всего ошибаются в теме «T»?', 'Приведи неудачный пример, выдели одну причину и покажи исправленный вариант.'],
    ['«T» за кулисами', 'Сними три этапа работы от черновика до результата. Объясни, от какого решения пришлось отказаться.'],
    ['Как проверить, работает ли «T»?', 'Выбери один показатель, опиши исходную точку и способ повторить измерение.'],
    ['Главное возражение по теме «T»', 'Возьми реальный вопрос читателя. Разбери, когда опасение оправданно и что можно проверить заранее.'],
    ['Что изменилось за неделю в теме «T»?', 'Собери результаты, один неожиданный вывод и открытый вопрос. Не подменяй отсутствующие данные оценками.'],
  ];
  const OVERRIDES = [
    [/нейросет|(?<![\p{L}\p{N}])(?:ai|ии)(?![\p{L}\p{N}])|gpt|искусственн[\s\S]*интеллект/iu, [
      ['Один запрос, два результата. Что изменило ответ модели?', 'Покажи исходную формулировку по теме «T», затем добавь контекст и критерий успеха. Выдели одну проверяемую разницу.'],
      ['Сколько стоит один пригодный результат?', 'Проведи один тест в двух моделях. Раздели затраты на число принятых вариантов, учти время ручной правки.'],
      ['Где ИИ уверенно ошибается?', 'Возьми реальный ответ о теме «T», сверь одно утверждение с первоисточником и покажи исправление.'],
    ]],
    [/фото|видео|монтаж|дизайн|съ[её]мк/iu, [
      ['До и после. Что изменит одна правка?', 'Покажи две версии одной работы по теме «T». Измени только свет, цвет или композицию и предложи выбрать вариант.'],
      ['Повторяю один приём на телефоне и за компьютером', 'Запиши экран, сравни время и покажи результат в одинаковом масштабе.'],
    ]],
    [/блюд|завтрак|готовк|рецепт|кухн/iu, [
      ['Можно ли приготовить это за 15 минут?', 'Сними процесс по теме «T» с таймером, включая подготовку. Покажи, на чём удалось сэкономить время.'],
      ['Что будет, если заменить дорогой ингредиент?', 'Приготовь две небольшие порции, сравни вкус, текстуру и стоимость по чеку.'],
    ]],
  ];
  const FORMATS = { VK: ['Клип', 'Карусель', 'Пост с опросом'], Telegram: ['Короткий пост', 'Разбор со скриншотами', 'Опрос'] };
  const OTHER_FORMATS = ['Сценарий', 'Демонстрация', 'Ответ на комментарий'];
  const CALLS = { Обсуждение: 'Спроси, с каким выводом читатели не согласны.', Заявки: 'Предложи прислать конкретную задачу для разбора.' };
  const MONTHS = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

  function blogOutline(topic, audience, channel, goal, calendar, offset, now = new Date()) {
    const t = String(topic ?? '').trim();
    const reader = String(audience ?? '').trim() || 'читатели канала';
    const call = CALLS[goal] || 'Дай короткий чек-лист, который можно сохранить.';
    const ideas = IDEAS.slice();
    const over = OVERRIDES.find(([re]) => re.test(t));
    if (over) over[1].forEach((idea, k) => { ideas[k] = idea; });
    const formats = FORMATS[channel] || OTHER_FORMATS;
    const items = [];
    for (let i = 0; i < (calendar ? 7 : 3); i++) {
      const [title, body] = ideas[(((i + Number(offset || 0)) % 7) + 7) % 7].map((s) => s.replaceAll('«T»', `«${t}»`));
      const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + i);
      const head = calendar ? `${day.getDate()} ${MONTHS[day.getMonth()]}` : `${i + 1}.`;
      const tail = i % 3 === 2 ? call : channel === 'Короткие видео' ? 'Начни с кадра результата.' : `Пример подбери для аудитории «${reader}».`;
      items.push(`${head} · ${formats[i % 3]}\n${title}\n${body} ${tail}`);
    }
    return `${t} · ${channel} · ${reader} · ${goal}\n\n${items.join('\n\n')}`;
  }

  function deskStats(result, source) {
    const words = (String(result).match(/[\p{L}\p{N}]+/gu) || []).length;
    const same = result === String(source ?? '').trim() ? 'Без изменений · ' : '';
    return `${same}${words} слов · ${[...String(result)].length} знаков · ${Math.ceil(words / 200)} мин чтения`;
  }

  // ---- the dialog ----

  const JOBS = {
    editor: { name: 'Редактор текста', modes: ['Корректура', 'Живой язык', 'Структура'], label: 'Исходный текст', rows: 6, max: 6500,
      hint: 'Вставь текст для правки', free: 'Быстрая правка', note: 'Бесплатно — частые опечатки, пробелы, канцелярит и абзацы. Полная проверка орфографии и логики — с ИИ.' },
    plan: { name: 'Автор блога', modes: ['Идеи', 'План на неделю'], label: 'Тема публикации', rows: 2, max: 200,
      hint: 'Например, как выбрать ИИ для монтажа видео', free: 'Собрать бесплатно', note: 'Бесплатно — заготовки по теме. ИИ разработает материал под аудиторию и стиль.' },
  };
  const CHANNELS = ['Telegram', 'VK', 'Короткие видео'];
  const GOALS = ['Сохранения', 'Обсуждение', 'Заявки'];
  const EDIT_MAX = 6500;
  const NO_AI = 'ИИ пока недоступен';

  let opened = 0;

  function writingDesk(id, initial = '', intent = '') {
    const job = JOBS[id] ? id : 'editor';
    const spec = JOBS[job];
    const name = (typeof window.findRoutine === 'function' && window.findRoutine(job)?.name) || spec.name;
    const saved = db.author && typeof db.author === 'object' && !Array.isArray(db.author) ? db.author : {};
    const given = String(initial ?? '');
    let mode = spec.modes[/живее|контент/i.test(String(intent ?? '')) ? 1 : 0];
    let channel = CHANNELS.includes(saved.channel) ? saved.channel : CHANNELS[0];
    let goal = GOALS.includes(saved.goal) ? saved.goal : GOALS[0];
    let variant = 0;
    let label = '';
    const life = ++opened;
    const choices = (list, chosen, key) => list.map((v) => `<button type="button" data-${key}13="${esc(v)}" aria-pressed="${v === chosen}">${esc(v)}</button>`).join('');
    const aiOff = account.aiReady === false;
    const m = popup(`<form class="desk13" novalidate><h2>${esc(name)}</h2>
<div class="modes57" role="group" aria-label="Режим">${choices(spec.modes, mode, 'mode')}</div>
<label>${spec.label}<textarea id="deskSource13" rows="${spec.rows}" maxlength="${spec.max}" placeholder="${esc(spec.hint)}">${esc(given)}</textarea></label>
${job === 'plan' ? `<label>Для кого<input id="deskAudience13" maxlength="100" placeholder="Например, начинающие видеографы" value="${esc(String(saved.audience ?? '').slice(0, 100))}"></label>
<div class="row57" role="group" aria-label="Площадка">${choices(CHANNELS, channel, 'channel')}</div>
<div class="row57" role="group" aria-label="Цель">${choices(GOALS, goal, 'goal')}</div>` : ''}
<details class="voice13"><summary>Мой стиль</summary><label>Что важно сохранить<textarea id="deskVoice13" rows="2" maxlength="700" placeholder="Например, пишу на ты, короткими фразами, без эмодзи">${esc(String(saved.voice ?? '').slice(0, 700))}</textarea></label>
<p class="note">Пожелания для ИИ сохраняются в этом браузере вместе с настройками блога.</p></details>
<p class="alert57" role="alert" hidden></p>
<div class="actions13"><button type="button" class="primary" data-run13="free">${spec.free}</button><button type="button" data-run13="ai"${aiOff ? ' disabled' : ''}>${aiOff ? NO_AI : 'С ИИ · 1 ответ'}</button></div>
<p class="note">${spec.note}</p>
<section id="deskResult13" class="result13" hidden><h3 id="deskLabel13"></h3><p id="deskStats13" class="note"></p>
<label>Результат<textarea id="deskOut13" rows="7"></textarea></label>
<div class="actions13">${job === 'plan' ? '<button type="button" data-out13="editor">В редактор</button>' : ''}<button type="button" data-out13="copy">Копировать</button><button type="button" data-out13="chat">В чат</button></div></section></form>`);
    m.className = 'desk13Dialog';
    const form = m.querySelector('form');
    const $ = (sel) => form.querySelector(sel);
    const freeButton = $('[data-run13="free"]');
    const alive = () => life === opened && m.open && form.isConnected;
    const fail = (text) => {
      const line = $('.alert57');
      line.textContent = text;
      line.hidden = false;
    };

    function hideResult() {
      $('#deskResult13').hidden = true;
      $('.alert57').hidden = true;
      variant = 0;
      freeButton.textContent = spec.free;
    }

    function show(result, byModel) {
      label = `${name} · ${mode}${byModel ? ' · ИИ' : ''}`;
      $('#deskLabel13').textContent = label;
      $('#deskOut13').value = result;
      $('#deskStats13').textContent = deskStats(result, $('#deskSource13').value);
      $('#deskResult13').hidden = false;
      $('#deskResult13').dataset.label = label;
    }

    // The settings are kept before every run; a refused save takes them back.
    function keepSettings() {
      const before = 'author' in db ? JSON.stringify(db.author) : null;
      const next = { ...saved, voice: $('#deskVoice13').value.trim().slice(0, 700) };
      if (job === 'plan') Object.assign(next, { audience: $('#deskAudience13').value.trim().slice(0, 100), channel, goal });
      db.author = next;
      try {
        save();
      } catch (e) {
        if (before === null) delete db.author;
        else db.author = JSON.parse(before);
        throw e;
      }
      return next;
    }

    async function run(byModel) {
      const source = $('#deskSource13').value.trim();
      if (source.length < 1 || source.length > spec.max) return fail(`Введи от 1 до ${spec.max} символов`);
      let settings;
      try { settings = keepSettings(); } catch (e) { return fail(e.message); }
      $('.alert57').hidden = true;
      if (!byModel) {
        if (job === 'editor') return show(cleanCopy(source, mode), false);
        show(blogOutline(source, settings.audience, channel, goal, mode === 'План на неделю', variant), false);
        variant = (variant + 3) % 7;
        freeButton.textContent = 'Другой вариант';
        return;
      }
      const request = { text: source, mode, voice: settings.voice };
      if (job === 'plan') Object.assign(request, { channel, goal, audience: settings.audience });
      request.date = localDate();
      const fields = [...form.elements].filter((el) => !el.disabled);
      const button = $('[data-run13="ai"]');
      fields.forEach((el) => { el.disabled = true; });
      button.textContent = 'Готовлю…';
      try {
        const chosen = pickModel('Отредактируй текст ' + source);
        const answer = await callApi('chat', { model: chosen, gatewayId: modelSlot(chosen), writing: job, text: JSON.stringify(request) });
        if (!alive()) return;
        if (typeof answer?.answer !== 'string' || !answer.answer.trim()) throw new Error('Войди в облачный аккаунт');
        show(answer.answer.trim(), true);
      } catch (e) {
        if (!alive()) return;
        // The service says a missing model in its error text; the free mode still works.
        const text = String(e?.message || '');
        fail(text.startsWith(NO_AI) ? 'ИИ пока недоступен. Бесплатный режим работает.' : text || 'Нет связи');
      } finally {
        if (alive()) {
          fields.forEach((el) => { el.disabled = false; });
          button.textContent = 'С ИИ · 1 ответ';
        }
      }
    }

    async function copy(button) {
      const out = $('#deskOut13');
      try {
        await navigator.clipboard.writeText(out.value);
        button.textContent = 'Скопировано';
      } catch {
        out.focus();
        out.select();
        button.textContent = 'Текст выделен';
      }
    }

    function toChat() {
      const result = $('#deskOut13').value;
      if (!result.trim()) return;
      const kept = { draft, selected };
      const part = given.trim();
      if (part && draft.includes(part)) {
        draft = '';
        removeLocal('draft:' + dbKey);
      }
      selected = -1;
      if (!window.postRoutine(label, result)) {
        ({ draft, selected } = kept);
        if (draft) setLocal('draft:' + dbKey, draft);
      }
    }

    form.addEventListener('submit', (e) => e.preventDefault());
    form.addEventListener('input', (e) => { if (!e.target.closest('#deskResult13')) hideResult(); });
    form.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b || b.disabled) return;
      const d = b.dataset;
      const pick = (key, value) => {
        form.querySelectorAll(`[data-${key}13]`).forEach((x) => x.setAttribute('aria-pressed', String(x === b)));
        hideResult();
        return value;
      };
      if (d.mode13) mode = pick('mode', d.mode13);
      else if (d.channel13) channel = pick('channel', d.channel13);
      else if (d.goal13) goal = pick('goal', d.goal13);
      else if (d.run13) run(d.run13 === 'ai');
      else if (d.out13 === 'copy') copy(b);
      else if (d.out13 === 'chat') toChat();
      else if (d.out13 === 'editor') {
        const out = $('#deskOut13');
        const picked = out.selectionEnd > out.selectionStart ? out.value.slice(out.selectionStart, out.selectionEnd) : out.value;
        if (picked.length > EDIT_MAX) return fail('Выдели фрагмент до 6500 знаков');
        writingDesk('editor', picked);
      }
    });
    $('#deskSource13').focus();
    return m;
  }

  Object.assign(window, { cleanCopy, blogOutline, deskStats, writingDesk });
})();
