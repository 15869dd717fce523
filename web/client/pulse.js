// The background pulse (the host calls window.taviPulse every 30 s): the device heartbeat, the
// account's jobs and texts sent to this device, the count next to "Задачи" and the news of a
// finished job; and the "Фоновые задачи" desk and the device registry with text transfer.
//
// Globals: activityApi, setupPulse, pulse, runningJobs, workDesk, startJob, devices.
(() => {
  'use strict';
  const FRESH = 8000;
  const HEARTBEAT = 55000;
  const NEWS = 'Новый результат в разделе «Задачи»';
  const STATES = { running: 'В работе', done: 'Готово', interrupted: 'Прервано', failed: 'Ошибка', ready: 'С другого устройства' };

  let items = [];
  let pulsing = false;
  let last = -Infinity;
  let beat = -Infinity;
  let wasRunning = new Set();
  // Intervals on the monotonic clock: a changed wall clock neither stops nor floods the pulse.
  const now = () => performance.now();
  let error = '';

  function proof() {
    const key = 'proof65:' + account.code;
    let value = getLocal(key);
    if (!value) {
      value = crypto.randomUUID();
      setLocal(key, value);
    }
    return value;
  }

  function activityApi(action, data = {}) {
    return callApi('activity', { ...data, action, proof: proof() });
  }

  const isJob = (i) => i.kind !== 'device' && i.kind !== 'transfer';
  const jobs = () => items.filter((i) => i.kind !== 'device');
  const runningJobs = () => items.filter((i) => isJob(i) && i.state === 'running').length;

  function forget() {
    delete db.device;
    try { save(); } catch { /* the registration is gone from this page all the same */ }
  }

  function showCount() {
    const button = document.querySelector('#side [data-act="tasks"]');
    if (!button) return;
    const n = runningJobs();
    let badge = button.querySelector('.count');
    if (!n) return badge?.remove();
    if (!badge) {
      badge = document.createElement('b');
      badge.className = 'count';
      button.append(badge);
    }
    badge.textContent = String(n);
  }

  function announce() {
    const finished = jobs().filter((i) => i.state !== 'running');
    const seen = new Set(Array.isArray(db.workSeen) ? db.workSeen : []);
    const fresh = finished.some((i) => !seen.has(i.id) || wasRunning.has(i.id));
    wasRunning = new Set(jobs().filter((i) => i.state === 'running').map((i) => i.id));
    if (window.taviQuiet || !fresh) return;
    db.workSeen = finished.map((i) => i.id);
    try { save(); } catch { /* announced again next time */ }
    setLocal('taskSignal:' + account.code, String(Date.now()));
    toast(NEWS);
    if (pref.alerts !== false && document.hidden && window.Notification?.permission === 'granted') {
      try { new window.Notification('Тави', { body: 'Проверь результаты в задачах', tag: 'tavi-tasks' }); } catch { /* notifications refused */ }
    }
  }

  async function pulse(force = false) {
    if (!dbKey || !account.code || pulsing) return;
    if (!force && now() - last < FRESH) return;
    pulsing = true;
    last = now();
    try {
      window.takeSkills?.();
      if (db.device?.id && now() - beat > HEARTBEAT) {
        try {
          await activityApi('device', { id: db.device.id, name: db.device.name });
          beat = now();
        } catch (e) {
          if (!/отключено|зарегистрируй/i.test(e?.message || '')) throw e;
          forget();
        }
      }
      const answer = await activityApi('list', {});
      const mine = db.device?.id;
      items = (Array.isArray(answer?.items) ? answer.items : []).filter((i) => i && typeof i === 'object' && typeof i.id === 'string' &&
        (i.kind !== 'transfer' || i.to === mine));
      error = '';
      showCount();
      paintOpen();
      announce();
      window.checkDay?.();
      if (db.syncOn === true && !document.hidden) window.syncWorkspace?.()?.catch?.(() => {});
    } catch (e) {
      error = e?.message || 'Нет связи';
      paintOpen();
    } finally {
      pulsing = false;
    }
  }

  function setupPulse() {
    window.taviPulse = () => pulse();
    window.addEventListener('focus', () => pulse());
    window.addEventListener('storage', (e) => {
      if (e.key === 'quickSkill:' + account.code) window.takeSkills?.();
      if (e.key === 'jobPing:' + account.code) pulse(true);
    });
    window.takeSkills?.();
    const again = () => setTimeout(() => { if (!document.hidden || runningJobs()) pulse(); again(); }, 12000);
    again();
    pulse();
  }

  // ---- "Фоновые задачи" ----

  let openJob = null;

  function jobList() {
    if (error) return `<p class="note">${esc(error)}</p>`;
    const list = jobs();
    if (!list.length) return '<p class="note">Здесь появятся результаты.</p>';
    return `<ul class="jobs65">${list.map((j) => `<li><button type="button" data-job="${esc(j.id)}">${esc(j.title || 'Задача')} · ${STATES[j.state] || esc(j.state)}</button>
${j.state !== 'running' ? `<button type="button" class="iconButton" data-job-drop="${esc(j.id)}" aria-label="Удалить">${svgIcon('close', 16)}</button>` : ''}</li>`).join('')}</ul>`;
  }

  function paintOpen() {
    const list = document.querySelector('#modal .desk65 .deskList');
    if (list && !openJob) list.innerHTML = jobList();
  }

  function showJob(job) {
    openJob = job;
    const box = document.querySelector('#modal .desk65');
    const text = String(job.answer || job.text || '');
    box.innerHTML = `<h2>${esc(job.title || 'Задача')}</h2><div class="jobText"></div>
<div class="actions"><button type="button" class="primary" data-d65="insert">Вставить в чат</button><button type="button" data-d65="copy">Скопировать</button><button type="button" data-d65="back">Назад</button></div>`;
    box.querySelector('.jobText').textContent = text;
    box.querySelector('[data-d65="insert"]').addEventListener('click', () => {
      draft = text.slice(0, 12000);
      setLocal('draft:' + dbKey, draft);
      openJob = null;
      closeModal();
      window.goChat?.();
    });
    box.querySelector('[data-d65="copy"]').addEventListener('click', async () => {
      try { await navigator.clipboard.writeText(text); toast('Скопировано'); } catch { toast('Скопируй текст вручную'); }
    });
    box.querySelector('[data-d65="back"]').addEventListener('click', () => workDesk());
  }

  async function startJob(text, brief) {
    text = String(text ?? '').trim();
    if (!text) return toast('Добавь текст задачи');
    const question = brief ? 'Передать текст на сервер и выбрать до четырёх важных предложений?' : 'Запустить в фоне за один ответ? Результат сохранится в задачах.';
    if (!(await window.ask68(question, 'Запустить'))) return;
    const index = typeof window.pickModel === 'function' ? window.pickModel(text) : 0;
    try {
      await activityApi('start', {
        id: crypto.randomUUID(), text, model: index, gatewayId: window.modelSlot?.(index), mode: db.autoModel !== false ? (db.engine || 'auto') : 'manual',
        local: brief ? 'summary' : '',
      });
    } catch (e) {
      return toast(e?.message || 'Не удалось выполнить действие');
    }
    draft = '';
    removeLocal('draft:' + dbKey);
    const composer = document.querySelector('#pane textarea');
    if (composer) composer.value = '';
    const field = document.querySelector('#modal .deskText');
    if (field) field.value = '';
    toast('Задача запущена');
    pulse(true);
    setTimeout(() => pulse(true), 1400);
  }

  function workDesk() {
    openJob = null;
    const m = popup(`<section class="desk65"><h2>Фоновые задачи</h2><p class="note">Результаты хранятся 30 дней и доступны на всех твоих устройствах.</p>
<textarea class="deskText" maxlength="11000" placeholder="Текст или поручение" aria-label="Текст задачи"></textarea>
<div class="actions"><button type="button" class="primary" data-d65="start">Поручить Тави · 1 ответ</button><button type="button" data-d65="brief">Выжимка без ИИ</button></div>
<div class="deskList">${jobList()}</div></section>`);
    const field = m.querySelector('.deskText');
    field.value = (document.querySelector('#pane textarea')?.value || draft || '').slice(0, 11000);
    m.querySelector('[data-d65="start"]').addEventListener('click', () => startJob(field.value, false));
    m.querySelector('[data-d65="brief"]').addEventListener('click', () => startJob(field.value, true));
    m.querySelector('.deskList').addEventListener('click', async (e) => {
      const open = e.target.closest('[data-job]');
      const drop = e.target.closest('[data-job-drop]');
      const job = items.find((i) => i.id === (open || drop)?.dataset[open ? 'job' : 'jobDrop']);
      if (!job) return;
      if (open) return showJob(job);
      if (!(await window.ask68('Удалить результат со всех устройств?', 'Удалить'))) return;
      try {
        await activityApi('remove', { kind: job.kind, id: job.id });
      } catch (e2) {
        return toast(e2?.message || 'Не удалось выполнить действие');
      }
      pulse(true);
    });
    pulse(true);
  }

  // ---- "Мои устройства" ----

  const when = (ms) => (Number(ms) ? new Date(Number(ms)).toLocaleString('ru-RU', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }) : '');

  async function devices() {
    await pulse(true);
    const list = items.filter((i) => i.kind === 'device');
    const me = db.device?.id;
    const name = db.device?.name || navigator.platform || 'Устройство';
    const m = popup(`<section class="devices65"><h2>Мои устройства</h2>
<p class="note">Зарегистрируй устройство, чтобы отправлять на него текст. Указано время последней связи, пока приложение работает.</p>
<div class="row55"><input class="devName" maxlength="55" aria-label="Название устройства"><button type="button" class="primary" data-dv="enrol">${me ? 'Обновить название' : 'Зарегистрировать'}</button></div>
<ul class="devList">${list.map((d) => `<li><span>${esc(d.name || d.title)} · ${esc(when(d.updated))}</span>
${d.id === me ? `<button type="button" data-dv-off="${esc(d.id)}">Отключить</button>` : `<button type="button" data-dv-send="${esc(d.id)}">Передать текст</button><button type="button" data-dv-off="${esc(d.id)}">Убрать из обмена</button>`}</li>`).join('')}</ul>
<div class="devSend"></div></section>`);
    m.querySelector('.devName').value = name.slice(0, 55);
    m.querySelector('[data-dv="enrol"]').addEventListener('click', async () => {
      const given = m.querySelector('.devName').value.trim().slice(0, 55) || 'Устройство';
      const id = me || crypto.randomUUID();
      try {
        await activityApi('device', { id, name: given, enrol: true });
      } catch (e) {
        return toast(e?.message || 'Не удалось выполнить действие');
      }
      db.device = { id, name: given };
      try { save(); } catch (e) { return toast(e.message); }
      beat = now();
      devices();
    });
    m.querySelector('.devList').addEventListener('click', async (e) => {
      const off = e.target.closest('[data-dv-off]')?.dataset.dvOff;
      const to = e.target.closest('[data-dv-send]')?.dataset.dvSend;
      if (off) {
        try { await activityApi('remove', { kind: 'device', id: off }); } catch (e2) { return toast(e2?.message || 'Не удалось выполнить действие'); }
        if (off === me) forget();
        return devices();
      }
      if (to) sendForm(m, to);
    });
  }

  function sendForm(m, to) {
    const box = m.querySelector('.devSend');
    const lastAnswer = Array.isArray(chat) && chat.length ? String(chat[chat.length - 1][1] || '') : '';
    box.innerHTML = `<textarea class="devText" maxlength="11000" aria-label="Текст для устройства"></textarea>
<div class="actions"><button type="button" data-dv="paste">Вставить из буфера</button><button type="button" class="primary" data-dv="send">Передать в задачи</button></div>`;
    const field = box.querySelector('.devText');
    field.value = (document.querySelector('#pane textarea')?.value || draft || lastAnswer).slice(0, 11000);
    box.querySelector('[data-dv="paste"]').addEventListener('click', async () => {
      try { field.value = (await navigator.clipboard.readText()).slice(0, 11000); } catch { toast('Вставь текст вручную'); }
    });
    box.querySelector('[data-dv="send"]').addEventListener('click', async () => {
      try {
        await activityApi('transfer', { to, text: field.value, title: 'От ' + (db.device?.name || 'Тави') });
        toast('Передано');
      } catch (e) {
        toast(e?.message || 'Не удалось выполнить действие');
      }
    });
  }

  Object.assign(window, { activityApi, setupPulse, pulse, runningJobs, workDesk, startJob, devices });
})();
