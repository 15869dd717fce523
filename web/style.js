// The look vector and the star's drawing, shared by the mascot, the studio and the renderer.
//
// Globals: taviStyle.
(() => {
  'use strict';

  // One closed path of cubic curves, centre about 156, 155, outer radius about 158.
  const STAR_PATH =
    'M165.6 18.6C174 37.6 182.4 56.5 190.8 75.5C195.1 85.3 210.2 96.2 220.9 97.3C241.5 99.5 262.1 101.6 282.8 103.7' +
    'C300.4 105.6 301.9 110.1 288.7 121.9C273.2 135.8 257.8 149.7 242.4 163.5C234.4 170.7 228.6 188.4 230.9 198.9' +
    'C235.2 219.2 239.6 239.4 243.9 259.7C247.6 277.1 243.8 279.9 228.4 271C210.5 260.6 192.5 250.2 174.6 239.8' +
    'C165.3 234.4 146.7 234.4 137.4 239.8C119.5 250.2 101.5 260.6 83.6 271C68.2 279.9 64.4 277.1 68.1 259.7' +
    'C72.4 239.4 76.8 219.2 81.1 198.9C83.4 188.4 77.6 170.7 69.6 163.5C54.2 149.7 38.8 135.8 23.3 121.9' +
    'C10.1 110.1 11.6 105.6 29.2 103.7C49.9 101.6 70.5 99.5 91.1 97.3C101.8 96.2 116.9 85.3 121.2 75.5' +
    'C129.6 56.5 138 37.6 146.4 18.6C153.6 2.4 158.4 2.4 165.6 18.6Z';

  const PRESETS = [0x318dff, 0x956aff, 0xec60ac, 0xff9644, 0x30c787, 0x37c3ed, 0xababbd];
  const PRESET_NAMES = ['Голубой', 'Лиловый', 'Розовый', 'Персик', 'Мята', 'Бирюза', 'Серебро'];
  // Index = skin number of the look and the 3D material; stops are [offset, k] with k > 0
  // towards white and k < 0 towards black.
  const SKIN_TABLE = [
    { name: 'flat', label: 'Классика', stops: [[0, 0.38], [0.53, 0], [1, -0.28]] },
    { name: 'glass', label: 'Глянец', stops: [[0, 0.08], [0.5, 0], [1, -0.06]], overlay: 'glass.png' },
    { name: 'plush', label: 'Плюш', stops: [[0, 0.17], [0.53, 0], [1, -0.19]], overlay: 'plush.png' },
    { name: 'silk', label: 'Шёлк', stops: [[0, 0.7], [0.25, 0.04], [0.47, -0.28], [0.61, 0.38], [0.78, 0], [1, -0.2]] },
    { name: 'pearl', label: 'Жемчуг', stops: [[0, 0.8], [0.27, 0.1], [0.51, 0.64], [0.72, 0], [1, 0.47]], x2: 0.9 },
    {
      name: 'metal', label: 'Металл',
      stops: [[0, -0.32], [0.27, 0.6], [0.39, 0.04], [0.51, 0.95], [0.54, -0.54], [0.7, 0], [0.88, 0.65], [1, -0.12]],
    },
  ].map((s) => Object.freeze({ overlay: null, x2: 0.3, ...s }));
  const SKINS = SKIN_TABLE.map((s) => s.name);
  // colour, size, tone, speed, extra, skin, sleep delay, outline, halo
  const RANGES = [[0, 16777215], [55, 118], [35, 100], [0, 2], [0, 18], [0, 5], [0, 3], [0, 14], [0, 24]];
  const DEFAULT_LOOK = [0x318dff, 100, 100, 0, 0, 0, 0, 6, 0];

  function validLook(v) {
    return Array.isArray(v) && v.length === 9 &&
      v.every((x, i) => Number.isInteger(x) && x >= RANGES[i][0] && x <= RANGES[i][1]);
  }

  function parse(text) {
    try { return text == null ? null : JSON.parse(text); } catch { return null; }
  }

  // look7 when valid, else a migrated look6, else the default.
  function loadLook(storage, fallback = DEFAULT_LOOK) {
    let get;
    try { get = (k) => storage.getItem(k); get('look7'); } catch { get = () => null; }
    const current = parse(get('look7'));
    if (validLook(current)) return current.slice();
    const old = parse(get('look6'));
    if (Array.isArray(old) && old.length === 7) {
      const migrated = [PRESETS[old[0]], ...old.slice(1), 6, 0];
      if (validLook(migrated)) return migrated;
    }
    return fallback.slice();
  }

  function channels(colour) {
    return [(colour >> 16) & 255, (colour >> 8) & 255, colour & 255];
  }

  // Halves round up; the small margin keeps 23.5 from landing on 23.4999… in binary.
  function shade(c, k) {
    return Math.floor((k > 0 ? c + (255 - c) * k : c + c * k) + 0.5 + 1e-9);
  }

  const skinOf = (skin) => SKIN_TABLE[skin] || SKIN_TABLE[0];

  function gradientStops(colour, skin = 0) {
    const rgb = channels(colour);
    return skinOf(skin).stops.map(([offset, k]) => ({ offset, color: `rgb(${rgb.map((c) => shade(c, k)).join(',')})` }));
  }

  function ink(colour) {
    const [r, g, b] = channels(colour);
    return 0.28 * r + 0.6 * g + 0.12 * b > 164 ? '#222539' : '#fff';
  }

  function hex(colour) {
    return '#' + (colour & 0xffffff).toString(16).padStart(6, '0');
  }

  // Six hexadecimal digits, with or without "#", give a colour; anything else gives null.
  function parseHex(text) {
    const m = /^#?([0-9a-f]{6})$/i.exec(String(text ?? '').trim());
    return m ? parseInt(m[1], 16) : null;
  }

  // Textures and meshes live beside this script, wherever the page including it sits: the
  // chat's copies under client/companion/ reach them as ../../glass.png.
  const me = document.currentScript || document.querySelector('script[src$="style.js"]');
  const folder = (me?.getAttribute('src') || '').replace(/[^/]*$/, '');
  const asset = (name) => folder + name;

  // The flat drawing of a look, for the studio's tiles and exact view: gradient, silhouette
  // with its white outline, the skin's overlay and two eyes in the ink colour.
  function drawStar(svg, { colour, skin, outline }, id) {
    const SVG = 'http://www.w3.org/2000/svg';
    const make = (tag, attrs, parent) => {
      const node = document.createElementNS(SVG, tag);
      for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
      parent.appendChild(node);
      return node;
    };
    while (svg.firstChild) svg.firstChild.remove();
    const kind = skinOf(skin);
    const defs = make('defs', {}, svg);
    const fill = make('linearGradient', { id, x1: 0, y1: 0, x2: kind.x2, y2: 1 }, defs);
    for (const { offset, color } of gradientStops(colour, skin)) make('stop', { offset, 'stop-color': color }, fill);
    // Layered as in the mascot window: outlined body, then the overlay, then the face.
    make('path', { d: STAR_PATH, fill: `url(#${id})`, stroke: '#fff', 'stroke-width': outline, 'stroke-linejoin': 'round' }, svg);
    if (kind.overlay) make('image', { href: asset(kind.overlay), x: -19, y: -19, width: 350, height: 350 }, svg);
    const eyes = make('g', { fill: ink(colour), transform: 'rotate(15 170 160)' }, svg);
    for (const cx of [153, 197]) make('ellipse', { cx, cy: 158, rx: 13, ry: 27 }, eyes);
    return svg;
  }

  window.taviStyle = Object.freeze({
    STAR_PATH, PRESETS, PRESET_NAMES, SKINS, SKIN_TABLE, RANGES, DEFAULT_LOOK,
    validLook, loadLook, channels, gradientStops, ink, hex, parseHex, asset, drawStar,
  });
})();
