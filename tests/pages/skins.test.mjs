// Skins: gradient stops, ink colours, the hex forms, the flat drawing of a look, and the two
// overlay textures the build paints.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { JSDOM } from 'jsdom';
import { pageSource } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const generated = path.join(root, process.env.TAVI_BUILD || 'build', 'generated');

function style() {
  const dom = new JSDOM('<!doctype html><svg id="s"></svg>', { runScripts: 'outside-only' });
  dom.window.eval(pageSource('style.js'));
  return { S: dom.window.taviStyle, document: dom.window.document };
}
const { S } = style();
// Values from the page's realm, compared as plain data.
const plain = (x) => JSON.parse(JSON.stringify(x));
const stops = (colour, skin) => plain(S.gradientStops(colour, skin).map(({ offset, color }) => [offset, color]));
const column = (key) => plain(S.SKIN_TABLE.map((s) => s[key]));

describe('gradient stops', () => {
  const cases = [
    ['0x318DFF flat', 0x318dff, 0, [[0, 'rgb(127,184,255)'], [0.53, 'rgb(49,141,255)'], [1, 'rgb(35,102,184)']]],
    ['white flat: white where k ≥ 0, grey where k < 0', 0xffffff, 0, [[0, 'rgb(255,255,255)'], [0.53, 'rgb(255,255,255)'], [1, 'rgb(184,184,184)']]],
    ['black flat: black where k ≤ 0', 0x000000, 0, [[0, 'rgb(97,97,97)'], [0.53, 'rgb(0,0,0)'], [1, 'rgb(0,0,0)']]],
    ['0x318DFF glass', 0x318dff, 1, [[0, 'rgb(65,150,255)'], [0.5, 'rgb(49,141,255)'], [1, 'rgb(46,133,240)']]],
    ['halves round up: 25 − 25 × 0.06 = 23.5 gives 24', 0x191919, 1, [[0, 'rgb(43,43,43)'], [0.5, 'rgb(25,25,25)'], [1, 'rgb(24,24,24)']]],
    ['0x318DFF pearl', 0x318dff, 4, [[0, 'rgb(214,232,255)'], [0.27, 'rgb(70,152,255)'], [0.51, 'rgb(181,214,255)'], [0.72, 'rgb(49,141,255)'], [1, 'rgb(146,195,255)']]],
  ];
  for (const [name, colour, skin, expected] of cases) test(name, () => assert.deepEqual(stops(colour, skin), expected));

  test('every skin has its own table: silk 6 stops, metal 8, the rest as listed', () => {
    assert.deepEqual(column('stops').map((x) => x.length), [3, 3, 3, 6, 5, 8]);
    assert.deepEqual(stops(0x808080, 5).map(([o]) => o), [0, 0.27, 0.39, 0.51, 0.54, 0.7, 0.88, 1]);
    // Black stays black below zero, white stays white above it, in every skin.
    for (let skin = 0; skin < 6; skin++) {
      for (const [i, { color }] of S.gradientStops(0, skin).entries()) {
        if (S.SKIN_TABLE[skin].stops[i][1] <= 0) assert.equal(color, 'rgb(0,0,0)');
      }
      for (const [i, { color }] of S.gradientStops(0xffffff, skin).entries()) {
        if (S.SKIN_TABLE[skin].stops[i][1] >= 0) assert.equal(color, 'rgb(255,255,255)');
      }
    }
  });

  test('skins: names, studio labels, overlays and gradient ends', () => {
    assert.deepEqual([...S.SKINS], ['flat', 'glass', 'plush', 'silk', 'pearl', 'metal']);
    assert.deepEqual(column('label'), ['Классика', 'Глянец', 'Плюш', 'Шёлк', 'Жемчуг', 'Металл']);
    assert.deepEqual(column('overlay'), [null, 'glass.png', 'plush.png', null, null, null]);
    assert.deepEqual(column('x2'), [0.3, 0.3, 0.3, 0.3, 0.9, 0.3]);
  });
});

