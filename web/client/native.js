// Platform glue: what the page does differently inside a desktop or mobile host. A Linux host
// ("linux") is a desktop host and is treated as "win" throughout.
//
// Globals: platformType, taviReveal15, mountNative.

function platformType() {
  const given = window.taviPlatform || new URLSearchParams(location.search).get('native');
  if (given === 'linux') return 'win';
  return ['mac', 'android', 'ios', 'win'].includes(given) ? given : '';
}

(() => {
  const type = platformType();
  if (!type) return;
  const root = document.documentElement;
  const phone = type === 'android' || type === 'ios';
  root.classList.add(type, 'client');
  if (window.taviPlatform === 'linux') root.classList.add('linux');
  if (phone) root.classList.add('phone');
  if (type === 'android') {
    try { window.TaviApi?.postMessage(JSON.stringify({ action: 'power64' })); } catch { /* the shell may not listen */ }
  }
  const sheet = document.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = 'native.css?v=62';
  document.head.append(sheet);
  if (type === 'mac' && getLocal('macGlass15') === null) {
    setLocal('macGlass15', 'yes');
    setTheme('system');
  }

  window.taviReveal15 = () => {
    if (document.getElementById('boot15')) return;
    if (!document.getElementById('work')) return render();
    if (location.hash !== '#chat') {
      location.hash = 'chat';
      return;
    }
    document.querySelector('#composer textarea')?.focus();
  };

  function applyGlass() {
    const glass = type === 'mac' && getLocal('macGlass15') !== 'no';
    root.classList.toggle('glassApp', glass);
    if (type === 'mac') window.taviAppearance15?.(glass ? 'glass' : 'standard');
    document.querySelectorAll('#macStyle [data-glass]').forEach((b) => b.setAttribute('aria-pressed', String((b.dataset.glass === 'yes') === glass)));
  }
  applyGlass();

  function macStyle() {
    const chooser = document.getElementById('themeChooser');
    if (!chooser || document.getElementById('macStyle')) return;
    chooser.insertAdjacentHTML('afterend', `<section id="macStyle"><h3>Стиль приложения</h3><div class="segmented">
<button type="button" data-glass="no">Стандартный</button><button type="button" data-glass="yes">macOS</button></div></section>`);
    document.querySelectorAll('#macStyle [data-glass]').forEach((b) => b.addEventListener('click', () => {
      setLocal('macGlass15', b.dataset.glass);
      applyGlass();
    }));
    applyGlass();
  }

  const tabs = [['chat', 'chat', 'Чат'], ['store', 'grid', 'Навыки'], ['studio', 'palette', 'Студия'], ['settings', 'sliders', 'Настройки']];
  function mobileNav() {
    document.getElementById('mobileNav')?.remove();
    const current = location.hash.slice(1) || 'chat';
    const nav = document.createElement('nav');
    nav.id = 'mobileNav';
    nav.innerHTML = tabs.map(([route, icon, title]) =>
      `<button type="button" data-route="${route}" aria-pressed="${route === current}">${svgIcon(icon, 22)}<span>${title}</span></button>`).join('');
    nav.addEventListener('click', (e) => {
      const route = e.target.closest('[data-route]')?.dataset.route;
      if (!route) return;
      if (route === 'studio') openTaviStudio();
      else location.hash = route;
    });
    document.getElementById('app').append(nav);
  }

  window.mountNative = () => {
    const logo = document.querySelector('#side .logo');
    if (logo) {
      logo.setAttribute('href', '#chat');
      logo.querySelector('img')?.setAttribute('alt', 'В чат');
    }
    if (type === 'mac') macStyle();
    if (phone) mobileNav();
  };
})();
