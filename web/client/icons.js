// Line icons of the chat page, drawn on a 24 × 24 grid and following the text colour.
//
// Globals: svgIcon.
(() => {
  const paths = {
    menu: 'M4 6h16M4 12h16M4 18h16',
    pen: 'M4 20h4L19 9l-4-4L4 16v4zM13.5 6.5l4 4',
    search: 'M11 4a7 7 0 1 0 0 14 7 7 0 1 0 0-14zM16.2 16.2L20 20',
    heart: 'M12 20s-7.5-4.6-7.5-10.2A4.2 4.2 0 0 1 12 7.3a4.2 4.2 0 0 1 7.5 2.5C19.5 15.4 12 20 12 20z',
    tasks: 'M10 6h10M10 12h10M10 18h10M4 6l1.3 1.3L7.8 4.8M4 12l1.3 1.3 2.5-2.5M4 18l1.3 1.3 2.5-2.5',
    folder: 'M3.5 7.5a2 2 0 0 1 2-2h3.8l2 2h7.2a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z',
    grid: 'M4.5 4.5h6v6h-6zM13.5 4.5h6v6h-6zM4.5 13.5h6v6h-6zM13.5 13.5h6v6h-6z',
    laptop: 'M5.5 5.5h13v9.5h-13zM2.5 18.5h19',
    close: 'M6.5 6.5l11 11M17.5 6.5l-11 11',
    chevron: 'M9.5 6l6 6-6 6',
    down: 'M6 9.5l6 6 6-6',
    star: 'M12 3.5l2.5 5.3 5.8.7-4.3 4 1.1 5.8L12 16.4l-5.1 2.9 1.1-5.8-4.3-4 5.8-.7z',
    sliders: 'M4 7h9M17 7h3M4 17h3M11 17h9M15 5v4M9 15v4',
    user: 'M12 12a4 4 0 1 0 0-8 4 4 0 1 0 0 8zM4.5 20.5a7.5 7.5 0 0 1 15 0',
    logout: 'M14 4.5h4.5v15H14M10 8l-4 4 4 4M6 12h10',
    chat: 'M4.5 5.5h15v10.5H10l-5.5 4z',
    cloud: 'M7.5 18.5h9.5a4 4 0 0 0 .6-8A6 6 0 0 0 6.2 9.8a4.4 4.4 0 0 0 1.3 8.7z',
    bookmark: 'M6.5 4.5h11v15.5L12 16l-5.5 4z',
    clock: 'M12 3.5a8.5 8.5 0 1 0 0 17 8.5 8.5 0 1 0 0-17zM12 7.5V12l3 3',
    shield: 'M12 3.5l7.5 3v5.5c0 4.3-3.2 7.6-7.5 8.5-4.3-.9-7.5-4.2-7.5-8.5V6.5z',
    help: 'M12 3.5a8.5 8.5 0 1 0 0 17 8.5 8.5 0 1 0 0-17zM9.6 9.6a2.5 2.5 0 1 1 3.4 2.3c-.6.3-1 .9-1 1.6v.5M12 17v.1',
    doc: 'M7 3.5h7l4.5 4.5v12.5H7zM14 3.5V8h4.5',
    restore: 'M4.5 12a7.5 7.5 0 1 0 2.2-5.3M4.5 4.5v4h4',
    flag: 'M5.5 20.5v-16h11l-2 4 2 4h-11',
    chart: 'M5 19.5v-8M10 19.5v-14M15 19.5v-6M20 19.5v-10',
    link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
    transfer: 'M4.5 8.5h13l-3-3M19.5 15.5h-13l3 3',
    phone: 'M8 3.5h8v17H8zM11 17.5h2',
    sparkles: 'M12 4l1.8 4.6L18.5 10l-4.7 1.6L12 16l-1.8-4.4L5.5 10l4.7-1.4zM18.5 15.5l.8 2 2 .7-2 .8-.8 2-.8-2-2-.8 2-.7z',
    palette: 'M12 3.5a8.5 8.5 0 0 0 0 17c1.2 0 1.8-.9 1.5-1.9-.4-1.2.4-2.1 1.6-2.1h2.1a3.3 3.3 0 0 0 3.3-3.4C20.5 7.2 16.7 3.5 12 3.5zM7.8 11.5v.1M10 7.8v.1M14.3 7.8v.1',
    download: 'M12 4v11M7.5 10.5L12 15l4.5-4.5M5 19.5h14',
    lightning: 'M13.5 3.5L5.5 13.5h6l-1 7 8-10h-6z',
    layers: 'M12 4l8.5 4.5L12 13 3.5 8.5zM3.5 12.5L12 17l8.5-4.5M3.5 16.5L12 21l8.5-4.5',
    megaphone: 'M4 10v4h3l8 4.5v-13L7 10zM7 14l1.5 5.5h2.5L10 15M18 9.5a3 3 0 0 1 0 5',
    sun: 'M12 8a4 4 0 1 0 0 8 4 4 0 1 0 0-8zM12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6L7 7M17 17l1.4 1.4M5.6 18.4L7 17M17 7l1.4-1.4',
    cap: 'M2.5 9.5L12 5l9.5 4.5L12 14zM6.5 11.5V16c1.5 1.5 3.5 2.2 5.5 2.2s4-.7 5.5-2.2v-4.5M21.5 9.5v5',
    globe: 'M12 3.5a8.5 8.5 0 1 0 0 17 8.5 8.5 0 1 0 0-17zM3.5 12h17M12 3.5c2.3 2.4 3.4 5.2 3.4 8.5s-1.1 6.1-3.4 8.5c-2.3-2.4-3.4-5.2-3.4-8.5S9.7 5.9 12 3.5z',
    wallet: 'M4.5 7.5h14a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-14A1.5 1.5 0 0 1 3 18V6a1.5 1.5 0 0 1 1.5-1.5H16v3M15.5 13.5h.1',
    calculator: 'M6 3.5h12v17H6zM8.5 6.5h7v3h-7zM9 13h.1M12 13h.1M15 13h.1M9 16.5h.1M12 16.5h.1M15 16.5h.1',
  };

  // An inline SVG of the named icon; an unknown name draws nothing.
  window.svgIcon = (name, size = 20) => {
    const d = paths[name];
    if (!d) return '';
    return `<svg class="icon" viewBox="0 0 24 24" width="${size}" height="${size}" aria-hidden="true" focusable="false">` +
      `<path d="${d}" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/></svg>`;
  };
})();
