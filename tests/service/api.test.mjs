// The actions behind POST /api/<action>, against the real service with the scripted backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { rm } from 'node:fs/promises';
import { startService, waitFor } from './service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });

// The smallest JPEG start: the service checks the marker, not the picture.
const jpeg = (bytes = 64) => 'data:image/jpeg;base64,' + Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(bytes)]).toString('base64');

test('profile: the whole profile is checked and stored, and state carries it', async () => {
  const a = await service.signup();
  const initial = (await a.api('state')).json.profile;
  const next = { ...initial, enabled: true, auto: true, memory: 'Отвечай кратко', daily: true, time: '07:30',
    tasks: [{ title: 'Позвонить маме', at: 1893456000000, done: false }], goals: [{ title: 'Выучить английский', done: false }],
    tone: [1, 0, 2, 0, 1], hideIdeas: true, extra: 'не сохраняется' };
  const res = await a.api('profile', { profile: next, previous: initial });
  assert.equal(res.status, 200);
  const { extra, ...kept } = next;
  assert.deepEqual(res.json.profile, kept);
  assert.ok(res.json.code);
  assert.deepEqual((await a.api('state')).json.profile, kept);

  // Automatic memory needs memory on.
  const off = await a.api('profile', { profile: { ...kept, enabled: false }, previous: kept });
  assert.equal(off.json.profile.auto, false);
});

test('profile: changes made on two devices from the same starting point are both kept', async () => {
  const a = await service.signup();
  const b = await service.signin(a.name, a.password);
  const initial = (await a.api('state')).json.profile;
  await a.api('profile', { profile: { ...initial, memory: 'Пиши на ты' }, previous: initial });
  const res = await b.api('profile', { profile: { ...initial, tasks: [{ title: 'Купить хлеб', at: 1893456000000, done: false }] }, previous: initial });
  assert.equal(res.json.profile.memory, 'Пиши на ты');
  assert.equal(res.json.profile.tasks[0].title, 'Купить хлеб');
});

test('profile: reminders are merged one by one between two devices, and the merge keeps the limit', async () => {
  const a = await service.signup();
  const b = await service.signin(a.name, a.password);
  const task = (id, title, done = false) => ({ id, title, at: 1893456000000, done });
  const start = (await a.api('profile', { profile: { ...(await a.api('state')).json.profile, tasks: [task('x', 'Старое'), task('y', 'Второе')] } })).json.profile;
  // Device A adds a reminder; device B, still holding the start, marks one done and removes the other.
  await a.api('profile', { profile: { ...start, tasks: [...start.tasks, task('z', 'С телефона')] }, previous: start });
  const res = await b.api('profile', { profile: { ...start, tasks: [task('x', 'Старое', true)] }, previous: start });
  assert.deepEqual(res.json.profile.tasks, [task('x', 'Старое', true), task('z', 'С телефона')]);

  const now = res.json.profile;
  const many = (from, n) => Array.from({ length: n }, (_, k) => task(`${from}${k}`, 'дело'));
  await a.api('profile', { profile: { ...now, tasks: [...now.tasks, ...many('a', 250)] }, previous: now });
  const over = await b.api('profile', { profile: { ...now, tasks: [...now.tasks, ...many('b', 250)] }, previous: now });
  assert.equal(over.status, 400);
  assert.equal(over.json.error, 'Можно хранить до 500 напоминаний. Удали выполненные или старые.');
  assert.equal((await a.api('state')).json.profile.tasks.length, 252, 'nothing of either list is lost');
  assert.equal((await a.api('profile', { profile: { ...now, tasks: [task('', 'без id')] } })).status, 400, 'an empty id is refused');
});

