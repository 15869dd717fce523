// The mascot page's logic in jsdom: look, states and timers, pointer and keyboard, drops, quiet mode.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, until } from './page.mjs';

const mascot = (options) => loadPage('index.html', options);
const look = (delay = 0, extra = {}) => JSON.stringify(Object.assign([0x318dff, 100, 100, 0, 0, 0, delay, 6, 0], extra));
// Values from the page's realm, compared as plain data.
const plain = (x) => JSON.parse(JSON.stringify(x));
const DEFAULT = [0x318dff, 100, 100, 0, 0, 0, 0, 6, 0];

describe('the page document', () => {
  test('has its fixed ids, labels and load order, and shows the star after the first frame', () => {
    const p = mascot();
    for (const id of ['pet', 'sky', 'star', 'coat', 'eyes', 'smile', 'love', 'surprise', 'spiral', 'accessory', 'ring', 'zzz', 'dots', 'hide', 'notice']) {
      assert.ok(p.el(id), id);
    }
    assert.equal(p.document.title, 'Тави');
    assert.equal(p.el('pet').getAttribute('aria-label'), 'Быстрый вопрос с Тави');
    assert.equal(p.el('pet').title, 'Быстрый вопрос · Перетащи, чтобы переместить · Студия · правая кнопка мыши');
    assert.equal(p.el('hide').title, 'Скрыть до вызова из меню');
    assert.equal(p.el('hide').getAttribute('aria-label'), 'Скрыть маскота');
    assert.equal(p.el('star').lastElementChild.id, 'accessory');
    assert.match(p.el('outline').getAttribute('d'), /^M[\d. C]+Z$/);
    const csp = p.document.querySelector('meta[http-equiv="Content-Security-Policy"]').content;
    assert.match(csp, /script-src 'self'/);
    assert.match(csp, /style-src 'self' 'unsafe-inline'/);
    assert.deepEqual([...p.document.scripts].map((s) => s.getAttribute('src')), ['theme.js', 'style.js', 'pet.js']);
    assert.ok(p.el('pet').hasAttribute('data-loading63'));
    p.clock.advance(20);
    assert.ok(!p.el('pet').hasAttribute('data-loading63'));
  });
});

