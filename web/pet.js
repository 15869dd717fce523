// The mascot: look, pointer and keyboard handling, states with their timers, chimes, sparkles,
// notices, drops, fling reactions and dancing to media.
//
// Globals: pet, body, paused, lookData, mood, pausePet, quietChange, applyLook, applyOutfit,
// petMoved, resetMotion.
(() => {
  'use strict';
  const S = window.taviStyle;
  const pet = document.getElementById('pet');
  const body = document.body;
  const drawing = document.getElementById('drawing');
  const sky = document.getElementById('sky');
  const outline = document.getElementById('outline');
  const coat = document.getElementById('coat');
  const ring = document.getElementById('ring');
  const notice = document.getElementById('notice');
  const hideButton = document.getElementById('hide');
  const inked = ['smile', 'love', 'surprise', 'spiral'].map((id) => document.getElementById(id));
  const eyes = document.getElementById('eyes');
  const SVG = 'http://www.w3.org/2000/svg';
  // The chat's welcome frame: no host, no sounds, no dancing; gestures of its own.
  const embedded = String(location.href).includes('hero62');

  const DURATIONS = new Map(Object.entries({
    wake: 1450, curious: 1600, happy: 2100, excited: 2400, love: 1800, scared: 2400, surprised: 2400,
    proud: 1200, bonk: 1800, dizzy: 2450, thinking: 75000, listen: 30000, talk: 25000, done: 2400,
    shy: 2400, content: 2400, confused: 2400, offended: 2400, bored: 3200,
  }));
  const DEFAULT_DURATION = 2400;
  const BOREDOM = [86000, 26000, 296000, null];
  const SLEEP = [90000, 30000, 300000, null];
  const NOTICES = new Map([['done', 'Готово!'], ['listen', 'Слушаю…']]);
  const WAKING = new Set(['happy', 'love', 'content', 'curious']);
  const REPEAT_MS = 550;
  const STUDIO_HINT = 'Студия · правая кнопка мыши';
  const TEXT_FILE = /\.(txt|md|csv|json)$/i;
  const PICTURES = new Set(['image/png', 'image/jpeg', 'image/webp']);
  const OUTFIT_RANGES = [[1, 18], [0, 16777216], [45, 175], [0, 200], [0, 200]];
  const CHIMES = new Map([['happy', [610, 810]], ['wake', [290, 440]], ['proud', [520, 650, 780]], ['done', [720, 960]], ['bonk', [520, 350]]]);
  const PURR = [74, 78, 73, 81, 75];
  const PETTABLE = new Set(['idle', 'sleep', 'happy', 'curious', 'wake']);
  const RESTING = new Set(['sleep', 'bored', 'idle']);
  const FEELINGS = new Set(['offended', 'happy', 'shy', 'excited', 'thinking', 'confused', 'listen', 'curious', 'content', 'surprised']);
  const RATED_ANIMATIONS = new Set(['blink', 'float']);
  const SPARK_COLOURS = ['#ffe08b', '#fff', '#ffb957'];

  let paused = false;
  let look = null;
  let lastApplied = '';
  let state = null;
  let stateStarted = -Infinity;
  let stateTimer = 0;
  let boredTimer = 0;
  let noticeTimer = 0;
  let press = null;
  let dragged = false;
  let hinted = false;
  let holdTimer = 0; // embedded: a long press counts as a drag
  let moving = false; // embedded: the pointer has moved 4 px with the button held
  let lastClick = -Infinity;

  const now = () => performance.now();
  const sleepDelay = () => (look ? look[6] : 0);
  const reducedMotion = window.matchMedia?.('(prefers-reduced-motion: reduce)') ?? null;
  const lowMotion = () => body.classList.contains('quiet') || !!reducedMotion?.matches;

  function store(key, value) {
    try {
      if (value === undefined) return localStorage.getItem(key);
      localStorage.setItem(key, value);
    } catch { /* storage can be unavailable; the page still works */ }
    return null;
  }

  function host(command, args) {
    if (embedded) return Promise.reject('embedded');
    try {
      const bridge = window.taviHost;
      if (!bridge) return Promise.reject('host');
      return Promise.resolve(bridge.invoke(command, args));
    } catch (e) {
      return Promise.reject(String(e));
    }
  }

  const petAction = (action) => host('pet_action', { action }).catch(() => {});

  // The embedding page of the welcome frame is always of this page's own origin.
  function tellParent(message) {
    if (!embedded) return;
    try { window.parent.postMessage(message, location.origin); } catch { /* no parent to tell */ }
  }

  // Notices.
  function hideNotice() {
    clearTimeout(noticeTimer);
    noticeTimer = 0;
    notice.classList.remove('show');
  }

  function showNotice(text) {
    if (window.taviQuiet || paused) return;
    notice.textContent = text;
    notice.classList.add('show');
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(hideNotice, 1700);
  }

  // Chimes: a few short notes through one audio context, asleep between chimes.
  let audio = null;
  let lastChime = -Infinity;
  let suspendTimer = 0;

  function playNote(ctx, f, t, purr) {
    let osc = null;
    let gain = null;
    try {
      osc = ctx.createOscillator();
      gain = ctx.createGain();
      osc.type = purr ? 'triangle' : 'sine';
      osc.frequency.setValueAtTime(0.89 * f, t);
      osc.frequency.exponentialRampToValueAtTime(f, t + 0.055);
      gain.gain.setValueAtTime(0.0001, t);
      gain.gain.exponentialRampToValueAtTime(purr ? 0.075 : 0.033, t + 0.035);
      if (purr) {
        for (let n = 1; n <= 8; n++) gain.gain.linearRampToValueAtTime(n % 2 ? 0.02 : 0.065, t + 0.035 + n * 0.018);
      }
      gain.gain.exponentialRampToValueAtTime(0.0001, t + (purr ? 0.29 : 0.21));
      osc.connect(gain);
      gain.connect(ctx.destination);
      const o = osc;
      const g = gain;
      osc.onended = () => {
        try { o.disconnect(); g.disconnect(); } catch { /* already gone */ }
      };
      osc.start(t);
      osc.stop(t + 0.31);
    } catch {
      try { osc?.disconnect(); gain?.disconnect(); } catch { /* nothing to undo */ }
    }
  }

  function chime(name) {
    const notes = name === 'love' ? PURR : CHIMES.get(name);
    if (!notes || embedded || paused || window.taviQuiet || store('sounds11') === 'no') return;
    if (now() - lastChime < 800) return;
    lastChime = now();
    try {
      if (!audio || audio.state === 'closed') {
        const Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return;
        audio = new Context();
      }
      if (audio.state === 'suspended') Promise.resolve(audio.resume()).catch(() => {});
      const purr = name === 'love';
      const start = audio.currentTime;
      notes.forEach((f, i) => playNote(audio, f, start + i * (purr ? 0.19 : 0.075), purr));
    } catch {
      return;
    }
    clearTimeout(suspendTimer);
    suspendTimer = setTimeout(() => {
      try { Promise.resolve(audio?.suspend()).catch(() => {}); } catch { /* stays awake */ }
    }, 1500);
  }

  // Sparkles: nine glyphs circling the star once. The glyphs and their animations are made at
  // the first burst and replayed after: WebKit keeps memory for every animation ever made.
  const sparks = new Set();
  let burst = null;

  function sparkFrames(n) {
    const frames = [];
    for (let k = 0; k <= 38; k++) {
      const t = k / 38;
      const a = 6.283 * (n / 9 + 1.35 * t);
      const z = Math.sin(a);
      const r = (x) => +x.toFixed(3);
      frames.push({
        transform: `translate(${r(31 * Math.cos(a))}px, ${r(9 * z - 6 * t)}px) rotate(${r(260 * t)}deg) scale(${r(1 + 0.23 * z)})`,
        opacity: r(Math.min(9 * t, 1, 5 * (1 - t))),
      });
    }
    return frames;
  }

  function spark(n) {
    const glyph = document.createElement('i');
    glyph.className = 'spark';
    glyph.textContent = n % 2 ? '✦' : '★';
    glyph.style.fontSize = `${9 + (n % 3) * 3}px`;
    glyph.style.color = SPARK_COLOURS[n % 3];
    ring.appendChild(glyph);
    const animation = glyph.animate(sparkFrames(n), { duration: 1630, delay: 15 * n, fill: 'backwards' });
    animation.onfinish = () => { sparks.delete(animation); glyph.remove(); };
    return { glyph, animation };
  }

  function sparkle() {
    if (lowMotion() || typeof ring.animate !== 'function') return;
    try {
      if (burst) {
        ring.replaceChildren(...burst.map((b) => b.glyph));
        for (const { animation } of burst) {
          animation.currentTime = 0;
          animation.play();
        }
      } else {
        ring.replaceChildren();
        burst = [];
        for (let n = 0; n < 9; n++) burst.push(spark(n));
      }
      for (const { animation } of burst) sparks.add(animation);
    } catch {
      for (const a of sparks) try { a.cancel(); } catch { /* gone */ }
      sparks.clear();
      burst = null;
      ring.replaceChildren();
    }
  }

  // States.
  function enter(name) {
    clearTimeout(stateTimer);
    clearTimeout(boredTimer);
    stateTimer = boredTimer = 0;
    const delay = sleepDelay();
    if (name === 'idle' && BOREDOM[delay] != null) {
      boredTimer = setTimeout(() => {
        boredTimer = 0;
        if (state !== 'idle' || paused) return;
        window.mood('bored');
        clearTimeout(stateTimer);
        stateTimer = setTimeout(() => window.mood('sleep'), 3200);
      }, BOREDOM[delay]);
    }
    chime(name);
    if (name === 'bonk' || name === 'excited') sparkle();
    state = name;
    stateStarted = now();
    body.dataset.state = name;
    if (NOTICES.has(name)) showNotice(NOTICES.get(name));
    if (name === 'idle') {
      if (SLEEP[delay] != null) stateTimer = setTimeout(() => window.mood('sleep'), SLEEP[delay]);
    } else if (name !== 'sleep') {
      stateTimer = setTimeout(() => window.mood('idle'), DURATIONS.get(name) ?? DEFAULT_DURATION);
    }
  }

  function mood(name) {
    if (paused || typeof name !== 'string' || !name) return;
    if ((state === 'sleep' || state === 'wake') && WAKING.has(name)) name = 'wake';
    if (name === state && name !== 'idle' && now() - stateStarted < REPEAT_MS) return;
    enter(name);
  }

  // Fling reactions to the window's own movement.
  let armed = false;
  let sample = null;
  let turns = [];
  let coolUntil = -Infinity;

  function resetMotion() {
    sample = null;
    turns = [];
    armed = false;
  }

  function petMoved(x, y, t, scale, dx, dy) {
    if (!armed || paused) return;
    if (![x, y, t, scale, dx, dy].every(Number.isFinite) || scale <= 0) return;
    const previous = sample;
    sample = { x, y, t, dx, dy };
    const dt = previous ? t - previous.t : 0;
    if (!previous || dt > 200 || dt <= 0) {
      turns = [];
      return;
    }
    const a = (x - previous.x) / scale;
    const b = (y - previous.y) / scale;
    const length = Math.hypot(a, b);
    const speed = length / dt;
    if (speed < 0.48 || t < coolUntil) return;
    if (speed > 1.05 && dx < 22 && dy < 22 && (dx < previous.dx || dy < previous.dy)) {
      window.mood('bonk');
      coolUntil = t + 1800;
      turns = [];
      return;
    }
    turns = turns.filter((turn) => t - turn.t <= 1100);
    const last = turns.at(-1);
    if (!last || last.a * a + last.b * b < -0.35 * Math.hypot(last.a, last.b) * length) turns.push({ a, b, t });
    if (turns.length >= 4) {
      window.mood('dizzy');
      coolUntil = t + 2500;
      turns = [];
    }
  }

  // Pausing and quiet mode.
  function pausePet(flag) {
    const was = paused;
    paused = !!flag || document.hidden;
    body.classList.toggle('paused', paused);
    for (const a of sparks) try { if (paused) a.pause(); else a.play(); } catch { /* finished */ }
    if (paused) {
      clearTimeout(stateTimer);
      clearTimeout(holdTimer);
      stateTimer = holdTimer = 0;
      hideNotice();
    } else if (was) {
      window.mood('idle');
    }
  }

  function quietChange() {
    if (window.taviQuiet) hideNotice();
  }

  // Looks.
  const skinKind = (skin) => S.SKIN_TABLE?.[skin] ?? {
    name: S.SKINS[skin],
    overlay: skin === 1 || skin === 2 ? `${S.SKINS[skin]}.png` : null,
    x2: S.SKINS[skin] === 'pearl' ? 0.9 : 0.3,
  };
  const asset = (name) => (S.asset ? S.asset(name) : name);

  // Stops are changed in place where the count allows, so that colours cross-fade.
  function setGradient(colour, skin) {
    const stops = S.gradientStops(colour, skin);
    if (sky.children.length !== stops.length) {
      sky.replaceChildren(...stops.map(() => document.createElementNS(SVG, 'stop')));
    }
    stops.forEach(({ offset, color }, i) => {
      sky.children[i].setAttribute('offset', String(offset));
      sky.children[i].setAttribute('stop-color', color);
    });
    sky.setAttribute('x2', String(skinKind(skin).x2));
  }

  function playbackRates() {
    const rate = look && look[3] === 1 ? 0.5 : 1;
    try {
      for (const a of document.getAnimations?.() ?? []) {
        if (RATED_ANIMATIONS.has(a.animationName) && a.playbackRate !== rate) a.playbackRate = rate;
      }
    } catch { /* no animation interface */ }
  }

  function applyLook(v) {
    if (!S.validLook(v) || JSON.stringify(v) === lastApplied) return;
    const previous = look;
    look = v.slice();
    lastApplied = JSON.stringify(look);
    const [colour, size, tone, speed, , skin, delay, width, halo] = look;
    const kind = skinKind(skin);
    setGradient(colour, skin);
    outline.setAttribute('stroke-width', String(width));
    body.dataset.skin = kind.name;
    if (kind.overlay) coat.setAttribute('href', asset(kind.overlay));
    else coat.removeAttribute('href');
    drawing.style.filter = 'drop-shadow(0 3px 4px #071a432e)' +
      (halo > 0 ? ` drop-shadow(0 0 ${+(halo * 0.23).toFixed(2)}px ${S.hex(colour)}bb)` : '');
    const ink = S.ink(colour);
    eyes.setAttribute('fill', ink);
    for (const layer of inked) layer.setAttribute('stroke', ink);
    pet.style.transform = `scale(${size / 100})`;
    pet.style.opacity = String(tone / 100);
    body.classList.toggle('quiet', speed === 2);
    if (!paused && (state === null || !previous || previous[6] !== delay)) window.mood('idle');
    playbackRates();
  }

  function applyOutfit(values) {
    if (!Array.isArray(values) || values.length < 9 || (values.length - 9) % 5) return;
    for (let i = 9; i < values.length; i++) {
      const [lo, hi] = OUTFIT_RANGES[(i - 9) % 5];
      if (!Number.isInteger(values[i]) || values[i] < lo || values[i] > hi) return;
    }
    applyLook(values.slice(0, 9));
  }

  const defaultLook = embedded ? Object.assign(S.DEFAULT_LOOK.slice(), { 5: 1 }) : S.DEFAULT_LOOK;
  const storedLook = () => S.loadLook(localStorage, defaultLook);

  // The welcome frame's title first teaches the gestures, then names the studio.
  function learned() {
    if (embedded) pet.title = 'Студия Тави';
  }

  // Press, drag and click.

  pet.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    press = { x: e.screenX, y: e.screenY };
    dragged = false;
    moving = false;
    try { pet.setPointerCapture(e.pointerId); } catch { /* synthetic or lost pointer */ }
    sample = null;
    turns = [];
    armed = true;
    if (embedded) {
      clearTimeout(holdTimer);
      holdTimer = setTimeout(() => {
        holdTimer = 0;
        if (!press) return;
        dragged = true;
        learned();
        window.mood('content');
      }, 520);
    }
  });

  // Petting: strokes with no button held add up to a purr.
  let strokeTotal = 0;
  let lastStroke = -Infinity;
  let lastPoint = null;

  function stroke(e) {
    const point = { x: e.screenX, y: e.screenY };
    const length = lastPoint ? Math.hypot(point.x - lastPoint.x, point.y - lastPoint.y)
      : Math.hypot(e.movementX || 0, e.movementY || 0);
    lastPoint = point;
    if (e.buttons || paused || !PETTABLE.has(state)) return;
    const t = now();
    if (t - lastStroke > 900) strokeTotal = 0;
    lastStroke = t;
    strokeTotal += Math.min(10, length);
    if (strokeTotal > 126) {
      strokeTotal = 0;
      learned();
      window.mood('love');
    }
  }

  pet.addEventListener('pointermove', (e) => {
    if (press && (e.buttons & 1)) {
      lastPoint = { x: e.screenX, y: e.screenY };
      if (!moving && Math.hypot(e.screenX - press.x, e.screenY - press.y) < 4) return;
      dragged = true;
      if (!embedded) {
        press = null;
        petAction('drag');
        return;
      }
      if (!moving) {
        moving = true;
        clearTimeout(holdTimer);
        holdTimer = 0;
        learned();
      }
      window.petMoved(e.screenX, e.screenY, now(), 1, 50, 50);
      if (state !== 'dizzy' && state !== 'love') window.mood('love');
      return;
    }
    stroke(e);
  });
  for (const type of ['pointerup', 'pointercancel']) {
    pet.addEventListener(type, () => {
      press = null;
      clearTimeout(holdTimer);
      holdTimer = 0;
    });
  }
  pet.addEventListener('pointerleave', () => { lastPoint = null; });

  pet.addEventListener('click', (e) => {
    if (e.detail !== 0 && dragged) return;
    if (embedded) {
      const t = now();
      const quick = t - lastClick < 400;
      lastClick = t;
      learned();
      window.mood(quick ? 'excited' : state === 'sleep' ? 'wake' : 'happy');
      return;
    }
    petAction('open');
    window.mood('happy');
  });
  pet.addEventListener('dblclick', () => {
    window.mood('excited');
    tellParent('openStudio');
  });
  document.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (e.target !== hideButton) petAction('look');
  });
  hideButton.addEventListener('click', (e) => {
    e.stopPropagation();
    petAction('hide');
  });

  // Hover.
  pet.addEventListener('pointerenter', (e) => {
    lastPoint = { x: e.screenX, y: e.screenY };
    if (embedded) {
      if (state === 'idle') window.mood('curious');
      return;
    }
    if (state === 'sleep') window.mood('wake');
    else if (state === 'idle') window.mood('curious');
    if (Math.hypot(e.movementX || 0, e.movementY || 0) > 60) window.mood('scared');
    if (!hinted) {
      hinted = true;
      if (!store('tip10')) {
        showNotice(STUDIO_HINT);
        store('tip10', '1');
      }
    }
  });

  // File drops.
  function read(file, asText) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      if (asText) reader.readAsText(file);
      else reader.readAsDataURL(file);
    });
  }

  async function dropFile(file) {
    const asText = TEXT_FILE.test(file.name || '') && file.size <= 40000;
    if (!asText && !(PICTURES.has(file.type) && file.size <= 1000000)) {
      showNotice('Текст или фото до 1 МБ');
      return;
    }
    try {
      const data = await read(file, asText);
      if (typeof data !== 'string' || (asText && data.length > 11000)) throw new Error('length');
      await host('drop_preview', { data });
      window.mood('proud');
    } catch {
      showNotice('Проверь файл и вход');
    }
  }

  // The welcome frame takes no files, but a dropped file must not replace the page either.
  const carriesData = (e) => !!e.dataTransfer;
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (e) => {
      if (!carriesData(e)) return;
      e.preventDefault();
      if (embedded) e.dataTransfer.dropEffect = 'none';
      else body.classList.add('over');
    });
  }
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget || !document.documentElement.contains(e.relatedTarget)) body.classList.remove('over');
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    body.classList.remove('over');
    if (embedded) return;
    const file = e.dataTransfer?.files?.[0];
    if (!file) return;
    if (pet.contains(e.target)) window.mood('surprised');
    dropFile(file);
  });

  // Dancing while media plays.
  let danceTimer = 0;
  let asking = false;

  const danceEnabled = () => !embedded && !paused && !document.hidden && !reducedMotion?.matches && store('dance74') === 'yes';

  function pollMedia() {
    clearTimeout(danceTimer);
    danceTimer = 0;
    if (!danceEnabled()) {
      body.classList.remove('dance74');
      return;
    }
    if (asking) return;
    asking = true;
    host('music74').then((playing) => !!playing, () => false).then((playing) => {
      asking = false;
      const on = playing && danceEnabled();
      if (on !== body.classList.contains('dance74')) {
        body.classList.toggle('dance74', on);
        if (RESTING.has(state)) window.mood('idle');
      }
      if (on) {
        clearTimeout(boredTimer);
        boredTimer = 0;
        if (state === 'idle') {
          clearTimeout(stateTimer);
          stateTimer = 0;
        }
      }
      if (danceEnabled()) {
        clearTimeout(danceTimer);
        danceTimer = setTimeout(pollMedia, 4000);
      }
    });
  }

  // Any real change of the body's classes may enable or disable dancing; the poll's own
  // dance74 toggle is not one.
  const classes = (text) => new Set(String(text || '').split(/\s+/).filter((c) => c && c !== 'dance74'));
  new MutationObserver((records) => {
    const before = classes(records[0].oldValue);
    const after = classes(body.className);
    if (before.size !== after.size || [...after].some((c) => !before.has(c))) pollMedia();
  }).observe(body, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
  reducedMotion?.addEventListener?.('change', pollMedia);

  // The embedding page may ask for a few states, from its own origin only.
  if (embedded) {
    window.addEventListener('message', (e) => {
      if (e.origin !== location.origin) return;
      const name = e.data && typeof e.data === 'object' ? e.data.feel59 : null;
      if (typeof name === 'string' && FEELINGS.has(name)) window.mood(name);
    });
  }

  // Page events.
  window.addEventListener('storage', (e) => {
    if (e.key === 'look7') applyLook(storedLook());
    if (e.key === 'dance74') pollMedia();
  });
  document.addEventListener('visibilitychange', () => {
    window.pausePet(document.hidden);
    pollMedia();
  });
  // CSS animations start again whenever their rules change; each new one gets the look's pace.
  document.addEventListener('animationstart', (e) => {
    if (RATED_ANIMATIONS.has(e.animationName)) playbackRates();
  });

  Object.defineProperty(window, 'pet', { value: pet, configurable: true });
  Object.defineProperty(window, 'body', { value: body, configurable: true });
  Object.defineProperty(window, 'paused', { get: () => paused, configurable: true });
  Object.defineProperty(window, 'lookData', { get: () => (look ? look.slice() : null), configurable: true });
  Object.assign(window, { mood, pausePet, quietChange, applyLook, applyOutfit, petMoved, resetMotion });

  if (embedded) {
    hideButton.remove();
    pet.title = 'Нажми, погладь или удерживай';
  }
  outline.setAttribute('d', S.STAR_PATH);
  paused = document.hidden;
  body.classList.toggle('paused', paused);
  applyLook(storedLook());
  if (!state) enter('idle');
  if (paused) { clearTimeout(stateTimer); stateTimer = 0; }
  pollMedia();

  // Without the renderer and the motion engine the vector star is the first frame; with them
  // the renderer reveals the button, and this is the fallback.
  new MutationObserver((records, observer) => {
    if (pet.hasAttribute('data-loading63')) return;
    observer.disconnect();
    tellParent('taviPetReady');
  }).observe(pet, { attributes: true, attributeFilter: ['data-loading63'] });
  const reveal = () => pet.removeAttribute('data-loading63');
  requestAnimationFrame(() => {
    if (typeof window.mesh61 !== 'function' || !window.taviMotion) reveal();
  });
  setTimeout(reveal, 10000);
})();
