// The 3D renderer: mesh payloads and the meshes the build makes, the live mascot with its
// fallbacks to the vector drawing, and the studio's preview with its controls. WebGL is a
// recording stand-in, so these tests see what would be drawn, not pixels.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage, unbuilt } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const generated = path.join(root, process.env.TAVI_BUILD || 'build', 'generated');
const plain = (x) => JSON.parse(JSON.stringify(x));

// A WebGL context that records buffers, uniforms and draws. failing: 'compile' or 'link'.
// textures: 'complete' or 'incomplete' gives the context drawing into textures. 2D contexts
// record what is copied into them (after how many draws, onto which canvas, at what size)
// unless twoD is false.
function fakeGL({ failing = null, textures = null, twoD = true } = {}) {
  const log = { contexts: 0, attributes: null, draws: [], frames: 0, lost: false, buffers: [], canvas: null, quads: [], copies: [] };
  const uniforms = {};
  const constants = {
    VERTEX_SHADER: 1, FRAGMENT_SHADER: 2, COMPILE_STATUS: 3, LINK_STATUS: 4, DEPTH_TEST: 5, ARRAY_BUFFER: 6,
    ELEMENT_ARRAY_BUFFER: 7, STATIC_DRAW: 8, SHORT: 9, BYTE: 10, UNSIGNED_BYTE: 11, UNSIGNED_SHORT: 12, TRIANGLES: 13,
    COLOR_BUFFER_BIT: 16, DEPTH_BUFFER_BIT: 32, CULL_FACE: 33,
  };
  const nothing = () => {};
  const enabled = new Set();
  const gl = {
    ...constants,
    createShader: (type) => ({ type }), shaderSource: nothing, compileShader: nothing,
    getShaderParameter: () => failing !== 'compile', getShaderInfoLog: () => 'ERROR: 0:1: syntax error',
    createProgram: () => ({}), attachShader: nothing, bindAttribLocation: nothing, linkProgram: nothing,
    getProgramParameter: () => failing !== 'link', getProgramInfoLog: () => 'link failed', useProgram: nothing,
    enable: (cap) => enabled.add(cap), disable: (cap) => enabled.delete(cap),
    getUniformLocation: (p, name) => name,
    getAttribLocation: (p, name) => ['aPosition', 'aNormal', 'aColour'].indexOf(name),
    createBuffer: () => ({}), deleteBuffer: nothing, bindBuffer: nothing,
    bufferData: (target, data) => log.buffers.push({ target, length: data.length }),
    enableVertexAttribArray: nothing, vertexAttribPointer: nothing, viewport: (x, y, w, h) => { log.viewport = [w, h]; },
    clearColor: nothing, clear: () => { log.frames++; },
    uniform1f: (at, ...v) => { uniforms[at] = v; }, uniform2f: (at, ...v) => { uniforms[at] = v; },
    uniform3f: (at, ...v) => { uniforms[at] = v; }, uniform4f: (at, ...v) => { uniforms[at] = v; },
    drawElements: (mode, count) => log.draws.push({ count, culled: enabled.has(constants.CULL_FACE), ...structuredClone(uniforms) }),
    getExtension: (name) => (name === 'WEBGL_lose_context' ? { loseContext: () => { log.lost = true; } } : null),
  };
  if (textures) {
    let target = null;
    Object.assign(gl, {
      FRAMEBUFFER_COMPLETE: 40, FRAMEBUFFER: 41, TEXTURE0: 50, TEXTURE_2D: 60,
      createTexture: () => ({}), createFramebuffer: () => ({ framebuffer: true }), createRenderbuffer: () => ({}),
      bindTexture: nothing, activeTexture: nothing, texImage2D: nothing, texParameteri: nothing, bindRenderbuffer: nothing,
      renderbufferStorage: nothing, framebufferTexture2D: nothing, framebufferRenderbuffer: nothing,
      bindFramebuffer: (kind, fb) => { target = fb; },
      checkFramebufferStatus: () => (textures === 'complete' ? 40 : 0),
      disableVertexAttribArray: nothing, uniform1i: nothing,
      drawArrays: () => log.quads.push({ onCanvas: target === null, ...structuredClone(uniforms) }),
    });
  }
  const install = (window) => {
    window.HTMLCanvasElement.prototype.getContext = function (kind, attributes) {
      if (kind === '2d' && twoD) {
        const canvas = this;
        return (canvas.fake2d ??= {
          clearRect: nothing,
          drawImage: (source, x, y, w, h) => log.copies.push({ from: source.id, to: canvas.id, draws: log.draws.length,
            size: [canvas.width, canvas.height], at: [x, y, w, h], smooth: [canvas.fake2d.imageSmoothingEnabled, canvas.fake2d.imageSmoothingQuality] }),
        });
      }
      if (kind !== 'webgl') return null;
      log.contexts++;
      log.attributes = attributes;
      log.canvas = this;
      return gl;
    };
  };
  return { log, install };
}

