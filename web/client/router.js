// The mode router: every service action goes either to the device's own answers or, once a
// cloud state call succeeded in this page life, to the service through the host's proxy.
//
// Globals: session18, signed18, NO_LINK, NOT_JSON, CLOUD_ONLY, bridge18, requestFields,
// serviceAnswer, hostInvoke, cloud18, deviceApi, route18, callApi, servicePage, connect18,
// leaveCloud, cloudChoice; it also wraps fetch for /api/ addresses.

var session18;
var signed18 = false;

const NO_LINK = 'Нет связи';
const NOT_JSON = 'Проверь подключение и вход в аккаунт';
const CLOUD_ONLY = 'Для этой функции открой облачный чат';

// The fields every cloud request carries on top of the caller's data.
function requestFields(data, action) {
  const body = data && typeof data === 'object' && !Array.isArray(data) ? { ...data } : {};
  if (account.device && account.code && action !== 'state') body.workspace = account.code;
  body.pass68 = getSession('taviPass69') || '';
  return body;
}

// An answer text read as the service's object, or the error the caller shows.
function serviceAnswer(text) {
  let value;
  try { value = JSON.parse(text); } catch { throw new Error(NOT_JSON); }
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error(NOT_JSON);
  if (value.locked69 === true) window.lock69?.();
  if (value.error) throw new Error(String(value.error));
  return value;
}

// A host rejection is one string; callers always get an Error with it as the message.
async function hostInvoke(command, args) {
  if (!window.taviHost?.invoke) throw new Error(NO_LINK);
  try {
    return await window.taviHost.invoke(command, args);
  } catch (e) {
    const text = typeof e === 'string' ? e : e?.message;
    throw new Error(text || NO_LINK, { cause: e });
  }
}

// The message bridge of a mobile shell: requests out by postMessage, answers back as
// window messages {id, body}. An unknown id is dropped.
const bridge18 = (() => {
  const waiting = new Map();
  window.addEventListener('message', (e) => {
    let data = e.data;
    if (typeof data === 'string') { try { data = JSON.parse(data); } catch { return; } }
    const done = data && typeof data === 'object' ? waiting.get(data.id) : undefined;
    if (!done) return;
    waiting.delete(data.id);
    done(data.body);
  });
  const ask = (action, body) => new Promise((resolve, reject) => {
    const id = crypto.randomUUID();
    const timer = setTimeout(() => { waiting.delete(id); reject(new Error(NO_LINK)); }, 135000);
    waiting.set(id, (answer) => { clearTimeout(timer); resolve(answer); });
    try { window.TaviApi.postMessage(JSON.stringify({ action, body, id })); } catch { waiting.delete(id); clearTimeout(timer); reject(new Error(NO_LINK)); }
  });
  return { ask };
})();

async function cloud18(action, data = {}) {
  const body = JSON.stringify(requestFields(data, action));
  const text = window.TaviApi ? await bridge18.ask(action, body) : await hostInvoke('cloud_api', { action, body });
  return serviceAnswer(typeof text === 'string' ? text : JSON.stringify(text ?? null));
}

// Device mode: the account lives in page storage and nothing leaves the machine.
async function deviceApi(action, data = {}) {
  data = data && typeof data === 'object' ? data : {};
  let stored = readJson('profile18', { tasks: [], time: '09:00' });
  const keep = (key, value) => { if (!setLocal(key, JSON.stringify(value))) throw new Error(STORAGE_REFUSED); };
  if (action === 'profile') {
    if (!data.profile || typeof data.profile !== 'object' || Array.isArray(data.profile)) throw new Error('Не удалось сохранить профиль');
    keep('profile18', data.profile);
    stored = data.profile;
  }
  if (action === 'memory') {
    const before = readJson('memory18', []);
    let items = before.filter((item) => item && typeof item === 'object');
    const text = typeof data.text === 'string' ? data.text.trim() : '';
    switch (data.action) {
      case 'add':
        if (text) items.unshift({ id: crypto.randomUUID(), created: Date.now(), text });
        break;
      case 'clear':
        items = [];
        keep('profile18', { ...stored, memory: '', enabled: false });
        break;
      case 'remove':
        items = items.filter((item) => item.id !== data.id);
        break;
      case 'edit':
      case 'update':
        if (typeof data.text === 'string') items = items.map((item) => (item.id === data.id ? { ...item, text: data.text } : item));
        break;
      default:
        break;
    }
    items = items.slice(0, 150);
    if (JSON.stringify(items) !== JSON.stringify(before)) keep('memory18', items);
    return { items };
  }
  if (action === 'state' || action === 'profile') return { code: 'device18', identity: { name: 'На устройстве' }, profile: stored };
  if (action === 'activity') return { jobs: [], items: [] };
  throw new Error(CLOUD_ONLY);
}

// The choice between device and cloud is made once, on the first state call of the page.
async function route18(action, data = {}) {
  if (action === 'state' && session18 === undefined) {
    session18 = false;
    if (getLocal('cloud18') === 'on') {
      try {
        const state = await cloud18('state', data);
        if (typeof state.code === 'string' && state.code) {
          session18 = signed18 = true;
          return state;
        }
      } catch {
        // This page life stays on the device; cloud18 stays set for the next one.
      }
    }
  }
  return signed18 ? cloud18(action, data) : deviceApi(action, data);
}

function callApi(action, data = {}) {
  return route18(action, data);
}

// The service chat page, where the user signs in; the host adds the way back to this page.
function servicePage() {
  return `${window.taviOrigin || ''}/app.html?native=${platformType()}&client=18#chat`;
}

async function connect18() {
  try {
    const state = await cloud18('state', {});
    if (typeof state.code === 'string' && state.code) {
      if (!setLocal('cloud18', 'on')) return toast(STORAGE_REFUSED);
      return reloadPage();
    }
  } catch {
    // Not signed in yet: the service's own page signs in.
  }
  openAddress(servicePage());
}

function leaveCloud() {
  removeLocal('cloud18');
  reloadPage();
}

// Device mode cannot answer a plain message: offer the cloud, or keep the text as a note.
function cloudChoice() {
  popup(`<h2>Облачный чат</h2>
<p>Для ответа модели нужен интернет. Локальные файлы, заметки и черновик останутся на этом устройстве.</p>
<div class="actions"><button type="button" class="primary" data-act="cloudOpen">Открыть облачный чат</button>
<button type="button" data-act="cloudNote">Сохранить как заметку</button></div>`);
}

// Requests the page makes itself to a relative /api/ address carry the same fields as cloud
// calls, and fail unless the answer is successful JSON.
(() => {
  const plain = window.fetch?.bind(window);
  if (!plain) return;
  const LATER = 'Повтори попытку позже';
  window.fetch = async (input, init) => {
    if (typeof input !== 'string' || !input.startsWith('/api/')) return plain(input, init);
    const action = input.slice(5).split(/[?#]/)[0];
    let options = init;
    if (typeof init?.body === 'string') {
      let parsed;
      try { parsed = JSON.parse(init.body); } catch { parsed = undefined; }
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) options = { ...init, body: JSON.stringify(requestFields(parsed, action)) };
    }
    const response = await plain(input, options);
    let value;
    try { value = JSON.parse(await response.clone().text()); } catch { value = undefined; }
    if (response.status === 403 && value?.locked69 === true) window.lock69?.();
    if (!value || typeof value !== 'object' || !response.ok) throw new Error(value?.error ? String(value.error) : LATER);
    return response;
  };
})();
