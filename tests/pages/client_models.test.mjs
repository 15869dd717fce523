// The model catalogue in the chat page: the stored choice, routing, slots from the service,
// availability, the model menu and how models are named and shown.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

const plain = (x) => JSON.parse(JSON.stringify(x));

// The catalogue with the page helpers it uses; the workspace and the service are stand-ins.
function chat({ storage = {}, account = {}, db = {}, models = () => ({ slots: {} }), saveFails = false } = {}) {
  const seen = { toasts: [], saves: 0, renders: 0, calls: [] };
  const p = loadPage('client/app.html', {
    storage,
    scripts: ['base.js', 'icons.js', 'models.js'],
    setup: (w) => {
      w.account = account;
      w.db = { name: '', on: [], chats: [], ...db };
      w.save = () => {
        seen.saves++;
        if (saveFails) throw new Error('Не удалось сохранить сообщение. Проверь доступ к хранилищу браузера.');
      };
      w.render = () => { seen.renders++; };
      w.callApi = async (action, data) => {
        seen.calls.push(action);
        return models(action, data);
      };
    },
  });
  p.window.toast = (t) => seen.toasts.push(t);
  return { p, w: p.window, seen };
}

const fullSlots = (indexes) => Object.fromEntries(indexes.map((i) => [String(i), `gw/model-${i}`]));
const all = (n) => [...Array(n).keys()];

describe('the stored manual choice', () => {
  const cases = [['7', 7], ['0', 0], ['35', 35], ['36', 0], ['-1', 0], ['abc', 0], ['2.5', 0], ['', 0], [null, 0]];
  for (const [stored, expected] of cases) {
    test(`taviModel ${JSON.stringify(stored)} gives ${expected}`, () => {
      const { w } = chat({ storage: stored === null ? {} : { taviModel: stored } });
      assert.equal(w.model, expected);
    });
  }
});

describe('routing a question', () => {
  const { w } = chat();
  const route = (text, mode = 'auto', slots = null) => w.TaviEngine.route(text, mode, slots);
  const only = (...i) => fullSlots(i);
  const cases = [
    ['a comparison that mentions code routes by the complex test', 'Сравни этот код с прошлым', 'auto', null, 10],
    ['the complex test without 10 goes down its list', 'Сравни два подхода', 'auto', only(13, 9, 0), 13],
    ['"проверь расчет" with е counts as complex', 'Проверь расчет премии', 'auto', null, 10],
    ['"проверь расчёт" with ё counts as complex', 'ПРОВЕРЬ РАСЧЁТ', 'auto', null, 10],
    ['mode deep', 'привет', 'deep', null, 10],
    ['mode fast before the complex test', 'Сравни два подхода', 'fast', null, 3],
    ['mode fast without 3 and 0', 'привет', 'fast', only(18, 19), 18],
    ['code', 'Помоги с SQL запросом', 'auto', null, 12],
    ['an error in JS within 8 characters', 'ошибка в JS', 'auto', null, 12],
    ['an error with js too far away is not code', 'ошибка где-то в файле про js', 'auto', null, 0],
    ['code beats writing', 'Напиши алгоритм сортировки', 'auto', null, 12],
    ['code without 12 and 4', 'код на rust', 'auto', only(3, 0), 3],
    ['writing', 'Перепиши письмо вежливее', 'auto', null, 8],
    ['writing without 8', 'переведи на английский', 'auto', only(2, 1, 0), 2],
    ['a 2000-character text with none of the words routes to 5', 'а'.repeat(2000), 'auto', null, 5],
    ['1500 characters are not long', 'а'.repeat(1500), 'auto', null, 0],
    ['anything else', 'Какая погода?', 'auto', null, 0],
    ['anything else without 0 and 3', 'Какая погода?', 'auto', only(29), 29],
    ['the list falls through to every index in order', 'привет', 'auto', only(22, 25), 22],
    ['no available model at all', 'привет', 'auto', {}, undefined],
    ['an empty slot is no slot', 'привет', 'auto', { 0: '', 3: 'gw/x' }, 3],
  ];
  for (const [name, text, mode, slots, expected] of cases) {
    test(name, () => assert.equal(route(text, mode, slots), expected));
  }

  test('with only index 19 present every route ends at 19', () => {
    for (const text of ['Сравни', 'код', 'напиши', 'а'.repeat(1600), 'привет']) {
      for (const mode of ['auto', 'fast', 'deep']) assert.equal(route(text, mode, only(19)), 19, `${mode} ${text.slice(0, 10)}`);
    }
  });

  test('mode titles, the first for an unknown key', () => {
    assert.deepEqual(['auto', 'fast', 'deep', 'nope'].map((m) => w.TaviEngine.label(m)), ['Тави Авто', 'Тави Быстро', 'Тави Глубоко', 'Тави Авто']);
    assert.deepEqual(plain(Object.fromEntries(Object.entries(w.TaviEngine.modes).map(([k, m]) => [k, [m.title, m.about]]))), {
      auto: ['Тави Авто', 'Модель и инструменты по задаче'],
      fast: ['Тави Быстро', 'Короткие ответы, приоритет лёгких моделей'],
      deep: ['Тави Глубоко', 'Подробный разбор с проверкой выводов'],
    });
  });
});

