// The appearance studio's controls: what they store and send to the mascot, saving once per
// frame, closing without losing a change, reset, the hex field, and the chat's own copy.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, unbuilt, until } from './page.mjs';

const plain = (x) => JSON.parse(JSON.stringify(x));
const DEFAULT = [0x318dff, 100, 100, 0, 0, 0, 0, 6, 0];

function studio({ storage = {}, confirm = false, page = 'appearance.html' } = {}) {
  const posted = [];
  const asked = [];
  const p = loadPage(page, {
    storage,
    setup(window) {
      window.HTMLCanvasElement.prototype.getContext = () => null;
      window.confirm = (text) => {
        asked.push(text);
        return confirm;
      };
      window.postMessage = (message, origin) => posted.push([message, origin]);
    },
  });
  const panel = () => plain(p.calls.filter(([c]) => c === 'panel_action').map(([, a]) => a));
  const applied = () => panel().filter((a) => a.action === 'apply').map((a) => a.values);
  const stored = () => JSON.parse(p.window.localStorage.getItem('look7'));
  const slide = (id, value) => {
    const input = p.el(id);
    input.value = String(value);
    input.dispatchEvent(new p.window.Event('input', { bubbles: true }));
  };
  const type = (text) => {
    const field = p.el('hex');
    field.focus();
    field.value = text;
    field.dispatchEvent(new p.window.Event('input', { bubbles: true }));
  };
  const button = (text) => [...p.document.querySelectorAll('button')].find((b) => b.textContent === text);
  return { ...p, posted, asked, panel, applied, stored, slide, type, button, frame: () => p.clock.advance(16) };
}

