// The hub's small dialogs on the service's statistics: the problem report, the job history and
// the model usage.
//
// Globals: report65, history65, stats65, reportPlatform65.

// The platform the report names: the desktop host's own ("linux" here), else the page's type.
function reportPlatform65() {
  if (typeof window.taviPlatform === 'string' && /^[a-z]{1,16}$/.test(window.taviPlatform)) return window.taviPlatform;
  return platformType() || 'web';
}

(() => {
  const when = (ms) => new Date(ms).toLocaleString('ru-RU', { day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' });
  const failed = (e) => toast(e?.message || 'Не удалось выполнить действие');

  function report65() {
    const categories = [['chat', 'Чат'], ['sync', 'Синхронизация'], ['ui', 'Интерфейс'], ['other', 'Другое']];
    const m = popup(`<h2>Сообщить об ошибке</h2>
<p>Отправим категорию, дату, платформу и версию с привязкой к аккаунту. Без переписки, файлов и записи экрана.</p>
<form id="report65" class="rows"><select aria-label="Категория">${categories.map(([v, t]) => `<option value="${v}">${t}</option>`).join('')}</select>
<button type="submit" class="primary">Отправить</button></form>`);
    m.querySelector('#report65').addEventListener('submit', async (e) => {
      e.preventDefault();
      const button = e.target.querySelector('button');
      button.disabled = true;
      try {
        const answer = await callApi('memory', { action: 'coreReport', version: '0.41', category: e.target.querySelector('select').value, platform: reportPlatform65() });
        if (!answer?.ok) throw new Error('Войди в аккаунт');
        closeModal();
        toast('Спасибо, отчёт получен');
      } catch (err) {
        failed(err);
        button.disabled = false;
      }
    });
  }

  async function history65() {
    let jobs;
    let done;
    try {
      [jobs, done] = await Promise.all([callApi('memory', { action: 'jobs' }), callApi('memory', { action: 'history65' })]);
    } catch (e) {
      return failed(e);
    }
    const open = (Array.isArray(jobs?.jobs) ? jobs.jobs : []).filter((j) => j && j.stage !== 'done');
    const rows = Array.isArray(done?.rows) ? done.rows : [];
    const lines = [
      ...open.map((j) => `<li>${esc(j.text || j.goal || 'Поручение')} · ${j.stage === 'waiting' ? 'Ожидает' : 'В работе'}</li>`),
      ...rows.map((r) => `<li>${esc(when(Number(r.at)))} · ${r.kind === 'file' ? 'Запрос файла' : 'Задача ПК'} · Выполнение завершено</li>`),
    ];
    const m = popup(`<h2>История за 30 дней</h2>
<ul class="history65">${lines.join('')}</ul>
<p class="note">История хранит только время и тип завершённого поручения. Содержание и файлы не сохраняются в журнале.</p>
<div class="actions"><button type="button" id="erase65">Очистить журнал</button></div>`);
    m.querySelector('#erase65').addEventListener('click', async () => {
      if (!(await ask68('Очистить журнал выполненных поручений?', 'Очистить'))) return;
      try {
        await callApi('memory', { action: 'erase65' });
      } catch (e) {
        return failed(e);
      }
      history65();
    });
  }

  async function stats65() {
    let answer;
    try {
      answer = await callApi('memory', { action: 'coreStats' });
    } catch (e) {
      return failed(e);
    }
    const rows = Array.isArray(answer?.rows) ? answer.rows : [];
    const count = (n) => (Number.isFinite(Number(n)) ? Number(n) : 0);
    const cost = (rub) => (rub === null || rub === undefined || !Number.isFinite(Number(rub)) ? 'Нет ставки или данных' : `${Number(rub).toFixed(4)} ₽`);
    const list = rows.length
      ? `<ul class="stats65">${rows.map((r) => `<li><b>${esc(r.model)}</b> · ${count(r.n)} запр.<br>${count(r.p)} входящих и ${count(r.c)} исходящих токенов<br>${cost(r.rub)}</li>`).join('')}</ul>`
      : '<p>Данных пока нет.</p>';
    popup(`<h2>За 30 дней</h2>
<p class="note">Запросы к моделям в чате. Оценка по текущим ставкам оператора. Пропуски не считаются нулевой стоимостью.</p>
${list}`);
  }

  Object.assign(window, { report65, history65, stats65 });
})();