describe('slots from the service', () => {
  test('a slot id renames its row when the id is a known name', async () => {
    const { w } = chat({ models: () => ({ slots: { 27: 'google/gemini-4-neon', 0: 'local/Qwen2.5-0.5B-Instruct', 3: 'x/unknown-thing', 99: 'x/qwen3-14b' } }) });
    await w.syncGateway();
    assert.equal(w.MODELS[27].name, 'Gemini 4 Neon');
    assert.equal(w.MODELS[0].name, 'Qwen 2.5');
    assert.equal(w.MODELS[3].name, 'DeepSeek V4.1 Flash');
    assert.equal(w.MODELS.length, 30);
    assert.equal(w.modelSlot(27), 'google/gemini-4-neon');
    assert.equal(w.modelSlot(5), undefined);
  });

  test('before slots load every model is available; after, only those with a slot', async () => {
    const { w } = chat({ models: () => ({ slots: { 5: 'gw/a', 6: '' } }) });
    assert.ok(all(30).every((i) => w.modelAvailable(i)));
    await w.syncGateway();
    assert.deepEqual(all(30).filter((i) => w.modelAvailable(i)), [5]);
  });

  test('the chosen model without a slot falls back to the default', async () => {
    const { w, seen } = chat({ storage: { taviModel: '7' }, models: () => ({ slots: fullSlots([2, 18]) }) });
    await w.syncGateway();
    assert.equal(w.model, 2);
    assert.deepEqual(seen.toasts, []);
  });

  test('a chosen model beyond the catalogue falls back too', async () => {
    const { w } = chat({ storage: { taviModel: '33' }, models: () => ({ slots: fullSlots(all(30)) }) });
    await w.syncGateway();
    assert.equal(w.model, 0);
  });

  test('with no slot at all the tariff message is shown', async () => {
    const { w, seen } = chat({ storage: { taviModel: '4' }, models: () => ({ slots: {} }) });
    await w.syncGateway();
    assert.equal(w.model, 0);
    assert.deepEqual(seen.toasts, ['Нет доступных моделей для этого тарифа']);
  });

  test('a failing or odd answer keeps the slots as they were', async () => {
    let answer = () => { throw new Error('Нет связи'); };
    const { w, seen } = chat({ storage: { taviModel: '9' }, models: () => answer() });
    await w.syncGateway();
    assert.deepEqual(seen.toasts, ['Не удалось обновить список моделей']);
    assert.equal(w.slots, null);
    assert.equal(w.model, 9);
    for (const odd of [{}, { slots: null }, { slots: 'x' }, null]) {
      answer = () => odd;
      await w.syncGateway();
      assert.equal(w.slots, null, JSON.stringify(odd));
    }
    assert.equal(seen.toasts.length, 1);
    answer = () => ({ slots: { 9: 'gw/sol' } });
    await w.syncGateway();
    answer = () => ({ error: 'x' });
    await w.syncGateway();
    assert.deepEqual(plain(w.slots), { 9: 'gw/sol' });
  });

  test('the extra models come once for device-bound accounts on the external gateway', async () => {
    const slots = fullSlots(all(36));
    const { w } = chat({ account: { device: true, externalModels: true }, models: () => ({ slots }) });
    await w.syncGateway();
    await w.syncGateway();
    assert.equal(w.MODELS.length, 36);
    assert.deepEqual(plain(w.MODELS[35]), { name: 'Claude Sonnet 5', logo: 'claude', gateway: 'claude-sonnet-5', about: 'Редактирование и код' });
    assert.equal(w.MODELS[31].name, 'Qwen 3.6 Flash');
    for (const account of [{ device: true }, { externalModels: true }]) {
      const other = chat({ account, models: () => ({ slots }) });
      await other.w.syncGateway();
      assert.equal(other.w.MODELS.length, 30, JSON.stringify(account));
    }
  });
});

