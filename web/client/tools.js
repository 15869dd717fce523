// The sixty local tools: the catalogue, the functions from an input text to a result text (an
// empty result when the input does not fit), the tool dialog and the calculator desk.
//
// Globals: TOOLS, TOOL_GROUPS, formatNumber, run, toolInfo, detail, toolDesk, deskResult.

var TOOLS = [];
var TOOL_GROUPS = { finance: [14, 1, 24, 25, 26, 27, 28], design: [0, 4, 9, 13, 30, 31, 32, 33, 34, 35], calc: [11, 3, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58], metrics: [18, 19, 20, 21, 22, 23, 29] };

// Two decimals, a decimal comma and a no-break space between thousands from five digits on,
// written by hand so every engine gives the same text; anything not finite gives ''.
function formatNumber(n) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '';
  // Past 2^53 there are no cents to keep, and scaling by 100 would change the number.
  const r = Math.abs(n) >= 2 ** 53 ? Math.round(n) : Math.round(n * 100) / 100;
  const negative = r < 0;
  const abs = Math.abs(r);
  const whole = Math.trunc(abs);
  const cents = Math.round((abs - whole) * 100);
  let int = BigInt(whole).toString();
  if (int.length >= 5) int = int.replace(/\B(?=(\d{3})+$)/g, '\u00a0');
  const frac = cents ? ',' + String(cents).padStart(2, '0').replace(/0$/, '') : '';
  return (negative && (whole || cents) ? '-' : '') + int + frac;
}

