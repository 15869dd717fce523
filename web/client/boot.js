// Runs before every other script of the chat page: the way back from the service's sign-in,
// and the boot screen's fallback when the page never gets to its first render.
//
// Globals: none.
(() => {
  // The service's page sends the user back with ?login=1: from now on this page is in cloud mode.
  if (new URLSearchParams(location.search).has('login')) {
    try { localStorage.setItem('cloud18', 'on'); } catch { /* the next boot stays on the device */ }
    history.replaceState(history.state, '', location.pathname + '#chat');
  }
  const screen = document.getElementById('boot15');
  const retry = screen?.querySelector('button');
  retry?.addEventListener('click', () => location.reload());
  setTimeout(() => {
    if (!screen?.isConnected) return;
    screen.querySelector('p').textContent = 'Не удалось загрузить чат. Проверь подключение.';
    retry.hidden = false;
  }, 12000);
})();
