// The chat page's side of the quick panel's hand-over: threads, the open request and skills.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

const ID = '0b7e6c1e-3f1a-4c55-9d2e-6a1f0e2b9c11';
const rows = (id = ID) => [['Вопрос', 'Ответ', 'Тави', [], null, '', id], ['Ещё', 'Да', 'qwen3-14b', [], null, '']];

function chatPage(storage = {}, { refuse = false } = {}) {
  const p = loadPage('client/app.html', {
    storage,
    scripts: ['base.js', 'handover.js'],
    setup(w) {
      w.eval(`var account = { code: 'a1' }; var dbKey = 'tavi1:a1'; var db = { name: '', on: [], chats: [] };
        var chat = null, busy = false, pending = [], draft = '', projectId = '', selected = -1, toasts = [], opened = 0;
        function save() { if (${refuse}) throw new Error('refused'); localStorage.setItem(dbKey, JSON.stringify(db)); }
        window.goChat = () => { opened += 1; };`);
    },
  });
  p.window.toast = (t) => p.window.eval('toasts').push(t);
  return p;
}
const value = (p, name) => JSON.parse(JSON.stringify(p.window.eval(name)));

test('a handed-over thread is stored once and its key removed; a bad value stays', () => {
  const p = chatPage({ [`tavi:handoff:a1:${ID}`]: JSON.stringify(rows()), 'tavi:handoff:a1:other': JSON.stringify(rows()) });
  p.window.importQuick();
  p.window.importQuick();
  assert.equal(value(p, 'db').chats.length, 1);
  assert.equal(p.window.localStorage.getItem(`tavi:handoff:a1:${ID}`), null);
  assert.notEqual(p.window.localStorage.getItem('tavi:handoff:a1:other'), null, 'the id in the key and the row differ');
});

test('a refused save takes the thread back and keeps the key', () => {
  const p = chatPage({ [`tavi:handoff:a1:${ID}`]: JSON.stringify(rows()) }, { refuse: true });
  p.window.importQuick();
  assert.equal(value(p, 'db').chats.length, 0);
  assert.notEqual(p.window.localStorage.getItem(`tavi:handoff:a1:${ID}`), null);
  assert.deepEqual(value(p, 'toasts'), ['Не удалось перенести разговор. Проверь место в браузере.']);
});

test('the open request opens the thread with the draft; old, unknown or blocked requests do not', () => {
  const open = (request, before) => {
    const p = chatPage({ [`tavi:handoff:a1:${ID}`]: JSON.stringify(rows()), 'tavi:expand:a1': JSON.stringify(request) });
    before?.(p);
    p.window.openMiniThread();
    return p;
  };
  const ok = open({ id: ID, draft: 'черновик', time: Date.now() });
  assert.equal(ok.window.eval('opened'), 1);
  assert.equal(ok.window.eval('chat')[0][6], ID);
  assert.equal(ok.window.eval('draft'), 'черновик');
  assert.equal(ok.window.localStorage.getItem('tavi:expand:a1'), null);
  assert.equal(open({ id: ID, draft: '', time: Date.now() - 60001 }).window.eval('opened'), 0);
  assert.deepEqual(value(open({ id: 'missing', time: Date.now() }), 'toasts'), ['Открой быстрый чат и повтори перенос']);
  const typing = open({ id: ID, draft: 'новое', time: Date.now() }, (p) => p.window.eval("draft = 'своё'"));
  assert.deepEqual(value(typing, 'toasts'), ['Сохрани текущий черновик. Быстрый диалог доступен в истории.']);
  assert.equal(typing.window.eval('draft'), 'своё');
});

test('a skill from the panel joins the own skills once; a broken one is dropped with a message', () => {
  const skill = { id: ID, title: 'Письмо', text: 'Сделай вежливым {текст}', ai: true, icon: '✨' };
  const p = chatPage({ 'quickSkill:a1': JSON.stringify(skill) });
  p.window.takeSkills();
  p.window.localStorage.setItem('quickSkill:a1', JSON.stringify(skill));
  p.window.takeSkills();
  assert.deepEqual(value(p, 'db').created, [skill]);
  assert.equal(p.window.localStorage.getItem('quickSkill:a1'), null);
  const bad = chatPage({ 'quickSkill:a1': '{"id":"NOT-A-UUID","title":"x","text":"y"}' });
  bad.window.takeSkills();
  assert.deepEqual(value(bad, 'toasts'), ['Не удалось импортировать навык']);
  assert.equal(bad.window.localStorage.getItem('quickSkill:a1'), null);
});
