// The look vector and the star's drawing, shared by the mascot, the studio and the renderer.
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
  const SKINS = ['flat', 'glass', 'plush', 'silk', 'pearl', 'metal'];
  // colour, size, tone, speed, extra, skin, sleep delay, outline, halo
  const RANGES = [[0, 16777215], [55, 118], [35, 100], [0, 2], [0, 18], [0, 5], [0, 3], [0, 14], [0, 24]];
  const DEFAULT_LOOK = [0x318dff, 100, 100, 0, 0, 0, 0, 6, 0];
  // Stops of the flat skin; the other skins fall back to it until their table lands.
  const FLAT_STOPS = [[0, 0.38], [0.53, 0], [1, -0.28]];

  function validLook(v) {
    return Array.isArray(v) && v.length === 9 &&
      v.every((x, i) => Number.isInteger(x) && x >= RANGES[i][0] && x <= RANGES[i][1]);
  }

  function parse(text) {
    try { return text == null ? null : JSON.parse(text); } catch { return null; }
  }

  // look7 when valid, else a migrated look6, else the default.
  function loadLook(storage, fallback = DEFAULT_LOOK) {
    let get = () => null;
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

  function shade(c, k) {
    return Math.floor((k > 0 ? c + (255 - c) * k : c + c * k) + 0.5);
  }

  function gradientStops(colour, skin = 0) {
    void skin;
    const rgb = channels(colour);
    return FLAT_STOPS.map(([offset, k]) => ({ offset, color: `rgb(${rgb.map((c) => shade(c, k)).join(',')})` }));
  }

  function ink(colour) {
    const [r, g, b] = channels(colour);
    return 0.28 * r + 0.6 * g + 0.12 * b > 164 ? '#222539' : '#fff';
  }

  function hex(colour) {
    return '#' + (colour & 0xffffff).toString(16).padStart(6, '0');
  }

  window.taviStyle = Object.freeze({
    STAR_PATH, PRESETS, SKINS, RANGES, DEFAULT_LOOK, validLook, loadLook, gradientStops, ink, hex,
  });
})();
