// The settings hub "Центр Тави", the appearance studio dialog, and the release notices.
//
// Globals: RELEASE, shownName, openTaviStudio, taviCenter, updateOffer, releaseNotice.

const RELEASE = 43;

// The display name: the introduction name, the nickname, the workspace name, the e-mail's
// local part, else a neutral title.
function shownName() {
  if (typeof window.displayNick === 'function') return window.displayNick();
  const email = typeof account.identity?.email === 'string' ? account.identity.email.split('@')[0] : '';
  return db.intro65?.name || account.identity?.nickname || db.name || email || 'Мой профиль';
}

(() => {
  const phone = () => document.documentElement.classList.contains('phone');

  // The chat's own studio page in a dialog (desktop and web) or a full-window frame (phones).
  function openTaviStudio() {
    if (phone()) return openMobileStudio();
    if (document.getElementById('taviStudio')) return;
    const back = document.activeElement;
    closeModal();
    const dialog = document.createElement('dialog');
    dialog.id = 'taviStudio';
    dialog.setAttribute('aria-label', 'Студия Тави');
    dialog.innerHTML = '<iframe title="Студия Тави" src="companion/appearance.html?v=80"></iframe>';
    document.body.append(dialog);
    const frame = dialog.querySelector('iframe');
    const heard = (e) => {
      if (e.source === frame.contentWindow && e.origin === location.origin && said(e.data, 'closeStudio')) close();
    };
    const close = () => {
      window.removeEventListener('message', heard);
      if (dialog.open && typeof dialog.close === 'function') dialog.close();
      dialog.remove();
      back?.focus?.();
    };
    dialog.addEventListener('click', (e) => e.target === dialog && close());
    dialog.addEventListener('close', () => dialog.isConnected && close());
    window.addEventListener('message', heard);
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
  }

  function openMobileStudio() {
    if (document.getElementById('mobileStudio')) return;
    const frame = document.createElement('iframe');
    frame.id = 'mobileStudio';
    frame.title = 'Студия Тави';
    frame.src = 'companion/appearance.html?v=63';
    document.body.append(frame);
    document.getElementById('app').inert = true;
    history.pushState({ studio: true }, '');
  }

  function closeMobileStudio() {
    const frame = document.getElementById('mobileStudio');
    if (!frame) return;
    frame.remove();
    document.getElementById('app').inert = false;
  }

  const said = (data, word) => data === word || (data && typeof data === 'object' && data.type === word);

  window.addEventListener('popstate', closeMobileStudio);
  window.addEventListener('message', (e) => {
    if (e.origin !== location.origin) return;
    const mobile = document.getElementById('mobileStudio');
    if (mobile && e.source === mobile.contentWindow && said(e.data, 'closeStudio')) return history.back();
    const friend = document.getElementById('friend59');
    if (friend && e.source === friend.contentWindow && said(e.data, 'openStudio') && !mobile) openTaviStudio();
  });

  // Rows of the hub: label, icon, the function of the part that owns the dialog, and a
  // condition. A row appears once its function is on the page.
  const GROUPS = [
    ['Внешний вид', [['Студия Тави', 'palette', 'openTaviStudio']]],
    ['Персонализация', [['Личные настройки', 'user', 'intro65'], ['Память', 'bookmark', 'memoryForm'], ['Инициативность', 'sparkles', 'presence65']]],
    ['Мои устройства', [
      ['Связать устройства', 'link', 'devicePanel', () => !!account.device],
      ['Устройства и буфер обмена', 'laptop', 'devices'],
      ['Продолжить на другом устройстве', 'transfer', 'handoff68'],
      ['Защита аккаунта', 'shield', 'guardPanel68'],
    ]],
    ['Работа с Тави', [['Мои сервисы', 'link', 'myServices'], ['Задачи и полученные тексты', 'tasks', 'workDesk'], ['История поручений', 'clock', 'history65'], ['Расходы на модели', 'chart', 'stats65']]],
    ['Помощь', [['Восстановить чаты', 'restore', 'restoreChats'], ['Сообщить об ошибке', 'flag', 'report65'], ['Документы', 'doc', 'legal65']]],
  ];

  function hubRows() {
    return GROUPS.map(([title, rows]) => [title, rows.filter(([, , fn, when]) => typeof window[fn] === 'function' && (!when || when()))])
      .filter(([, rows]) => rows.length);
  }

  const newer = () => Number(account.release65) > RELEASE;

  function taviCenter() {
    const groups = hubRows().map(([title, rows]) => `<section class="hubGroup"><h3>${esc(title)}</h3>${rows.map(([label, icon, fn]) =>
      `<button type="button" class="hubRow" data-hub="${fn}">${svgIcon(icon, 20)}<span>${esc(label)}</span>${svgIcon('chevron', 18)}</button>`).join('')}</section>`).join('');
    const mobile = window.TaviApi ? `<label class="hubCheck"><input type="checkbox" id="auto65"${getLocal('auto65') === 'yes' ? ' checked' : ''}>
<span>Загружать обновления в безлимитной сети. Установку подтверждаю сам.</span></label>${newer() ? '<button type="button" id="update65" class="primary">Обновить</button>' : ''}` : '';
    const origin = esc(window.taviOrigin || '');
    const m = popup(`<header class="hubHead"><img src="tavi.svg" alt="" width="44" height="44"><div><h2>Центр Тави</h2><p>${esc(shownName())}</p></div></header>
${groups}<footer class="hubFoot">${mobile}<p>Тави 0.43 · ${newer() ? 'Доступно обновление' : 'Проверка версии при подключении к аккаунту'}</p>
<a href="${origin}/home.html#downloads" target="_blank" rel="noopener">Скачать приложения</a></footer>`);
    m.classList.add('hub');
    m.querySelectorAll('[data-hub]').forEach((b) => b.addEventListener('click', () => runRow(b.dataset.hub)));
    m.querySelector('#auto65')?.addEventListener('change', (e) => {
      if (!setLocal('auto65', e.target.checked ? 'yes' : 'no')) toast(STORAGE_REFUSED);
    });
    m.querySelector('#update65')?.addEventListener('click', () => updateOffer(true));
  }

  // A row's dialog reuses the shared dialog; it gets the way back to the hub.
  async function runRow(fn) {
    const m = document.getElementById('modal');
    const hub = m.querySelector('.box');
    try {
      const result = await window[fn]();
      if (typeof result === 'string' && result) popup(result);
    } catch (e) {
      toast(e?.message || 'Не удалось открыть раздел');
    }
    const box = m.querySelector('.box');
    if (!m.open || !box || box === hub || m.classList.contains('notice') || box.querySelector('.toHub')) return;
    box.insertAdjacentHTML('afterbegin', '<button type="button" class="toHub">‹ Центр Тави</button>');
    box.querySelector('.toHub').addEventListener('click', taviCenter);
    box.querySelectorAll('select').forEach(disclose);
  }

  // A native select in a hub dialog becomes a button with a list of the select's options.
  function disclose(select) {
    if (select.dataset.disclosed) return;
    select.dataset.disclosed = '1';
    select.hidden = true;
    const wrap = document.createElement('div');
    wrap.className = 'disclose';
    const button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('aria-expanded', 'false');
    const list = document.createElement('div');
    list.className = 'discloseList';
    list.hidden = true;
    const show = () => { button.innerHTML = `<span>${esc(select.selectedOptions[0]?.textContent ?? '')}</span>${svgIcon('down', 16)}`; };
    const fold = (focus) => { list.hidden = true; button.setAttribute('aria-expanded', 'false'); if (focus) button.focus(); };
    button.addEventListener('click', () => {
      list.innerHTML = [...select.options].map((o, i) =>
        `<button type="button" data-i="${i}" aria-pressed="${o.selected}"${o.disabled ? ' disabled' : ''}>${esc(o.textContent)}</button>`).join('');
      list.hidden = !list.hidden;
      button.setAttribute('aria-expanded', String(!list.hidden));
    });
    list.addEventListener('click', (e) => {
      const i = e.target.closest('[data-i]')?.dataset.i;
      if (i === undefined) return;
      select.selectedIndex = Number(i);
      select.dispatchEvent(new Event('change', { bubbles: true }));
      show();
      fold(true);
    });
    wrap.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !list.hidden) { e.preventDefault(); e.stopPropagation(); fold(true); }
    });
    show();
    wrap.append(button, list);
    select.after(wrap);
  }

  // The update offer, on every render: once per tab unless the user asks (and once per page
  // life when the session store refuses the mark).
  let offered = false;
  function updateOffer(manual = false) {
    if (!platformType() || !newer()) return;
    if (!manual && (offered || getSession('update65') === '1')) return;
    offered = true;
    setSession('update65', '1');
    if (window.TaviApi && (manual || getLocal('auto65') === 'yes')) {
      try { window.TaviApi.postMessage(JSON.stringify({ action: 'update65', minor: Number(account.release65), manual })); } catch { /* the shell may not listen */ }
    } else {
      toast('Новая версия доступна в Центре Тави');
    }
  }

  // The release notice: once for a workspace that had seen an older release. Answers whether it
  // was shown, so the greeting of that render can step aside.
  let noticed = false;
  function releaseNotice() {
    if (!platformType() || !dbKey || window.dialogOpen() || noticed) return false;
    const key = 'seenRelease78:' + dbKey;
    const before = getLocal(key);
    // A store that refuses the mark would bring the notice back on every render.
    if (!setLocal(key, RELEASE)) noticed = true;
    const seen = Number(before) || 0;
    if (!((before !== null && seen > 0 && seen < RELEASE) || (before === null && db.intro65))) return false;
    noticed = true;
    const m = popup(`<header class="hubHead"><img src="tavi.svg" alt="" width="44" height="44"><div><h2>Тави обновилась</h2><p>Версия 0.41</p></div></header>
<p>Для Windows и macOS доступны установщики. Закрой Тави через меню в трее перед обновлением.</p>
<div class="actions"><button type="button" class="primary" data-act="closeModal">Продолжить</button></div>`);
    m.classList.add('notice');
    return true;
  }

  Object.assign(window, { openTaviStudio, taviCenter, updateOffer, releaseNotice });
})();
