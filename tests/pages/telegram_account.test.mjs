// The personal Telegram screens on the chat page with the library's adapter replaced by a
// scripted fake: sign-in by QR and cloud password, its time limit, the chat list, a chat, the
// check before sending, and signing out.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chatPage, until } from './chat_page.mjs';

const CONFIG = { apiId: 12345, apiHash: '0123456789abcdef0123456789abcdef' };
const FAILED = 'Не удалось войти. Проверь подключение к Telegram и повтори вход.';
const NOT_SET = 'Для этой сборки владелец Тави ещё не настроил приложение Telegram.';
const MEMORY = 'Сеанс хранится только в памяти. Перед закрытием приложения нажми «Выйти из Telegram».';
const HOSTILE = '<img src=x onerror="window.hit=1">&amp;"';

// A client whose every call the test answers: each call is a deferred kept in `pending`.
function fakeKit() {
  const kit = { created: [], drawn: [] };
  kit.drawQr = (canvas, url) => { kit.drawn.push(url); };
  kit.create = (config) => {
    const c = { config, destroyed: 0, loggedOut: 0, sent: [], histories: 0, read: 0, pending: {} };
    const later = (name) => new Promise((resolve, reject) => { c.pending[name] = { resolve, reject }; });
    c.connect = () => (c.connectWith ? c.connectWith() : Promise.resolve());
    c.signInQr = (o) => {
      c.signIn = o;
      o.signal.addEventListener('abort', () => c.pending.signIn?.reject(new Error('AbortError: aborted')));
      return later('signIn');
    };
    c.dialogs = async function* (limit) {
      c.limit = limit;
      if (c.dialogsError) throw new Error('FLOOD_WAIT_420');
      for (const d of c.dialogList ?? []) { c.read++; yield d; }
    };
    c.history = (id, limit) => {
      c.histories++;
      c.historyArgs = [id, limit];
      return c.historyError ? Promise.reject(new Error('PEER_ID_INVALID')) : Promise.resolve(c.messages ?? []);
    };
    c.send = (id, text) => { c.sent.push([id, text]); return later('send'); };
    c.logOut = () => { c.loggedOut++; return later('logOut'); };
    c.destroy = () => { c.destroyed++; return Promise.resolve(); };
    kit.created.push(c);
    return c;
  };
  return kit;
}

