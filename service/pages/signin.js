// The sign-in page: one form that signs in or creates an account, then opens the chat.
(function () {
  'use strict';

  // Where to go once signed in: the chat, with the query and fragment this page was opened
  // with (the desktop host opens "/app.html?native=…&client=…#chat" and expects to come back
  // to it). Shown in place of /app.html it answers '' and the page reloads: going to the
  // same address with a fragment would only scroll.
  function chatAddress(pathname, search, hash) {
    return pathname === '/app.html' ? '' : '/app.html' + (search || '') + (hash || '');
  }

  // What is wrong with the form, or ''.
  function problem(mode, name, password, repeat) {
    const n = name.trim();
    if (!n || !password) return 'Укажи имя и пароль';
    if ([...n].length > 40) return 'Имя — от 1 до 40 знаков';
    if (mode === 'signup') {
      if ([...password].length < 8) return 'Пароль — не короче 8 знаков';
      if (password !== repeat) return 'Пароли не совпадают';
    }
    return '';
  }

  window.taviSignin = { chatAddress, problem };

  function start() {
    const $ = (id) => document.getElementById(id);
    const form = $('auth');
    if (!form) return;
    let mode = 'signin';
    let busy = false;

    function show(next) {
      mode = next;
      $('tabSignin').setAttribute('aria-selected', String(mode === 'signin'));
      $('tabSignup').setAttribute('aria-selected', String(mode === 'signup'));
      $('repeatRow').hidden = mode !== 'signup';
      $('password').autocomplete = mode === 'signup' ? 'new-password' : 'current-password';
      $('submit').textContent = mode === 'signup' ? 'Создать аккаунт' : 'Войти';
      $('status').textContent = '';
    }
    $('tabSignin').addEventListener('click', () => show('signin'));
    $('tabSignup').addEventListener('click', () => show('signup'));

    // Posts to /auth/<path>; signed in, the chat opens, else the error is shown.
    async function enter(path, fields) {
      busy = true;
      $('submit').disabled = true;
      $('device').disabled = true;
      $('status').textContent = '';
      try {
        const res = await fetch('/auth/' + path, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          credentials: 'same-origin',
          body: JSON.stringify(fields),
        });
        let answer = null;
        try {
          answer = await res.json();
        } catch (_) {
          answer = null;
        }
        if (answer && answer.ok) {
          const address = chatAddress(location.pathname, location.search, location.hash);
          if (address) location.replace(address);
          else location.reload();
          return;
        }
        $('status').textContent = (answer && answer.error) || 'Сервер не ответил. Попробуй ещё раз.';
      } catch (_) {
        $('status').textContent = 'Нет связи с сервером';
      }
      busy = false;
      $('submit').disabled = false;
      $('device').disabled = false;
    }

    form.addEventListener('submit', (event) => {
      event.preventDefault();
      if (busy) return;
      const name = $('name').value;
      const password = $('password').value;
      const wrong = problem(mode, name, password, $('repeat').value);
      if (wrong) {
        $('status').textContent = wrong;
        return;
      }
      enter(mode, { name: name.trim(), password });
    });
    $('device').addEventListener('click', () => {
      if (!busy) enter('device', {});
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