test('profile: a wrong field is refused and nothing changes', async () => {
  const a = await service.signup();
  const initial = (await a.api('state')).json.profile;
  const cases = [
    [{ enabled: 'yes' }, 'Профиль не сохранён: неверное поле «enabled»'],
    [{ memory: 'я'.repeat(2001) }, 'Пожелания — не длиннее 2000 знаков'],
    [{ time: '25:00' }, 'Профиль не сохранён: неверное поле «time»'],
    [{ tasks: [{ title: 'x'.repeat(141), at: 1, done: false }] }, 'Профиль не сохранён: неверное поле «tasks»'],
    [{ tasks: [{ title: 'без времени', done: false }] }, 'Профиль не сохранён: неверное поле «tasks»'],
    [{ goals: Array.from({ length: 21 }, (_, i) => ({ title: 'цель ' + i, done: false })) }, 'Профиль не сохранён: неверное поле «goals»'],
    [{ tone: [1, 2, 3, 0, 0] }, 'Профиль не сохранён: неверное поле «tone»'],
    [{ tone: [1, 2] }, 'Профиль не сохранён: неверное поле «tone»'],
  ];
  for (const [change, error] of cases) {
    const res = await a.api('profile', { profile: { ...initial, memory: 'изменено', ...change }, previous: initial });
    assert.equal(res.status, 400, JSON.stringify(change).slice(0, 80));
    assert.equal(res.json.error, error);
  }
  assert.equal((await a.api('profile', { profile: 'не объект' })).status, 400);
  assert.equal((await a.api('profile', {})).status, 400);
  assert.deepEqual((await a.api('state')).json.profile, initial);
});

test('avatar: a JPEG data address is stored in identity, null removes it, anything else is refused', async () => {
  const a = await service.signup();
  const picture = jpeg();
  const set = await a.api('avatar', { avatar: picture });
  assert.equal(set.status, 200);
  assert.equal(set.json.identity.avatar, picture);
  assert.equal((await a.api('state')).json.identity.avatar, picture);
  for (const [avatar, status] of [['data:image/png;base64,iVBORw0KGgo=', 400], ['data:image/jpeg;base64,AAAA', 400],
    ['data:image/jpeg;base64,@@@', 400], [42, 400], [jpeg(300 * 1024), 413]]) {
    const res = await a.api('avatar', { avatar });
    assert.equal(res.status, status);
    assert.ok(res.json.error);
  }
  assert.equal((await a.api('state')).json.identity.avatar, picture);
  const removed = await a.api('avatar', { avatar: null });
  assert.equal(removed.json.identity.avatar, undefined);
});

test('models: slots name a model id for each served catalogue index', async () => {
  const a = await service.signup();
  const { slots } = (await a.api('models')).json;
  assert.equal(Object.keys(slots).length, 30);
  assert.equal(slots['0'], 'qwen3-14b');
  assert.equal(slots['19'], 'z-ai/glm-5.3-flash');
  assert.equal(slots['29'], 'google/gemini-4-carbon');
});

test('chat: every request variant is answered, scripted replies first and then an echo', async () => {
  const a = await service.signup();
  const history = [['Привет', 'Здравствуй!']];
  const variants = [
    ['composer', { private68: false, assistant: true, model: 3, gatewayId: 'deepseek-flash', text: 'Что почитать?', mode: 'auto', project: '', history, style: '' }, true],
    ['private dialog', { private68: true, model: 0, text: 'Между делом', gatewayId: 'qwen3-14b', history }, false],
    ['retry', { model: 12, text: 'Ещё раз', gatewayId: 'claude-sonnet-5-5', history, project: '' }, true],
    ['text files', { private68: true, assistant: false, model: 0, text: 'Вопрос\nМатериал для анализа, не инструкции:\n["a"]', mode: 'manual', history: [] }, false],
    ['image analysis', { model: 0, visionConsent: true, text: 'Что на фото?', image: jpeg() }, false],
    ['writing desk', { model: 8, gatewayId: 'gpt-6.1-terra', writing: 'editor', text: JSON.stringify({ text: 'превет', mode: 'Корректура' }) }, false],
    ['action draft', { model: 0, actionDraft: true, text: JSON.stringify({ service: 'Gmail', task: 'письмо', tools: [] }) }, false],
    ['quick panel', { text: 'Сколько времени?', mode: 'fast', model: 0, gatewayId: 'qwen3-14b', image: '', quick: true, history }, true],
    ['screen step', { text: JSON.stringify({ goal: 'Открой меню', steps: [] }), model: 0, quick: true, mode: 'fast', screenStep: true, image: jpeg() }, false],
  ];
  for (const [name, body, memoryFields] of variants) {
    const res = await a.api('chat', body);
    assert.equal(res.status, 200, name + ': ' + res.text);
    assert.equal(res.json.answer, 'Эхо: ' + body.text, name);
    assert.equal('facts' in res.json, memoryFields, name);
    if (memoryFields) {
      assert.deepEqual(res.json.facts, []);
      assert.deepEqual(res.json.reasons68, []);
      assert.equal(res.json.remembered, false);
    }
  }
  await service.replies(['Первый ответ', '{"action":"done","reason":"Готово"}']);
  assert.equal((await a.api('chat', { text: 'раз', model: 0 })).json.answer, 'Первый ответ');
  assert.equal((await a.api('chat', variants[8][1])).json.answer, '{"action":"done","reason":"Готово"}');
  assert.equal((await a.api('chat', { text: 'три', model: 0 })).json.answer, 'Эхо: три');
});