describe('choosing the model for a request', () => {
  test('the default is the first available start model, else 0', async () => {
    const cases = [[null, 0], [[1, 2, 20], 1], [[20, 19], 19], [[5, 6], 0], [[2, 3], 3]];
    for (const [indexes, expected] of cases) {
      const { w } = chat({ models: () => ({ slots: fullSlots(indexes ?? []) }) });
      if (indexes) await w.syncGateway();
      assert.equal(w.defaultModel(), expected, JSON.stringify(indexes));
    }
  });

  test('manual, automatic, external gateway, and a route that finds nothing', async () => {
    const manual = chat({ storage: { taviModel: '9' }, db: { autoModel: false } });
    assert.equal(manual.w.pickModel('Сравни'), 9);
    const auto = chat({ storage: { taviModel: '9' } });
    assert.equal(auto.w.pickModel('Сравни'), 10);
    assert.equal(auto.w.pickModel('привет'), 0);
    const fast = chat({ db: { engine: 'fast' } });
    assert.equal(fast.w.pickModel('Сравни'), 3);
    const odd = chat({ db: { engine: 'turbo' } });
    assert.equal(odd.w.pickModel('привет'), 0);
    const external = chat({ account: { externalModels: true }, models: () => ({ slots: fullSlots([1, 10]) }) });
    await external.w.syncGateway();
    assert.equal(external.w.pickModel('Сравни'), 1);
    const none = chat({ storage: { taviModel: '4' }, models: () => ({ slots: {} }) });
    await none.w.syncGateway();
    none.w.model = 4;
    assert.equal(none.w.pickModel('привет'), 4);
  });
});

