// The mascot's motion engine: target poses, springs, frame pacing, the drawn face, the greeting
// and the wrapped hooks, in the mascot page under jsdom with the fake clock.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { setImmediate as tick } from 'node:timers/promises';
import { loadPage, until } from './page.mjs';

const NEVER_SLEEPS = JSON.stringify([0x318dff, 100, 100, 0, 0, 0, 3, 6, 0]);
const REDUCED = '(prefers-reduced-motion: reduce)';
const SCRIPTS_WITHOUT_RENDERER = ['theme.js', 'style.js', 'pet.js', 'motion60.js'];

// Math.random fixed so the first variant of every state is 1 and blinks and glances are known.
function mascot({ storage = {}, random = 0.5, setup, ...rest } = {}) {
  return loadPage('index.html', {
    storage: { look7: NEVER_SLEEPS, ...storage },
    setup(w) {
      w.Math.random = () => random;
      setup?.(w);
    },
    ...rest,
  });
}
const engine = (p) => p.window.taviMotion;
// Values from the page's realm, compared as plain data.
const plain = (x) => JSON.parse(JSON.stringify(x));
const snap = (p) => plain(engine(p).snapshot());
const pure = (p) => engine(p).pure;
function framesIn(p, ms) {
  const before = engine(p).frames;
  p.clock.advance(ms);
  return engine(p).frames - before;
}
function near(actual, expected, what, eps = 1e-4) {
  assert.ok(Math.abs(actual - expected) <= eps, `${what}: ${actual} is not ${expected}`);
}
// The page's clock at noon of its own day, for poses that differ by night.
function atNoon(w) {
  const RealDate = w.Date;
  const noon = new RealDate();
  noon.setHours(12);
  w.Date = class extends RealDate {
    constructor(...args) { super(...(args.length ? args : [noon.getTime()])); }
    static now() { return noon.getTime(); }
  };
}
const pointer = (p, type, init = {}) => p.el('pet').dispatchEvent(new p.window.PointerEvent(type, { bubbles: true, ...init }));
// The math object needs no page of its own; one load serves the pure tests.
const M = pure(mascot());

describe('target poses', () => {
  const at = (name, t, variant, o = {}, u = 0) => M.targetPose(name, t, u, variant, o);
  const cases = [
    ['happy at the top of its jump', 'happy', 0.46, 0, {}, 0, {
      y: -32.99910, s: 1.011123, r: 16.999422, open: 0.12, gap: 0.605659, curve: 1.18, mouth: 1.08, bend: 1.15, blush: 0.55, x: 0,
    }],
    ['excited half way through its spin', 'excited', 0.51, 0, {}, 0, { r: 180, open: 1.239931, gap: 0.98, lip: 0.3, brow: 0.67 }],
    ['excited spins the other way in variant 1, lower and with a side beat', 'excited', 0.51, 1, {}, 0, {
      r: -180, y: -36.523618, x: -0.465292, gap: 0.993028,
    }],
    ['excited has turned once by 0.82 s', 'excited', 0.9, 2, {}, 0, { r: 360 }],
    ['sleep breathing, eyes shut, gaze ignored', 'sleep', 1, 0, { gaze: [1, 1], glance: [3, 2] }, 0, {
      y: 16.987460, s: 0.880125, r: 10.993730, open: 0, gap: 0.259592, gy: 6, gx: 0, bend: -0.5, mouth: 0.45, curve: 0.28,
    }],
    ['a blink does not reach sleeping eyes', 'sleep', 0.36, 0, { blink: 0.36 - 0.065 }, 0.36, { open: 0.5 }],
    ['dizzy sways, splits and rolls its eyes', 'dizzy', 0.5, 0, {}, 0, {
      r: -9.222781, x: -9.804654, y: 12.925508, split: -6.842711, gx: -9.364567, gy: -2.806266, skew: 3.590833, s: 1, brow: 0.6, lip: 0.72,
    }],
    ['idle by day breathes and follows the gaze and glance', 'idle', 1, 0, { gaze: [0.5, -0.5], glance: [1, 2] }, 1, {
      y: 2.477267, r: 2.533170, s: 0.991640, gx: 10.019902, gy: -3.5, open: 1,
    }],
    ['idle at night droops', 'idle', 1, 0, { night: true }, 1, { open: 0.867771, r: 5.697807, y: 4.791428 }],
    ['a blink at its deepest closes the eyes', 'idle', 1, 0, { blink: 1 - 0.065 }, 1, { open: 0 }],
    ['curious has no beat in variant 0', 'curious', 0.92, 0, {}, 0, { gx: 5, r: 10, wink: 0.2 }],
    ['curious turns back on its beat in variant 1', 'curious', 0.92, 1, {}, 0, { gx: 17, r: 6.999578, wink: 0.62 }],
    ['a drag impulse jolts the body, scaled by the flair', 'idle', 0, 1, { drag: [10, -20] }, 0, { y: -9, x: 5, r: 7, s: 1.04 }],
    ['low motion holds the body still but keeps the face', 'excited', 0.51, 0, { low: true, gaze: [1, 1] }, 3, {
      x: 0, y: 0, r: 0, gx: 0, gy: 0, s: 1, gap: 0.98,
    }],
  ];
  for (const [what, name, t, variant, o, u, expected] of cases) {
    test(what, () => {
      const pose = at(name, t, variant, o, u);
      for (const [ch, v] of Object.entries(expected)) near(pose[ch], v, ch);
    });
  }

  test('every state gives every channel a finite value, and an unknown state the base pose', () => {
    const states = ['idle', 'sleep', 'bored', 'wake', 'curious', 'happy', 'excited', 'love', 'scared', 'surprised', 'proud',
      'bonk', 'dizzy', 'thinking', 'listen', 'talk', 'done', 'shy', 'content', 'confused', 'offended', 'made-up'];
    for (const name of states) {
      for (const t of [0, 0.3, 1.7, 9]) {
        for (const k of [0, 1, 2]) {
          const pose = at(name, t, k, { gaze: [1, -1], glance: [2, 1], drag: [20, 20] }, 5);
          assert.deepEqual(Object.keys(pose).sort(), [...M.CHANNELS].sort());
          for (const ch of M.CHANNELS) assert.ok(Number.isFinite(pose[ch]), `${name} ${ch} at ${t}`);
        }
      }
    }
    const base = at('made-up', 1, 0, {}, 0);
    assert.deepEqual(plain(base), plain(M.RESET));
  });
});

