// The service's sign-in page under jsdom, with a fake fetch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { JSDOM, VirtualConsole } from 'jsdom';
import { root } from './service.mjs';

const pages = path.join(root, 'service/pages');

// answer(url, init) gives {status, body} for each fetch.
async function load(address, answer) {
  const virtualConsole = new VirtualConsole();
  const navigations = [];
  virtualConsole.on('jsdomError', (e) => {
    if (/navigation/i.test(e.message)) navigations.push(e.message);
    else throw e;
  });
  const dom = new JSDOM(readFileSync(path.join(pages, 'signin.html'), 'utf8'), { url: address, runScripts: 'outside-only', virtualConsole });
  const { window } = dom;
  const calls = [];
  window.fetch = async (url, init) => {
    calls.push({ url, init });
    const a = answer(url, init);
    return { status: a.status, json: async () => JSON.parse(a.body) };
  };
  window.eval(readFileSync(path.join(pages, 'signin.js'), 'utf8'));
  if (window.document.readyState === 'loading') await new Promise((r) => window.document.addEventListener('DOMContentLoaded', r));
  const $ = (id) => window.document.getElementById(id);
  const submit = async () => {
    $('auth').dispatchEvent(new window.Event('submit', { cancelable: true }));
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  };
  return { window, $, calls, navigations, submit };
}

test('after signing in the chat opens with the query and fragment the page was opened with', async () => {
  const { window } = await load('http://service.test/app.html', () => ({}));
  const { chatAddress } = window.taviSignin;
  assert.equal(chatAddress('/signin.html', '?native=linux&client=18', '#chat'), '/app.html?native=linux&client=18#chat');
  assert.equal(chatAddress('/signin.html', '', ''), '/app.html');
  // In place of the chat the page reloads, keeping its whole address.
  assert.equal(chatAddress('/app.html', '?native=linux&client=18', '#chat'), '');
});

test('the form posts {name, password} as JSON and leaves for the chat on success', async () => {
  const page = await load('http://service.test/app.html?native=linux&client=18#chat', () => ({ status: 200, body: '{"ok":true}' }));
  assert.ok(page.window.document.querySelector('header.bar'));
  page.$('name').value = '  Аня ';
  page.$('password').value = 'пароль-123';
  await page.submit();
  assert.equal(page.calls.length, 1);
  assert.equal(page.calls[0].url, '/auth/signin');
  assert.equal(page.calls[0].init.method, 'POST');
  assert.equal(page.calls[0].init.headers['Content-Type'], 'application/json');
  assert.deepEqual(JSON.parse(page.calls[0].init.body), { name: 'Аня', password: 'пароль-123' });
  assert.equal(page.navigations.length, 1, 'the page reloaded');
  const other = await load('http://service.test/signin.html?native=linux#chat', () => ({ status: 200, body: '{"ok":true}' }));
  other.$('name').value = 'Аня';
  other.$('password').value = 'пароль-123';
  await other.submit();
  assert.equal(other.navigations.length, 1, 'the page went to the chat');
});

test('the server\'s error is shown and the button works again', async () => {
  const page = await load('http://service.test/signin.html', () => ({ status: 401, body: '{"error":"Неверное имя или пароль"}' }));
  page.$('name').value = 'Аня';
  page.$('password').value = 'не-тот';
  await page.submit();
  assert.equal(page.$('status').textContent, 'Неверное имя или пароль');
  assert.equal(page.$('submit').disabled, false);
  assert.equal(page.navigations.length, 0);
});

test('registration checks the form before anything is sent', async () => {
  const page = await load('http://service.test/signin.html', () => ({ status: 200, body: '{"ok":true}' }));
  page.$('tabSignup').click();
  assert.equal(page.$('repeatRow').hidden, false);
  assert.equal(page.$('submit').textContent, 'Создать аккаунт');
  const cases = [
    ['', 'пароль-123', 'пароль-123', 'Укажи имя и пароль'],
    ['Аня', 'коротко', 'коротко', 'Пароль — не короче 8 знаков'],
    ['Аня', 'пароль-123', 'пароль-321', 'Пароли не совпадают'],
    ['я'.repeat(41), 'пароль-123', 'пароль-123', 'Имя — от 1 до 40 знаков'],
  ];
  for (const [name, password, repeat, message] of cases) {
    page.$('name').value = name;
    page.$('password').value = password;
    page.$('repeat').value = repeat;
    await page.submit();
    assert.equal(page.$('status').textContent, message);
  }
  assert.equal(page.calls.length, 0);
  page.$('repeat').value = page.$('password').value = 'пароль-123';
  page.$('name').value = 'Аня';
  await page.submit();
  assert.equal(page.calls[0].url, '/auth/signup');
});

test('"Без регистрации" asks for a device-bound account with no name or password, then opens the chat', async () => {
  const page = await load('http://service.test/signin.html?native=linux&client=18#chat', () => ({ status: 429, body: '{"error":"Слишком много регистраций с этого адреса. Попробуй позже."}' }));
  page.$('name').value = 'Аня';
  page.$('device').click();
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  assert.deepEqual([page.calls[0].url, JSON.parse(page.calls[0].init.body)], ['/auth/device', {}], 'what was typed stays here');
  assert.equal(page.$('status').textContent, 'Слишком много регистраций с этого адреса. Попробуй позже.');
  assert.equal(page.$('device').disabled, false);
  const other = await load('http://service.test/signin.html?native=linux#chat', () => ({ status: 200, body: '{"ok":true}' }));
  other.$('device').click();
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  assert.equal(other.navigations.length, 1, 'the page went to the chat');
});
