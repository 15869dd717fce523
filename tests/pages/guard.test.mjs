// The account guard in the chat page: the lock screen, the pass on every request, the guard
// dialog, and the statistics, report and documents dialogs of the hub.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage } from './chat_page.mjs';
import { until } from './page.mjs';

const memory = (calls, sub) => calls.filter(([a, b]) => a === 'memory' && b.action === sub).map(([, b]) => b);

function lockedPage(verify = () => ({ error: 'Проверь код' })) {
  const p = chatPage({
    service: (action, body) => (action === 'memory' && body.action === 'guardVerify' ? verify(body)
      : action === 'memory' ? { locked69: true, error: 'Введи код из приложения-аутентификатора' } : {}),
  });
  let reloads = 0;
  p.w.reloadPage = () => { reloads++; };
  p.reloads = () => reloads;
  return p;
}

async function typeCode(p, code) {
  const field = p.el('lock69').querySelector('input');
  field.value = code;
  field.dispatchEvent(new p.w.Event('input', { bubbles: true }));
  p.el('lock69').querySelector('form').dispatchEvent(new p.w.Event('submit', { bubbles: true, cancelable: true }));
  await p.settle();
  return field;
}

describe('the lock screen', () => {
  test('covers the page once however many answers are locked, with its field rules', async () => {
    const p = lockedPage();
    await p.booted();
    for (let i = 0; i < 2; i++) await p.w.callApi('memory', { action: 'list' }).catch((e) => e.message);
    assert.equal(p.document.querySelectorAll('#lock69').length, 1);
    assert.equal(p.document.querySelectorAll('#lock69Style').length, 1);
    const d = p.el('lock69');
    assert.ok(d.open);
    assert.equal(d.querySelector('h2').textContent, 'Вход в Тави');
    assert.match(d.textContent, /Введи код из приложения-аутентификатора/);
    const field = d.querySelector('input');
    assert.deepEqual(['aria-label', 'autocomplete', 'inputmode', 'placeholder', 'maxlength', 'minlength'].map((a) => field.getAttribute(a)),
      ['Код', 'one-time-code', 'numeric', '000000', '6', '6']);
    assert.equal(d.querySelector('button').textContent, 'Продолжить');
    assert.match(p.el('lock69Style').textContent, /body > :not\(#lock69\) \{ display: none !important; \}/);
    assert.match(p.el('lock69Style').textContent, /width: min\(360px, 92vw\)/);
  });

  test('sends only six digits: short, long and lettered codes never reach the service', async () => {
    const p = lockedPage();
    await p.booted();
    p.w.lock69();
    for (const [typed, kept] of [['12345', '12345'], ['12a45b', '1245'], ['1234567', '123456'], ['  12 34', '1234']]) {
      const field = p.el('lock69').querySelector('input');
      field.value = typed;
      field.dispatchEvent(new p.w.Event('input', { bubbles: true }));
      assert.equal(field.value, kept, typed);
    }
    await typeCode(p, '12345');
    assert.equal(memory(p.calls, 'guardVerify').length, 0);
    assert.equal(p.el('lock69').querySelector('[role="alert"]').textContent, 'Введи шесть цифр');
    assert.deepEqual([['12345', false], ['123456', true], ['1234567', false], ['abcdef', false], ['', false]].map(([c]) => p.w.codeRule69(c)),
      [false, true, false, false, false]);
  });

  test('Escape does nothing; removed or closed, it is back within 400 ms', async () => {
    const p = lockedPage();
    await p.booted();
    p.w.lock69();
    const d = p.el('lock69');
    const cancel = new p.w.Event('cancel', { cancelable: true });
    d.dispatchEvent(cancel);
    assert.ok(cancel.defaultPrevented);
    assert.ok(d.open);
    d.remove();
    assert.equal(p.el('lock69'), null);
    p.clock.advance(400);
    assert.ok(p.el('lock69')?.open, 'put back');
    p.el('lock69').close?.() ?? p.el('lock69').removeAttribute('open');
    p.clock.advance(400);
    assert.ok(p.el('lock69').open, 'reopened');
  });

  test('a wrong code keeps the prompt with the service’s word; a right one keeps the pass and reloads', async () => {
    let answer = { error: 'Слишком много неверных кодов. Подожди 15 минут и попробуй снова.' };
    const p = lockedPage(() => answer);
    await p.booted();
    p.w.lock69();
    await typeCode(p, '111111');
    const alert = () => p.el('lock69').querySelector('[role="alert"]').textContent;
    assert.equal(alert(), 'Слишком много неверных кодов. Подожди 15 минут и попробуй снова.');
    assert.equal(p.el('lock69').querySelector('button').disabled, false);
    answer = {};
    await typeCode(p, '222222');
    assert.equal(alert(), 'Проверь код');
    answer = { pass: 'p'.repeat(64) };
    await typeCode(p, '333333');
    assert.equal(p.w.sessionStorage.getItem('taviPass69'), 'p'.repeat(64));
    assert.equal(p.reloads(), 1);
    const sent = memory(p.calls, 'guardVerify');
    assert.deepEqual(sent.map((b) => b.otp), ['111111', '222222', '333333']);
    assert.ok(sent.every((b) => typeof b.label === 'string' && b.label.length > 0));
  });
});

test('the pass stays in this tab and goes with every request; sign-out removes it', async () => {
  const p = chatPage({ session: { taviPass69: 'pass-1' }, service: () => ({ items: [] }) });
  await p.booted();
  assert.equal(p.w.pass69(), 'pass-1');
  await p.w.callApi('memory', { action: 'list' });
  await p.w.callApi('sync', { action: 'devices' }).catch(() => {});
  assert.ok(p.calls.length >= 2);
  assert.ok(p.calls.every(([, body]) => body.pass68 === 'pass-1'), JSON.stringify(p.calls.map(([a, b]) => [a, b.pass68])));
  assert.equal(p.w.localStorage.getItem('taviPass69'), null, 'never in the page storage shared by tabs');
  p.document.querySelector('[data-act="dock"]')?.click();
  p.document.querySelector('[data-act="signOut"]')?.click();
  assert.equal(p.w.pass69(), '');
});

describe('the guard dialog', () => {
  test('in device mode it asks for the cloud account', async () => {
    const p = chatPage({ device: true });
    await p.booted();
    await p.w.guardPanel68();
    assert.deepEqual(p.toasts, ['Для этой функции войди в облачный аккаунт']);
  });

  test('turns protection on: the key once, a code, then the allowed sessions with their ends', async () => {
    const until68 = new Date(2026, 11, 25, 21, 30).getTime();
    let status = { enabled: false, unlocked: false, sessions: [], current: '' };
    const p = chatPage({
      service: (action, body) => {
        if (body.action === 'guardStatus') return status;
        if (body.action === 'guardSetup') return { key: 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP' };
        if (body.action === 'guardVerify') {
          if (body.otp !== '654321') return { error: 'Проверь код' };
          status = { enabled: true, unlocked: true, current: 's1', sessions: [{ id: 's1', label: body.label, until68 }, { id: 's2', label: 'Телефон', until68 }] };
          return { pass: 'fresh-pass' };
        }
        if (body.action === 'guardRevoke') { status.sessions = status.sessions.filter((s) => s.id !== body.id); return { ok: true }; }
        return {};
      },
    });
    await p.booted();
    await p.w.guardPanel68();
    const m = p.el('modal');
    assert.equal(m.querySelector('h2').textContent, 'Защита аккаунта');
    assert.match(m.textContent, /Код защищает доступ к аккаунту Тави на всех устройствах\. Локальные копии остаются на устройстве\. Действует 12 часов в этой вкладке\./);
    assert.match(m.textContent, /Внеси ключ вручную в приложение-аутентификатор\. Сохрани резервную копию ключа в защищённом месте\./);
    const key = m.querySelector('#key69');
    key.click();
    await until(() => key.textContent === 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP', 'the key');
    key.click();
    await p.settle();
    assert.equal(memory(p.calls, 'guardSetup').length, 1, 'the shown key does not ask again');
    assert.equal(m.querySelector('#code69 button').textContent, 'Включить защиту');
    const submit = async (code) => {
      m.querySelector('#code69 input').value = code;
      m.querySelector('#code69').dispatchEvent(new p.w.Event('submit', { bubbles: true, cancelable: true }));
      await p.settle();
    };
    await submit('12345');
    assert.equal(memory(p.calls, 'guardVerify').length, 0);
    await submit('000000');
    assert.equal(p.toasts.at(-1), 'Проверь код');
    await submit('654321');
    await until(() => m.textContent.includes('Разрешённые сеансы'), 'the sessions');
    assert.equal(p.w.pass69(), 'fresh-pass');
    const rows = [...m.querySelectorAll('[data-revoke69]')].map((b) => b.textContent);
    assert.equal(rows.length, 2);
    assert.match(rows[0], /^.+ · здесь до 25 декабря(,| в) 21:30 · Завершить$/);
    assert.match(rows[1], /^Телефон до 25 декабря(,| в) 21:30 · Завершить$/);
    m.querySelector('[data-revoke69="s2"]').click();
    await until(() => m.querySelectorAll('[data-revoke69]').length === 1, 'the dialog again');
    assert.deepEqual(memory(p.calls, 'guardRevoke').map((b) => [b.id, b.pass68]), [['s2', 'fresh-pass']]);
  });

  test('enabled elsewhere, this tab gets "Разрешить" without a new key', async () => {
    const p = chatPage({ service: (a, body) => (body.action === 'guardStatus' ? { enabled: true, unlocked: false, sessions: [], current: '' } : {}) });
    await p.booted();
    await p.w.guardPanel68();
    const m = p.el('modal');
    assert.equal(m.querySelector('#key69'), null);
    assert.equal(m.querySelector('#code69 button').textContent, 'Разрешить');
  });
});

describe('the hub dialogs', () => {
  test('job history: open jobs, finished entries, the note and the clearing', async () => {
    const at = new Date(2026, 11, 24, 9, 5).getTime();
    let rows = [{ at, kind: 'file' }, { at, kind: 'task' }];
    const p = chatPage({
      service: (a, body) => ({
        jobs: () => ({ jobs: [{ id: '1', text: 'Найди смету', stage: 'waiting' }, { id: '2', goal: 'Открой почту', stage: 'running' }, { id: '3', stage: 'running' }, { id: '4', text: 'готово', stage: 'done' }] }),
        history65: () => ({ rows }),
        erase65: () => { rows = []; return { ok: true }; },
      }[body.action]?.() ?? {}),
    });
    await p.booted();
    await p.w.history65();
    const m = p.el('modal');
    assert.equal(m.querySelector('h2').textContent, 'История за 30 дней');
    const items = () => [...m.querySelectorAll('.history65 li')].map((li) => li.textContent);
    assert.deepEqual(items().slice(0, 3), ['Найди смету · Ожидает', 'Открой почту · В работе', 'Поручение · В работе']);
    assert.match(items()[3], /^24 декабря(,| в) 09:05 · Запрос файла · Выполнение завершено$/);
    assert.match(items()[4], / · Задача ПК · Выполнение завершено$/);
    assert.match(m.textContent, /История хранит только время и тип завершённого поручения\. Содержание и файлы не сохраняются в журнале\./);
    m.querySelector('#erase65').click();
    assert.equal(await p.answerAsk(true), 'Очистить журнал выполненных поручений?');
    await until(() => items().length === 3, 'the cleared log');
    assert.equal(memory(p.calls, 'erase65').length, 1);
  });

  test('model usage: each model with its counts and cost, or the empty note', async () => {
    let rows = [{ model: 'qwen3:14b', n: 12, p: 3400, c: 980, rub: 1.23456 }, { model: '<b>x</b>', n: 1, p: 5, c: 7, rub: null }];
    const p = chatPage({ service: (a, body) => (body.action === 'coreStats' ? { rows } : {}) });
    await p.booted();
    await p.w.stats65();
    const m = p.el('modal');
    assert.equal(m.querySelector('h2').textContent, 'За 30 дней');
    assert.match(m.textContent, /Запросы к моделям в чате\. Оценка по текущим ставкам оператора\. Пропуски не считаются нулевой стоимостью\./);
    const items = [...m.querySelectorAll('.stats65 li')];
    assert.equal(items[0].querySelector('b').textContent, 'qwen3:14b');
    assert.equal(items[0].textContent, 'qwen3:14b · 12 запр.3400 входящих и 980 исходящих токенов1.2346 ₽');
    assert.equal(items[1].querySelector('b').textContent, '<b>x</b>');
    assert.match(items[1].textContent, /Нет ставки или данных$/);
    rows = [];
    await p.w.stats65();
    assert.match(m.textContent, /Данных пока нет\./);
  });

  test('problem report: category, version 0.41 and the real platform; an answer without ok asks to sign in', async () => {
    let answer = { ok: true };
    const p = chatPage({ service: (a, body) => (body.action === 'coreReport' ? answer : {}) });
    await p.booted();
    p.w.report65();
    const m = p.el('modal');
    assert.match(m.textContent, /Отправим категорию, дату, платформу и версию с привязкой к аккаунту\. Без переписки, файлов и записи экрана\./);
    assert.deepEqual([...m.querySelectorAll('option')].map((o) => [o.value, o.textContent]), [['chat', 'Чат'], ['sync', 'Синхронизация'], ['ui', 'Интерфейс'], ['other', 'Другое']]);
    m.querySelector('select').value = 'ui';
    m.querySelector('#report65').dispatchEvent(new p.w.Event('submit', { bubbles: true, cancelable: true }));
    await until(() => p.toasts.includes('Спасибо, отчёт получен'), 'the thanks');
    assert.ok(!m.open);
    const sent = memory(p.calls, 'coreReport')[0];
    assert.deepEqual([sent.version, sent.category, sent.platform], ['0.41', 'ui', 'linux']);
    answer = {};
    p.w.report65();
    p.el('modal').querySelector('#report65').dispatchEvent(new p.w.Event('submit', { bubbles: true, cancelable: true }));
    await until(() => p.toasts.at(-1) === 'Войди в аккаунт', 'the sign-in note');
  });

  test('documents: the date line and the five sections, each of paragraphs', async () => {
    const p = chatPage();
    await p.booted();
    const box = p.document.createElement('div');
    box.innerHTML = p.w.legal65();
    assert.equal(box.querySelector('.note').textContent, 'Проекты · 18 декабря 2026 г. · Не действуют до утверждения оператором.');
    const sections = [...box.querySelectorAll('details')];
    assert.deepEqual(sections.map((d) => d.querySelector('summary').textContent), ['Политика обработки персональных данных', 'Пользовательское соглашение',
      'Отдельные согласия на обработку данных', 'Экран и управление устройствами', 'Передача контекста моделям']);
    assert.ok(sections.every((d) => d.querySelectorAll('p').length >= 2));
  });
});
