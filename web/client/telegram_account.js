// The user's own Telegram account in the shared dialog: sign-in by QR code (and the cloud
// password when asked), the recent private chats, one chat's last messages, and a text sent in the
// user's name after a check. The session lives in this page's memory only. The library is loaded
// on first use from kits68/telegram55.js and driven through its adapter, window.TaviTelegram55.
//
// Globals: personalTelegram, openTelegram55.

(() => {
  const SIGN_IN_MS = 150000;
  // A send with no answer by then is reported like a failed one; it is never repeated.
  const SEND_MS = 60000;
  const DIALOGS = 80;
  const HISTORY = 30;
  const TEXT_MAX = 4096;

  const T = {
    how: 'В Telegram на телефоне открой «Настройки → Устройства → Подключить устройство». Отсканируй QR-код только для своего аккаунта.',
    connecting: 'Подключаюсь к Telegram…',
    memory: 'Сеанс хранится только в памяти. Перед закрытием приложения нажми «Выйти из Telegram».',
    config: 'Для этой сборки владелец Тави ещё не настроил приложение Telegram.',
    expired: 'Срок входа истёк.',
    failed: 'Не удалось войти. Проверь подключение к Telegram и повтори вход.',
    dialogsFailed: 'Не удалось загрузить список диалогов.',
    noDialogs: 'Здесь пока нет личных диалогов.',
    historyFailed: 'Не удалось получить историю.',
    sendFailed: 'Проверь статус сообщения в Telegram перед повтором.',
    logOutFailed: 'Проверь сеанс в Telegram → Устройства',
  };

  // Page-lifetime state: the adapter's client, the signed-in user, the current attempt.
  let client = null;
  let user = null;
  let attempt = null;
  let opening = 0;

  function reset() {
    attempt?.abort();
    attempt = null;
    const c = client;
    client = null;
    user = null;
    if (c) Promise.resolve().then(() => c.destroy()).catch(() => {});
  }

  const modal = () => document.getElementById('modal');
  // The dialog is ours while it is open with one of these screens in it.
  const shown = () => !!(modal()?.open && modal().querySelector('.tg55'));
  const live = (root) => root.isConnected && !!modal()?.open;

  function screen(html) {
    return popup(`<h2>Личный Telegram</h2><div class="tg55">${html}</div>`).querySelector('.tg55');
  }

  function retry(text) {
    const root = screen(`<p class="tg55status" role="status">${esc(text)}</p>
      <div class="actions"><button type="button" class="primary tg55retry">Попробовать снова</button></div>`);
    root.querySelector('.tg55retry').addEventListener('click', () => personalTelegram());
  }

  function qrScreen() {
    return screen(`<p class="note">${esc(T.how)}</p><canvas class="tg55qr" width="224" height="224" hidden></canvas>
      <p class="tg55status" role="status">${esc(T.connecting)}</p>`);
  }

  async function kit() {
    if (!window.TaviTelegram55) await load68('telegram55');
    return window.TaviTelegram55;
  }

  function deadline(promise, ms) {
    let timer = 0;
    const late = new Promise((resolve, reject) => { timer = setTimeout(() => reject(new Error('no answer')), ms); });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  }

  async function personalTelegram() {
    if (user && client) return chatList();
    if (client) reset();
    const mine = ++opening;
    qrScreen();
    let config;
    try {
      config = await window.taviHost.invoke('telegram_config', {});
    } catch {
      if (mine === opening && shown()) screen(`<p class="tg55status" role="status">${esc(T.config)}</p>`);
      return;
    }
    if (mine !== opening || !shown()) return;
    signIn(config);
  }

  async function signIn(config) {
    attempt?.abort();
    const mine = new AbortController();
    attempt = mine;
    const current = () => attempt === mine;
    const dialog = modal();
    const onClose = () => { if (current() && !user) reset(); };
    dialog.addEventListener('close', onClose);
    const timer = setTimeout(() => {
      if (!current()) return;
      reset();
      if (shown()) retry(T.expired);
    }, SIGN_IN_MS);
    try {
      const k = await kit();
      if (!current()) return;
      const c = k.create(config);
      client = c;
      await c.connect();
      if (!current()) return;
      const me = await c.signInQr({
        signal: mine.signal,
        onUrl: (url) => { if (current()) drawLogin(k, url); },
        password: () => askPassword(mine),
      });
      if (!current()) return;
      user = { id: Number(me?.id), name: String(me?.name ?? '') };
      attempt = null;
      if (shown()) chatList();
    } catch {
      if (!current()) return;
      reset();
      if (shown()) retry(T.failed);
    } finally {
      clearTimeout(timer);
      dialog.removeEventListener('close', onClose);
    }
  }

  function drawLogin(k, url) {
    if (!shown()) return;
    let canvas = modal().querySelector('canvas.tg55qr');
    if (!canvas) canvas = qrScreen().querySelector('canvas.tg55qr');
    Promise.resolve().then(() => k.drawQr(canvas, String(url))).then(() => {
      canvas.hidden = false;
      const status = canvas.parentElement?.querySelector('.tg55status');
      if (status) status.textContent = T.memory;
    }).catch(() => {});
  }

  // The cloud password, asked for by the library; the field is cleared as soon as it is read.
  function askPassword(mine) {
    return new Promise((resolve, reject) => {
      const refuse = () => reject(new Error('aborted'));
      if (mine.signal.aborted || attempt !== mine) return refuse();
      mine.signal.addEventListener('abort', refuse, { once: true });
      const root = screen(`<form class="tg55password">
          <label>Облачный пароль Telegram<input type="password" autocomplete="off" spellcheck="false" required></label>
          <div class="actions"><button type="submit" class="primary">Войти</button></div>
          <p class="note">Проверка выполняется на этом компьютере.</p></form>`);
      const form = root.querySelector('form');
      const field = form.querySelector('input');
      field.focus?.();
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        const typed = field.value;
        field.value = '';
        if (!typed) return;
        form.querySelector('button').disabled = true;
        mine.signal.removeEventListener('abort', refuse);
        resolve(typed);
      });
    });
  }

  async function chatList() {
    if (!user || !client) return personalTelegram();
    const c = client;
    const root = screen(`<p class="tg55me"><b>${esc(user.name)}</b></p>
      <p class="note">Личные чаты · до 80 недавних диалогов</p>
      <div class="actions"><button type="button" class="tg55out">Выйти из Telegram</button></div>
      <div class="rows tg55list"></div>`);
    const out = root.querySelector('.tg55out');
    out.addEventListener('click', async () => {
      out.disabled = true;
      try {
        await c.logOut();
      } catch {
        out.disabled = false;
        toast(T.logOutFailed);
        return;
      }
      if (client === c) reset();
      if (live(root)) closeModal();
    });
    const list = root.querySelector('.tg55list');
    let rows = 0;
    let read = 0;
    try {
      for await (const d of c.dialogs(DIALOGS)) {
        if (!live(root)) return;
        const id = Number(d?.id);
        if (id > 0 && !d.bot) {
          const peer = { id, name: d.self ? 'Избранное' : String(d.name ?? '') };
          const row = document.createElement('button');
          row.type = 'button';
          row.className = 'hubRow tg55row';
          row.textContent = peer.name;
          row.addEventListener('click', () => openChat(peer));
          list.append(row);
          rows++;
        }
        if (++read >= DIALOGS) break;
      }
    } catch {
      if (live(root)) list.outerHTML = `<p class="tg55status" role="status">${esc(T.dialogsFailed)}</p>`;
      return;
    }
    if (!rows && live(root)) list.outerHTML = `<p class="tg55status" role="status">${esc(T.noDialogs)}</p>`;
  }

  async function openChat(peer, draft = '') {
    const c = client;
    if (!c) return;
    const root = screen(`<button type="button" class="toHub tg55back">‹ Диалоги</button>
      <p class="tg55peer"><b>${esc(peer.name)}</b> · ${esc(peer.id)}</p>
      <p class="tg55status note" role="status">Получаю последние сообщения…</p>
      <div class="tg55messages"></div>
      <form class="tg55compose"><textarea maxlength="${TEXT_MAX}" required placeholder="Написать сообщение" aria-label="Написать сообщение"></textarea>
      <div class="actions"><button type="submit" class="primary">Проверить сообщение</button></div></form>`);
    root.querySelector('.tg55back').addEventListener('click', () => chatList());
    const field = root.querySelector('textarea');
    field.value = draft;
    root.querySelector('form').addEventListener('submit', (e) => {
      e.preventDefault();
      const text = field.value;
      if (!text.trim() || text.length > TEXT_MAX) return;
      check(peer, text);
    });
    const status = root.querySelector('.tg55status');
    let messages;
    try {
      messages = await c.history(peer.id, HISTORY);
    } catch {
      if (live(root)) status.textContent = T.historyFailed;
      return;
    }
    if (!live(root)) return;
    const shownList = [...(Array.isArray(messages) ? messages : [])].sort((a, b) => Number(a.id) - Number(b.id)).slice(-HISTORY);
    const incoming = shownList.filter((m) => !m.out).length;
    status.textContent = `Последние сообщения · ${shownList.length} · входящих ${incoming}`;
    const area = root.querySelector('.tg55messages');
    for (const m of shownList) {
      const p = document.createElement('p');
      p.className = m.out ? 'tg55msg out' : 'tg55msg';
      const who = document.createElement('b');
      who.textContent = m.out ? 'Ты' : peer.name;
      p.append(who, ' · ' + (m.text ? String(m.text) : 'Вложение'));
      area.append(p);
    }
    area.scrollTop = area.scrollHeight;
  }

  function check(peer, text) {
    const c = client;
    const root = screen(`<p class="tg55peer"><b>${esc(peer.name)}</b> · ${esc(peer.id)}</p>
      <div class="tg55text"></div>
      <p class="tg55status" role="status"></p>
      <div class="actions"><button type="button" class="primary tg55send">Отправить от моего имени</button>
      <button type="button" class="tg55cancel">Отмена</button></div>`);
    root.querySelector('.tg55text').textContent = text;
    const send = root.querySelector('.tg55send');
    const cancel = root.querySelector('.tg55cancel');
    cancel.addEventListener('click', () => openChat(peer, text));
    send.addEventListener('click', async () => {
      if (send.disabled) return;
      send.disabled = true;
      cancel.disabled = true;
      try {
        await deadline(Promise.resolve().then(() => c.send(peer.id, text)), SEND_MS);
      } catch {
        if (live(root)) {
          root.querySelector('.tg55status').textContent = T.sendFailed;
          cancel.disabled = false;
        }
        return;
      }
      if (live(root)) openChat(peer);
    });
  }

  // Only the desktop program has the configuration and the session; elsewhere the callers offer
  // the download instead.
  if (!window.taviHost) return;
  // The session goes with the page.
  window.addEventListener('pagehide', () => reset());
  window.personalTelegram = personalTelegram;
  window.openTelegram55 = personalTelegram;
})();