describe('the studio’s controls', () => {
  test('carry the labels, titles and values of the look', () => {
    const s = studio();
    const texts = (selector) => [...s.document.querySelectorAll(selector)].map((n) => n.textContent);
    assert.equal(s.document.title, 'Студия Тави');
    assert.equal(s.document.querySelector('h1').textContent, 'Студия Тави');
    assert.equal(s.el('close').getAttribute('aria-label'), 'Закрыть');
    assert.deepEqual([...s.document.querySelectorAll('.swatch:not(.custom)')].map((b) => b.title),
      ['Голубой', 'Лиловый', 'Розовый', 'Персик', 'Мята', 'Бирюза', 'Серебро']);
    assert.equal(s.el('picker').getAttribute('aria-label'), 'Палитра');
    assert.equal(s.el('hex').getAttribute('aria-label'), 'HEX');
    assert.equal(s.el('hex').maxLength, 7);
    assert.deepEqual(texts('.tile span'), ['Классика', 'Глянец', 'Плюш', 'Шёлк', 'Жемчуг', 'Металл']);
    assert.deepEqual(texts('[role=tab]'), ['Внешность', 'Интерфейс']);
    assert.deepEqual(texts('.slider span'), ['Размер', 'Непрозрачность', 'Толщина контура', 'Свечение']);
    assert.deepEqual(texts('#uiPanel h2'), ['Оформление виджета', 'Музыка', 'Движение', 'Засыпать через']);
    assert.deepEqual(texts('#scheme button'), ['Авто', 'Цветное', 'Монохром']);
    assert.ok(s.button('Обычное') && s.button('Медленное') && s.button('Выкл.'));
    assert.ok(['90 сек', '30 сек', '5 мин', 'Никогда'].every((t) => s.button(t)));
    assert.ok(s.button('Монохромный маскот') && s.button('Прозрачные панели'));
    assert.equal(s.document.querySelector('.note').textContent, 'В режиме «Авто» тёмная тема включает чёрно-белые кнопки и значки.');
    assert.deepEqual(texts('footer button'), ['Сбросить всё', 'Готово']);
    assert.equal(s.el('surface').getAttribute('aria-label'), 'Вращение Тави мышью или стрелками');
    assert.deepEqual(['orbit', 'front', 'far', 'pct', 'near', 'homePose'].map((id) => s.el(id).textContent),
      ['Объём', 'Как на экране', '−', '100 %', '+', '↺']);
    // The "Внешность" tab first; the current look painted.
    assert.ok(!s.el('lookPanel').hidden && s.el('uiPanel').hidden);
    assert.equal(s.el('hex').value, '#318DFF');
    assert.equal(s.button('✓').title, 'Голубой');
    assert.equal(s.document.querySelector('.tile.on span').textContent, 'Классика');
    assert.deepEqual(texts('.slider output'), ['100 %', '100 %', '43 %', '0 %']);
    assert.equal(s.document.querySelectorAll('.tile svg path').length, 6, 'each tile previews its skin');
    assert.deepEqual(s.calls, [], 'opening sends nothing');
  });

  test('the stored look is loaded with extra forced to 0', () => {
    const s = studio({ storage: { look7: '[9791231,90,80,1,7,3,2,10,12]' } });
    s.button('Медленное').click();
    s.button('Обычное').click();
    s.frame();
    assert.deepEqual(s.applied(), [[9791231, 90, 80, 0, 0, 3, 2, 10, 12]]);
    assert.deepEqual([...s.document.querySelectorAll('.slider output')].map((o) => o.textContent), ['90 %', '80 %', '71 %', '50 %']);
  });

  const changes = [
    ['a preset swatch', (s) => s.document.querySelectorAll('.swatch')[3].click(), [0xff9644, 100, 100, 0, 0, 0, 0, 6, 0]],
    ['the colour picker', (s) => { s.el('picker').value = '#102030'; s.el('picker').dispatchEvent(new s.window.Event('input')); }, [0x102030, 100, 100, 0, 0, 0, 0, 6, 0]],
    ['a material tile', (s) => s.button('Металл').click(), [0x318dff, 100, 100, 0, 0, 5, 0, 6, 0]],
    ['"Выкл." motion', (s) => s.button('Выкл.').click(), [0x318dff, 100, 100, 2, 0, 0, 0, 6, 0]],
    ['"Никогда" sleep', (s) => s.button('Никогда').click(), [0x318dff, 100, 100, 0, 0, 0, 3, 6, 0]],
    ['the glow slider', (s) => s.slide('halo', 24), [0x318dff, 100, 100, 0, 0, 0, 0, 6, 24]],
  ];
  for (const [name, act, values] of changes) {
    test(`${name} stores the look and sends it to the mascot`, () => {
      const s = studio();
      act(s);
      s.frame();
      assert.deepEqual(s.applied(), [values]);
      assert.deepEqual(s.stored(), values);
      assert.equal(s.window.localStorage.getItem('outfit9'), '[]');
    });
  }

  test('a slider dragged quickly sends one apply per frame, with the latest value', () => {
    const s = studio();
    for (const v of [90, 84, 77]) s.slide('size', v);
    assert.deepEqual(s.applied(), [], 'nothing before the frame');
    s.frame();
    for (const v of [70, 66]) s.slide('size', v);
    s.frame();
    s.frame();
    assert.deepEqual(s.applied().map((v) => v[1]), [77, 66]);
    assert.equal(s.el('size').nextElementSibling.textContent, '66 %');
  });

  test('"Готово" in the same frame as a change still delivers it, then closes', async () => {
    const s = studio();
    s.slide('tone', 40);
    s.el('done').click();
    await until(() => s.panel().some((a) => a.action === 'close'), 'close');
    assert.deepEqual(s.panel(), [{ action: 'apply', values: [0x318dff, 100, 40, 0, 0, 0, 0, 6, 0] }, { action: 'close' }]);
    s.frame();
    assert.equal(s.applied().length, 1, 'the flushed save is not sent twice');
  });

  for (const [name, act] of [['the close button', (s) => s.el('close').click()],
    ['Escape', (s) => s.document.dispatchEvent(new s.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))]]) {
    test(`${name} also flushes a pending change before closing`, async () => {
      const s = studio();
      s.button('30 сек').click();
      act(s);
      await until(() => s.panel().some((a) => a.action === 'close'), 'close');
      assert.deepEqual(s.panel().map((a) => a.action), ['apply', 'close']);
      assert.equal(s.stored()[6], 1);
    });
  }

  test('"Готово" with nothing pending just closes', async () => {
    const s = studio();
    s.el('done').click();
    await until(() => s.panel().length, 'close');
    assert.deepEqual(s.panel(), [{ action: 'close' }]);
  });

  test('"Сбросить всё" answered no changes nothing', () => {
    const storage = { look7: '[9791231,90,80,1,0,3,2,10,12]', silverPet: 'on', interface8: 'mono', macStyle15: 'mono', clear8: 'off' };
    const s = studio({ storage });
    s.el('reset').click();
    s.frame();
    assert.deepEqual(s.asked, ['Сбросить внешний вид и стиль панелей?']);
    assert.deepEqual(s.calls, []);
    for (const [k, v] of Object.entries(storage)) assert.equal(s.window.localStorage.getItem(k), v, k);
    assert.ok(s.document.documentElement.classList.contains('mono'));
  });

  test('"Сбросить всё" answered yes restores the default look and the panel style', () => {
    const s = studio({ confirm: true, storage: { look7: '[9791231,90,80,1,0,3,2,10,12]', silverPet: 'on', interface8: 'mono', macStyle15: 'mono', clear8: 'off', dance74: 'yes' } });
    s.el('reset').click();
    s.frame();
    assert.deepEqual(s.applied(), [DEFAULT]);
    assert.deepEqual(s.stored(), DEFAULT);
    for (const k of ['silverPet', 'interface8', 'macStyle15', 'clear8']) assert.equal(s.window.localStorage.getItem(k), null, k);
    assert.equal(s.window.localStorage.getItem('dance74'), 'yes', 'dancing is not part of the style');
    assert.ok(!s.document.documentElement.classList.contains('mono'), 'the theme is applied again');
  });

  test('the hex field: "12ab" changes nothing, "#12AB34" sets that colour; leaving restores the text', () => {
    const s = studio();
    s.type('12ab');
    s.frame();
    assert.deepEqual(s.applied(), []);
    s.type('#12AB34');
    s.frame();
    assert.deepEqual(s.applied(), [[0x12ab34, 100, 100, 0, 0, 0, 0, 6, 0]]);
    assert.equal(s.el('hex').value, '#12AB34', 'the field keeps what is typed while focused');
    assert.equal(s.el('picker').value, '#12ab34');
    assert.equal(s.document.querySelector('.custom').getAttribute('aria-pressed'), 'true', 'not a preset');
    assert.equal(s.button('✓'), undefined);
    s.type('ff');
    s.el('hex').dispatchEvent(new s.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.equal(s.el('hex').value, '#12AB34');
  });

  test('panel style buttons write the theme keys and the root classes follow', () => {
    const s = studio();
    s.button('Монохром').click();
    assert.equal(s.window.localStorage.getItem('interface8'), 'mono');
    assert.ok(s.document.documentElement.classList.contains('mono'));
    assert.equal(s.button('Монохром').getAttribute('aria-pressed'), 'true');
    s.button('Монохромный маскот').click();
    assert.equal(s.window.localStorage.getItem('silverPet'), 'on');
    s.button('Монохромный маскот').click();
    assert.equal(s.window.localStorage.getItem('silverPet'), 'off');
    assert.equal(s.el('clear8').getAttribute('aria-pressed'), 'true', 'transparent panels are on unless "off"');
    s.el('clear8').click();
    assert.equal(s.window.localStorage.getItem('clear8'), 'off');
    assert.ok(s.document.documentElement.classList.contains('opaque'));
    assert.deepEqual(s.applied(), [], 'the panel style is not part of the look');
  });

  test('the dance switch toggles dance74 and its label', () => {
    const s = studio();
    const dance = s.el('dance74');
    assert.equal(dance.textContent, 'Танцевать под музыку · Выкл');
    dance.click();
    assert.equal(s.window.localStorage.getItem('dance74'), 'yes');
    assert.equal(dance.textContent, 'Танцевать под музыку · Вкл');
    dance.click();
    assert.equal(s.window.localStorage.getItem('dance74'), 'no');
    assert.equal(dance.textContent, 'Танцевать под музыку · Выкл');
  });

  test('a press on the header drags the window, a press on its close button does not', () => {
    const s = studio();
    const press = (target) => target.dispatchEvent(new s.window.MouseEvent('pointerdown', { bubbles: true, button: 0 }));
    press(s.document.querySelector('h1'));
    press(s.el('close'));
    s.document.querySelector('h1').dispatchEvent(new s.window.MouseEvent('pointerdown', { bubbles: true, button: 2 }));
    assert.deepEqual(s.panel(), [{ action: 'drag' }]);
  });

  test('storage that refuses writes still sends the look to the mascot', () => {
    const s = studio();
    s.window.Storage.prototype.setItem = () => { throw new Error('QuotaExceededError'); };
    s.slide('outline', 14);
    s.frame();
    assert.deepEqual(s.applied(), [[0x318dff, 100, 100, 0, 0, 0, 0, 14, 0]]);
  });

  test('a malformed stored look opens the default', () => {
    const s = studio({ storage: { look7: '{"colour": "blue"}' } });
    assert.equal(s.el('hex').value, '#318DFF');
    assert.equal(s.document.querySelector('.tile.on span').textContent, 'Классика');
  });
});