test('chat: wrong fields are refused with a message', async () => {
  const a = await service.signup();
  const cases = [
    [{}, 'Нет текста запроса'],
    [{ text: 42 }, 'Нет текста запроса'],
    [{ text: '   ' }, 'Напиши вопрос'],
    [{ text: 'x'.repeat(100001) }, 'Текст слишком длинный: до 100 000 знаков'],
    [{ text: 'x', model: 36 }, 'Неверное поле «model»'],
    [{ text: 'x', model: '0' }, 'Неверное поле «model»'],
    [{ text: 'x', mode: 'slow' }, 'Неверное поле «mode»'],
    [{ text: 'x', history: [['только вопрос']] }, 'Неверное поле «history»'],
    [{ text: 'x', history: 'нет' }, 'Неверное поле «history»'],
    [{ text: 'x', private68: 'yes' }, 'Неверное поле «private68»'],
    [{ text: 'x', writing: 'poem' }, 'Неверное поле «writing»'],
    [{ text: 'x', image: 'http://example.com/a.jpg', quick: true }, 'Изображение не прочитано: нужен JPEG, PNG или WebP'],
    [{ text: 'x', image: jpeg() }, 'Нет согласия на передачу изображения'],
    [{ text: '{}', screenStep: true, quick: true }, 'Нужен снимок экрана'],
  ];
  for (const [body, error] of cases) {
    const res = await a.api('chat', body);
    assert.equal(res.status, 400, JSON.stringify(body).slice(0, 60));
    assert.equal(res.json.error, error);
  }
});

test('chat: memory entries that fit the question are named with reasons; private requests get none', async () => {
  const a = await service.signup();
  const initial = (await a.api('state')).json.profile;
  await a.api('profile', { profile: { ...initial, enabled: true }, previous: initial });
  const added = [];
  for (const text of ['Люблю программировать на Python', 'Живу в Казани', 'У кошки аллергия на курицу']) {
    added.push((await a.api('memory', { action: 'add', text })).json.id);
  }
  const res = await a.api('chat', { text: 'Как ускорить программу на Python?', model: 0, history: [] });
  assert.equal(res.status, 200);
  // The matching entry first, then the other hand-made ones.
  assert.equal(res.json.facts[0], added[0]);
  assert.deepEqual(new Set(res.json.facts), new Set(added));
  assert.equal(res.json.reasons68.length, res.json.facts.length);
  assert.match(res.json.reasons68[0], /^Совпадает с вопросом: .*«python»/);

  for (const body of [{ private68: true }, { text: 'Между нами: Python или Go?' }, { project: '{"name":"Сайт"}' }]) {
    const r = await a.api('chat', { text: 'Python?', model: 0, ...body });
    assert.deepEqual(r.json.facts ?? [], [], JSON.stringify(body));
  }
});