describe('springs', () => {
  const rest = () => ({ pose: { ...M.RESET }, velocity: Object.fromEntries(M.CHANNELS.map((c) => [c, 0])), lag: 0, lagVelocity: 0 });

  test('a frame is cut into sub-steps of at most 1/120 s', () => {
    for (const [dt, steps] of [[0.075, 9], [1 / 60, 2], [1 / 120, 1], [0.05, 6], [0, 1]]) {
      assert.equal(M.integrate(rest(), { ...M.RESET, r: 10 }, dt).steps, steps, `dt ${dt}`);
    }
    assert.deepEqual(plain(M.integrate(rest(), { ...M.RESET, r: 10 }, 0).pose), plain(M.RESET));
  });

  test('75 ms frames stay stable, overshoot slightly and settle on the target', () => {
    let m = rest();
    const target = { ...M.RESET, r: 100, open: 0, gx: -30 };
    let peak = 0;
    for (let i = 0; i < 60; i++) {
      m = M.integrate(m, target, 0.075);
      peak = Math.max(peak, m.pose.r);
      for (const ch of M.CHANNELS) assert.ok(Number.isFinite(m.pose[ch]), ch);
    }
    assert.ok(peak > 100 && peak < 103, `peak ${peak}`);
    near(m.pose.r, 100, 'r', 0.01);
    near(m.pose.open, 0, 'open', 0.01);
    near(m.pose.gx, -30, 'gx', 0.01);
    near(m.lag, 100, 'lag', 0.05);
  });

  test('the lag trails a turn and catches up', () => {
    let m = rest();
    const target = { ...M.RESET, r: 90 };
    for (let i = 0; i < 6; i++) m = M.integrate(m, target, 1 / 60);
    assert.ok(m.lag < m.pose.r - 1, `lag ${m.lag} r ${m.pose.r}`);
  });
});

describe('frame pacing rules', () => {
  const cases = [
    ['an active state follows every display frame', { low: false, state: 'happy', active: false, sinceActivity: 60000 }, 0],
    ['an idle mascot under the pointer follows every display frame', { low: false, state: 'idle', active: true, sinceActivity: -100 }, 0],
    ['idle within 12 s of activity', { low: false, state: 'idle', active: false, sinceActivity: 12000 }, 30],
    ['idle later', { low: false, state: 'idle', active: false, sinceActivity: 12001 }, 18],
    ['asleep, even under the pointer', { low: false, state: 'sleep', active: true, sinceActivity: 0 }, 12],
    ['low motion in any state', { low: true, state: 'happy', active: true, sinceActivity: 0 }, 8],
  ];
  for (const [what, input, rate] of cases) test(what, () => assert.equal(M.frameRate(input), rate));

  test('the due time keeps its rhythm unless the rate changes or it fell behind', () => {
    near(M.nextDue(1000, 30, 30, 1010), 1000 + 1000 / 30, 'same rate');
    near(M.nextDue(1000, 18, 30, 1010), 1010 + 1000 / 30, 'new rate');
    near(M.nextDue(1000, 30, 30, 1040), 1040 + 1000 / 30, 'behind');
  });

  test('the page sleeps on a timer until 17 ms before a due frame that is far enough away', () => {
    assert.equal(M.sleepBefore(1055, 1000), 38);
    assert.equal(M.sleepBefore(1021, 1000), 0);
    assert.equal(M.sleepBefore(1021.5, 1000), 4.5);
    assert.equal(M.sleepBefore(0, 1000), 0);
  });
});