describe('the chat’s copy of the studio', { skip: unbuilt('client/companion/appearance.html') }, () => {
  const chat = (options) => studio({ page: 'client/companion/appearance.html', ...options });

  test('retitles its second tab, has no music section and starts from the glass look', () => {
    const s = chat();
    assert.equal(s.el('tabUi').textContent, 'Поведение');
    assert.equal(s.document.querySelector('#uiPanel h2').textContent, 'Оформление студии');
    assert.equal(s.el('dance74'), null);
    assert.equal(s.document.querySelector('.tile.on span').textContent, 'Глянец');
  });

  test('stores every change at once and never calls the host', async () => {
    const s = chat();
    s.slide('size', 70);
    assert.equal(s.stored()[1], 70, 'stored before any frame');
    s.slide('size', 60);
    assert.equal(s.stored()[1], 60);
    s.el('done').click();
    s.document.dispatchEvent(new s.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    s.el('close').click();
    await until(() => s.posted.length === 3, 'three closeStudio messages');
    assert.deepEqual(s.posted, [['closeStudio', 'http://localhost'], ['closeStudio', 'http://localhost'], ['closeStudio', 'http://localhost']]);
    s.frame();
    assert.deepEqual(s.calls, []);
  });

  test('reset leaves the host-written macStyle15 alone', () => {
    const s = chat({ confirm: true, storage: { macStyle15: 'mono', interface8: 'mono' } });
    s.el('reset').click();
    assert.equal(s.window.localStorage.getItem('macStyle15'), 'mono');
    assert.equal(s.window.localStorage.getItem('interface8'), null);
    assert.equal(s.stored()[5], 1);
  });
});
