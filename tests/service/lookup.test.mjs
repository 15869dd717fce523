// The web lookup: a SearXNG-compatible search behind a fake server, the scripted backend, and
// the answers without one or with a broken one.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { request, startService } from './service.mjs';

// Answers /search with `fake.reply(url)`: {status, body}.
function startFake() {
  const fake = { urls: [], reply: () => ({ status: 200, body: { results: [] } }) };
  fake.server = http.createServer((req, res) => {
    fake.urls.push(req.url);
    const r = fake.reply(req.url);
    res.writeHead(r.status, { 'Content-Type': 'application/json' });
    res.end(typeof r.body === 'string' ? r.body : JSON.stringify(r.body));
  });
  return new Promise((resolve) => fake.server.listen(0, '127.0.0.1', () => {
    fake.origin = `http://127.0.0.1:${fake.server.address().port}`;
    resolve(fake);
  }));
}

const lookup = (account, text, site = '') => account.api('memory', { action: 'lookup', text, site });

describe('SearXNG backend', () => {
  let fake;
  let service;
  let named;
  before(async () => {
    fake = await startFake();
    service = await startService({ args: [], env: { TAVI_SEARCH_ORIGIN: fake.origin + '/' } });
    named = await startService({ args: [], settings: { search: { kind: 'searxng', origin: fake.origin, name: 'Мой поиск' } } });
  });
  after(async () => {
    await service.stop();
    await named.stop();
    fake.server.closeAllConnections();
    await new Promise((r) => fake.server.close(r));
  });

  test('the query goes as q with format=json; rows are clean, one line each and at most eight', async () => {
    const results = [
      { title: 'Борщ\nклассический', content: 'Свёкла,\tкапуста', url: 'https://a.example/1' },
      { title: '', content: 'без заголовка', url: 'http://b.example/' },
      { title: 'Скрипт', url: 'javascript:alert(1)' },
      { title: 'Нет адреса' },
      'мусор',
      ...Array.from({ length: 10 }, (_, i) => ({ title: 'Ещё ' + i, content: 'я'.repeat(500), url: `https://c.example/${i}` })),
    ];
    fake.reply = () => ({ status: 200, body: { query: 'x', results } });
    const a = await service.signup();
    const res = await lookup(a, '  рецепт борща & щей  ', 'youtube');
    assert.equal(res.status, 200);
    assert.equal(fake.urls.at(-1), '/search?q=' + encodeURIComponent('рецепт борща & щей site:youtube.com').replace(/[!'()*]/g, '') + '&format=json');
    assert.equal(res.json.source, fake.origin.slice('http://'.length));
    assert.equal(res.json.rows.length, 8);
    assert.deepEqual(res.json.rows.slice(0, 2), [
      { title: 'Борщ классический', snippet: 'Свёкла, капуста', url: 'https://a.example/1' },
      { title: 'http://b.example/', snippet: 'без заголовка', url: 'http://b.example/' },
    ]);
    assert.equal([...res.json.rows[2].snippet].length, 400);
    assert.ok(!service.stderr().includes('борщ'), 'the query is not logged');

    const b = await named.signup();
    fake.reply = () => ({ status: 200, body: { results: [] } });
    assert.deepEqual((await lookup(b, 'котики', 'rutube')).json, { source: 'Мой поиск', rows: [] });
    assert.match(fake.urls.at(-1), /site%3Arutube\.ru&format=json$/);
  });

  test('a broken search is a failure, never rows', async () => {
    const a = await service.signup();
    const cases = [
      [{ status: 500, body: { error: 'x' } }, 'Поиск в интернете ответил ошибкой. Попробуй позже.'],
      [{ status: 200, body: '<html>не JSON</html>' }, 'Поиск в интернете ответил ошибкой. Попробуй позже.'],
      [{ status: 200, body: { answer: 'нет results' } }, 'Поиск в интернете ответил ошибкой. Попробуй позже.'],
      [{ status: 302, body: {} }, 'Поиск в интернете ответил ошибкой. Попробуй позже.'],
    ];
    for (const [reply, error] of cases) {
      fake.reply = () => reply;
      const res = await lookup(a, 'погода');
      assert.equal(res.status, 502, JSON.stringify(reply));
      assert.deepEqual(res.json, { error });
    }
  });

  test('bad fields are refused before anything is searched', async () => {
    const a = await service.signup();
    const before = fake.urls.length;
    const cases = [[{ text: '' }, 'text'], [{ text: '   ' }, 'text'], [{ text: 5 }, 'text'], [{}, 'text'], [{ text: 'я'.repeat(401) }, 'text'],
      [{ text: 'a\u0001b' }, 'text'], [{ text: 'x', site: 'vk' }, 'site'], [{ text: 'x', site: 1 }, 'site']];
    for (const [body, field] of cases) {
      const res = await a.api('memory', { action: 'lookup', ...body });
      assert.equal(res.status, 400, JSON.stringify(body));
      assert.equal(res.json.error, `Неверное поле «${field}»`);
    }
    assert.equal(fake.urls.length, before);
    const anonymous = await request(service.base, 'POST', '/api/memory', { body: { action: 'lookup', text: 'x' } });
    assert.equal(anonymous.status, 401);
  });
});

describe('without a search, or a scripted one', () => {
  test('no backend answers that search is not set up; a search that is down says so', async () => {
    const none = await startService({ args: [] });
    const down = await startService({ args: [], settings: { search: { kind: 'searxng', origin: 'http://127.0.0.1:9' } } });
    try {
      assert.deepEqual((await lookup(await none.signup(), 'погода')).json, { error: 'Поиск в интернете не настроен на этом сервере.' });
      assert.equal((await none.post('/_scripted/search', { rows: [] })).status, 404);
      const res = await lookup(await down.signup(), 'погода');
      assert.deepEqual([res.status, res.json], [502, { error: 'Поиск в интернете не отвечает. Попробуй позже.' }]);
    } finally {
      await none.stop();
      await down.stop();
    }
  });

  test('the scripted backend answers queued rows once, then finds nothing', async () => {
    const service = await startService();
    try {
      const rows = [{ title: 'Тави', content: 'Помощник', url: 'https://tavi.example/' }, { title: 'плохой', url: 'file:///etc/passwd' }];
      assert.equal((await service.post('/_scripted/search', { rows })).status, 200);
      const a = await service.signup();
      assert.deepEqual((await lookup(a, 'тави')).json, { source: 'Сценарий', rows: [{ title: 'Тави', snippet: 'Помощник', url: 'https://tavi.example/' }] });
      assert.deepEqual((await lookup(a, 'тави')).json, { source: 'Сценарий', rows: [] });
      assert.equal((await service.post('/_scripted/search', { rows: 'нет' })).status, 400);
    } finally {
      await service.stop();
    }
  });

  test('a search origin with a path or an unknown kind stops the service with a message', async () => {
    for (const search of [{ kind: 'searxng', origin: 'http://127.0.0.1:8888/search' }, { kind: 'google' }, { kind: 'searxng', origin: 'ftp://x' }]) {
      await assert.rejects(startService({ args: [], settings: { search } }), /search\.(origin|kind)/, JSON.stringify(search));
    }
  });
});
