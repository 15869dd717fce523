// What the chat handles itself before a model is asked: a file from the computer, the
// conversation commands, local answers, skill and background commands, intents (a task for the
// desktop, the assistant dialog, a web search) and the proposal buttons under special answers.
// A recogniser whose dialog belongs to a part not on the page lets the text go on to the model.
//
// Globals: filename59, command68, local65, answer65, engineCommand, engine57, proposal57,
// accept57, postLocal, ruNumber, GOAL_BYTES.

var GOAL_BYTES = 2400;

(() => {
  const has = (name) => typeof window[name] === 'function';
  const GREETING = /^(?:привет[\s,]+)?(?:тави[\s,]+)?/iu;
  const WORD = '(?<![\\p{L}\\p{N}])';
  const END = '(?![\\p{L}\\p{N}])';

  // Russian style, at most 14 significant digits.
  const RU = new Intl.NumberFormat('ru-RU', { maximumSignificantDigits: 14 });
  const ruNumber = (x) => RU.format(Number(x.toPrecision(14)));
  const num = (s) => Number(s.replace('−', '-').replace(',', '.'));

  // ---- posting ----

  // A local result as a row of the open thread (a new thread first when none). The draft is
  // cleared; a refused save takes the row back and keeps the draft.
  function postLocal(q, answer, label, marker = 'local') {
    const fresh = !chat;
    const thread = chat || [];
    if (fresh) db.chats.unshift(thread);
    thread.push([q, String(answer), label, [], marker, projectId, null, [], false, []]);
    try {
      save();
    } catch (e) {
      thread.pop();
      if (fresh) db.chats.shift();
      toast(e?.message || SAVE_REFUSED);
      return false;
    }
    chat = thread;
    clearDraft();
    window.goChat();
    return true;
  }

  function clearDraft() {
    draft = '';
    removeLocal('draft:' + dbKey);
    const area = document.querySelector('#composer textarea');
    if (area) area.value = '';
  }

  // ---- a file from the computer ----

  const FILE_VERB = /^(?:пришли|отправь|скинь|перешли)/iu;
  const FIND_SEND = /^найди\s+(?:и\s+(?:пришли|отправь)|[\s\S]*(?:пришли|отправь|скинь|с компьютера|на компьютере))/iu;
  const FILE_WORD = new RegExp(`файл|документ|с компьютера|с моего компьютера|с пк${END}|с моего пк${END}|\\.(?:pdf|docx|xlsx|jpg|png|txt|pptx|csv|jpeg|webp|md)${END}`, 'iu');
  const LEAD_VERB = /^(?:найди\s+и\s+пришли|найди\s+и\s+отправь|найди|пришли|отправь|скинь|перешли)(?![\p{L}\p{N}])/iu;
  const NOISE = ['с моего компьютера', 'с компьютера', 'с моего пк', 'с пк', 'на моём компьютере', 'на моем компьютере', 'на компьютере',
    'на моём пк', 'на моем пк', 'на пк', 'прямо в чат', 'в чат', 'мне', 'сюда', 'файл', 'документ', 'пожалуйста'];
  const NOISE_RE = new RegExp(`${WORD}(?:${NOISE.join('|')})${END}`, 'giu');

  function filename59(text) {
    let t = String(text ?? '').trim().replace(GREETING, '').replace(/^(?:можешь\s+|пожалуйста[\s,]+)/iu, '');
    if (!(FILE_VERB.test(t) || FIND_SEND.test(t)) || !FILE_WORD.test(t)) return '';
    t = t.replace(LEAD_VERB, '').replace(/\s+и\s+(?:пришли|отправь|скинь)(?![\p{L}\p{N}])[\s\S]*$/iu, '');
    t = t.replace(NOISE_RE, ' ').replace(/\s+/gu, ' ').trim().replace(/[.!?]+$/u, '').trim();
    return t.replace(/^[«"]/u, '').replace(/[»"]$/u, '').trim();
  }

  // ---- conversation commands ----

  const FORMATS = { word: 'docx', документ: 'docx', excel: 'xlsx', таблицу: 'xlsx', презентацию: 'pptx' };
  const DOCUMENT = /^(?:создай|сохрани|сделай|экспортируй)\s+(?:(?:последний\s+)?ответ\s+)?(?:в\s+)?(word|docx|pdf|excel|xlsx|pptx|презентацию|таблицу|документ)(?:\s*[:—]\s*([\s\S]*))?$/iu;

  function lastAnswer() {
    const row = Array.isArray(chat) ? chat.at(-1) : null;
    return Array.isArray(row) && typeof row[1] === 'string' ? row[1] : '';
  }

  function command68(text) {
    const t = String(text ?? '').trim();
    const low = t.toLowerCase();
    if (/^(?:(?:покажи|открой)\s+)?(?:закреплённые сообщения|закрепленные сообщения|поиск в чате)$/u.test(low) && chat && has('chatSearch')) {
      window.chatSearch(true);
      return true;
    }
    if (['передай черновик', 'открой полку', 'забрать с полки'].includes(low) && has('shelf68')) {
      clearDraft();
      window.shelf68();
      return true;
    }
    if (/^(?:приватный|временный)\s+(?:диалог|чат)$/u.test(low) && has('privateChat')) {
      clearDraft();
      window.privateChat();
      return true;
    }
    const doc = DOCUMENT.exec(t);
    if (doc && has('files68')) {
      const word = doc[1].toLowerCase();
      window.files68((doc[2] || '').trim() || lastAnswer(), [], FORMATS[word] || word);
      return true;
    }
    return false;
  }

  // ---- local answers ----

  const PERCENT = /^(?:сколько\s+(?:будет\s+)?)?(\d{1,8}(?:[.,]\d{1,4})?)\s*%\s*от\s*(\d{1,10}(?:[.,]\d{1,4})?)\s*\??$/iu;
  const SUM = /^([-−+]?\d{1,10}(?:[.,]\d+)?)\s*([-+*×/÷])\s*([-−+]?\d{1,10}(?:[.,]\d+)?)\s*[=?]?$/u;

  function answer65(text) {
    const t = String(text ?? '').trim();
    const low = t.toLowerCase();
    if (/^(?:между нами|не запоминай|это личное)/u.test(low)) return false;
    const m = SUM.exec(t);
    if (m) {
      const a = num(m[1]);
      const b = num(m[3]);
      const op = m[2];
      const r = op === '+' ? a + b : op === '-' ? a - b : op === '*' || op === '×' ? a * b : a / b;
      return Number.isFinite(r) ? ruNumber(r) : 'Делить на ноль нельзя.';
    }
    const now = new Date();
    if (/^(?:сколько времени|который час|время)\??$/u.test(low)) {
      return String(now.getHours()).padStart(2, '0') + ':' + String(now.getMinutes()).padStart(2, '0');
    }
    if (/^(?:какое сегодня число|какой сегодня день|дата)\??$/u.test(low)) {
      return now.toLocaleDateString('ru-RU', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
    }
    if (/^заметка[:\s]/u.test(low)) return 'Сохранила в этом чате.';
    return false;
  }

  function local65(text) {
    const t = String(text ?? '').trim();
    const low = t.toLowerCase();
    if (['мои устройства', 'буфер обмена', 'продолжить на другом устройстве'].includes(low) && has('devices')) {
      clearDraft();
      window.devices();
      return true;
    }
    if (low === 'история поручений' && has('history65')) {
      clearDraft();
      window.history65();
      return true;
    }
    const p = PERCENT.exec(t);
    const answer = p ? ruNumber((num(p[1]) * num(p[2])) / 100) : answer65(t);
    if (answer === false) return false;
    postLocal(t, answer, 'Тави · без модели');
    return true;
  }

  // ---- skills and background commands ----

  const BACKGROUND = /^(выполни в фоне|в фоне|фоновая выжимка):\s*(\S[\s\S]*)$/iu;
  const LAUNCH = /^(?:запусти\s+)?([^:\n]{1,60}):\s*(\S[\s\S]*)$/iu;

  function engineCommand(text) {
    const t = String(text ?? '').trim();
    const low = t.toLowerCase();
    const skill = window.TaviEngine?.skill?.(t);
    if (skill && has('editRoutine')) {
      window.editRoutine({ title: skill.title, text: skill.task, ai: skill.ai }, () => clearDraft());
      return true;
    }
    if ((low === 'фоновые задачи' || low === 'мои задачи') && has('workDesk')) {
      clearDraft();
      window.workDesk();
      return true;
    }
    if (low === 'мои устройства' && has('devices')) {
      clearDraft();
      window.devices();
      return true;
    }
    if (low.startsWith('запомни итог') && chat && !projectId && has('memoryForm')) {
      const date = new Date().toLocaleDateString('ru-RU');
      window.memoryForm(('Итог · ' + date + ' · ' + lastAnswer()).slice(0, 1600));
      return true;
    }
    const job = BACKGROUND.exec(t);
    if (job && has('backgroundJob')) {
      clearDraft();
      window.backgroundJob(job[2], /выжимка/iu.test(job[1]));
      return true;
    }
    if (db.autoModel !== false) {
      const offline = window.TaviEngine?.offline?.(t);
      if (offline) return postLocal(t, offline, 'Тави · навык') || true;
    }
    const launch = LAUNCH.exec(t);
    if (launch && Array.isArray(db.created)) {
      const name = launch[1].trim().toLowerCase();
      const own = db.created.find((s) => s && typeof s.title === 'string' && s.title.trim().toLowerCase() === name);
      if (own && typeof own.text === 'string') {
        const filled = own.text.includes('{текст}') ? own.text.split('{текст}').join(launch[2]) : own.text + '\n' + launch[2];
        if (own.ai) {
          draft = filled;
          setLocal('draft:' + dbKey, draft);
          const area = document.querySelector('#composer textarea');
          if (area) { area.value = filled; area.focus(); }
        } else {
          postLocal(t, filled, own.title);
        }
        return true;
      }
    }
    return false;
  }

  // ---- intents ----

  const desktop = () => !!window.taviHost?.invoke && ['mac', 'win'].includes(platformType());
  const bytes = (s) => new TextEncoder().encode(s).length;

  async function engine57(text) {
    const t = String(text ?? '').trim();
    const intent = window.intent57?.(t) || { tool: 'chat' };
    if (intent.tool === 'pc') {
      if (!desktop()) {
        if (!has('desk57')) return false;
        window.desk57(intent.text);
        return true;
      }
      // The host refuses a longer goal with a word that would send the user to the mini-chat.
      if (bytes(intent.text) > GOAL_BYTES) {
        toast('Задача слишком длинная для компьютера. Сократи её и повтори.');
        return true;
      }
      try {
        await hostInvoke('local_goal', { goal: intent.text });
        clearDraft();
      } catch {
        toast('Открой мини-чат Тави и повтори просьбу.');
      }
      return true;
    }
    if (intent.tool === 'desk') {
      if (!has('desk57')) return false;
      window.desk57('');
      return true;
    }
    if (intent.tool === 'lookup') return lookup(t, intent);
    return false;
  }

  async function lookup(typed, intent) {
    const thread = chat;
    toast('Ищу источники…');
    let data;
    try {
      data = await callApi('memory', { action: 'lookup', text: intent.text, site: intent.site });
    } catch (e) {
      toast(e?.message || 'Нет связи');
      return true;
    }
    if (!data || !Array.isArray(data.rows)) {
      toast(window.format57(data));
      return true;
    }
    // A late result after the user moved on is dropped.
    if (draft.trim() !== typed || chat !== thread) return true;
    postLocal(typed, window.format57(data), 'Тави · поиск', 'service');
    return true;
  }

  // ---- proposals ----

  const PROPOSALS = { pc: 'Подготовить поручение', lookup: 'Искать источники', memory: 'Открыть память' };

  function proposalOf(answer) {
    const text = String(answer ?? '');
    if (!text.startsWith('ТАВИ → ')) return null;
    const fields = text.slice(7).split(' · ');
    const type = fields[0].trim();
    const rest = fields.slice(1).join(' · ').trim();
    return fields.length > 1 && rest && PROPOSALS[type] ? { type, text: rest } : null;
  }

  // Fixed labels only: the answer's text never goes into this markup.
  function proposal57(answer) {
    const p = proposalOf(answer);
    return p ? `<button type="button" class="proposal57" data-proposal57="${p.type}">${PROPOSALS[p.type]}</button>` : '';
  }

  async function accept57(button) {
    const i = Number(button?.closest?.('[data-row]')?.dataset.row);
    const p = proposalOf(Array.isArray(chat?.[i]) ? chat[i][1] : '');
    if (!p) return;
    if (p.type === 'memory') return window.memoryForm?.(p.text);
    if (p.type === 'pc') return engine57('На компьютере ' + p.text);
    draft = 'Найди ' + p.text;
    const area = document.querySelector('#composer textarea');
    if (area) area.value = draft;
    return window.send();
  }

  document.addEventListener('click', (e) => {
    const b = e.target.closest?.('[data-proposal57]');
    if (b) accept57(b);
  });

  Object.assign(window, { filename59, command68, local65, answer65, engineCommand, engine57, proposal57, accept57, postLocal, ruNumber });
})();
