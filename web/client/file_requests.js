// A file asked for from the user's computer: the waiting row, the poll that fills it in, the
// "Скачать файл" button; and the mascot frame of the welcome screen on the web.
//
// Globals: fileRequest59, poll59, waiting59, mountFriend, feel59.

(() => {
  const WAITING = 'Ищу на компьютере… Если ответа нет, включи «Папка для телефона» в мини-чате на ПК.';
  const GONE = 'Поручение отменено или истекло. Проверь, что Тави на компьютере запущена.';
  const EXPIRED = 'Срок хранения истёк или файл удалён. Попроси прислать его ещё раз.';
  const SIGN_IN = 'Для получения файла войди в облачный аккаунт.';
  const PATIENCE = 900000;
  const EVERY = 6500;

  async function fileRequest59(q, name) {
    const key = dbKey;
    const thread = chat;
    const project = projectId;
    let answer;
    try {
      answer = await callApi('memory', { action: 'queue', text: name, file59: true });
    } catch (e) {
      return toast(e?.message || SIGN_IN);
    }
    if (typeof answer?.id !== 'string' || !answer.id) return toast(SIGN_IN);
    if (dbKey !== key || chat !== thread) return;
    const target = thread || [];
    if (!thread) db.chats.unshift(target);
    target.push([q, WAITING, 'Тави · файл', [], `wait59:${answer.id}:${Date.now()}`, project, null, [], false, []]);
    try {
      save();
    } catch (e) {
      target.pop();
      if (!target.length) db.chats.splice(db.chats.indexOf(target), 1);
      return toast(e?.message || SAVE_REFUSED);
    }
    chat = target;
    if (draft.trim() === q) {
      draft = '';
      removeLocal('draft:' + dbKey);
    }
    window.goChat();
    poll59();
  }

  // Rows of all threads still waiting: {thread, row, index, job, at}.
  function waiting59() {
    const out = [];
    for (const thread of db.chats) {
      if (!Array.isArray(thread)) continue;
      thread.forEach((row, index) => {
        const m = Array.isArray(row) && typeof row[4] === 'string' ? /^wait59:(.+):(\d+)$/.exec(row[4]) : null;
        if (m) out.push({ thread, row, index, job: m[1], at: Number(m[2]) });
      });
    }
    return out;
  }

  // The shown reply of a row, updated in place with its file button.
  function repaint(thread, index) {
    if (thread !== chat) return;
    const pair = document.querySelector(`#thread68 .pair68[data-row="${index}"]`);
    const reply = pair?.querySelector('.reply68');
    if (!reply) return;
    const row = thread[index];
    reply.classList.remove('waiting68');
    reply.querySelector('.md70').innerHTML = rich68(row[1]);
    reply.querySelector('.file59')?.remove();
    if (typeof row[4] === 'string' && row[4].startsWith('file59:')) {
      reply.querySelector('.md70').insertAdjacentHTML('afterend',
        `<button type="button" class="file59" data-file59="${esc(row[4].slice(7))}">${svgIcon('download', 18)}<span>Скачать файл</span></button>`);
    }
  }

  let polling = false;
  async function poll59() {
    if (polling || document.hidden || !dbKey) return;
    if (!waiting59().length) return;
    polling = true;
    const key = dbKey;
    try {
      const answer = await callApi('memory', { action: 'jobs' });
      if (dbKey !== key) return;
      const jobs = Array.isArray(answer?.jobs) ? answer.jobs.filter((j) => j && typeof j === 'object') : [];
      const now = Date.now();
      const changed = [];
      for (const w of waiting59()) {
        const job = jobs.find((j) => j.id === w.job);
        if (job && job.stage !== 'done' && now - w.at < PATIENCE) continue;
        changed.push([w, w.row[1], w.row[4]]);
        const done = job && job.stage === 'done';
        w.row[1] = done && typeof job.result === 'string' && job.result.trim() ? job.result : GONE;
        w.row[4] = done && typeof job.file === 'string' && job.file ? 'file59:' + job.file : null;
      }
      if (!changed.length) return;
      try {
        save();
      } catch (e) {
        // Still waiting: the next round tries again.
        for (const [w, text, marker] of changed) { w.row[1] = text; w.row[4] = marker; }
        return toast(e?.message || SAVE_REFUSED);
      }
      for (const [w] of changed) repaint(w.thread, w.index);
      feel59('excited');
    } catch {
      // The service is away: the rows keep waiting.
    } finally {
      polling = false;
    }
  }
  const again = () => setTimeout(() => { poll59(); again(); }, EVERY);
  again();
  document.addEventListener('visibilitychange', () => !document.hidden && poll59());

  // ---- "Скачать файл" ----

  async function downloadFile(button) {
    if (button.disabled) return;
    const label = button.querySelector('span');
    const text = label.textContent;
    const note = (t) => { label.textContent = t; };
    button.disabled = true;
    try {
      const list = await callApi('memory', { action: 'fileList' });
      const file = (Array.isArray(list?.files) ? list.files : []).find((f) => f && f.id === button.dataset.file59 && f.ready);
      if (!file) throw new Error(EXPIRED);
      // The checked transfer download of the device part, which saves under a free name.
      await window.download59(file, note);
    } catch (e) {
      toast(e?.message || EXPIRED);
    } finally {
      button.disabled = false;
      note(text);
    }
  }
  document.addEventListener('click', (e) => {
    const button = e.target.closest?.('[data-file59]');
    if (button) downloadFile(button);
  });

  // ---- the welcome mascot frame (web and mobile only) ----

  const target = () => (location.origin && location.origin !== 'null' ? location.origin : '*');

  function mountFriend() {
    const hero = document.querySelector('.welcome68 .hero68');
    const type = typeof platformType === 'function' ? platformType() : '';
    if (!hero || type === 'win' || type === 'mac' || hero.querySelector('#friend59')) return;
    const frame = document.createElement('iframe');
    frame.id = 'friend59';
    frame.title = 'Тави · нажми дважды или погладь';
    frame.tabIndex = -1;
    frame.setAttribute('aria-hidden', 'true');
    frame.src = 'companion/pet.html?v=70&hero62';
    hero.append(frame);
  }

  window.addEventListener('message', (e) => {
    const frame = document.getElementById('friend59');
    if (!frame || e.source !== frame.contentWindow || e.origin !== location.origin) return;
    const word = typeof e.data === 'string' ? e.data : e.data?.type;
    if (word !== 'taviPetReady') return;
    const picture = frame.parentElement?.querySelector('img.hero');
    if (picture) picture.hidden = true;
    frame.classList.add('ready59');
    frame.removeAttribute('aria-hidden');
    frame.tabIndex = 0;
  });

  function feel59(state) {
    const frame = document.getElementById('friend59');
    try { frame?.contentWindow?.postMessage({ feel59: state }, target()); } catch { /* the frame is gone */ }
  }

  Object.assign(window, { fileRequest59, poll59, waiting59, mountFriend, feel59 });
})();