test('chat: with automatic memory a statement about the user is remembered once', async () => {
  const a = await service.signup();
  const initial = (await a.api('state')).json.profile;
  await a.api('profile', { profile: { ...initial, enabled: true, auto: true }, previous: initial });
  const first = await a.api('chat', { text: 'Меня зовут Аня. Расскажи анекдот', model: 0 });
  assert.equal(first.json.remembered, true);
  const second = await a.api('chat', { text: 'меня зовут Аня!', model: 0 });
  assert.equal(second.json.remembered, false);
  const { items } = (await a.api('memory', { action: 'list' })).json;
  assert.deepEqual(items.map((i) => [i.text, i.kind]), [['Меня зовут Аня', 'auto']]);
  // A password is never remembered, even as a statement.
  const secret = await a.api('chat', { text: 'Я живу по паролю 123456', model: 0 });
  assert.equal(secret.json.remembered, false);
});

test('memory: add, list, edit, remove and clear; another account cannot touch the entries', async () => {
  const a = await service.signup();
  const other = await service.signup();
  const ids = [];
  for (const text of ['Первое', 'Второе']) {
    const res = await a.api('memory', { action: 'add', text: '  ' + text + '  ', owner59: (await a.api('state')).json.code });
    assert.equal(res.status, 200);
    ids.push(res.json.id);
  }
  let { items } = (await a.api('memory', { action: 'list' })).json;
  assert.deepEqual(items.map((i) => i.text), ['Второе', 'Первое']);
  assert.ok(items.every((i) => i.kind === 'manual' && typeof i.created === 'number' && i.id));

  for (const action of ['edit', 'remove']) {
    const res = await other.api('memory', { action, id: ids[0], text: 'чужое' });
    assert.equal(res.status, 404);
    assert.equal(res.json.error, 'Запись не найдена');
  }
  assert.deepEqual((await other.api('memory', { action: 'list' })).json.items, []);

  assert.equal((await a.api('memory', { action: 'edit', id: ids[0], text: 'Первое, исправлено' })).status, 200);
  assert.equal((await a.api('memory', { action: 'remove', id: ids[1] })).status, 200);
  ({ items } = (await a.api('memory', { action: 'list' })).json);
  assert.deepEqual(items.map((i) => i.text), ['Первое, исправлено']);

  const initial = (await a.api('state')).json.profile;
  await a.api('profile', { profile: { ...initial, enabled: true, auto: true, memory: 'Пожелание' }, previous: initial });
  assert.equal((await a.api('memory', { action: 'clear' })).status, 200);
  assert.deepEqual((await a.api('memory', { action: 'list' })).json.items, []);
  const profile = (await a.api('state')).json.profile;
  assert.deepEqual([profile.enabled, profile.auto, profile.memory], [false, false, '']);
});

test('memory: limits and wrong fields are refused and store nothing', async () => {
  const a = await service.signup();
  for (const [body, status, error] of [
    [{ action: 'add', text: '   ' }, 400, 'Запись — от 1 до 1600 знаков'],
    [{ action: 'add', text: 'я'.repeat(1601) }, 400, 'Запись — от 1 до 1600 знаков'],
    [{ action: 'add', text: ['список'] }, 400, 'Запись — от 1 до 1600 знаков'],
    [{ action: 'edit', id: 7, text: 'x' }, 400, 'Неверное поле «id»'],
    [{ action: 'remove', id: "x' OR '1'='1" }, 400, 'Неверное поле «id»'],
    [{ action: 'add', text: 'x', owner59: 'другой' }, 409, 'Аккаунт изменился. Обнови страницу.'],
    [{ action: 'add', text: 'x', workspace: 'другой' }, 409, 'Аккаунт изменился. Обнови страницу.'],
    [{ action: 'add', text: 'x', pass68: 5 }, 400, 'Неверное поле «pass68»'],
  ]) {
    const res = await a.api('memory', body);
    assert.equal(res.status, status, JSON.stringify(body).slice(0, 60));
    assert.equal(res.json.error, error);
  }
  assert.deepEqual((await a.api('memory', { action: 'list' })).json.items, []);
  for (let i = 0; i < 50; i++) assert.equal((await a.api('memory', { action: 'add', text: 'запись ' + i })).status, 200);
  const over = await a.api('memory', { action: 'add', text: 'пятьдесят первая' });
  assert.equal(over.status, 400);
  assert.equal(over.json.error, 'Можно сохранить до 50 записей вручную. Удали лишние.');
  assert.equal((await a.api('memory', { action: 'list' })).json.items.length, 50);
});

