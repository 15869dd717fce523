/*
 * Carries out one screen action for the quick panel: a capture returned as base64 text, a pointer
 * flight ending in a click or wheel turn, or typed text. visual_step checks the arguments, claims
 * the process-wide flag, hides the windows, runs action, then shows them again and releases the
 * flag. Pointer actions go through flight75, which plans in the primary monitor's coordinates with
 * the small geometry functions and converts to display coordinates only to move the cursor and
 * paint.
 */
#include "services/screen.h"

#include <glib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace screen {

namespace {

using platform::Desktop;
using platform::Failure;

// At most one step in the whole process; a second call is refused rather than queued.
std::atomic<bool> step_flag{false};

// Each name here needs its branch in action; one without a branch would pass step_valid and end as
// an empty success.
const char* const steps[] = {"capture", "click", "up", "down", "type"};

constexpr double pi = 3.14159265359;
constexpr const char* cancelled = "Движение отменено или окно недоступно";

platform::Result<std::string> reached(Desktop::Reach r) {
  switch (r) {
    case Desktop::Reach::done: return std::string();
    case Desktop::Reach::no_display: return Failure{"Windows"};
    case Desktop::Reach::no_service: return Failure{"Недоступна служба Windows"};
    case Desktop::Reach::failed: break;
  }
  return Failure{"Проверь доступ к экрану Windows."};
}

// Lets the display go on every way out of a pointer step, the overlay with it.
struct PointerHold {
  Desktop& d;
  ~PointerHold() { d.pointer_end(); }
};

// The limit is inclusive and applies to each axis: with 12, an offset of (12, 12) is near and (13,
// 0) is not.
bool near(Pixel a, Pixel b, int limit) { return std::abs(a.x - b.x) <= limit && std::abs(a.y - b.y) <= limit; }

}  // namespace

bool screen_step_active() { return step_flag.load(); }

// All arguments are checked whatever the op, so a click with a line feed in its text is refused
// too. Validation must precede the walk, because g_utf8_next_char assumes valid UTF-8. The limit
// counts code points, not bytes, and empty text passes.
bool step_valid(const std::string& label, const std::string& op, double x, double y, const std::string& text) {
  if (label != command::QUICK) return false;
  bool known = false;
  for (const char* s : steps) known = known || op == s;
  if (!known) return false;
  if (!(x >= 0 && x < 1 && y >= 0 && y < 1)) return false;  // NaN fails here too
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return false;
  std::size_t count = 0;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (++count > text_limit) return false;
  }
  return true;
}

// Expects fractions in [0, 1). Rounding can still reach the width: 0.9999 of 1920 gives 1920,
// pulled back to 1919, the last column.
Pixel target(int width, int height, double x, double y) {
  int tx = int(std::trunc(width * x + 0.5)), ty = int(std::trunc(height * y + 0.5));
  if (tx >= width) tx = width - 1;
  if (ty >= height) ty = height - 1;
  return {tx, ty};
}

// 700 pixels take 400 + 270 = 670 ms, and the cap applies from about 1243 pixels. A zero distance
// still gives 270, so flight75 can divide by the result.
double flight_ms(Pixel start, Pixel to) {
  double dx = double(to.x) - start.x, dy = double(to.y) - start.y;
  return std::min(980.0, std::sqrt(dx * dx + dy * dy) / 1.75 + 270);
}

// Progress l eases in and out, and the bow is perpendicular to the path: from (0, 0) to (100, 0),
// t = 0.5 gives (50, 11). At t = 1 the bow vanishes in rounding and the point equals the target,
// which flight75 requires before pressing.
Pixel flight_point(Pixel start, Pixel to, double t) {
  double dx = double(to.x) - start.x, dy = double(to.y) - start.y;
  double l = t * t * t * (t * (6 * t - 15) + 10);
  double m = 0.11 * std::sin(pi * l);  // the sideways bow, largest at mid-flight
  return {int(std::floor(start.x + dx * l - dy * m + 0.5)), int(std::floor(start.y + dy * l + dx * m + 0.5))};
}

// Stops the bow from crossing an edge the flight began inside. A start beyond an edge, as on a
// neighbouring monitor, leaves that edge open so the pointer can travel in.
Pixel keep_on_screen(Pixel p, Pixel start, int width, int height) {
  if (p.x < 0 && start.x >= 0) p.x = 0;
  if (p.y < 0 && start.y >= 0) p.y = 0;
  if (p.x >= width && start.x < width) p.x = width - 1;
  if (p.y >= height && start.y < height) p.y = height - 1;
  return p;
}

// 144 dpi gives 63; 480 dpi would give 210 and so falls back to 42.
int glyph_side(int dpi) {
  // 42 * dpi / 96, rounded half away from zero; outside 32..168 the default, not a clamp.
  long long n = 42LL * dpi;
  long long s = n >= 0 ? (n + 48) / 96 : -((-n + 48) / 96);
  return s < 32 || s > 168 ? 42 : int(s);
}

// Scales by nearest pixel into the frame's lower right corner, leaving the rest zero, and returns
// the frame's top left position. With side 42, scale 1 and point (100, 100), the shift is 3 and
// the result (61, 61).
Pixel paint_frame(const unsigned char* g, std::vector<unsigned char>& frame, int side, Pixel point, double scale) {
  frame.assign(std::size_t(side) * side * 4, 0);
  int c = int(std::trunc(side * scale));
  if (c > side) c = side;
  if (c > 0) {
    for (int r = 0; r < c; ++r) {
      const unsigned char* src_row = g + std::size_t(r * glyph_size / c) * glyph_size * 4;
      unsigned char* dst = frame.data() + (std::size_t(side - c + r) * side + (side - c)) * 4;
      for (int k = 0; k < c; ++k) std::memcpy(dst + k * 4, src_row + std::size_t(k * glyph_size / c) * 4, 4);
    }
  }
  int shift = (c > 0 ? c : 0) / 14;
  return {point.x - side + shift, point.y - side + shift};
}