describe('the drawn face and body', () => {
  test('eyes are almonds whose lids bow with the bend as they close', () => {
    const open = M.eyeShape({ ...M.RESET }, 1);
    assert.equal(open.transform, 'translate(197 158) rotate(12)');
    assert.equal(open.d, 'M-12 0C-12 -31.92 12 -31.92 12 0C12 31.92 -12 31.92 -12 0Z');
    const happyShut = M.eyeShape({ ...M.RESET, open: 0, bend: 1 }, 1);
    assert.equal(happyShut.d, 'M-17 0C-17 -26.32 17 -26.32 17 0C17 -15.68 -17 -15.68 -17 0Z');
    const winking = { ...M.RESET, wink: 1 };
    assert.match(M.eyeShape(winking, 1).d, /^M-17 0/);
    assert.match(M.eyeShape(winking, -1).d, /^M-12 0/);
    assert.equal(M.eyeShape({ ...M.RESET, split: 10 }, -1).transform, 'translate(145 149.3) rotate(2)');
  });

  test('eyebrows slant with tilt and show with brow', () => {
    const brow = M.browShape({ ...M.RESET, brow: 1, tilt: 4 }, -1, 155);
    assert.equal(brow.d, 'M166 122Q155 110 144 114');
    assert.equal(brow.opacity, 1);
    assert.equal(M.browShape({ ...M.RESET, brow: -0.4 }, 1, 197).opacity, 0);
  });

  test('the mouth opens with gap, rounds with lip and shows its tongue', () => {
    const m = M.mouthShape({ ...M.RESET, mouth: 1.08, curve: 1, gap: 0.8, lip: 0.5 });
    assert.equal(m.d, 'M146 198C160.5 199.32 189.5 199.32 204 198C189.5 236.92 160.5 236.92 146 198Z');
    assert.equal(m.width, 5);
    assert.equal(m.opacity, 1);
    near(m.tongue.cy, 217.5, 'tongue y');
    near(m.tongue.rx, 12.18, 'tongue rx');
    near(m.tongue.ry, 3.4, 'tongue ry');
    near(m.tongue.opacity, 0.5, 'tongue opacity');
    assert.equal(M.mouthShape({ ...M.RESET, mouth: -1 }).opacity, 0);
  });

  test('the body turns and stretches about the pivot, never squashed below 0.7', () => {
    assert.equal(M.bodyTransform({ ...M.RESET, x: 2, y: -3, r: 10 }), 'translate(158 152) rotate(10) scale(1 1) translate(-156 -155)');
    assert.equal(M.bodyTransform({ ...M.RESET, s: 0.5 }), `translate(156 155) rotate(0) scale(${+(0.7 ** -0.68).toFixed(4)} 0.7) translate(-156 -155)`);
  });

  test('the shadow fades and narrows as the star rises, and vanishes in low motion', () => {
    assert.deepEqual(plain(M.shadowOf(0, false)), { opacity: 0.16, rx: 76 });
    assert.deepEqual(plain(M.shadowOf(-25, false)), { opacity: 0.08, rx: 51 });
    assert.deepEqual(plain(M.shadowOf(-60, false)), { opacity: 0, rx: 22 });
    assert.equal(M.shadowOf(10, true).opacity, 0);
  });

  test('the outline bends in half steps, more at the tips, and not at all in low motion', () => {
    assert.equal(M.flexOf(1, 0.1, false), 1);
    assert.equal(M.flexOf(0.3, 0, false), 0);
    assert.equal(M.flexOf(-17, 0, false), -10);
    assert.equal(M.flexOf(17, 2, true), 0);
    const d = 'M156 3C156 155 314 155 156 155Z';
    assert.equal(M.bendPath(d, 0), d);
    assert.equal(M.bendPath(d, 2), 'M157.75 3.00C156.00 155.00 314.00 157.04 156.00 155.00Z');
  });
});

