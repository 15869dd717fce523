// The OpenAI-compatible backend against a small fake Chat Completions server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { rm } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import { startService, waitFor } from './service.mjs';

const KEY = 'sk-test-123';
const jpeg = 'data:image/jpeg;base64,' + Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]).toString('base64');

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const DROP = Symbol('drop');
const HANG = Symbol('hang');

// Answers with `fake.reply(request)`: {status, body}; {stream: [pieces], gap} for server-sent
// events, each piece its own write, DROP cutting the connection and HANG going silent; or null
// to leave the request hanging.
function startFake() {
  const fake = { requests: [], hanging: [], reply: () => ({ status: 200, body: { choices: [{ message: { role: 'assistant', content: 'Ответ' } }] } }) };
  fake.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const seen = { method: req.method, url: req.url, headers: req.headers, body: JSON.parse(text) };
      fake.requests.push(seen);
      const r = fake.reply(seen);
      if (!r) return fake.hanging.push(res);
      if (r.stream) {
        res.writeHead(r.status ?? 200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
        res.flushHeaders();
        for (const piece of r.stream) {
          if (piece === DROP) return res.socket.destroy();
          if (piece === HANG) return fake.hanging.push(res);
          res.write(piece);
          await pause(r.gap ?? 2);
        }
        return res.end();
      }
      res.writeHead(r.status, { 'Content-Type': 'application/json' });
      res.end(typeof r.body === 'string' ? r.body : JSON.stringify(r.body));
    });
  });
  return new Promise((resolve) => fake.server.listen(0, '127.0.0.1', () => {
    fake.origin = `http://127.0.0.1:${fake.server.address().port}`;
    resolve(fake);
  }));
}

// A port nobody listens on, and nobody will: a port freed after listening on port 0 is handed
// out again to the next one (another test's server answered there once), while ports below
// 1024 never are.
async function closedPort() {
  const refused = (port) => new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.once('connect', () => (c.destroy(), resolve(false)));
    c.once('error', (e) => resolve(e.code === 'ECONNREFUSED'));
  });
  for (let port = 1; port < 1024; port++) if (await refused(port)) return port;
  throw new Error('no closed port below 1024');
}

let fake;
let down;
const settings = () => ({
  backends: {
    fake: { kind: 'openai', base: `${fake.origin}/v1`, key_env: 'TAVI_TEST_KEY' },
    slow: { kind: 'openai', base: `${fake.origin}/v1/`, key_env: 'TAVI_TEST_KEY', timeout: 1 },
    down: { kind: 'openai', base: `http://127.0.0.1:${down}` },
  },
  models: {
    0: { backend: 'fake', model: 'text-model' },
    5: { backend: 'down', model: 'nowhere' },
    6: { backend: 'slow', model: 'slow-model' },
    31: { backend: 'fake', model: 'eye-model', vision: true },
  },
});
let service;

before(async () => {
  fake = await startFake();
  down = await closedPort();
  service = await startService({ settings: settings(), args: ['--metrics'], env: { TAVI_TEST_KEY: KEY } });
});
after(async () => {
  await service.stop();
  fake.hanging.forEach((res) => res.destroy());
  fake.server.closeAllConnections();
  await new Promise((r) => fake.server.close(r));
});

const last = () => fake.requests[fake.requests.length - 1];
const reset = (reply) => { fake.reply = reply; };

test('the request carries the key, the model id, the history and a system prompt with wishes, tone, style and memory', async () => {
  const a = await service.signup();
  const initial = (await a.api('state')).json.profile;
  await a.api('profile', { profile: { ...initial, enabled: true, memory: 'Отвечай по пунктам', tone: [1, 0, 0, 0, 0] }, previous: initial });
  const fact = (await a.api('memory', { action: 'add', text: 'Живу в Казани' })).json.id;
  reset(() => ({ status: 200, body: { choices: [{ message: { role: 'assistant', content: '<think>рассуждаю</think>\nВ Казани солнечно.' } }] } }));

  const question = 'Какая погода в Казани?';
  const res = await a.api('chat', { text: question, model: 0, mode: 'auto', style: 'Отвечай кратко, с главного.', history: [['Привет', 'Здравствуй!']] });
  assert.equal(res.status, 200);
  assert.equal(res.json.answer, 'В Казани солнечно.');
  assert.deepEqual(res.json.facts, [fact]);

  const r = last();
  assert.equal(r.method, 'POST');
  assert.equal(r.url, '/v1/chat/completions');
  assert.equal(r.headers.authorization, 'Bearer ' + KEY);
  assert.match(r.headers['content-type'], /^application\/json/);
  assert.equal(r.body.model, 'text-model');
  assert.equal(r.body.stream, true);
  assert.deepEqual(r.body.stream_options, { include_usage: true });
  assert.deepEqual(r.body.messages.map((m) => m.role), ['system', 'user', 'assistant', 'user']);
  const system = r.body.messages[0].content;
  for (const part of ['Тави', 'Отвечай по пунктам', 'обращайся на «ты»', 'Отвечай кратко, с главного.', 'Живу в Казани'])
    assert.ok(system.includes(part), part);
  assert.deepEqual(r.body.messages.slice(1).map((m) => m.content), ['Привет', 'Здравствуй!', question]);

  // A private request gets neither wishes nor memory.
  await a.api('chat', { text: question, model: 0, private68: true });
  assert.ok(!last().body.messages[0].content.includes('Отвечай по пунктам'));
  assert.ok(!last().body.messages[0].content.includes('Живу в Казани'));

  // Neither the key nor the texts reach the log.
  assert.ok(!service.stderr().includes(KEY));
  assert.ok(!service.stderr().includes('Казани'));
});

