// What the chat does before a model on 1 000 typical requests (the recognisers the send path
// tries, in its order), and the memory dialog drawn with 150 records. Medians under jsdom.
//   node bench/chat_knows.mjs [runs]
import { chatPage } from '../tests/pages/chat_page.mjs';

const runs = Number(process.argv[2]) || 15;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Mostly questions for the model, with the local commands and intents users type.
const TYPICAL = ['Как приготовить борщ?', 'Напиши письмо начальнику об отпуске', '2+2', '15% от 2000', 'между нами, что подарить маме?',
  'найди рецепт плова', 'открой Блокнот', 'сделай таблицу умножения', 'Объясни, как работает ипотека', 'который час',
  'выжимка: Первое. Второе предложение. Третье.', 'тави, пришли с компьютера файл Смета.pdf', 'Переведи на английский: доброе утро',
  'Составь план тренировок на неделю для новичка, без зала, по 30 минут'];
const requests = Array.from({ length: 1000 }, (_, i) => TYPICAL[i % TYPICAL.length] + (i % 3 ? '' : ' ' + i));

const items = Array.from({ length: 150 }, (_, i) => ({ id: 'm' + i, text: `Запись ${i}: я веду канал о садоводстве и люблю томаты сорта ${i}`, created: Date.now() - i * 86400000, kind: i % 2 ? 'auto' : 'manual' }));
const p = chatPage({ service: (a) => (a === 'memory' ? { items } : {}) });
await p.booted();
const w = p.w;
// The recognisers that decide without waiting: the ones that post or open return early.
w.postLocal = () => true;
const chain = (q) => w.filename59(q) || w.command68(q) || w.answer65(q) || w.TaviEngine.skill(q) || w.TaviEngine.offline(q) || w.intent57(q).tool !== 'chat';

const per = [];
for (let r = 0; r < runs; r++) {
  const t0 = performance.now();
  for (const q of requests) chain(q);
  per.push((performance.now() - t0) / requests.length);
}
console.log(`recognisers: median ${(median(per) * 1000).toFixed(1)} µs per request over ${requests.length} requests (${runs} runs)`);

const drawn = [];
for (let r = 0; r < runs; r++) {
  const t0 = performance.now();
  await w.memoryForm();
  drawn.push(performance.now() - t0);
  if (p.document.querySelectorAll('#memList55 .fact55').length !== 150) throw new Error('the list is not whole');
  w.closeModal();
}
console.log(`memory dialog with 150 records: median ${median(drawn).toFixed(1)} ms to the drawn list (${runs} runs)`);
