// Body meshes in the real page: loading the mesh script (fetch, parse, run), decoding its
// base64 payload into vertex records and indices with the renderer's own functions, and
// uploading both into WebGL buffers (finished); also what making a context costs.
// Prints min / median / max over the runs.
// Usage: node bench/mesh.mjs [RUNS]
import { startHost, waitFor } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || 9);
const host = await startHost();
try {
  await host.loaded('mascot');
  await waitFor(() => host.eval('mascot', '!!window.taviRender'), { what: 'renderer' });
  const context = JSON.parse(await host.eval('mascot', `JSON.stringify([0, 1, 2].map(() => {
    const t0 = performance.now();
    const gl = document.createElement('canvas').getContext('webgl', { antialias: true, alpha: true, preserveDrawingBuffer: true, powerPreference: 'low-power' });
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.finish();
    const ms = performance.now() - t0;
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return ms;
  }))`));
  console.log(`a WebGL context made and cleared: ${context.map((ms) => ms.toFixed(0)).join(', ')} ms (first, second, third)`);
  for (const file of ['live61', '0']) {
    const result = JSON.parse(await host.eval('mascot', `new Promise((done) => {
      const R = window.taviRender;
      const gl = document.createElement('canvas').getContext('webgl');
      const original = window.registerMesh;
      const rows = [];
      let started = 0;
      let row = null;
      // The page's clock ticks in whole milliseconds: repeat the short steps and divide.
      const REPEAT = 10;
      window.registerMesh = (id, payload) => {
        const ran = performance.now();
        let mesh;
        for (let k = 0; k < REPEAT; k++) mesh = R.unpackMesh(R.decodeBase64(payload));
        const decoded = performance.now();
        for (let k = 0; k < REPEAT; k++) {
          const v = gl.createBuffer(), i = gl.createBuffer();
          gl.bindBuffer(gl.ARRAY_BUFFER, v);
          gl.bufferData(gl.ARRAY_BUFFER, mesh.vertices, gl.STATIC_DRAW);
          gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, i);
          gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, mesh.indices, gl.STATIC_DRAW);
          gl.finish();
          gl.deleteBuffer(v);
          gl.deleteBuffer(i);
        }
        const uploaded = performance.now();
        row = { script: ran - started, decode: (decoded - ran) / REPEAT, upload: (uploaded - decoded) / REPEAT,
          vertices: mesh.count, triangles: mesh.indices.length / 3, bytes: payload.length };
      };
      const next = () => {
        if (rows.length === ${runs}) {
          window.registerMesh = original;
          done(JSON.stringify(rows));
          return;
        }
        const s = document.createElement('script');
        s.src = 'mesh/${file}.js?' + rows.length;
        s.onload = () => { s.remove(); rows.push(row); setTimeout(next, 50); };
        started = performance.now();
        document.head.appendChild(s);
      };
      next();
    })`));
    const stat = (key) => {
      const s = result.map((r) => r[key]).slice(1).sort((a, b) => a - b); // the first run warms caches
      return `min ${s[0].toFixed(1)}  median ${s[s.length >> 1].toFixed(1)}  max ${s[s.length - 1].toFixed(1)} ms`;
    };
    const r = result[0];
    console.log(`mesh/${file}.js: ${r.vertices} vertices, ${r.triangles} triangles, ${(r.bytes / 1024).toFixed(0)} KiB of base64`);
    console.log(`  script load and run:  ${stat('script')}`);
    console.log(`  decode:               ${stat('decode')}`);
    console.log(`  upload (finished):    ${stat('upload')}`);
  }
} finally {
  await host.stop();
}