const noWebGL = (window) => { window.HTMLCanvasElement.prototype.getContext = () => null; };
const errorsOf = (window) => {
  const errors = [];
  window.console.error = (...args) => errors.push(args.join(' '));
  return errors;
};

// A small closed mesh: a tetrahedron.
function tetrahedron(render) {
  const p = [[0, 100, 0], [-90, -50, 50], [90, -50, 50], [0, -50, -90]];
  const n = p.map((v) => v.map((c) => c / Math.hypot(...v)));
  return render.packMesh(p, n, p.map(() => [255, 255, 255]), [0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2]);
}
const base64 = (bytes) => Buffer.from(bytes).toString('base64');

const POSE = {
  x: 0, y: 0, r: 0, s: 1, gx: 0, gy: 0, open: 1, wink: 0, bend: 0, mouth: 0, curve: 0, gap: 0,
  blush: 0, swirl: 0, brow: 0, tilt: 0, skew: 0, split: 0, lip: 0,
};

describe('mesh payloads', () => {
  const { window } = loadPage('appearance.html', { setup: noWebGL });
  const R = window.taviRender;

  test('round trip: 4 + 12N bytes before the indices, three indices per triangle, each below N', () => {
    const bytes = tetrahedron(R);
    assert.equal(bytes.length, 4 + 12 * 4 + 2 * 12);
    const mesh = R.unpackMesh(R.decodeBase64(base64(bytes)));
    assert.equal(mesh.error, undefined);
    assert.equal(mesh.count, 4);
    assert.equal(mesh.vertices.length, 12 * 4);
    assert.deepEqual(plain([...mesh.indices]), [0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2]);
    const view = new DataView(mesh.vertices.buffer, mesh.vertices.byteOffset);
    // Vertex 1: position in 1/64 units, normal × 127, colour bytes.
    assert.deepEqual([0, 2, 4].map((o) => view.getInt16(12 + o, true)), [-90 * 64, -50 * 64, 50 * 64]);
    const length = Math.hypot(-90, -50, 50);
    assert.deepEqual([6, 7, 8].map((o) => view.getInt8(12 + o)), [-90, -50, 50].map((c) => Math.round((c / length) * 127)));
    assert.deepEqual([9, 10, 11].map((o) => view.getUint8(12 + o)), [255, 255, 255]);
  });

  const bytes = (n, extra) => {
    const b = new Uint8Array(4 + 12 * n + extra.length * 2);
    const v = new DataView(b.buffer);
    v.setUint32(0, n, true);
    extra.forEach((x, i) => v.setUint16(4 + 12 * n + 2 * i, x, true));
    return b;
  };
  const corrupt = [
    ['nothing at all', new Uint8Array(0)],
    ['three bytes', new Uint8Array(3)],
    ['no vertices', bytes(0, [0, 0, 0])],
    ['more vertices than 16-bit indices reach', (() => { const b = bytes(0, []); new DataView(b.buffer).setUint32(0, 65537, true); return b; })()],
    ['vertex records cut short', bytes(3, [0, 1, 2]).subarray(0, 30)],
    ['no triangles', bytes(3, [])],
    ['an odd byte of indices', new Uint8Array([...bytes(3, [0, 1, 2]), 0])],
    ['two indices, not a triangle', bytes(3, [0, 1])],
    ['an index equal to N', bytes(3, [0, 1, 3])],
  ];
  for (const [name, payload] of corrupt) {
    test(`refuses ${name}`, () => assert.equal(typeof R.unpackMesh(payload).error, 'string'));
  }

  test('text that is not base64 decodes to nothing', () => {
    assert.equal(R.decodeBase64('@@@'), null);
    assert.equal(R.decodeBase64(42), null);
  });

  test('the procedural meshes: a 25 × 17 sphere grid, the eye a leaning 12 × 24 × 9 ellipsoid', () => {
    const eye = R.unpackMesh(R.sphereGrid((x, y, z) => [12 * x + 7 * y, 24 * y, 9 * z]));
    assert.equal(eye.count, 425);
    assert.equal(eye.indices.length, 24 * 16 * 6);
    const view = new DataView(eye.vertices.buffer, eye.vertices.byteOffset);
    const extent = [0, 1, 2].map((c) => Math.max(...Array.from({ length: 425 }, (_, i) => Math.abs(view.getInt16(12 * i + 2 * c, true)))) / 64);
    assert.ok(Math.abs(extent[1] - 24) < 0.1 && Math.abs(extent[2] - 9) < 0.1 && extent[0] > 12 && extent[0] < 14, String(extent));
    // Vertex k = 25j + i and its first triangle (k, k − 1, k − 26).
    assert.deepEqual(plain([...eye.indices.slice(0, 6)]), [26, 25, 0, 26, 0, 1]);
  });
});