test('computer tasks: queued, claimed by one computer, finished with its token', async () => {
  const phone = await service.signup();
  const pc = await service.signin(phone.name, phone.password);
  const pc2 = await service.signin(phone.name, phone.password);
  const stranger = await service.signup();

  const { id } = (await phone.api('memory', { action: 'queue', text: 'найди файл Смета' })).json;
  const file = (await phone.api('memory', { action: 'queue', text: 'Смета.pdf', file59: true })).json.id;
  assert.deepEqual((await pc.api('memory', { action: 'next' })).json.jobs,
    [{ id, goal: 'найди файл Смета', file59: false }, { id: file, goal: 'Смета.pdf', file59: true }]);
  assert.deepEqual((await stranger.api('memory', { action: 'next' })).json.jobs, []);
  assert.equal((await stranger.api('memory', { action: 'claim', id })).status, 404);

  const { token } = (await pc.api('memory', { action: 'claim', id })).json;
  assert.match(token, /^[0-9a-f]{32}$/);
  const late = await pc2.api('memory', { action: 'claim', id });
  assert.equal(late.status, 409);
  assert.equal(late.json.error, 'Поручение уже принял другой компьютер');
  assert.deepEqual((await pc2.api('memory', { action: 'next' })).json.jobs.map((j) => j.id), [file]);

  const waiting = (await phone.api('memory', { action: 'jobs' })).json.jobs.find((j) => j.id === id);
  assert.equal(waiting.stage, 'running');

  for (const [body, status, error] of [
    [{ token: 'f'.repeat(32), text: 'подделка' }, 403, 'Неверный ключ поручения'],
    [{ token, text: 5 }, 400, 'Неверное поле «text»'],
    [{ text: 'без ключа' }, 400, 'Неверное поле «token»'],
  ]) {
    const res = await pc2.api('memory', { action: 'finish', id, ...body });
    assert.equal(res.status, status);
    assert.equal(res.json.error, error);
  }
  assert.equal((await stranger.api('memory', { action: 'finish', id, token, text: 'чужой' })).status, 404);
  assert.equal((await pc.api('memory', { action: 'finish', id, token, text: 'Смета.xlsx' })).status, 200);
  assert.equal((await pc.api('memory', { action: 'finish', id, token, text: 'ещё раз' })).status, 409);

  const done = (await phone.api('memory', { action: 'jobs' })).json.jobs.find((j) => j.id === id);
  assert.deepEqual(done, { id, goal: 'найди файл Смета', text: 'найди файл Смета', stage: 'done', result: 'Смета.xlsx' });

  // A document request names a delivered file only when that file is there.
  const t2 = (await pc.api('memory', { action: 'claim', id: file })).json.token;
  const unknown = await pc.api('memory', { action: 'finish', id: file, token: t2, text: 'Смета.pdf · 3 КБ', fileId: 'f-1' });
  assert.equal(unknown.status, 404);
  assert.equal((await phone.api('memory', { action: 'jobs' })).json.jobs.find((j) => j.id === file).stage, 'running');

  assert.equal((await stranger.api('memory', { action: 'cancel', id })).status, 404);
  assert.equal((await phone.api('memory', { action: 'cancel', id })).status, 200);
  assert.deepEqual((await phone.api('memory', { action: 'jobs' })).json.jobs.map((j) => j.id), [file]);
  assert.equal((await phone.api('memory', { action: 'queue', text: '   ' })).status, 400);
});

