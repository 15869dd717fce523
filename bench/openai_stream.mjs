// Answers of an OpenAI-compatible backend that writes a long answer slowly, streamed and not:
// the time to the service's first byte from the backend, the whole time, and the service's
// memory per answer; then how long a `state` waits while every request thread carries an answer.
// Usage: node bench/openai_stream.mjs [DELTAS] [GAP_MS]   (TAVI_BUILD names the build folder)
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import { startService } from '../tests/service/service.mjs';

const deltas = Number(process.argv[2] || 1500);
const gap = Number(process.argv[3] || 2);
const word = 'слово '; // 11 bytes of UTF-8 per delta

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Generates `deltas` pieces `gap` ms apart (a long answer, twenty times as many at once);
// sends them as they come when asked to stream, else all at once at the end.
let streaming = 0;
const fake = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    const body = JSON.parse(Buffer.concat(chunks));
    const long = body.messages.at(-1).content === 'длинно';
    const n = long ? deltas * 20 : deltas;
    const wait = long ? 0 : gap;
    if (body.stream) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      ++streaming;
      for (let i = 0; i < n; i++) {
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: word } }] })}\n\n`);
        if (wait) await pause(wait);
      }
      --streaming;
      res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}\n\n`);
      res.write(`data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 10, completion_tokens: n } })}\n\n`);
      return res.end('data: [DONE]\n\n');
    }
    for (let i = 0; i < n && wait; i++) await pause(wait);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content: word.repeat(n) } }], usage: { prompt_tokens: 10, completion_tokens: n } }));
  });
});
await new Promise((r) => fake.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${fake.address().port}/v1`;

const settings = (stream, threads = 64) => ({
  threads,
  backends: { fake: { kind: 'openai', base, stream, timeout: 30 } },
  models: { 0: { backend: 'fake', model: 'long-model' } },
});

const metric = async (service, name) => {
  const text = (await service.get('/metrics')).text;
  return Number(text.match(new RegExp(`^${name} (\\S+)$`, 'm'))?.[1] ?? 0);
};

async function timed(service, stream) {
  const a = await service.signup();
  const t = performance.now();
  const res = await a.api('chat', { text: 'Расскажи', model: 0, mode: 'manual' });
  if (res.status !== 200) throw new Error(`chat: ${res.status} ${res.text}`);
  const total = performance.now() - t;
  const first = (await metric(service, 'tavi_model_first_byte_seconds_sum')) * 1000;
  return { mode: stream ? 'streamed' : 'whole', first, total };
}

// Peak memory over the resident size before, per answer, for `k` long answers at once.
async function memory(service, k) {
  const accounts = await Promise.all(Array.from({ length: k }, () => service.signup()));
  // Sign-ups hash passwords with much memory; the peak is counted afresh from here.
  writeFileSync(`/proc/${service.child.pid}/clear_refs`, '5');
  const before = service.memory().rss;
  const answers = await Promise.all(accounts.map((a) => a.api('chat', { text: 'длинно', model: 0, mode: 'manual' })));
  if (answers.some((r) => r.status !== 200)) throw new Error('a long answer failed');
  const bytes = Buffer.byteLength(answers[0].json.answer);
  return { perAnswer: (service.memory().peak - before) / k, bytes };
}

console.log(`backend: ${deltas} pieces ${gap} ms apart (${(deltas * gap / 1000).toFixed(1)} s of generation)`);
// Every request thread of a small service carries a streamed answer; `state` waits for one.
{
  const threads = 8;
  const service = await startService({ settings: settings(true, threads), args: ['--metrics'] });
  try {
    const accounts = await Promise.all(Array.from({ length: threads + 1 }, () => service.signup()));
    const idle = performance.now();
    await accounts[0].api('state');
    const idleMs = performance.now() - idle;
    const started = performance.now();
    const chats = accounts.slice(1).map((a) => a.api('chat', { text: 'Расскажи', model: 0, mode: 'manual' }));
    // The answers have taken their threads once the backend's count of streams stops rising.
    for (let last = -1; streaming !== last || streaming === 0;) {
      last = streaming;
      await pause(100);
    }
    const held = streaming;
    const t = performance.now();
    await accounts[0].api('state');
    const busyMs = performance.now() - t;
    await Promise.all(chats);
    const all = performance.now() - started;
    console.log(`state on ${threads} request threads: ${idleMs.toFixed(1)} ms idle, ${busyMs.toFixed(0)} ms while ${held} of ${threads} answers stream (all took ${all.toFixed(0)} ms)`);
  } finally {
    await service.stop();
  }
}
console.log('mode       first byte ms   total ms   peak kB per answer, 16 long answers at once');
for (const stream of [true, false]) {
  const service = await startService({ settings: settings(stream), args: ['--metrics'] });
  try {
    const t = await timed(service, stream);
    const m = await memory(service, 16);
    console.log(`${t.mode.padEnd(10)} ${t.first.toFixed(0).padStart(13)} ${t.total.toFixed(0).padStart(10)}   ${m.perAnswer.toFixed(0).padStart(8)} (${(m.bytes / 1024).toFixed(0)} KB each)`);
  } finally {
    await service.stop();
  }
}

fake.close();