describe('the engine in the page', () => {
  test('puts its face before the accessory and its shadow behind the star, and hides the static face', () => {
    const p = mascot();
    const star = p.el('star');
    const face = p.el('accessory').previousElementSibling;
    assert.equal(face.id, 'face');
    assert.deepEqual([...face.children].map((c) => c.getAttribute('class')), ['cheek', 'cheek', 'eye', 'eye', 'mouth', 'tongue', 'brow', 'brow']);
    assert.deepEqual([...face.querySelectorAll('.cheek')].map((c) => [c.getAttribute('cx'), c.getAttribute('cy'), c.getAttribute('rx'), c.getAttribute('ry'), c.getAttribute('fill')]),
      [['126', '182', '16', '9', '#ff7b99'], ['222', '182', '16', '9', '#ff7b99']]);
    const shadow = star.previousElementSibling;
    assert.equal(shadow.id, 'shadow');
    assert.deepEqual(['cx', 'cy', 'ry', 'fill'].map((a) => shadow.getAttribute(a)), ['156', '309', '8', '#182953']);
    const shown = (id) => p.window.getComputedStyle(p.el(id)).display;
    for (const id of ['eyes', 'smile', 'love', 'surprise', 'spiral', 'zzz', 'dots']) assert.equal(shown(id), 'none', id);
    p.window.mood('excited');
    assert.equal(shown('ring'), 'block');
    assert.equal(face.getAttribute('fill'), '#fff');
    p.window.applyLook([0xffffff, 100, 100, 0, 0, 0, 3, 6, 0]);
    p.clock.advance(50);
    assert.equal(face.getAttribute('fill'), '#222539');
    assert.equal(face.querySelector('.brow').getAttribute('stroke'), '#222539');
  });

  test('draws the pose every frame: body, face, eyes and shadow move with the state', () => {
    const p = mascot();
    p.clock.advance(200);
    p.window.mood('happy');
    const star = p.el('star');
    const eye = p.el('face').querySelector('.eye');
    const before = [star.getAttribute('transform'), eye.getAttribute('d'), p.el('shadow').getAttribute('rx')];
    p.clock.advance(460);
    const s = snap(p);
    assert.equal(star.getAttribute('transform'), M.bodyTransform(s.pose));
    assert.equal(eye.getAttribute('d'), M.eyeShape(s.pose, -1).d);
    assert.ok(s.pose.y < -15, `in the air: ${s.pose.y}`);
    assert.notDeepEqual([star.getAttribute('transform'), eye.getAttribute('d'), p.el('shadow').getAttribute('rx')], before);
  });

  test('calls mesh61 each frame with the pose, velocities, clamped lag, low flag and clock', () => {
    const calls = [];
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER });
    p.window.mesh61 = (pose, velocity, lag, low, clock) => calls.push({ pose, velocity, lag, low, clock });
    p.window.mood('excited');
    p.clock.advance(1000);
    assert.ok(calls.length >= 60, `${calls.length} calls`);
    assert.ok(calls.every((c) => Math.abs(c.lag) <= 17 && c.low === false));
    assert.ok(calls.some((c) => Math.abs(c.lag) === 17), 'the spin outruns the lag');
    assert.ok(calls.every((c, i) => i === 0 || c.clock > calls[i - 1].clock));
    assert.deepEqual(Object.keys(calls.at(-1).pose).sort(), [...M.CHANNELS].sort());
    assert.deepEqual(Object.keys(calls.at(-1).velocity).sort(), [...M.CHANNELS].sort());
    p.setMedia(REDUCED, true);
    p.clock.advance(300);
    assert.equal(calls.at(-1).low, true);
  });

  test('a renderer that hides the star stops the vector drawing after the hook; the shadow still follows', () => {
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER });
    const star = p.el('star');
    p.window.mesh61 = () => { star.style.display = 'none'; };
    p.clock.advance(100);
    const face = p.el('face');
    const faceTransform = face.getAttribute('transform');
    const outline = p.el('outline').getAttribute('d');
    const bodyTransform = star.getAttribute('transform');
    p.window.mood('excited');
    p.clock.advance(500);
    assert.equal(face.getAttribute('transform'), faceTransform);
    assert.equal(p.el('outline').getAttribute('d'), outline);
    assert.notEqual(star.getAttribute('transform'), bodyTransform);
    assert.notEqual(p.el('shadow').getAttribute('rx'), '76');
  });

  test('the outline path is rewritten only when the half-step flex changes', () => {
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER });
    const outline = p.el('outline');
    const written = [];
    const set = outline.setAttribute.bind(outline);
    outline.setAttribute = (name, value) => {
      if (name === 'd') written.push(value);
      set(name, value);
    };
    const flexes = [];
    p.window.mesh61 = (pose, velocity, lag, low) => flexes.push(M.flexOf(lag, velocity.s, low));
    p.window.mood('excited');
    p.clock.advance(2500);
    let changes = 0;
    flexes.reduce((previous, flex) => (flex !== previous && changes++, flex), 0);
    assert.ok(changes > 3, `${changes} changes`);
    assert.equal(written.length, changes);
    assert.ok(written.length < flexes.length / 2, `${written.length} writes in ${flexes.length} frames`);
    const STAR = p.window.taviStyle.STAR_PATH;
    assert.equal(outline.getAttribute('d'), M.bendPath(STAR, flexes.at(-1)));
    p.window.mood('idle');
    p.clock.advance(4000);
    assert.equal(outline.getAttribute('d'), STAR, 'settles unbent');
  });

  test('with reduced motion the body never moves and the shadow is invisible', () => {
    const p = mascot({ media: { [REDUCED]: true } });
    const still = 'translate(156 155) rotate(0) scale(1 1) translate(-156 -155)';
    for (const name of ['excited', 'dizzy', 'talk']) {
      p.window.mood(name);
      for (let i = 0; i < 6; i++) {
        p.clock.advance(125);
        assert.equal(p.el('star').getAttribute('transform'), still, name);
        assert.equal(p.el('shadow').getAttribute('opacity'), '0');
        assert.equal(p.el('outline').getAttribute('d'), p.window.taviStyle.STAR_PATH);
      }
    }
  });

  test('the slow look runs the clock at 0.83 of real time', () => {
    const p = mascot({ storage: { look7: JSON.stringify([0x318dff, 100, 100, 1, 0, 0, 3, 6, 0]) } });
    p.window.mood('happy');
    const start = snap(p).clock;
    p.clock.advance(1000);
    near(snap(p).clock - start, 0.83, 'clock', 0.02);
  });

  test('in the embedded page the document is zoomed to fit, again on resize', () => {
    const size = { width: 150, height: 196 };
    const p = mascot({
      setup(w) {
        w.history.replaceState(null, '', 'index.html?hero62');
        Object.defineProperty(w, 'innerWidth', { get: () => size.width, configurable: true });
        Object.defineProperty(w, 'innerHeight', { get: () => size.height, configurable: true });
      },
    });
    assert.equal(p.document.documentElement.style.zoom, '1.5');
    Object.assign(size, { width: 400, height: 400 });
    p.window.dispatchEvent(new p.window.Event('resize'));
    assert.equal(p.document.documentElement.style.zoom, '2.7');
    assert.equal(mascot().document.documentElement.style.zoom, '');
  });

  test('a corrupt look, a missing or failing mesh61 never throw', () => {
    const p = mascot({ storage: { look7: '[1,2' }, scripts: SCRIPTS_WITHOUT_RENDERER });
    assert.equal(p.window.mesh61, undefined);
    p.clock.advance(100);
    for (const junk of [null, 'xyz', { 3: 2 }, [1, 2], undefined]) {
      Object.defineProperty(p.window, 'lookData', { get: () => junk, configurable: true });
      p.window.mood('happy');
      assert.ok(framesIn(p, 200) > 5);
    }
    Object.defineProperty(p.window, 'lookData', { get: () => { throw new Error('broken'); }, configurable: true });
    assert.ok(framesIn(p, 200) > 5);
    const errors = [];
    p.window.console.error = (...a) => errors.push(a);
    p.window.mesh61 = () => { throw new Error('no context'); };
    const transform = p.el('face').getAttribute('transform');
    p.window.mood('dizzy');
    assert.ok(framesIn(p, 300) > 10);
    assert.notEqual(p.el('face').getAttribute('transform'), transform, 'the vector face goes on');
    assert.equal(errors.length, 1);
  });
});

