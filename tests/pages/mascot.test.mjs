// The mascot page's logic in jsdom: look, states and timers, pointer and keyboard, drops, quiet mode.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, until } from './page.mjs';

// The page's own scripts, without the renderer and the motion engine, which have tests of
// their own; the whole page is loaded where the hooks must work through their wrappers.
const PAGE = ['theme.js', 'style.js', 'pet.js'];
const mascot = (options) => loadPage('index.html', { scripts: PAGE, ...options });
const wholePage = (options) => loadPage('index.html', options);
const look = (delay = 0, extra = {}) => JSON.stringify(Object.assign([0x318dff, 100, 100, 0, 0, 0, delay, 6, 0], extra));
// Values from the page's realm, compared as plain data.
const plain = (x) => JSON.parse(JSON.stringify(x));
const DEFAULT = [0x318dff, 100, 100, 0, 0, 0, 0, 6, 0];

describe('the page document', () => {
  test('has its fixed ids, labels and load order, and shows the star after the first frame', () => {
    const p = wholePage();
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
    assert.deepEqual([...p.document.scripts].map((s) => s.getAttribute('src')), ['theme.js', 'style.js', 'pet.js', 'studio.js', 'motion60.js']);
  });

  test('without the renderer the vector star shows on the first frame', () => {
    const p = mascot();
    assert.ok(p.el('pet').hasAttribute('data-loading63'));
    p.clock.advance(20);
    assert.ok(!p.el('pet').hasAttribute('data-loading63'));
  });

  test('with a renderer that never draws, the button still shows after 10 s', () => {
    const p = mascot({
      setup: (w) => { w.mesh61 = () => {}; w.taviMotion = {}; },
    });
    p.clock.advance(9999);
    assert.ok(p.el('pet').hasAttribute('data-loading63'));
    p.clock.advance(1);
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
    const expected = (colour, skin) => p.window.taviStyle.gradientStops(colour, skin).map((s) => [String(s.offset), s.color]);
    assert.deepEqual(stops(), [['0', 'rgb(127,184,255)'], ['0.53', 'rgb(49,141,255)'], ['1', 'rgb(35,102,184)']]);
    assert.equal(p.el('eyes').getAttribute('fill'), '#fff');
    const first = p.el('sky').firstElementChild;
    p.window.applyLook([0xff0000, 100, 100, 0, 0, 0, 0, 6, 0]);
    assert.equal(p.el('sky').firstElementChild, first, 'stops change in place so the colour cross-fades');
    p.window.applyLook([0xffffff, 80, 50, 2, 0, 4, 0, 10, 20]);
    assert.deepEqual(stops(), plain(expected(0xffffff, 4)));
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

// Lets the page's promises and file reads run.
const settle = () => new Promise((r) => setImmediate(r));
const pointer = (p, type, x = 0, y = 0, extra = {}) =>
  p.el('pet').dispatchEvent(new p.window.MouseEvent(type, { bubbles: true, cancelable: true, screenX: x, screenY: y, ...extra }));
// Every state the page asks for, in order, before the entry rules apply.
const requests = (p) => {
  const seen = [];
  const inner = p.window.mood;
  p.window.mood = (name) => { seen.push(name); inner(name); };
  return seen;
};

describe('petting', () => {
  // A stroke of n moves 20 px apart (each counts at most 10 px), `gap` ms between moves.
  const strokes = (p, n, { gap = 100, buttons = 0, from = 0 } = {}) => {
    for (let i = 1; i <= n; i++) {
      p.clock.advance(gap);
      pointer(p, 'pointermove', from + i * 20, 50, { buttons });
    }
  };

  test('moves adding up to more than 126 px purr into love, and the total starts again', () => {
    const p = mascot({ storage: { tip10: '1' } });
    pointer(p, 'pointermove', 0, 50);
    strokes(p, 12);
    assert.equal(p.state(), 'idle', '120 px is not yet enough');
    strokes(p, 1, { from: 240 });
    assert.equal(p.state(), 'love');
    p.clock.advance(1800);
    strokes(p, 12, { from: 260 });
    assert.equal(p.state(), 'idle', 'the total restarted at 0');
  });

  const none = [
    ['a pause of more than 900 ms restarts the total', (p) => { strokes(p, 12); strokes(p, 2, { gap: 901, from: 240 }); }],
    ['moves with a button held do not count', (p) => strokes(p, 20, { buttons: 1 })],
    ['moves while thinking do not count', (p) => { p.window.mood('thinking'); strokes(p, 20); }],
    ['moves while paused do not count', (p) => { p.window.pausePet(true); strokes(p, 20); }],
  ];
  for (const [name, act] of none) {
    test(name, () => {
      const p = mascot({ storage: { tip10: '1' } });
      const seen = requests(p);
      pointer(p, 'pointermove', 0, 50);
      act(p);
      assert.ok(!seen.includes('love'), seen.join());
    });
  }

  test('stroking a sleeping mascot wakes it', () => {
    const p = mascot({ storage: { look7: look(1), tip10: '1' } });
    p.clock.advance(29200);
    assert.equal(p.state(), 'sleep');
    pointer(p, 'pointermove', 0, 50);
    strokes(p, 13);
    assert.equal(p.state(), 'wake');
  });
});

describe('fling reactions', () => {
  // Rows of [x, y, t, dx, dy] samples at scale 1, or 'press', 'reset', 'pause', or {scale}.
  const fling = (rows, { press = true } = {}) => {
    const p = mascot();
    const seen = requests(p);
    let scale = 1;
    if (press) pointer(p, 'pointerdown', 0, 0, { button: 0 });
    for (const row of rows) {
      if (row === 'press') pointer(p, 'pointerdown', 0, 0, { button: 0 });
      else if (row === 'reset') p.window.resetMotion();
      else if (row === 'pause') p.window.pausePet(true);
      else if (!Array.isArray(row)) scale = row.scale;
      else p.window.petMoved(row[0], row[1], row[2], scale, row[3], row[4]);
    }
    return seen.filter((s) => s === 'bonk' || s === 'dizzy');
  };
  const intoCorner = [[0, 0, 1000, 60, 60], [40, 40, 1020, 30, 30], [80, 80, 1040, 10, 10]];

  const cases = [
    ['fast into a corner', intoCorner, ['bonk']],
    ['fast along the middle of an edge', [[0, 0, 0, 60, 400], [40, 0, 20, 30, 400], [80, 0, 40, 10, 400]], []],
    ['slowly into a corner', [[0, 0, 0, 60, 60], [16, 0, 20, 30, 30], [32, 0, 40, 10, 10]], []],
    ['fast out of a corner', [[0, 0, 0, 5, 5], [40, 40, 20, 10, 10], [80, 80, 40, 15, 15]], []],
    ['with samples more than 200 ms apart', [[0, 0, 0, 60, 60], [400, 400, 201, 10, 10]], []],
    ['in physical pixels at scale 2 (half as fast in logical ones)', [{ scale: 2 }, [0, 0, 0, 60, 60], [30, 0, 20, 30, 30], [60, 0, 40, 10, 10]], []],
    ['at scale 1 the same steps bonk', [[0, 0, 0, 60, 60], [30, 0, 20, 30, 30], [60, 0, 40, 10, 10]], ['bonk']],
    ['after resetMotion', ['reset', ...intoCorner], []],
    ['while paused', ['pause', ...intoCorner], []],
    ['when a new press forgot the sample before it', [intoCorner[1], 'press', intoCorner[2]], []],
  ];
  for (const [name, rows, expected] of cases) {
    test(`${name}: ${expected.join() || 'nothing'}`, () => assert.deepEqual(fling(rows), expected));
  }
  test('without a press nothing reacts', () => assert.deepEqual(fling(intoCorner, { press: false }), []));

  // Left and right 40 px every 20 ms, far from the edges, from t0 for n samples.
  const shake = (t0, n) => Array.from({ length: n }, (_, i) => [i % 2 ? 40 : 0, 0, t0 + i * 20, 300, 300]);

  test('shaking gives dizzy on the fourth turn, then not again within 2.5 s', () => {
    assert.deepEqual(fling(shake(0, 4)), [], 'three turns');
    assert.deepEqual(fling(shake(0, 5)), ['dizzy']);
    // dizzy at t = 80; shaking on until 2560 stays in the cool-down
    assert.deepEqual(fling(shake(0, 125)), ['dizzy']);
    assert.deepEqual(fling(shake(0, 135)), ['dizzy', 'dizzy']);
  });

  test('turns spread over more than 1.1 s, or of less than about 110°, never make it dizzy', () => {
    // legs of three samples 190 ms apart: any four turns take 1.71 s
    const slow = [];
    for (let i = 0, x = 0; i < 24; i++) slow.push([(x += Math.floor(i / 3) % 2 ? -100 : 100), 0, i * 190, 300, 300]);
    assert.deepEqual(fling(slow), []);
    // right, then 100° from it, and again: each change is too small to be a reversal
    const wide = [];
    const turn = (100 * Math.PI) / 180;
    for (let i = 0, x = 0, y = 0; i < 12; i++) {
      if (i % 2) x += 40;
      else if (i) { x += 40 * Math.cos(turn); y += 40 * Math.sin(turn); }
      wide.push([x, y, i * 20, 300, 300]);
    }
    assert.deepEqual(fling(wide), []);
  });

  test('a bonk cools down for 1.8 s', () => {
    const again = (t) => [[0, 0, t, 60, 60], [40, 40, t + 20, 30, 30], [80, 80, t + 40, 10, 10]];
    assert.deepEqual(fling([...again(0), ...again(1700)]), ['bonk']);
    assert.deepEqual(fling([...again(0), ...again(1800)]), ['bonk', 'bonk']);
  });
});

// A Web Audio stand-in recording every node and every scheduled value; `broken` names the
// call that throws.
function fakeAudio(broken) {
  const log = { contexts: 0, oscillators: [], resumed: 0, suspended: 0 };
  const param = () => {
    const events = [];
    const record = (kind) => (value, time) => events.push([kind, +value.toFixed(6), +time.toFixed(6)]);
    return { events, setValueAtTime: record('set'), exponentialRampToValueAtTime: record('exp'), linearRampToValueAtTime: record('lin') };
  };
  const node = (fields) => ({
    ...fields, to: [], disconnected: false,
    connect(target) { this.to.push(target); },
    disconnect() { this.disconnected = true; },
  });
  class Context {
    constructor() {
      if (broken === 'constructor') throw new Error('no sound device');
      log.contexts++;
      this.state = 'suspended';
      this.currentTime = 5;
      this.destination = { name: 'speakers' };
    }
    resume() {
      log.resumed++;
      this.state = 'running';
      return broken === 'resume' ? Promise.reject(new Error('denied')) : Promise.resolve();
    }
    suspend() { log.suspended++; this.state = 'suspended'; return Promise.resolve(); }
    createOscillator() {
      if (broken === 'oscillator') throw new Error('no oscillator');
      const osc = node({
        type: 'sine', frequency: param(),
        start(t) { this.startAt = +t.toFixed(6); },
        stop(t) { this.stopAt = +t.toFixed(6); },
      });
      log.oscillators.push(osc);
      return osc;
    }
    createGain() { return node({ gain: param() }); }
  }
  return { log, setup: (w) => { w.AudioContext = Context; } };
}

describe('chimes', () => {
  const chimed = (name, options = {}) => {
    const audio = fakeAudio(options.broken);
    const p = mascot({ ...options, setup: (w) => { audio.setup(w); options.setup?.(w); } });
    p.window.mood(name);
    return { p, log: audio.log, notes: audio.log.oscillators.map((o) => o.frequency.events[1][1]) };
  };

  const table = [
    ['happy', [610, 810]], ['wake', [290, 440]], ['proud', [520, 650, 780]], ['done', [720, 960]],
    ['bonk', [520, 350]], ['love', [74, 78, 73, 81, 75]],
    ['excited', []], ['thinking', []], ['sleep', []], ['listen', []], ['made-up', []],
  ];
  for (const [name, notes] of table) {
    test(`${name} plays ${notes.join(', ') || 'nothing'}`, () => assert.deepEqual(chimed(name).notes, notes));
  }

  test('a two-note chime: sine notes 75 ms apart, with their ramps, stop and clean-up', () => {
    const { log } = chimed('happy');
    assert.equal(log.contexts, 1);
    assert.equal(log.resumed, 1, 'the suspended context is resumed');
    const [first, second] = log.oscillators;
    assert.equal(first.type, 'sine');
    assert.deepEqual(first.frequency.events, [['set', 542.9, 5], ['exp', 610, 5.055]]);
    assert.deepEqual(second.frequency.events, [['set', 720.9, 5.075], ['exp', 810, 5.13]]);
    const gain = first.to[0];
    assert.deepEqual(gain.gain.events, [['set', 0.0001, 5], ['exp', 0.033, 5.035], ['exp', 0.0001, 5.21]]);
    assert.deepEqual(second.to[0].gain.events.map((e) => e[2]), [5.075, 5.11, 5.285]);
    assert.deepEqual([first.startAt, first.stopAt, second.startAt, second.stopAt], [5, 5.31, 5.075, 5.385]);
    assert.equal(gain.to[0].name, 'speakers');
    first.onended();
    assert.ok(first.disconnected && gain.disconnected);
  });

  test('the purr: five triangle notes 190 ms apart with a trembling gain', () => {
    const { log } = chimed('love');
    assert.deepEqual(log.oscillators.map((o) => [o.type, o.startAt, o.stopAt]),
      [0, 0.19, 0.38, 0.57, 0.76].map((d) => ['triangle', +(5 + d).toFixed(6), +(5.31 + d).toFixed(6)]));
    const gain = log.oscillators[1].to[0].gain.events;
    const t = 5.19;
    const at = (x) => +(t + x).toFixed(6);
    assert.deepEqual(gain, [
      ['set', 0.0001, t], ['exp', 0.075, at(0.035)],
      ...[1, 2, 3, 4, 5, 6, 7, 8].map((n) => ['lin', n % 2 ? 0.02 : 0.065, at(0.035 + n * 0.018)]),
      ['exp', 0.0001, at(0.29)],
    ]);
  });

  test('one chime per 800 ms, one context, asleep 1.5 s after the latest chime', () => {
    const { p, log } = chimed('done');
    p.clock.advance(500);
    p.window.mood('happy');
    assert.equal(log.oscillators.length, 2, 'happy 500 ms later stays silent');
    p.clock.advance(300);
    p.window.mood('proud');
    assert.equal(log.oscillators.length, 5);
    assert.equal(log.contexts, 1);
    p.clock.advance(1499);
    assert.equal(log.suspended, 0, 'the first chime\'s suspension was replaced');
    p.clock.advance(1);
    assert.equal(log.suspended, 1);
    p.window.mood('wake');
    assert.equal(log.resumed, 2);
    assert.equal(log.oscillators.length, 7);
  });

  const silent = [
    ['sounds11 "no"', { storage: { sounds11: 'no' } }],
    ['quiet mode', { setup: (w) => { w.taviQuiet = true; } }],
  ];
  for (const [name, options] of silent) {
    test(`${name} silences every chime`, () => {
      const { p, log } = chimed('happy', options);
      p.clock.advance(1000);
      p.window.mood('done');
      assert.equal(p.state(), 'done');
      assert.equal(log.oscillators.length + log.contexts, 0);
    });
  }

  test('a paused mascot plays nothing, and nothing on resume', () => {
    const audio = fakeAudio();
    const p = mascot({ setup: audio.setup });
    p.window.pausePet(true);
    p.window.mood('happy');
    p.window.pausePet(false);
    assert.equal(audio.log.contexts, 0);
  });

  for (const broken of ['constructor', 'oscillator', 'resume']) {
    test(`an audio failure in ${broken} leaves the mascot working`, async () => {
      const { p } = chimed('happy', { broken });
      await settle();
      assert.equal(p.state(), 'happy');
      p.clock.advance(2100);
      p.window.mood('done');
      assert.equal(p.state(), 'done');
      assert.equal(p.notice(), 'Готово!');
    });
  }
});

describe('sparkles', () => {
  const sparkling = (options = {}) => {
    const played = [];
    const p = mascot({
      ...options,
      setup: (w) => {
        w.Element.prototype.animate = function (frames, timing) {
          const animation = { target: this, frames, timing, onfinish: null, currentTime: 0, plays: 0, pause() {}, play() { this.plays++; }, cancel() {} };
          played.push(animation);
          return animation;
        };
      },
    });
    return { p, played, glyphs: () => [...p.el('ring').children] };
  };

  test('bonk bursts nine glyphs, each animated once and removed when done', () => {
    const { p, played, glyphs } = sparkling();
    p.window.mood('bonk');
    assert.deepEqual(glyphs().map((g) => g.textContent).join(''), '★✦★✦★✦★✦★');
    assert.deepEqual(glyphs().map((g) => g.style.fontSize), ['9px', '12px', '15px', '9px', '12px', '15px', '9px', '12px', '15px']);
    assert.deepEqual(glyphs().slice(0, 3).map((g) => g.style.color), ['rgb(255, 224, 139)', 'rgb(255, 255, 255)', 'rgb(255, 185, 87)']);
    assert.deepEqual(played.map((a) => [a.timing.duration, a.timing.delay]), [0, 1, 2, 3, 4, 5, 6, 7, 8].map((n) => [1630, 15 * n]));
    const [first, , , fourth] = played;
    assert.equal(first.frames.length, 39);
    assert.deepEqual(plain(first.frames[0]), { transform: 'translate(31px, 0px) rotate(0deg) scale(1)', opacity: 0 });
    assert.deepEqual(plain(fourth.frames[0]), { transform: 'translate(-15.498px, 7.795px) rotate(0deg) scale(1.199)', opacity: 0 });
    assert.deepEqual([1, 19, 37, 38].map((k) => first.frames[k].opacity), [0.237, 1, 0.132, 0]);
    assert.match(first.frames[38].transform, /rotate\(260deg\)/);
    played.forEach((a) => a.onfinish());
    assert.equal(glyphs().length, 0);
  });

  test('a later burst replays the same glyphs and animations from their start', () => {
    const { p, played, glyphs } = sparkling();
    p.window.mood('bonk');
    const first = glyphs();
    played.slice(0, 4).forEach((a) => a.onfinish());
    played.forEach((a, n) => (a.currentTime = 100 * n));
    p.window.mood('excited');
    assert.equal(played.length, 9, 'no new animations');
    assert.deepEqual(glyphs(), first);
    assert.deepEqual(played.map((a) => [a.currentTime, a.plays]), played.map(() => [0, 1]));
    played.forEach((a) => a.onfinish());
    assert.equal(glyphs().length, 0);
  });

  test('excited sparkles too; happy does not', () => {
    const { p, played } = sparkling();
    p.window.mood('happy');
    assert.equal(played.length, 0);
    p.window.mood('excited');
    assert.equal(played.length, 9);
  });

  for (const [name, options] of [['motion off', { storage: { look7: look(0, { 3: 2 }) } }], ['reduced motion', { media: { '(prefers-reduced-motion: reduce)': true } }]]) {
    test(`${name}: no sparkles, the ring keeps its three stars`, () => {
      const { p, played, glyphs } = sparkling(options);
      p.window.mood('bonk');
      assert.equal(played.length, 0);
      assert.equal(glyphs().map((g) => g.textContent).join(''), '★★★');
    });
  }
});

describe('dancing to media', () => {
  // The host's media answer, changeable while the page runs.
  const player = (playing = true) => {
    const box = { playing, fail: false, hang: false, asked: 0 };
    box.answer = (command) => {
      if (command !== 'music74') return null;
      box.asked++;
      if (box.fail) throw 'Нет связи';
      return box.hang ? new Promise(() => {}) : box.playing;
    };
    return box;
  };
  // dance74 is "yes" unless given (null: unset).
  const dancer = (box, { dance = 'yes', ...rest } = {}) =>
    mascot({ answer: box.answer, storage: { look7: look(1), tip10: '1', ...(dance == null ? {} : { dance74: dance }) }, ...rest });
  const dancing = (p) => p.document.body.classList.contains('dance74');
  // Runs the clock in steps, letting each answer arrive.
  const run = async (p, ms, step = 500) => {
    for (let t = 0; t < ms; t += step) {
      p.clock.advance(step);
      await settle();
    }
  };
  const changeStorage = (p, key, value) => {
    if (value == null) p.window.localStorage.removeItem(key);
    else p.window.localStorage.setItem(key, value);
    p.window.dispatchEvent(new p.window.StorageEvent('storage', { key }));
  };

  test('polls every 4 s while enabled, and a dancing idle mascot never gets bored or sleeps', async () => {
    const box = player();
    const p = dancer(box);
    assert.equal(box.asked, 1, 'polled at load');
    await settle();
    assert.ok(dancing(p));
    p.clock.advance(3999);
    assert.equal(box.asked, 1);
    p.clock.advance(1);
    assert.equal(box.asked, 2);
    await settle();
    await run(p, 116000);
    assert.equal(box.asked, 31);
    assert.equal(p.state(), 'idle');
    assert.ok(dancing(p));
  });

  test('music starting wakes a sleeping mascot to dance; music stopping lets it rest again', async () => {
    const box = player(false);
    const p = dancer(box);
    await run(p, 29500);
    assert.equal(p.state(), 'sleep');
    box.playing = true;
    await run(p, 4000);
    assert.equal(p.state(), 'idle');
    assert.ok(dancing(p));
    box.playing = false;
    await run(p, 4000);
    assert.ok(!dancing(p));
    await run(p, 26000);
    assert.equal(p.state(), 'bored');
  });

  const disabled = [
    ['dance74 unset', { dance: null }],
    ['dance74 other than "yes"', { dance: 'no' }],
    ['reduced motion', { media: { '(prefers-reduced-motion: reduce)': true } }],
  ];
  for (const [name, options] of disabled) {
    test(`${name}: media is never asked`, async () => {
      const box = player();
      const p = dancer(box, options);
      await run(p, 60000, 4000);
      assert.equal(box.asked, 0);
      assert.ok(!dancing(p));
    });
  }

  test('enabling and disabling in storage, and the reduced-motion preference, poll at once', async () => {
    const box = player();
    const p = dancer(box, { dance: null });
    changeStorage(p, 'dance74', 'yes');
    assert.equal(box.asked, 1);
    await settle();
    assert.ok(dancing(p));
    p.setMedia('(prefers-reduced-motion: reduce)', true);
    assert.ok(!dancing(p));
    await run(p, 20000, 4000);
    assert.equal(box.asked, 1);
    p.setMedia('(prefers-reduced-motion: reduce)', false);
    assert.equal(box.asked, 2);
    await settle();
    changeStorage(p, 'dance74', null);
    assert.ok(!dancing(p));
    await run(p, 20000, 4000);
    assert.equal(box.asked, 2);
  });

  test('one question at a time: polls while the host has not answered ask nothing more', async () => {
    const box = player();
    box.hang = true;
    const p = dancer(box);
    changeStorage(p, 'dance74', 'yes');
    p.document.body.classList.add('over');
    p.setMedia('(prefers-reduced-motion: reduce)', false);
    await run(p, 60000, 4000);
    assert.equal(box.asked, 1);
  });

  test('a failing media question counts as not playing, and polling goes on', async () => {
    const box = player();
    box.fail = true;
    const p = dancer(box);
    await settle();
    assert.ok(!dancing(p));
    await run(p, 4000);
    assert.equal(box.asked, 2);
    box.fail = false;
    await run(p, 4000);
    assert.ok(dancing(p));
  });

  test('pausing stops the dance and the polls; resuming brings both back', async () => {
    const box = player();
    const p = dancer(box);
    await settle();
    p.window.pausePet(true);
    await settle();
    assert.ok(!dancing(p));
    const asked = box.asked;
    await run(p, 60000, 4000);
    assert.equal(box.asked, asked);
    p.window.pausePet(false);
    await settle();
    assert.equal(box.asked, asked + 1);
    assert.ok(dancing(p));
  });

  test('a hidden page neither dances nor asks', async () => {
    const box = player();
    const p = dancer(box);
    await settle();
    Object.defineProperty(p.document, 'hidden', { value: true, configurable: true });
    p.document.dispatchEvent(new p.window.Event('visibilitychange'));
    await settle();
    assert.ok(!dancing(p));
    assert.ok(p.window.paused);
    const asked = box.asked;
    await run(p, 20000, 4000);
    assert.equal(box.asked, asked);
  });
});

describe('pace and pausing', () => {
  test('slow motion plays the blink and float animations at half rate, new ones too', () => {
    const animations = [];
    const p = mascot({
      storage: { look7: look(0, { 3: 1 }) },
      setup: (w) => { w.document.getAnimations = () => animations; },
    });
    const add = (name) => { const a = { animationName: name, playbackRate: 1 }; animations.push(a); return a; };
    const [blink, float, groove] = ['blink', 'float', 'groove74'].map(add);
    p.window.applyLook([0x318dff, 100, 100, 1, 1, 0, 0, 6, 0]);
    assert.deepEqual([blink, float, groove].map((a) => a.playbackRate), [0.5, 0.5, 1]);
    const later = add('blink');
    const started = new p.window.Event('animationstart', { bubbles: true });
    Object.defineProperty(started, 'animationName', { value: 'blink' });
    p.el('eyes').dispatchEvent(started);
    assert.equal(later.playbackRate, 0.5);
    p.window.applyLook(DEFAULT);
    assert.deepEqual([blink, float, later].map((a) => a.playbackRate), [1, 1, 1]);
  });

  test('pausing hides the notice and holds running sparkles; resuming enters idle', () => {
    const paused = [];
    const p = mascot({
      setup: (w) => {
        w.Element.prototype.animate = () => {
          const a = { pause: () => paused.push(a), play: () => paused.splice(paused.indexOf(a), 1), cancel() {} };
          return a;
        };
      },
    });
    p.window.mood('done');
    p.window.mood('excited');
    p.window.pausePet(true);
    assert.equal(p.notice(), null);
    assert.equal(paused.length, 9);
    p.window.pausePet(false);
    assert.equal(paused.length, 0);
    assert.equal(p.state(), 'idle');
  });
});

describe('the welcome frame inside the chat', () => {
  // The page at an address with hero62, framed by a page that records what it is told.
  const framed = (options = {}) => {
    const told = [];
    const audio = fakeAudio();
    const p = mascot({
      ...options,
      setup: (w) => {
        w.history.replaceState(null, '', '?v=70&hero62');
        Object.defineProperty(w, 'parent', { value: { postMessage: (m, origin) => told.push([m, origin]) }, configurable: true });
        audio.setup(w);
      },
    });
    return { p, told, audio: audio.log };
  };
  const tell = (p, data, origin = 'http://localhost') => p.window.dispatchEvent(new p.window.MessageEvent('message', { data, origin }));

  test('never calls the host and plays no sound, whatever the user does', async () => {
    const { p, audio } = framed({ storage: { dance74: 'yes' } });
    pointer(p, 'pointerenter', 0, 0, { movementX: 90 });
    pointer(p, 'pointerdown', 100, 100, { button: 0, buttons: 1 });
    pointer(p, 'pointermove', 110, 100, { buttons: 1 });
    pointer(p, 'pointerup', 110, 100, { button: 0 });
    pointer(p, 'click', 0, 0, { detail: 1 });
    pointer(p, 'click', 0, 0, { detail: 0 });
    pointer(p, 'dblclick');
    pointer(p, 'contextmenu', 0, 0, { button: 2 });
    const drop = new p.window.Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: { files: [new p.window.File(['hi'], 'a.txt')], types: ['Files'] } });
    p.el('pet').dispatchEvent(drop);
    assert.ok(drop.defaultPrevented, 'the frame is not replaced by the file');
    for (const name of ['happy', 'done', 'proud', 'bonk']) { p.clock.advance(3000); p.window.mood(name); }
    await settle();
    await settle();
    p.clock.advance(60000);
    assert.deepEqual(p.calls, []);
    assert.equal(audio.contexts, 0);
    assert.equal(p.window.localStorage.getItem('tip10'), null, 'no studio hint');
  });

  test('has no hide button, its own titles and the glass skin by default', () => {
    const { p } = framed();
    assert.equal(p.el('hide'), null);
    assert.equal(p.el('pet').title, 'Нажми, погладь или удерживай');
    assert.equal(p.document.body.dataset.skin, 'glass');
    assert.equal(p.window.lookData[5], 1);
    pointer(p, 'click', 0, 0, { detail: 1 });
    assert.equal(p.el('pet').title, 'Студия Тави');
    const stored = framed({ storage: { look7: look(0) } }).p;
    assert.equal(stored.document.body.dataset.skin, 'flat', 'a stored look still wins');
  });

  test('holding the pointer down 520 ms is a drag that makes it content, and no click follows', () => {
    const { p } = framed();
    pointer(p, 'pointerdown', 100, 100, { button: 0, buttons: 1 });
    p.clock.advance(519);
    assert.equal(p.state(), 'idle');
    p.clock.advance(1);
    assert.equal(p.state(), 'content');
    pointer(p, 'pointerup', 100, 100, { button: 0 });
    pointer(p, 'click', 0, 0, { detail: 1 });
    assert.equal(p.state(), 'content');
    pointer(p, 'pointerdown', 100, 100, { button: 0, buttons: 1 });
    p.clock.advance(300);
    pointer(p, 'pointerup', 100, 100, { button: 0 });
    p.clock.advance(2400);
    assert.equal(p.state(), 'idle', 'a short press is no hold');
  });

  test('moving 4 px with the pointer down feeds petMoved and turns it to love, unless dizzy', () => {
    const { p } = framed();
    const samples = [];
    const inner = p.window.petMoved;
    p.window.petMoved = (...args) => { samples.push(args); inner(...args); };
    pointer(p, 'pointerdown', 100, 100, { button: 0, buttons: 1 });
    pointer(p, 'pointermove', 103, 100, { buttons: 1 });
    assert.deepEqual(samples, []);
    p.clock.advance(10);
    pointer(p, 'pointermove', 104, 100, { buttons: 1 });
    p.clock.advance(10);
    pointer(p, 'pointermove', 105, 101, { buttons: 1 });
    assert.deepEqual(samples, [[104, 100, 10, 1, 50, 50], [105, 101, 20, 1, 50, 50]]);
    assert.equal(p.state(), 'love');
    p.clock.advance(1800);
    p.window.mood('dizzy');
    pointer(p, 'pointermove', 120, 101, { buttons: 1 });
    assert.equal(p.state(), 'dizzy');
    pointer(p, 'pointerup', 120, 101, { button: 0 });
    pointer(p, 'click', 0, 0, { detail: 1 });
    assert.equal(p.state(), 'dizzy', 'a drag is no click');
  });

  test('clicks: happy, excited within 400 ms of the previous, wake when asleep', () => {
    const { p } = framed();
    const click = () => pointer(p, 'click', 0, 0, { detail: 1 });
    click();
    assert.equal(p.state(), 'happy');
    p.clock.advance(401);
    click();
    assert.equal(p.state(), 'happy', '401 ms is a new single click');
    p.clock.advance(399);
    click();
    assert.equal(p.state(), 'excited');
    p.clock.advance(2400);
    click();
    assert.equal(p.state(), 'happy');
    p.clock.advance(2100);
    p.window.mood('sleep');
    p.clock.advance(401);
    click();
    assert.equal(p.state(), 'wake');
  });

  test('the pointer entering only makes an idle mascot curious', () => {
    const { p } = framed();
    p.window.mood('sleep');
    pointer(p, 'pointerenter', 0, 0, { movementX: 90 });
    assert.equal(p.state(), 'sleep');
    p.window.mood('idle');
    pointer(p, 'pointerenter', 0, 0, { movementX: 90 });
    assert.equal(p.state(), 'curious', 'a swoop does not scare it');
    assert.equal(p.notice(), null);
  });

  test('feel59 from its own origin sets the listed states; anything else is ignored', () => {
    const { p } = framed();
    tell(p, { feel59: 'shy' });
    assert.equal(p.state(), 'shy');
    for (const data of [{ feel59: 'sleep' }, { feel59: 'bonk' }, 'happy', null, { feel59: 7 }]) tell(p, data);
    tell(p, { feel59: 'offended' }, 'https://elsewhere.example');
    assert.equal(p.state(), 'shy');
    for (const name of ['offended', 'happy', 'excited', 'thinking', 'confused', 'listen', 'curious', 'content', 'surprised']) {
      p.clock.advance(600);
      p.window.mood('idle');
      tell(p, { feel59: name });
      assert.equal(p.state(), name);
    }
    const desktop = mascot();
    tell(desktop, { feel59: 'shy' });
    assert.equal(desktop.state(), 'idle', 'the desktop mascot takes no messages');
  });

  test('tells its page when the first frame is drawn and when a double click asks for the studio', async () => {
    const { p, told } = framed();
    await settle();
    assert.deepEqual(told, []);
    p.clock.advance(20);
    await settle();
    assert.deepEqual(told, [['taviPetReady', 'http://localhost']]);
    pointer(p, 'dblclick');
    assert.equal(p.state(), 'excited');
    assert.deepEqual(told.at(-1), ['openStudio', 'http://localhost']);
    p.clock.advance(20000);
    await settle();
    assert.equal(told.filter(([m]) => m === 'taviPetReady').length, 1);
  });
});

describe('robustness', () => {
  test('a file that cannot be read is refused with a notice and the mascot goes on', async () => {
    const p = mascot({
      setup: (w) => {
        w.FileReader = class {
          readAsText() { queueMicrotask(() => this.onerror()); }
          readAsDataURL() { queueMicrotask(() => this.onerror()); }
        };
      },
    });
    const drop = new p.window.Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: { files: [new p.window.File(['x'], 'gone.txt')], types: ['Files'] } });
    p.document.body.dispatchEvent(drop);
    await until(() => p.notice(), 'the notice');
    assert.equal(p.notice(), 'Проверь файл и вход');
    assert.equal(p.calls.length, 0);
    p.window.mood('happy');
    assert.equal(p.state(), 'happy');
  });

  test('odd values from the host change nothing and break nothing', () => {
    const p = mascot();
    p.window.applyOutfit('x');
    p.window.applyOutfit([0xff0000, 100, 100, 0, 0, 0, 0, 6, 0, 1.5, 0, 45, 0, 0]);
    p.window.applyLook([0xff0000, 100, 100, 0, 0, 0, 0, 6, Infinity]);
    for (const args of [[NaN, 0, 1, 1, 1, 1], [0, 0, 1, 0, 1, 1], ['1', '2', '3', '1', '0', '0'], []]) p.window.petMoved(...args);
    p.window.mood({});
    assert.deepEqual(plain(p.window.lookData), DEFAULT);
    // a state name that is also an Object property is an ordinary unknown state
    p.window.mood('constructor');
    assert.equal(p.notice(), null);
    p.clock.advance(2399);
    assert.equal(p.state(), 'constructor');
    p.clock.advance(1);
    assert.equal(p.state(), 'idle');
  });
});