describe('the model menu', () => {
  const open = (options) => {
    const c = chat(options);
    c.w.modelsMenu();
    const menu = c.p.document.querySelector('#modal .models68');
    const rows = () => [...menu.querySelectorAll('[data-model68]')];
    return { ...c, menu, rows, index: () => rows().map((b) => Number(b.dataset.model68)) };
  };

  test('modes first, then each model once in the fixed order, the manual one first', () => {
    const m = open({ storage: { taviModel: '13' } });
    assert.equal(m.menu.querySelector('h2').textContent, 'Модель чата');
    assert.deepEqual([...m.menu.querySelectorAll('[data-mode68]')].map((b) => b.textContent), [
      'Тави АвтоМодель и инструменты по задаче', 'Тави БыстроКороткие ответы, приоритет лёгких моделей', 'Тави ГлубокоПодробный разбор с проверкой выводов']);
    assert.deepEqual(m.index(), [13, 0, 3, 1, 2, 18, 19, 20, 24, 7, 21, 25, 11, 26, 23, 4, 5, 22, 8, 12, 27, 6, 9, 28, 29, 10, 14, 15, 16, 17]);
    assert.equal(new Set(m.index()).size, 30);
    assert.equal(m.rows()[1].querySelector('small').textContent, 'Диалоги, тексты и переводы');
  });

  test('automatic: the current mode is pressed and no model is', () => {
    const m = open({ db: { engine: 'deep' } });
    assert.deepEqual([...m.menu.querySelectorAll('[data-mode68]')].map((b) => b.getAttribute('aria-pressed')), ['false', 'false', 'true']);
    assert.ok(m.rows().every((b) => b.getAttribute('aria-pressed') === 'false'));
  });

  test('manual: the model is pressed with a check mark and no mode is', () => {
    const m = open({ storage: { taviModel: '8' }, db: { autoModel: false } });
    assert.ok([...m.menu.querySelectorAll('[data-mode68]')].every((b) => b.getAttribute('aria-pressed') === 'false'));
    const pressed = m.rows().filter((b) => b.getAttribute('aria-pressed') === 'true');
    assert.deepEqual(pressed.map((b) => Number(b.dataset.model68)), [8]);
    assert.ok(pressed[0].querySelector('.check68'));
  });

  test('models without a slot are left out, or shown disabled for guests', async () => {
    const slots = () => ({ slots: fullSlots([4, 12]) });
    const member = chat({ models: slots });
    await member.w.syncGateway();
    member.w.modelsMenu();
    assert.deepEqual([...member.p.document.querySelectorAll('[data-model68]')].map((b) => Number(b.dataset.model68)), [4, 12]);
    const guest = chat({ account: { guest: true }, models: slots });
    await guest.w.syncGateway();
    guest.w.modelsMenu();
    const rows = [...guest.p.document.querySelectorAll('[data-model68]')];
    assert.equal(rows.length, 30);
    const off = rows.find((b) => b.dataset.model68 === '7');
    assert.ok(off.disabled);
    assert.equal(off.querySelector('small').textContent, 'На этом сервере недоступна');
    assert.ok(!rows.find((b) => b.dataset.model68 === '4').disabled);
  });

  test('external gateway descriptions', () => {
    const m = open({ account: { externalModels: true } });
    const about = (i) => m.rows().find((b) => b.dataset.model68 === String(i)).querySelector('small').textContent;
    assert.equal(about(0), 'На сервере Тави');
    assert.equal(about(12), 'Timeweb AI · Работа с текстами и кодом');
  });

  test('with no rows the list says it is unavailable', async () => {
    const c = chat({ models: () => ({ slots: {} }) });
    await c.w.syncGateway();
    c.w.modelsMenu();
    assert.equal(c.p.document.querySelector('.list68').textContent, 'Список моделей временно недоступен.');
    assert.equal(c.p.document.querySelectorAll('[data-mode68]').length, 3);
  });

  test('choosing a mode turns the automatic choice on, saves, closes and re-renders', () => {
    const m = open({ storage: { taviModel: '8' }, db: { autoModel: false } });
    m.menu.querySelector('[data-mode68="fast"]').click();
    assert.equal(m.w.db.engine, 'fast');
    assert.equal(m.w.db.autoModel, true);
    assert.deepEqual([m.seen.saves, m.seen.renders], [1, 1]);
    assert.ok(!m.p.document.getElementById('modal').open);
    assert.match(m.w.activeModel(), /Тави Быстро/);
  });

  test('choosing a model makes it the manual choice and stores it', () => {
    const m = open();
    m.rows().find((b) => b.dataset.model68 === '26').click();
    assert.equal(m.w.model, 26);
    assert.equal(m.w.db.autoModel, false);
    assert.equal(m.w.localStorage.getItem('taviModel'), '26');
    assert.deepEqual([m.seen.saves, m.seen.renders], [1, 1]);
    assert.ok(!m.p.document.getElementById('modal').open);
    assert.match(m.w.activeModel(), /Kimi K3\.1 Pro/);
  });

  test('a model without a slot cannot be switched to', async () => {
    const c = chat({ account: { guest: true }, models: () => ({ slots: fullSlots([4]) }) });
    await c.w.syncGateway();
    c.w.switchModel(7);
    c.w.switchModel(99);
    assert.deepEqual([c.w.model, c.seen.saves, c.seen.renders], [0, 0, 0]);
    c.w.switchModel(4);
    assert.deepEqual([c.w.model, c.seen.saves, c.seen.renders], [4, 1, 1]);
  });

  test('a refused save is told and the choice still applies', () => {
    const m = open({ saveFails: true });
    m.rows().find((b) => b.dataset.model68 === '3').click();
    assert.deepEqual(m.seen.toasts, ['Не удалось сохранить сообщение. Проверь доступ к хранилищу браузера.']);
    assert.equal(m.w.model, 3);
  });

  test('the list fades in unless reduced motion is asked', () => {
    for (const [media, count] of [[{}, 1], [{ '(prefers-reduced-motion: reduce)': true }, 0]]) {
      const tweens = [];
      const c = chat();
      c.w.gsap = { from: (target, vars) => tweens.push([target.className, vars.duration]) };
      c.p.setMedia('(prefers-reduced-motion: reduce)', !!media['(prefers-reduced-motion: reduce)']);
      c.w.modelsMenu();
      assert.deepEqual(tweens, count ? [['list68', 0.18]] : []);
    }
  });
});