test('pictures go to a model that sees, as an image part with the data address', async () => {
  const a = await service.signup();
  reset(() => ({ status: 200, body: { choices: [{ message: { content: [{ type: 'text', text: 'Кошка' }, { type: 'text', text: ' на окне' }] } }] } }));
  assert.equal((await a.api('state')).json.visionReady, true);
  assert.equal((await a.api('models')).json.slots['31'], 'eye-model');

  const res = await a.api('chat', { text: 'Что на снимке?', model: 0, quick: true, image: jpeg, history: [] });
  assert.equal(res.json.answer, 'Кошка на окне');
  const r = last();
  assert.equal(r.body.model, 'eye-model');
  assert.deepEqual(r.body.messages[r.body.messages.length - 1], {
    role: 'user',
    content: [{ type: 'text', text: 'Что на снимке?' }, { type: 'image_url', image_url: { url: jpeg } }],
  });

  await a.api('chat', { text: '{"goal":"Открой меню","steps":[]}', model: 0, quick: true, mode: 'fast', screenStep: true, image: jpeg });
  assert.equal(last().body.model, 'eye-model');
  assert.match(last().body.messages[0].content, /"action"/);
});

test('a model the server does not serve: a manual choice is refused, an automatic one falls back', async () => {
  const a = await service.signup();
  reset(() => ({ status: 200, body: { choices: [{ message: { content: 'ok' } }] } }));
  const manual = await a.api('chat', { text: 'Привет', model: 12, mode: 'manual' });
  assert.equal(manual.status, 400);
  assert.equal(manual.json.error, 'Эта модель недоступна на сервере. Выбери другую.');
  const auto = await a.api('chat', { text: 'Привет', model: 12, mode: 'auto', assistant: true });
  assert.equal(auto.status, 200);
  assert.equal(last().body.model, 'text-model');
});

test('failures of the model server become a Russian error', async () => {
  const a = await service.signup();
  const cases = [
    [0, { status: 500, body: { error: { message: 'boom' } } }, 502, 'Сервер модели ответил ошибкой. Попробуй позже.'],
    [0, { status: 401, body: { error: 'bad key' } }, 502, 'Сервер модели отклонил ключ доступа'],
    [0, { status: 404, body: {} }, 502, 'Сервер модели не знает эту модель'],
    [0, { status: 429, body: {} }, 503, 'Модель перегружена. Попробуй через минуту.'],
    [0, { status: 400, body: {} }, 502, 'Модель не приняла запрос. Возможно, он слишком длинный.'],
    [0, { status: 200, body: 'не JSON' }, 502, 'Модель вернула пустой ответ. Попробуй ещё раз.'],
    [0, { status: 200, body: { choices: [] } }, 502, 'Модель вернула пустой ответ. Попробуй ещё раз.'],
    [0, { status: 200, body: { choices: [{ message: { content: '<think>только мысли</think>' } }] } }, 502, 'Модель вернула пустой ответ. Попробуй ещё раз.'],
    [5, null, 502, 'Сервер модели не отвечает. Проверь, что он запущен.'],
    [6, null, 504, 'Модель слишком долго отвечает. Попробуй ещё раз.'],
  ];
  for (const [model, reply, status, error] of cases) {
    reset(() => reply);
    const res = await a.api('chat', { text: 'Вопрос', model, mode: 'manual' });
    assert.equal(res.status, status, JSON.stringify(reply));
    assert.equal(res.json.error, error);
  }
});

