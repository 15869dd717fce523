// Tasks from the account's other devices and documents for them from one shared folder: the
// two rows of the computer-control menu, the task poll that asks the user and runs the task
// through the local commands or a screen task, the document poll that uploads the asked-for
// document in pieces, and goals offered by the chat window on this computer.
//
// Globals: offer57. The panel gains phoneRows, taskPass and documentPass.
(() => {
  'use strict';
  const { field } = panel;

  const TASKS_EVERY = 15000;
  const DOCUMENTS_EVERY = 10000;
  const CHUNK = 524288; // base64 characters: 393 216 bytes, one piece on the service
  const RESULT_MAX = 1500;
  const GOAL_MAX = 600;
  const NOTICE = 'С другого устройства поступило поручение. Результат будет виден на устройствах аккаунта.';
  const CONSENT = 'Любое устройство в твоём аккаунте сможет без подтверждений получать документы и картинки до 10 МБ из выбранной папки. ' +
    'Подпапки исключены. Выдели отдельную папку без секретов. Доступ до выхода из приложения или отключения.';
  const DECLINED = 'Отклонено на ПК';
  const FAILED = 'Не удалось выполнить на ПК';
  const CHECK_SCREEN = 'Проверь экран компьютера';
  const GONE = 'Доступ отключён';

  // Both live in memory only: off at every start.
  let receiving = '';
  let grant = null;
  let tasksRunning = false;
  let documentsRunning = false;

  const host = (command, args) => window.taviHost.invoke(command, args);
  const drafting = () => !!field().value.trim() || !!pic;
  const occupied = () => busy || panel.promptOpen() || drafting() || menuOn;
  const answerText = () => String(panel.byId('answer')?.textContent ?? '').trim();

  function rebuild() {
    if (menuOn) panel.computerMenu?.();
  }

  async function cloudCode() {
    const state = await api('state');
    const code = state && typeof state.code === 'string' ? state.code : '';
    return code === 'device18' ? '' : code;
  }

  // --- receiving tasks ------------------------------------------------------------------------

  async function toggleReceiving() {
    if (receiving) {
      receiving = '';
      rebuild();
      return;
    }
    try {
      const code = await cloudCode();
      if (!code) throw new Error('Сначала войди в облачный чат.');
      receiving = code;
      rebuild();
    } catch (e) {
      panel.fail(panel.errorText(e));
    }
  }

  const commands = () => window.computerCommands ?? {};

  // One of the commands the panel carries out itself, apart from finding files and opening
  // applications, which a remote task answers with names.
  function localCommand(goal) {
    const c = commands();
    return !!(c.desktopFolder?.(goal) || c.program?.(goal) || c.windowCommand?.(goal) || c.fileCommand?.(goal));
  }

  async function findFiles(query) {
    busy = true;
    const paths = await host('locate', { query, apps: false });
    const names = (Array.isArray(paths) ? paths : []).slice(0, 10).map((p) => String(p).split('/').pop());
    return names.length ? names.join('\n') : 'Файлы не найдены';
  }

  async function openApplication(query) {
    busy = true;
    const paths = await host('locate', { query, apps: true });
    if (!Array.isArray(paths) || paths.length !== 1) return 'Уточни название приложения';
    const path = String(paths[0]);
    if (!(await prompt14('Открыть ' + path + '?', 'Открыть'))) return 'Уточни название приложения';
    await host('operate', { path, op: 'open', old: '', new: '' });
    return 'Приложение открыто';
  }

  // Runs an accepted task under the mode "С подтверждением" and answers its result text.
  async function carryOut(goal) {
    const remembered = editMode;
    editMode = 'confirm';
    try {
      if ([...goal].length > GOAL_MAX) return FAILED;
      const c = commands();
      const request = c.program?.(goal) || c.desktopFolder?.(goal) ? null : c.fileCommand?.(goal);
      if (request?.op === 'find' && !request.apps) return await findFiles(request.query);
      if (request?.apps) return await openApplication(request.query);
      panel.plain('');
      if (localCommand(goal) && typeof window.quickLocal === 'function') {
        panel.setScreen?.(false);
        await window.quickLocal(goal);
      } else {
        if (remembered === 'allow') editMode = 'allow';
        panel.setScreen(true);
        await panel.screenTask(goal);
      }
      return answerText().slice(0, RESULT_MAX) || CHECK_SCREEN;
    } catch {
      return FAILED;
    } finally {
      busy = false;
      editMode = remembered;
    }
  }

  async function taskPass() {
    if (!receiving || tasksRunning || occupied()) return;
    tasksRunning = true;
    const code = receiving;
    const changed = () => receiving !== code;
    try {
      const state = await api('state');
      if ((state && state.code) !== code) {
        receiving = '';
        rebuild();
        return;
      }
      const next = await api('memory', { action: 'next' });
      const job = (Array.isArray(next?.jobs) ? next.jobs : []).filter((j) => j && typeof j.id === 'string' && !j.file59).pop();
      if (!job || occupied() || changed()) return;
      const goal = String(job.goal ?? '').trim();
      // The host shows the panel folded; the dialog grows it only after that.
      await Promise.resolve(host('widget_action', { action: 'remote57' })).catch(() => {});
      const accepted = await prompt14(NOTICE + '\n\n' + goal, 'Принять', null, 'Поручение');
      // Abandoned before the claim, the task stays queued for the next pass.
      if (busy || changed() || drafting()) return;
      const claim = await api('memory', { action: 'claim', id: job.id });
      let text = DECLINED;
      if (accepted) {
        text = await carryOut(goal);
        if (!(await prompt14('Вернуть на устройство?\n' + text, 'Вернуть'))) text = 'Результат остался на ПК';
      }
      await api('memory', { action: 'finish', id: job.id, token: claim?.token, text });
      panel.status('Ответ передан');
    } catch (e) {
      panel.status(panel.errorText(e));
    } finally {
      tasksRunning = false;
    }
  }

  // --- the phone folder -----------------------------------------------------------------------

  async function toggleFolder() {
    if (grant) {
      grant = null;
      await Promise.resolve(host('share_folder', { enable: false })).catch(() => {});
      rebuild();
      return;
    }
    try {
      const code = await cloudCode();
      if (!code) throw new Error('Сначала войди в облачный аккаунт.');
      if (!(await prompt14(CONSENT, 'Выбрать папку'))) return;
      const label = await host('share_folder', { enable: true });
      grant = { code, label: String(label ?? '') };
      rebuild();
      documentPass();
    } catch (e) {
      panel.fail(panel.errorText(e));
    }
  }

  async function sha256(bytes) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  function withdraw() {
    grant = null;
    Promise.resolve(host('share_folder', { enable: false })).catch(() => {});
    rebuild();
  }

  async function documentPass() {
    if (!grant || documentsRunning) return;
    documentsRunning = true;
    const mine = grant;
    const owner59 = mine.code;
    // Once the grant is withdrawn or replaced nothing more is fetched or sent; the clean-up and
    // the answer to the waiting device still go out, so neither is left behind.
    const ask = (data) => {
      if (grant !== mine) return Promise.reject(new Error(GONE));
      return api('memory', { ...data, owner59 });
    };
    const always = (data) => api('memory', { ...data, owner59 });
    try {
      const next = await ask({ action: 'next' });
      const job = (Array.isArray(next?.jobs) ? next.jobs : []).filter((j) => j && typeof j.id === 'string' && j.file59).pop();
      if (!job) return;
      const claim = await ask({ action: 'claim', id: job.id });
      let started = '';
      let fileId;
      let text;
      try {
        if (grant !== mine) throw new Error(GONE);
        const found = await host('shared_document', { query: String(job.goal ?? '') });
        if (grant !== mine) throw new Error(GONE);
        const name = String(found?.name ?? '');
        const data = String(found?.data ?? '');
        const bytes = officeDocs.fromBase64(data);
        const start = await ask({ action: 'fileStart', name, size: bytes.length, hash: await sha256(bytes) });
        started = String(start?.id ?? '');
        if (!started) throw new Error('Войди в облачный аккаунт на обоих устройствах.');
        for (let idx = 0, at = 0; at < data.length; idx++, at += CHUNK) {
          await ask({ action: 'filePut', id: started, idx, data: data.slice(at, at + CHUNK) });
        }
        fileId = started;
        text = name + ' · ' + Math.ceil(bytes.length / 1024) + ' КБ · можно скачать в течение часа';
      } catch (e) {
        if (started) await always({ action: 'fileDelete', id: started }).catch(() => {});
        text = panel.errorText(e);
      }
      await always({ action: 'finish', id: job.id, token: claim?.token, text, ...(fileId ? { fileId } : {}) });
    } catch (e) {
      if (panel.errorText(e).includes('Аккаунт изменился') && grant === mine) withdraw();
    } finally {
      documentsRunning = false;
    }
  }

  // --- the menu rows and the offered goal ------------------------------------------------------

  function phoneRows() {
    return [
      panel.toolRow('jobs', receiving ? 'Отключить приём поручений' : 'Принимать поручения', toggleReceiving),
      panel.toolRow('file', grant ? 'Отключить папку для телефона' : 'Папка для телефона', toggleFolder),
    ];
  }

  // A goal from the chat window on this computer: put in the field for the user to send.
  window.offer57 = (goal) => {
    const text = String(goal ?? '').trim();
    if (!text) return;
    if (busy || panel.promptOpen() || drafting()) {
      panel.status('Заверши текущий вопрос и повтори запрос');
      return;
    }
    field().value = text;
    if (editMode === 'ask') editMode = 'confirm';
    const c = commands();
    if (!(c.fileCommand?.(text) || c.program?.(text) || c.windowCommand?.(text))) panel.setScreen(true);
    panel.expand();
    panel.status('Проверь задачу и нажми Enter');
    field().focus();
  };

  // Hidden by the host (the mascot, the hotkey), the panel keeps no menu open that would hold
  // the tasks back until it is shown again.
  const earlierHidden = window.stopRecording15;
  window.stopRecording15 = () => {
    earlierHidden?.();
    panel.closeTools?.(true);
  };

  // Two chains of timers, each pass guarded by its own flag.
  const every = (ms, pass) => {
    const again = () => setTimeout(() => {
      pass();
      again();
    }, ms);
    again();
  };
  every(TASKS_EVERY, taskPass);
  every(DOCUMENTS_EVERY, documentPass);

  Object.assign(panel, { phoneRows, taskPass, documentPass });
})();