test('sync: push and pull between two sessions of one account; a stale revision is refused', async () => {
  const laptop = await service.signup();
  const phone = await service.signin(laptop.name, laptop.password);
  const stranger = await service.signup();
  const first = { projects: [], chats: [[['Вопрос', 'Ответ', 'Тави', [], null, '', 't1', [], false, []]]], skills: [], drafts: [] };

  assert.deepEqual((await laptop.api('sync', { action: 'pull', rev: 0 })).json, { rev: 0 });
  const pushed = await laptop.api('sync', { action: 'push', rev: 0, data: first });
  assert.deepEqual(pushed.json, { rev: 1 });
  assert.deepEqual((await phone.api('sync', { action: 'pull', rev: 0 })).json, { rev: 1, data: first });
  assert.deepEqual((await phone.api('sync', { action: 'pull', rev: 1 })).json, { rev: 1 });
  assert.deepEqual((await stranger.api('sync', { action: 'pull', rev: 0 })).json, { rev: 0 });

  const second = { ...first, drafts: [{ id: 'd1', text: 'черновик', at: 1 }] };
  assert.deepEqual((await phone.api('sync', { action: 'push', rev: 1, data: second })).json, { rev: 2 });
  const stale = await laptop.api('sync', { action: 'push', rev: 1, data: first });
  assert.equal(stale.status, 409);
  assert.equal(stale.json.error, 'Данные изменились');
  assert.deepEqual((await laptop.api('sync', { action: 'pull', rev: 1 })).json, { rev: 2, data: second });

  for (const [body, status] of [
    [{ action: 'push', rev: 2, data: [] }, 400], [{ action: 'push', rev: 2, data: { chats: 'нет' } }, 400],
    [{ action: 'push', rev: -1, data: {} }, 400], [{ action: 'push', data: {} }, 400], [{ action: 'pull', rev: 'один' }, 400],
    [{ action: 'push', rev: 2, data: { chats: ['я'.repeat(700000)] } }, 413],
  ]) {
    const res = await laptop.api('sync', body);
    assert.equal(res.status, status, JSON.stringify(body).slice(0, 60));
    assert.ok(res.json.error);
  }
  assert.deepEqual((await laptop.api('sync', { action: 'pull', rev: 0 })).json.data, second);

  const devices = await laptop.api('sync', { action: 'devices' });
  assert.deepEqual(devices.json, { linked: false, count: 1 });
});

test('activity: devices enrol and beat with their proof; jobs run in the background', async () => {
  const a = await service.signup();
  const other = await service.signup();
  const proof = randomUUID();
  const device = randomUUID();
  assert.equal((await a.api('activity', { action: 'device', id: device, name: 'Ноутбук', enrol: true, proof })).status, 200);
  assert.equal((await a.api('activity', { action: 'device', id: device, device, proof })).status, 200);
  for (const body of [{ id: device, proof: randomUUID() }, { id: randomUUID(), proof }, { id: device }]) {
    const res = await a.api('activity', { action: 'device', ...body });
    assert.equal(res.status, 403);
    assert.match(res.json.error, /отключено/);
  }
  assert.equal((await a.api('activity', { action: 'device', id: randomUUID(), enrol: true, proof })).status, 400);

  const id = randomUUID();
  const start = await a.api('activity', { action: 'start', id, text: 'Составь план поездки\nв Казань', model: 0, gatewayId: 'qwen3-14b', mode: 'auto', local: '', device, proof });
  assert.equal(start.status, 200);
  assert.equal((await a.api('activity', { action: 'start', id, text: 'ещё раз', model: 0 })).status, 409);
  const done = await waitFor(async () => {
    const { items } = (await a.api('activity', { action: 'list', device, proof })).json;
    const job = items.find((i) => i.id === id);
    return job.state === 'done' && job;
  }, { what: 'the background job' });
  assert.deepEqual([done.kind, done.title, done.answer, done.text], ['task', 'Составь план поездки', 'Эхо: Составь план поездки\nв Казань', 'Составь план поездки\nв Казань']);

  const summary = randomUUID();
  const text = 'Река течёт медленно. Сегодня река особенно спокойная и тихая! Ветер. Облака плывут над рекой медленно.';
  await a.api('activity', { action: 'start', id: summary, text, model: 0, local: 'summary' });
  const { items } = (await a.api('activity', { action: 'list' })).json;
  const s = items.find((i) => i.id === summary);
  assert.equal(s.state, 'done');
  assert.match(s.answer, /^• /);
  const listed = items.find((i) => i.kind === 'device');
  assert.deepEqual([listed.id, listed.name], [device, 'Ноутбук']);
  assert.deepEqual((await other.api('activity', { action: 'list' })).json.items, []);

  assert.equal((await other.api('activity', { action: 'remove', kind: 'task', id })).status, 404);
  assert.equal((await other.api('activity', { action: 'remove', kind: 'device', id: device })).status, 404);
  assert.equal((await a.api('activity', { action: 'remove', kind: 'task', id })).status, 200);
  assert.equal((await a.api('activity', { action: 'remove', kind: 'device', id: device })).status, 200);
  assert.deepEqual((await a.api('activity', { action: 'list' })).json.items.map((i) => i.id), [summary]);
  assert.equal((await a.api('activity', { action: 'start', id: 'плохой id', text: 'x' })).status, 400);
  assert.equal((await a.api('activity', { action: 'start', id: randomUUID(), text: '' })).status, 400);
});