(() => {
  const NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i;
  const num = (piece) => (NUMBER.test(piece) ? Number(piece) : NaN);
  const pieces = (q) => q.trim().split(/\s+/).filter(Boolean);
  const items = (q) => q.split(/[,\n]/).map((s) => s.trim()).filter(Boolean);
  const hex2 = (c) => Math.max(0, Math.min(255, c)).toString(16).toUpperCase().padStart(2, '0');
  const rgbOf = (code) => [1, 3, 5].map((k) => parseInt(code.slice(k, k + 2), 16));
  const HEX = /#[0-9a-f]{6}(?![0-9a-f])/gi;

  // Every space-separated piece a finite number (commas read as points), else null.
  function numbers(q) {
    const list = pieces(q).map((p) => num(p.replace(/,/g, '.')));
    return list.length && list.every(Number.isFinite) ? list : null;
  }
  const positive = (q) => { const n = numbers(q); return n && n[0] > 0 ? n : null; };

  // The five most frequent words; ties go to the word that came first.
  function topWords(q) {
    const words = q.toLowerCase().match(/[\p{L}\p{N}]+/gu) || [];
    const counts = new Map();
    for (const w of words) counts.set(w, (counts.get(w) || 0) + 1);
    const order = [...counts.keys()];
    const top = order.map((w, k) => [w, counts.get(w), k]).sort((a, b) => b[1] - a[1] || a[2] - b[2]).slice(0, 5);
    return { top, total: words.length };
  }

  function luminance(code) {
    const [r, g, b] = rgbOf(code).map((c) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }

  const f = formatNumber;

  // [emoji, name, category, description, hint, sample, icon, function]
  const TEXT = [
    ['🎨', 'Палитра цветов', 'Дизайн', 'Подбирает пять оттенков по HEX-коду.', '#288CFF', '#288CFF', 'palette', (q) => {
      const code = q.match(HEX)?.[0];
      if (!code) return '';
      const rgb = rgbOf(code);
      return [-0.45, -0.22, 0, 0.3, 0.65].map((t) => '#' + rgb.map((c) => hex2(Math.round(c * (1 - Math.abs(t)) + 255 * Math.max(t, 0)))).join('')).join('  ');
    }],
    ['🛒', 'Маркетплейсы', 'Бизнес', 'Считает прибыль с продажи за вычетом комиссии.', 'Цена, затраты, комиссия в %: 1500 800 15', '1500 800 15', 'wallet', (q) => {
      const n = positive(q);
      if (!n || n.length !== 3) return '';
      const [a, b, c] = n;
      if (c < 0 || c > 100 || b < 0) return '';
      return `Прибыль: ${f(a - b - (a * c) / 100)} ₽\nКомиссия: ${f((a * c) / 100)} ₽\nМаржа: ${f(100 - (100 * b) / a - c)} %`;
    }],
    ['✍️', 'Редактор текста', 'Текст', 'Убирает лишние пробелы и исправляет пунктуацию между словами.', 'Вставь текст', 'Привет ,Анна!Как  дела?', 'pen', (q) =>
      q.replace(/ {2,}/g, ' ').replace(/ +([.,!?])/g, '$1').replace(/([.,!?])(?=\p{L})/gu, '$1 ').trim()],
    ['📈', 'Анализ данных', 'Бизнес', 'Находит сумму, минимум, максимум и среднее.', 'Введи числа через пробел', '18 24 30', 'chart', (q) => {
      const n = numbers(q);
      if (!n) return '';
      const typed = pieces(q);
      const sum = n.reduce((s, x) => s + x, 0);
      const lo = n.indexOf(Math.min(...n));
      const hi = n.indexOf(Math.max(...n));
      if (!Number.isFinite(sum)) return '';
      return `Сумма: ${f(sum)}\nСреднее: ${f(sum / n.length)}\nМинимум: ${typed[lo]}\nМаксимум: ${typed[hi]}`;
    }],
    ['🖼️', 'Форматы фото', 'Дизайн', 'Вычисляет размеры поста и сторис по ширине.', 'Ширина в пикселях', '1080', 'palette', (q) => {
      const n = positive(q);
      if (!n) return '';
      const a = n[0];
      return `Пост: ${f(a)} × ${f(Math.round(1.25 * a))} px\nСторис: ${f(a)} × ${f(Math.round((16 * a) / 9))} px`;
    }],
    ['💡', 'Идеи для блога', 'Текст', 'Предлагает темы для трёх публикаций.', 'О чём твой блог?', 'Фотография', 'megaphone', (q) =>
      `• «${q}» для начинающих: с чего начать?\n• Три мифа по теме «${q}»\n• Личный опыт: что я понял за месяц изучения темы «${q}»`],
    ['🗓️', 'Планировщик', 'Личное', 'Распределяет задачи по получасовым блокам с 9 утра.', 'Задачи через запятую', 'Зарядка, завтрак, прогулка', 'tasks', (q) =>
      items(q).map((item, k) => `День ${1 + Math.floor(k / 16)}, ${9 + Math.floor((k % 16) / 2)}:${k % 2 ? '30' : '00'} — ${item}`).join('\n')],
    ['🏷️', 'Карточка товара', 'Бизнес', 'Готовит структуру описания для витрины.', 'Название, материал, преимущество', 'Рюкзак, хлопок, лёгкий и прочный', 'wallet', (q) => {
      const list = items(q);
      if (list.length !== 3) return '';
      const [x, y, z] = list;
      return `${x} — ${z}.\nМатериал: ${y}.\nДля первого фото: покажи товар крупно и выдели главное преимущество — ${z}.`;
    }],
    ['🧳', 'Путешествия', 'Личное', 'Составляет список вещей для поездки.', 'Куда едешь?', 'Калининград', 'globe', (q) =>
      `Поездка: ${q}\n☐ Документы и билеты\n☐ Бронь и офлайн-карта\n☐ Зарядка и пауэрбанк\n☐ Аптечка\n☐ Удобная обувь и одежда по погоде`],
    ['🌈', 'Генератор CSS', 'Дизайн', 'Создаёт CSS-градиент из двух цветов.', '#288CFF #69ACFF', '#288CFF #69ACFF', 'palette', (q) => {
      const codes = q.match(HEX) || [];
      if (codes.length !== 2) return '';
      return `background: linear-gradient(135deg, ${codes[0].toUpperCase()}, ${codes[1].toUpperCase()});`;
    }],
    ['📝', 'Конспект', 'Текст', 'Выбирает три предложения с ключевыми словами.', 'Вставь статью', 'Собрали команду. Завтра старт проекта. Бюджет согласован.', 'doc', (q) => {
      const keys = topWords(q).top.map(([w]) => w).filter((w) => w.length > 3);
      const sentences = (q.match(/[^.!?…]+[.!?…]*/g) || []).map((s) => s.trim()).filter(Boolean);
      const scored = sentences.map((s, k) => {
        const words = new Set(s.toLowerCase().match(/[\p{L}\p{N}]+/gu) || []);
        return [k, keys.filter((w) => words.has(w)).length];
      });
      const best = scored.sort((a, b) => b[1] - a[1] || a[0] - b[0]).slice(0, 3).map(([k]) => k).sort((a, b) => a - b);
      return best.map((k) => '• ' + sentences[k]).join('\n');
    }],
    ['🧮', 'Калькулятор', 'Личное', 'Выполняет одно арифметическое действие.', 'Например, 24 * 5', '24 * 5', 'calculator', (q) => {
      const m = q.replace(/,/g, '.').trim().match(/^([+-]?(?:\d+(?:\.\d*)?|\.\d+))\s*([+\-*/×])\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+))$/);
      if (!m) return '';
      const a = Number(m[1]);
      const b = Number(m[3]);
      const value = { '+': a + b, '-': a - b, '*': a * b, '×': a * b, '/': a / b }[m[2]];
      return f(value);
    }],
    ['📅', 'Контент-план', 'Текст', 'Готовит недельный план публикаций по теме.', 'Введи тему', 'Путешествия', 'megaphone', (q) =>
      `Неделя на тему «${q}»\nПн — опрос аудитории\nВт — вводный пост\nСр — разбор ошибки\nЧт — короткая инструкция\nПт — кейс подписчика\nСб — ответы на вопросы\nВс — подборка полезных материалов`],
    ['🔠', 'Типографика', 'Дизайн', 'Рассчитывает шкалу шрифтов с шагом 1,25.', 'Базовый размер в px', '16', 'palette', (q) => {
      const n = positive(q);
      if (!n) return '';
      return ['Подпись', 'Текст', 'H3', 'H2', 'H1'].map((name, k) => `${name}: ${f(n[0] * 1.25 ** (k - 1))} px`).join('\n');
    }],
    ['💰', 'Бюджет', 'Личное', 'Делит доход на нужды, желания и накопления.', 'Доход за месяц', '80000', 'wallet', (q) => {
      const n = positive(q);
      if (!n) return '';
      return `Нужды: ${f(0.5 * n[0])} ₽\nЖелания: ${f(0.3 * n[0])} ₽\nНакопления: ${f(0.2 * n[0])} ₽`;
    }],
    ['🔍', 'SEO-анализ', 'Бизнес', 'Показывает частые слова и их долю в тексте.', 'Вставь описание', 'Летняя коллекция. Летняя обувь для города.', 'search', (q) => {
      const { top, total } = topWords(q);
      return top.map(([w, n]) => `${w} — ${n} (${f((100 * n) / total)} %)`).join('\n');
    }],
    ['✉️', 'Деловые письма', 'Текст', 'Собирает письмо с просьбой и сроком.', 'Имя, задача, срок', 'Анна, прислать план, пятницы', 'chat', (q) => {
      const list = items(q);
      if (list.length !== 3) return '';
      const [x, y, z] = list;
      return `Здравствуйте, ${x}!\n\nПрошу вас ${y} до ${z}. Подскажите, пожалуйста, подходит ли вам этот срок?\n\nЗаранее благодарю!`;
    }],
    ['☑️', 'Чек-лист', 'Личное', 'Превращает список дел в чек-лист.', 'Дела через запятую', 'Купить билеты, забронировать отель', 'tasks', (q) =>
      items(q).map((item) => '☐ ' + item).join('\n')],
  ];

  // Calculator tools: [emoji, name, category, description, sample, icon, formula (NaN when it
  // does not apply), unit].
  const CALC = [
    ['🛍️', 'Конверсия', 'Маркетинг', 'Переводит посещения и заказы в процент покупателей.', '1200 84', 'megaphone', (a, b) => (100 * b) / a, '%'],
    ['🖱️', 'Цена клика', 'Маркетинг', 'Делит расход на рекламу на число кликов.', '4500 300', 'megaphone', (a, b) => a / b, '₽'],
    ['📣', 'ROAS', 'Маркетинг', 'Сравнивает выручку от рекламы с её стоимостью.', '80000 20000', 'megaphone', (a, b) => (100 * a) / b, '%'],
    ['🎯', 'Цена лида', 'Маркетинг', 'Делит бюджет кампании на число заявок.', '15000 60', 'megaphone', (a, b) => a / b, '₽'],
    ['👆', 'CTR', 'Маркетинг', 'Считает долю кликов от показов объявления.', '4000 120', 'megaphone', (a, b) => (100 * b) / a, '%'],
    ['💬', 'Вовлечённость', 'Маркетинг', 'Показывает долю реакций от охвата публикации.', '2500 150', 'megaphone', (a, b) => (100 * b) / a, '%'],
    ['🏷️', 'Цена со скидкой', 'Бизнес', 'Введи цену и скидку в процентах, чтобы узнать итог.', '2490 15', 'wallet', (a, b) => (b <= 100 ? a * (1 - b / 100) : NaN), '₽'],
    ['🧾', 'Средний чек', 'Бизнес', 'Делит выручку на число покупок.', '78000 65', 'wallet', (a, b) => a / b, '₽'],
    ['📦', 'Запас товара', 'Бизнес', 'Считает, на сколько дней хватит остатка при текущих продажах.', '360 12', 'wallet', (a, b) => a / b, 'дней'],
    ['⚖️', 'Безубыточность', 'Бизнес', 'Введи постоянные расходы, цену и затраты на единицу, чтобы узнать минимум продаж.', '45000 1500 900', 'wallet', (a, b, c) => (b > c ? Math.ceil(a / (b - c)) : NaN), 'шт.'],
    ['⏱️', 'Цена проекта', 'Бизнес', 'Умножает часы работы на ставку в час.', '24 1800', 'wallet', (a, b) => a * b, '₽'],
    ['🚀', 'Темп прироста', 'Бизнес', 'Сравнивает прошлое и новое значение в процентах.', '400 510', 'chart', (a, b) => (100 * (b - a)) / a, '%'],
  ];
  const DESIGN = [
    ['🎨', 'HEX в RGB', 'Дизайн', 'Переводит HEX-код цвета в RGB.', '#69ACFF', 'palette', (q) => {
      if (!/^#[0-9a-f]{6}$/i.test(q)) return '';
      return `rgb(${rgbOf(q).join(', ')})`;
    }],
    ['🎨', 'RGB в HEX', 'Дизайн', 'Переводит три канала RGB в HEX-код.', '40 140 255', 'palette', (q) => {
      const list = pieces(q);
      if (list.length !== 3 || !list.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)) return '';
      return '#' + list.map((p) => hex2(Number(p))).join('');
    }],
  ];
  const LAYOUT = [
    ['📐', 'Высота макета', 'Дизайн', 'Пересчитывает высоту макета под новую ширину.', '1920 1080 1280', 'palette', (a, b, c) => (b * c) / a, 'px'],
    ['🔡', 'Размер в rem', 'Дизайн', 'Переводит пиксели в rem по базовому размеру шрифта.', '24 16', 'palette', (a, b) => a / b, 'rem'],
    ['🖨️', 'Печать в пикселях', 'Дизайн', 'Переводит миллиметры в пиксели при заданном DPI.', '210 300', 'palette', (a, b) => Math.round((a * b) / 25.4), 'px'],
  ];
  const contrast = ['🌓', 'Контраст цветов', 'Дизайн', 'Проверяет контраст двух цветов по WCAG.', '#102344 #FFFFFF', 'palette', (q) => {
    const m = q.match(/^(#[0-9a-f]{6}) (#[0-9a-f]{6})$/i);
    if (!m) return '';
    const [x, y] = [luminance(m[1]), luminance(m[2])];
    return f((Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)) + ':1';
  }];
  const words = (q) => q.split(/\s+/).filter(Boolean);
  const TEXTS = [
    ['🔢', 'Счётчик слов', 'Текст', 'Считает слова и символы в тексте.', 'Тави помогает мне каждый день', 'pen', (q) => `Слов: ${words(q).length} · Символов: ${[...q].length}`],
    ['⏳', 'Время чтения', 'Текст', 'Оценивает, за сколько секунд прочитают текст.', 'Сегодня поговорим о дизайне интерфейсов.', 'pen', (q) => `${Math.ceil(words(q).length / 3)} сек.`],
    ['🧹', 'Без повторов', 'Текст', 'Убирает повторы из списка через запятую.', 'Чай, кофе, чай, чай', 'tasks', (q) => [...new Set(items(q))].join('\n')],
    ['🔤', 'По алфавиту', 'Текст', 'Сортирует список через запятую по алфавиту.', 'Яблоко, ананас, персик', 'tasks', (q) => items(q).sort(new Intl.Collator('ru').compare).join('\n')],
    ['🅰️', 'Регистр текста', 'Текст', 'Показывает текст прописными и строчными буквами.', 'Город у моря', 'pen', (q) => `${q.toUpperCase()}\n${q.toLowerCase()}`],
    ['#️⃣', 'Хештеги', 'Маркетинг', 'Превращает темы через запятую в хештеги.', 'Дизайн, работа с цветом, макет', 'megaphone', (q) =>
      items(q).map((item) => item.replace(/[^\p{L}\p{N}_]/gu, '')).filter(Boolean).map((t) => '#' + t).join(' ')],
    ['🧩', 'Формат JSON', 'Разработка', 'Расставляет отступы в JSON и проверяет его.', '{"name":"Тави","id":12}', 'layers', (q) => JSON.stringify(JSON.parse(q), null, 2)],
    ['🔗', 'Кодирование URL', 'Разработка', 'Кодирует текст для вставки в адрес ссылки.', 'План на май', 'link', (q) => encodeURIComponent(q)],
    ['🧭', 'Параметры ссылки', 'Разработка', 'Показывает параметры запроса в адресе ссылки.', 'https://tavi.example/catalog?lang=ru&view=grid', 'link', (q) => {
      const url = new URL(q);
      const lines = [...url.searchParams].map(([k, v]) => `${k} = ${v}`);
      return lines.length ? lines.join('\n') : 'Параметров нет';
    }],
    ['🐍', 'Имена переменных', 'Разработка', 'Составляет имена в стилях snake_case, camelCase и kebab-case.', 'user profile name', 'layers', (q) => {
      const list = q.toLowerCase().match(/[\p{L}\p{N}]+/gu) || [];
      if (!list.length) return '';
      const camel = list.map((w, k) => (k ? w[0].toUpperCase() + w.slice(1) : w)).join('');
      return `${list.join('_')}\n${camel}\n${list.join('-')}`;
    }],
    ['🧱', 'CSS-сетка', 'Разработка', 'Собирает адаптивную CSS-сетку по ширине колонки и отступу.', '260 18', 'grid', (q) => {
      const m = q.match(/^(\d+) (\d+)$/);
      if (!m) return '';
      return `display: grid;\ngrid-template-columns: repeat(auto-fit, minmax(min(100%, ${Number(m[1])}px), 1fr));\ngap: ${Number(m[2])}px;`;
    }],
    ['🕰️', 'Unix-время', 'Разработка', 'Переводит Unix-время в дату и время UTC.', '1767225600', 'clock', (q) => (/^\d{1,11}$/.test(q) ? new Date(Number(q) * 1000).toISOString() : '')],
  ];
  const STUDY = [
    ['✅', 'Результат теста', 'Учёба', 'Переводит верные ответы в процент от всех вопросов.', '17 20', 'cap', (a, b) => (a <= b ? (100 * a) / b : NaN), '%'],
    ['📏', 'Гипотенуза', 'Учёба', 'Находит гипотенузу по двум катетам.', '3 4', 'cap', (a, b) => Math.hypot(a, b), ''],
    ['⭕', 'Площадь круга', 'Учёба', 'Считает площадь круга по радиусу.', '12', 'cap', (a) => Math.PI * a * a, 'кв. ед.'],
    ['🏎️', 'Скорость', 'Учёба', 'Делит расстояние в километрах на время в часах.', '360 4', 'cap', (a, b) => a / b, 'км/ч'],
    ['📚', 'План чтения', 'Учёба', 'Делит страницы книги на число дней.', '280 14', 'cap', (a, b) => Math.ceil(a / b), 'стр. в день'],
    ['🌡️', 'Температура', 'Личное', 'Переводит градусы Цельсия в Фаренгейты.', '22', 'calculator', (a) => 1.8 * a + 32, '°F'],
    ['⛽', 'Расход топлива', 'Личное', 'Считает топливо на путь по расходу на 100 км.', '420 7.5', 'calculator', (a, b) => (a * b) / 100, 'л'],
    ['🍽️', 'Разделить счёт', 'Личное', 'Делит сумму счёта поровну между людьми.', '3600 4', 'calculator', (a, b) => a / b, '₽ на человека'],
    ['🥣', 'Пересчёт рецепта', 'Личное', 'Пересчитывает количество продукта на другое число порций.', '250 4 6', 'calculator', (a, b, c) => (a * c) / b, 'г'],
    ['👥', 'Стоимость встречи', 'Команда', 'Считает стоимость встречи по людям, минутам и ставке в час.', '6 45 1500', 'user', (a, b, c) => (a * b * c) / 60, '₽'],
    ['🗂️', 'Ресурс команды', 'Команда', 'Умножает людей, дни и часы в день.', '5 10 6', 'user', (a, b, c) => a * b * c, 'ч'],
  ];
  const agenda = ['🧭', 'Повестка встречи', 'Команда', 'Делит время встречи поровну между темами. Сначала укажи длительность в минутах.', '45, итоги, вопросы, планы', 'clock', (q) => {
    const [first, ...topics] = items(q);
    if (!/^\d{1,4}$/.test(first || '') || !topics.length) return '';
    const n = Number(first);
    if (n < 1 || n > 1440) return '';
    return topics.map((t, i) => `${Math.floor((i * n) / topics.length)}–${Math.floor(((i + 1) * n) / topics.length)} мин · ${t}`).join('\n');
  }];

  // A calculator tool: as many numbers as the sample has, each finite and not negative.
  function calcTool([emoji, name, category, description, sample, icon, formula, unit]) {
    const count = pieces(sample).length;
    const fn = (q) => {
      const list = pieces(q).map((p) => num(p.replace(/,/g, '.')));
      if (list.length !== count || !list.every((x) => Number.isFinite(x) && x >= 0)) return '';
      const value = f(formula(...list));
      return value ? `${name}: ${value}${unit ? ' ' + unit : ''}` : '';
    };
    return [emoji, name, category, description, 'Например: ' + sample, sample, icon, fn, true];
  }
  const own = ([emoji, name, category, description, sample, icon, fn]) => [emoji, name, category, description, 'Например: ' + sample, sample, icon, fn, false];

  const rows = [...TEXT.map((r) => [...r, false]), ...CALC.map(calcTool), ...DESIGN.map(own), ...LAYOUT.map(calcTool), own(contrast), ...TEXTS.map(own), ...STUDY.map(calcTool), own(agenda)];
  for (const [i, [emoji, name, category, description, hint, sample, icon, fn, calc]] of rows.entries()) {
    TOOLS.push({ i, emoji, name, category, description, hint, sample, icon, fn, calc });
  }

  // A tool never throws to the user: input that does not fit gives ''.
  function run(i, input) {
    const tool = TOOLS[i];
    if (!tool) return '';
    const q = String(input ?? '').trim();
    if (!q) return '';
    try {
      const result = tool.fn(q);
      return typeof result === 'string' ? result : '';
    } catch {
      return '';
    }
  }

  function toolInfo(i) {
    const t = TOOLS[i];
    return t ? { name: t.name, hint: t.hint, icon: t.icon, emoji: t.emoji } : null;
  }

  // ---- the tool dialog ----

  function detail(i) {
    const t = TOOLS[i];
    if (!t) return;
    const on = Array.isArray(db.on) && db.on.includes(i);
    const m = popup(`<div class="tool57">
<div class="toolHead57">${svgIcon(t.icon, 28)}<h2>${esc(t.name)}</h2></div>
<p>${esc(t.description)}</p>
<h3>Запрос</h3><pre class="sample57">${esc(t.sample)}</pre>
<h3>Результат</h3><pre class="result57">${esc(run(i, t.sample))}</pre>
<p class="note">${esc(t.category)}</p>
<button type="button" class="primary" data-tool57="${i}">${on ? 'Открыть в чате' : 'Подключить и попробовать'}</button></div>`);
    m.className = 'tool57Dialog';
    m.querySelector('[data-tool57]').addEventListener('click', () => tryTool(i));
  }

  function tryTool(i) {
    if (!Array.isArray(db.on)) db.on = [];
    const added = !db.on.includes(i);
    if (added) db.on.push(i);
    try {
      save();
    } catch (e) {
      if (added) db.on.pop();
      return toast(e.message);
    }
    selected = i;
    draft = TOOLS[i].sample;
    setLocal('draft:' + dbKey, draft);
    closeModal();
    window.goChat?.();
  }

  // ---- the calculator desk ----

  const BAD = /NaN|Infinity|undefined|null|∞/;
  // The desk's text for one input: the result, or the error the desk shows.
  function deskResult(i, input) {
    const result = run(i, input);
    if (!result || BAD.test(result)) return { error: 'Проверь данные. Пример ввода — ' + TOOLS[i].sample };
    return { result };
  }

  function toolDesk(id, chosen) {
    const group = TOOL_GROUPS[id];
    const skill = window.findRoutine?.(id);
    if (!group || !skill) return;
    let current = group.includes(chosen) ? chosen : group[0];
    const m = popup(`<form class="desk57" novalidate>
<h2>${svgIcon(skill.icon, 24)} ${esc(skill.name)}</h2>
${id === 'metrics' ? '<div class="row57"><button type="button" data-desk57="history">История показателей</button><button type="button" data-desk57="trends">Сравнить тренды</button></div>' : ''}
<div class="modes57" role="group">${group.map((k) => `<button type="button" data-mode57="${k}" aria-pressed="${k === current}">${esc(TOOLS[k].name)}</button>`).join('')}</div>
<label><span id="deskLabel57"></span><input id="deskInput57" maxlength="800" autocomplete="off"></label>
<p class="alert57" role="alert" hidden></p>
<button type="submit" class="primary">Рассчитать бесплатно</button></form>`);
    m.className = 'desk57Dialog';
    const form = m.querySelector('form');
    const input = form.querySelector('#deskInput57');
    const alert = form.querySelector('.alert57');
    const show = () => {
      form.querySelector('#deskLabel57').textContent = TOOLS[current].description;
      input.placeholder = TOOLS[current].sample;
      form.querySelectorAll('[data-mode57]').forEach((b) => b.setAttribute('aria-pressed', String(Number(b.dataset.mode57) === current)));
    };
    show();
    form.addEventListener('click', (e) => {
      const mode = e.target.closest('[data-mode57]');
      if (mode) {
        current = Number(mode.dataset.mode57);
        input.value = '';
        alert.hidden = true;
        show();
        return;
      }
      const jump = e.target.closest('[data-desk57]');
      if (jump) window.plainRoutine?.(jump.dataset.desk57 === 'history' ? 'metrics' : 'trends');
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const text = input.value.trim();
      const { result, error } = deskResult(current, text);
      if (error) {
        alert.textContent = error;
        alert.hidden = false;
        return;
      }
      window.postRoutine(`${TOOLS[current].name} · ${text}`, result);
    });
    input.focus();
  }

  Object.assign(window, { run, toolInfo, detail, toolDesk, deskResult });
})();