describe('frame pacing in the page', () => {
  test('an idle mascot draws 30 frames a second, 18 after 12 s, every display frame for 800 ms after a pointer move', () => {
    const p = mascot();
    p.clock.advance(1000);
    near(framesIn(p, 1000), 30, 'fresh idle', 1);
    p.clock.advance(11000);
    near(framesIn(p, 1000), 18, 'idle later', 1);
    pointer(p, 'pointermove', { clientX: 10, clientY: 10 });
    near(framesIn(p, 800), 50, 'under the pointer', 1);
    near(framesIn(p, 1000), 30, 'after the pointer', 1);
  });

  test('between resting frames the page sleeps on a timer, not on every display refresh', () => {
    let requests = 0;
    const p = mascot({
      setup(w) {
        const raf = w.requestAnimationFrame;
        w.requestAnimationFrame = (f) => { requests++; return raf(f); };
      },
    });
    p.clock.advance(13000);
    requests = 0;
    const frames = framesIn(p, 2000);
    near(frames, 36, 'frames', 1);
    assert.ok(requests <= frames + 1, `${requests} display-frame requests for ${frames} frames`);
  });

  test('active states draw every display frame; sleep 12 a second', () => {
    const p = mascot();
    p.window.mood('thinking');
    near(framesIn(p, 1000), 62, 'thinking', 1);
    p.window.mood('sleep');
    p.clock.advance(500);
    near(framesIn(p, 1000), 12, 'asleep', 1);
  });

  test('low motion draws 8 a second and stops once a rest is older than 1 s; each event draws once', () => {
    const p = mascot({ storage: { look7: JSON.stringify([0x318dff, 100, 100, 2, 0, 0, 3, 6, 0]) } });
    p.window.mood('thinking');
    p.clock.advance(300);
    near(framesIn(p, 1000), 8, 'thinking', 1);
    p.window.mood('idle');
    // Frames of 125 ms advance the clock by at most 75 ms, so the rest needs about 14 of them.
    const settling = framesIn(p, 2000);
    assert.ok(settling >= 8 && settling <= 15, `${settling} frames while settling`);
    assert.equal(framesIn(p, 5000), 0);
    p.window.dispatchEvent(new p.window.StorageEvent('storage', { key: 'look7' }));
    assert.equal(framesIn(p, 1000), 1);
    pointer(p, 'pointermove', { clientX: 1, clientY: 1 });
    assert.equal(framesIn(p, 1000), 1);
    p.window.mood('sleep');
    assert.ok(framesIn(p, 3000) <= 15);
    assert.equal(framesIn(p, 3000), 0);
  });

  test('reduced motion turned on settles the rest; turned off brings the motion back', () => {
    const p = mascot();
    p.clock.advance(500);
    p.setMedia(REDUCED, true);
    p.clock.advance(2000);
    assert.equal(framesIn(p, 2000), 0);
    p.setMedia(REDUCED, false);
    near(framesIn(p, 1000), 30, 'moving again', 1);
    assert.notEqual(p.el('star').getAttribute('transform'), 'translate(156 155) rotate(0) scale(1 1) translate(-156 -155)');
  });

  test('paused, the engine draws nothing; resumed, it goes on', () => {
    const p = mascot();
    p.clock.advance(200);
    p.window.pausePet(true);
    assert.equal(framesIn(p, 2000), 0);
    assert.equal(snap(p).halted, true);
    p.window.pausePet(false);
    assert.ok(framesIn(p, 1000) >= 29);
    assert.equal(snap(p).state, 'idle');
  });
});