// Decoded body mesh of a generated mesh script.
function bodyMesh(file) {
  const text = readFileSync(path.join(generated, 'mesh', file), 'utf8');
  const m = /^registerMesh\(0,\s*"([A-Za-z0-9+/]+={0,2})"\)\s*;?\s*$/.exec(text);
  assert.ok(m, `${file} is one registerMesh(0, "…") call`);
  const bytes = new Uint8Array(Buffer.from(m[1], 'base64'));
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const n = dv.getUint32(0, true);
  return { bytes, dv, n, triangles: (bytes.length - 4 - 12 * n) / 6 };
}

describe('the body meshes the build makes', { skip: !existsSync(path.join(generated, 'mesh/0.js')) && `no build output in ${generated}` }, () => {
  const { window } = loadPage('appearance.html', { setup: noWebGL });
  const R = window.taviRender;
  const expected = { '0.js': [41814, 84140], 'live61.js': [7368, 14935] };

  for (const [file, [vertices, triangles]] of Object.entries(expected)) {
    test(`${file}: near ${vertices} vertices and ${triangles} triangles, a valid payload`, () => {
      const mesh = bodyMesh(file);
      assert.ok(Math.abs(mesh.n / vertices - 1) < 0.05, `${mesh.n} vertices`);
      assert.ok(Number.isInteger(mesh.triangles) && Math.abs(mesh.triangles / triangles - 1) < 0.05, `${mesh.triangles} triangles`);
      const decoded = R.unpackMesh(mesh.bytes);
      assert.equal(decoded.error, undefined);
      assert.equal(decoded.count, mesh.n);
    });

    test(`${file}: a white star spanning the silhouette, ±58.5 deep, normals pointing outwards`, () => {
      const { dv, n } = bodyMesh(file);
      const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
      let inward = 0;
      for (let i = 0; i < n; i++) {
        const at = 4 + 12 * i;
        const p = [0, 2, 4].map((o) => dv.getInt16(at + o, true));
        const q = [6, 7, 8].map((o) => dv.getInt8(at + o) / 127);
        assert.deepEqual([9, 10, 11].map((o) => dv.getUint8(at + o)), [255, 255, 255]);
        assert.ok(Math.abs(Math.hypot(...q) - 1) < 0.03, `unit normal at ${i}`);
        p.forEach((v, c) => { lo[c] = Math.min(lo[c], v); hi[c] = Math.max(hi[c], v); });
        if (p[0] * q[0] + p[1] * q[1] + p[2] * q[2] < 0) inward++;
      }
      const units = (v) => v / 64;
      // The silhouette's tips: about 145 to each side, 149 up and 121 down from the pivot.
      assert.ok(units(hi[0]) > 138 && units(-lo[0]) > 138 && units(hi[0]) < 165, `x ${units(lo[0])} … ${units(hi[0])}`);
      assert.ok(units(hi[1]) > 140 && units(-lo[1]) > 115 && units(hi[1]) < 165, `y ${units(lo[1])} … ${units(hi[1])}`);
      assert.ok(hi[2] <= 3743 && -lo[2] <= 3743 && hi[2] > 3650, `z raw ${lo[2]} … ${hi[2]}`);
      assert.ok(inward < n * 0.01, `${inward} of ${n} normals point inwards`);
    });
  }
});

// The mascot page without the motion engine: the tests call its renderer hook themselves.
function mascot({ look = '[3247615,100,100,0,0,1,0,6,0]', gl = fakeGL(), engine = true, visiblyMoved, setup } = {}) {
  const scheduled = [];
  const p = loadPage('index.html', {
    storage: { look7: look },
    scripts: ['theme.js', 'style.js', 'pet.js', 'studio.js'],
    setup(window) {
      gl.install?.(window);
      if (engine) window.taviMotion = { schedule: () => scheduled.push(p?.clock.now), pure: visiblyMoved && { visiblyMoved } };
      setup?.(window);
    },
  });
  const errors = errorsOf(p.window);
  const frame = (pose = {}, velocity = {}, lag = 0, low = false) => p.window.mesh61({ ...POSE, ...pose }, velocity, lag, low, 0);
  const script = () => [...p.document.querySelectorAll('script[src]')].filter((s) => /mesh\/live61\.js$/.test(s.src));
  const arrive = (payload) => {
    const [element] = script();
    if (payload !== undefined) p.window.registerMesh(0, payload);
    element.dispatchEvent(new p.window.Event('load'));
  };
  const canvas = () => p.el('solid61');
  const copy = () => p.el('still61');
  const vector = () => p.el('star').style.display !== 'none' && canvas().hidden && copy().hidden;
  const solid = () => p.el('star').style.display === 'none' && !canvas().hidden;
  // Which picture of the 3D star is on the page: the WebGL canvas, its 2D copy, or none.
  const layer = () => {
    const webgl = !canvas().hidden && canvas().style.display !== 'none';
    const copied = !copy().hidden;
    return webgl && copied ? 'both' : webgl ? 'webgl' : copied ? 'copy' : 'none';
  };
  const hidden = () => p.el('pet').hasAttribute('data-loading63');
  return { ...p, gl: gl.log, errors, scheduled, frame, script, arrive, canvas, copy, layer, vector, solid, hidden };
}

