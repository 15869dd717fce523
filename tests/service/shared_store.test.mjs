// Two service processes on one PostgreSQL database, as behind a load balancer: whatever one of
// them is told, the other knows; neither takes a task the other took; a killed one loses no
// acknowledged write; the database going away and coming back is survived.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { newPgDatabase, request, root, session, sqlOn, startService, uniqueName, waitFor } from './service.mjs';

const run = promisify(execFile);
const cluster = path.join(root, 'scripts/pg-cluster');
let dir, server;

// A cluster of this file's own, since one of the tests stops it.
before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'tavi-shared-'));
  server = (await run(cluster, ['start', dir])).stdout.trim();
});
after(async () => {
  await run(cluster, ['stop', dir]).catch(() => {});
  await rm(dir, { recursive: true, force: true });
});

const all = (n, f) => Promise.all(Array.from({ length: n }, (_, i) => f(i)));

// Two processes on a new database, sharing one data key as a deployment does.
async function pair(db) {
  db ??= await newPgDatabase(server);
  const keyDir = await mkdtemp(path.join(os.tmpdir(), 'tavi-shared-key-'));
  const settings = { data_key_file: path.join(keyDir, 'data.key') };
  const [a, b] = await Promise.all([startService({ db, settings }), startService({ db, settings })]);
  return {
    a, b, db,
    async stop() {
      await Promise.all([a.stop(), b.stop()]);
      await rm(keyDir, { recursive: true, force: true });
    },
  };
}

test('a session made on one process is used and ended on the other', async () => {
  const p = await pair();
  try {
    const anna = await p.a.signup();
    const onB = session(p.b, anna.cookie);
    assert.equal((await onB.api('state')).json.identity.name, anna.name);
    await request(p.b.base, 'GET', '/signout-with-chatgpt', { headers: { Cookie: anna.cookie } });
    assert.equal((await anna.api('memory', { action: 'list' })).status, 401);
  } finally {
    await p.stop();
  }
});

test('a push on one process is pulled on the other, and a stale push there is refused', async () => {
  const p = await pair();
  try {
    const anna = await p.a.signup();
    const onB = session(p.b, anna.cookie);
    const data = { projects: [], chats: [[['Вопрос', 'Ответ', 'Тави', [], null, '', 't1', [], false, []]]], skills: [], drafts: [] };
    assert.deepEqual((await anna.api('sync', { action: 'push', rev: 0, data })).json, { rev: 1 });
    assert.deepEqual((await onB.api('sync', { action: 'pull', rev: 0 })).json, { rev: 1, data });
    const stale = await onB.api('sync', { action: 'push', rev: 0, data });
    assert.deepEqual([stale.status, stale.json.error], [409, 'Данные изменились']);
  } finally {
    await p.stop();
  }
});

test('failed sign-ins counted on one process hold on the other; the scripted queue is one', async () => {
  const p = await pair();
  try {
    const anna = await p.a.signup();
    for (let i = 0; i < 5; i++) assert.equal((await p.a.signin(anna.name, 'неверный-пароль')).res.status, 401);
    const sixth = await p.b.signin(anna.name, anna.password);
    assert.deepEqual([sixth.res.status, sixth.res.json.error], [429, 'Слишком много попыток входа. Подожди немного и попробуй снова.']);

    await p.a.replies(['первый', 'второй']);
    const onB = session(p.b, anna.cookie);
    const answers = [];
    for (const s of [onB, anna, onB]) answers.push((await s.api('chat', { text: 'привет', model: 0 })).json.answer);
    assert.deepEqual(answers, ['первый', 'второй', 'Эхо: привет']);
  } finally {
    await p.stop();
  }
});

