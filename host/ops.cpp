/*
 * Shows, hides and places the mascot, chat, quick panel and studio windows. The mascot is the
 * anchor: the quick panel and the studio are placed beside it, and the studio's size depends on
 * the room around it. The quick panel and the studio replace each other, so opening one first puts
 * the other away. Window state is read back from the shell on each call, and most paths give up
 * quietly or fall back to centring when a window or monitor is not available.
 */
#include "host/ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "host/hooks.h"
#include "host/windows.h"

namespace host {

namespace {

// Converting an out-of-range double to int is undefined, so the limits are applied first. NaN
// needs its own test because it fails both comparisons.
int saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(std::trunc(v));
}

int saturate(std::int64_t v) {
  return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// The fraction is dropped, not rounded: 158 at scale 1.25 is 197.5 and gives 197.
int scaled(int v, double s) { return saturate(v * s); }

void reveal(App& app, bool centred) {
  auto& sh = app.shell;
  if (!sh.exists(MASCOT)) return;
  sh.eval(MASCOT, hooks::reveal_mascot);
  sh.unminimize(MASCOT);
  sh.set_keep_above(MASCOT, app.pin.load());
  sh.center(MASCOT);
  // Centring comes first, so the mascot stays in the middle if no monitor is found. Otherwise it
  // goes to the bottom right of the work area: with 1920 by 1040 at the origin and scale 1, it
  // lands at 1762, 882. An area smaller than the mascot gives the top left corner.
  if (!centred) {
    if (auto mon = sh.primary_monitor()) {
      const auto& w = mon->work;
      int d = scaled(158, mon->scale);
      std::int64_t x = std::int64_t(w.x) + std::max<std::int64_t>(std::int64_t(w.width) - d, 0);
      std::int64_t y = std::int64_t(w.y) + std::max<std::int64_t>(std::int64_t(w.height) - d, 0);
      sh.move(MASCOT, {saturate(x), saturate(y)});
    }
  }
  // If the mascot cannot be shown, the chat opens so that the user still gets a window.
  if (!sh.show(MASCOT)) chat(app, false);
}

void chat(App& app, bool toggle) {
  auto& sh = app.shell;
  if (!sh.exists(MAIN)) return;
  // A chat that is visible but not focused is brought forward instead of being hidden.
  if (toggle && sh.visible(MAIN).value_or(false) && sh.focused(MAIN).value_or(false)) {
    sh.hide(MAIN);
    return;
  }
  sh.unminimize(MAIN);
  sh.show(MAIN);
  sh.focus(MAIN);
  sh.eval(MAIN, hooks::chat_reveal);
  // The wait runs on its own thread, so the caller is not held for eight seconds. Each opening
  // starts another check.
  spawn_or_die(app, [&app] {
    app.rt.sleep(std::chrono::seconds(8));
    chat_boot_check(app);
  });
}

// A chat hidden in the meantime is left alone. The script itself reloads only a page still stuck
// at start, and once per browsing session.
void chat_boot_check(App& app) {
  if (app.shell.visible(MAIN).value_or(false)) app.shell.eval(MAIN, hooks::chat_boot_retry);
}

void quick(App& app, bool toggle) {
  auto& sh = app.shell;
  hide_panel(app, STUDIO);
  if (!sh.exists(QUICK)) return;
  if (toggle && sh.focused(QUICK).value_or(false) && sh.visible(QUICK).value_or(false)) {
    sh.eval(QUICK, hooks::stop_recording);
    sh.hide(QUICK);
    return;
  }
  // The size must be set before positioning, because `position_quick` works from the panel's
  // current outer size.
  sh.resize(QUICK, {438, 68});
  position_quick(app, QUICK);
  sh.eval(QUICK, hooks::fold_mini);
  sh.unminimize(QUICK);
  sh.show(QUICK);
  sh.focus(QUICK);
  sh.eval(QUICK, hooks::focus_ask);
}

void hide_panel(App& app, const std::string& label) {
  auto& sh = app.shell;
  if (!sh.exists(label)) return;
  // The studio is destroyed rather than hidden, so the next opening computes its size afresh from
  // where the mascot is then.
  if (label == STUDIO) {
    sh.destroy(label);
    return;
  }
  if (label == QUICK) sh.eval(QUICK, hooks::stop_recording);
  sh.hide(label);
}

void position_quick(App& app, const std::string& panel) {
  auto& sh = app.shell;
  if (!sh.exists(MASCOT) || !sh.visible(MASCOT).value_or(false)) {
    sh.center(panel);
    return;
  }
  auto pos = sh.outer_position(MASCOT);
  auto mon = sh.current_monitor(MASCOT);
  auto size = sh.outer_size(panel);
  if (!pos || !mon || !size) {
    sh.center(panel);
    return;
  }
  // The panel goes left if it fits there, or if the left has more room than the right. With a work
  // area of 1920 by 1040 at the origin, scale 1, a 438 by 68 panel and the mascot at 1762, 882, it
  // goes left to x = 1762 - 438 - 12 = 1312 and y = 882 + 52 - 34 = 900. With the mascot at x =
  // 300 it goes right, to 416.
  const auto& w = mon->work;
  std::int64_t gap = scaled(12, mon->scale), m = scaled(104, mon->scale), half = scaled(52, mon->scale);
  std::int64_t px = pos->x, py = pos->y, qw = size->width, qh = size->height;
  std::int64_t rel_x = px - w.x;
  std::int64_t room_right = std::int64_t(w.width) - rel_x - m;
  bool left = rel_x >= qw + gap || rel_x > room_right;
  std::int64_t x = left ? px - qw - gap : px + m + gap;
  std::int64_t y = py + half - qh / 2;
  // The inner maximum keeps the upper bound from falling below the lower one, which `clamp` does
  // not allow. A panel larger than the work area is pinned to its left or top edge.
  x = std::clamp<std::int64_t>(x, w.x, w.x + std::max<std::int64_t>(w.width - qw, 0));
  y = std::clamp<std::int64_t>(y, w.y, w.y + std::max<std::int64_t>(w.height - qh, 0));
  sh.move(panel, {saturate(x), saturate(y)});
}

platform::Size studio_size(App& app) {
  auto& sh = app.shell;
  if (sh.exists(MASCOT)) {
    auto pos = sh.outer_position(MASCOT);
    auto mon = sh.current_monitor(MASCOT);
    if (pos && mon) {
      // Dividing by the scale gives logical units. At scale 1 with a work area of 1280 by 600 and
      // the mascot 500 from its left, the right side has 676 free, so the studio becomes 656 by
      // 588.
      double s = mon->scale;
      const auto& w = mon->work;
      double rel_x = (double(pos->x) - w.x) / s;
      double room = w.width / s - rel_x - 104;
      double widest = std::fmax(rel_x, room);
      double width = std::clamp(widest - 20, 385.0, 820.0);
      double height = std::clamp(w.height / s - 12, 460.0, 624.0);
      // A zero or broken scale would give no number at all: keep the default then.
      if (std::isfinite(width) && std::isfinite(height)) return {int(width), int(height)};
    }
  }
  return {820, 624};
}

void create_studio(App& app) {
  auto size = studio_size(app);
  app.shell.create_window(studio_spec(app, size.width, size.height));
}

void open_studio(App& app) {
  auto& sh = app.shell;
  hide_panel(app, QUICK);
  // The mascot must be in place before the studio is created, since both the studio's size and its
  // position are taken from it.
  if (!sh.exists(MASCOT) || !sh.visible(MASCOT).value_or(false)) reveal(app, false);
  if (!sh.exists(STUDIO)) {
    create_studio(app);
    if (!sh.exists(STUDIO)) return;
  }
  position_quick(app, STUDIO);
  sh.show(STUDIO);
  sh.focus(STUDIO);
}

void appearance(App& app) {
  spawn_or_die(app, [&app] { open_studio(app); });
}

// Only the studio is allowed to close. The others are hidden and the request is declined, so their
// pages stay loaded for the next opening.
bool close_policy(App& app, const std::string& label) {
  if (label == STUDIO) return true;
  auto& sh = app.shell;
  if (label == QUICK) sh.eval(QUICK, hooks::stop_recording);
  else if (label == MAIN) sh.eval(QUICK, hooks::end_desktop);
  else if (label == MASCOT) sh.eval(MASCOT, hooks::pause_mascot);
  sh.hide(label);
  return false;
}

}  // namespace host