describe('live mode in the mascot window', () => {
  test('with skin flat no WebGL context is ever made and the vector star shows at once', () => {
    const m = mascot({ look: '[3247615,100,100,0,0,0,0,6,0]' });
    for (let i = 0; i < 5; i++) m.frame({ y: i });
    assert.equal(m.gl.contexts, 0);
    assert.ok(m.vector());
    assert.ok(!m.hidden());
    assert.equal(m.script().length, 0);
  });

  test('a 3D skin keeps the button hidden until the body mesh arrives, then draws it with the face', () => {
    const m = mascot();
    m.frame();
    m.frame();
    assert.equal(m.gl.contexts, 1);
    // The supersampled canvas smooths its own edges: no multisampling in the mascot window.
    assert.deepEqual(plain(m.gl.attributes), { antialias: false, alpha: true, preserveDrawingBuffer: true, powerPreference: 'low-power' });
    assert.equal(m.script().length, 1, 'the light body is requested once');
    assert.ok(m.vector() && m.hidden());
    assert.equal(m.canvas().nextElementSibling, m.el('drawing'), 'the canvas sits before the vector drawing');

    m.arrive(base64(tetrahedron(m.window.taviRender)));
    assert.equal(m.script().length, 0, 'the mesh script is removed once loaded');
    assert.ok(m.scheduled.length > 0, 'the arrival asks the engine for a frame');
    m.frame();
    assert.ok(m.solid() && !m.hidden());
    // At a device pixel ratio of 1: ceil(72 × 1.35 × 1.5) pixels, CSS 72 × 440 / 337.
    assert.equal(m.canvas().width, 146);
    assert.equal(m.canvas().style.width, `${(72 * 440) / 337}px`);
    const [bodyDraw, ...face] = m.gl.draws;
    assert.equal(bodyDraw.count, 12);
    assert.ok(bodyDraw.culled, 'the closed body sheds its far side');
    assert.ok(face.every((d) => !d.culled), 'the face parts are drawn whole');
    assert.deepEqual(bodyDraw.uKind, [0]);
    assert.deepEqual(bodyDraw.uMaterial, [1]);
    assert.deepEqual(bodyDraw.uProjection, [1 / 220, 1 / 220]);
    assert.deepEqual(bodyDraw.uColour.map((c) => Math.round(c * 255)), [0x31, 0x8d, 0xff]);
    assert.equal(face.length, 2, 'a resting face is two eyes');
    for (const eye of face) {
      assert.deepEqual(eye.uKind, [2]);
      assert.deepEqual(eye.uColour, [1, 1, 1]);
      assert.equal(eye.count, 24 * 16 * 6);
    }
  });

  test('where the context draws into textures, the picture brings its own shadow and the canvas none', () => {
    const m = mascot({ gl: fakeGL({ textures: 'complete' }) });
    m.frame();
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.frame();
    assert.equal(m.canvas().style.filter, 'none');
    // Blurred along x off the canvas, then along y onto it, moved down 3 CSS px (146 px for 94).
    assert.deepEqual(m.gl.quads.map((q) => [q.onCanvas, q.uUnder[0]]), [[false, 0], [true, 1]]);
    const under = m.gl.quads[1];
    const q = 146 / ((72 * 440) / 337);
    assert.ok(Math.abs(under.uOffset[1] * 146 - 3 * q) < 1e-9);
    assert.deepEqual(under.uShadow.map((v) => Math.round(v * 255)), [1, 5, 12, 0x2e]);

    for (const textures of [null, 'incomplete']) {
      const plain = mascot({ gl: fakeGL({ textures }) });
      plain.frame();
      plain.arrive(base64(tetrahedron(plain.window.taviRender)));
      plain.frame();
      plain.frame({ s: 1.3 });
      assert.equal(plain.canvas().style.filter, 'drop-shadow(0 3px 4px #071a432e)', `the page's shadow without textures (${textures})`);
      assert.equal(plain.gl.quads.length, 0);
      assert.ok(plain.solid() && plain.gl.draws.length > 0);
    }
  });

  test('a pose moves the canvas, strains the body and turns it towards the gaze', () => {
    const m = mascot();
    m.frame();
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.frame({ x: 337, y: -168.5, r: 12, s: 0.9, gx: 10, gy: -5 }, { s: 5, y: -400 }, -30);
    assert.equal(m.canvas().style.transform, 'translate(-50%, -50%) translate(72px, -36px) rotate(12deg)');
    const last = m.gl.draws.at(-1);
    assert.deepEqual(last.uStrain.map((v) => +v.toFixed(4)), [0.9, 1, -1, -1]);
    assert.deepEqual(last.uView.map((v) => +v.toFixed(4)), [0.09, -0.04]);
  });

  test('a resting mascot skips frames identical to the last drawn one; motion draws every frame', () => {
    const m = mascot();
    m.frame();
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.document.body.dataset.state = 'idle';
    m.frame({ s: 1.001 });
    const drawn = m.gl.frames;
    m.frame({ s: 1.004 }); // the same to the hundredth
    m.frame({ s: 1.001 });
    assert.equal(m.gl.frames, drawn);
    m.frame({ s: 1.2 });
    assert.equal(m.gl.frames, drawn + 1);
    // A new place only moves the canvas: the drawing is the same.
    m.frame({ s: 1.2, y: 168.5, r: 3 });
    assert.equal(m.gl.frames, drawn + 1);
    assert.equal(m.canvas().style.transform, 'translate(-50%, -50%) translate(0px, 36px) rotate(3deg)');
    m.document.body.dataset.state = 'happy';
    m.frame({ s: 1.2 });
    m.frame({ s: 1.2 });
    assert.equal(m.gl.frames, drawn + 3);
    m.document.body.dataset.state = 'thinking';
    m.frame({ s: 1.2 }, {}, 0, true); // low motion rests in any state
    assert.equal(m.gl.frames, drawn + 3);
  });

  test('at rest the motion engine\'s measure of a visible change decides both the move and the redraw', () => {
    // Visible from a tenth of a unit in any channel.
    const visiblyMoved = (a, b) => Object.keys(b).some((c) => Math.abs(b[c] - a[c]) >= 0.1);
    const m = mascot({ visiblyMoved });
    m.frame();
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.document.body.dataset.state = 'idle';
    m.frame({ s: 1, y: 0 });
    const drawn = m.gl.frames;
    const moved = m.canvas().style.transform;
    m.frame({ s: 1.05, y: 0.05 });
    assert.equal(m.gl.frames, drawn, 'below the measure: no redraw');
    assert.equal(m.canvas().style.transform, moved, 'and no move');
    m.frame({ s: 1.05, y: 3.37 });
    assert.equal(m.gl.frames, drawn, 'a move alone draws nothing');
    assert.notEqual(m.canvas().style.transform, moved);
    m.frame({ s: 1.11, y: 3.37 }); // 0.11 from the drawn 1, though 0.06 from the last call
    assert.equal(m.gl.frames, drawn + 1);
  });

  test('at rest the drawn picture moves to a 2D copy as large as it shows; motion takes the WebGL canvas back', () => {
    const m = mascot();
    m.frame();
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.document.body.dataset.state = 'happy';
    m.frame({ s: 1 });
    assert.equal(m.layer(), 'webgl');
    assert.equal(m.gl.copies.length, 0);

    m.document.body.dataset.state = 'idle';
    m.frame({ s: 1, y: 10, r: 4 });
    assert.equal(m.layer(), 'copy');
    // 94 device pixels for the CSS 72 × 440 / 337, copied after the frame's three draws.
    assert.deepEqual(plain(m.gl.copies), [{ from: 'solid61', to: 'still61', draws: 3, size: [94, 94], at: [0, 0, 94, 94], smooth: [true, 'high'] }]);
    assert.equal(m.copy().style.width, m.canvas().style.width);
    assert.equal(m.copy().style.transform, m.canvas().style.transform);
    assert.equal(m.copy().style.filter, m.canvas().style.filter);

    m.frame({ s: 1.004, y: 20 }); // moved, the drawing the same: nothing to copy
    assert.equal(m.gl.copies.length, 1);
    assert.equal(m.copy().style.transform, m.canvas().style.transform);
    m.frame({ s: 1.2, y: 20 });
    assert.equal(m.gl.copies.length, 2, 'a new picture at rest is copied again');
    assert.equal(m.gl.copies[1].draws, m.gl.draws.length);
    assert.equal(m.layer(), 'copy');

    m.document.body.dataset.state = 'happy';
    m.frame({ s: 1.3 });
    assert.equal(m.layer(), 'webgl', 'the new frame shows at once on the WebGL canvas');
    assert.equal(m.gl.copies.length, 2);
    m.frame({ s: 1.3 }, {}, 0, true); // low motion is rest in any state
    assert.equal(m.layer(), 'copy');
    assert.equal(m.gl.copies.length, 3, 'the picture drawn in motion is handed over');

    // A larger mascot needs a larger copy at once, the picture unchanged.
    m.document.documentElement.style.zoom = '1.5';
    m.frame({ s: 1.3 }, {}, 0, true);
    assert.deepEqual(m.gl.copies.at(-1).size, [141, 141]);
    assert.equal(m.layer(), 'copy');

    m.window.applyLook([0x318dff, 100, 100, 0, 0, 0, 0, 6, 0]);
    m.frame();
    assert.ok(m.vector(), 'flat hides both pictures');
    assert.equal(m.layer(), 'none');
  });

  test('without a 2D context, or once WebGL fails, no copy ever shows', () => {
    const m = mascot({ gl: fakeGL({ twoD: false }) });
    m.frame();
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.document.body.dataset.state = 'idle';
    m.frame();
    m.frame({ s: 1.2 });
    assert.equal(m.layer(), 'webgl');
    assert.ok(m.solid());

    const lost = mascot();
    lost.frame();
    lost.arrive(base64(tetrahedron(lost.window.taviRender)));
    lost.document.body.dataset.state = 'idle';
    lost.frame();
    assert.equal(lost.layer(), 'copy');
    lost.canvas().dispatchEvent(new lost.window.Event('webglcontextlost'));
    lost.frame({ s: 1.2 });
    assert.ok(lost.vector());
    assert.equal(lost.layer(), 'none');
  });

  test('flat shows the vector star on the next frame; back to glass needs no second mesh load', () => {
    const m = mascot();
    m.frame();
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.frame();
    m.window.applyLook([0x318dff, 100, 100, 0, 0, 0, 0, 6, 0]);
    m.frame();
    assert.ok(m.vector());
    m.window.applyLook([0x956aff, 100, 100, 0, 0, 1, 0, 6, 0]);
    m.frame();
    assert.ok(m.solid());
    assert.equal(m.script().length, 0);
    assert.equal(m.gl.contexts, 1);
    assert.deepEqual(m.gl.draws.at(-3).uColour.map((c) => Math.round(c * 255)), [0x95, 0x6a, 0xff]);
  });

  test('the face follows the pose: brows, cheeks, mouth and tongue in their colours', () => {
    const m = mascot({ look: '[16777215,100,100,0,0,3,0,6,0]' });
    m.frame();
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.frame({ brow: 0.5, blush: 0.6, mouth: 1, gap: 0.9, lip: 0.2, curve: 1 });
    const face = m.gl.draws.slice(1).map((d) => d.uColour.map((c) => Math.round(c * 255)).join(','));
    const ink = '34,37,57'; // #222539 on a white body
    assert.deepEqual(face, [ink, ink, '255,133,155', ink, ink, '255,133,155', ink, '255,135,156']);
    const mouth = m.gl.draws.at(-2);
    assert.deepEqual(mouth.uMove, [15, -47, 55]);
    assert.deepEqual(mouth.uTwist.map((v) => +v.toFixed(5)), [-0.07, +(10 / 841).toFixed(5)]);
  });

  const failures = [
    ['no WebGL at all', { gl: { install: noWebGL } }, () => {}],
    ['a shader that does not compile', { gl: fakeGL({ failing: 'compile' }) }, () => {}],
    ['a program that does not link', { gl: fakeGL({ failing: 'link' }) }, () => {}],
    ['a mesh script that fails to load', {}, (m) => m.script()[0].dispatchEvent(new m.window.Event('error'))],
    ['a mesh script that registers nothing', {}, (m) => m.arrive()],
    ['a truncated payload', {}, (m) => m.arrive(base64(tetrahedron(m.window.taviRender).subarray(0, 40)))],
    ['a payload with an index out of range', {}, (m) => {
      const bytes = tetrahedron(m.window.taviRender);
      new DataView(bytes.buffer).setUint16(bytes.length - 2, 4, true);
      m.arrive(base64(bytes));
    }],
    ['a payload that is not base64', {}, (m) => m.arrive('это не сетка')],
    ['a lost context', {}, (m) => {
      m.arrive(base64(tetrahedron(m.window.taviRender)));
      m.frame();
      m.canvas().dispatchEvent(new m.window.Event('webglcontextlost'));
    }],
  ];
  for (const [name, options, act] of failures) {
    test(`${name} leaves the vector star in charge for good`, () => {
      const m = mascot(options);
      m.frame();
      act(m);
      m.frame();
      assert.ok(m.vector(), 'vector star shown');
      assert.ok(!m.hidden(), 'button revealed');
      m.window.applyLook([0x318dff, 100, 100, 0, 0, 2, 0, 6, 0]);
      m.frame();
      assert.ok(m.vector(), 'a failure is permanent');
      assert.ok(m.script().length <= 1);
    });
  }

  test('shader errors go to the console only', () => {
    const m = mascot({ gl: fakeGL({ failing: 'compile' }) });
    m.frame();
    assert.match(m.errors.join('\n'), /syntax error/);
    assert.equal(m.notice(), null);
  });

  test('no first frame within 10 s reveals the vector star, and a late mesh changes nothing', () => {
    const m = mascot();
    m.frame();
    m.clock.advance(9990);
    assert.ok(m.hidden());
    m.clock.advance(20);
    assert.ok(!m.hidden() && m.vector());
    m.arrive(base64(tetrahedron(m.window.taviRender)));
    m.frame();
    assert.ok(m.vector());
  });
});

