// The memory the service keeps for the assistant: the profile save shared by the personal
// pages, the memory dialog with its list, "запомни…" typed in the chat, and the dialog that
// shows which records an answer used.
//
// Globals: saveProfile, sendProfile, memoryForm, memoryCommand, explainMemory, factCategory,
// MEMORY_TEXT_MAX, DEVICE_MEMORY_MAX.

var MEMORY_TEXT_MAX = 1600;
var DEVICE_MEMORY_MAX = 150;

(() => {
  const DAY = 86400000;
  const TOO_LONG = 'Запись — от 1 до 1600 знаков';
  const DEVICE_FULL = 'На устройстве хранится до 150 записей. Удали лишние, чтобы добавить новую.';

  // The profile overlaid by the changes, sent with the profile as last received so the
  // service merges edits made elsewhere; fields this page does not know go back as they came.
  async function sendProfile(changes) {
    const previous = account.profile && typeof account.profile === 'object' ? account.profile : {};
    const state = await callApi('profile', { profile: { ...previous, ...profile, ...changes }, previous });
    if (state && typeof state === 'object' && state.profile && typeof state.profile === 'object') {
      applyState({ ...account, ...state, profile: state.profile });
    } else {
      applyState({ ...account, profile: { ...previous, ...changes } });
    }
    return state;
  }

  async function saveProfile(changes) {
    try {
      await sendProfile(changes);
    } catch (e) {
      toast(e?.message || 'Не удалось сохранить');
      return false;
    }
    const panel = document.getElementById('chatPanel');
    // The open panel is drawn again with what was saved: the same panel, not another one.
    if (panel && !panel.hidden && typeof window.chatPanel === 'function') {
      window.chatPanel(panel.dataset.kind || 'skills');
    } else {
      closeModal();
      render();
    }
    toast('Сохранено');
    return true;
  }

  const CATEGORIES = [
    [/поддерж|тревож|расстра|похвал|настроени/iu, 'Эмоции'],
    [/обычно|каждый день|по утрам|привык/iu, 'Привычки'],
    [/^Итог ·/iu, 'События'],
    [/проект|разрабат|работаю|веду/iu, 'Проекты'],
    [/цель|планир|хочу/iu, 'Цели'],
    [/люблю|предпочита|нравится/iu, 'Предпочтения'],
  ];
  function factCategory(text) {
    const t = String(text ?? '');
    return CATEGORIES.find(([re]) => re.test(t))?.[1] || 'Обо мне';
  }

  const items = (answer) => (Array.isArray(answer?.items) ? answer.items.filter((m) => m && typeof m.id === 'string' && typeof m.text === 'string') : []);
  const device = () => account.code === 'device18';

  // Device mode keeps a fixed number of records; the service answers its own limits.
  async function addMemory(text) {
    const t = String(text ?? '').trim();
    if (!t || t.length > MEMORY_TEXT_MAX) throw new Error(TOO_LONG);
    if (device() && items(await callApi('memory', { action: 'list' })).length >= DEVICE_MEMORY_MAX) throw new Error(DEVICE_FULL);
    return callApi('memory', { action: 'add', text: t });
  }

  function itemHtml(m, now) {
    const created = Number(m.created) || 0;
    const stale = created && now - created > 90 * DAY ? 'Проверь актуальность · ' : '';
    const when = created ? new Date(created).toLocaleDateString('ru-RU') : '';
    return `<li class="fact55" data-id="${esc(m.id)}"><p>${esc(m.text)}</p>
<small>${stale}${esc(factCategory(m.text))} · ${m.kind === 'auto' ? 'Автоматически' : 'Вручную'}${when ? ' · ' + esc(when) : ''}</small>
<span class="factTools55"><button type="button" data-fact55="edit">Изменить</button><button type="button" data-fact55="remove">Забыть</button></span></li>`;
  }

  // The dialog; resolves once the list has loaded (or failed to).
  function memoryForm(fill = '') {
    const auto = profile.enabled && profile.auto;
    const m = popup(`<h2>Tavi Memory</h2>
<p>В новых чатах выбранная модель получит твои пожелания и до 8 подходящих записей. Сами чаты хранятся в браузере.</p>
<label class="switch55"><input type="checkbox" id="memOn55"${profile.enabled ? ' checked' : ''}><span>Использовать память</span></label>
<label class="switch55"><input type="checkbox" id="memAuto55"${auto ? ' checked' : ''}${profile.enabled ? '' : ' disabled'}><span>Запоминать автоматически</span></label>
<p class="note">После ответа Тави может сохранить факты о тебе, проектах и предпочтениях из твоих сообщений. До 150 последних фактов. Не вводи пароли и коды.</p>
<textarea id="memWishes55" maxlength="2000" rows="3" placeholder="Например, отвечай кратко и приводи примеры">${esc(profile.memory || '')}</textarea>
<div class="actions"><button type="button" class="primary" id="memSave55">Сохранить настройки</button></div>
<p id="memStatus55" class="status55" role="status"></p>
<h3>Что я помню</h3>
<form id="memAdd55" class="row55"><textarea id="memNew55" maxlength="${MEMORY_TEXT_MAX}" rows="2" placeholder="Добавить факт">${esc(fill)}</textarea><button type="submit">Добавить</button></form>
<p class="note">До 50 ручных записей. Можно написать в чате «Запомни, что я веду канал о технологиях».</p>
<ul id="memList55" class="facts55"><li class="none">Загружаю…</li></ul>
<div class="actions"><button type="button" id="memClear55" class="danger">Забыть всё</button></div>`);
    m.classList.add('memory55');
    const on = m.querySelector('#memOn55');
    const autoBox = m.querySelector('#memAuto55');
    const status = (text) => { const s = m.querySelector('#memStatus55'); if (s) s.textContent = text; };
    on.addEventListener('change', () => {
      autoBox.disabled = !on.checked;
      if (!on.checked) autoBox.checked = false;
    });
    m.querySelector('#memSave55').addEventListener('click', async () => {
      const changes = { memory: m.querySelector('#memWishes55').value.trim(), enabled: on.checked, auto: on.checked && autoBox.checked };
      try {
        await sendProfile(changes);
      } catch (e) {
        return status(e?.message || 'Не удалось сохранить');
      }
      closeModal();
      render();
      toast('Настройки памяти сохранены');
    });

    const load = async () => {
      const list = m.querySelector('#memList55');
      try {
        const got = items(await callApi('memory', { action: 'list' }));
        if (!list.isConnected) return;
        const now = Date.now();
        list.innerHTML = got.length ? got.map((x) => itemHtml(x, now)).join('') : '<li class="none">Пока нет записей</li>';
      } catch {
        if (list.isConnected) list.innerHTML = '<li class="none">Не удалось загрузить память.</li>';
      }
    };
    // A change reloads the list; a failing one leaves it and says why.
    const change = async (data) => {
      try {
        if (data.action === 'add') await addMemory(data.text);
        else await callApi('memory', data);
      } catch (e) {
        status(e?.message || 'Не удалось сохранить');
        return false;
      }
      status('');
      await load();
      return true;
    };
    m.querySelector('#memAdd55').addEventListener('submit', async (e) => {
      e.preventDefault();
      const field = m.querySelector('#memNew55');
      if (await change({ action: 'add', text: field.value })) field.value = '';
    });
    m.querySelector('#memList55').addEventListener('click', (e) => {
      const b = e.target.closest('[data-fact55]');
      const id = b?.closest('[data-id]')?.dataset.id;
      if (!id) return;
      if (b.dataset.fact55 === 'remove') return change({ action: 'remove', id });
      const before = b.closest('[data-id]').querySelector('p').textContent;
      const next = window.prompt('Изменить запись', before);
      if (next !== null && next.trim()) {
        if (next.trim().length > MEMORY_TEXT_MAX) return status(TOO_LONG);
        change({ action: 'edit', id, text: next.trim() });
      }
    });
    m.querySelector('#memClear55').addEventListener('click', async () => {
      if (!(await ask68('Удалить все сохранённые факты и пожелания и выключить память? Переписки и напоминания останутся.', 'Удалить'))) return;
      try {
        await callApi('memory', { action: 'clear' });
        applyState(await callApi('state', {}));
      } catch (e) {
        return toast(e?.message || 'Не удалось очистить память');
      }
      closeModal();
      render();
      toast('Память очищена');
    });
    return load();
  }

  const OPEN = /^(?:что ты обо мне помнишь|что ты помнишь обо мне|моя память|память тави|забудь всё)[?!.]?$/iu;
  const REMEMBER = /^(?:тави[\s,]+)?запомни(?:\s*,?\s*что)?(?:\s+|\s*[,:—]\s*)(\S[\s\S]*)$/iu;

  async function memoryCommand(text) {
    const t = String(text ?? '').trim();
    if (OPEN.test(t)) {
      draft = '';
      removeLocal('draft:' + dbKey);
      await memoryForm();
      return true;
    }
    const m = REMEMBER.exec(t);
    if (!m || /^запомни итог/iu.test(t.replace(/^тави[\s,]+/iu, ''))) return false;
    try {
      await addMemory(m[1]);
    } catch (e) {
      toast(e?.message || 'Не удалось сохранить');
      return true;
    }
    if (draft.trim() === t) {
      const note = profile.enabled ? 'Запомнила. Буду учитывать в новых чатах.' : 'Сохранила. Чтобы использовать записи в ответах, включи память в настройках.';
      window.postLocal(t, note, 'Память Тави', 'memory');
    }
    return true;
  }

  async function explainMemory(i) {
    const row = Array.isArray(chat?.[i]) ? chat[i] : null;
    const ids = Array.isArray(row?.[7]) ? row[7] : [];
    const reasons = Array.isArray(row?.[9]) ? row[9] : [];
    let list;
    try {
      list = items(await callApi('memory', { action: 'list' }));
    } catch (e) {
      return toast(e?.message || 'Не удалось загрузить память.');
    }
    const byId = new Map(list.map((x) => [x.id, x]));
    const shown = ids.map((id, k) => [byId.get(id), reasons[k]]).filter(([x]) => x);
    const m = popup(`<h2>Tavi Memory</h2><p>Записи, переданные модели с этим вопросом. Здесь показаны их текущие версии.</p>
<ul class="facts55">${shown.map(([x, why]) => `<li><p>${esc(x.text)}</p>${typeof why === 'string' && why ? `<small>${esc(why)}</small>` : ''}</li>`).join('')}</ul>
${shown.length < ids.length ? '<p class="note">Часть записей уже удалена.</p>' : ''}
<div class="actions"><button type="button" id="memManage55">Управлять памятью</button></div>`);
    m.querySelector('#memManage55').addEventListener('click', () => memoryForm());
  }

  Object.assign(window, { saveProfile, sendProfile, memoryForm, memoryCommand, explainMemory, factCategory });
})();