async function page({ config = () => CONFIG } = {}) {
  const p = chatPage({
    device: true,
    setup(w) {
      // The dialog as the browser has it: close() fires "close".
      w.HTMLDialogElement.prototype.showModal = function () { this.setAttribute('open', ''); };
      w.HTMLDialogElement.prototype.close = function () {
        if (!this.hasAttribute('open')) return;
        this.removeAttribute('open');
        this.dispatchEvent(new w.Event('close'));
      };
    },
  });
  await p.booted();
  const kit = fakeKit();
  p.w.TaviTelegram55 = kit;
  const host = [];
  p.w.taviHost.invoke = (command, args) => {
    host.push(command);
    if (command !== 'telegram_config') return Promise.resolve(null);
    try { return Promise.resolve(config()); } catch (e) { return Promise.reject(e); }
  };
  const box = () => p.document.querySelector('#modal .tg55');
  const text = () => box()?.textContent.replace(/\s+/g, ' ').trim() ?? '';
  const button = (label) => [...(box()?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === label);
  return Object.assign(p, {
    kit, host, box, text, button,
    last: () => kit.created.at(-1),
    open: () => p.w.personalTelegram(),
    isOpen: () => p.el('modal').hasAttribute('open'),
    close: () => p.w.closeModal(),
    async signedIn(name = 'Аня', setup) {
      p.open();
      await until(() => p.last()?.signIn, 'the QR sign-in');
      setup?.(p.last());
      p.last().pending.signIn.resolve({ id: 7, name });
      await until(() => button('Выйти из Telegram'), 'the chat list');
      return p.last();
    },
    rows: () => [...p.document.querySelectorAll('#modal .tg55row')].map((r) => r.textContent),
  });
}

describe('signing in', () => {
  test('no configuration shows the owner message and makes no client', async () => {
    for (const refusal of ['Missing', 'Hash', 'Invalid', 'ID', 'Local only']) {
      const p = await page({ config: () => { throw refusal; } });
      p.open();
      await until(() => p.text().includes(NOT_SET), refusal);
      assert.equal(p.kit.created.length, 0, refusal);
      assert.doesNotMatch(p.text(), new RegExp(refusal), 'the host code is not shown');
    }
  });

  test('login addresses are drawn as they rotate, then the chat list shows the user', async () => {
    const p = await page();
    p.open();
    assert.match(p.text(), /Подключить устройство.*Подключаюсь к Telegram…/);
    await until(() => p.last()?.signIn, 'the QR sign-in');
    const c = p.last();
    assert.deepEqual(c.config, CONFIG, 'the configuration reaches the library unchanged');
    const canvas = p.box().querySelector('canvas');
    assert.ok(canvas.hidden, 'no QR code before the first address');
    c.signIn.onUrl('tg://login?token=AAA');
    c.signIn.onUrl('tg://login?token=BBB');
    await until(() => !canvas.hidden, 'the QR code');
    assert.deepEqual(p.kit.drawn, ['tg://login?token=AAA', 'tg://login?token=BBB']);
    assert.ok(p.text().endsWith(MEMORY));
    c.pending.signIn.resolve({ id: 7, name: HOSTILE });
    await until(() => p.button('Выйти из Telegram'), 'the chat list');
    assert.equal(p.box().querySelector('.tg55me b').textContent, HOSTILE);
    assert.equal(p.w.hit, undefined);
    assert.match(p.text(), /Личные чаты · до 80 недавних диалогов/);
  });

  test('the cloud password is asked for, handed over, and the field cleared at once', async () => {
    const p = await page();
    p.open();
    await until(() => p.last()?.signIn, 'the QR sign-in');
    const asked = p.last().signIn.password();
    const field = p.box().querySelector('input[type=password]');
    assert.equal(field.getAttribute('autocomplete'), 'off');
    assert.match(p.text(), /Облачный пароль Telegram.*Войти.*Проверка выполняется на этом компьютере\./);
    field.value = 'секрет 42';
    p.box().querySelector('form').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
    assert.equal(field.value, '');
    assert.equal(await asked, 'секрет 42');

    // Closing the dialog while the password is asked for ends the attempt and refuses the request.
    const again = p.last().signIn.password();
    p.close();
    await assert.rejects(again);
    assert.equal(p.last().destroyed, 1);
  });

  test('after 150 s the attempt is reset and can be tried again', async () => {
    const p = await page();
    p.open();
    await until(() => p.last()?.signIn, 'the QR sign-in');
    p.clock.advance(149999);
    assert.equal(p.last().destroyed, 0);
    p.clock.advance(1);
    await until(() => p.text().includes('Срок входа истёк.'), 'the time-out');
    assert.equal(p.kit.created[0].destroyed, 1);
    assert.ok(p.kit.created[0].signIn.signal.aborted);
    p.button('Попробовать снова').click();
    await until(() => p.kit.created.length === 2 && p.last().signIn, 'a second attempt');
    // The finished first attempt's timer is gone: the second one runs its own 150 s.
    p.clock.advance(100000);
    assert.ok(p.text().includes('Подключаюсь'));
  });

  test('a failure is told in the page\'s words and the client is destroyed', async () => {
    for (const stage of ['connect', 'signIn']) {
      const p = await page();
      p.w.TaviTelegram55.create = ((create) => (config) => {
        const c = create(config);
        if (stage === 'connect') c.connectWith = () => Promise.reject(new Error('WebSocket ECONNREFUSED 149.154.167.51'));
        return c;
      })(p.kit.create);
      p.open();
      if (stage === 'signIn') {
        await until(() => p.last()?.signIn, 'the QR sign-in');
        p.last().pending.signIn.reject(new Error('AUTH_TOKEN_EXPIRED'));
      }
      await until(() => p.text().includes(FAILED), stage);
      assert.doesNotMatch(p.text(), /ECONN|AUTH_TOKEN|Error/, stage);
      assert.equal(p.last().destroyed, 1, stage);
      assert.ok(p.button('Попробовать снова'), stage);
    }
  });

  test('closing during the QR code and reopening starts a fresh attempt with a new code', async () => {
    const p = await page();
    p.open();
    await until(() => p.last()?.signIn, 'the QR sign-in');
    p.last().signIn.onUrl('tg://login?token=OLD');
    p.close();
    await until(() => p.kit.created[0].destroyed === 1, 'the first client destroyed');
    p.open();
    await until(() => p.kit.created.length === 2 && p.last().signIn, 'a second attempt');
    // The old attempt's late address and result change nothing.
    p.kit.created[0].signIn.onUrl('tg://login?token=STALE');
    p.last().signIn.onUrl('tg://login?token=NEW');
    await until(() => p.kit.drawn.includes('tg://login?token=NEW'), 'the new code');
    assert.ok(!p.kit.drawn.includes('tg://login?token=STALE'));
    p.clock.advance(150000);
    await until(() => p.text().includes('Срок входа истёк.'), 'the second attempt timing out');
    assert.equal(p.kit.created.length, 2);
  });

  test('a signed-in user reopening sees the chat list with no new sign-in; nothing is kept in page storage', async () => {
    const p = await page();
    const storedBefore = JSON.stringify([{ ...p.w.localStorage }, { ...p.w.sessionStorage }, [...p.idb.data.keys()]]);
    await p.signedIn();
    p.close();
    p.open();
    await until(() => p.button('Выйти из Telegram'), 'the chat list again');
    assert.equal(p.kit.created.length, 1);
    assert.deepEqual(p.host.filter((c) => c === 'telegram_config'), ['telegram_config']);
    assert.equal(JSON.stringify([{ ...p.w.localStorage }, { ...p.w.sessionStorage }, [...p.idb.data.keys()]]), storedBefore);
    p.w.dispatchEvent(new p.w.Event('pagehide'));
    await until(() => p.last().destroyed === 1, 'the session ended with the page');
  });
});

test('off the desktop program (no host bridge) the page offers no personal account', () => {
  const p = chatPage({ device: true, setup: (w) => { delete w.taviHost; } });
  assert.equal(typeof p.w.personalTelegram, 'undefined');
  assert.equal(typeof p.w.openTelegram55, 'undefined');
});

describe('chat list', () => {
  test('private chats only: groups, channels and bots skipped, the own chat as "Избранное", names as text', async () => {
    const p = await page();
    await p.signedIn('Аня', (c) => {
      c.dialogList = [
        { id: 7, name: 'Аня', self: true },
        { id: -100123, name: 'Канал' },
        { id: 0, name: 'Ноль' },
        { id: 42, name: 'Погодный бот', bot: true },
        { id: 8, name: HOSTILE },
        { id: 9, name: 'Борис' },
      ];
    });
    await until(() => p.rows().length === 3, 'the rows');
    assert.deepEqual(p.rows(), ['Избранное', HOSTILE, 'Борис']);
    assert.equal(p.w.hit, undefined);
    assert.equal(p.last().limit, 80);
  });

  test('of 10 000 dialogs at most 80 are read', async () => {
    const p = await page();
    await p.signedIn('Аня', (c) => {
      c.dialogList = Array.from({ length: 10000 }, (_, i) => ({ id: i % 5 === 0 ? -i - 1 : i + 1, name: 'Имя ' + i }));
    });
    await until(() => p.last().read === 80 && p.rows().length === 64, 'the list');
    await p.settle();
    assert.equal(p.last().read, 80);
  });

  test('reading stops when the dialog is closed', async () => {
    const p = await page();
    let release;
    await p.signedIn('Аня', (c) => {
      c.dialogs = async function* () {
        yield { id: 1, name: 'Первый' };
        await new Promise((r) => { release = r; });
        c.read = 2;
        yield { id: 2, name: 'Второй' };
        c.read = 3;
        yield { id: 3, name: 'Третий' };
      };
    });
    await until(() => release, 'the first dialog');
    p.close();
    release();
    await p.settle();
    assert.equal(p.last().read, 2, 'the next dialog is not asked for');
  });

  test('an empty list and a failing one are told', async () => {
    for (const [setup, message] of [[(c) => { c.dialogList = [{ id: -5, name: 'Группа' }]; }, 'Здесь пока нет личных диалогов.'],
      [(c) => { c.dialogsError = true; }, 'Не удалось загрузить список диалогов.']]) {
      const p = await page();
      await p.signedIn('Аня', setup);
      await until(() => p.text().includes(message), message);
      assert.doesNotMatch(p.text(), /FLOOD/);
    }
  });

  test('signing out closes the dialog and ends the session; a failure keeps it with a toast', async () => {
    const p = await page();
    const c = await p.signedIn();
    p.button('Выйти из Telegram').click();
    assert.ok(p.button('Выйти из Telegram').disabled);
    c.pending.logOut.reject(new Error('RPC_CALL_FAIL'));
    await until(() => !p.button('Выйти из Telegram').disabled, 'the button back');
    assert.deepEqual(p.toasts, ['Проверь сеанс в Telegram → Устройства']);
    assert.equal(c.destroyed, 0);
    p.button('Выйти из Telegram').click();
    c.pending.logOut.resolve(true);
    await until(() => !p.isOpen(), 'the dialog closed');
    assert.equal(c.destroyed, 1);
    p.open();
    await until(() => p.kit.created.length === 2, 'a new sign-in');
  });
});

describe('a chat', () => {
  async function inChat(messages) {
    const p = await page();
    const c = await p.signedIn('Аня', (c) => { c.dialogList = [{ id: 9, name: 'Борис' }]; c.messages = messages; });
    await until(() => p.rows().length === 1, 'the row');
    p.document.querySelector('#modal .tg55row').click();
    return { p, c };
  }

  test('the last messages oldest first with their counts; outside text stays text', async () => {
    const long = 'я'.repeat(100000);
    const { p, c } = await inChat([
      { id: 30, out: true, text: 'третье' },
      { id: 12, out: false, text: HOSTILE },
      { id: 20, out: false, text: '', media: true },
      { id: 31, out: false, text: long },
    ]);
    await until(() => p.text().includes('Последние сообщения'), 'the history');
    assert.deepEqual(c.historyArgs, [9, 30]);
    assert.match(p.text(), /Борис · 9/);
    assert.match(p.text(), /Последние сообщения · 4 · входящих 3/);
    const shown = [...p.document.querySelectorAll('#modal .tg55msg')].map((m) => m.textContent);
    assert.deepEqual(shown, [`Борис · ${HOSTILE}`, 'Борис · Вложение', 'Ты · третье', `Борис · ${long}`]);
    assert.equal(p.w.hit, undefined);
  });

  test('more than 30 given: the newest 30 are shown; an error is told', async () => {
    const { p } = await inChat(Array.from({ length: 40 }, (_, i) => ({ id: 40 - i, out: i % 2 === 0, text: 'm' + (40 - i) })));
    await until(() => p.text().includes('Последние сообщения'), 'the history');
    assert.match(p.text(), /Последние сообщения · 30 · входящих 15/);
    assert.equal(p.document.querySelector('#modal .tg55msg').textContent.endsWith('m11'), true);

    const q = await page();
    await q.signedIn('Аня', (c) => { c.dialogList = [{ id: 9, name: 'Борис' }]; c.historyError = true; });
    await until(() => q.rows().length === 1, 'the row');
    q.document.querySelector('#modal .tg55row').click();
    await until(() => q.text().includes('Не удалось получить историю.'), 'the error');
    assert.doesNotMatch(q.text(), /PEER_ID/);
  });

  test('the composer takes at most 4096 characters and nothing blank', async () => {
    const { p, c } = await inChat([]);
    await until(() => p.text().includes('Последние сообщения'), 'the history');
    const area = p.box().querySelector('textarea');
    assert.equal(area.maxLength, 4096);
    assert.equal(area.placeholder, 'Написать сообщение');
    for (const text of ['', '   \n\t', 'x'.repeat(4097)]) {
      area.value = text;
      p.button('Проверить сообщение').click();
      assert.ok(p.button('Проверить сообщение'), JSON.stringify(text.slice(0, 5)));
    }
    area.value = 'x'.repeat(4096);
    p.button('Проверить сообщение').click();
    assert.ok(p.button('Отправить от моего имени'));
    assert.equal(c.sent.length, 0, 'the check comes before any send');
  });

  async function checked(text) {
    const r = await inChat([]);
    await until(() => r.p.text().includes('Последние сообщения'), 'the history');
    r.p.box().querySelector('textarea').value = text;
    r.p.button('Проверить сообщение').click();
    return r;
  }

  test('the check shows the text as it will be sent; one press sends once and the chat reloads', async () => {
    const text = 'Привет!\n\n  Вторая строка <b>жирно</b>';
    const { p, c } = await checked(text);
    assert.equal(p.box().querySelector('.tg55text').textContent, text);
    assert.match(p.text(), /Борис · 9/);
    p.button('Отмена').click();
    assert.equal(p.box().querySelector('textarea').value, text, 'back to the chat with the draft');
    p.button('Проверить сообщение').click();
    const send = p.button('Отправить от моего имени');
    send.click();
    send.click();
    assert.ok(send.disabled && p.button('Отмена').disabled);
    await until(() => c.sent.length === 1, 'the send');
    await p.settle();
    assert.deepEqual(c.sent, [[9, text]]);
    c.pending.send.resolve({ id: 99 });
    await until(() => c.histories === 3, 'the chat reloaded');
  });

  test('a failed or unanswered send is told, only "Отмена" comes back, nothing is sent again', async () => {
    for (const end of ['reject', 'silence']) {
      const { p, c } = await checked('Встречаемся в 7');
      p.button('Отправить от моего имени').click();
      await until(() => c.sent.length === 1, 'the send');
      if (end === 'reject') c.pending.send.reject(new Error('connection closed: CONNECTION_LOST'));
      else p.clock.advance(60000);
      await until(() => p.text().includes('Проверь статус сообщения в Telegram перед повтором.'), end);
      assert.ok(p.button('Отправить от моего имени').disabled, end);
      assert.ok(!p.button('Отмена').disabled, end);
      p.button('Отправить от моего имени').click();
      await p.settle();
      assert.equal(c.sent.length, 1, end);
      assert.doesNotMatch(p.text(), /CONNECTION_LOST/);
    }
  });
});

test('the chat page allows WebAssembly and Telegram\'s WebSocket hosts, and nothing more; other pages keep their policies', async () => {
  const { pageSource } = await import('./page.mjs');
  const policy = (file) => Object.fromEntries(pageSource(file).match(/Content-Security-Policy" content="([^"]+)"/)[1]
    .split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...values]) => [name, values]));
  const chat = policy('client/app.html');
  assert.deepEqual(chat['script-src'], ["'self'", "'wasm-unsafe-eval'"]);
  assert.deepEqual(chat['connect-src'], ["'self'", 'blob:', 'data:',
    ...['pluto', 'venus', 'aurora', 'vesta', 'flora'].map((dc) => `wss://${dc}.web.telegram.org`)]);
  assert.ok(!Object.values(chat).flat().includes("'unsafe-eval'"));
  for (const file of ['index.html', 'quick.html', 'appearance.html']) {
    assert.deepEqual(policy(file)['script-src'], ["'self'"], file);
    assert.equal(policy(file)['connect-src'], undefined, file);
  }
});