describe('states and the wrapped hooks', () => {
  test('three plays of one state cycle its variants; each state keeps its own count', () => {
    const p = mascot({ random: 0 });
    const seen = [];
    for (let i = 0; i < 4; i++) {
      p.window.mood('happy');
      seen.push([snap(p).variant, snap(p).side, snap(p).flair]);
      p.clock.advance(600);
    }
    assert.deepEqual(seen, [[1, -1, 0.87], [2, 1, 1.14], [0, 1, 1], [1, -1, 0.87]]);
    p.window.mood('shy');
    assert.equal(snap(p).variant, 1);
  });

  test('an excited spin ends near ±360 and r is folded into −180…180 on the next play', () => {
    for (const random of [0, 0.5]) {
      const p = mascot({ random });
      p.window.mood('excited');
      const { side } = snap(p);
      p.clock.advance(1500);
      const spun = snap(p).pose.r;
      near(spun, 360 * side, 'spun', 6);
      p.window.mood('happy');
      const s = snap(p);
      assert.ok(s.pose.r >= -180 && s.pose.r <= 180, `folded ${s.pose.r}`);
      near(s.pose.r, spun - 360 * side, 'by one turn', 1e-9);
      assert.equal(s.lag, s.pose.r);
    }
  });

  test('asleep or waking, happy, love, content and curious become wake', () => {
    for (const name of ['happy', 'love', 'content', 'curious']) {
      const p = mascot();
      p.window.mood('sleep');
      p.clock.advance(1000);
      p.window.mood(name);
      assert.equal(p.state(), 'wake');
      assert.equal(snap(p).state, 'wake');
    }
    const p = mascot();
    p.window.mood('sleep');
    p.clock.advance(1000);
    p.window.mood('done');
    assert.equal(snap(p).state, 'done');
  });

  test('a repeat within 0.55 s on the engine clock is dropped; idle never is', () => {
    const p = mascot();
    p.window.mood('done');
    const first = snap(p);
    p.clock.advance(300);
    p.window.mood('done');
    assert.equal(snap(p).started, first.started);
    assert.equal(snap(p).variant, first.variant);
    p.clock.advance(300);
    p.window.mood('done');
    assert.notEqual(snap(p).started, first.started);

    const variants = [];
    for (let i = 0; i < 3; i++) {
      p.window.mood('idle');
      variants.push(snap(p).variant);
    }
    assert.equal(new Set(variants).size, 3);
  });

  test('with the slow look the engine clock decides: 0.6 s real is still a repeat', () => {
    const p = mascot({ storage: { look7: JSON.stringify([0x318dff, 100, 100, 1, 0, 0, 3, 6, 0]) } });
    p.window.mood('done');
    const { started } = snap(p);
    p.clock.advance(600);
    p.window.mood('done');
    assert.equal(snap(p).started, started);
    p.clock.advance(150);
    p.window.mood('done');
    assert.notEqual(snap(p).started, started);
    assert.equal(p.state(), 'done');
  });

  test('while paused a mood changes nothing', () => {
    const p = mascot();
    p.window.pausePet(true);
    p.window.mood('happy');
    assert.equal(snap(p).state, 'idle');
    assert.equal(p.state(), 'idle');
  });

  test('a state the page enters by itself is followed', async () => {
    const p = mascot();
    p.document.body.dataset.state = 'offended';
    await until(() => snap(p).state === 'offended', 'the engine to follow');
    assert.ok(framesIn(p, 500) > 25);
  });

  test('window samples give a drag impulse only while armed, within 130 ms, clamped to ±20', () => {
    const p = mascot();
    const moved = (...a) => p.window.petMoved(...a);
    moved(100, 100, 1000, 2, 200, 200);
    moved(110, 100, 1016, 2, 200, 200);
    assert.deepEqual(snap(p).drag, [0, 0], 'not armed');
    pointer(p, 'pointerdown', { button: 0, pointerId: 1 });
    moved(100, 100, 2000, 2, 200, 200);
    moved(110, 60, 2016, 2, 200, 200);
    assert.deepEqual(snap(p).drag, [5, -20]);
    moved(200, 60, 2200, 2, 200, 200);
    assert.deepEqual(snap(p).drag, [5, -20], 'a late sample gives none');
    moved(NaN, 60, 2210, 2, 200, 200);
    assert.deepEqual(snap(p).drag, [5, -20], 'nor does a broken one');
    moved(210, 60, 2220, 0, 200, 200);
    moved(214, 60, 2230, 0, 200, 200);
    assert.deepEqual(snap(p).drag, [4, 0], 'a bad scale counts as 1');
    p.window.resetMotion();
    moved(100, 100, 3000, 1, 200, 200);
    moved(50, 100, 3010, 1, 200, 200);
    assert.deepEqual(snap(p).drag, [4, 0], 'disarmed');
  });

  test('a window sample counts as activity: every display frame for 800 ms', () => {
    const p = mascot();
    p.clock.advance(13000);
    p.window.petMoved(0, 0, 13000, 1, 300, 300);
    near(framesIn(p, 800), 50, 'active', 1);
    near(framesIn(p, 1000), 30, 'calm again', 1);
  });

  test('the pointer steers the gaze, and leaving resets it', () => {
    const p = mascot();
    p.clock.advance(500);
    pointer(p, 'pointermove', { clientX: 1024, clientY: 0 });
    p.clock.advance(600);
    assert.ok(snap(p).pose.gx > 8, `looks right: ${snap(p).pose.gx}`);
    pointer(p, 'pointerleave');
    p.clock.advance(1500);
    assert.ok(Math.abs(snap(p).pose.gx) < 8, `looks ahead: ${snap(p).pose.gx}`);
  });
});