test('a background job still waiting on the model is marked interrupted after a restart', async () => {
  const own = await startService({ settings: settings(), args: [], env: { TAVI_TEST_KEY: KEY } });
  const a = await own.signup();
  reset(() => null);
  const id = randomUUID();
  const before = fake.requests.length;
  assert.equal((await a.api('activity', { action: 'start', id, text: 'Длинная задача', model: 0, mode: 'auto', local: '' })).status, 200);
  await waitFor(() => fake.requests.length > before, { what: 'the model request' });
  const running = (await a.api('activity', { action: 'list' })).json.items.find((i) => i.id === id);
  assert.equal(running.state, 'running');
  await own.stop({ keep: true });

  const again = await startService({ settings: settings(), args: [], env: { TAVI_TEST_KEY: KEY }, dir: own.dir });
  try {
    const res = await again.post('/api/activity', { action: 'list' }, { Cookie: a.cookie });
    const job = res.json.items.find((i) => i.id === id);
    assert.equal(job.state, 'interrupted');
  } finally {
    await again.stop();
    await rm(own.dir, { recursive: true, force: true });
  }
});

test('the token counts of the backend’s answer are what the account’s usage shows', async () => {
  const a = await service.signup();
  for (const usage of [{ prompt_tokens: 120, completion_tokens: 33 }, { prompt_tokens: 80, completion_tokens: 'много' }, undefined]) {
    reset(() => ({ status: 200, body: { choices: [{ message: { content: 'ok' } }], ...(usage ? { usage } : {}) } }));
    assert.equal((await a.api('chat', { text: 'Сколько?', model: 0, mode: 'manual' })).status, 200);
  }
  reset(() => ({ status: 500, body: {} }));
  assert.equal((await a.api('chat', { text: 'Упало', model: 0, mode: 'manual' })).status, 502);
  // A failed call is no request; counts that are not numbers count as none.
  assert.deepEqual((await a.api('memory', { action: 'coreStats' })).json.rows, [{ model: 'text-model', n: 3, p: 200, c: 33, rub: null }]);
});

// The events of an answer given piece by piece, as an OpenAI-compatible server streams it.
function events(deltas, { usage, done = true, eol = '\n' } = {}) {
  const chunk = (choice) => ({ id: 'c1', object: 'chat.completion.chunk', choices: [choice] });
  const out = [chunk({ index: 0, delta: { role: 'assistant', content: '' } })];
  deltas.forEach((content) => out.push(chunk({ index: 0, delta: { content } })));
  out.push(chunk({ index: 0, delta: {}, finish_reason: 'stop' }));
  if (usage) out.push({ id: 'c1', object: 'chat.completion.chunk', choices: [], usage });
  const text = out.map((e) => `data: ${JSON.stringify(e)}${eol}${eol}`).join('') + (done ? `data: [DONE]${eol}${eol}` : '');
  return text;
}
// `text` cut every `size` bytes, so lines and characters fall across writes.
function pieces(text, size) {
  const bytes = Buffer.from(text);
  const out = [];
  for (let i = 0; i < bytes.length; i += size) out.push(bytes.subarray(i, i + size));
  return out;
}

test('a streamed answer is read as it comes: split lines, CRLF, comments, usage at the end', async () => {
  const a = await service.signup();
  const deltas = ['<think>счи', 'таю</think>', 'Два', ' плюс два — ', 'четыре.'];
  const cases = [
    ['in 7-byte writes', pieces(events(deltas, { usage: { prompt_tokens: 40, completion_tokens: 6 } }), 7)],
    ['CRLF line ends, one write', [events(deltas, { usage: { prompt_tokens: 40, completion_tokens: 6 }, eol: '\r\n' })]],
    ['comments and no space after data:', [': keep-alive\n\n', events(deltas, { usage: { prompt_tokens: 40, completion_tokens: 6 } }).replaceAll('data: ', 'data:')]],
    ['no [DONE] after the finish reason', pieces(events(deltas, { usage: { prompt_tokens: 40, completion_tokens: 6 }, done: false }), 64)],
  ];
  for (const [what, stream] of cases) {
    reset(() => ({ stream }));
    const res = await a.api('chat', { text: 'Сколько будет два плюс два?', model: 0, mode: 'manual' });
    assert.equal(res.status, 200, what);
    assert.equal(res.json.answer, 'Два плюс два — четыре.', what);
  }
  assert.deepEqual((await a.api('memory', { action: 'coreStats' })).json.rows, [{ model: 'text-model', n: 4, p: 160, c: 24, rub: null }]);
});

