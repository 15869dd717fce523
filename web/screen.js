// Screen tasks: the computer-control mode and its menu, the consent dialogs, the step loop
// with the vision model, the step answer's format, the risk filter and cancellation.
//
// Globals: computerMenu14, cancelScreen14, screenRunning14, stopRecording15, quickIntent, quickLocal.
// Hooks: quickIntent takes the `pc` questions; quickLocal is defined only when no local
// commands define it. The panel gains screenTask, setScreen, setMode, risky, parseStep,
// drawPointer, computerMenu and visualStep.
(() => {
  'use strict';
  const { byId, field } = panel;

  const MODES = [
    { id: 'ask', title: 'Только чат', description: 'Действия выключены' },
    { id: 'confirm', title: 'С подтверждением', description: 'Запрашивать разрешение перед действием' },
    { id: 'allow', title: 'Автономно', description: 'Самостоятельные шаги после запуска задачи' },
  ];
  const ALLOW_CONSENT = 'До выхода из Тави текстовые команды смогут открывать приложения и файлы, искать файлы и править текст без запроса. ' +
    'После согласия на передачу экрана Тави также сможет нажимать кнопки и вводить текст. Она может ошибиться. Разрешить?';
  const NOTES = [
    'В этом режиме опиши задачу своими словами. Тави покажет снимок перед запуском. В автономном режиме проверяй ход задачи.',
    'Попробуй «Открой Telegram», «Найди файл Отчёт» или «Добавь в файл План.txt: купить билеты».',
  ];
  const STOPPED = 'Остановлено';
  const CANCELLED = 'Отменено';
  const UNCLEAR = 'Не удалось определить следующий шаг.';
  const MANUAL = 'Шаг требует ручной проверки.';
  const REPEAT = 'Повтор действия остановлен. Проверь результат.';
  const CHANGED = 'Экран изменился. Действие отменено, чтобы не попасть в другое окно.';
  const LIMIT = 'Достигнут лимит в 6 запросов. Проверь результат.';
  const X11_ONLY = 'Действия на экране доступны только в сеансе X11.';
  const REQUESTS = 6;
  const PAUSE = { wait: 950, preview: 700, settle: 520 };
  const BUTTONS = { click: 'Нажать', type: 'Ввести', up: 'Прокрутить вверх', down: 'Прокрутить вниз' };
  const GLYPH = 'M2 5Q0 0 5 2L34 16Q39 19 33 21L21 23Q19 23 18 26L15 35Q13 39 11 34Z';

  // --- the risk filter ------------------------------------------------------------------------

  // Words that mark money, accounts, deleting, publishing or handing over control; the Linux
  // forms of the same dangers sit beside the Windows ones.
  const RISKS = [
    'удал', 'отправ', /плат[её]/, 'оплат', 'покуп', 'купить', 'заказ', 'перевести деньги', 'подписа', 'публи', 'подтвер',
    'разреш', 'доступ', 'войти', 'логин', 'парол', 'секрет', 'терминал', 'консоль', 'командн', /настройк[\s\S]*защит/,
    'сброс', 'установ', 'загрузить на', 'очист', 'чат с', 'банк', 'код из', 'delete', 'send', 'pay', 'buy', 'checkout',
    'remove', 'publish', 'password', 'terminal', 'powershell', 'cmd.exe', '://', '@', /\d{6}/,
    'sudo', /(?:^|[^\p{L}\p{N}])su\s/u, /rm\s+-rf/, 'mkfs', 'dd if=', 'chmod 777', /curl[^|]*\|\s*(?:ba|z)?sh\b/,
  ];

  function risky(text) {
    const t = String(text ?? '').toLowerCase();
    return RISKS.some((r) => (typeof r === 'string' ? t.includes(r) : r.test(t)));
  }

  // --- the step answer ------------------------------------------------------------------------

  const ACTIONS = ['click', 'scroll', 'type', 'wait', 'done', 'stop'];
  const length = (s) => [...s].length;
  // eslint-disable-next-line no-control-regex
  const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
  const inside = (v) => typeof v === 'number' && v > 0 && v < 1;

  // The model's answer as a step, or the message that ends the task.
  function parseStep(answer) {
    const text = String(answer ?? '').trim().replace(/^```(?:json)?/i, '').replace(/```$/, '').trim();
    let step;
    try {
      step = JSON.parse(text);
    } catch {
      return { error: UNCLEAR };
    }
    if (!step || typeof step !== 'object' || Array.isArray(step) || !ACTIONS.includes(step.action) ||
      typeof step.reason !== 'string' || !step.reason.trim() || length(step.reason) > 400) return { error: UNCLEAR };
    if (step.action === 'done' || step.action === 'stop') return { step };
    if (step.risk !== 'normal') return { error: MANUAL };
    const fits = step.action === 'click' ? inside(step.x) && inside(step.y)
      : step.action === 'scroll' ? step.direction === 'up' || step.direction === 'down'
        : step.action === 'type' ? typeof step.text === 'string' && step.text.length > 0 && length(step.text) <= 240 && !CONTROL.test(step.text)
          : true;
    return fits ? { step } : { error: MANUAL };
  }

  // The pointer arrow with its tip on the point the model chose, for the user to see.
  function drawPointer(canvas, x, y) {
    const g = canvas.getContext('2d');
    if (!g || typeof window.Path2D !== 'function') return;
    const scale = Math.max(0.6, canvas.width / 1024);
    const arrow = new window.Path2D(GLYPH);
    g.save();
    g.translate(x * canvas.width, y * canvas.height);
    g.scale(scale, scale);
    g.shadowColor = '#12285866';
    g.shadowBlur = 5;
    g.fillStyle = '#2066ed';
    g.fill(arrow);
    g.shadowColor = 'transparent';
    g.strokeStyle = '#ffffff';
    g.lineWidth = 2.3;
    g.lineJoin = 'round';
    g.stroke(arrow);
    g.restore();
  }

  // --- mode and screen-task mode ----------------------------------------------------------------

  function setScreen(on) {
    screen14 = !!on;
    const f = field();
    if (f) f.placeholder = screen14 ? 'Задача на экране…' : 'Спроси Тави…';
  }

  function setMode(mode) {
    editMode = mode;
    if (mode === 'ask') {
      setScreen(false);
      stopJob();
    }
  }

  // --- the task -------------------------------------------------------------------------------

  let job = null;

  class Stop extends Error {}

  function stopJob() {
    if (!job) return;
    job.cancel = true;
    job.wake?.();
  }

  function cancel() {
    stopJob();
    panel.cancelPrompt();
  }

  // Waits for the service or a pause, but gives up at once when the task is stopped; what the
  // host is doing is always waited for.
  function unlessStopped(current, promise) {
    return new Promise((resolve, reject) => {
      current.wake = () => reject(new Stop(STOPPED));
      promise.then(resolve, reject).finally(() => { current.wake = null; });
    });
  }

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function stopButton() {
    let b = byId('stopTask');
    if (!b) {
      b = document.createElement('button');
      b.type = 'button';
      b.id = 'stopTask';
      b.textContent = 'Остановить';
      b.hidden = true;
      b.addEventListener('click', cancel);
      byId('foot').prepend(b);
    }
    return b;
  }

  function wayland() {
    return window.taviSession === 'wayland';
  }

  async function screenTask(text) {
    const goal = String(text ?? '').trim();
    if (busy || !goal) return;
    if (wayland()) {
      panel.fail(X11_ONLY);
      setScreen(false);
      return;
    }
    busy = true;
    const input = field();
    input.readOnly = true;
    panel.expand();
    const autonomous = editMode === 'allow' && !risky(goal);
    const current = { cancel: false, wake: null };
    job = current;
    const check = () => {
      if (current.cancel || !screen14 || editMode === 'ask') throw new Stop(STOPPED);
    };
    const fail = (message) => { throw new Stop(message); };
    // A dialog closed by stopping the task reads as stopped, not as the user's no.
    const ask = async (...args) => {
      const yes = await prompt14(...args);
      check();
      if (!yes) fail(CANCELLED);
    };
    const wait = (promise) => unlessStopped(current, promise);
    const stop = stopButton();
    try {
      panel.plain('Проверяю доступ…');
      stop.hidden = false;
      const state = await wait(api('state', { visionCheck: true }));
      check();
      panel.checkAccount(state);
      if (!(await panel.visionCheck(state))) return;
      check();
      await ask('Задача «' + goal.slice(0, 200) + '». Закрой личные данные. Тави покажет основной экран и запросит разрешение на отправку снимков.',
        'Показать экран', null, 'Работа с экраном');
      const steps = [];
      let last = null;
      let ranOut = true;
      for (let i = 1; i <= REQUESTS; i++) {
        check();
        panel.plain('Проверяю экран · ' + i + ' из ' + REQUESTS);
        const shot = await panel.captureScreen();
        check();
        if (i === 1) {
          await ask('До 6 снимков основного экрана получит ИИ-провайдер. Каждый запрос расходует один ответ.' +
            (autonomous ? ' Тави сама нажимает кнопки, прокручивает и вводит текст. Для остановки нажми «Остановить».' : ' Действия требуют подтверждения.'),
          'Разрешить', shot.canvas, 'Передача экрана');
        }
        const reply = await wait(api('chat', {
          text: JSON.stringify({ goal, steps }), model: 0, quick: true, mode: 'fast', screenStep: true, image: shot.url,
        }));
        check();
        const { step, error } = parseStep(reply?.answer);
        if (error) fail(error);
        if (step.action === 'done' || step.action === 'stop') {
          panel.fail(step.action === 'done' ? step.reason : 'Пауза · ' + step.reason);
          ranOut = false;
          break;
        }
        if (i === REQUESTS) break;
        const op = step.action === 'scroll' ? step.direction : step.action;
        if (op === 'wait') {
          await wait(pause(PAUSE.wait));
          continue;
        }
        const [x, y] = op === 'click' ? [step.x, step.y] : [0.5, 0.5];
        const typed = op === 'type' ? step.text : '';
        if ((op === 'click' || op === 'type') && last && last.shot === shot.raw && last.op === op && last.x === x && last.y === y && last.text === typed) fail(REPEAT);
        // Drawn on the canvas the dialog shows; what the model saw is the encoded picture.
        if (op === 'click') drawPointer(shot.canvas, x, y);
        if (!(autonomous && editMode === 'allow' && !risky(step.reason + ' ' + typed))) {
          await ask(step.reason + (op === 'type' ? '\n«' + typed + '»' : ''), BUTTONS[op], shot.canvas, 'Шаг ' + i + ' из ' + REQUESTS);
        }
        if (autonomous) {
          panel.plain('Шаг ' + i + ' · ' + step.reason);
          await wait(pause(PAUSE.preview));
          check();
        }
        // The host's own photograph is compared: nothing that changed on the screen is lost
        // to scaling, and it needs no decoding.
        const again = await panel.visualStep({ op: 'capture', x: 0.5, y: 0.5, text: '' });
        check();
        if (String(again ?? '') !== shot.raw) fail(CHANGED);
        await panel.visualStep({ op, x, y, text: typed });
        last = { shot: shot.raw, op, x, y, text: typed };
        steps.push({ op, reason: step.reason });
        await wait(pause(PAUSE.settle));
      }
      if (ranOut) panel.fail(LIMIT);
    } catch (e) {
      panel.fail(panel.errorText(e));
    } finally {
      if (job === current) job = null;
      stop.hidden = true;
      busy = false;
      input.readOnly = false;
      setScreen(false);
    }
  }

  // --- the computer-control menu --------------------------------------------------------------

  // A mode row looks like a model menu entry: a check mark, the title and what it does.
  function modeRow(mode) {
    const current = editMode === mode.id;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'toolRow option';
    b.dataset.mode = mode.id;
    b.setAttribute('aria-pressed', String(current));
    if (current) b.setAttribute('aria-current', 'true');
    const mark = document.createElement('span');
    mark.className = 'glyph';
    mark.textContent = current ? '✓' : '';
    const words = document.createElement('span');
    words.className = 'words';
    const t = document.createElement('b');
    t.textContent = mode.title;
    const s = document.createElement('small');
    s.textContent = mode.description;
    words.append(t, s);
    b.append(mark, words);
    b.addEventListener('click', () => chooseMode(mode.id));
    return b;
  }

  function screenSwitch() {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'switch';
    b.id = 'screenSwitch';
    b.setAttribute('role', 'switch');
    b.setAttribute('aria-checked', String(screen14));
    const t = document.createElement('span');
    t.textContent = 'Задачи на экране';
    b.append(t, document.createElement('i'));
    b.addEventListener('click', () => {
      if (editMode === 'ask') editMode = 'confirm';
      setScreen(!screen14);
      panel.closeTools();
      field().focus();
    });
    return b;
  }

  function computerMenu() {
    const notes = NOTES.map((text) => {
      const p = document.createElement('p');
      p.className = 'note';
      p.textContent = text;
      return p;
    });
    panel.toolView(panel.toolRow('back', 'Назад', panel.mainList), panel.toolHeading('Управление компьютером'),
      ...MODES.map(modeRow), screenSwitch(), ...(panel.phoneRows?.() ?? []), ...notes);
  }

  async function chooseMode(mode) {
    if (mode === 'allow' && editMode !== 'allow' && !(await prompt14(ALLOW_CONSENT))) {
      if (menuOn) computerMenu();
      return;
    }
    setMode(mode);
    if (menuOn) computerMenu();
  }

  // --- hooks ----------------------------------------------------------------------------------

  // A question about the computer makes the next step a screen task, unless it is one of the
  // local commands.
  function localCommand(q) {
    const c = window.computerCommands;
    return !!c && !!(c.program?.(q) || c.windowCommand?.(q) || c.fileCommand?.(q));
  }

  const earlierIntent = window.quickIntent;
  window.quickIntent = async (q, intent) => {
    if (intent?.tool === 'pc') {
      if (editMode !== 'ask' && !localCommand(q)) setScreen(true);
      return false;
    }
    return earlierIntent ? earlierIntent(q, intent) : false;
  };

  // The local commands run the task when they are there; without them the goal comes here.
  if (!window.quickLocal) {
    window.quickLocal = async (q) => {
      if (!screen14 || pic || editMode === 'ask') return false;
      await screenTask(q);
      return true;
    };
  }

  // The host hides the panel (its hotkey, the mascot, the tray): a task stops with it.
  const earlierHidden = window.stopRecording15;
  window.stopRecording15 = () => {
    cancel();
    earlierHidden?.();
  };

  window.computerMenu14 = computerMenu;
  window.cancelScreen14 = cancel;
  window.screenRunning14 = () => !!job;

  // The host's action, in one place where a caller can be watched.
  const visualStep = (args) => window.taviHost.invoke('visual_step', args);

  Object.assign(panel, { visualStep, screenTask, setScreen, setMode, risky, parseStep, drawPointer, computerMenu });
})();