describe('ink, hex and presets', () => {
  // 0.28 r + 0.6 g + 0.12 b against 164.
  const inks = [
    [0x318dff, '#fff'], // 128.9
    [0x37c3ed, '#fff'], // 160.8
    [0xff9644, '#222539'], // 169.6
    [0xababbd, '#222539'], // 173.2
    [0xffffff, '#222539'],
    [0x000000, '#fff'],
  ];
  for (const [colour, ink] of inks) test(`ink of ${S.hex(colour)} is ${ink}`, () => assert.equal(S.ink(colour), ink));

  test('the threshold is strict: a colour at exactly 164 keeps white ink', () => {
    // r = g = b = 164 gives 0.28·164 + 0.6·164 + 0.12·164 = 164.
    assert.equal(S.ink(0xa4a4a4), '#fff');
    assert.equal(S.ink(0xa5a5a5), '#222539');
  });

  test('hex form is # and six lower-case digits', () => {
    assert.equal(S.hex(0x318dff), '#318dff');
    assert.equal(S.hex(0x00000a), '#00000a');
  });

  const fields = [
    ['12ab', null], ['#12AB34', 0x12ab34], ['12ab34', 0x12ab34], ['  #318dff ', 0x318dff],
    ['#12AB3', null], ['#12AB345', null], ['##12AB34', null], ['12AB3G', null], ['', null],
  ];
  for (const [text, colour] of fields) {
    test(`hex field "${text}" gives ${colour === null ? 'nothing' : S.hex(colour)}`, () => assert.equal(S.parseHex(text), colour));
  }

  test('presets and their studio names, in order', () => {
    assert.deepEqual([...S.PRESETS], [0x318dff, 0x956aff, 0xec60ac, 0xff9644, 0x30c787, 0x37c3ed, 0xababbd]);
    assert.deepEqual([...S.PRESET_NAMES], ['Голубой', 'Лиловый', 'Розовый', 'Персик', 'Мята', 'Бирюза', 'Серебро']);
  });
});

describe('the flat drawing of a look', () => {
  test('gradient, outlined silhouette, overlay and two eyes in the ink colour', () => {
    const { S: s, document } = style();
    const svg = document.getElementById('s');
    s.drawStar(svg, { colour: 0xffffff, skin: 4, outline: 9 }, 'g1');
    const fill = svg.querySelector('linearGradient#g1');
    assert.equal(fill.getAttribute('x2'), '0.9');
    assert.equal(fill.children.length, 5);
    const body = svg.querySelector('path');
    assert.equal(body.getAttribute('d'), s.STAR_PATH);
    assert.equal(body.getAttribute('fill'), 'url(#g1)');
    assert.equal(body.getAttribute('stroke'), '#fff');
    assert.equal(body.getAttribute('stroke-width'), '9');
    assert.equal(svg.querySelector('image'), null, 'pearl has no overlay');
    const eyes = svg.querySelector('g');
    assert.equal(eyes.getAttribute('fill'), '#222539');
    assert.equal(eyes.getAttribute('transform'), 'rotate(15 170 160)');
    assert.deepEqual([...eyes.children].map((e) => ['cx', 'cy', 'rx', 'ry'].map((k) => e.getAttribute(k)).join(' ')),
      ['153 158 13 27', '197 158 13 27']);

    s.drawStar(svg, { colour: 0x318dff, skin: 2, outline: 6 }, 'g1');
    assert.equal(svg.querySelectorAll('path').length, 1, 'redrawing replaces the old drawing');
    const coat = svg.querySelector('image');
    assert.match(coat.getAttribute('href'), /plush\.png$/);
    assert.deepEqual(['x', 'y', 'width', 'height'].map((k) => coat.getAttribute(k)), ['-19', '-19', '350', '350']);
  });
});

// PNG chunks, and the RGBA pixels of an unfiltered 8-bit RGBA image.
function readPng(file) {
  const bytes = readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let header = null;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9] };
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  return { header, raw, pixel: (x, y) => [...raw.subarray(y * (header.width * 4 + 1) + 1 + x * 4, y * (header.width * 4 + 1) + 5 + x * 4)] };
}

describe('the overlay textures', { skip: !existsSync(path.join(generated, 'glass.png')) && `no build output in ${generated}` }, () => {
  for (const name of ['glass', 'plush']) {
    test(`${name}.png is 350 × 350 RGBA, white, shaped to the star`, () => {
      const png = readPng(path.join(generated, `${name}.png`));
      assert.deepEqual(png.header, { width: 350, height: 350, depth: 8, colour: 6 });
      let painted = 0;
      for (let y = 0; y < 350; y++) {
        assert.equal(png.raw[y * 1401], 0, 'rows are unfiltered');
        for (let x = 0; x < 350; x++) {
          const [r, g, b, a] = png.pixel(x, y);
          if (!a) continue;
          painted++;
          assert.deepEqual([r, g, b], [255, 255, 255], `white at ${x},${y}`);
        }
      }
      assert.ok(painted > 5000, `${painted} painted pixels`);
      // Pixel (i, j) is the star point (i − 19, j − 19): corners and the gaps between the arms are clear.
      for (const [x, y] of [[0, 0], [349, 0], [0, 349], [349, 349], [175, 310], [30, 40], [320, 40]]) {
        assert.equal(png.pixel(x, y)[3], 0, `clear at ${x},${y}`);
      }
    });
  }

  test('glass has no highlight over the face, plush has fur there', () => {
    const glass = readPng(path.join(generated, 'glass.png'));
    const plush = readPng(path.join(generated, 'plush.png'));
    let fur = 0;
    for (let y = 150; y < 190; y++) for (let x = 150; x < 210; x++) fur += plush.pixel(x, y)[3] > 0;
    assert.ok(fur > 500, `${fur} fur pixels on the face`);
    assert.equal(glass.pixel(195, 195)[3], 0);
  });
});
