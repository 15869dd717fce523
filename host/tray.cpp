/*
 * Turns tray clicks and global hotkeys into window operations. The menu table supplies ids that
 * come back through on_menu, and the hotkeys arrive at on_hotkey; both lead to the same chat,
 * quick, reveal and selection calls. The text grab runs on its own thread: it reads the selection,
 * cleans it with clip_selection, opens the quick panel and hands the text to its page.
 */
#include "host/tray.h"

#include <glib.h>

#include <iostream>

#include "host/actions.h"
#include "host/hooks.h"
#include "host/ops.h"
#include "host/windows.h"

namespace host {

namespace {

using K = platform::TrayItem;

// The rows between a submenu and the next end row belong to that submenu. An id has to match a
// branch of on_menu, otherwise the click does nothing.
const platform::TrayItem menu[] = {
    {"chat", "Открыть чат", K::item},
    {"look", "Студия Тави", K::item},
    {"", "Инструменты", K::submenu},
    {"quick", "Быстрый вопрос", K::item},
    {"grab", "Текст из приложения · Alt Shift X", K::item},
    {"", "", K::end},
    {"", "Управление", K::submenu},
    {"show", "Показать Тави в углу", K::item},
    {"hide", "Скрыть маскота", K::item},
    {"center", "Вернуть маскота в центр", K::item},
    {"quiet", "Не беспокоить", K::check},
    {"boot", "Запускать при входе", K::check},
    {"", "", K::end},
    {"quit", "Завершить работу Тави", K::item},
};

const char* const hotkeys[] = {"Alt+Shift+X", "Alt+Space", "Alt+Shift+Space"};

// The pause script is sent while the mascot is still shown, and the studio is hidden along with
// it.
void hide_mascot(App& app) {
  hide_panel(app, STUDIO);
  if (app.shell.exists(MASCOT)) {
    app.shell.eval(MASCOT, hooks::pause_mascot);
    app.shell.hide(MASCOT);
  }
}

void quiet(App& app) {
  bool q = app.shell.tray_checked("quiet").value_or(false);
  for (const char* label : {MAIN, QUICK, MASCOT})
    if (app.shell.exists(label)) app.shell.eval(label, hooks::quiet, q ? "true" : "false");
  if (q) hide_mascot(app);
  else reveal(app, false);
}

// The new setting is the opposite of what the system reports, not of the menu's tick. Reading it
// again afterwards makes the tick show the real state even if the change failed; an unreadable
// state shows as off.
void boot(App& app) {
  auto enabled = app.shell.login_item_enabled();
  if (enabled) app.shell.set_login_item(!*enabled);
  app.shell.set_tray_checked("boot", app.shell.login_item_enabled().value_or(false));
}

}  // namespace

platform::Result<bool> tray(App& app) {
  std::vector<platform::TrayItem> items(std::begin(menu), std::end(menu));
  for (auto& i : items)
    if (i.id == "boot") i.checked = app.shell.login_item_enabled().value_or(false);
  return app.shell.build_tray(items, tray_icon_rgba, "Тави AI", [&app](const std::string& id) { on_menu(app, id); });
}

void on_menu(App& app, const std::string& id) {
  if (id == "chat") chat(app, false);
  else if (id == "look") appearance(app);
  else if (id == "quick") quick(app, false);
  else if (id == "grab") selection(app);
  else if (id == "show") reveal(app, false);
  else if (id == "center") reveal(app, true);
  else if (id == "hide") hide_mascot(app);
  else if (id == "quiet") quiet(app);
  else if (id == "boot") boot(app);
  else if (id == "quit") app.shell.quit();
}

void register_hotkeys(App& app) {
  for (const char* combo : hotkeys) {
    std::string c = combo;
    if (!app.shell.register_hotkey(c, [&app, c](bool pressed) { on_hotkey(app, c, pressed); }))
      std::cerr << "tavi: сочетание " << c << " занято другой программой" << std::endl;
  }
}

// Ignoring the release gives one action per press. Unlike the menu's entry, the two quick-panel
// combinations pass toggle as true.
void on_hotkey(App& app, const std::string& combo, bool pressed) {
  if (!pressed) return;
  if (combo == "Alt+Shift+X") selection(app);
  else quick(app, true);
}

void selection(App& app) {
  spawn_or_die(app, [&app] { grab_text(app); });
}

std::string clip_selection(const std::string& raw) {
  std::string text = raw;
  // The GLib calls below step by character and need valid UTF-8, so broken bytes are replaced
  // first.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    gchar* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
    text = fixed;
    g_free(fixed);
  }
  // Unicode white space at both ends.
  const char* start = text.c_str();
  const char* end = start + text.size();
  while (start < end && g_unichar_isspace(g_utf8_get_char(start))) start = g_utf8_next_char(start);
  while (end > start) {
    const char* prev = g_utf8_prev_char(end);
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  const char* cut = start;
  // The limit counts characters, not bytes, so 11000 Cyrillic letters, 22000 bytes, pass whole.
  // Trimming comes first, so leading blanks do not use it up.
  for (std::size_t n = 0; n < grab_limit && cut < end; ++n) cut = g_utf8_next_char(cut);
  return std::string(start, cut);
}

void grab_text(App& app) {
  // The selection is read before the quick panel opens, so the panel cannot affect what is
  // selected. The primary selection is consulted only when the desktop reports none; another
  // outcome leaves the text empty, and the panel still opens.
  auto found = app.desktop.selected_text(grab_limit);
  std::string text;
  if (found.kind == platform::SelectedText::found) text = found.text;
  else if (found.kind == platform::SelectedText::none) text = app.shell.primary_selection().value_or("");
  text = clip_selection(text);
  quick(app, false);
  if (app.shell.exists(QUICK)) app.shell.eval(QUICK, hooks::selection, js_literal(text));
}

}  // namespace host
