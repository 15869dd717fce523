// The mascot: look, pointer and keyboard handling, states with their timers, notices and drops.
(() => {
  'use strict';
  const S = window.taviStyle;
  const pet = document.getElementById('pet');
  const body = document.body;
  const drawing = document.getElementById('drawing');
  const sky = document.getElementById('sky');
  const outline = document.getElementById('outline');
  const coat = document.getElementById('coat');
  const notice = document.getElementById('notice');
  const hideButton = document.getElementById('hide');
  const inked = ['smile', 'love', 'surprise', 'spiral'].map((id) => document.getElementById(id));
  const eyes = document.getElementById('eyes');
  const SVG = 'http://www.w3.org/2000/svg';

  const DURATIONS = {
    wake: 1450, curious: 1600, happy: 2100, excited: 2400, love: 1800, scared: 2400, surprised: 2400,
    proud: 1200, bonk: 1800, dizzy: 2450, thinking: 75000, listen: 30000, talk: 25000, done: 2400,
    shy: 2400, content: 2400, confused: 2400, offended: 2400, bored: 3200,
  };
  const DEFAULT_DURATION = 2400;
  const BOREDOM = [86000, 26000, 296000, null];
  const SLEEP = [90000, 30000, 300000, null];
  const NOTICES = { done: 'Готово!', listen: 'Слушаю…' };
  const WAKING = new Set(['happy', 'love', 'content', 'curious']);
  const REPEAT_MS = 550;
  const STUDIO_HINT = 'Студия · правая кнопка мыши';
  const TEXT_FILE = /\.(txt|md|csv|json)$/i;
  const PICTURES = new Set(['image/png', 'image/jpeg', 'image/webp']);
  const OUTFIT_RANGES = [[1, 18], [0, 16777216], [45, 175], [0, 200], [0, 200]];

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

  const now = () => performance.now();
  const sleepDelay = () => (look ? look[6] : 0);

  function store(key, value) {
    try {
      if (value === undefined) return localStorage.getItem(key);
      localStorage.setItem(key, value);
    } catch { /* storage can be unavailable; the page still works */ }
    return null;
  }

  function host(command, args) {
    try {
      const bridge = window.taviHost;
      if (!bridge) return Promise.reject('host');
      return Promise.resolve(bridge.invoke(command, args));
    } catch (e) {
      return Promise.reject(String(e));
    }
  }

  const petAction = (action) => host('pet_action', { action }).catch(() => {});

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
    state = name;
    stateStarted = now();
    body.dataset.state = name;
    if (NOTICES[name]) showNotice(NOTICES[name]);
    if (name === 'idle') {
      if (SLEEP[delay] != null) stateTimer = setTimeout(() => window.mood('sleep'), SLEEP[delay]);
    } else if (name !== 'sleep') {
      stateTimer = setTimeout(() => window.mood('idle'), DURATIONS[name] ?? DEFAULT_DURATION);
    }
  }

  function mood(name) {
    if (paused || typeof name !== 'string' || !name) return;
    if ((state === 'sleep' || state === 'wake') && WAKING.has(name)) name = 'wake';
    if (name === state && name !== 'idle' && now() - stateStarted < REPEAT_MS) return;
    enter(name);
  }

  // Pausing and quiet mode.
  function pausePet(flag) {
    const was = paused;
    paused = !!flag || document.hidden;
    body.classList.toggle('paused', paused);
    if (paused) {
      clearTimeout(stateTimer);
      stateTimer = 0;
      hideNotice();
    } else if (was) {
      window.mood('idle');
    }
  }

  function quietChange() {
    if (window.taviQuiet) hideNotice();
  }

  // Looks.
  function setGradient(colour, skin) {
    while (sky.firstChild) sky.firstChild.remove();
    for (const { offset, color } of S.gradientStops(colour, skin)) {
      const stop = document.createElementNS(SVG, 'stop');
      stop.setAttribute('offset', String(offset));
      stop.setAttribute('stop-color', color);
      sky.appendChild(stop);
    }
    sky.setAttribute('x2', S.SKINS[skin] === 'pearl' ? '0.9' : '0.3');
  }

  function applyLook(v) {
    if (!S.validLook(v) || JSON.stringify(v) === lastApplied) return;
    const previous = look;
    look = v.slice();
    lastApplied = JSON.stringify(look);
    const [colour, size, tone, speed, , skin, delay, width, halo] = look;
    const skinName = S.SKINS[skin];
    setGradient(colour, skin);
    outline.setAttribute('stroke-width', String(width));
    body.dataset.skin = skinName;
    if (skinName === 'glass' || skinName === 'plush') coat.setAttribute('href', `${skinName}.png`);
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
  }

  function applyOutfit(values) {
    if (!Array.isArray(values) || values.length < 9 || (values.length - 9) % 5) return;
    for (let i = 9; i < values.length; i++) {
      const [lo, hi] = OUTFIT_RANGES[(i - 9) % 5];
      if (!Number.isInteger(values[i]) || values[i] < lo || values[i] > hi) return;
    }
    applyLook(values.slice(0, 9));
  }

  // Press, drag and click.
  pet.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    press = { x: e.screenX, y: e.screenY };
    dragged = false;
    try { pet.setPointerCapture(e.pointerId); } catch { /* synthetic or lost pointer */ }
  });
  pet.addEventListener('pointermove', (e) => {
    if (!press || !(e.buttons & 1)) return;
    if (Math.hypot(e.screenX - press.x, e.screenY - press.y) < 4) return;
    dragged = true;
    press = null;
    petAction('drag');
  });
  for (const type of ['pointerup', 'pointercancel']) pet.addEventListener(type, () => { press = null; });
  pet.addEventListener('click', (e) => {
    if (e.detail !== 0 && dragged) return;
    petAction('open');
    window.mood('happy');
  });
  pet.addEventListener('dblclick', () => window.mood('excited'));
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

  const carriesData = (e) => !!e.dataTransfer;
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (e) => {
      if (!carriesData(e)) return;
      e.preventDefault();
      body.classList.add('over');
    });
  }
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget || !document.documentElement.contains(e.relatedTarget)) body.classList.remove('over');
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    body.classList.remove('over');
    const file = e.dataTransfer?.files?.[0];
    if (!file) return;
    if (pet.contains(e.target)) window.mood('surprised');
    dropFile(file);
  });

  // Page events.
  window.addEventListener('storage', (e) => {
    if (e.key === 'look7') applyLook(S.loadLook(localStorage));
  });
  document.addEventListener('visibilitychange', () => window.pausePet(document.hidden));

  Object.defineProperty(window, 'pet', { value: pet, configurable: true });
  Object.defineProperty(window, 'body', { value: body, configurable: true });
  Object.defineProperty(window, 'paused', { get: () => paused, configurable: true });
  Object.defineProperty(window, 'lookData', { get: () => (look ? look.slice() : null), configurable: true });
  Object.assign(window, { mood, pausePet, quietChange, applyLook, applyOutfit });

  outline.setAttribute('d', S.STAR_PATH);
  paused = document.hidden;
  body.classList.toggle('paused', paused);
  applyLook(S.loadLook(localStorage));
  if (!state) enter('idle');
  if (paused) { clearTimeout(stateTimer); stateTimer = 0; }

  // The vector star is the first frame; the renderer, when present, draws over it.
  let shown = false;
  const reveal = () => {
    if (shown) return;
    shown = true;
    pet.removeAttribute('data-loading63');
  };
  requestAnimationFrame(reveal);
  setTimeout(reveal, 10000);
})();
