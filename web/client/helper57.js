// "Помощник": the hints switch, how to get a file from the computer, and tasks handed to a
// computer that accepts them (the first to take one runs it); and the work-break hints.
//
// Globals: desk57, hint57.
(() => {
  'use strict';
  const TEXT_MAX = 600;
  const FAILED = 'Не удалось выполнить действие';
  const NO_CLOUD = 'Нужен облачный аккаунт.';
  const NO_JOBS = 'Войди в облачный чат на обоих устройствах.';
  const HOUR = 3600000;
  const SOON = 900000;
  const BREAK_AFTER = 60;

  function jobRow(job) {
    const goal = String(job.goal ?? '');
    const waiting = job.stage === 'waiting';
    const result = typeof job.result === 'string' && job.result ? job.result : waiting ? 'Ожидает ПК' : 'Принято на ПК';
    return `<li><span>${esc(goal + ' · ' + result)}</span><button type="button" data-job57="${esc(job.id)}">${waiting ? 'Отменить' : 'Убрать из списка'}</button></li>`;
  }

  async function loadJobs(m) {
    const list = m.querySelector('.jobs57');
    if (!list) return;
    let answer;
    try {
      answer = await callApi('memory', { action: 'jobs' });
    } catch (e) {
      list.innerHTML = `<li class="note">${esc(e?.message || FAILED)}</li>`;
      return;
    }
    if (!list.isConnected) return;
    if (!Array.isArray(answer?.jobs)) {
      list.innerHTML = `<li class="note">${esc(NO_JOBS)}</li>`;
      return;
    }
    const jobs = answer.jobs.filter((j) => j && typeof j === 'object' && typeof j.id === 'string');
    list.innerHTML = jobs.length ? jobs.map(jobRow).join('') : '<li class="note">Нет активных поручений</li>';
  }

  function desk57(text) {
    const m = popup(`<section class="helper57"><h2>Помощник</h2>
<label class="switch55"><input type="checkbox" class="tips57"${db.tips57 === true ? ' checked' : ''}><span>Подсказки в чате<small>Пауза после часа работы и напоминания о делах. С 22 до 9 тихо.</small></span></label>
<h3>Файл с компьютера</h3>
<p class="note">В мини-чате на ПК открой «+» → «Управление компьютером» → «Папка для телефона». Выбери папку. Потом напиши в чате «Пришли с компьютера файл Смета.pdf». Подтверждение на ПК не понадобится.</p>
<h3>Поручение компьютеру</h3>
<p class="note">На ПК включи «Принимать поручения» в мини-чате под тем же аккаунтом. Задачу увидит первый принявший её компьютер. Для запуска нужно подтверждение на ПК.</p>
<textarea class="goal57" maxlength="${TEXT_MAX}" placeholder="Например, найди файл Смета" aria-label="Поручение компьютеру"></textarea>
<div class="actions"><button type="button" class="primary" data-h57="queue">Передать на 15 минут</button><button type="button" data-h57="refresh">Обновить статус</button></div>
<ul class="jobs57"></ul></section>`);
    const field = m.querySelector('.goal57');
    field.value = String(text ?? '').slice(0, TEXT_MAX);
    m.querySelector('.tips57').addEventListener('change', (e) => {
      const was = db.tips57;
      db.tips57 = e.target.checked;
      try {
        save();
      } catch (err) {
        if (was === undefined) delete db.tips57;
        else db.tips57 = was;
        e.target.checked = db.tips57 === true;
        toast(err.message);
      }
    });
    const queue = m.querySelector('[data-h57="queue"]');
    queue.addEventListener('click', async () => {
      const goal = field.value.trim();
      if (!goal) return;
      queue.disabled = true;
      try {
        const answer = await callApi('memory', { action: 'queue', text: goal.slice(0, TEXT_MAX) });
        if (!answer?.id) throw new Error(NO_CLOUD);
        field.value = '';
        await loadJobs(m);
      } catch (e) {
        toast(e?.message || FAILED);
      } finally {
        queue.disabled = false;
      }
    });
    m.querySelector('[data-h57="refresh"]').addEventListener('click', () => loadJobs(m));
    m.querySelector('.jobs57').addEventListener('click', async (e) => {
      const id = e.target.closest('[data-job57]')?.dataset.job57;
      if (!id) return;
      try {
        await callApi('memory', { action: 'cancel', id });
      } catch (err) {
        toast(err?.message || FAILED);
      }
      loadJobs(m);
    });
    loadJobs(m);
    if (field.value) field.focus();
    return m;
  }

  // ---- work-break hints ----

  // Minutes of work seen since the last hint; only minutes that count are counted.
  let minutes = 0;

  const dueSoon = (now) => (Array.isArray(profile?.tasks) ? profile.tasks : []).some((t) => t && !t.done &&
    Number(t.at) > now && Number(t.at) - now <= SOON);

  function hint57() {
    if (!dbKey || db.tips57 !== true || document.hidden || !document.hasFocus() || window.dialogOpen?.() || busy) return;
    if (!document.getElementById('composer')) return;
    const now = Date.now();
    const hour = new Date(now).getHours();
    if (hour < 9 || hour > 21) return;
    if (now - (Number(db.nudge57) || 0) < HOUR) return;
    minutes++;
    const soon = dueSoon(now);
    if (!soon && minutes < BREAK_AFTER) return;
    minutes = 0;
    db.nudge57 = now;
    try { save(); } catch { /* the hint is shown all the same */ }
    toast(soon ? 'Через несколько минут дело из твоего плана. Загляни в напоминания.' : 'Мы уже час за работой. Сделаем перерыв?');
  }

  const again = () => setTimeout(() => {
    try { hint57(); } catch { /* the next minute counts again */ }
    again();
  }, 60000);
  again();

  Object.assign(window, { desk57, hint57 });
})();