// The studio page with a stand-in WebGL; looks from storage.
function studio({ look, gl = fakeGL(), media = {}, page = 'appearance.html', setup } = {}) {
  const p = loadPage(page, {
    storage: look ? { look7: look } : {},
    media,
    setup(window) {
      gl.install?.(window);
      window.confirm = () => false;
      setup?.(window);
    },
  });
  const errors = errorsOf(p.window);
  const script = () => [...p.document.querySelectorAll('script[src]')].filter((s) => /mesh\/0\.js$/.test(s.src));
  const arrive = () => {
    p.window.registerMesh(0, base64(tetrahedron(p.window.taviRender)));
    script()[0].dispatchEvent(new p.window.Event('load'));
  };
  const shown = () => ({
    exact: p.el('exact').style.display !== 'none',
    solid: p.el('solid').style.display !== 'none',
  });
  const fire = (target, type, props = {}) => target.dispatchEvent(new p.window.MouseEvent(type, { bubbles: true, button: 0, ...props }));
  return { ...p, gl: gl.log, errors, script, arrive, shown, fire, frame: () => p.clock.advance(16) };
}

describe('studio mode in the appearance window', () => {
  test('starts in the orbit view, loads the detailed body and draws it with two eyes', () => {
    const s = studio();
    s.frame();
    assert.deepEqual(s.shown(), { exact: false, solid: true });
    assert.equal(s.el('hint').textContent, 'Потяни, чтобы повернуть');
    assert.equal(s.script().length, 1);
    s.arrive();
    s.frame();
    const [body, ...eyes] = s.gl.draws;
    assert.deepEqual(body.uScale.map((v) => +(v * 64).toFixed(4)), [1, 1, 0.19], 'flat is a thin slab');
    assert.deepEqual(eyes.map((e) => e.uMove.map((v) => +v.toFixed(2))), [[0, 5, 10.45], [38, 0, 10.45]]);
    assert.deepEqual(eyes.map((e) => e.uKind[0]), [0, 0]);
    assert.equal(s.el('pct').textContent, '100 %');
  });

  test('the exact view: the flat drawing scaled by zoom and size, with the look’s opacity and glow', () => {
    const s = studio({ look: '[3247615,80,60,0,0,1,0,6,10]' });
    s.el('front').click();
    s.el('near').click();
    s.frame();
    assert.deepEqual(s.shown(), { exact: true, solid: false });
    assert.equal(s.el('hint').textContent, 'Украшения можно двигать мышью');
    assert.equal(s.el('exact').getAttribute('viewBox'), '-62 -62 444 444');
    assert.ok(Math.abs(Number(/scale\(([\d.]+)\)/.exec(s.el('exact').style.transform)[1]) - 0.88) < 1e-9, 'zoom 110 % × size 80 %');
    assert.equal(s.el('exact').style.opacity, '0.6');
    assert.match(s.el('exact').style.filter, /drop-shadow\(0 0 10px #318dff99\)/);
    assert.match(s.el('exact').querySelector('image').getAttribute('href'), /glass\.png$/);
    assert.equal(s.el('front').getAttribute('aria-pressed'), 'true');
  });

  test('without WebGL the exact view shows and "Объём" is disabled', () => {
    const s = studio({ gl: { install: noWebGL } });
    s.frame();
    s.frame();
    assert.deepEqual(s.shown(), { exact: true, solid: false });
    assert.ok(s.el('orbit').disabled);
    s.el('orbit').click();
    s.frame();
    assert.deepEqual(s.shown(), { exact: true, solid: false });
  });

  test('a broken mesh or a lost context falls back the same way', () => {
    for (const act of [(s) => s.script()[0].dispatchEvent(new s.window.Event('error')),
      (s) => { s.arrive(); s.frame(); s.gl.canvas.dispatchEvent(new s.window.Event('webglcontextlost')); }]) {
      const s = studio();
      s.frame();
      act(s);
      s.frame();
      assert.deepEqual(s.shown(), { exact: true, solid: false });
      assert.ok(s.el('orbit').disabled);
    }
  });

  test('a press wobbles the model for about 1.6 s, then frames stop', () => {
    const s = studio({ look: '[3247615,100,100,0,0,1,0,6,0]' });
    s.frame();
    s.arrive();
    s.frame();
    const before = s.gl.frames;
    s.fire(s.el('surface'), 'pointerdown');
    s.fire(s.el('surface'), 'pointerup');
    s.clock.advance(800);
    const strains = s.gl.draws.slice(-3)[0].uStrain;
    s.clock.advance(1000);
    const during = s.gl.frames - before;
    assert.ok(during > 80 && during < 110, `${during} frames in 1.6 s`);
    s.clock.advance(2000);
    assert.equal(s.gl.frames - before, during, 'no frames after the wobble');
    assert.notDeepEqual(strains, [1, 0, 0, 0]);
    assert.deepEqual(s.gl.draws.at(-1).uStrain, [1, 0, 0, 0], 'the last frame is at rest');
  });

  for (const [name, options] of [['motion off', { look: '[3247615,100,100,2,0,1,0,6,0]' }],
    ['reduced motion', { look: '[3247615,100,100,0,0,1,0,6,0]', media: { '(prefers-reduced-motion: reduce)': true } }]]) {
    test(`with ${name} a press does not wobble`, () => {
      const s = studio(options);
      s.frame();
      s.arrive();
      s.frame();
      const before = s.gl.frames;
      s.fire(s.el('surface'), 'pointerdown');
      s.clock.advance(1000);
      assert.ok(s.gl.frames - before <= 1);
      assert.deepEqual(s.gl.draws.at(-1).uStrain, [1, 0, 0, 0]);
    });
  }

  test('dragging turns the model, the wheel and buttons zoom within 55 … 170 %, arrows turn it', () => {
    const s = studio();
    s.frame();
    s.arrive();
    const surface = s.el('surface');
    const view = () => s.gl.draws.at(-1).uView.map((v) => +v.toFixed(3));
    s.fire(surface, 'pointerdown', { clientX: 100, clientY: 100 });
    s.fire(surface, 'pointermove', { clientX: 150, clientY: 120 });
    s.frame();
    assert.deepEqual(view(), [0.7, 0.26]);
    s.fire(surface, 'pointermove', { clientX: 150, clientY: 400 });
    s.fire(surface, 'pointerup');
    s.fire(surface, 'pointermove', { clientX: 900, clientY: 400 });
    s.frame();
    assert.deepEqual(view(), [0.7, 1.5], 'pitch stops at 1.5 and a released drag turns nothing');
    surface.dispatchEvent(new s.window.KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    s.frame();
    assert.deepEqual(view(), [0.48, 1.5]);
    surface.dispatchEvent(new s.window.WheelEvent('wheel', { deltaY: -200, bubbles: true, cancelable: true }));
    s.frame();
    assert.equal(s.el('pct').textContent, '120 %');
    for (let i = 0; i < 9; i++) s.el('near').click();
    s.frame();
    assert.equal(s.el('pct').textContent, '170 %');
    for (let i = 0; i < 20; i++) s.el('far').click();
    s.frame();
    assert.equal(s.el('pct').textContent, '55 %');
    s.el('homePose').click();
    s.frame();
    assert.equal(s.el('pct').textContent, '100 %');
    assert.deepEqual(view(), [0, 0]);
  });

  test('leaving the page for good cancels the frame and releases the context', () => {
    const s = studio();
    s.frame();
    s.arrive();
    s.window.renderStudio();
    s.window.dispatchEvent(Object.assign(new s.window.Event('pagehide'), { persisted: false }));
    const { frames, contexts } = s.gl;
    s.frame();
    s.window.renderStudio();
    s.frame();
    assert.equal(s.gl.frames, frames);
    assert.equal(s.gl.contexts, contexts, 'no new context');
    assert.ok(s.gl.lost);
  });

  test('the chat’s copy shows the exact view, with its own hint, until the body mesh arrives', { skip: unbuilt('client/companion/appearance.html') }, () => {
    const s = studio({ page: 'client/companion/appearance.html' });
    s.frame();
    assert.deepEqual(s.shown(), { exact: true, solid: false });
    assert.equal(s.el('hint').textContent, 'Так Тави выглядит в чате');
    assert.ok(!s.el('orbit').disabled);
    assert.equal(s.script().length, 1, 'the mesh is fetched meanwhile');
    assert.match(s.script()[0].src, /^http:\/\/localhost\/mesh\/0\.js$/, 'from the desktop pages’ folder');
    s.arrive();
    s.frame();
    assert.deepEqual(s.shown(), { exact: false, solid: true });
  });
});
