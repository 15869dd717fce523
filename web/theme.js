// The shared theme classes of the mascot, the quick panel and the studio.
//
// Globals: applyTheme.
(() => {
  'use strict';
  const root = document.documentElement;
  const query = (q) => (window.matchMedia ? window.matchMedia(q) : null);
  const dark = query('(prefers-color-scheme: dark)');
  const contrast = query('(prefers-contrast: more)');
  const clearer = query('(prefers-reduced-transparency: reduce)');

  function read(key) {
    try { return localStorage.getItem(key); } catch { return null; }
  }

  function mark(button, on) {
    button.classList.toggle('on', on);
    button.setAttribute('aria-pressed', String(on));
  }

  function applyTheme() {
    const mode = read('interface8') || 'auto';
    root.classList.toggle('windows', !!window.taviWindows);
    root.classList.toggle('mono', mode === 'mono' || (mode === 'auto' && !!dark?.matches));
    root.classList.toggle('opaque', !!clearer?.matches || !!contrast?.matches || read('clear8') === 'off');
    root.classList.toggle('silverPet', read('silverPet') === 'on');
    // Only the studio has these controls.
    document.querySelectorAll('#scheme [data-value]').forEach((b) => mark(b, b.dataset.value === mode));
    const silver = document.getElementById('silverPet');
    if (silver) mark(silver, read('silverPet') === 'on');
    const clear = document.getElementById('clear8');
    if (clear) mark(clear, read('clear8') !== 'off');
  }

  window.applyTheme = applyTheme;
  window.addEventListener('storage', applyTheme);
  for (const q of [dark, contrast, clearer]) q?.addEventListener?.('change', applyTheme);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') document.body?.classList.add('keys12');
  }, true);
  document.addEventListener('pointerdown', () => document.body?.classList.remove('keys12'), true);
  applyTheme();
})();
