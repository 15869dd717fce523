// The chat page's shell: hash routes, the sidebar with its profile dock, the workspace bar, the
// render pipeline, and the start of the boot. The contents of the routes come from the scripts
// that own them; a route whose script is not on the page shows a short note.
//
// Globals: ROUTES, routeOf, render.

const ROUTES = ['store', 'mine', 'integrations', 'profile', 'companion', 'projects', 'settings', 'chat', 'sales'];

// The route a hash shows, and the hash that replaces it when it is not the route's own.
function routeOf(hash) {
  const name = String(hash ?? '').replace(/^#/, '');
  if (name === '') return ['chat', null];
  if (name === 'tools' || name === 'kits') return ['store', 'store'];
  if (name === 'integrations' || !ROUTES.includes(name)) return ['chat', 'chat'];
  return [name, null];
}

(() => {
  const root = document.documentElement;
  const narrow = window.matchMedia?.('(max-width: 950px)');
  const still = window.matchMedia?.('(prefers-reduced-motion: reduce)');

  // The route's view: the owning function with its argument, and the title of its placeholder.
  const VIEWS = {
    chat: ['chatPage'],
    store: ['market', 'store', 'Навыки'],
    mine: ['market', 'mine', 'Мои навыки'],
    companion: ['companionPage', undefined, 'Моя Тави'],
    projects: ['projectPage', undefined, 'Проекты'],
    settings: ['settingsPage', undefined, 'Настройки'],
    profile: ['profilePage', undefined, 'Профиль'],
    sales: ['salesPage', undefined, 'Прибыль на маркетплейсах'],
  };

  const safeImage = (src) => typeof src === 'string' && /^(https:|data:image\/|blob:)/i.test(src);

  function avatar(size) {
    const src = account.identity?.avatar;
    if (safeImage(src)) return `<img class="avatar" src="${esc(src)}" alt="" width="${size}" height="${size}">`;
    return `<span class="avatar letter" aria-hidden="true">${esc((shownName().trim()[0] || 'Т').toUpperCase())}</span>`;
  }

  // The threads of the open project (personal ones outside projects), newest first: each
  // with its index in db.chats, its title and whether it is the open one.
  function threadRows() {
    const rows = [];
    db.chats.forEach((thread, i) => {
      const first = thread[0];
      if (!Array.isArray(first) || (first[5] || '') !== projectId) return;
      const title = (typeof first[0] === 'string' && first[0].trim()) ? first[0].trim().slice(0, 85)
        : (Array.isArray(first[3]) && first[3][0]?.name) || 'Вложение';
      rows.push({ thread, i, title, chosen: thread === chat });
    });
    return rows;
  }

  const threadHtml = ({ i, title, chosen }) =>
    `<button type="button" class="thread${chosen ? ' chosen' : ''}" data-act="openChat" data-i="${i}"${chosen ? ' aria-current="true"' : ''}>${esc(title)}</button>`;
  const NO_THREADS = '<p class="none">Здесь появятся твои диалоги</p>';
  // The list shows the newest threads a page at a time, with the open one always among them:
  // every listed row costs the page some kilobytes however long the workspace grows, and
  // hardly anyone scrolls past the first hundred. Scrolling near its end lists the next page.
  const LIST_PAGE = 100;
  const MORE = '<button type="button" class="more" data-act="moreThreads">Показать ещё</button>';

  // The rows a render lists: a page, or up to the open thread where it lies further down.
  function listedRows(rows) {
    const chosen = rows.findIndex((r) => r.chosen);
    return rows.slice(0, Math.max(LIST_PAGE, Math.ceil((chosen + 1) / LIST_PAGE) * LIST_PAGE));
  }

  function threadList(rows, more) {
    return rows.length ? rows.map(threadHtml).join('') + (more ? MORE : '') : NO_THREADS;
  }

  function link(route, icon, label, current) {
    const on = current === route || (route === 'store' && current === 'mine');
    return `<a href="#${route}" class="${on ? 'chosen' : ''}"${on ? ' aria-current="page"' : ''}>${svgIcon(icon)}<span>${label}</span></a>`;
  }

  // The sidebar in three parts: what is above the thread list, the rows, the profile dock.
  function sideParts(route) {
    const project = projectId && Array.isArray(db.projects) ? db.projects.find((p) => p?.id === projectId) : null;
    const jobs = Number(window.runningJobs?.()) || 0;
    const leave = !account.device && !account.guest && signed18;
    const head = `<a class="logo" href="/"><img src="tavi.svg" alt="На главную" width="30" height="30"><span>Тави AI</span></a>
<nav class="sideNav">
<button type="button" data-act="newChat">${svgIcon('pen')}<span>Новый чат</span></button>
${typeof window.chatSearch === 'function' ? `<button type="button" data-act="search">${svgIcon('search')}<span>Поиск</span></button>` : ''}
${link('companion', 'heart', 'Моя Тави', route)}
${typeof window.workDesk === 'function' ? `<button type="button" data-act="tasks">${svgIcon('tasks')}<span>Задачи</span>${jobs ? `<b class="count">${jobs}</b>` : ''}</button>` : ''}
${link('projects', 'folder', 'Проекты', route)}
${link('store', 'grid', 'Навыки', route)}
${typeof window.salesPage === 'function' ? link('sales', 'chart', 'Продажи', route) : ''}
</nav>
${project ? `<div class="projectHead">${typeof window.projectEdit === 'function' ? `<button type="button" class="projectName" data-project55="edit" data-id="${esc(project.id)}" title="Материалы проекта">${esc(project.name)}</button>` : `<span>${esc(project.name)}</span>`}<button type="button" data-act="leaveProject" aria-label="Закрыть проект">${svgIcon('close', 16)}</button></div>` : '<h2 class="caption">Недавние</h2>'}
${signed18 ? `<button type="button" class="deviceMode" data-act="leaveCloud">${svgIcon('laptop')}<span>На устройстве</span></button>` : ''}`;
    const dockHtml = `<div id="dock">
<div id="dockMenu" role="menu" hidden>
<a role="menuitem" href="#profile">${svgIcon('user', 18)}<span>Профиль</span></a>
<a role="menuitem" href="#settings">${svgIcon('sliders', 18)}<span>Настройки</span></a>
<button type="button" role="menuitem" data-act="studio">${svgIcon('palette', 18)}<span>Студия Тави</span></button>
${leave ? `<a role="menuitem" href="${esc(window.taviOrigin || '')}/signout-with-chatgpt?return_to=%2F" data-act="signOut">${svgIcon('logout', 18)}<span>Выйти</span></a>` : ''}
</div>
<button type="button" id="dockButton" data-act="dock" aria-haspopup="menu" aria-expanded="false">${avatar(32)}<span class="name">${esc(shownName())}</span>${svgIcon('down', 16)}</button>
</div>`;
    const all = threadRows();
    const rows = listedRows(all);
    return { head, rows, more: rows.length < all.length, dock: dockHtml };
  }

  function sidebar(parts) {
    return `<aside id="side">\n${parts.head}\n<nav id="threads" aria-label="Диалоги">${threadList(parts.rows, parts.more)}</nav>\n${parts.dock}\n</aside>`;
  }

  function bar(route) {
    const tools = route === 'chat'
      ? (signed18
        ? `<button type="button" class="modelButton" data-act="models">${typeof window.activeModel === 'function' ? window.activeModel() : 'Модель'}</button>`
        : `<button type="button" class="modelButton" data-act="connect">${svgIcon('cloud', 18)}<span>В облачный чат</span></button>`) +
        `<button type="button" class="iconButton" data-act="newChat" aria-label="Новый чат" title="Новый чат">${svgIcon('pen')}</button>`
      : `<a class="toChat" href="#chat">${svgIcon('chat', 18)}<span>В чат</span></a>`;
    return `<header class="bar"><button type="button" class="iconButton" data-act="toggleSide" aria-label="Меню">${svgIcon('menu')}</button>${tools}</header>`;
  }

  // Until the settings page is on the page: the hub, the studio and the theme.
  function settingsBasics() {
    const theme = [['system', 'Системная'], ['light', 'Светлая'], ['dark', 'Тёмная']].map(([v, label]) =>
      `<button type="button" data-theme-choice="${v}" aria-pressed="${(pref.theme || 'system') === v}">${label}</button>`).join('');
    return `<section class="page"><div class="pageHead"><h1>Настройки</h1><a class="toChat" href="#chat">В чат</a></div>
<h3>Моя Тави</h3><div class="rows">
<button type="button" class="hubRow" data-act="hub">${svgIcon('star')}<span>Центр Тави<small>Устройства, история и документы</small></span>${svgIcon('chevron', 18)}</button>
<button type="button" class="hubRow" data-act="studio">${svgIcon('palette')}<span>Студия Тави<small>Цвет, материал, размер и поведение</small></span>${svgIcon('chevron', 18)}</button></div>
<section id="themeChooser"><h3>Оформление</h3><div class="segmented">${theme}</div></section>
${typeof window.deleteChats === 'function' ? `<h3>Данные</h3><div class="rows"><button type="button" class="hubRow" data-act="deleteChats">${svgIcon('close')}<span>Удалить историю и вложения<small>Чаты и файлы доступны в этом браузере. При очистке данных сайта они удаляются.</small></span></button></div>` : ''}</section>`;
  }

  function missing(title) {
    return `<section class="page"><div class="pageHead"><h1>${esc(title)}</h1></div><p class="note">Этот раздел появится в следующей версии Тави.</p><a class="toChat" href="#chat">В чат</a></section>`;
  }

  function pane(route) {
    const [fn, arg, title] = VIEWS[route];
    const view = window[fn];
    if (typeof view === 'function') return view(arg);
    if (route === 'settings') return settingsBasics();
    return missing(title);
  }

  // The page's frame is drawn whole once; later renders bring the sidebar and the bar to what
  // a whole redraw would draw by replacing only the parts that changed, since the engine keeps
  // memory from every page it replaced and the thread list grows with every thread.
  let drawn = null;
  // The thread each row of the list stands for, to keep the rows of threads still listed.
  const rowThread = new WeakMap();

  function parse(html) {
    const t = document.createElement('template');
    t.innerHTML = html;
    return t.content.firstChild;
  }

  function paintRows(list, rows, more) {
    if (!rows.length) {
      if (list.childNodes.length !== 1 || !list.firstChild.matches?.('p.none')) list.innerHTML = NO_THREADS;
      return;
    }
    const wanted = new Set(rows.map((r) => r.thread));
    const have = new Map();
    // The button stays where it is, last, and so keeps the focus a click on it gave.
    const kept = more ? list.querySelector(':scope > .more') : null;
    for (const node of [...list.childNodes]) {
      if (node === kept) continue;
      const thread = rowThread.get(node);
      if (thread && wanted.has(thread) && !have.has(thread)) have.set(thread, node);
      else node.remove();
    }
    let at = list.firstChild;
    for (const row of rows) {
      let b = have.get(row.thread);
      if (b) {
        const cls = row.chosen ? 'thread chosen' : 'thread';
        if (b.className !== cls) b.className = cls;
        if (b.dataset.i !== String(row.i)) b.dataset.i = String(row.i);
        if (!row.chosen) b.removeAttribute('aria-current');
        else if (b.getAttribute('aria-current') !== 'true') b.setAttribute('aria-current', 'true');
        if (b.textContent !== row.title) b.textContent = row.title;
      } else {
        b = parse(threadHtml(row));
        rowThread.set(b, row.thread);
      }
      if (b === at) at = at.nextSibling;
      else list.insertBefore(b, at);
    }
    if (more && list.lastChild !== kept) list.append(kept || parse(MORE));
  }

  // The next page of the list, below the rows already listed.
  function moreThreads() {
    const list = document.getElementById('threads');
    if (!list?.querySelector(':scope > .more')) return;
    const all = threadRows();
    const listed = list.querySelectorAll(':scope > .thread').length + LIST_PAGE;
    paintRows(list, all.slice(0, listed), listed < all.length);
  }

  // The kept parts seen scrolled away from their top, from their scroll events, where the
  // page is laid out already.
  const scrolled = new WeakSet();
  document.addEventListener('scroll', (e) => {
    const el = e.target;
    if (el.id !== 'threads' && el.id !== 'pane') return;
    if (el.scrollTop) scrolled.add(el);
    else scrolled.delete(el);
    if (el.id === 'threads' && el.scrollTop + 2 * el.clientHeight >= el.scrollHeight) moreThreads();
  }, true);
  function unscroll(el) {
    if (!scrolled.has(el)) return;
    scrolled.delete(el);
    el.scrollTop = 0;
  }

  // A part kept in place holds no focus, as a new one would not.
  function settle(el) {
    if (el.contains(document.activeElement)) document.activeElement.blur();
  }

  function frame(app, route) {
    const parts = sideParts(route);
    const top = bar(route);
    const side = document.getElementById('side');
    const work = document.getElementById('work');
    const whole = !drawn || side?.parentNode !== app || work?.parentNode !== app || !document.getElementById('shade') ||
      !side.querySelector(':scope > #threads') || !side.querySelector(':scope > #dock') ||
      !work.querySelector(':scope > .bar') || !document.getElementById('pane');
    if (whole) {
      app.innerHTML = `<div id="shade" data-act="toggleSide"></div>${sidebar(parts)}<section id="work" data-route="${route}">${top}<main id="pane"></main></section>`;
      const buttons = app.querySelectorAll('#threads > .thread');
      parts.rows.forEach((r, k) => rowThread.set(buttons[k], r.thread));
    } else {
      for (const node of [...app.childNodes]) if (node !== side && node !== work && node.id !== 'shade') node.remove();
      side.removeAttribute('class');
      const list = side.querySelector(':scope > #threads');
      if (parts.head !== drawn.head) {
        while (side.firstChild !== list) side.firstChild.remove();
        side.insertAdjacentHTML('afterbegin', `\n${parts.head}\n`);
      }
      paintRows(list, parts.rows, parts.more);
      // A new list would show its top, and the menu of a new dock is closed. Setting a scroll
      // position lays the page out, so only a list seen scrolled is set.
      unscroll(list);
      const dock = side.querySelector(':scope > #dock');
      if (parts.dock !== drawn.dock) dock.outerHTML = parts.dock;
      else {
        document.getElementById('dockMenu').hidden = true;
        document.getElementById('dockButton').setAttribute('aria-expanded', 'false');
      }
      settle(side);
      for (const node of [...work.childNodes]) if (!node.matches?.('.bar, #pane')) node.remove();
      const stays = route === 'chat' && work.dataset.route === 'chat';
      work.dataset.route = route;
      const header = work.querySelector(':scope > .bar');
      if (top !== drawn.bar) header.outerHTML = top;
      else settle(header);
      // The chat view keeps what it can of itself (its page function says what); other
      // routes are drawn in a new pane.
      const old = document.getElementById('pane');
      if (stays && old.attributes.length === 1 && old.querySelector(':scope > #chat68')) unscroll(old);
      else {
        const body = document.createElement('main');
        body.id = 'pane';
        old.replaceWith(body);
      }
    }
    drawn = { head: parts.head, dock: parts.dock, bar: top };
  }

  let shownHash = null;
  let first = true;

  function render() {
    window.revokeShown?.();
    window.closeSelect?.();
    window.stopReveal?.();
    closeModal();
    const [route, replacement] = routeOf(location.hash);
    if (replacement) history.replaceState(history.state, '', '#' + replacement);
    shownHash = location.hash;
    const app = document.getElementById('app');
    app.hidden = false;
    frame(app, route);
    const body = document.getElementById('pane');
    try {
      const html = pane(route);
      if (typeof html === 'string') body.innerHTML = html;
    } catch (e) {
      body.innerHTML = missing(VIEWS[route][2] || 'Чат');
      toast(e?.message || 'Не удалось показать раздел');
    }
    document.getElementById('boot15')?.remove();
    if (first) {
      first = false;
      // The boot's length, for the benchmark.
      try { performance.mark('tavi-first-render'); } catch { /* no user timing here */ }
    }
    window.mountNative?.();
    // Before the chat view is wired: the view goes to its end with the button above the rows.
    window.searchButton?.();
    window.wireChat?.();
    window.customSelect?.();
    window.wireAttachments?.();
    window.mountFriend?.();
    window.updateOffer?.();
    if (!window.releaseNotice?.()) window.welcomeNotice?.();
    window.decorate68?.();
  }

  const newChat = () => window.start();

  function toggleSide() {
    const side = document.getElementById('side');
    const coming = root.classList.contains('open');
    root.classList.toggle('open');
    if (side && coming && !narrow?.matches && !still?.matches) {
      side.classList.remove('slideIn');
      void side.offsetWidth;
      side.classList.add('slideIn');
    }
  }

  function dock(open) {
    const menu = document.getElementById('dockMenu');
    if (!menu) return;
    menu.hidden = open === undefined ? !menu.hidden : !open;
    document.getElementById('dockButton')?.setAttribute('aria-expanded', String(!menu.hidden));
  }

  const ACTIONS = {
    newChat,
    search: () => window.chatSearch?.(),
    tasks: () => window.workDesk?.(),
    leaveProject: () => {
      if (typeof window.enterProject === 'function') return window.enterProject('');
      projectId = '';
      newChat();
    },
    leaveCloud,
    toggleSide,
    dock: () => dock(),
    studio: () => { dock(false); openTaviStudio(); },
    hub: () => taviCenter(),
    deleteChats: () => window.deleteChats?.(),
    connect: () => connect18(),
    models: () => window.modelsMenu?.(),
    openChat: (el) => window.openChat(Number(el.dataset.i)),
    moreThreads,
    cloudOpen: () => { closeModal(); connect18(); },
    cloudNote: () => keepAsNote(),
    closeModal: () => closeModal(),
    signOut: () => {
      removeSession('taviPass69');
      removeSession('trash68:' + dbKey);
      removeSession('taviResume');
    },
  };

  document.addEventListener('click', (e) => {
    const target = e.target.closest?.('[data-act]');
    const act = target && ACTIONS[target.dataset.act];
    if (!act) return;
    if (target.tagName !== 'A') e.preventDefault();
    act(target, e);
  });
  document.addEventListener('click', (e) => {
    const choice = e.target.closest?.('[data-theme-choice]');
    if (choice) setTheme(choice.dataset.themeChoice);
  });
  document.addEventListener('pointerdown', (e) => {
    if (!e.target.closest?.('#dock')) dock(false);
  });
  document.addEventListener('keydown', (e) => {
    const work = document.getElementById('work');
    if (e.key === 'Escape') {
      if (!document.getElementById('dockMenu')?.hidden) {
        dock(false);
        document.getElementById('dockButton')?.focus();
      } else if (narrow?.matches && root.classList.contains('open') && !window.dialogOpen()) {
        root.classList.remove('open');
      }
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k' && work && !document.getElementById('app').hidden && !window.dialogOpen()) {
      e.preventDefault();
      window.chatSearch?.();
    }
  });
  window.addEventListener('hashchange', () => location.hash !== shownHash && render());

  window.render = render;

  // The composer's tool and text survive a page switch in this tab.
  const kept = readJson('tavi', null, true);
  if (Array.isArray(kept)) {
    if (Number.isInteger(kept[0])) selected = kept[0];
    if (typeof kept[1] === 'string') draft = kept[1];
  }
  removeSession('tavi');
  boot();
})();
