// The appearance studio: edits the look vector and the panel style, stores every change and
// hands it to the mascot through the host. The chat's embedded copy (the root element has
// data-embedded) makes no host calls and talks to its embedding page instead.
//
// Globals: lookData.
(() => {
  'use strict';
  const S = window.taviStyle;
  const root = document.documentElement;
  const embedded = root.hasAttribute('data-embedded');

  const SLIDERS = [
    { id: 'size', field: 1, label: 'Размер' },
    { id: 'tone', field: 2, label: 'Непрозрачность' },
    { id: 'outline', field: 7, label: 'Толщина контура', relative: true },
    { id: 'halo', field: 8, label: 'Свечение', relative: true },
  ];
  const OPTIONS = [
    { id: 'speed', field: 3, label: 'Движение', values: ['Обычное', 'Медленное', 'Выкл.'] },
    { id: 'sleep', field: 6, label: 'Засыпать через', values: ['90 сек', '30 сек', '5 мин', 'Никогда'] },
  ];
  const SCHEMES = [['auto', 'Авто'], ['color', 'Цветное'], ['mono', 'Монохром']];
  const THEME_KEYS = embedded ? ['silverPet', 'interface8', 'clear8'] : ['silverPet', 'interface8', 'macStyle15', 'clear8'];
  // The chat's own mascot wears glass until told otherwise; its studio starts from the same look.
  const DEFAULT = embedded ? Object.assign(S.DEFAULT_LOOK.slice(), { 5: 1 }) : S.DEFAULT_LOOK.slice();

  // ---- Storage and host: failures are ignored, the mascot still gets the values.

  const read = (key) => { try { return localStorage.getItem(key); } catch { return null; } };
  const write = (key, value) => { try { localStorage.setItem(key, value); } catch { /* full or blocked */ } };
  const remove = (key) => { try { localStorage.removeItem(key); } catch { /* blocked */ } };

  function host(action, values) {
    if (embedded) return Promise.resolve(null);
    try {
      const args = values === undefined ? { action } : { action, values };
      return Promise.resolve(window.taviHost.invoke('panel_action', args)).catch(() => null);
    } catch {
      return Promise.resolve(null);
    }
  }

  // ---- State.

  const v = S.loadLook(localStorage, DEFAULT);
  v[4] = 0;
  let layers = [];
  let pending = 0;
  let drawnTiles = '';

  // ---- The document.

  function el(tag, props = {}, children = []) {
    const node = document.createElement(tag);
    for (const [k, value] of Object.entries(props)) {
      if (k === 'text') node.textContent = value;
      else if (k === 'on') for (const [type, f] of Object.entries(value)) node.addEventListener(type, f);
      else if (k in node && typeof value !== 'string') node[k] = value;
      else node.setAttribute(k, value);
    }
    node.append(...children);
    return node;
  }
  const svg = (props) => {
    const node = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    node.setAttribute('viewBox', '-12 -12 337 334');
    node.setAttribute('aria-hidden', 'true');
    for (const [k, value] of Object.entries(props)) node.setAttribute(k, value);
    return node;
  };
  const section = (title, ...children) => el('section', { class: 'group' }, [el('h2', { text: title }), ...children]);

  function mark(node, on) {
    node.classList.toggle('on', on);
    node.setAttribute('aria-pressed', String(on));
  }

  const buddy = svg({ id: 'buddy' });
  const header = el('header', { id: 'head' }, [
    buddy,
    el('h1', { text: 'Студия Тави' }),
    el('button', { id: 'close', type: 'button', 'aria-label': 'Закрыть', title: 'Закрыть', text: '×', on: { click: finish } }),
  ]);

  const preview = el('section', { id: 'preview' }, [
    el('div', { class: 'bar' }, [
      el('div', { class: 'views' }, [
        el('button', { id: 'orbit', type: 'button', text: 'Объём' }),
        el('button', { id: 'front', type: 'button', text: 'Как на экране' }),
      ]),
      el('div', { class: 'zoom' }, [
        el('button', { id: 'far', type: 'button', text: '−', 'aria-label': 'Отдалить' }),
        el('span', { id: 'pct', text: '100 %' }),
        el('button', { id: 'near', type: 'button', text: '+', 'aria-label': 'Приблизить' }),
        el('button', { id: 'homePose', type: 'button', text: '↺', 'aria-label': 'Исходный вид' }),
      ]),
    ]),
    el('div', { id: 'surface', tabindex: '0', role: 'img', 'aria-label': 'Вращение Тави мышью или стрелками' }),
    el('p', { id: 'hint' }),
  ]);

  // Colour: seven presets, the custom picker and the hex field.
  const swatches = S.PRESETS.map((colour, i) => el('button', {
    type: 'button', class: 'swatch', title: S.PRESET_NAMES[i], 'aria-label': S.PRESET_NAMES[i],
    style: `background:${S.hex(colour)};color:${S.ink(colour)}`,
    on: { click: () => set(0, colour) },
  }));
  const picker = el('input', { type: 'color', id: 'picker', 'aria-label': 'Палитра', on: { input: () => pick(picker.value) } });
  const custom = el('label', { class: 'swatch custom', title: 'Палитра' }, [picker]);
  const hexField = el('input', {
    id: 'hex', type: 'text', maxlength: '7', spellcheck: 'false', autocomplete: 'off', 'aria-label': 'HEX', placeholder: 'HEX',
    on: {
      input: () => pick(hexField.value),
      focus: () => hexField.select(),
      blur: () => { hexField.value = S.hex(v[0]).toUpperCase(); },
      keydown: (e) => { if (e.key === 'Enter') hexField.blur(); },
    },
  });
  function pick(text) {
    const colour = S.parseHex(text);
    if (colour !== null) set(0, colour);
  }

  const tiles = S.SKIN_TABLE.map((skin, i) => el('button', {
    type: 'button', class: 'tile', title: skin.label, on: { click: () => set(5, i) },
  }, [svg({ class: 'tilePreview' }), el('span', { text: skin.label })]));

  const sliders = new Map(SLIDERS.map((s) => {
    const [min, max] = S.RANGES[s.field];
    const input = el('input', { type: 'range', id: s.id, min: String(min), max: String(max), step: '1', 'aria-label': s.label });
    input.addEventListener('input', () => set(s.field, Number(input.value)));
    const out = el('output', { for: s.id });
    return [s.id, { ...s, min, max, input, out, row: el('label', { class: 'slider' }, [el('span', { text: s.label }), input, out]) }];
  }));
  const sliderRow = (id) => sliders.get(id).row;

  const options = OPTIONS.map((o) => ({
    ...o,
    buttons: o.values.map((text, value) => el('button', { type: 'button', text, on: { click: () => set(o.field, value) } })),
  }));
  const optionGroup = (id) => {
    const o = options.find((x) => x.id === id);
    return section(o.label, el('div', { class: 'choices', role: 'group', 'aria-label': o.label }, o.buttons));
  };

  // Panel style: stored keys read back by the shared theme of every window.
  const scheme = el('div', { id: 'scheme', class: 'choices', role: 'group' }, SCHEMES.map(([value, text]) => el('button', {
    type: 'button', 'data-value': value, text,
    on: { click: () => { write('interface8', value); window.applyTheme?.(); } },
  })));
  const toggle = (id, text, flip) => el('button', {
    type: 'button', id, class: 'switch', text,
    on: { click: () => { write(id, flip()); window.applyTheme?.(); } },
  });
  const danceButton = el('button', { type: 'button', id: 'dance74', class: 'switch', on: { click: dance } });
  function dance() {
    write('dance74', read('dance74') === 'yes' ? 'no' : 'yes');
    paintDance();
  }
  function paintDance() {
    const on = read('dance74') === 'yes';
    danceButton.textContent = `Танцевать под музыку · ${on ? 'Вкл' : 'Выкл'}`;
    mark(danceButton, on);
  }

  const lookPanel = el('div', { id: 'lookPanel', role: 'tabpanel' }, [
    section('Цвет', el('div', { class: 'swatches' }, [...swatches, custom, hexField])),
    section('Материал', el('div', { class: 'tiles' }, tiles)),
    sliderRow('size'),
    sliderRow('tone'),
  ]);
  const uiPanel = el('div', { id: 'uiPanel', role: 'tabpanel' }, [
    section(embedded ? 'Оформление студии' : 'Оформление виджета', scheme,
      el('p', { class: 'note', text: 'В режиме «Авто» тёмная тема включает чёрно-белые кнопки и значки.' }),
      toggle('silverPet', 'Монохромный маскот', () => (read('silverPet') === 'on' ? 'off' : 'on')),
      toggle('clear8', 'Прозрачные панели', () => (read('clear8') === 'off' ? 'on' : 'off'))),
    ...(embedded ? [] : [section('Музыка', danceButton)]),
    optionGroup('speed'),
    optionGroup('sleep'),
    sliderRow('outline'),
    sliderRow('halo'),
  ]);
  const tabs = [
    [el('button', { type: 'button', role: 'tab', id: 'tabLook', text: 'Внешность' }), lookPanel],
    [el('button', { type: 'button', role: 'tab', id: 'tabUi', text: embedded ? 'Поведение' : 'Интерфейс' }), uiPanel],
  ];
  function selectTab(index) {
    tabs.forEach(([tab, panel], i) => {
      tab.setAttribute('aria-selected', String(i === index));
      tab.classList.toggle('on', i === index);
      panel.hidden = i !== index;
    });
  }
  tabs.forEach(([tab], i) => tab.addEventListener('click', () => selectTab(i)));

  const footer = el('footer', {}, [
    el('button', { type: 'button', id: 'reset', text: 'Сбросить всё', on: { click: reset } }),
    el('button', { type: 'button', id: 'done', class: 'primary', text: 'Готово', on: { click: finish } }),
  ]);

  document.body.append(el('main', { id: 'studio' }, [
    header,
    el('div', { class: 'columns' }, [
      preview,
      el('section', { id: 'controls' }, [el('div', { class: 'tabs', role: 'tablist' }, tabs.map(([tab]) => tab)), lookPanel, uiPanel]),
    ]),
    footer,
  ]));

  // ---- Painting.

  function paint() {
    window.renderStudio?.();
    const [colour, , , , , skin, , outline] = v;
    const hex = S.hex(colour);
    if (document.activeElement !== hexField) hexField.value = hex.toUpperCase();
    picker.value = hex;
    root.style.setProperty('--look', hex);
    root.style.setProperty('--look-ink', S.ink(colour));
    mark(custom, !S.PRESETS.includes(colour));
    swatches.forEach((b, i) => {
      const on = S.PRESETS[i] === colour;
      mark(b, on);
      b.textContent = on ? '✓' : '';
    });
    tiles.forEach((t, i) => mark(t, i === skin));
    for (const o of options) o.buttons.forEach((b, value) => mark(b, v[o.field] === value));
    for (const s of sliders.values()) {
      const value = v[s.field];
      s.input.value = String(value);
      s.out.textContent = `${s.relative ? Math.round(((value - s.min) / (s.max - s.min)) * 100) : value} %`;
    }
    const drawn = `${colour},${skin},${outline}`;
    if (drawn !== drawnTiles) {
      drawnTiles = drawn;
      tiles.forEach((t, i) => S.drawStar(t.firstChild, { colour, skin: i, outline }, `tileSky${i}`));
      S.drawStar(buddy, { colour, skin: 0, outline: 10 }, 'buddySky');
    }
  }

  // ---- Saving: several changes within one frame are stored and sent once.

  function set(field, value) {
    if (v[field] === value) return;
    v[field] = value;
    requestSave();
  }

  function save() {
    cancelAnimationFrame(pending);
    pending = 0;
    paint();
    write('outfit9', JSON.stringify(layers));
    write('look7', JSON.stringify(v));
    return host('apply', v.concat(layers.flat()));
  }

  function requestSave() {
    if (embedded) {
      save();
    } else if (!pending) {
      // A frame whose save was already flushed by closing does nothing.
      const frame = requestAnimationFrame(() => { if (pending === frame) save(); });
      pending = frame;
    }
  }

  // A pending save goes out first: the host destroys this window on close.
  let closing = false;
  async function finish() {
    if (closing) return;
    closing = true;
    try {
      if (pending) await save();
      if (embedded) window.parent.postMessage('closeStudio', location.origin);
      else await host('close');
    } finally {
      closing = false;
    }
  }

  function reset() {
    if (!window.confirm('Сбросить внешний вид и стиль панелей?')) return;
    v.splice(0, v.length, ...DEFAULT);
    layers = [];
    THEME_KEYS.forEach(remove);
    window.applyTheme?.();
    requestSave();
  }

  // ---- Window furniture.

  header.addEventListener('pointerdown', (e) => {
    if (e.button === 0 && !e.target.closest('button')) host('drag');
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      finish();
    }
  });

  Object.defineProperty(window, 'lookData', { get: () => v.slice(), configurable: true });

  selectTab(0);
  paintDance();
  window.applyTheme?.();
  paint();
})();