describe('looks', () => {
  const cases = [
    ['valid look7', { look7: look(2) }, [0x318dff, 100, 100, 0, 0, 0, 2, 6, 0]],
    ['look7 at every upper bound', { look7: '[16777215,118,100,2,18,5,3,14,24]' }, [16777215, 118, 100, 2, 18, 5, 3, 14, 24]],
    ['look7 at every lower bound', { look7: '[0,55,35,0,0,0,0,0,0]' }, [0, 55, 35, 0, 0, 0, 0, 0, 0]],
    ['size below its range', { look7: '[3247615,54,100,0,0,0,0,6,0]' }, DEFAULT],
    ['halo above its range', { look7: '[3247615,100,100,0,0,0,0,6,25]' }, DEFAULT],
    ['a fraction', { look7: '[3247615,100.5,100,0,0,0,0,6,0]' }, DEFAULT],
    ['a number as text', { look7: '["3247615",100,100,0,0,0,0,6,0]' }, DEFAULT],
    ['eight values', { look7: '[3247615,100,100,0,0,0,0,6]' }, DEFAULT],
    ['not JSON', { look7: '[1,2' }, DEFAULT],
    ['look6 migrated with the preset colour', { look6: '[2,90,80,1,3,4,1]' }, [0xec60ac, 90, 80, 1, 3, 4, 1, 6, 0]],
    ['invalid look7 falls to look6', { look7: '{}', look6: '[6,100,100,0,0,5,3]' }, [0xababbd, 100, 100, 0, 0, 5, 3, 6, 0]],
    ['look6 with an unknown preset', { look6: '[7,100,100,0,0,0,0]' }, DEFAULT],
    ['look6 with a value out of range', { look6: '[0,100,100,0,0,0,4]' }, DEFAULT],
    ['look6 of six values', { look6: '[0,100,100,0,0,0]' }, DEFAULT],
    ['nothing stored', {}, DEFAULT],
  ];
  for (const [name, storage, expected] of cases) {
    test(`loads ${name}`, () => assert.deepEqual(plain(mascot({ storage }).window.lookData), expected));
  }

  test('applying a look draws the gradient, ink, outline, size and motion class', () => {
    const p = mascot();
    const stops = () => [...p.el('sky').children].map((s) => [s.getAttribute('offset'), s.getAttribute('stop-color')]);
    assert.deepEqual(stops(), [['0', 'rgb(127,184,255)'], ['0.53', 'rgb(49,141,255)'], ['1', 'rgb(35,102,184)']]);
    assert.equal(p.el('eyes').getAttribute('fill'), '#fff');
    p.window.applyLook([0xffffff, 80, 50, 2, 0, 4, 0, 10, 20]);
    assert.deepEqual(stops(), [['0', 'rgb(255,255,255)'], ['0.53', 'rgb(255,255,255)'], ['1', 'rgb(184,184,184)']]);
    assert.equal(p.el('eyes').getAttribute('fill'), '#222539');
    assert.equal(p.el('smile').getAttribute('stroke'), '#222539');
    assert.equal(p.el('outline').getAttribute('stroke-width'), '10');
    assert.equal(p.el('sky').getAttribute('x2'), '0.9');
    assert.equal(p.document.body.dataset.skin, 'pearl');
    assert.equal(p.el('pet').style.transform, 'scale(0.8)');
    assert.equal(p.el('pet').style.opacity, '0.5');
    assert.ok(p.document.body.classList.contains('quiet'));
    assert.match(p.el('drawing').style.filter, /drop-shadow\(0 0 4\.6px #ffffffbb\)/);
    p.window.applyLook([0, 80, 50, 2, 0, 1, 0, 10, 0]);
    assert.equal(p.el('coat').getAttribute('href'), 'glass.png');
    assert.equal(p.el('eyes').getAttribute('fill'), '#fff');
  });

  test('an invalid look or outfit changes nothing', () => {
    const p = mascot();
    for (const bad of [[1, 2, 3], [0x318dff, 100, 100, 0, 0, 6, 0, 6, 0], 'x', null]) p.window.applyLook(bad);
    p.window.applyOutfit([0xff0000, 100, 100, 0, 0, 0, 0, 6, 0, 0, 0, 45, 0, 0]);
    p.window.applyOutfit([0xff0000, 100, 100, 0, 0, 0, 0, 6, 0, 1, 0, 45]);
    assert.deepEqual(plain(p.window.lookData), DEFAULT);
    p.window.applyOutfit([0xff0000, 100, 100, 0, 0, 0, 0, 6, 0, 18, 16777216, 175, 200, 200]);
    assert.equal(p.window.lookData[0], 0xff0000);
  });

  test('a changed sleep delay in storage re-enters idle with the new timers', () => {
    const p = mascot();
    p.window.mood('thinking');
    p.window.localStorage.setItem('look7', look(1));
    p.window.dispatchEvent(new p.window.StorageEvent('storage', { key: 'look7' }));
    assert.equal(p.state(), 'idle');
    p.clock.advance(26000);
    assert.equal(p.state(), 'bored');
  });
});

describe('states', () => {
  test('timed states return to idle after their durations', () => {
    const durations = { happy: 2100, wake: 1450, curious: 1600, love: 1800, proud: 1200, dizzy: 2450, thinking: 75000, listen: 30000, talk: 25000, done: 2400, offended: 2400, 'made-up': 2400 };
    for (const [name, ms] of Object.entries(durations)) {
      const p = mascot();
      p.window.mood(name);
      assert.equal(p.state(), name);
      p.clock.advance(ms - 1);
      assert.equal(p.state(), name, `${name} before ${ms} ms`);
      p.clock.advance(1);
      assert.equal(p.state(), 'idle', `${name} after ${ms} ms`);
    }
  });

  for (const [delay, bored] of [[0, 86000], [1, 26000], [2, 296000]]) {
    test(`sleep delay ${delay}: bored after ${bored / 1000} s, asleep 3.2 s later, and stays asleep`, () => {
      const p = mascot({ storage: { look7: look(delay) } });
      p.clock.advance(bored - 1);
      assert.equal(p.state(), 'idle');
      p.clock.advance(1);
      assert.equal(p.state(), 'bored');
      p.clock.advance(3199);
      assert.equal(p.state(), 'bored');
      p.clock.advance(1);
      assert.equal(p.state(), 'sleep');
      p.clock.advance(3600 * 1000);
      assert.equal(p.state(), 'sleep');
    });
  }

  test('"Никогда" never gets bored or sleeps', () => {
    const p = mascot({ storage: { look7: look(3) } });
    p.clock.advance(24 * 3600 * 1000);
    assert.equal(p.state(), 'idle');
  });

  test('a repeat within 0.55 s is dropped, a later one restarts the state', () => {
    const p = mascot();
    p.window.mood('done');
    p.clock.advance(300);
    p.window.mood('done');
    p.clock.advance(2100);
    assert.equal(p.state(), 'idle', 'the second done did not restart the timer');
    p.window.mood('done');
    p.clock.advance(600);
    p.window.mood('done');
    p.clock.advance(2399);
    assert.equal(p.state(), 'done');
    p.clock.advance(1);
    assert.equal(p.state(), 'idle');
  });

  test('asleep, happy and the other waking moods show wake', () => {
    for (const name of ['happy', 'love', 'content', 'curious']) {
      const p = mascot({ storage: { look7: look(1) } });
      p.clock.advance(29200);
      assert.equal(p.state(), 'sleep');
      p.window.mood(name);
      assert.equal(p.state(), 'wake', name);
      p.clock.advance(1450);
      assert.equal(p.state(), 'idle');
    }
    const p = mascot({ storage: { look7: look(1) } });
    p.clock.advance(29200);
    p.window.mood('thinking');
    assert.equal(p.state(), 'thinking');
  });

  test('pausing stops states and timers; resuming enters idle', () => {
    const p = mascot({ storage: { look7: look(1) } });
    p.window.mood('happy');
    p.window.pausePet(true);
    assert.ok(p.document.body.classList.contains('paused'));
    p.window.mood('done');
    p.clock.advance(60000);
    assert.equal(p.state(), 'happy');
    p.window.pausePet(false);
    assert.equal(p.state(), 'idle');
    p.clock.advance(26000);
    assert.equal(p.state(), 'bored');
  });
});

describe('pointer and keyboard', () => {
  const at = (p, type, x, y, extra = {}) =>
    p.el('pet').dispatchEvent(new p.window.MouseEvent(type, { bubbles: true, cancelable: true, screenX: x, screenY: y, ...extra }));
  const press = (p, moves, { buttons = 1 } = {}) => {
    at(p, 'pointerdown', 100, 100, { button: 0, buttons: 1 });
    for (const [x, y] of moves) at(p, 'pointermove', x, y, { buttons });
    at(p, 'pointerup', ...(moves.at(-1) ?? [100, 100]), { button: 0 });
    at(p, 'click', 0, 0, { detail: 1 });
  };

  test('under 4 px is a click: the panel opens and the mascot turns happy', () => {
    const p = mascot();
    press(p, [[102, 101], [103, 100]]);
    assert.deepEqual(p.actions(), ['open']);
    assert.equal(p.state(), 'happy');
  });

  test('4 px or more starts one window move and sends no click', () => {
    const p = mascot();
    press(p, [[102, 102], [104, 100]]);
    assert.deepEqual(p.actions(), ['drag']);
    assert.equal(p.state(), 'idle');
    press(p, [[100, 96], [140, 120], [60, 60]]);
    assert.deepEqual(p.actions(), ['drag', 'drag'], 'one move per press');
  });

  test('moving without the primary button held is no drag', () => {
    const p = mascot();
    press(p, [[150, 150]], { buttons: 0 });
    assert.deepEqual(p.actions(), ['open']);
  });

  test('a keyboard click opens the panel even right after a drag', () => {
    const p = mascot();
    press(p, [[110, 100]]);
    at(p, 'click', 0, 0, { detail: 0 });
    assert.deepEqual(p.actions(), ['drag', 'open']);
    assert.equal(p.state(), 'happy');
  });

  test('double click, right click and the hide button', () => {
    const p = mascot();
    at(p, 'dblclick', 0, 0);
    assert.equal(p.state(), 'excited');
    const menu = new p.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    p.el('pet').dispatchEvent(menu);
    assert.ok(menu.defaultPrevented, 'no context menu');
    p.el('hide').click();
    assert.deepEqual(p.actions(), ['look', 'hide']);
  });

  test('hover: curious when idle, wake when asleep, scared on a swoop; the studio hint once', () => {
    const p = mascot({ storage: { look7: look(1) } });
    at(p, 'pointerenter', 0, 0);
    assert.equal(p.state(), 'curious');
    assert.equal(p.notice(), 'Студия · правая кнопка мыши');
    assert.equal(p.window.localStorage.getItem('tip10'), '1');
    p.clock.advance(1600 + 29200);
    assert.equal(p.state(), 'sleep');
    at(p, 'pointerenter', 0, 0);
    assert.equal(p.state(), 'wake');
    assert.equal(p.notice(), null);
    at(p, 'pointerenter', 0, 0, { movementX: 50, movementY: 40 });
    assert.equal(p.state(), 'scared');
    assert.equal(mascot({ storage: { tip10: '1' } }).notice(), null);
  });
});

describe('file drops', () => {
  const drop = (p, files, target = p.el('pet')) => {
    const e = new p.window.Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'dataTransfer', { value: { files, types: ['Files'] } });
    target.dispatchEvent(e);
    return e;
  };
  const file = (p, content, name, type = '') => new p.window.File([content], name, { type });

  const refused = [
    ['a 50 KB .txt', (p) => file(p, 'a'.repeat(50 * 1024), 'notes.txt', 'text/plain'), 'Текст или фото до 1 МБ'],
    ['a 2 MB PNG', (p) => file(p, new Uint8Array(2 * 1024 * 1024), 'shot.png', 'image/png'), 'Текст или фото до 1 МБ'],
    ['a program', (p) => file(p, 'MZ', 'setup.exe', 'application/octet-stream'), 'Текст или фото до 1 МБ'],
    ['a 12 000-character .md', (p) => file(p, 'ж'.repeat(12000), 'README.MD'), 'Проверь файл и вход'],
  ];
  for (const [name, make, message] of refused) {
    test(`${name} is refused with "${message}"`, async () => {
      const p = mascot();
      drop(p, [make(p)]);
      await until(() => p.notice(), 'the notice');
      assert.equal(p.notice(), message);
      assert.equal(p.calls.filter(([c]) => c === 'drop_preview').length, 0);
    });
  }

  test('a text file reaches the host, only the first of two; accepted makes the mascot proud', async () => {
    const p = mascot();
    const e = drop(p, [file(p, 'привет', 'a.csv'), file(p, 'second', 'b.txt')]);
    assert.ok(e.defaultPrevented);
    assert.equal(p.state(), 'surprised');
    await until(() => p.state() === 'proud', 'proud');
    assert.deepEqual(plain(p.calls), [['drop_preview', { data: 'привет' }]]);
  });

  test('a small picture travels as a data URL; off the star there is no surprise', async () => {
    const p = mascot();
    drop(p, [file(p, new Uint8Array([137, 80, 78, 71]), 'x.png', 'image/png')], p.document.body);
    assert.equal(p.state(), 'idle');
    await until(() => p.calls.length, 'drop_preview');
    assert.equal(p.calls[0][1].data, 'data:image/png;base64,iVBORw==');
  });

  test('a host refusal shows "Проверь файл и вход" and leaves the state', async () => {
    const p = mascot({ answer: () => { throw 'size'; } });
    drop(p, [file(p, 'hi', 'a.json')], p.document.body);
    await until(() => p.notice(), 'the notice');
    assert.equal(p.notice(), 'Проверь файл и вход');
    assert.equal(p.state(), 'idle');
  });

  test('a drag over the window marks it; a drop without files does nothing', () => {
    const p = mascot();
    const over = new p.window.Event('dragover', { bubbles: true, cancelable: true });
    Object.defineProperty(over, 'dataTransfer', { value: { files: [], types: ['Files'] } });
    p.el('pet').dispatchEvent(over);
    assert.ok(p.document.body.classList.contains('over'));
    drop(p, []);
    assert.ok(!p.document.body.classList.contains('over'));
    assert.equal(p.state(), 'idle');
    assert.equal(p.calls.length, 0);
  });
});

describe('notices and quiet mode', () => {
  test('done and listen show their notices, which hide 1.7 s after the latest', () => {
    const p = mascot();
    p.window.mood('done');
    assert.equal(p.notice(), 'Готово!');
    p.clock.advance(1000);
    p.window.mood('listen');
    assert.equal(p.notice(), 'Слушаю…');
    p.clock.advance(1699);
    assert.equal(p.notice(), 'Слушаю…');
    p.clock.advance(1);
    assert.equal(p.notice(), null);
  });

  test('quiet mode shows no notice and hides a showing one', () => {
    const p = mascot();
    p.window.mood('done');
    p.window.taviQuiet = true;
    p.window.quietChange();
    assert.equal(p.notice(), null);
    p.window.mood('listen');
    assert.equal(p.state(), 'listen');
    assert.equal(p.notice(), null);
    p.window.taviQuiet = false;
    p.window.quietChange();
    p.clock.advance(600);
    p.window.mood('done');
    assert.equal(p.notice(), 'Готово!');
  });
});
