// The mascot's motion: a face drawn over the star, a target pose per state from time curves,
// springs that carry the pose towards it, and frame pacing that lets a resting mascot cost
// almost nothing. Lengths are view-box units, angles degrees, times seconds unless named ms.
//
// Globals: taviMotion; in the live mascot it wraps mood, pausePet, petMoved and resetMotion.
(() => {
  'use strict';
  const SVG = 'http://www.w3.org/2000/svg';

  const RESET = Object.freeze({
    x: 0, y: 0, r: 0, s: 1, gx: 0, gy: 0, open: 1, wink: 0, bend: 0, mouth: 0, curve: 0,
    gap: 0, blush: 0, swirl: 0, brow: 0, tilt: 0, skew: 0, split: 0, lip: 0,
  });
  const CHANNELS = Object.keys(RESET);
  // Spring frequency per channel; the damping 1.64 f gives a ratio of 0.82, slightly under-damped.
  const FREQUENCY = { open: 42, wink: 42, bend: 42, swirl: 42, y: 26, s: 26, r: 26 };
  const SIDES = [1, -1, 1];
  const FLAIRS = [1, 0.87, 1.14];
  const RESTING = new Set(['idle', 'sleep']);
  const WAKING = new Set(['happy', 'love', 'content', 'curious']);
  const REPEAT_S = 0.55;
  const ACTIVE_MS = 800;
  const CALM_MS = 12000;
  const GAZE_MS = 1600;
  const DRAG_GAP_MS = 130;
  const GREETING_KEY = 'motionHours60';
  const GREETING_GAP_MS = 1800000;
  const PIVOT_X = 156;
  const PIVOT_Y = 155;

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const clamp01 = (v) => clamp(v, 0, 1);
  // Short attribute text; -0 prints as 0.
  const n2 = (v) => String(Math.round(v * 100) / 100 + 0);
  const n4 = (v) => String(Math.round(v * 10000) / 10000 + 0);

  // The curves a state's choreography is written in, at state time t and clock u.
  function curves(name, t, u, variant, gx0, gy0) {
    return {
      name, t, u, k: variant, side: SIDES[variant], flair: FLAIRS[variant], gx0, gy0,
      b: Math.sin(2.35 * u + 0.23 * Math.sin(0.72 * u)),
      wave: Math.sin(5 * t),
      pulse: (a, w) => Math.exp(-(((t - a) / w) ** 2)),
      fade: (a, b) => clamp01((t - a) / (b - a)),
    };
  }

  const JUMP_HEIGHT = { proud: 17, excited: 45 };

  function jump(p, c) {
    const { pulse, fade, side, k } = c;
    const excited = c.name === 'excited';
    const height = JUMP_HEIGHT[c.name] ?? 33;
    const crouch = pulse(0.13, 0.105);
    const air = pulse(0.46, 0.19);
    const land = pulse(0.74, 0.085);
    const hop = pulse(1, 0.13);
    p.y = 13 * crouch - height * air + 12 * land - (k === 1 ? 20 : 8) * hop;
    p.s = 1 - 0.23 * crouch + 0.19 * pulse(0.3, 0.095) - 0.2 * land + 0.065 * hop;
    p.r = excited ? side * 360 * fade(0.2, 0.82) : side * (-9 * crouch + 17 * air - 6 * land + 5 * hop);
    p.mouth = 1;
    p.curve = 1;
    p.gap = excited ? 0.95 : 0.5 * air + 0.19;
    p.open = 1 - 0.92 * pulse(0.57, 0.36);
    p.bend = 1;
    p.blush = 0.55;
    p.brow = excited ? 0.72 : 0;
    p.wink = k === 2 ? pulse(1.34, 0.19) : 0;
  }

  function cuddle(p, c) {
    const { side, wave, gx0, gy0 } = c;
    Object.assign(p, {
      open: 0.03, bend: 1, x: 13 * gx0, y: -6 + 4 * wave + 8 * gy0, r: 7 * side + 6 * wave + 8 * gx0,
      s: 1.04 + 0.033 * wave, mouth: 1, curve: 1, blush: 1, gx: 12 * gx0, gy: 4 + 8 * gy0,
      gap: c.k === 2 ? 0.22 : 0,
    });
  }

  function attend(p, c) {
    const { side, wave, gx0, gy0 } = c;
    Object.assign(p, {
      r: 10 * side + 12 * gx0, y: -7 + 2 * wave, s: 1.065, open: 1.18, gx: 21 * gx0 + 5 * side,
      gy: 15 * gy0, mouth: 0.48, gap: 0.27, brow: 0.5,
    });
  }

  function reel(p, c) {
    const { t, side, pulse, fade } = c;
    const bonk = c.name === 'bonk';
    const f = bonk ? 1 - fade(0.65, 1.7) : 1 - fade(1.15, 2.4);
    Object.assign(p, {
      r: side * f * (23 * Math.sin(8 * t) + 9 * Math.sin(4 * t)), x: 15 * f * Math.cos(8 * t),
      y: 6 + 7 * f * Math.sin(16 * t), s: 1 - 0.19 * pulse(0.1, 0.09), split: 11 * f * Math.sin(10 * t),
      open: bonk ? 1 - pulse(0.17, 0.18) : 1, gy: 10 * f * Math.cos(9 * t), mouth: 0.65, curve: -0.5,
      gap: 0.5 * f,
    });
  }

  function startle(p, c) {
    const { t, side, pulse, fade } = c;
    const scared = c.name === 'scared';
    const shock = pulse(0.23, 0.17);
    Object.assign(p, {
      s: 1 - 0.2 * pulse(0.07, 0.06) + 0.16 * shock, y: -22 * shock + 4, x: scared ? 16 * side * shock : 0,
      open: 1.3 + 0.2 * shock, gx: scared ? 17 * side * Math.sin(7 * t) : 0, gy: -6, mouth: 0.65,
      gap: 0.92 - 0.42 * fade(0.65, 1.6), brow: 1, r: side * (scared ? -14 : 6) * shock,
    });
  }

  // Body moves by state, on top of the breathing base pose.
  const BODY = {
    idle(p, c) {
      const { t, u, b, k } = c;
      if (c.night) {
        p.open = 0.82 + 0.08 * b;
        p.r += 4;
        p.y += 3;
      } else {
        p.r += 1.2 * Math.sin(0.77 * u);
        p.y += 0.8 * Math.sin(1.03 * u);
        p.gx += 0.6 * p.r;
      }
      if (k === 1 && t >= 4 && t <= 6) p.r += 6 * Math.sin(((t - 4) * Math.PI) / 2);
      if (k === 2 && t >= 7 && t <= 9) {
        p.gx -= 11;
        p.gy -= 5;
      }
    },
    happy: jump, excited: jump, done: jump, proud: jump,
    sleep(p, c) {
      const br = Math.sin(1.65 * c.t);
      const twitch = c.pulse(3 + c.k, 0.09);
      Object.assign(p, {
        open: 1 - c.fade(0, 0.72), bend: -0.5, y: 13 + 4 * br, s: 0.92 - 0.04 * br,
        r: c.side * (9 + 2 * br - 4 * twitch), gy: 6, gx: 0, mouth: 0.45, curve: 0.28, gap: 0.13 * (1 + br),
      });
    },
    wake(p, c) {
      const { pulse, fade, side } = c;
      Object.assign(p, {
        open: fade(0.32, 0.68), wink: 1 - fade(0.74, 1), bend: 0.6, mouth: 0.88, curve: 0.85,
        gap: pulse(0.68, 0.24), r: side * (11 - 12 * fade(0.25, 0.91)),
        s: 0.87 + 0.13 * fade(0.18, 0.75) + 0.2 * pulse(0.68, 0.18),
        y: 10 - 23 * pulse(0.68, 0.24) - 10 * fade(0.7, 1), blush: 0.4,
      });
    },
    love: cuddle, content: cuddle,
    shy(p, c) {
      const { side, fade, pulse } = c;
      Object.assign(p, {
        blush: fade(0, 0.4), open: 0.63, gy: 10, gx: -side * 14 * (1 - fade(1, 1.6)),
        wink: c.k === 2 ? pulse(1.35, 0.22) : 0, r: -13 * side, s: 0.92, y: 11, mouth: 0.72, curve: 0.84,
      });
    },
    curious: attend, listen: attend,
    thinking(p, c) {
      const sway = Math.sin(2 * c.t);
      Object.assign(p, {
        gx: c.side * (11 + 5 * sway), gy: -15, r: c.side * (7 + 4 * sway), mouth: 0.52, curve: -0.26,
        open: 0.88, wink: c.k === 1 ? 0.25 : 0,
      });
    },
    talk(p, c) {
      const { t, side, wave } = c;
      Object.assign(p, {
        mouth: 1, curve: 0.5, gap: 0.48 + 0.38 * Math.sin(15 * t) * Math.cos(3 * t), y: 4 * wave, r: 4 * side * wave,
      });
    },
    offended(p, c) {
      const { side, pulse, fade } = c;
      Object.assign(p, {
        r: -16 * side, x: -8 * side, gx: side * (-19 + 27 * pulse(1.65, 0.24)), gy: 8, open: 0.48,
        bend: -0.65, mouth: 0.83, curve: -0.8, y: 9, wink: 0.38 * (1 - fade(1.25, 1.7)),
      });
    },
    bored(p, c) {
      const { t, side, wave, pulse } = c;
      Object.assign(p, {
        open: 0.67 - 0.64 * pulse(1.3, 0.49), gx: 15 * side * Math.cos(2 * t), gy: -8 * wave, mouth: 0.61,
        gap: pulse(1.28, 0.43), s: 1 + 0.105 * pulse(1.3, 0.41), r: 12 * side * wave, bend: -0.6,
      });
    },
    dizzy: reel, bonk: reel,
    scared: startle, surprised: startle,
    confused(p, c) {
      const { t, side, fade } = c;
      Object.assign(p, {
        r: side * (17 - 29 * fade(0.82, 1.12)), open: 0.95, wink: 0.42, gx: 12 * side * Math.cos(3 * t),
        gy: -7, mouth: 0.6, curve: -0.6,
      });
    },
  };

  // Expressions: the eye shapes stay solid; brows, lids and mouth carry the mood.
  const FACE = {
    excited(p, c) {
      Object.assign(p, { open: 1.24 - 0.97 * c.pulse(0.17, 0.11), gap: 0.98, curve: 0.9, blush: 0.84, brow: 0.67, lip: 0.3 });
    },
    happy(p, c) {
      Object.assign(p, { open: 0.12 + 0.88 * c.fade(1.15, 1.52), bend: 1.15, curve: 1.18, mouth: 1.08, gap: 0.33 + 0.28 * c.pulse(0.5, 0.32) });
    },
    proud(p, c) {
      Object.assign(p, { open: 0.24, bend: 0.66, gy: -11, gap: 0, curve: 0.6, mouth: 0.74, r: -10 * c.side, y: -8 + 2 * c.wave, wink: 0 });
    },
    done(p, c) {
      const nod = c.pulse(0.63, 0.16);
      Object.assign(p, { r: c.side * (8 - 14 * nod), open: 1, wink: c.pulse(0.76, 0.27), gap: 0.08, gy: 8 * nod });
    },
    surprised(p) {
      Object.assign(p, { open: 1.28, lip: 1, mouth: 0.54, gap: 1, gy: -2, gx: 0, r: 0, brow: 0.76, tilt: 0 });
    },
    scared(p, c) {
      Object.assign(p, { open: 1.08, brow: 1, tilt: -8, curve: -1, gap: 0.28, mouth: 0.83, lip: 0.1, r: c.side * (15 - 4 * c.wave), gy: 7 });
    },
    confused(p, c) {
      Object.assign(p, { brow: 1, tilt: 4, skew: 10 * c.side, curve: -0.14, open: 0.89, wink: 0.56 * c.fade(0.33, 0.56), gx: 6 * c.side });
    },
    offended(p) {
      Object.assign(p, { brow: 1, tilt: 9, curve: -1.1, mouth: 0.66, open: 0.5, gy: 4 });
    },
    thinking(p, c) {
      Object.assign(p, { brow: 0.78, tilt: 4, skew: -8 * c.side, mouth: 0.4, lip: 0.45, gap: 0.14 });
    },
    love(p, c) {
      Object.assign(p, { bend: 1.18, mouth: 0.87, curve: 1.14, gap: 0.1, r: 7 * c.side + 8 * c.wave + 12 * c.gx0 });
    },
    content(p, c) {
      const sway = Math.sin(3 * c.t);
      Object.assign(p, { open: 0.06, bend: -0.53, blush: 0.37, mouth: 0.56, curve: 0.58, gap: 0, y: 7 + 3 * sway, s: 0.97 + 0.035 * sway, r: 3 * sway });
    },
    shy(p) {
      Object.assign(p, { open: 0.45, bend: 0.39, blush: 1, curve: 0.68, gap: 0, mouth: 0.55 });
    },
    curious(p, c) {
      Object.assign(p, { brow: 0.83, skew: 9 * c.side, tilt: -3, open: 1.05, wink: 0.2, curve: 0.26, mouth: 0.46 });
    },
    listen(p, c) {
      Object.assign(p, { brow: 0, open: 0.98, gap: 0, curve: 0.46, gy: 0, r: 3 * Math.sin(3 * c.t), y: -3 + 5 * c.pulse(0.72, 0.18) });
    },
    bored(p) {
      Object.assign(p, { lip: 0.74, brow: 0.4, tilt: -5 });
    },
    bonk(p, c) {
      Object.assign(p, { open: 0.04 + 0.96 * c.fade(0.65, 1.3), bend: -1.15, brow: 0.96, tilt: -8, curve: -1, gap: 0.05 });
    },
    dizzy(p, c) {
      const { t } = c;
      Object.assign(p, { swirl: 0, split: 7 * Math.sin(9 * t), gx: 10 * Math.cos(7 * t), gy: 8 * Math.sin(7 * t), skew: 6 * c.wave, brow: 0.6, lip: 0.72 });
    },
  };

  // Second beats that make repeats of a state differ; variant 0 has none.
  const BEAT_GROUPS = [
    [['happy', 'excited', 'done', 'proud'], (p, c, beat, late) => {
      if (c.k === 1) p.wink += late;
      p.x += 15 * c.side * beat;
      if (c.k === 2) p.y -= 12 * late;
      p.gap += 0.42 * beat;
    }],
    [['curious', 'listen', 'thinking'], (p, c, beat, late) => {
      p.gx -= 22 * c.side * beat;
      p.r += c.side * (10 * late - 17 * beat);
      p.wink += 0.42 * beat;
    }],
    [['content', 'love', 'shy'], (p, c, beat, late) => {
      p.y += 10 * c.side * beat;
      p.r += 13 * c.side * beat;
      p.gap += 0.35 * beat;
      p.open += 0.36 * late;
    }],
    [['confused', 'offended', 'bored'], (p, c, beat, late) => {
      p.gx += 16 * c.side * beat;
      p.wink += 0.7 * beat;
      p.y -= 7 * late;
      p.curve += 0.6 * late;
    }],
    [['scared', 'surprised', 'bonk', 'dizzy'], (p, c, beat, late) => {
      p.r += 12 * c.side * beat;
      p.split += 5 * beat;
      p.open -= 0.7 * beat;
      p.gx -= 14 * c.side * late;
    }],
    [['sleep'], (p, c) => {
      p.gap += 0.4 * c.pulse(4 + c.k, 0.45);
      p.r += 2 * c.side * Math.sin(0.9 * c.t);
    }],
    [['wake'], (p, c, beat, late) => {
      p.r += 12 * c.side * beat;
      p.wink += 0.5 * late;
      p.s += 0.075 * beat;
    }],
    [['talk'], (p, c, beat) => {
      p.gx += 8 * c.side * Math.sin(3 * c.t);
      p.r += 7 * c.side * beat;
    }],
  ];
  const BEATS = {};
  for (const [names, add] of BEAT_GROUPS) for (const name of names) BEATS[name] = add;

  // The pose a state aims at. o: gaze [gx0, gy0] (already zero when stale), glance [x, y],
  // night, blink (clock time of the last blink), drag [x, y], low (motion off or reduced).
  function targetPose(name, t, u, variant, o = {}) {
    const [gx0, gy0] = o.gaze ?? [0, 0];
    const [glanceX, glanceY] = o.glance ?? [0, 0];
    const [dragX, dragY] = o.drag ?? [0, 0];
    const c = curves(name, t, u, variant, gx0, gy0);
    c.night = !!o.night;
    const p = {
      ...RESET, y: 3 * c.b, r: 1.7 * Math.sin(1.52 * u), s: 1 - 0.014 * c.b,
      gx: 15 * gx0 + glanceX, gy: 11 * gy0 + glanceY,
    };
    if (Object.hasOwn(BODY, name)) BODY[name](p, c);
    if (Object.hasOwn(FACE, name)) FACE[name](p, c);
    if (name !== 'sleep' && name !== 'wake') {
      const since = u - (o.blink ?? -Infinity);
      p.open *= 1 - Math.exp(-(((since - 0.065) / 0.058) ** 2));
    }
    p.y = p.y * c.flair + 0.45 * dragY;
    p.x += 0.5 * dragX;
    p.r += 0.7 * dragX;
    p.s += 0.004 * Math.abs(dragY) - 0.004 * Math.abs(dragX);
    if (variant !== 0 && Object.hasOwn(BEATS, name)) {
      BEATS[name](p, c, c.pulse(variant === 1 ? 0.92 : 1.28, 0.22), c.pulse(1.65, 0.23));
    }
    if (o.low) Object.assign(p, { x: 0, y: 0, r: 0, gx: 0, gy: 0, s: 1 });
    return p;
  }

  // Springs in equal sub-steps of at most 1/120 s, so a long frame stays stable.
  const SPRINGS = CHANNELS.filter((ch) => ch !== 'r').map((ch) => [ch, FREQUENCY[ch] ?? 20]);

  // into: the pose and velocity objects to write (the engine's own, each frame), else copies.
  function integrate(motion, target, dt, into = null) {
    const steps = Math.max(1, Math.ceil(120 * dt - 1e-9));
    const h = dt / steps;
    const pose = into ? Object.assign(into.pose, motion.pose) : { ...motion.pose };
    const velocity = into ? Object.assign(into.velocity, motion.velocity) : { ...motion.velocity };
    for (const [ch, f] of SPRINGS) {
      const goal = target[ch];
      let x = pose[ch];
      let v = velocity[ch];
      for (let i = 0; i < steps; i++) {
        v += h * (f * f * (goal - x) - 1.64 * f * v);
        x += v * h;
      }
      pose[ch] = x;
      velocity[ch] = v;
    }
    // The lag follows r at every sub-step.
    const f = FREQUENCY.r;
    let { lag, lagVelocity } = motion;
    let r = pose.r;
    let v = velocity.r;
    for (let i = 0; i < steps; i++) {
      v += h * (f * f * (target.r - r) - 1.64 * f * v);
      r += v * h;
      lagVelocity += h * (165 * (r - lag) - 14 * lagVelocity);
      lag += lagVelocity * h;
    }
    pose.r = r;
    velocity.r = v;
    return { pose, velocity, lag, lagVelocity, steps };
  }

  // 0 means every display frame.
  function frameRate({ low, state, active, sinceActivity }) {
    if (low) return 8;
    if (state === 'sleep') return 12;
    if (RESTING.has(state) && !active) return sinceActivity > CALM_MS ? 18 : 30;
    return 0;
  }

  function nextDue(previousDue, previousRate, rate, now) {
    const interval = 1000 / rate;
    const from = rate === previousRate && now - previousDue < interval ? previousDue : now;
    return from + interval;
  }

  // How long to sleep on a timer before waiting for the display frame that is due (0: don't).
  function sleepBefore(due, now) {
    return due > now + 17 + 4 ? due - 17 - now : 0;
  }

  const isNight = (hour) => hour >= 22 || hour < 6;

  function readVisits(text) {
    let record;
    try { record = JSON.parse(text); } catch { record = null; }
    const hours = {};
    const stored = record && typeof record.hours === 'object' && record.hours ? record.hours : {};
    for (let h = 0; h < 24; h++) {
      const n = stored[h];
      if (Number.isInteger(n) && n > 0) hours[h] = Math.min(100, n);
    }
    const last = record && Number.isFinite(record.last) && record.last > 0 ? record.last : 0;
    return { hours, last };
  }

  // The greeting at load: record is what to store (null: nothing), mood the state to enter.
  function greeting(text, now, hour, idle) {
    const seen = readVisits(text);
    if (!(now - seen.last > GREETING_GAP_MS)) return { record: null, mood: null };
    const count = Math.min(100, (seen.hours[hour] ?? 0) + 1);
    const record = { hours: { ...seen.hours, [hour]: count }, last: now };
    const mood = seen.last > 0 && idle ? (count >= 3 ? 'excited' : 'happy') : null;
    return { record, mood };
  }

  function bodyTransform(p) {
    const s = Math.max(0.7, p.s);
    return `translate(${n2(PIVOT_X + p.x)} ${n2(PIVOT_Y + p.y)}) rotate(${n2(p.r)}) ` +
      `scale(${n4(1 / s ** 0.68)} ${n4(s)}) translate(-${PIVOT_X} -${PIVOT_Y})`;
  }

  function shadowOf(y, low) {
    return { opacity: low ? 0 : clamp01((50 + y) / 50) * 0.16, rx: Math.max(22, 76 + y) };
  }

  // The outline's bend in half steps, so the path is rewritten only now and then.
  function flexOf(lagDiff, velocityS, low) {
    return low ? 0 : Math.round(2 * (0.58 * lagDiff + 3 * velocityS)) / 2 + 0;
  }

  const NUMBER = /-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/gi;

  // The arms trail behind a rotation, more at their tips.
  function bendPath(d, flex) {
    if (!flex) return d;
    const values = (d.match(NUMBER) ?? []).map(Number);
    let i = 0;
    return d.replace(NUMBER, (text) => {
      const k = i++;
      const first = k - (k % 2);
      if (first + 1 >= values.length) return text;
      const X = values[first] - PIVOT_X;
      const Y = values[first + 1] - PIVOT_Y;
      const reach = (Math.hypot(X, Y) / 158) ** 3;
      return k % 2 === 0
        ? (PIVOT_X + X + (flex * -Y / 155) * reach).toFixed(2)
        : (PIVOT_Y + Y + (flex * X / 155) * reach).toFixed(2);
    });
  }

  // The shapes as numbers, written into out, and their texts apart: the engine makes a text
  // only when a number it prints has changed. Left eye sign -1, right +1.
  function eyeNumbers(p, sign, out = {}) {
    const x = 176 + sign * (21 + p.split);
    const o = Math.max(0, sign > 0 ? p.open - p.wink : p.open);
    const c = clamp01(1 - o);
    const h = 4 + 20 * o;
    const bow = -21 * p.bend * c;
    out.x = x;
    out.y = 158 + sign * 0.87 * p.split;
    out.turn = 12 * o + sign * p.split;
    out.w = 12 + 5 * c;
    out.up = bow - 1.33 * h;
    out.down = bow + 1.33 * h;
    return out;
  }
  const eyeTransform = (e) => `translate(${n2(e.x)} ${n2(e.y)}) rotate(${n2(e.turn)})`;
  function eyePath(e) {
    const [w, up, down] = [n2(e.w), n2(e.up), n2(e.down)];
    return `M-${w} 0C-${w} ${up} ${w} ${up} ${w} 0C${w} ${down} -${w} ${down} -${w} 0Z`;
  }
  function eyeShape(p, sign) {
    const e = eyeNumbers(p, sign);
    return { x: e.x, transform: eyeTransform(e), d: eyePath(e) };
  }

  function browNumbers(p, sign, x, out = {}) {
    const height = 124 - 6 * p.brow + sign * p.skew;
    out.x0 = x - 11 * sign;
    out.y0 = height + p.tilt;
    out.x1 = x;
    out.y1 = height - 8;
    out.x2 = x + 11 * sign;
    out.y2 = height - p.tilt;
    out.opacity = clamp01(p.brow);
    return out;
  }
  const browPath = (b) => `M${n2(b.x0)} ${n2(b.y0)}Q${n2(b.x1)} ${n2(b.y1)} ${n2(b.x2)} ${n2(b.y2)}`;
  function browShape(p, sign, x) {
    const b = browNumbers(p, sign, x);
    return { d: browPath(b), opacity: b.opacity };
  }

  const MOUTH_Y = 198;
  function mouthNumbers(p, out = {}) {
    const m = clamp01(p.mouth);
    const w = 29 * m;
    const y = MOUTH_Y;
    const mid = 19 * p.curve;
    const g = 25 * clamp01(p.gap);
    const l = clamp01(p.lip);
    out.top = y + 0.68 * mid - g * (0.35 + 0.46 * l);
    out.bottom = y + 0.68 * mid + g + 6;
    out.left = 175 - w;
    out.right = 175 + w;
    out.innerLeft = 175 - w * l;
    out.innerRight = 175 + w * l;
    out.width = 5 * m;
    out.opacity = Math.min(1, 3 * m);
    out.cy = y + 0.5 * mid + 0.5 * g;
    out.rx = 0.42 * w;
    out.ry = 0.17 * g;
    out.tongue = clamp01((g - 10) / 10) * (1 - l);
    return out;
  }
  function mouthPath(n) {
    const [top, bottom, left, right, innerLeft, innerRight] = [n.top, n.bottom, n.left, n.right, n.innerLeft, n.innerRight].map(n2);
    const y = MOUTH_Y;
    return `M${left} ${y}C${innerLeft} ${top} ${innerRight} ${top} ${right} ${y}` +
      `C${innerRight} ${bottom} ${innerLeft} ${bottom} ${left} ${y}Z`;
  }
  function mouthShape(p) {
    const n = mouthNumbers(p);
    return {
      d: mouthPath(n),
      width: n.width,
      opacity: n.opacity,
      tongue: { cx: 175, cy: n.cy, rx: n.rx, ry: n.ry, opacity: n.tongue },
    };
  }

  // How far each channel moves the drawing per unit, in view units: lengths one to one,
  // rotation at the arm tips, stretch over the body's half height, eye and mouth channels over
  // the sizes their shapes give them. Opacity channels are weighed apart.
  const REACH = {
    x: 1, y: 1, r: (165 * Math.PI) / 180, s: 160, gx: 1, gy: 1, open: 27, wink: 27, bend: 21,
    mouth: 29, curve: 19, gap: 25, brow: 6, tilt: 1, skew: 1, split: 1.3, lip: 29,
  };
  const FADES = { blush: 0.78, brow: 1, mouth: 3 };
  // A change below an eighth of a device pixel, or of 1/64 in opacity, leaves the picture as it was.
  const STILL_PX = 1 / 8;
  const STILL_OPACITY = 1 / 64;

  // Whether the drawing of pose b differs visibly from that of pose a, with k device pixels per view unit.
  function visiblyMoved(a, b, k) {
    for (const ch in REACH) if (Math.abs(b[ch] - a[ch]) * REACH[ch] * k >= STILL_PX) return true;
    for (const ch in FADES) if (Math.abs(clamp01(b[ch]) - clamp01(a[ch])) * FADES[ch] >= STILL_OPACITY) return true;
    return false;
  }

  const MATH = Object.freeze({
    RESET, CHANNELS, SIDES, FLAIRS, targetPose, integrate, frameRate, nextDue, sleepBefore, isNight,
    greeting, bodyTransform, shadowOf, flexOf, bendPath, eyeShape, browShape, mouthShape, visiblyMoved,
  });

  // Static face layers and badges give way to the drawn face; the drawing holds still for the engine.
  const STYLE = `
#eyes, #smile, #love, #surprise, #spiral, #zzz, #dots { display: none !important; }
#drawing, #drawing * { animation: none !important; }
#drawing, #pet:hover #drawing, #pet:active #drawing { transform: none !important; }
#star { transition: none !important; }
body[data-state="excited"] #ring { display: block; }
`;

  function make(tag, attributes, parent) {
    const el = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, String(v));
    parent?.appendChild(el);
    return el;
  }

  // The engine owns these attributes, so what it wrote last is what they hold.
  const written = new WeakMap();
  function put(el, name, value) {
    let last = written.get(el);
    if (!last) written.set(el, (last = {}));
    if (last[name] === value) return;
    last[name] = value;
    el.setAttribute(name, value);
  }

  // The rounded numbers each attribute's text prints, as last written: a frame whose numbers
  // print the same makes no text at all. A moving mascot would otherwise make some seventy
  // short texts a frame, and WebKit's script engine holds such garbage for minutes.
  const printed = new WeakMap();
  const r2 = (v) => Math.round(v * 100) + 0;
  const r4 = (v) => Math.round(v * 10000) + 0;
  function changed(el, name, a, b = 0, c = 0, d = 0, e = 0, f = 0) {
    let slots = printed.get(el);
    if (!slots) printed.set(el, (slots = {}));
    const k = slots[name];
    if (k && k[0] === a && k[1] === b && k[2] === c && k[3] === d && k[4] === e && k[5] === f) return false;
    if (k) {
      k[0] = a; k[1] = b; k[2] = c; k[3] = d; k[4] = e; k[5] = f;
    } else {
      slots[name] = Float64Array.of(a, b, c, d, e, f);
    }
    return true;
  }
  // put for a text of one number printed with n2.
  function putN2(el, name, v) {
    if (changed(el, name, r2(v))) put(el, name, n2(v));
  }

  const hiddenLayer = (el) => !!el && (el.style?.display === 'none' || el.style?.visibility === 'hidden' ||
    el.getAttribute('display') === 'none' || el.getAttribute('visibility') === 'hidden');

  class TaviMotionEngine {
    #pose = { ...RESET };
    #velocity = Object.fromEntries(CHANNELS.map((ch) => [ch, 0]));
    #lag = 0;
    #lagVelocity = 0;
    #state = 'idle';
    #started = 0;
    #variants = new Map();
    #variant = 0;
    #gaze = [0, 0];
    #gazeAt = -Infinity;
    #drag = [0, 0];
    #armed = false;
    #sample = null;
    #nextBlink = 0;
    #blinkAt = -Infinity;
    #secondBlink = null;
    #glance = [0, 0];
    #nextGlance = 0;
    #clock = 0;
    #lastFrame = null;
    #visible = true;
    #halted = false;
    #rate = 0;
    #due = 0;
    #activeUntil = 0;
    #night = false;
    #nightCheck = 0;
    #raf = false;
    #timer = 0;
    #flex = 0;
    #ink = null;
    #frames = 0;
    #drawn = 0;
    #shown = null;
    #pixels = 0;
    #pixelsAt = -Infinity;
    #hookFailed = false;
    #reduced = null;
    #observer = null;
    #el = null;
    #path = '';
    #numbers = { eye: {}, brow: {}, mouth: {} };

    get pure() { return MATH; }
    // Frames computed since load, and those that changed the picture (for benchmarks).
    get frames() { return this.#frames; }
    get drawn() { return this.#drawn; }

    play(name) {
      name = typeof name === 'string' && name ? name : 'idle';
      const r = this.#pose.r;
      const folded = r > 180 || r < -180 ? r - 360 * Math.round(r / 360) : r;
      this.#pose = { ...this.#pose, r: folded };
      this.#lag = folded;
      this.#state = name;
      this.#started = this.#clock;
      const previous = this.#variants.get(name);
      this.#variant = previous === undefined ? (Math.floor(Math.random() * 3) + 1) % 3 : (previous + 1) % 3;
      this.#variants.set(name, this.#variant);
      this.#night = isNight(new Date().getHours());
      this.schedule();
    }

    schedule() {
      this.#due = 0;
      if (this.#timer) {
        clearTimeout(this.#timer);
        this.#timer = 0;
      }
      if (this.#halted || !this.#visible || document.hidden || this.#clear()) return;
      this.#request();
    }

    // A fully transparent mascot shows nothing, so it draws nothing; a change of look reschedules.
    #clear() {
      const { pet } = this.#el ?? {};
      return !!pet && pet.style.opacity !== '' && Number(pet.style.opacity) === 0;
    }

    // Device pixels per view unit of the drawing, read now and then (the look's size, the
    // embedded zoom and the screen's scale change it).
    #scale(now) {
      if (now - this.#pixelsAt < 1000 && this.#pixels) return this.#pixels;
      const { drawing } = this.#el;
      let size = 100;
      try { size = Number(window.lookData?.[1]) || 100; } catch { /* an unreadable look has the default size */ }
      const box = drawing.getBoundingClientRect?.().width || 0;
      const zoom = Number(document.documentElement.style.zoom) || 1;
      const css = Math.max(box, ((72 * size) / 100) * zoom, 1);
      const view = drawing.viewBox?.baseVal?.width || 337;
      this.#pixels = (css * (window.devicePixelRatio || 1)) / view;
      this.#pixelsAt = now;
      return this.#pixels;
    }

    gaze(x, y) {
      if (!Number.isFinite(x) || !Number.isFinite(y)) return;
      this.#gaze = [clamp(x, -1, 1), clamp(y, -1, 1)];
      this.#gazeAt = performance.now();
      this.schedule();
    }

    // A read-only view of the engine for tests and diagnostics.
    snapshot() {
      return {
        state: this.#state, variant: this.#variant, side: SIDES[this.#variant], flair: FLAIRS[this.#variant],
        clock: this.#clock, started: this.#started, pose: { ...this.#pose }, velocity: { ...this.#velocity },
        lag: this.#lag, rate: this.#rate, due: this.#due, halted: this.#halted, visible: this.#visible,
        waiting: this.#raf || !!this.#timer, drag: [...this.#drag], frames: this.#frames, drawn: this.#drawn,
      };
    }

    start() {
      const el = {
        pet: document.getElementById('pet'), drawing: document.getElementById('drawing'),
        star: document.getElementById('star'), outline: document.getElementById('outline'),
        eyes: document.getElementById('eyes'), accessory: document.getElementById('accessory'),
      };
      if (!el.pet || !el.drawing || !el.star) return;
      this.#el = el;
      this.#path = window.taviStyle?.STAR_PATH || el.outline?.getAttribute('d') || '';
      this.#build();
      this.#reduced = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
      this.#activeUntil = performance.now();
      this.#nextBlink = 2.2 + Math.random() * 4.1;
      this.#nextGlance = 0.65 + Math.random() * 2;
      this.#halted = !!window.paused;
      this.play(document.body.dataset.state || 'idle');
      this.#draw(this.#low(), performance.now());
      this.#install();
      this.#greet();
      this.schedule();
    }

    #build() {
      const { drawing, star, accessory } = this.#el;
      const style = document.createElement('style');
      style.textContent = STYLE;
      document.head.appendChild(style);
      const face = make('g', { id: 'face', fill: '#fff' });
      const cheeks = [126, 222].map((cx) => make('ellipse', { class: 'cheek', cx, cy: 182, rx: 16, ry: 9, fill: '#ff7b99', opacity: 0 }, face));
      const eyes = [0, 1].map(() => make('path', { class: 'eye' }, face));
      const mouth = make('path', { class: 'mouth', 'stroke-linejoin': 'round', opacity: 0 }, face);
      const tongue = make('ellipse', { class: 'tongue', cx: 175, cy: 198, rx: 0, ry: 0, fill: '#ff8399', opacity: 0 }, face);
      const brows = [0, 1].map(() => make('path', { class: 'brow', fill: 'none', 'stroke-width': 6, 'stroke-linecap': 'round', opacity: 0 }, face));
      star.insertBefore(face, accessory && accessory.parentNode === star ? accessory : null);
      const shadow = make('ellipse', { id: 'shadow', cx: 156, cy: 309, rx: 76, ry: 8, fill: '#182953', opacity: 0 });
      drawing.insertBefore(shadow, star);
      Object.assign(this.#el, { face, cheeks, eyeParts: eyes, mouth, tongue, brows, shadow });
    }

    #install() {
      const body = document.body;
      const { pet } = this.#el;
      const reschedule = () => this.schedule();

      if (window.MutationObserver) {
        // Follows states the page enters without its hook, and class changes such as `quiet`.
        this.#observer = new MutationObserver((records) => {
          const shown = body.dataset.state;
          if (shown && shown !== this.#state) this.play(shown);
          else if (records.some((r) => r.attributeName === 'class')) this.schedule();
        });
        this.#observer.observe(body, { attributes: true, attributeFilter: ['data-state', 'class'] });
        new MutationObserver(() => this.schedule()).observe(pet, { attributes: true, attributeFilter: ['style'] });
      }

      const pageMood = window.mood;
      window.mood = (name) => {
        if (window.paused || typeof name !== 'string' || !name) return;
        if ((this.#state === 'sleep' || this.#state === 'wake') && WAKING.has(name)) name = 'wake';
        if (name === this.#state && name !== 'idle' && this.#clock - this.#started < REPEAT_S) return;
        if (typeof pageMood !== 'function') {
          this.play(name);
          return;
        }
        this.#observer?.takeRecords();
        pageMood(name);
        const shown = body.dataset.state;
        // The page has the last word: it may still refuse, or show another state.
        const entered = this.#observer
          ? this.#observer.takeRecords().some((r) => r.attributeName === 'data-state')
          : shown === name;
        if (shown && (entered || shown !== this.#state)) this.play(shown);
      };

      const pagePause = window.pausePet;
      window.pausePet = (flag) => {
        if (typeof pagePause === 'function') pagePause(flag);
        this.#halted = typeof pagePause === 'function' ? !!window.paused : !!flag || document.hidden;
        this.schedule();
      };

      const pageMoved = window.petMoved;
      window.petMoved = (x, y, t, scale, dx, dy) => {
        const previous = this.#sample;
        const sample = [Number(x), Number(y), Number(t)];
        this.#sample = sample.every(Number.isFinite) ? sample : null;
        if (previous && this.#sample && this.#armed) {
          const gap = sample[2] - previous[2];
          const k = Number.isFinite(scale) && scale > 0 ? scale : 1;
          if (gap > 0 && gap < DRAG_GAP_MS) {
            this.#drag = [clamp((sample[0] - previous[0]) / k, -20, 20), clamp((sample[1] - previous[1]) / k, -20, 20)];
          }
        }
        this.#activeUntil = performance.now() + ACTIVE_MS;
        this.schedule();
        if (typeof pageMoved === 'function') return pageMoved(x, y, t, scale, dx, dy);
        return undefined;
      };

      const pageReset = window.resetMotion;
      window.resetMotion = () => {
        this.#armed = false;
        this.#sample = null;
        if (typeof pageReset === 'function') pageReset();
      };

      pet.addEventListener('pointerdown', (e) => {
        if (e.button !== 0) return;
        this.#armed = true;
        this.#sample = null;
      });
      pet.addEventListener('pointermove', (e) => {
        const box = pet.getBoundingClientRect();
        // Without layout (or before it) the window stands in for the button.
        const width = box.width || window.innerWidth || 1;
        const height = box.height || window.innerHeight || 1;
        const left = box.width ? box.left : 0;
        const top = box.height ? box.top : 0;
        this.#activeUntil = performance.now() + ACTIVE_MS;
        this.gaze(((e.clientX - left) / width) * 2 - 1, ((e.clientY - top) / height) * 2 - 1);
      });
      pet.addEventListener('pointerleave', () => this.gaze(0, 0));

      if (typeof window.IntersectionObserver === 'function') {
        new window.IntersectionObserver((entries) => {
          const last = entries[entries.length - 1];
          if (!last) return;
          this.#visible = last.isIntersecting;
          this.schedule();
        }).observe(pet);
      }
      document.addEventListener('visibilitychange', reschedule);
      window.addEventListener('pageshow', reschedule);
      window.addEventListener('storage', (e) => {
        if (e.key === 'look7') this.schedule();
      });
      const reduced = this.#reduced;
      if (reduced?.addEventListener) reduced.addEventListener('change', reschedule);
      else reduced?.addListener?.(reschedule);

      if (String(location.href).includes('hero62')) {
        const zoom = () => {
          const z = Math.min(2.7, window.innerHeight / 98, window.innerWidth / 100);
          if (Number.isFinite(z) && z > 0) document.documentElement.style.zoom = String(z);
        };
        zoom();
        window.addEventListener('resize', zoom);
      }
    }

    #greet() {
      let text;
      try { text = localStorage.getItem(GREETING_KEY); } catch { text = null; }
      const now = Date.now();
      const hour = new Date(now).getHours();
      this.#night = isNight(hour);
      const { record, mood } = greeting(text, now, hour, this.#state === 'idle' && !window.paused);
      if (record) {
        try { localStorage.setItem(GREETING_KEY, JSON.stringify(record)); } catch { /* greeting is a nicety */ }
      }
      if (mood) window.mood(mood);
    }

    // The look's speed: 0 normal, 1 slow, 2 off; anything unreadable counts as normal.
    #speed() {
      try {
        const look = window.lookData;
        return Array.isArray(look) ? look[3] : 0;
      } catch {
        return 0;
      }
    }

    #low() {
      return !!this.#reduced?.matches || this.#speed() === 2 || document.body.classList.contains('quiet');
    }

    #request() {
      if (this.#raf) return;
      this.#raf = true;
      requestAnimationFrame((now) => this.#frame(now));
    }

    #frame(now) {
      this.#raf = false;
      if (!this.#el || this.#halted || !this.#visible || document.hidden || this.#clear()) return;
      if (this.#due - (now + 1) > 0.01) {
        this.#request();
        return;
      }
      const dt = this.#lastFrame === null ? 1 / 60 : clamp((now - this.#lastFrame) / 1000, 0, 0.075);
      this.#lastFrame = now;
      const low = this.#low();
      this.#clock += this.#speed() === 1 ? 0.83 * dt : dt;
      const u = this.#clock;
      const t = u - this.#started;
      this.#blinkAndGlance(u);
      if (now >= this.#nightCheck) {
        this.#night = isNight(new Date().getHours());
        this.#nightCheck = now + 60000;
      }
      const target = targetPose(this.#state, t, u, this.#variant, {
        gaze: now - this.#gazeAt < GAZE_MS ? this.#gaze : [0, 0],
        glance: this.#glance, night: this.#night, blink: this.#blinkAt, drag: this.#drag, low,
      });
      const decay = 0.78 ** (60 * dt);
      const drag = this.#drag;
      for (let i = 0; i < 2; i++) drag[i] = Math.abs(drag[i] * decay) < 1e-4 ? 0 : drag[i] * decay;
      const motion = { pose: this.#pose, velocity: this.#velocity, lag: this.#lag, lagVelocity: this.#lagVelocity };
      const next = integrate(motion, target, dt, motion);
      this.#pose = next.pose;
      this.#velocity = next.velocity;
      this.#lag = next.lag;
      this.#lagVelocity = next.lagVelocity;
      this.#draw(low, now);
      this.#frames++;

      // A settled low-motion rest draws nothing until the next event.
      if (low && RESTING.has(this.#state) && t > 1) return;
      const active = now < this.#activeUntil;
      const rate = frameRate({ low, state: this.#state, active, sinceActivity: now - this.#activeUntil });
      if (!rate) {
        this.#rate = 0;
        this.#due = 0;
        this.#request();
        return;
      }
      this.#due = nextDue(this.#due, this.#rate, rate, now);
      this.#rate = rate;
      const wait = sleepBefore(this.#due, now);
      if (wait) {
        this.#timer = setTimeout(() => {
          this.#timer = 0;
          this.#request();
        }, wait);
      } else {
        this.#request();
      }
    }

    #hook(p, lagDiff, low) {
      try {
        window.mesh61?.({ ...p }, { ...this.#velocity }, lagDiff, low, this.#clock);
      } catch (e) {
        // A failing renderer leaves the vector star in charge.
        if (!this.#hookFailed) console.error('mesh61', e);
        this.#hookFailed = true;
      }
    }

    #blinkAndGlance(u) {
      if (u > this.#nextBlink) {
        this.#blinkAt = u;
        this.#nextBlink = u + 2.2 + Math.random() * 4.1;
        if (Math.random() < 0.19) this.#secondBlink = u + 0.22;
      }
      if (u > this.#nextGlance) {
        this.#glance = [Math.random() * 8 - 4, Math.random() * 5 - 2.5];
        this.#nextGlance = u + 0.65 + Math.random() * 2;
      }
      if (this.#secondBlink !== null && u >= this.#secondBlink) {
        this.#blinkAt = this.#secondBlink;
        this.#secondBlink = null;
      }
    }

    #draw(low, now) {
      const el = this.#el;
      const p = this.#pose;
      const lagDiff = clamp(this.#lag - p.r, -17, 17);
      const flex = flexOf(lagDiff, this.#velocity.s, low);
      const ink = el.eyes?.getAttribute('fill') || '#fff';
      // A frame that would draw the same picture as the last drawn one leaves the page alone;
      // the 3D renderer still gets the pose and makes its own choice.
      const shown = this.#shown;
      let hooked = false;
      if (shown && shown.low === low && shown.flex === flex && shown.ink === ink &&
        !visiblyMoved(shown.pose, p, this.#scale(now))) {
        this.#hook(p, lagDiff, low);
        // Unless the renderer has just handed the picture to the vector star, or taken it.
        if (hiddenLayer(el.star) === shown.hidden) return;
        hooked = true;
      }
      this.#drawn++;
      const size = Math.max(0.7, p.s);
      if (changed(el.star, 'transform', r2(PIVOT_X + p.x), r2(PIVOT_Y + p.y), r2(p.r), r4(1 / size ** 0.68), r4(size))) {
        put(el.star, 'transform', bodyTransform(p));
      }
      const shadow = shadowOf(p.y, low);
      if (changed(el.shadow, 'opacity', r4(shadow.opacity))) put(el.shadow, 'opacity', n4(shadow.opacity));
      putN2(el.shadow, 'rx', shadow.rx);
      if (!hooked) this.#hook(p, lagDiff, low);
      const hidden = hiddenLayer(el.star);
      const last = this.#shown;
      if (last) {
        Object.assign(last.pose, p);
        last.low = low;
        last.flex = flex;
        last.ink = ink;
        last.hidden = hidden;
      } else {
        this.#shown = { pose: { ...p }, low, flex, ink, hidden };
      }
      if (hidden) return;

      if (flex !== this.#flex && el.outline && this.#path) {
        this.#flex = flex;
        el.outline.setAttribute('d', bendPath(this.#path, flex));
      }

      if (ink !== this.#ink) {
        this.#ink = ink;
        el.face.setAttribute('fill', ink);
        el.mouth.setAttribute('stroke', ink);
        for (const brow of el.brows) brow.setAttribute('stroke', ink);
      }
      if (changed(el.face, 'transform', r2(p.gx), r2(p.gy))) put(el.face, 'transform', `translate(${n2(p.gx)} ${n2(p.gy)}) rotate(6 174 158)`);
      const { eye, brow, mouth } = this.#numbers;
      for (let i = 0; i < 2; i++) {
        const sign = i ? 1 : -1;
        const part = el.eyeParts[i];
        eyeNumbers(p, sign, eye);
        if (changed(part, 'transform', r2(eye.x), r2(eye.y), r2(eye.turn))) put(part, 'transform', eyeTransform(eye));
        if (changed(part, 'd', r2(eye.w), r2(eye.up), r2(eye.down))) put(part, 'd', eyePath(eye));
        browNumbers(p, sign, eye.x, brow);
        const line = el.brows[i];
        if (changed(line, 'd', r2(brow.x0), r2(brow.y0), r2(brow.x1), r2(brow.y1), r2(brow.x2), r2(brow.y2))) put(line, 'd', browPath(brow));
        putN2(line, 'opacity', brow.opacity);
      }
      const blush = 0.78 * clamp01(p.blush);
      for (const cheek of el.cheeks) putN2(cheek, 'opacity', blush);
      mouthNumbers(p, mouth);
      if (changed(el.mouth, 'd', r2(mouth.top), r2(mouth.bottom), r2(mouth.left), r2(mouth.right), r2(mouth.innerLeft), r2(mouth.innerRight))) {
        put(el.mouth, 'd', mouthPath(mouth));
      }
      putN2(el.mouth, 'stroke-width', mouth.width);
      putN2(el.mouth, 'opacity', mouth.opacity);
      putN2(el.tongue, 'cy', mouth.cy);
      putN2(el.tongue, 'rx', mouth.rx);
      putN2(el.tongue, 'ry', mouth.ry);
      putN2(el.tongue, 'opacity', mouth.tongue);
    }
  }

  const engine = new TaviMotionEngine();
  Object.defineProperty(window, 'taviMotion', { value: engine, configurable: true });
  engine.start();
})();