bool paint(Desktop& d, const unsigned char* g, std::vector<unsigned char>& frame, int side, Pixel point, double scale) {
  Pixel at = paint_frame(g, frame, side, point, scale);
  return d.overlay_draw(frame, side, at);
}

// Returns 1 only once pointer_press has succeeded; any earlier failure or interruption returns 0
// without a press.
int flight75(command::Context& app, double x, double y, int wheel, const unsigned char* g) {
  Desktop& d = app.desktop;
  if (!d.pointer_begin()) return 0;
  PointerHold hold{d};
  auto area = d.primary_area();
  auto first = d.cursor();
  if (!first || !area || area->width <= 0 || area->height <= 0) return 0;
  const int w = area->width, h = area->height;
  // The flight is planned on the primary monitor's own grid; the display's is offset.
  auto local = [&](Pixel p) { return Pixel{p.x - area->x, p.y - area->y}; };
  auto root = [&](Pixel p) { return Pixel{p.x + area->x, p.y + area->y}; };
  const Pixel from = local(*first), to = target(w, h, x, y);
  const int side = glyph_side(d.screen_dpi());
  if (!d.overlay_open(side)) return 0;
  std::vector<unsigned char> frame;
  if (!paint(d, g, frame, side, *first, 1.0)) return 0;

  const double length = flight_ms(from, to);
  const std::uint64_t begun = app.rt.now_ms();
  // Holds the last requested position, against which the next pass compares the real cursor.
  Pixel last = from;
  for (;;) {
    auto now = d.cursor();
    // The user's hand on the mouse or on Esc takes the pointer back.
    if (!now || d.escape_down() || !near(local(*now), last, 12)) return 0;
    // Progress follows the clock, not the number of passes, so slow painting makes longer jumps
    // rather than a longer flight.
    double t = std::min(1.0, double(app.rt.now_ms() - begun) / length);
    Pixel p = keep_on_screen(flight_point(from, to, t), from, w, h);
    if (!d.move_cursor(root(p))) return 0;
    last = p;
    if (!paint(d, g, frame, side, root(p), 1.0)) return 0;
    app.rt.sleep(std::chrono::milliseconds(8));
    if (t >= 1) break;
  }
  auto arrived = d.cursor();
  // The 12 pixel tolerance ends here: the press needs the cursor on the exact target.
  if (!arrived || d.escape_down() || !(local(*arrived) == last) || !(last == to)) return 0;
  if (!d.pointer_press(wheel)) return 0;
  // The press pulse only shows the click; the step is done whatever happens to it.
  for (int i = 0; i <= 16; ++i) {
    auto now = d.cursor();
    if (!now || d.escape_down() || !near(local(*now), to, 2)) break;
    // The scale runs from 1 down to 0.8 at i = 8 and back to 1 at i = 16.
    double s = std::sin(i * pi / 16);
    paint(d, g, frame, side, root(to), 1 - 0.2 * s * s);
    app.rt.sleep(std::chrono::milliseconds(10));
  }
  return 1;
}

platform::Result<std::string> action(command::Context& app, const std::string& op, double x, double y,
                                     const std::string& input) {
  if (op == "click" || op == "up" || op == "down") {
    int wheel = op == "up" ? 360 : op == "down" ? -360 : 0;
    if (flight75(app, x, y, wheel, glyph) == 1) return std::string();
    return Failure{cancelled};
  }
  if (op == "capture") {
    std::string jpeg;
    auto r = reached(app.desktop.capture_screen(jpeg));
    if (!platform::ok(r)) return r;
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size());
    // The encoder's buffer belongs to the caller, so it is copied before g_free.
    std::string out = text;
    g_free(text);
    return out;
  }
  if (op == "type") return reached(app.desktop.type_text(input));
  return std::string();
}

platform::Result<std::string> capture(command::Context& app) { return action(app, "capture", 0, 0, ""); }

command::Answer visual_step(command::Context& app, const command::Caller& caller, const command::json& args) {
  const std::string& op = args["op"].get_ref<const std::string&>();
  const double x = args["x"].get<double>(), y = args["y"].get<double>();
  const std::string& text = args["text"].get_ref<const std::string&>();
  if (!step_valid(caller.label, op, x, y, text)) return Failure{"Недопустимый шаг"};
  // The exchange tests and claims in one atomic operation. A refused call must leave the flag set,
  // since it belongs to the running step.
  if (step_flag.exchange(true)) return Failure{"Дождись завершения шага"};

  auto& sh = app.shell;
  // A mascot the user had hidden stays hidden.
  const bool mascot = sh.exists(command::MASCOT) && sh.visible(command::MASCOT).value_or(false);
  if (mascot) sh.hide(command::MASCOT);
  sh.hide(caller.label);

  platform::Result<std::string> outcome = Failure{"Сбой управления экраном"};
  try {
    app.rt.sleep(std::chrono::milliseconds(330));  // the hidden windows leave the screen
    outcome = op == "capture" ? capture(app) : action(app, op, x, y, text);
  } catch (...) {
    outcome = Failure{"Сбой управления экраном"};
  }

  // The windows return before the flag is released, so another step cannot read the mascot as
  // hidden midway. The catch above lets a throwing action still reach these lines.
  if (mascot) sh.show(command::MASCOT);
  sh.show(caller.label);
  step_flag.store(false);
  if (!platform::ok(outcome)) return Failure{platform::failure(outcome)};
  return command::json(platform::value(outcome));
}

}  // namespace screen