test('a slow stream outlives the backend’s time-out as long as bytes keep coming; silence does not', async () => {
  const a = await service.signup();
  // The backend allows 1 s without a byte; the answer takes about 2.4 s.
  const slow = pieces(events(['Мед', 'лен', 'но, ', 'но ', 'верно.']), 40);
  reset(() => ({ stream: slow, gap: 2400 / slow.length }));
  const res = await a.api('chat', { text: 'Не торопись', model: 6, mode: 'manual' });
  assert.equal(res.status, 200);
  assert.equal(res.json.answer, 'Медленно, но верно.');

  reset(() => ({ stream: [events(['Начало']).split('\n\n')[1] + '\n\n', HANG] }));
  const silent = await a.api('chat', { text: 'И замолчи', model: 6, mode: 'manual' });
  assert.equal(silent.status, 504);
  assert.equal(silent.json.error, 'Модель слишком долго отвечает. Попробуй ещё раз.');
});

test('a stream that breaks is an error, never a half answer', async () => {
  const a = await service.signup();
  const half = events(['Первая половина', ' и вторая']).split('\n\n').slice(0, 2).join('\n\n') + '\n\n';
  const failed = 'Сервер модели ответил ошибкой. Попробуй позже.';
  const big = 'data: ' + JSON.stringify({ choices: [{ index: 0, delta: { content: 'ы'.repeat(4096) } }] }) + '\n\n';
  const cases = [
    ['the connection dropped', [half, DROP], 502, failed],
    ['the stream ended without a finish', [half], 502, failed],
    ['an event that is not JSON', [half, 'data: {"choices": [\n\n'], 502, failed],
    ['an error object in the stream', [half, 'data: {"error": {"message": "overloaded", "type": "server_error"}}\n\n'], 502, failed],
    ['an error event', [half, 'event: error\ndata: {"message": "boom"}\n\n'], 502, failed],
    ['20 MB of events', Array(Math.ceil(20 * 1024 * 1024 / big.length)).fill(big), 502, failed],
    ['nothing but reasoning', [events(['<think>только мысли</think>'])], 502, 'Модель вернула пустой ответ. Попробуй ещё раз.'],
  ];
  for (const [what, stream, status, error] of cases) {
    reset(() => ({ stream, gap: 0 }));
    const res = await a.api('chat', { text: 'Расскажи длинно', model: 0, mode: 'manual' });
    assert.equal(res.status, status, what);
    assert.equal(res.json.error, error, what);
    assert.equal(res.json.answer, undefined, what);
  }
  // None of them counted as a request to the model.
  assert.deepEqual((await a.api('memory', { action: 'coreStats' })).json.rows, []);
});

test('a backend set not to stream is asked for one JSON answer', async () => {
  const own = await startService({ settings: { ...settings(), backends: { ...settings().backends, fake: { ...settings().backends.fake, stream: false } } }, args: [], env: { TAVI_TEST_KEY: KEY } });
  try {
    const a = await own.signup();
    reset(() => ({ status: 200, body: { choices: [{ message: { content: 'Целиком' } }] } }));
    const res = await a.api('chat', { text: 'Одним куском', model: 0, mode: 'manual' });
    assert.equal(res.json.answer, 'Целиком');
    assert.equal(last().body.stream, false);
    assert.equal(last().body.stream_options, undefined);
  } finally {
    await own.stop();
  }
});

test('the metrics time each call to the backend, and its first byte when one came', async () => {
  const a = await service.signup();
  const scrape = async () => {
    const text = (await service.get('/metrics')).text;
    return (name) => Number(text.match(new RegExp(`^${name.replace(/[{}"+]/g, '\\$&')} (\\S+)$`, 'm'))?.[1] ?? 0);
  };
  const before = await scrape();
  reset(() => ({ stream: pieces(events(['Раз', ' два']), 16) }));
  assert.equal((await a.api('chat', { text: 'Считай', model: 0, mode: 'manual' })).status, 200);
  assert.equal((await a.api('chat', { text: 'Считай', model: 5, mode: 'manual' })).status, 502);
  const after = await scrape();
  const grew = (name) => after(name) - before(name);
  assert.equal(grew('tavi_model_duration_seconds_count'), 2);
  assert.equal(grew('tavi_model_first_byte_seconds_count'), 1, 'a server that is down sends no first byte');
  assert.equal(grew('tavi_model_requests_total{status="200"}'), 1);
  assert.equal(grew('tavi_model_requests_total{status="502"}'), 1);
  assert.ok(grew('tavi_model_duration_seconds_sum') >= grew('tavi_model_first_byte_seconds_sum'));
});