describe('greeting', () => {
  const HOUR = 10;
  const NOW = Date.UTC(2024, 0, 10, HOUR);
  const MIN = 60000;
  const record = (hours, last) => JSON.stringify({ hours, last });
  const cases = [
    ['the very first load counts the hour but does not greet', null, true, { hours: { 10: 1 }, last: NOW }, null],
    ['a load within 30 minutes neither counts nor greets', record({ 10: 1 }, NOW - 29 * MIN), true, null, null],
    ['a load more than 30 minutes later greets happy', record({ 10: 1 }, NOW - 31 * MIN), true, { hours: { 10: 2 }, last: NOW }, 'happy'],
    ['the third visit in this hour greets excited', record({ 9: 5, 10: 2 }, NOW - 31 * MIN), true, { hours: { 9: 5, 10: 3 }, last: NOW }, 'excited'],
    ['counts stop at 100', record({ 10: 100 }, NOW - 31 * MIN), true, { hours: { 10: 100 }, last: NOW }, 'excited'],
    ['a busy mascot counts the visit but does not greet', record({ 10: 4 }, NOW - 31 * MIN), false, { hours: { 10: 5 }, last: NOW }, null],
    ['a corrupt record is ignored and rewritten', '{"hours":', true, { hours: { 10: 1 }, last: NOW }, null],
    ['junk inside the record is dropped', record({ 10: 'x', 11: -3, 25: 7, 3: 2.5, 4: 2 }, 'soon'), true, { hours: { 4: 2, 10: 1 }, last: NOW }, null],
  ];
  for (const [what, text, idle, expected, mood] of cases) {
    test(what, () => {
      const g = M.greeting(text, NOW, HOUR, idle);
      assert.deepEqual(JSON.parse(JSON.stringify(g.record)), expected);
      assert.equal(g.mood, mood);
    });
  }

  test('night is from 22:00 to 05:59', () => {
    assert.deepEqual([...Array(24).keys()].filter(M.isNight), [0, 1, 2, 3, 4, 5, 22, 23]);
  });

  test('at load: first visit quiet, a later one happy, a frequent hour excited, corrupt storage rewritten', () => {
    const every = (n) => Object.fromEntries([...Array(24).keys()].map((h) => [h, n]));
    const first = mascot();
    assert.equal(first.state(), 'idle');
    const stored = JSON.parse(first.window.localStorage.getItem('motionHours60'));
    assert.ok(Math.abs(stored.last - Date.now()) < 60000);
    assert.deepEqual(Object.values(stored.hours), [1]);

    const later = mascot({ storage: { motionHours60: record({}, Date.now() - 31 * MIN) } });
    assert.equal(later.state(), 'happy');
    assert.equal(snap(later).state, 'happy');
    const often = mascot({ storage: { motionHours60: record(every(2), Date.now() - 31 * MIN) } });
    assert.equal(often.state(), 'excited');

    const corrupt = mascot({ storage: { motionHours60: 'not json' } });
    assert.equal(corrupt.state(), 'idle');
    assert.doesNotThrow(() => JSON.parse(corrupt.window.localStorage.getItem('motionHours60')));
  });

  test('storage that refuses to write does not stop the mascot', () => {
    const p = mascot({
      storage: { motionHours60: record({}, Date.now() - 31 * MIN) },
      setup(w) {
        const set = w.Storage.prototype.setItem;
        w.Storage.prototype.setItem = function (key, value) {
          if (key === 'motionHours60') throw new Error('QuotaExceededError');
          return set.call(this, key, value);
        };
      },
    });
    assert.equal(p.state(), 'happy');
    assert.ok(framesIn(p, 500) > 20);
  });
});

