/*
 * Drives the tray menu, the global hotkeys and the text grab on a test desk and compares the shell
 * requests they log, often in exact order. Work meant for another thread is only queued by the
 * desk; click() runs that queue itself, so its results are in the log when it returns.
 */
#include "host/tray.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "host/hooks.h"

using namespace host;
using Strings = std::vector<std::string>;

namespace {

struct TrayDesk : Desk {
  TrayDesk() {
    build(MAIN);
    build(QUICK);
    build(STUDIO);
    // The show and quiet tests look for this position in the move request, which proves that the
    // mascot returns to where it stood.
    win(MASCOT).position = {1762, 882};
  }
  Strings click(const std::string& id) {
    // The menu is built on the first click only, and the log is cleared afterwards so that
    // building it leaves no trace in the result. Set the login item's state before that click.
    if (shell.tray.empty()) tray(app);
    shell.clear_log();
    shell.tray_click(id);
    // Indexing rechecks the size each round, so work queued by a running item is run too.
    for (size_t i = 0; i < threads.size(); ++i) threads[i]();  // threads the item started
    threads.clear();
    return shell.log;
  }
};

}  // namespace

TEST(Tray, TheMenuInItsOrderWithItsLabels) {
  TrayDesk d;
  d.shell.login_item = true;
  ASSERT_TRUE(platform::ok(tray(d.app)));
  Strings rows;
  // Each row starts with its kind: in the expected list 1 marks the two items that can be ticked,
  // 2 a heading without an id, and 3 a row with neither id nor label.
  for (const auto& t : d.shell.tray)
    rows.push_back(std::to_string(t.kind) + " " + t.id + " " + t.label + (t.checked ? " ✓" : ""));
  EXPECT_EQ(rows,
            (Strings{"0 chat Открыть чат", "0 look Студия Тави", "2  Инструменты", "0 quick Быстрый вопрос",
                     "0 grab Текст из приложения · Alt Shift X", "3  ", "2  Управление", "0 show Показать Тави в углу",
                     "0 hide Скрыть маскота", "0 center Вернуть маскота в центр", "1 quiet Не беспокоить",
                     "1 boot Запускать при входе ✓", "3  ", "0 quit Завершить работу Тави"}));
  EXPECT_EQ(d.shell.tray_tooltip, "Тави AI");
  TrayDesk unreadable;
  unreadable.shell.login_item = std::nullopt;
  tray(unreadable.app);
  EXPECT_EQ(unreadable.shell.tray_checked("boot"), false);
}

TEST(Tray, EveryItemDoesWhatItSays) {
  TrayDesk d;
  EXPECT_EQ(d.click("chat").front(), "unminimize main");
  EXPECT_EQ(d.click("look").back(), "focus appearance");
  EXPECT_EQ(d.click("quick").back(), std::string("eval quick: ") + hooks::focus_ask);
  d.win(MASCOT).visible = false;
  auto show = d.click("show");
  EXPECT_EQ(show.back(), "show mascot");
  EXPECT_NE(std::find(show.begin(), show.end(), "move mascot 1762,882"), show.end());
  auto center = d.click("center");
  EXPECT_EQ(center.back(), "show mascot");
  // Unlike "show", centering sends no move request with the remembered position.
  EXPECT_TRUE(d.shell.requests("move").empty());
  d.build(STUDIO);
  // The studio window is closed first, and the mascot's page is paused before its window is
  // hidden.
  EXPECT_EQ(d.click("hide"),
            (Strings{"destroy appearance", std::string("eval mascot: ") + hooks::pause_mascot, "hide mascot"}));
  EXPECT_EQ(d.click("quit"), Strings{"quit"});
  d.desktop.selection = {platform::SelectedText::found, "x"};
  EXPECT_EQ(d.click("grab").back(), std::string("eval quick: ") + hooks::selection + " <- \"x\"");
}

TEST(Tray, QuietTellsThePagesAndHidesOrBringsBackTheMascot) {
  TrayDesk d;
  auto on = d.click("quiet");
  // The pages hear about the change before any window is touched; then come the same three steps
  // as for "hide". Switching back keeps this order, so the first three entries are compared
  // exactly.
  EXPECT_EQ(on, (Strings{std::string("eval main: ") + hooks::quiet + " <- true",
                         std::string("eval quick: ") + hooks::quiet + " <- true",
                         std::string("eval mascot: ") + hooks::quiet + " <- true", "destroy appearance",
                         std::string("eval mascot: ") + hooks::pause_mascot, "hide mascot"}));
  EXPECT_FALSE(d.win(MASCOT).visible);
  auto off = d.click("quiet");
  EXPECT_EQ(Strings(off.begin(), off.begin() + 3),
            (Strings{std::string("eval main: ") + hooks::quiet + " <- false",
                     std::string("eval quick: ") + hooks::quiet + " <- false",
                     std::string("eval mascot: ") + hooks::quiet + " <- false"}));
  EXPECT_TRUE(d.win(MASCOT).visible);
  EXPECT_NE(std::find(off.begin(), off.end(), "move mascot 1762,882"), off.end());
}

