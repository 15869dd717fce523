/*
 * Checks how the host shows, places, hides and closes its windows. Each test sets window and
 * monitor state on a Desk, runs one operation and compares the shell's log of requests, usually in
 * full, so an extra or reordered request fails too. An entry in the shell's failing set makes the
 * request or query of that name fail. Work meant for another thread is collected in threads and
 * runs when a test calls it, which lets a test change the state in between.
 */
#include "host/ops.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "host/hooks.h"

using namespace host;
using platform::Monitor;
using platform::Point;
using platform::Size;
using Strings = std::vector<std::string>;

// One placement: the monitor as bounds, work area and scale, the mascot's top-left corner, the
// panel's size and the corner the panel should get.
struct PlaceCase {
  const char* name;
  Monitor mon;
  Point mascot;
  Size panel;
  Point expected;
};

TEST(PositionQuick, PlacesThePanelBesideTheMascotWithinTheWorkArea) {
  const Monitor hd{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1};
  const Monitor second{{1920, 0, 1280, 1024}, {1920, 24, 1280, 1000}, 1};
  // The mascot is 104 logical pixels square and the gap 12, both multiplied by the scale. First
  // case: x = 1762 - 12 - 438 = 1312 and y = 882 + 52 - 34 = 900. If the panel does not fit on the
  // left, the side with more room is used: 10 + 104 + 12 = 126. The result is then clamped to the
  // work area, so a panel 1900 wide starts at 1920 - 1900 = 20.
  const PlaceCase cases[] = {
      {"corner: left of the mascot, 12 px away, centred on it", hd, {1762, 882}, {438, 68}, {1312, 900}},
      {"far left: right of the mascot", hd, {10, 500}, {438, 68}, {126, 518}},
      {"far left, wide panel: clamped into the work area", hd, {10, 500}, {1900, 68}, {20, 518}},
      {"top edge: clamped to the work area's top", hd, {1762, 0}, {438, 410}, {1312, 0}},
      {"bottom edge: clamped to the work area's bottom", hd, {800, 1000}, {438, 410}, {350, 630}},
      {"too wide for the left but the left is larger: left, clamped", hd, {1500, 300}, {1600, 68}, {0, 318}},
      {"second monitor: relative to its work area", second, {2000, 500}, {438, 68}, {2116, 518}},
      {"scale 1.5: gap 18, mascot 156, half 78",
       {{0, 0, 2880, 1620}, {0, 0, 2880, 1620}, 1.5},
       {2643, 1323},
       {657, 102},
       {1968, 1350}},
      {"scale 2: gap 24, mascot 208, half 104",
       {{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2},
       {3524, 1844},
       {876, 136},
       {2624, 1880}},
  };
  for (const auto& c : cases) {
    Desk d(c.mon);
    d.build(QUICK);
    d.win(MASCOT).position = c.mascot;
    d.win(QUICK).size = c.panel;
    position_quick(d.app, QUICK);
    // The log must hold this one move and nothing else, so reading positions and sizes leaves no
    // entry.
    EXPECT_EQ(d.shell.log, Strings{"move quick " + std::to_string(c.expected.x) + "," + std::to_string(c.expected.y)})
        << c.name;
  }
}

TEST(PositionQuick, CentresThePanelWhenTheMascotCannotBeRead) {
  // The empty string stands for a mascot that can be read but is hidden; the others name the query
  // that fails. Each leads to plain centring, never to a place worked out from partial data.
  const char* failures[] = {"", "visible mascot", "position mascot", "monitor mascot", "size quick"};
  for (const char* f : failures) {
    Desk d;
    d.build(QUICK);
    if (*f) d.shell.failing.insert(f);
    else d.win(MASCOT).visible = false;
    position_quick(d.app, QUICK);
    EXPECT_EQ(d.shell.log, Strings{"center quick"}) << (*f ? f : "mascot hidden");
  }
}

TEST(Reveal, PutsTheMascot158LogicalPixelsFromTheWorkAreasCorner) {
  struct Case {
    // The margin of 158 is scaled and taken from the work area's far corner: 1920 - 158 = 1762 and
    // 1040 - 158 = 882, or at scale 2, 3840 - 316 = 3524 and 2100 - 316 = 1784. On a 100 pixel
    // screen the result would be -58, so it is held at 0.
    double scale;
    Monitor mon;
    Point expected;
  } cases[] = {
      {1, {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1}, {1762, 882}},
      {2, {{0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 2}, {3524, 1784}},
      {1, {{0, 0, 100, 100}, {0, 0, 100, 100}, 1}, {0, 0}},  // smaller than the margin
  };
  for (const auto& c : cases) {
    Desk d(c.mon);
    d.win(MASCOT).minimized = true;
    reveal(d.app, false);
    // The order matters: centring gives a fallback position, the move replaces it, and the window
    // is shown last, already in its final place.
    EXPECT_EQ(d.shell.log, (Strings{std::string("eval mascot: ") + hooks::reveal_mascot, "unminimize mascot",
                                    "keep-above mascot true", "center mascot",
                                    "move mascot " + std::to_string(c.expected.x) + "," + std::to_string(c.expected.y),
                                    "show mascot"}))
        << "scale " << c.scale;
  }
}

TEST(Reveal, FollowsThePinStaysCentredWithoutAPrimaryAndFallsBackToTheChat) {
  Desk d;
  d.build(MAIN);
  d.app.pin = false;
  // Without a primary monitor there is no corner to measure from, so the move is left out and the
  // centred position stands.
  d.shell.primary = -1;
  // When the mascot cannot be shown, the chat is opened so that the user still has a window.
  d.shell.failing.insert("show mascot");
  reveal(d.app, false);
  EXPECT_EQ(d.shell.requests("keep-above"), Strings{"keep-above mascot false"});
  EXPECT_TRUE(d.shell.requests("move").empty());
  EXPECT_EQ(d.shell.requests("show"), (Strings{"show mascot", "show main"}));

  // With no windows at all, reveal must return without a single request.
  Desk gone;
  gone.shell.windows.clear();
  reveal(gone.app, true);
  EXPECT_TRUE(gone.shell.log.empty());
}

TEST(Chat, TogglesOnlyAVisibleFocusedWindowAndChecksTheBootLater) {
  Desk d;
  d.build(MAIN);
  chat(d.app, true);  // hidden: shows
  EXPECT_EQ(d.shell.log,
            (Strings{"unminimize main", "show main", "focus main", std::string("eval main: ") + hooks::chat_reveal}));
  // Showing the chat also queues one delayed check; it sits here until the test runs it.
  ASSERT_EQ(d.threads.size(), 1u);
  d.shell.clear_log();
  d.threads[0]();  // 8 s later, still visible
  EXPECT_EQ(d.shell.log, Strings{std::string("eval main: ") + hooks::chat_boot_retry});

  d.shell.clear_log();
  chat(d.app, true);  // visible and focused: hides
  EXPECT_EQ(d.shell.log, Strings{"hide main"});
  d.shell.clear_log();
  // The same check runs a second time. It reads visibility when it runs, not when it was queued,
  // so a chat hidden meanwhile is left alone.
  d.threads[0]();  // the earlier check finds it hidden
  EXPECT_TRUE(d.shell.log.empty());

  d.win(MAIN).visible = true;
  d.win(MAIN).focused = true;
  // If the failed query counted as focused, this call would hide a window the user may not be
  // looking at.
  d.shell.failing.insert("focused main");
  d.shell.clear_log();
  chat(d.app, true);  // a failed query counts as not focused
  EXPECT_EQ(d.shell.requests("show"), Strings{"show main"});
}

TEST(Quick, ShowsFoldedBesideTheMascotOrHidesWhenFocused) {
  Desk d;
  d.build(QUICK);
  d.build(STUDIO);
  d.win(MASCOT).position = {1762, 882};
  quick(d.app, true);
  // The studio goes first, since the two panels exclude each other. The resize must come before
  // the move, because the position depends on the panel's size: 1762 - 12 - 438 = 1312.
  EXPECT_EQ(d.shell.log, (Strings{"destroy appearance", "resize quick 438x68", "move quick 1312,900",
                                  std::string("eval quick: ") + hooks::fold_mini, "unminimize quick", "show quick",
                                  "focus quick", std::string("eval quick: ") + hooks::focus_ask}));
  d.shell.clear_log();
  quick(d.app, true);
  // Recording is stopped before the panel is hidden, so the microphone does not stay on behind a
  // window nobody sees.
  EXPECT_EQ(d.shell.log, (Strings{std::string("eval quick: ") + hooks::stop_recording, "hide quick"}));

  d.win(QUICK).visible = true;  // visible but not focused: shown again
  d.shell.clear_log();
  quick(d.app, true);
  EXPECT_EQ(d.shell.requests("focus"), Strings{"focus quick"});
}

TEST(Studio, SizeTakesTheLargerSideBesideTheMascot) {
  struct Case {
    const char* name;
    Monitor mon;
    Point mascot;
    Size expected;
  } cases[] = {
      {"full HD corner: both at their maximum", {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1}, {1762, 882}, {820, 624}},
      {"800x600: the left side less 20", {{0, 0, 800, 600}, {0, 0, 800, 600}, 1}, {642, 442}, {622, 588}},
      {"narrow both sides and short: the minimum", {{0, 0, 704, 400}, {0, 0, 704, 400}, 1}, {300, 200}, {385, 460}},
      {"room on the right is larger", {{0, 0, 1000, 700}, {0, 0, 1000, 700}, 1}, {100, 300}, {776, 624}},
      {"scale 2 in logical pixels", {{0, 0, 1600, 1200}, {0, 0, 1600, 1200}, 2}, {1284, 884}, {622, 588}},
  };
  for (const auto& c : cases) {
    Desk d(c.mon);
    d.win(MASCOT).position = c.mascot;
    EXPECT_EQ(studio_size(d.app), c.expected) << c.name;
  }
  Desk unread;
  unread.shell.failing.insert("position mascot");
  EXPECT_EQ(studio_size(unread.app), (Size{820, 624}));
  // A scale of 0 cannot be divided by, so it gets the same default size as an unreadable mascot.
  Desk broken({{0, 0, 800, 600}, {0, 0, 800, 600}, 0});
  EXPECT_EQ(studio_size(broken.app), (Size{820, 624}));
}

TEST(Studio, OpensBesideARevealedMascotAndExcludesTheQuickPanel) {
  Desk d;
  d.build(QUICK);
  d.win(QUICK).visible = true;
  d.win(MASCOT).visible = false;
  appearance(d.app);
  EXPECT_TRUE(d.shell.log.empty());  // only on its own thread
  ASSERT_EQ(d.threads.size(), 1u);
  d.threads[0]();
  auto log = d.shell.log;
  // Position of an entry in the log; a missing entry yields the log's size, which is after every
  // real one.
  auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
  EXPECT_LT(at(std::string("eval quick: ") + hooks::stop_recording), at("hide quick"));
  // The mascot is revealed before the studio is created, because the studio's size and place are
  // worked out from it.
  EXPECT_LT(at("hide quick"), at("move mascot 1762,882"));
  EXPECT_LT(at("move mascot 1762,882"), at("create appearance"));
  EXPECT_LT(at("create appearance"), at("show appearance"));
  EXPECT_LT(at("show appearance"), at("focus appearance"));
  auto& spec = d.win(STUDIO).spec;
  EXPECT_EQ(spec.width, 820);
  EXPECT_EQ(spec.height, 624);
  // Created hidden and shown by a later request, so it does not appear before it is ready.
  EXPECT_FALSE(spec.visible);
  EXPECT_EQ(spec.title, "Студия Тави");
  EXPECT_EQ(spec.init_scripts, Strings{"window.taviWindows=true"});
  EXPECT_FALSE(d.win(QUICK).visible);

  d.shell.clear_log();
  d.threads[0]();  // opened again: the existing studio is reused
  EXPECT_TRUE(d.shell.requests("create").empty());
  d.shell.failing.insert("create appearance");
  // Hiding the studio destroys it, so the next open has to create it again and meets the failure;
  // nothing may be shown after that.
  hide_panel(d.app, STUDIO);
  d.shell.clear_log();
  open_studio(d.app);
  EXPECT_TRUE(d.shell.requests("show appearance").empty());
}

TEST(ClosePolicy, HidesEveryWindowButTheStudio) {
  // The expected requests for closing each window, and whether it is really gone afterwards.
  // Closing the chat also sends a script to the quick panel, which is why every window is built.
  struct Case {
    const char* label;
    Strings expected;
    bool closes;
  } cases[] = {
      {"quick", {std::string("eval quick: ") + hooks::stop_recording, "hide quick"}, false},
      {"main", {std::string("eval quick: ") + hooks::end_desktop, "hide main"}, false},
      {"mascot", {std::string("eval mascot: ") + hooks::pause_mascot, "hide mascot"}, false},
      {"appearance", {}, true},
  };
  for (const auto& c : cases) {
    Desk d;
    d.build(MAIN);
    d.build(QUICK);
    d.build(STUDIO);
    d.shell.on_close_request([&](const std::string& label) { return close_policy(d.app, label); });
    d.shell.request_close(c.label);
    // Drops the first entry, so that what remains is what the policy itself requested.
    d.shell.log.erase(d.shell.log.begin());
    EXPECT_EQ(d.shell.log, c.expected) << c.label;
    EXPECT_EQ(d.shell.exists(c.label), !c.closes) << c.label;
  }
}

TEST(HidePanel, StopsRecordingForQuickAndDestroysTheStudio) {
  Desk d;
  d.build(QUICK);
  d.build(STUDIO);
  hide_panel(d.app, QUICK);
  hide_panel(d.app, STUDIO);
  hide_panel(d.app, STUDIO);  // gone: nothing
  hide_panel(d.app, MASCOT);
  EXPECT_EQ(d.shell.log, (Strings{std::string("eval quick: ") + hooks::stop_recording, "hide quick",
                                  "destroy appearance", "hide mascot"}));
}