describe('frames that would draw the same picture', () => {
  // The mascot's drawing at the default size: 72 px for a view box 337 units wide.
  const K = 72 / 337;
  const moved = (change, k = K) => M.visiblyMoved(M.RESET, { ...M.RESET, ...change }, k);

  test('a drawn frame prints only the numbers of the attributes it changes, and writes each as the pose gives it', async () => {
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER });
    p.window.mood('thinking');
    p.clock.advance(3000);
    // Numbers become texts through String; the page's DOM calls it on strings only.
    const Original = p.window.String;
    let texts = 0;
    p.window.String = new Proxy(Original, {
      apply(target, self, args) {
        if (typeof args[0] === 'number') texts++;
        return Reflect.apply(target, self, args);
      },
    });
    const writes = [];
    const watch = new p.window.MutationObserver((records) => writes.push(...records));
    watch.observe(p.el('drawing'), { attributes: true, subtree: true });
    const drawn = engine(p).drawn;
    p.clock.advance(1000);
    p.window.String = Original;
    await tick();
    watch.disconnect();
    assert.ok(engine(p).drawn - drawn >= 10, 'the sway is drawn');
    // How many numbers each attribute's text prints (the outline's bend prints its own way).
    const PRINTS = { 'star transform': 5, 'face transform': 2, 'shadow rx': 1, 'shadow opacity': 1, 'outline d': 0 };
    const printed = writes.reduce((sum, r) => {
      const what = `${r.target.id || r.target.getAttribute('class')} ${r.attributeName}`;
      assert.ok(what in PRINTS, `a sway leaves ${what} alone`);
      return sum + PRINTS[what];
    }, 0);
    assert.equal(texts, printed);

    p.window.mood('happy');
    p.clock.advance(460);
    const { pose } = snap(p);
    const face = p.el('face');
    const eye = M.eyeShape(pose, 1);
    const mouth = M.mouthShape(pose);
    assert.deepEqual(
      [p.el('star').getAttribute('transform'), face.querySelectorAll('.eye')[1].getAttribute('d'),
        face.querySelectorAll('.eye')[1].getAttribute('transform'), face.querySelectorAll('.brow')[1].getAttribute('d'),
        face.querySelector('.mouth').getAttribute('d'), face.querySelector('.tongue').getAttribute('ry')],
      [M.bodyTransform(pose), eye.d, eye.transform, M.browShape(pose, 1, eye.x).d, mouth.d, String(Math.round(mouth.tongue.ry * 100) / 100)]);
  });

  test('a change counts once some point moves an eighth of a device pixel or a fade shifts by 1/64', () => {
    const eighth = 1 / 8 / K; // view units
    const cases = [
      [{ y: 0.9 * eighth }, false], [{ y: 1.01 * eighth }, true], [{ gx: -1.01 * eighth }, true],
      // Rotation is felt at the arm tips, 165 units out.
      [{ r: (0.9 * eighth * 180) / (165 * Math.PI) }, false], [{ r: (1.1 * eighth * 180) / (165 * Math.PI) }, true],
      [{ s: 1 + 0.9 * eighth / 160 }, false], [{ s: 1 + 1.1 * eighth / 160 }, true],
      [{ open: 1 - 0.02 }, false], [{ open: 1 - 0.03 }, true],
      [{ blush: 0.015 }, false], [{ blush: 0.03 }, true],
      // Beyond its clamp a fade changes nothing.
      [{ blush: -3 }, false],
      // The swirl is never drawn.
      [{ swirl: 5 }, false],
    ];
    for (const [change, expected] of cases) assert.equal(moved(change), expected, JSON.stringify(change));
    // Twice the pixels per unit (a doubled size or screen scale) sees half the change.
    assert.equal(moved({ y: 0.6 * eighth }, 2 * K), true);
  });

  test('a resting mascot still computes 18 frames a second but writes only those that move it', () => {
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER });
    p.clock.advance(13000);
    let writes = 0;
    const observer = new p.window.MutationObserver((records) => (writes += records.length));
    observer.observe(p.el('drawing'), { attributes: true, subtree: true });
    const drawn0 = engine(p).drawn;
    const frames = framesIn(p, 10000);
    const drawn = engine(p).drawn - drawn0;
    observer.takeRecords().forEach(() => writes++);
    near(frames, 180, 'computed frames', 1);
    assert.ok(drawn > 0 && drawn < frames * 0.8, `${drawn} of ${frames} frames drawn`);
    // Each drawn frame writes a few attributes; the skipped ones write none.
    assert.ok(writes <= drawn * 20, `${writes} writes for ${drawn} drawn frames`);
    // What is on screen never trails the pose by a visible amount.
    const pose = snap(p).pose;
    const [, y] = p.el('star').getAttribute('transform').match(/translate\(\S+ (\S+)\)/).map(Number);
    assert.ok(Math.abs(y - (155 + pose.y)) * K < 1 / 8, `drawn y ${y}, pose y ${155 + pose.y}`);
  });

  test('a jumping mascot draws every frame it computes', () => {
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER });
    p.window.mood('excited');
    const before = snap(p);
    p.clock.advance(600);
    const after = snap(p);
    assert.equal(after.drawn - before.drawn, after.frames - before.frames);
  });

  test('the 3D renderer gets every computed frame, skipped or not', () => {
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER });
    let calls = 0;
    p.window.mesh61 = () => calls++;
    p.clock.advance(13000);
    calls = 0;
    const frames = framesIn(p, 5000);
    assert.equal(calls, frames);
  });

  test('when the 3D renderer hands the picture back at rest, the vector face catches up on the next frame', () => {
    // By day: a resting face holds its gaze still at night, and this one has to move.
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER, setup: atNoon });
    let solid = true;
    p.window.mesh61 = () => { p.el('star').style.display = solid ? 'none' : ''; };
    p.clock.advance(13000);
    const stale = p.el('face').getAttribute('transform');
    solid = false;
    p.clock.advance(120);
    const gx = Number(p.el('face').getAttribute('transform').match(/translate\((\S+) /)[1]);
    assert.notEqual(p.el('face').getAttribute('transform'), stale);
    assert.ok(Math.abs(gx - snap(p).pose.gx) * K < 1 / 8, `face at ${gx}, pose ${snap(p).pose.gx}`);
  });

  test('a fully transparent mascot draws nothing until it shows again', async () => {
    const p = mascot({ scripts: SCRIPTS_WITHOUT_RENDERER });
    p.clock.advance(1000);
    p.el('pet').style.opacity = '0';
    p.clock.advance(100);
    assert.equal(framesIn(p, 3000), 0);
    assert.equal(snap(p).waiting, false);
    p.el('pet').style.opacity = '1';
    await tick(); // the style change reaches the engine's observer
    assert.ok(framesIn(p, 1000) > 10);
  });
});
