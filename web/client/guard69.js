// The account's second factor in the page: the pass a verified code gives this tab, the lock
// screen a locked answer brings up, and the "Защита аккаунта" dialog.
//
// Globals: locked69, pass69, lock69, guardPanel68, codeRule69, GUARD_CLOUD_ONLY.

var locked69 = false;
var GUARD_CLOUD_ONLY = 'Для этой функции войди в облачный аккаунт';

function pass69() {
  return getSession('taviPass69') || '';
}

// The lock screen takes exactly six digits; nothing else is sent.
function codeRule69(text) {
  return /^\d{6}$/.test(String(text ?? ''));
}

(() => {
  const platformName = () => navigator.userAgentData?.platform || navigator.platform || 'Браузер';

  // guardVerify through the cloud call, or as a direct request where the page has no host.
  async function verify(otp, label) {
    const body = { action: 'guardVerify', otp, label };
    if (window.taviHost?.invoke || window.TaviApi) return cloud18('memory', body);
    const response = await fetch('/api/memory', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    return response.json();
  }

  const STYLE = `body > :not(#lock69) { display: none !important; }
#lock69 { width: min(360px, 92vw); box-sizing: border-box; border: 1px solid color-mix(in srgb, CanvasText 18%, transparent);
  border-radius: 18px; padding: 26px 24px; background: Canvas; color: CanvasText; color-scheme: light dark;
  font: 15px system-ui, -apple-system, "Segoe UI", "DejaVu Sans", sans-serif; }
#lock69::backdrop { background: Canvas; }
#lock69 h2 { margin: 0 0 6px; font-size: 20px; }
#lock69 p { margin: 0 0 16px; }
#lock69 input { box-sizing: border-box; width: 100%; font: 600 24px ui-monospace, "DejaVu Sans Mono", monospace;
  letter-spacing: .4em; text-align: center; padding: 10px 0 10px .4em; border-radius: 12px;
  border: 1px solid color-mix(in srgb, CanvasText 30%, transparent); background: Field; color: FieldText; }
#lock69 button { width: 100%; margin-top: 14px; font: inherit; padding: 10px; border-radius: 12px; border: 0;
  background: AccentColor; color: AccentColorText; cursor: pointer; }
#lock69 button:disabled { opacity: .6; cursor: default; }
#lock69 [role="alert"] { min-height: 1.3em; margin: 10px 0 0; color: #c62828; }`;

  let dialog = null;

  function build() {
    const d = document.createElement('dialog');
    d.id = 'lock69';
    d.setAttribute('aria-labelledby', 'lock69Title');
    d.innerHTML = `<form method="dialog" novalidate><h2 id="lock69Title">Вход в Тави</h2><p>Введи код из приложения-аутентификатора</p>
<input name="otp" aria-label="Код" autocomplete="one-time-code" inputmode="numeric" pattern="[0-9]{6}" minlength="6" maxlength="6" placeholder="000000" required>
<button type="submit">Продолжить</button><p role="alert"></p></form>`;
    const form = d.querySelector('form');
    const field = d.querySelector('input');
    const button = d.querySelector('button');
    const alert = d.querySelector('[role="alert"]');
    field.addEventListener('input', () => {
      const digits = field.value.replace(/\D/g, '').slice(0, 6);
      if (digits !== field.value) field.value = digits;
    });
    d.addEventListener('cancel', (e) => e.preventDefault());
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const otp = field.value;
      if (!codeRule69(otp) || button.disabled) {
        alert.textContent = 'Введи шесть цифр';
        return;
      }
      button.disabled = true;
      alert.textContent = '';
      try {
        const answer = await verify(otp, platformName());
        if (!answer?.pass) throw new Error(answer?.error || 'Проверь код');
        if (!setSession('taviPass69', answer.pass)) throw new Error(STORAGE_REFUSED);
        reloadPage();
      } catch (err) {
        alert.textContent = err?.message || 'Проверь код';
        button.disabled = false;
        field.select?.();
      }
    });
    return d;
  }

  function show() {
    if (!dialog.isConnected) document.body.append(dialog);
    if (!dialog.open) {
      if (typeof dialog.showModal === 'function') {
        try { dialog.showModal(); } catch { dialog.setAttribute('open', ''); }
      } else {
        dialog.setAttribute('open', '');
      }
      dialog.querySelector('input').focus();
    }
  }

  // Put back whatever removed or closed it; a chain of timeouts, never an interval.
  function watch() {
    setTimeout(() => {
      show();
      watch();
    }, 400);
  }

  function lock69() {
    if (locked69) return;
    locked69 = true;
    if (typeof account === 'object' && account) account.locked69 = true;
    const style = document.createElement('style');
    style.id = 'lock69Style';
    style.textContent = STYLE;
    document.head.append(style);
    dialog = build();
    show();
    watch();
  }

  const when = (ms) => new Date(ms).toLocaleString('ru-RU', { day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' });

  async function guardPanel68() {
    if (!signed18) return toast(GUARD_CLOUD_ONLY);
    let status;
    try {
      status = await callApi('memory', { action: 'guardStatus' });
    } catch (e) {
      return toast(e?.message || 'Не удалось выполнить действие');
    }
    if (!status || typeof status.enabled !== 'boolean') return toast('Войди в облачный аккаунт');
    const sessions = Array.isArray(status.sessions) ? status.sessions : [];
    const rows = sessions.map((s) => `<button type="button" class="hubRow" data-revoke69="${esc(s.id)}"><span>${esc(s.label)}${s.id === status.current ? ' · здесь' : ''} до ${esc(when(Number(s.until68)))} · Завершить</span></button>`).join('');
    const unlocked = status.unlocked === true;
    const setup = !unlocked ? `${status.enabled ? '' : `<p class="note">Внеси ключ вручную в приложение-аутентификатор. Сохрани резервную копию ключа в защищённом месте. Без неё при потере устройства доступ к этим операциям будет утерян.</p>
<div class="rows"><button type="button" class="hubRow" id="key69">Получить ключ</button></div>`}
<form id="code69" novalidate><input aria-label="Код из шести цифр" placeholder="Код из шести цифр" inputmode="numeric" autocomplete="one-time-code" maxlength="6">
<button type="submit" class="primary">${status.enabled ? 'Разрешить' : 'Включить защиту'}</button></form>` : '';
    const m = popup(`<h2>Защита аккаунта</h2>
<p>Код защищает доступ к аккаунту Тави на всех устройствах. Локальные копии остаются на устройстве. Действует 12 часов в этой вкладке.</p>
${unlocked ? `<h3>Разрешённые сеансы</h3><div class="rows">${rows}</div>` : setup}`);
    m.querySelectorAll('[data-revoke69]').forEach((b) => b.addEventListener('click', async () => {
      try {
        await callApi('memory', { action: 'guardRevoke', id: b.dataset.revoke69 });
      } catch (e) {
        toast(e?.message || 'Не удалось выполнить действие');
      }
      guardPanel68();
    }));
    const key = m.querySelector('#key69');
    key?.addEventListener('click', async () => {
      if (key.dataset.key) return;
      key.disabled = true;
      try {
        const answer = await callApi('memory', { action: 'guardSetup' });
        if (typeof answer.key !== 'string' || !answer.key) throw new Error('Не удалось выполнить действие');
        key.dataset.key = '1';
        key.textContent = answer.key;
        // Selectable and wrapping anywhere, for typing it into the app by hand.
        Object.assign(key.style, { userSelect: 'text', overflowWrap: 'anywhere', fontFamily: 'ui-monospace, monospace', cursor: 'text' });
      } catch (e) {
        toast(e?.message || 'Не удалось выполнить действие');
      } finally {
        key.disabled = false;
      }
    });
    m.querySelector('#code69')?.addEventListener('submit', async (e) => {
      e.preventDefault();
      const field = e.target.querySelector('input');
      const submit = e.target.querySelector('button');
      const otp = field.value.trim();
      if (!codeRule69(otp)) return toast('Проверь код');
      submit.disabled = true;
      try {
        const label = (typeof db === 'object' && db?.device?.id && typeof db.device.name === 'string' && db.device.name) || platformName();
        const answer = await callApi('memory', { action: 'guardVerify', otp, label });
        if (!answer?.pass) throw new Error('Проверь код');
        if (!setSession('taviPass69', answer.pass)) throw new Error(STORAGE_REFUSED);
        guardPanel68();
      } catch (err) {
        toast(err?.message || 'Проверь код');
        submit.disabled = false;
      }
    });
  }

  Object.assign(window, { pass69, lock69, guardPanel68 });
})();