test('1000 tasks claimed from both processes at once: each is claimed and finished exactly once', async () => {
  const p = await pair();
  try {
    // Twenty open tasks an account at most: fifty accounts of twenty.
    const owners = await all(50, (i) => (i % 2 ? p.a : p.b).device());
    const ids = (await all(50, async (i) => {
      const made = await all(20, (j) => owners[i].api('memory', { action: 'queue', text: `задача ${i}-${j}` }));
      return made.map((r) => r.json.id);
    })).flat();
    assert.equal(new Set(ids).size, 1000);

    const finished = [];
    let conflicts = 0;
    // Eight computers on each process; each takes what it sees waiting, the others racing it.
    const computer = async (service, k) => {
      for (let round = 0; ; round++) {
        let worked = false;
        for (let o = 0; o < 50; o++) {
          const owner = session(service, owners[(o + k * 7) % 50].cookie);
          const waiting = (await owner.api('memory', { action: 'next' })).json.jobs;
          for (const job of waiting) {
            const claim = await owner.api('memory', { action: 'claim', id: job.id });
            if (claim.status === 409) { conflicts++; continue; }
            assert.equal(claim.status, 200, claim.text);
            const done = await owner.api('memory', { action: 'finish', id: job.id, token: claim.json.token, text: 'сделано' });
            assert.equal(done.status, 200, done.text);
            finished.push(job.id);
            worked = true;
          }
        }
        if (!worked) return;
      }
    };
    await Promise.all([...Array.from({ length: 8 }, (_, k) => computer(p.a, k)), ...Array.from({ length: 8 }, (_, k) => computer(p.b, k + 8))]);
    assert.equal(finished.length, 1000, 'no task finished twice');
    assert.deepEqual([...new Set(finished)].sort(), [...ids].sort());
    assert.ok(conflicts > 0, 'the computers did race for the same tasks');
    assert.equal(await sqlOn(p.db, "SELECT COUNT(*) FROM queue WHERE stage = 'done'"), '1000\n');
    assert.equal(await sqlOn(p.db, "SELECT COUNT(*) FROM done_log WHERE kind = 'task'"), '1000\n');
  } finally {
    await p.stop();
  }
});

test('background jobs started on both processes are each run once, by whichever takes it', async () => {
  const p = await pair();
  try {
    const owners = await all(20, (i) => (i % 2 ? p.a : p.b).device());
    const replies = Array.from({ length: 60 }, (_, i) => `ответ ${i}`);
    await p.a.replies(replies);
    // Three running jobs an account at most: three for each of twenty accounts, started on
    // the other process than the account was made on.
    const started = await all(60, (i) => session(i % 2 ? p.b : p.a, owners[i % 20].cookie)
      .api('activity', { action: 'start', id: `job-${i}`, text: `задача ${i}`, model: 0 }));
    assert.ok(started.every((r) => r.status === 200), started.map((r) => r.text).join());
    const answers = await waitFor(async () => {
      const lists = await all(20, (i) => owners[i].api('activity', { action: 'list' }));
      const jobs = lists.flatMap((r) => r.json.items.filter((x) => x.kind === 'task'));
      return jobs.length === 60 && jobs.every((x) => x.state === 'done') && jobs.map((x) => x.answer);
    }, { timeout: 20000, what: 'every job done' });
    // A job run twice would have taken a second reply, and left another job with none.
    assert.deepEqual([...answers].sort(), [...replies].sort());
  } finally {
    await p.stop();
  }
});

test('a process killed mid-request loses no write it acknowledged, and the limit held across both', async () => {
  const p = await pair();
  try {
    const anna = await p.a.signup();
    const onB = session(p.b, anna.cookie);
    const acknowledged = [];
    let stop = false;
    // Writers on both processes; the memory takes 50 entries.
    const writer = async (w) => {
      for (let i = 0; !stop; i++) {
        const text = `запись ${w}-${i}`;
        const res = await (w % 2 ? onB : anna).api('memory', { action: 'add', text }).catch(() => null);
        if (res?.status === 200) acknowledged.push(text);
        else if (!res) return;
      }
    };
    const writers = all(8, writer);
    await waitFor(() => acknowledged.length >= 40, { what: 'writes under way' });
    p.a.child.kill('SIGKILL');
    stop = true;
    await writers;
    const { items } = (await onB.api('memory', { action: 'list' })).json;
    const kept = new Set(items.map((x) => x.text));
    assert.deepEqual(acknowledged.filter((t) => !kept.has(t)), []);
    assert.ok(items.length <= 50, `${items.length} entries`);
  } finally {
    await p.stop();
  }
});

