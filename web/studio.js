// The mascot's 3D renderer: a lit, deformable star drawn with WebGL, live in the mascot window
// (driven by the motion engine's pose) and as a turnable model in the appearance studio.
// Whenever WebGL is missing or fails, the vector drawing stays in charge.
//
// Globals: registerMesh, taviRender; mesh61 in the mascot window, renderStudio in the studio.
(() => {
  'use strict';
  const S = window.taviStyle;

  // ---- Mesh payloads: u32 N, N records of 12 bytes, then u16 indices (little-endian).

  const RECORD = 12;

  // positions in model units, normals as unit vectors, colours 0…255; triangles of indices.
  function packMesh(positions, normals, colours, triangles) {
    const n = positions.length;
    const bytes = new Uint8Array(4 + RECORD * n + 2 * triangles.length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, n, true);
    for (let i = 0; i < n; i++) {
      const at = 4 + RECORD * i;
      for (let c = 0; c < 3; c++) {
        view.setInt16(at + 2 * c, Math.max(-32768, Math.min(32767, Math.round(positions[i][c] * 64))), true);
        view.setInt8(at + 6 + c, Math.max(-127, Math.min(127, Math.round(normals[i][c] * 127))));
        view.setUint8(at + 9 + c, colours[i][c]);
      }
    }
    triangles.forEach((v, k) => view.setUint16(4 + RECORD * n + 2 * k, v, true));
    return bytes;
  }

  // {count, vertices (the 12N record bytes), indices} or {error}.
  function unpackMesh(bytes) {
    if (Object.prototype.toString.call(bytes) !== '[object Uint8Array]' || bytes.length < 4) return { error: 'короткие данные' };
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const count = view.getUint32(0, true);
    const start = 4 + RECORD * count;
    if (count === 0 || count > 65536) return { error: `число вершин ${count}` };
    if (bytes.length < start) return { error: 'вершины обрезаны' };
    const rest = bytes.length - start;
    if (rest === 0 || rest % 6) return { error: 'список треугольников неполон' };
    const indices = new Uint16Array(rest / 2);
    for (let k = 0; k < indices.length; k++) {
      const v = view.getUint16(start + 2 * k, true);
      if (v >= count) return { error: `индекс ${v} вне ${count} вершин` };
      indices[k] = v;
    }
    return { count, vertices: bytes.subarray(4, start), indices };
  }

  function decodeBase64(text) {
    if (typeof text !== 'string') return null;
    try {
      const raw = atob(text);
      const bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
      return bytes;
    } catch {
      return null;
    }
  }

  // A 25 x 17 grid over the unit sphere, placed by place(x, y, z); normals are the sphere point.
  function sphereGrid(place) {
    const positions = [], normals = [], colours = [], triangles = [];
    for (let j = 0; j <= 16; j++) {
      for (let i = 0; i <= 24; i++) {
        const u = (i * Math.PI) / 12, t = (j * Math.PI) / 16;
        const p = [Math.cos(u) * Math.sin(t), Math.sin(u) * Math.sin(t), Math.cos(t)];
        positions.push(place(...p));
        normals.push(p);
        colours.push([0, 0, 0]);
        if (i >= 1 && j >= 1) {
          const k = 25 * j + i;
          triangles.push(k, k - 1, k - 26, k, k - 26, k - 25);
        }
      }
    }
    return packMesh(positions, normals, colours, triangles);
  }

  const PROCEDURAL = {
    [-1]: () => sphereGrid((x, y, z) => [12 * x + 7 * y, 24 * y, 9 * z]), // studio eye, a leaning ellipsoid
    [-2]: () => sphereGrid((x, y, z) => [x, y, z]), // face part
  };

  // ---- Pose to drawing: pure functions of values.

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const rgb = (colour) => S.channels(colour).map((c) => c / 255);
  const inkColour = (colour) => (S.ink(colour) === '#fff' ? 0xffffff : parseInt(S.ink(colour).slice(1), 16));

  function liveStrain(pose, velocity, lag) {
    return [pose.s, clamp(0.31 * (velocity.s || 0), -1, 1), clamp(0.06 * lag, -1, 1), clamp(0.005 * (velocity.y || 0), -1, 1)];
  }

  // Canvas pixels for a drawing w CSS px wide: supersampled, capped at 512.
  function liveCanvasSize(w, ratio, zoom) {
    return Math.min(512, Math.ceil(w * 1.35 * clamp(ratio || 1, 1.5, 2) * (zoom || 1)));
  }

  // The face of the live mascot: ellipsoids of mesh -2 in the ink colour.
  function faceParts(pose, colour) {
    const ink = inkColour(colour);
    const gx = 0.46 * pose.gx, gy = -0.55 * pose.gy;
    const parts = [];
    const part = (position, scale, extra = {}) => parts.push({ mesh: -2, position, scale, colour: ink, material: 0, twist: 0, bend: 0, ...extra });
    for (const sign of [-1, 1]) {
      const o = Math.max(0, sign > 0 ? pose.open - pose.wink : pose.open);
      const c = clamp(1 - o, 0, 1);
      const w = 12 + 5 * c;
      const x = 16 + gx + sign * (21 + pose.split);
      part([x, gy - sign * (2 + 0.87 * pose.split) + 7 * c * pose.bend, 58], [w, 4 + 20 * o, 5],
        { twist: 0.26 * o, bend: (-13 * c * pose.bend) / (w * w) });
      if (pose.brow > 0.09) {
        part([x, gy + 35 + 6 * pose.brow - sign * pose.skew, 55], [12 * Math.min(1, 2 * pose.brow), 3.4, 3],
          { twist: sign * pose.tilt * 0.068, bend: -0.024 });
      }
      if (pose.blush > 0.09) {
        part([14 + gx + sign * 46, -23 + gy, 54], [15 * Math.sqrt(pose.blush), 8 * pose.blush, 4], { colour: 0xff859b, twist: -0.1 });
      }
    }
    if (pose.mouth > 0.04) {
      const w = Math.max(3, 29 * Math.min(1, pose.mouth));
      const gap = clamp(pose.gap, 0, 1);
      const y = -38 + gy - 9 * pose.curve;
      part([15 + gx, y, 55], [w, 3.8 + gap * (12 + 5 * pose.lip), 5], { twist: -0.07, bend: (10 * pose.curve) / (w * w) });
      if (gap > 0.43 && pose.lip < 0.65) {
        part([15 + gx, y - 7 * gap, 60], [0.49 * w, 4 * gap, 2], { colour: 0xff879c, twist: -0.07 });
      }
    }
    return parts;
  }

  // What a resting frame shows; an unchanged key needs no redraw. The place (x, y, r) is the
  // canvas's transform, not the drawing.
  const PLACE = ['x', 'y', 'r'];
  function frameKey(look, pose, size) {
    const shape = Object.keys(pose).filter((k) => !PLACE.includes(k));
    return `${look.join(',')}|${size}|${shape.map((k) => Math.round(pose[k] * 100)).join(',')}`;
  }

  // The studio's wobble after a press on the model, age in seconds.
  function pressStrain(age, still) {
    if (still || !(age < 1.6)) return [1, 0, 0, 0];
    const impact = Math.exp(-4.2 * age) * Math.sin(14 * age);
    return [1 + 0.12 * impact, 0.56 * impact, impact, -0.65 * impact];
  }

  // ---- WebGL.

  const VERTEX = `
attribute vec3 aPosition;
attribute vec3 aNormal;
attribute vec3 aColour;
uniform vec3 uMove;
uniform vec3 uScale;
uniform vec2 uTwist;
uniform vec2 uPivot;
uniform vec4 uStrain;
uniform vec2 uView;
uniform vec2 uProjection;
varying vec3 vNormal;
varying vec3 vPoint;

vec3 warp(vec3 a) {
  float xr = a.x / 158.0, yr = a.y / 158.0;
  float weight = min(1.4, (a.x * a.x + a.y * a.y) / 24000.0);
  float angle = uStrain.y * yr * 0.16 + uStrain.z * weight * 0.08;
  float c = cos(angle), s = sin(angle);
  float x = c * a.x - s * a.z, z = s * a.x + c * a.z;
  float squash = max(0.72, uStrain.x);
  return vec3(x * pow(squash, -0.68) + uStrain.z * yr * yr * 9.0,
              a.y * squash + uStrain.w * xr * xr * 11.0,
              z * pow(squash, -0.32) + uStrain.y * weight * 17.0 + uStrain.w * yr * 11.0);
}

vec3 view(vec3 p) {
  float cy = cos(uView.x), sy = sin(uView.x), cp = cos(uView.y), sp = sin(uView.y);
  p = vec3(p.x * cy + p.z * sy, p.y, -p.x * sy + p.z * cy);
  return vec3(p.x, p.y * cp - p.z * sp, p.y * sp + p.z * cp);
}

void main() {
  vec3 a = aPosition * uScale + uMove;
  vec3 n = aNormal / uScale;
  float d = a.x - uMove.x;
  a.y += uTwist.y * d * d;
  n.x -= 2.0 * uTwist.y * d * n.y;
  float c = cos(uTwist.x), s = sin(uTwist.x);
  vec2 r = a.xy - uPivot;
  a.xy = uPivot + vec2(c * r.x - s * r.y, s * r.x + c * r.y);
  n.xy = vec2(c * n.x - s * n.y, s * n.x + c * n.y);
  n = normalize(n);
  vec3 t = normalize(cross(n, abs(n.z) > 0.94 ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0)));
  vec3 b = cross(n, t);
  vec3 w = warp(a);
  vec3 wn = normalize(cross(warp(a + t) - warp(a - t), warp(a + b) - warp(a - b)));
  vPoint = w;
  vNormal = view(wn);
  vec3 p = view(w);
  gl_Position = vec4(p.x * uProjection.x, p.y * uProjection.y, -p.z / 600.0, 1.0);
}`;

  const FRAGMENT = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec3 uColour;
uniform float uMaterial;
uniform float uKind;
varying vec3 vNormal;
varying vec3 vPoint;

void main() {
  vec3 n = normalize(vNormal);
  if (n.z < 0.0) n = -n;
  vec3 L = normalize(vec3(-0.6, 0.84, 1.1));
  float l = max(0.0, dot(n, L));
  float e = pow(1.0 - abs(n.z), 2.5);
  float h = max(0.0, dot(n, normalize(L + vec3(0.0, 0.0, 1.0))));
  vec3 b = uColour;
  vec3 base = b * (0.57 + 0.51 * l) + vec3(0.06, 0.085, 0.12) * e;
  int m = int(uMaterial + 0.5);
  vec3 col = base;
  if (uKind > 1.5) {
    col = b * (0.87 + 0.13 * l);
  } else if (m == 0) {
    col = b * (0.9 + 0.12 * l) + 0.09 * e;
  } else if (m == 2) {
    vec2 q = floor(vec2(1.4 * vPoint.x + 0.17 * vPoint.z, 1.4 * vPoint.y + 0.17 * vPoint.z));
    float fuzz = fract(sin(dot(q, vec2(12.9898, 78.233))) * 43758.5453);
    col = base * (0.82 + 0.31 * fuzz) + 0.2 * e + 0.08 * pow(h, 5.0);
  } else {
    float s = 0.58 * pow(h, 54.0) + 0.1 * pow(h, 9.0);
    if (m == 3) s = 0.27 * pow(abs(sin(4.0 * n.y + 2.0 * n.x)), 4.0);
    if (m == 4) col = base + 0.19 + 0.13 * cos(4.0 * n.y + vec3(0.1, 2.0, 4.0));
    if (m == 5) col = base * (0.74 + 0.39 * cos(10.0 * n.y)) + 0.4 * pow(h, 25.0);
    // Little gloss over the face.
    float mask = smoothstep(20.0, 90.0, distance(vPoint.xy, vec2(16.0, 0.0)));
    col += s * (0.22 + 0.78 * mask) + 0.21 * e;
  }
  gl_FragColor = vec4(col, 1.0);
}`;

  // The live star's drop shadow, drawn into its own canvas: the software compositor would blur
  // a CSS shadow of the canvas again for every composited frame, moved or not. Two passes of a
  // nine-tap Gaussian over the picture's alpha (along x, then along y and under the picture).
  const QUAD_VERTEX = `
attribute vec2 aCorner;
varying vec2 vUv;
void main() {
  vUv = aCorner * 0.5 + 0.5;
  gl_Position = vec4(aCorner, 0.0, 1.0);
}`;

  const SHADOW_FRAGMENT = `
precision mediump float;
uniform sampler2D uPicture;
uniform sampler2D uAlong;
uniform vec2 uStep;
uniform vec2 uOffset;
uniform vec4 uShadow;
uniform float uUnder;
varying vec2 vUv;

void main() {
  float a = 0.0, sum = 0.0;
  for (int i = -4; i <= 4; i++) {
    float w = exp(-0.28125 * float(i * i));
    vec2 at = vUv + uOffset + float(i) * uStep;
    a += w * (uUnder > 0.5 ? texture2D(uAlong, at).a : texture2D(uPicture, at).a);
    sum += w;
  }
  a /= sum;
  if (uUnder < 0.5) {
    gl_FragColor = vec4(0.0, 0.0, 0.0, a);
    return;
  }
  vec4 picture = texture2D(uPicture, vUv);
  gl_FragColor = picture + (1.0 - picture.a) * a * uShadow;
}`;

  const UNIFORMS = ['uMove', 'uScale', 'uTwist', 'uPivot', 'uStrain', 'uView', 'uProjection', 'uColour', 'uMaterial', 'uKind'];

  // A context with the one program, or null (shader errors go to the console). The live canvas
  // is already drawn larger than it shows, which smooths its edges: multisampling there only
  // quadruples the software renderer's work.
  function createRenderer(canvas, antialias = true, shadowed = false) {
    let gl = null;
    try {
      gl = canvas.getContext('webgl', { antialias, alpha: true, preserveDrawingBuffer: true, powerPreference: 'low-power' });
    } catch {
      gl = null;
    }
    if (!gl) return null;
    const shader = (type, source) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      if (gl.getShaderParameter(s, gl.COMPILE_STATUS)) return s;
      console.error('Тави: шейдер не собрался:', gl.getShaderInfoLog(s));
      return null;
    };
    const link = (vertex, fragment, first) => {
      const vs = shader(gl.VERTEX_SHADER, vertex);
      const fs = shader(gl.FRAGMENT_SHADER, fragment);
      if (!vs || !fs) return null;
      const made = gl.createProgram();
      gl.attachShader(made, vs);
      gl.attachShader(made, fs);
      gl.bindAttribLocation(made, 0, first); // attribute 0 must always be an array
      gl.linkProgram(made);
      if (gl.getProgramParameter(made, gl.LINK_STATUS)) return made;
      console.error('Тави: программа не связалась:', gl.getProgramInfoLog(made));
      return null;
    };
    const program = link(VERTEX, FRAGMENT, 'aPosition');
    if (!program) return null;
    let shadow = null;
    try {
      if (shadowed) shadow = createShadow(gl, link);
    } catch {
      shadow = null;
    }
    gl.useProgram(program);
    gl.enable(gl.DEPTH_TEST);
    const u = Object.fromEntries(UNIFORMS.map((name) => [name, gl.getUniformLocation(program, name)]));
    const attributes = [
      [gl.getAttribLocation(program, 'aPosition'), gl.SHORT, false, 0],
      [gl.getAttribLocation(program, 'aNormal'), gl.BYTE, true, 6],
      [gl.getAttribLocation(program, 'aColour'), gl.UNSIGNED_BYTE, true, 9],
    ].filter(([at]) => at >= 0);
    const meshes = new Map();
    let bound = null; // parts of one mesh follow each other: bind its buffers once
    for (const [at] of attributes) gl.enableVertexAttribArray(at);

    return {
      gl,
      has: (id) => meshes.has(id),
      // Decoded payload bytes into two static buffers; an error text when they are unusable.
      upload(id, bytes) {
        const mesh = unpackMesh(bytes);
        if (mesh.error) return mesh.error;
        const old = meshes.get(id);
        if (old) {
          gl.deleteBuffer(old.vertices);
          gl.deleteBuffer(old.indices);
        }
        const vertices = gl.createBuffer();
        gl.bindBuffer(gl.ARRAY_BUFFER, vertices);
        gl.bufferData(gl.ARRAY_BUFFER, mesh.vertices, gl.STATIC_DRAW);
        const indices = gl.createBuffer();
        gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, indices);
        gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, mesh.indices, gl.STATIC_DRAW);
        meshes.set(id, { vertices, indices, length: mesh.indices.length });
        bound = null;
        return null;
      },
      // Whether the picture brings its own shadow (else the page gives it one).
      shadowed: () => !!shadow?.working(),
      frame(width, height, view, projection, strain) {
        if (shadow) shadow.begin(width, height);
        gl.viewport(0, 0, width, height);
        gl.clearColor(0, 0, 0, 0);
        gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
        gl.uniform2f(u.uView, view[0], view[1]);
        gl.uniform2f(u.uProjection, projection[0], projection[1]);
        gl.uniform4f(u.uStrain, strain[0], strain[1], strain[2], strain[3]);
      },
      // closed: a closed mesh, whose faces turned away are hidden anyway and need no shading.
      draw({ mesh: id, position, scale, colour, material, twist = 0, bend = 0, pivot = position, closed = false }) {
        const mesh = meshes.get(id);
        if (!mesh) return;
        if (bound !== mesh) {
          bound = mesh;
          gl.bindBuffer(gl.ARRAY_BUFFER, mesh.vertices);
          gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, mesh.indices);
          for (const [at, type, normalised, offset] of attributes) gl.vertexAttribPointer(at, 3, type, normalised, RECORD, offset);
        }
        gl.uniform3f(u.uMove, position[0], position[1], position[2]);
        gl.uniform3f(u.uScale, scale[0] / 64, scale[1] / 64, scale[2] / 64);
        gl.uniform2f(u.uTwist, twist, bend);
        gl.uniform2f(u.uPivot, pivot[0], pivot[1]);
        const [r, g, b] = rgb(colour);
        gl.uniform3f(u.uColour, r, g, b);
        gl.uniform1f(u.uMaterial, material);
        gl.uniform1f(u.uKind, id === -2 ? 2 : 0);
        if (closed) gl.enable(gl.CULL_FACE);
        gl.drawElements(gl.TRIANGLES, mesh.length, gl.UNSIGNED_SHORT, 0);
        if (closed) gl.disable(gl.CULL_FACE);
      },
      // The frame's shadow, offset and blur in canvas pixels, colour 0xRRGGBB at an opacity.
      finish(offset, blur, colour, opacity) {
        if (!shadow) return;
        shadow.end(offset, blur, rgb(colour).map((c) => c * opacity).concat(opacity));
        gl.useProgram(program);
        gl.enable(gl.DEPTH_TEST);
        for (const [at] of attributes) gl.enableVertexAttribArray(at);
        bound = null;
      },
      release() {
        gl.getExtension('WEBGL_lose_context')?.loseContext();
      },
    };
  }

  // The picture is drawn into a texture, blurred along x into a second one, and put on the
  // canvas over its blurred shadow. Null where the context cannot draw into textures.
  function createShadow(gl, link) {
    const program = link(QUAD_VERTEX, SHADOW_FRAGMENT, 'aCorner');
    if (!program) return null;
    const u = Object.fromEntries(['uPicture', 'uAlong', 'uStep', 'uOffset', 'uShadow', 'uUnder']
      .map((name) => [name, gl.getUniformLocation(program, name)]));
    const corners = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, corners);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const target = (depth) => {
      const texture = gl.createTexture();
      const framebuffer = gl.createFramebuffer();
      const renderbuffer = depth ? gl.createRenderbuffer() : null;
      return { texture, framebuffer, renderbuffer };
    };
    const picture = target(true);
    const along = target(false);
    let side = [0, 0];
    const size = (width, height) => {
      side = [width, height];
      for (const [unit, t] of [[0, picture], [1, along]]) {
        gl.activeTexture(gl.TEXTURE0 + unit);
        gl.bindTexture(gl.TEXTURE_2D, t.texture);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
        for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR],
          [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, name, value);
        gl.bindFramebuffer(gl.FRAMEBUFFER, t.framebuffer);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t.texture, 0);
        if (t.renderbuffer) {
          gl.bindRenderbuffer(gl.RENDERBUFFER, t.renderbuffer);
          gl.renderbufferStorage(gl.RENDERBUFFER, gl.DEPTH_COMPONENT16, width, height);
          gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.RENDERBUFFER, t.renderbuffer);
        }
        if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return false;
      }
      gl.activeTexture(gl.TEXTURE0);
      return true;
    };
    let ok = true;
    return {
      working: () => ok,
      begin(width, height) {
        if (side[0] !== width || side[1] !== height) ok = size(width, height);
        gl.bindFramebuffer(gl.FRAMEBUFFER, ok ? picture.framebuffer : null);
      },
      end(offset, blur, premultiplied) {
        if (!ok) return;
        const [w, h] = side;
        const step = (0.75 * blur) / 2; // taps 0.75 σ apart; a CSS blur length is 2 σ
        gl.useProgram(program);
        gl.disable(gl.DEPTH_TEST);
        for (let at = 1; at < 3; at++) gl.disableVertexAttribArray(at);
        gl.bindBuffer(gl.ARRAY_BUFFER, corners);
        gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
        // A texture is never read while it is drawn into.
        gl.activeTexture(gl.TEXTURE1);
        gl.bindTexture(gl.TEXTURE_2D, null);
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, picture.texture);
        gl.uniform1i(u.uPicture, 0);
        gl.uniform1i(u.uAlong, 1);
        gl.uniform4f(u.uShadow, ...premultiplied);
        // Along x into the second texture; then along y, moved down, under the picture.
        gl.bindFramebuffer(gl.FRAMEBUFFER, along.framebuffer);
        gl.viewport(0, 0, w, h);
        gl.uniform1f(u.uUnder, 0);
        gl.uniform2f(u.uStep, step / w, 0);
        gl.uniform2f(u.uOffset, 0, 0);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
        gl.activeTexture(gl.TEXTURE1);
        gl.bindTexture(gl.TEXTURE_2D, along.texture);
        gl.activeTexture(gl.TEXTURE0);
        gl.uniform1f(u.uUnder, 1);
        gl.uniform2f(u.uStep, 0, step / h);
        gl.uniform2f(u.uOffset, 0, offset / h);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      },
    };
  }

  // ---- Mesh scripts: mesh/<id>.js calls registerMesh(id, payload) once loaded.

  let renderer = null;
  let onMesh = () => {};
  let onFailure = () => {};
  const requested = new Set();

  function registerMesh(id, payload) {
    if (!renderer) return;
    const bytes = decodeBase64(payload);
    const error = bytes ? renderer.upload(id, bytes) : 'не base64';
    if (error) {
      console.error(`Тави: сетка ${id} не подходит: ${error}`);
      onFailure();
      return;
    }
    onMesh(id);
  }

  function loadMesh(id, file) {
    if (requested.has(id)) return;
    requested.add(id);
    const script = document.createElement('script');
    script.src = S.asset(`mesh/${file}.js`);
    script.addEventListener('load', () => {
      script.remove();
      // A script that ran without registering its mesh is as broken as a missing one.
      if (renderer && !renderer.has(id)) onFailure();
    });
    script.addEventListener('error', () => {
      script.remove();
      console.error(`Тави: сетка ${file} не загрузилась`);
      onFailure();
    });
    document.head.appendChild(script);
  }

  function startRenderer(canvas, antialias, shadowed) {
    renderer = createRenderer(canvas, antialias, shadowed);
    if (!renderer) return false;
    for (const [id, make] of Object.entries(PROCEDURAL)) renderer.upload(Number(id), make());
    canvas.addEventListener('webglcontextlost', () => onFailure());
    return true;
  }

  // ---- Live mode: the mascot window.

  // Which of the WebGL canvas and its 2D copy shows: show(resting, shown side in device pixels)
  // after each call of the renderer. At rest the last drawn picture goes to the copy (again
  // once drawn() says a new one was drawn); motion takes the WebGL canvas back. Both change in
  // one task, so the page paints the old picture or the new one, never an empty canvas.
  // Without a 2D context the WebGL canvas stays.
  function handOverTo(canvas, copy, context) {
    let copied = false; // the copy holds the last drawn picture
    const webgl = (on) => {
      canvas.style.display = on ? '' : 'none';
      copy.hidden = on;
    };
    return {
      drawn() { copied = false; },
      reset() {
        copied = false;
        webgl(true);
      },
      show(rest, side) {
        if (!rest) {
          if (!copy.hidden) webgl(true);
          return;
        }
        if (!copied || copy.width !== side) {
          const ctx = context();
          if (!ctx) return;
          // The copy is as many pixels as it shows, scaled down smoothly once: the page
          // would scale a larger one for each paint, and less smoothly than the compositor.
          if (copy.width !== side || copy.height !== side) copy.width = copy.height = side;
          else ctx.clearRect(0, 0, side, side);
          ctx.imageSmoothingEnabled = true;
          ctx.imageSmoothingQuality = 'high';
          ctx.drawImage(canvas, 0, 0, side, side);
          copied = true;
        }
        if (copy.hidden) webgl(false);
      },
    };
  }

  const SHADOW = { y: 3, blur: 4, colour: 0x071a43, opacity: 0x2e / 255, css: 'drop-shadow(0 3px 4px #071a432e)' };

  function liveMode(pet, drawing) {
    const star = document.getElementById('star');
    const layer = (id) => {
      const c = document.createElement('canvas');
      c.id = id;
      c.hidden = true;
      c.setAttribute('aria-hidden', 'true');
      Object.assign(c.style, { position: 'absolute', left: '50%', top: '50%', pointerEvents: 'none', filter: SHADOW.css });
      pet.insertBefore(c, drawing);
      return c;
    };
    // The WebGL canvas is in charge while it is not hidden. At rest it hands its picture to a
    // plain 2D canvas and leaves the page: the software compositor pays for a WebGL layer on
    // every composited frame, drawn or not, and a 2D canvas costs what the vector star does.
    const copy = layer('still61');
    const canvas = layer('solid61');
    let copier;
    const handOver = handOverTo(canvas, copy, () => (copier ??= copy.getContext('2d')));
    let width = parseFloat(getComputedStyle(drawing).width) || 72;
    let failed = false;
    let lastKey = '';
    let drawnPose = null;
    let placed = null;
    let pixels = 0;

    const setCanvasSize = () => {
      const side = `${(width * 440) / 337}px`;
      for (const c of [canvas, copy]) c.style.width = c.style.height = side;
    };
    setCanvasSize();
    if (window.ResizeObserver) {
      new ResizeObserver(([entry]) => {
        width = entry.contentRect.width || width;
        setCanvasSize();
        lastKey = '';
        placed = null;
        window.taviMotion?.schedule?.();
      }).observe(drawing);
    }

    let revealed = false;
    function reveal() {
      revealed = true;
      if (!pet.hasAttribute('data-loading63')) return;
      void pet.offsetWidth; // the saved size applies before transitions start
      pet.removeAttribute('data-loading63');
    }
    function showVector() {
      canvas.hidden = true;
      handOver.reset();
      star.style.display = '';
      lastKey = '';
    }
    function fail() {
      if (failed) return;
      failed = true;
      renderer?.release();
      renderer = null;
      showVector();
      reveal();
      window.taviMotion?.schedule?.();
    }
    onFailure = fail;
    onMesh = () => window.taviMotion?.schedule?.();
    // The page's own fallback may reveal the button at the same moment: what counts is
    // whether this renderer has shown a first frame.
    setTimeout(() => {
      if (!revealed) fail();
    }, 10000);

    const zoom = () => (parseFloat(document.documentElement.style.zoom) || 1) * (parseFloat(document.body.style.zoom) || 1);

    window.mesh61 = (pose, velocity, lag, low) => {
      const look = window.lookData;
      if (!look || !pose) return;
      if (failed || S.SKINS[look[5]] === 'flat') {
        if (!canvas.hidden) showVector();
        reveal();
        return;
      }
      if (!renderer && !startRenderer(canvas, false, true)) {
        fail();
        return;
      }
      if (!renderer.has(0)) {
        loadMesh(0, 'live61');
        return;
      }
      canvas.hidden = false;
      star.style.display = 'none';
      const size = liveCanvasSize(width, window.devicePixelRatio, zoom());
      if (size !== pixels) {
        pixels = canvas.width = canvas.height = size;
        lastKey = '';
      }
      const state = document.body.dataset.state;
      const resting = state === 'idle' || state === 'sleep' || low;
      const shownSide = Math.max(1, Math.round(((width * 440) / 337) * (window.devicePixelRatio || 1) * zoom()));
      // At rest only what shows changes the page: each moved layer and each drawn frame costs
      // the software compositor and renderer a full pass. A change is visible by the motion
      // engine's measure (screen pixels per model unit) where the page has it, else at 1/100.
      const visible = window.taviMotion?.pure?.visiblyMoved;
      const k = (width / 337) * (window.devicePixelRatio || 1) * zoom();
      const shape = { ...pose, x: 0, y: 0, r: 0 };
      if (!resting || !placed || (visible ? visible({ ...pose, ...placed }, pose, k) : PLACE.some((c) => Math.round(placed[c] * 100) !== Math.round(pose[c] * 100)))) {
        placed = { x: pose.x, y: pose.y, r: pose.r };
        canvas.style.transform = copy.style.transform =
          `translate(-50%, -50%) translate(${(pose.x * width) / 337}px, ${(pose.y * width) / 337}px) rotate(${pose.r}deg)`;
      }
      const key = visible ? `${look.join(',')}|${size}` : frameKey(look, pose, size);
      if (resting && key === lastKey && !(visible && visible(drawnPose, shape, k))) {
        handOver.show(true, shownSide);
        return;
      }
      lastKey = key;
      drawnPose = shape;
      renderer.frame(size, size, [0.009 * pose.gx, 0.008 * pose.gy], [1 / 220, 1 / 220], liveStrain(pose, velocity || {}, lag || 0));
      // The light body is closed; the face's parts are not all wound alike.
      renderer.draw({ mesh: 0, position: [0, 0, 0], scale: [1, 1, 1], colour: look[0], material: look[5], closed: true });
      for (const part of faceParts(pose, look[0])) renderer.draw(part);
      // The vector star's drop shadow, in canvas pixels.
      const q = size / ((width * 440) / 337);
      renderer.finish(SHADOW.y * q, SHADOW.blur * q, SHADOW.colour, SHADOW.opacity);
      const filter = renderer.shadowed() ? 'none' : SHADOW.css;
      if (canvas.style.filter !== filter) canvas.style.filter = copy.style.filter = filter;
      handOver.drawn();
      handOver.show(resting, shownSide);
      reveal();
    };
    window.addEventListener('pagehide', (e) => {
      if (!e.persisted) renderer?.release();
    });
  }

  // ---- Studio mode: the appearance window's preview.

  const HINTS = { orbit: 'Потяни, чтобы повернуть', exact: 'Украшения можно двигать мышью' };

  function studioMode(surface) {
    const $ = (id) => document.getElementById(id);
    const embedded = document.documentElement.hasAttribute('data-embedded');
    const canvas = document.createElement('canvas');
    canvas.id = 'solid';
    const exact = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    exact.id = 'exact';
    exact.setAttribute('viewBox', '-62 -62 444 444');
    exact.setAttribute('aria-hidden', 'true');
    surface.append(canvas, exact);
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)');
    const state = { yaw: 0, pitch: 0, zoom: 1, view: 'orbit', drag: null, pressed: -Infinity };
    let failed = false;
    let pending = 0;
    let drawnLook = '';

    // Hundredths, so that ten steps of 0.1 come back to exactly 100 %.
    const clampZoom = (z) => clamp(Math.round(z * 100) / 100, 0.55, 1.7);
    // The embedded copy shows the flat drawing until the body mesh has arrived.
    const shownView = () => (failed || (embedded && !renderer?.has(0)) ? 'exact' : state.view);

    function fail() {
      if (failed) return;
      failed = true;
      renderer?.release();
      renderer = null;
      $('orbit')?.setAttribute('disabled', '');
      renderStudio();
    }
    onFailure = fail;
    onMesh = () => renderStudio();

    let gone = false;
    function renderStudio() {
      if (!pending && !gone) pending = requestAnimationFrame(frame);
    }

    function frame() {
      pending = 0;
      if (gone) return;
      const look = window.lookData;
      if (!look) return;
      const [colour, size, tone, speed, , skin, , outline, halo] = look;
      // The body mesh is fetched as soon as the 3D view is wanted, even while the flat one shows.
      if (!failed && state.view === 'orbit') {
        if (!renderer && !startRenderer(canvas)) {
          fail();
          return;
        }
        if (!renderer.has(0)) loadMesh(0, '0');
      }
      const view = shownView();
      const drawn = `${colour},${skin},${outline}`;
      if (drawn !== drawnLook) {
        drawnLook = drawn;
        S.drawStar(exact, { colour, skin, outline }, 'exactSky');
      }
      const filter = 'drop-shadow(0 10px 9px #11162125)' + (halo > 0 ? ` drop-shadow(0 0 ${halo}px ${S.hex(colour)}99)` : '');
      for (const node of [canvas, exact]) {
        node.style.opacity = String(tone / 100);
        node.style.filter = filter;
      }
      exact.style.transform = `scale(${state.zoom * (size / 100)})`;
      exact.style.display = view === 'exact' ? '' : 'none';
      canvas.style.display = view === 'orbit' ? '' : 'none';
      const pct = $('pct');
      if (pct) pct.textContent = `${Math.round(state.zoom * 100)} %`;
      const hint = $('hint');
      if (hint) hint.textContent = view === 'orbit' ? HINTS.orbit : embedded ? 'Так Тави выглядит в чате' : HINTS.exact;
      for (const [id, on] of [['orbit', view === 'orbit'], ['front', view === 'exact']]) {
        const b = $(id);
        if (!b) continue;
        b.classList.toggle('on', on);
        b.setAttribute('aria-pressed', String(on));
      }
      if (view !== 'orbit' || !renderer?.has(0)) return;
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const w = Math.max(1, Math.round(canvas.clientWidth * ratio)), h = Math.max(1, Math.round(canvas.clientHeight * ratio));
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      const q = (state.zoom * (size / 100) * Math.min(w, h)) / 222;
      const age = (performance.now() - state.pressed) / 1000;
      const still = !!reduced?.matches || speed === 2;
      renderer.frame(w, h, [state.yaw, state.pitch], [q / w, q / h], pressStrain(age, still));
      const d = S.SKINS[skin] === 'flat' ? 0.19 : 1;
      const ink = inkColour(colour);
      renderer.draw({ mesh: 0, position: [0, 0, 0], scale: [1, 1, d], colour, material: skin });
      for (const x of [0, 38]) renderer.draw({ mesh: -1, position: [x, x ? 0 : 5, 55 * d], scale: [1, 1, d], colour: ink, material: 0 });
      if (!still && age < 1.6) renderStudio();
    }

    const setView = (view) => {
      if (view === 'orbit' && failed) return;
      state.view = view;
      renderStudio();
    };
    const setZoom = (z) => {
      state.zoom = clampZoom(z);
      renderStudio();
    };
    $('orbit')?.addEventListener('click', () => setView('orbit'));
    $('front')?.addEventListener('click', () => setView('exact'));
    $('near')?.addEventListener('click', () => setZoom(state.zoom + 0.1));
    $('far')?.addEventListener('click', () => setZoom(state.zoom - 0.1));
    $('homePose')?.addEventListener('click', () => {
      state.yaw = state.pitch = 0;
      setZoom(1);
    });
    surface.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      state.pressed = performance.now();
      if (shownView() === 'orbit') {
        state.drag = { x: e.clientX, y: e.clientY, yaw: state.yaw, pitch: state.pitch };
        try { surface.setPointerCapture(e.pointerId); } catch { /* synthetic pointer */ }
      }
      renderStudio();
    });
    surface.addEventListener('pointermove', (e) => {
      const d = state.drag;
      if (!d) return;
      state.yaw = d.yaw + 0.014 * (e.clientX - d.x);
      state.pitch = clamp(d.pitch + 0.013 * (e.clientY - d.y), -1.5, 1.5);
      renderStudio();
    });
    for (const type of ['pointerup', 'pointercancel']) surface.addEventListener(type, () => { state.drag = null; });
    surface.addEventListener('wheel', (e) => {
      e.preventDefault();
      setZoom(state.zoom - 0.001 * e.deltaY);
    }, { passive: false });
    surface.addEventListener('keydown', (e) => {
      const turn = { ArrowLeft: -0.22, ArrowRight: 0.22 }[e.key];
      if (turn === undefined) return;
      e.preventDefault();
      state.yaw += turn;
      renderStudio();
    });
    window.addEventListener('resize', renderStudio);
    window.addEventListener('pagehide', (e) => {
      if (e.persisted) return;
      gone = true;
      cancelAnimationFrame(pending);
      pending = 0;
      renderer?.release();
      renderer = null;
    });
    window.renderStudio = renderStudio;
    renderStudio();
  }

  window.registerMesh = registerMesh;
  window.taviRender = Object.freeze({
    packMesh, unpackMesh, decodeBase64, sphereGrid, liveStrain, liveCanvasSize, faceParts, frameKey, pressStrain,
  });

  const pet = document.getElementById('pet');
  const drawing = pet && document.getElementById('drawing');
  const surface = document.getElementById('surface');
  if (drawing && pet.contains(drawing)) liveMode(pet, drawing);
  else if (surface) studioMode(surface);
})();
