// The text of a web search result, shared by the chat page and the quick panel.
//
// Globals: format57.
(() => {
  'use strict';
  function format57(data) {
    if (!data || !Array.isArray(data.rows)) return 'Для поиска войди в облачный чат.';
    const rows = data.rows.filter((r) => r && typeof r === 'object');
    const head = String(data.source ?? '') + ' · ' + rows.length;
    if (!rows.length) return head + '\n\nСовпадений нет. Попробуй уточнить запрос.';
    return head + '\n\n' + rows.map((r) => [r.title, r.snippet, r.url].map((x) => String(x ?? '')).join('\n')).join('\n\n');
  }
  window.format57 = format57;
})();