test('two processes starting at once on an empty database both make it ready', async () => {
  for (let round = 0; round < 3; round++) {
    const p = await pair();
    try {
      // One record of the schema's version, and every table made once.
      assert.equal(await sqlOn(p.db, 'SELECT COUNT(*), MIN(version) > 0 FROM schema_version'), '1|t\n');
      const anna = await p.b.signup(uniqueName('начало'));
      assert.equal((await session(p.a, anna.cookie).api('state')).json.identity.name, anna.name);
    } finally {
      await p.stop();
    }
  }
});

test('a process starting leaves the jobs others run alone and closes those nobody can be running', async () => {
  const p = await pair();
  let third;
  try {
    const anna = await p.a.signup();
    const now = Date.now();
    // Taken by a process now, and by one that would have answered long since.
    const job = (id, at) => `((SELECT id FROM accounts), '${id}', 'task', '${id}', 'текст', 'running', ${at}, ${at}, ${at})`;
    await sqlOn(p.db, 'INSERT INTO jobs(account, id, kind, title, text, state, created, updated, taken) ' +
      `VALUES ${job('live', now)}, ${job('gone', now - 16 * 60000)}`);
    third = await startService({ db: p.db, settings: { data_key_file: path.join(p.b.dir, 'none.key') } });
    const { items } = (await session(third, anna.cookie).api('activity', { action: 'list' })).json;
    const state = Object.fromEntries(items.filter((x) => x.kind === 'task').map((x) => [x.id, x.state]));
    assert.deepEqual(state, { live: 'running', gone: 'interrupted' });
  } finally {
    await third?.stop();
    await p.stop();
  }
});

test('the database going away: the service says so, stays up, and works again once it is back', async () => {
  // A password in the address, which no line of the service may show.
  const password = 'Пароль-не-для-журнала';
  const plain = new URL(await newPgDatabase(server));
  const address = (socket) => `postgresql://postgres:${encodeURIComponent(password)}@${plain.pathname}?host=${encodeURIComponent(socket)}`;
  const db = address(dir);
  // No server there at all: the service stops with the address, its password hidden.
  await assert.rejects(startService({ db: address(path.join(dir, 'nowhere')) }), (e) => {
    assert.match(e.message, /не удалось открыть базу postgresql:\/\/postgres:\*\*\*@\//);
    assert.ok(!e.message.includes(password) && !e.message.includes(encodeURIComponent(password)), e.message);
    return true;
  });
  const service = await startService({ db });
  try {
    const anna = await service.signup();
    assert.equal((await anna.api('memory', { action: 'add', text: 'до' })).status, 200);

    // Stopped while writes are under way: each answers done or the service's message.
    const answers = [];
    let writing = true;
    const writers = all(8, async (w) => {
      for (let i = 0; writing; i++) answers.push(await anna.api('memory', { action: 'handoffSave', kind: 'draft', text: `черновик ${w}-${i}` }));
    });
    await waitFor(() => answers.length >= 20, { what: 'writes under way' });
    await run(cluster, ['stop', dir]);
    writing = false;
    await writers;
    const seen = new Set(answers.map((r) => `${r.status} ${r.json.error ?? ''}`));
    assert.deepEqual([...seen].filter((x) => x !== '200 ' && x !== '500 Не удалось сохранить. Попробуй ещё раз.'), []);
    assert.ok(seen.has('500 Не удалось сохранить. Попробуй ещё раз.'), [...seen].join());

    for (const [action, body] of [['memory', { action: 'add', text: 'во время' }], ['state', {}], ['memory', { action: 'list' }]]) {
      const res = await anna.api(action, body);
      assert.deepEqual([res.status, res.json.error], [500, 'Не удалось сохранить. Попробуй ещё раз.'], action);
    }
    assert.equal(service.child.exitCode, null, 'the service is still up');

    await run(cluster, ['start', dir]);
    const back = await waitFor(async () => {
      const res = await anna.api('memory', { action: 'list' });
      return res.status === 200 && res;
    }, { what: 'the service working again' });
    assert.deepEqual(back.json.items.map((x) => x.text), ['до']);
    assert.equal((await anna.api('memory', { action: 'add', text: 'после' })).status, 200);
    assert.ok(!service.stderr().includes(password) && !service.stderr().includes(encodeURIComponent(password)), service.stderr());
    assert.match(service.stderr(), /база недоступна/);
  } finally {
    await service.stop();
  }
});