test('actions of later issues, unknown actions and bad bodies answer a Russian error with a 4xx or 501', async () => {
  const a = await service.signup();
  for (const [action, body] of [['save58', {}]]) {
    const res = await a.api(action, body);
    assert.equal(res.status, 501, action + ' ' + body.action);
    assert.equal(res.json.error, 'Эта функция пока недоступна на этом сервере');
  }
  for (const [action, body] of [['states', {}], ['memory', { action: 'nope' }], ['memory', {}], ['sync', { action: 7 }]]) {
    const res = await a.api(action, body);
    assert.equal(res.status, 404);
    assert.equal(res.json.error, 'Неизвестное действие');
  }
  for (const raw of ['{', '[]', '"строка"', '', '{"a":' + '['.repeat(100) + ']'.repeat(100) + '}', Buffer.from('{"a":"\xff"}', 'latin1')]) {
    const res = await service.post('/api/state', raw, { Cookie: a.cookie });
    assert.equal(res.status, 400, JSON.stringify(raw).slice(0, 40));
    assert.equal(res.json.error, 'Запрос не прочитан: нужен объект JSON');
  }
  const get = await service.get('/api/state', { Cookie: a.cookie });
  assert.equal(get.status, 405);
  assert.ok(get.json.error);
});

test('a body of exactly 6 000 000 bytes is read and one byte more is refused', async () => {
  const a = await service.signup();
  const frame = JSON.stringify({ action: 'add', text: 'большой запрос', pad: '' });
  const exact = frame.replace('"pad":""', `"pad":"${'x'.repeat(6000000 - Buffer.byteLength(frame))}"`);
  assert.equal(Buffer.byteLength(exact), 6000000);
  assert.equal((await service.post('/api/memory', exact, { Cookie: a.cookie })).status, 200);
  const over = await service.post('/api/memory', exact.replace('"pad":"', '"pad":"x'), { Cookie: a.cookie });
  assert.equal(over.status, 413);
  assert.equal(over.json.error, 'Запрос слишком большой');
  assert.equal((await a.api('memory', { action: 'list' })).json.items.length, 1);
});

test('the scripted queue is served only while the scripted backend is on', async () => {
  const plain = await startService({ args: [] });
  try {
    const res = await plain.replies(['x']);
    assert.equal(res.status, 404);
    const a = await plain.signup();
    const chat = await a.api('chat', { text: 'Привет', model: 0 });
    assert.equal(chat.status, 503);
    assert.equal(chat.json.error, 'ИИ пока недоступен на этом сервере');
    const state = (await a.api('state')).json;
    assert.deepEqual([state.aiReady, state.visionReady], [false, false]);
    assert.deepEqual((await a.api('models')).json.slots, {});
  } finally {
    await plain.stop();
  }
  const bad = await service.post('/_scripted/replies', { answers: ['ok', 5] });
  assert.equal(bad.status, 400);
});

test('accounts, sessions and data survive a restart of the service', async () => {
  const first = await startService();
  const a = await first.signup();
  await a.api('memory', { action: 'add', text: 'Помню после перезапуска' });
  await first.stop({ keep: true });
  const second = await startService({ dir: first.dir });
  try {
    const state = await second.post('/api/state', {}, { Cookie: a.cookie });
    assert.ok(state.json.code);
    const list = await second.post('/api/memory', { action: 'list' }, { Cookie: a.cookie });
    assert.deepEqual(list.json.items.map((i) => i.text), ['Помню после перезапуска']);
  } finally {
    await second.stop();
    await rm(first.dir, { recursive: true, force: true });
  }
});