TEST(Tray, StartAtLoginShowsTheRealStateAfterEveryClick) {
  // The tick is written after every click, even when nothing was changed, and follows the
  // resulting state and not the wish: if enabling fails, it stays off. No value in "before" means
  // that the state cannot be read, and then no change is attempted.
  struct Case {
    const char* name;
    std::optional<bool> before;
    bool fails;
    Strings log;
    bool shown;
  } cases[] = {
      {"off: turned on", false, false, {"login-item on", "tray-check boot true"}, true},
      {"on: turned off", true, false, {"login-item off", "tray-check boot false"}, false},
      {"off, and enabling fails", false, true, {"login-item on", "tray-check boot false"}, false},
      {"unreadable: nothing changes, unchecked", std::nullopt, false, {"tray-check boot false"}, false},
  };
  for (const auto& c : cases) {
    TrayDesk d;
    d.shell.login_item = c.before;
    d.shell.login_item_fails = c.fails;
    EXPECT_EQ(d.click("boot"), c.log) << c.name;
    EXPECT_EQ(d.shell.tray_checked("boot"), c.shown) << c.name;
  }
}

TEST(Hotkeys, RegisteredInOrderDespiteATakenOneAndActOnPressOnly) {
  TrayDesk d;
  // The taken combination is still tried and logged, and its failure must not stop the one after
  // it.
  d.shell.taken_hotkeys = {"Alt+Space"};
  register_hotkeys(d.app);
  EXPECT_EQ(d.shell.requests("hotkey"), (Strings{"hotkey Alt+Shift+X", "hotkey Alt+Space", "hotkey Alt+Shift+Space"}));
  ASSERT_EQ(d.shell.hotkeys.count("Alt+Shift+Space"), 1u);
  d.shell.clear_log();
  // The argument tells a press (true) from a release (false).
  d.shell.hotkeys["Alt+Shift+Space"](false);
  EXPECT_TRUE(d.shell.log.empty());
  d.shell.hotkeys["Alt+Shift+Space"](true);
  EXPECT_EQ(d.shell.requests("show"), Strings{"show quick"});
  d.shell.clear_log();
  d.shell.hotkeys["Alt+Shift+Space"](true);  // focused and visible now: hides
  EXPECT_EQ(d.shell.log, (Strings{std::string("eval quick: ") + hooks::stop_recording, "hide quick"}));
  d.shell.hotkeys["Alt+Shift+X"](true);
  EXPECT_EQ(d.threads.size(), 1u);  // the grab runs on its own thread
}

TEST(TextGrab, DeliversTheSelectionTrimmedAndCapped) {
  std::string cyr;
  for (int i = 0; i < 20000; ++i) cyr += "я";
  // A found selection wins over the primary one, which is used only when no accessible selection
  // exists. The expected text is a quoted script literal, so the quote and the U+2028 line
  // separator appear escaped.
  struct Case {
    const char* name;
    platform::SelectedText found;
    std::optional<std::string> primary;
    std::string delivered;
  } cases[] = {
      {"a selection", {platform::SelectedText::found, "  привет\n"}, "other", "\"привет\""},
      {"a password field: nothing, not even the primary selection",
       {platform::SelectedText::password, ""},
       "secret",
       "\"\""},
      {"no accessible selection: the primary selection", {}, " из PRIMARY ", "\"из PRIMARY\""},
      {"nothing at all", {}, std::nullopt, "\"\""},
      {"20 000 characters: the first 11 000",
       {platform::SelectedText::found, cyr},
       std::nullopt,
       "\"" + cyr.substr(0, 22000) + "\""},
      {"quotes and a script end",
       {platform::SelectedText::found, "a\"</script>\u2028b"},
       std::nullopt,
       "\"a\\\"</script>\\u2028b\""},
  };
  for (const auto& c : cases) {
    TrayDesk d;
    d.desktop.selection = c.found;
    d.shell.primary_text = c.primary;
    grab_text(d.app);
    // Exactly one delivery per grab, even of an empty text, and the quick window is shown in every
    // case.
    EXPECT_EQ(d.shell.requests(std::string("eval quick: ") + hooks::selection),
              Strings{std::string("eval quick: ") + hooks::selection + " <- " + c.delivered})
        << c.name;
    EXPECT_TRUE(d.win(QUICK).visible) << c.name;
  }
  // Trimming covers Unicode spaces too, here a no-break space in front and an ideographic space
  // behind.
  EXPECT_EQ(clip_selection(" \t\u00a0текст\u3000"), "текст");
  // An invalid byte becomes U+FFFD, which is ef bf bd in UTF-8. The literals are split because a
  // "b" straight after the escape would be read as another hex digit.
  EXPECT_EQ(clip_selection("a\xff"
                           "b"),
            "a\xef\xbf\xbd"
            "b");
}