describe('the whole page, with the renderer and the motion engine when present', () => {
  test('clicks, chimes, flings and pausing work through the wrapped hooks', () => {
    const audio = fakeAudio();
    const p = wholePage({ setup: audio.setup, storage: { tip10: '1' } });
    pointer(p, 'pointerdown', 100, 100, { button: 0, buttons: 1 });
    pointer(p, 'pointerup', 100, 100, { button: 0 });
    pointer(p, 'click', 0, 0, { detail: 1 });
    assert.deepEqual(p.actions(), ['open']);
    assert.equal(p.state(), 'happy');
    assert.equal(audio.log.oscillators.length, 2);
    p.clock.advance(2100);
    for (const [x, y, t, d] of [[0, 0, 1000, 60], [40, 40, 1020, 30], [80, 80, 1040, 10]]) p.window.petMoved(x, y, t, 1, d, d);
    assert.equal(p.state(), 'bonk');
    p.window.pausePet(true);
    p.window.mood('done');
    assert.equal(p.state(), 'bonk');
    p.window.pausePet(false);
    assert.equal(p.state(), 'idle');
    p.clock.advance(2000);
    assert.ok(!p.el('pet').hasAttribute('data-loading63'));
  });

  test('the welcome frame still calls no host and announces its first frame', async () => {
    const told = [];
    const p = wholePage({
      storage: { dance74: 'yes' },
      setup: (w) => {
        w.history.replaceState(null, '', '?hero62');
        Object.defineProperty(w, 'parent', { value: { postMessage: (m) => told.push(m) }, configurable: true });
      },
    });
    pointer(p, 'click', 0, 0, { detail: 1 });
    p.clock.advance(11000);
    await settle();
    assert.deepEqual(p.calls, []);
    assert.deepEqual(told, ['taviPetReady']);
  });
});