describe('how models are shown', () => {
  const { w, p } = chat();
  const html = (s) => {
    const t = p.document.createElement('template');
    t.innerHTML = s;
    return t.content;
  };

  test('marks: full-colour pictures for some vendors, text-coloured shapes for the others', () => {
    const colour = html(w.modelMark(11)).firstElementChild;
    assert.equal(colour.localName, 'img');
    assert.equal(colour.getAttribute('src'), 'marks/claude.svg');
    assert.ok(colour.classList.contains('colorMark'));
    const mono = html(w.modelMark(7)).firstElementChild;
    assert.ok(!mono.classList.contains('colorMark'));
    assert.match(mono.getAttribute('style'), /marks\/openai\.svg/);
    for (const i of [0, 3, 11, 24, 20, 18, 21, 23, 26]) assert.ok(html(w.modelMark(i)).querySelector('.colorMark'), String(i));
    for (const i of [1, 2, 7, 19, 25]) assert.equal(html(w.modelMark(i)).querySelector('.colorMark'), null, String(i));
  });

  test('a missing mark picture hides instead of showing as broken', () => {
    const img = html(w.modelMark(11)).firstElementChild;
    p.document.body.append(img);
    img.dispatchEvent(new p.window.Event('error'));
    assert.ok(img.hidden);
  });

  const titles = [
    ['tavi-1.0', 'tavi.svg', 'Внешняя модель · архив'],
    ['Tavi 1.0 Pro', 'tavi.svg', 'Внешняя модель · архив'],
    ['google/gemini-4-neon', 'marks/gemini.svg', 'Gemini 4 Neon'],
    ['Claude Opus 5.5', 'marks/claude.svg', 'Claude Opus 5.5'],
    ['openrouter/qwen2.5-0.5b-instruct', 'marks/qwen.svg', 'Qwen 2.5'],
    ['yandexgpt-lite', null, 'YandexGPT Lite'],
    ['Тави · локально', 'tavi.svg', 'Тави · локально'],
    ['<img src=x onerror=alert(1)>', 'tavi.svg', '<img src=x onerror=alert(1)>'],
  ];
  for (const [label, picture, text] of titles) {
    test(`the answer title for ${JSON.stringify(label)}`, () => {
      const t = html(w.responseTitle(label));
      assert.equal(t.querySelector('span').textContent, text);
      assert.equal(t.querySelectorAll('img').length + t.querySelectorAll('i').length, 1);
      if (picture) assert.equal(t.querySelector('img').getAttribute('src'), picture);
      else assert.match(t.querySelector('i').getAttribute('style'), /marks\/yandexgpt\.svg/);
    });
  }

  test('the active choice: the mascot and mode title, or the model', () => {
    const auto = chat({ db: { engine: 'deep' } });
    const a = html(auto.w.activeModel());
    assert.equal(a.querySelector('img').getAttribute('src'), 'tavi.svg');
    assert.equal(a.textContent, 'Тави Глубоко');
    const manual = chat({ storage: { taviModel: '23' }, db: { autoModel: false } });
    const m = html(manual.w.activeModel());
    assert.equal(m.textContent, 'Sonar');
    assert.equal(m.querySelector('img').getAttribute('src'), 'marks/perplexity.svg');
  });

});
