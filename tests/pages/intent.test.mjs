// The intent classifier and the search result text shared by the chat page and the quick panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

const page = loadPage('quick.html', { scripts: ['client/engine57.js', 'client/assistant57.js'] });
const intent = (t) => JSON.parse(JSON.stringify(page.window.intent57(t)));

const rows = [
  ['открой Блокнот', { tool: 'pc', text: 'открой Блокнот' }],
  ['на компьютере: открой Блокнот', { tool: 'pc', text: 'открой Блокнот' }],
  ['Привет, Тави, пожалуйста, запусти калькулятор', { tool: 'pc', text: 'запусти калькулятор' }],
  ['можешь мне найди файл Смета', { tool: 'pc', text: 'найди файл Смета' }],
  ['НА ЭКРАНЕ, нажми кнопку', { tool: 'pc', text: 'нажми кнопку' }],
  ['найди на ютубе рецепт плова', { tool: 'lookup', site: 'youtube', text: 'рецепт плова' }],
  ['поищи мне в интернете курс рубля', { tool: 'lookup', site: '', text: 'курс рубля' }],
  ['загугли: rutube стримы', { tool: 'lookup', site: 'rutube', text: 'стримы' }],
  ['Какие новости сегодня?', { tool: 'lookup', site: '', text: 'Какие новости сегодня?' }],
  ['Помощник', { tool: 'desk' }],
  ['найди', { tool: 'chat' }],
  ['открыть окно', { tool: 'chat' }],
  ['Как открой работает?', { tool: 'chat' }],
];
for (const [text, want] of rows) {
  test(`"${text}" is ${want.tool}`, () => assert.deepEqual(intent(text), want));
}

test('search results read as source, count and three lines a row', () => {
  const f = page.window.format57;
  assert.equal(f({}), 'Для поиска войди в облачный чат.');
  assert.equal(f({ source: 'Яндекс', rows: [] }), 'Яндекс · 0\n\nСовпадений нет. Попробуй уточнить запрос.');
  assert.equal(f({ source: 'Яндекс', rows: [{ title: 'A', snippet: 'a', url: 'https://a.ru' }, { title: 'B', snippet: 'b', url: 'https://b.ru' }] }),
    'Яндекс · 2\n\nA\na\nhttps://a.ru\n\nB\nb\nhttps://b.ru');
});
