/*
 * Tests the screen step, which photographs the screen, types text, or flies a drawn pointer to a
 * target and clicks or scrolls there. The first tests check the arithmetic of flight, painting and
 * validation directly. The next run whole steps on a fake desktop that logs each action, with a
 * clock that moves when the code sleeps, so timing is exact and nothing really waits. The last
 * ones use a real X display and skip themselves without one; some also need a helper program whose
 * printed lines confirm what reached it.
 */
#include "services/screen.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/x11_ui.h"

namespace {

using platform::Desktop;
using screen::Pixel;

// Steps are accepted from the quick panel; the validation table shows the main window refused.
command::Caller quick_caller() { return {host::QUICK, "tavi://localhost/quick.html"}; }

command::json step(const std::string& op, double x, double y, const std::string& text = "") {
  return {{"op", op}, {"x", x}, {"y", y}, {"text", text}};
}

// A desk whose clock moves with every sleep, so the flight runs its frames.
struct ScreenDesk : Desk {
  ScreenDesk() {
    build(host::QUICK);
    // Sleeping advances the clock by the requested time and returns at once. The lambda keeps a
    // pointer to this object, so a ScreenDesk must not be copied or moved.
    app.rt.sleep = [this](std::chrono::milliseconds ms) { now += std::uint64_t(ms.count()); };
  }
  // Counts log entries by their beginning, so "press " covers clicks and both wheel directions.
  int count(const std::string& prefix) {
    return int(std::count_if(desktop.screen_log.begin(), desktop.screen_log.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }
};

TEST(Flight, DurationAndPathForStartsAndTargets) {
  // Time is 270 ms plus the distance divided by 1.75, capped at 980. A 300 by 400 move covers 500
  // pixels and takes about 556 ms; the cap is reached at (980 - 270) * 1.75 = 1242.5 pixels.
  struct Case {
    Pixel from, to;
    double ms;
  } cases[] = {
      {{500, 500}, {500, 500}, 270},  // no distance: the shortest flight
      {{0, 0}, {300, 400}, 270 + 500 / 1.75},
      {{0, 0}, {1919, 1079}, 980},  // far targets cap
      {{1900, 50}, {20, 1000}, 980},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(screen::flight_ms(c.from, c.to), c.ms);
    // The ends must be exact, because the click happens wherever the last frame leaves the
    // pointer.
    EXPECT_EQ(screen::flight_point(c.from, c.to, 0), c.from);
    EXPECT_EQ(screen::flight_point(c.from, c.to, 1), c.to);
  }
  // Distance 0 stays on the spot all the way.
  for (double t : {0.25, 0.5, 0.75}) EXPECT_EQ(screen::flight_point({500, 500}, {500, 500}, t), (Pixel{500, 500}));
  // Mid-flight: half way along, bowed sideways by 11 % of (-dy, dx).
  Pixel mid = screen::flight_point({0, 0}, {1000, 0}, 0.5);
  // With dx = 1000 and dy = 0 the sideways part is 0.11 * (0, 1000), which adds 110 to y.
  EXPECT_EQ(mid, (Pixel{500, 110}));
  Pixel down = screen::flight_point({100, 100}, {100, 600}, 0.5);
  // With dx = 0 and dy = 500 it is 0.11 * (-500, 0): x = 100 - 55 = 45.
  EXPECT_EQ(down, (Pixel{45, 350}));
}

TEST(Flight, TargetFractionsAndTheOnScreenRule) {
  EXPECT_EQ(screen::target(1920, 1080, 0, 0), (Pixel{0, 0}));
  EXPECT_EQ(screen::target(1920, 1080, 0.5, 0.5), (Pixel{960, 540}));
  // 0.9999 * 1920 = 1919.8 rounds to 1920, one past the last column, so it is brought back to
  // 1919.
  EXPECT_EQ(screen::target(1920, 1080, 0.9999, 0.9999), (Pixel{1919, 1079}));  // rounds up to W, lowered
  // Kept on the screen only when the start was on it.
  EXPECT_EQ(screen::keep_on_screen({-5, -3}, {10, 10}, 100, 100), (Pixel{0, 0}));
  EXPECT_EQ(screen::keep_on_screen({120, 130}, {10, 10}, 100, 100), (Pixel{99, 99}));
  // The second argument is the start. Here it lies outside the screen, so the point passes through
  // unclamped.
  EXPECT_EQ(screen::keep_on_screen({-5, 130}, {-20, 150}, 100, 100), (Pixel{-5, 130}));
  EXPECT_EQ(screen::keep_on_screen({40, 60}, {10, 10}, 100, 100), (Pixel{40, 60}));
}

TEST(Flight, GlyphSideFromDpiFallsBackOutsideItsRange) {
  // The side is 42 * dpi / 96, so 144 gives 63 and 384 gives 168. A value out of range is treated
  // as unreadable and gets the plain 42.
  EXPECT_EQ(screen::glyph_side(96), 42);
  EXPECT_EQ(screen::glyph_side(144), 63);
  EXPECT_EQ(screen::glyph_side(384), 168);
  EXPECT_EQ(screen::glyph_side(432), 42);  // not clamped to 168
  EXPECT_EQ(screen::glyph_side(0), 42);
  EXPECT_EQ(screen::glyph_side(72), 32);  // 31.5 rounds half up
}

TEST(Paint, ScalesIntoTheCornerAndPutsTheTipOnThePoint) {
  // The glyph is 126 pixels square with four bytes each, so a pixel starts at (row * 126 + column)
  // * 4 and its alpha is the byte at offset 3.
  ASSERT_EQ(screen::glyph[(120 * 126 + 120) * 4 + 3] > 0, true);  // the tip is drawn
  EXPECT_EQ(screen::glyph[(5 * 126 + 5) * 4 + 3], 0);             // the background is clear
  std::vector<unsigned char> frame;
  // Full size at S = 42: source pixel (k * 3, r * 3); the corner shift is 42 / 14 = 3.
  Pixel at = screen::paint_frame(screen::glyph, frame, 42, {500, 400}, 1.0);
  // The returned corner is point - side + shift: 500 - 42 + 3 = 461 and 400 - 42 + 3 = 361.
  EXPECT_EQ(at, (Pixel{461, 361}));
  ASSERT_EQ(frame.size(), 42u * 42 * 4);
  for (int r : {0, 20, 40})
    for (int k : {0, 13, 40})
      EXPECT_EQ(0, std::memcmp(&frame[(r * 42 + k) * 4], &screen::glyph[((r * 3) * 126 + k * 3) * 4], 4))
          << r << "," << k;
  // The tip lands within two pixels of the point.
  EXPECT_GT(frame[(40 * 42 + 40) * 4 + 3], 0);
  // Frame pixel 40 samples the tip at source pixel 120 and lands at 461 + 40 = 501, one pixel off
  // the point.
  EXPECT_LE(std::abs(at.x + 40 - 500), 2);
  // At 80 %: c = 33, drawn from (9, 9), the rest transparent, anchored by 33 / 14 = 2.
  at = screen::paint_frame(screen::glyph, frame, 42, {500, 400}, 0.8);
  // 42 * 0.8 = 33.6 is cut to 33, leaving 42 - 33 = 9 clear rows and columns; the corner is 500 -
  // 42 + 2 = 460.
  EXPECT_EQ(at, (Pixel{460, 360}));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(frame[(i * 42 + i) * 4 + 3], 0);
  // Frame pixel 41 is number 32 of the 33 drawn, and 32 * 126 / 33 gives source pixel 122 in
  // integer arithmetic.
  EXPECT_EQ(0, std::memcmp(&frame[(41 * 42 + 41) * 4], &screen::glyph[((32 * 126 / 33) * 126 + 32 * 126 / 33) * 4], 4));
  // Scale 0 draws nothing.
  at = screen::paint_frame(screen::glyph, frame, 42, {500, 400}, 0.0);
  EXPECT_EQ(at, (Pixel{458, 358}));
  // The vector still held the 80 % picture, so painting must clear it; otherwise old pixels would
  // stay on the overlay.
  EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](unsigned char b) { return b == 0; }));
}

TEST(VisualStep, ValidationTable) {
  // Each letter takes two bytes, so the accepted text is 480 bytes long: the limit of 240 counts
  // characters.
  std::string t240, t241;
  for (int i = 0; i < 240; ++i) t240 += "ё";
  t241 = t240 + "a";
  // Fractions run from 0 up to but not including 1, and NaN and infinity fail too. Text may not
  // hold control characters or broken UTF-8, operation names are case-sensitive, and the caller's
  // label is part of the check.
  struct Case {
    std::string label, op;
    double x, y;
    std::string text;
    bool ok;
  } cases[] = {
      {"quick", "click", 0, 0, "", true},           {"quick", "click", 0.999, 0.5, "", true},
      {"quick", "click", 1, 0.5, "", false},        {"quick", "up", 0.5, 1, "", false},
      {"quick", "down", -0.01, 0.5, "", false},     {"quick", "click", std::nan(""), 0.5, "", false},
      {"quick", "click", 0.5, INFINITY, "", false}, {"quick", "type", 0, 0, t240, true},
      {"quick", "type", 0, 0, t241, false},         {"quick", "type", 0, 0, "a\tb", false},
      {"quick", "type", 0, 0, "a\nb", false},       {"quick", "type", 0, 0, "a\x7f", false},
      {"quick", "type", 0, 0, "a\u0085", false},    {"quick", "type", 0, 0, "a\xff", false},  // not UTF-8
      {"quick", "type", 0, 0, "a+b{}(ё)", true},    {"quick", "scroll", 0, 0, "", false},
      {"quick", "Click", 0, 0, "", false},          {"main", "capture", 0, 0, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screen::step_valid(c.label, c.op, c.x, c.y, c.text), c.ok) << c.op << " " << c.text;
}

TEST(VisualStep, RefusedStepsTouchNothing) {
  ScreenDesk d;
  d.shell.windows.at(host::MASCOT).visible = true;
  auto r = screen::visual_step(d.app, quick_caller(), step("click", 1, 0.5));
  ASSERT_FALSE(platform::ok(r));
  EXPECT_EQ(platform::failure(r), "Недопустимый шаг");
  r = screen::visual_step(d.app, {host::MAIN, ""}, step("capture", 0, 0));
  EXPECT_EQ(platform::failure(r), "Недопустимый шаг");
  // Validation comes before any window is hidden, so a refused step does not make the screen
  // flicker.
  EXPECT_TRUE(d.shell.log.empty());
  EXPECT_TRUE(d.desktop.screen_log.empty());
  EXPECT_FALSE(screen::screen_step_active());
}

TEST(VisualStep, CaptureHidesAndRestoresOnlyTheVisibleWindows) {
  for (bool mascot_visible : {true, false}) {
    ScreenDesk d;
    d.shell.windows.at(host::MASCOT).visible = mascot_visible;
    d.win(host::QUICK).visible = true;
    // These three bytes are 24 bits, so they encode to exactly four base64 characters, /9j/, with
    // no padding.
    d.desktop.jpeg = std::string("\xff\xd8\xff", 3);
    auto r = screen::visual_step(d.app, quick_caller(), step("capture", 0.3, 0.3, ""));
    ASSERT_TRUE(platform::ok(r)) << platform::failure(r);
    EXPECT_EQ(platform::value(r), "/9j/");  // bare base64
    // Windows are hidden so that they are not in the picture. A mascot that was already hidden
    // must not be brought up by the step.
    std::vector<std::string> expect = {"hide quick", "show quick"};
    if (mascot_visible) expect = {"hide mascot", "hide quick", "show mascot", "show quick"};
    std::vector<std::string> got;
    for (auto& e : d.shell.log)
      if (e.rfind("hide", 0) == 0 || e.rfind("show", 0) == 0) got.push_back(e);
    EXPECT_EQ(got, expect);
    EXPECT_EQ(d.shell.windows.at(host::MASCOT).visible, mascot_visible);
    // Only sleeping moves this clock, so a longer, shorter or additional pause would change the
    // number.
    EXPECT_EQ(d.now, 1330u);  // the pause before the photograph
    EXPECT_FALSE(screen::screen_step_active());
  }
}

TEST(VisualStep, ScreenFailuresKeepTheirMessages) {
  struct Case {
    Desktop::Reach reach;
    const char* message;
  } cases[] = {{Desktop::Reach::no_display, "Windows"},
               {Desktop::Reach::no_service, "Недоступна служба Windows"},
               {Desktop::Reach::failed, "Проверь доступ к экрану Windows."}};
  for (const auto& c : cases)
    for (const char* op : {"capture", "type"}) {
      ScreenDesk d;
      d.desktop.reach = c.reach;
      auto r = screen::visual_step(d.app, quick_caller(), step(op, 0, 0, "x"));
      ASSERT_FALSE(platform::ok(r));
      EXPECT_EQ(platform::failure(r), c.message);
      // A failed step still brings the panel back and clears the active flag; without that, the
      // user would lose the panel and later steps would be refused.
      EXPECT_EQ(d.shell.log.back(), "show quick");
      EXPECT_FALSE(screen::screen_step_active());
    }
}

TEST(VisualStep, TypeHandsTheTextOverAsItIs) {
  ScreenDesk d;
  auto r = screen::visual_step(d.app, quick_caller(), step("type", 0.5, 0.5, "a+b{}(ё)"));
  ASSERT_TRUE(platform::ok(r));
  EXPECT_EQ(platform::value(r), "");
  // The log holds one entry: typing starts no pointer flight, and the characters arrive as one
  // unaltered string.
  EXPECT_EQ(d.desktop.screen_log, (std::vector<std::string>{"type a+b{}(ё)"}));
}

TEST(VisualStep, ASecondStepDuringOneIsRefused) {
  ScreenDesk d;
  d.shell.windows.at(host::MASCOT).visible = true;
  // Starts as a success, so the failure asserted below proves that the inner step really ran.
  command::Answer inner = command::json(nullptr);
  std::size_t log_before = 0;
  d.app.rt.sleep = [&](std::chrono::milliseconds) {
    // A non-zero length marks that the inner attempt was made. This works because the windows are
    // hidden, and logged, before the first sleep; the guard also keeps later sleeps from starting
    // another attempt.
    if (log_before) return;
    log_before = d.shell.log.size();
    EXPECT_TRUE(screen::screen_step_active());
    inner = screen::visual_step(d.app, quick_caller(), step("capture", 0, 0));
    EXPECT_EQ(d.shell.log.size(), log_before);  // both windows left as they are
  };
  auto r = screen::visual_step(d.app, quick_caller(), step("capture", 0, 0));
  EXPECT_TRUE(platform::ok(r));
  ASSERT_FALSE(platform::ok(inner));
  EXPECT_EQ(platform::failure(inner), "Дождись завершения шага");
  EXPECT_FALSE(screen::screen_step_active());
}

TEST(PointerFlight, ArrivesExactlyThenClicksAndPulses) {
  ScreenDesk d;
  d.desktop.pointer = {100, 100};
  auto r = screen::visual_step(d.app, quick_caller(), step("click", 0.5, 0.25));
  ASSERT_TRUE(platform::ok(r)) << platform::failure(r);
  auto& log = d.desktop.screen_log;
  // begin and end frame the whole flight, so the pointer session is closed again after a success.
  EXPECT_EQ(log.front(), "begin");
  EXPECT_EQ(log.back(), "end");
  EXPECT_EQ(d.count("overlay 42"), 1);
  EXPECT_EQ(d.count("press "), 1);
  auto press = std::find(log.begin(), log.end(), "press 0");
  ASSERT_NE(press, log.end());
  // The last move and the last frame before the press are at the target itself.
  auto before = [&](const char* prefix) {
    // Searches backwards from the press for the nearest entry with this prefix. The result is
    // dereferenced unchecked, so such an entry has to exist.
    return *std::find_if(std::make_reverse_iterator(press), log.rend(),
                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(before("move "), "move 960,270");
  // The corner in y follows the same sum: 270 - 42 + 3 = 231.
  EXPECT_EQ(before("draw "), "draw 921,231");  // 960 - 42 + 42 / 14
  // The press pulse: 17 frames, shrinking at the same corner.
  int pulse = 0;
  // While the glyph shrinks, its corner shift drops from 42 / 14 = 3 to 2, which moves the corner
  // from 921,231 to 920,230; both count as frames of the pulse.
  for (auto it = press; it != log.end(); ++it)
    if (*it == "draw 921,231" || *it == "draw 920,230") ++pulse;
  EXPECT_EQ(pulse, 17);
}

TEST(PointerFlight, WheelAmountsAndAnOffsetPrimaryMonitor) {
  for (auto [op, wheel] : {std::pair{"up", "press 360"}, std::pair{"down", "press -360"}}) {
    ScreenDesk d;
    // The monitor starts at x = 1920, so fractions must be scaled by its size and then shifted by
    // its origin: 1920 + 0.5 * 1280 = 2560.
    d.desktop.area = {1920, 0, 1280, 1024};
    d.desktop.pointer = {2000, 500};
    auto r = screen::visual_step(d.app, quick_caller(), step(op, 0.5, 0.5));
    ASSERT_TRUE(platform::ok(r)) << platform::failure(r);
    EXPECT_EQ(d.count(wheel), 1);
    EXPECT_EQ(d.desktop.pointer, (Pixel{1920 + 640, 512}));
  }
}

TEST(PointerFlight, TheUsersHandCancelsWithoutAClick) {
  // hand_at and escape_at choose the pointer read and the Esc check at which the user steps in,
  // with -1 for never; failing lists the desktop calls that fail.
  struct Case {
    const char* what;
    int hand_at, escape_at;
    Pixel hand;
    std::vector<std::string> failing;
  } cases[] = {
      {"mouse moved away", 5, -1, {140, 100}, {}},
      {"Esc", -1, 4, {}, {}},
      {"cursor lost", -1, -1, {}, {"cursor"}},
      {"overlay", -1, -1, {}, {"overlay"}},
      {"draw", -1, -1, {}, {"draw"}},
      {"move", -1, -1, {}, {"move"}},
      {"press refused", -1, -1, {}, {"press"}},
      {"no display", -1, -1, {}, {"begin"}},
  };
  for (const auto& c : cases) {
    ScreenDesk d;
    d.desktop.pointer = {100, 100};
    d.desktop.hand_at = c.hand_at;
    d.desktop.escape_at = c.escape_at;
    d.desktop.screen_failing = c.failing;
    auto r = screen::visual_step(d.app, quick_caller(), step("click", 0.5, 0.5));
    ASSERT_FALSE(platform::ok(r)) << c.what;
    EXPECT_EQ(platform::failure(r), "Движение отменено или окно недоступно") << c.what;
    // A refused press is logged as one attempt; in the other cases the flight must stop before
    // trying it.
    EXPECT_EQ(d.count("press "), c.failing == std::vector<std::string>{"press"} ? 1 : 0) << c.what;
    // Whatever goes wrong after begin, end must follow so that the overlay does not stay on
    // screen. If begin itself fails there is nothing to end.
    if (c.failing != std::vector<std::string>{"begin"}) EXPECT_EQ(d.desktop.screen_log.back(), "end") << c.what;
    EXPECT_EQ(d.shell.log.back(), "show quick");
  }
}

TEST(PointerFlight, AHandDuringThePulseOnlyShortensIt) {
  ScreenDesk d;
  d.desktop.pointer = {960, 540};  // distance 0: 270 ms on the spot
  // Reads: 1 start, then one per frame (8 ms each, 34 frames + 1 at t = 1), then the arrival check.
  d.desktop.hand_at = 1 + 35 + 1 + 3;
  d.desktop.hand = {970, 540};
  auto r = screen::visual_step(d.app, quick_caller(), step("click", 0.5, 0.5));
  ASSERT_TRUE(platform::ok(r)) << platform::failure(r);
  EXPECT_EQ(d.count("press 0"), 1);
  auto press = std::find(d.desktop.screen_log.begin(), d.desktop.screen_log.end(), "press 0");
  // The hand ends the pulse early but the step still succeeds, because the click cannot be taken
  // back.
  EXPECT_LT(std::count_if(press, d.desktop.screen_log.end(), [](auto& e) { return e.rfind("draw", 0) == 0; }), 17);
  // Nothing moved: the flight stayed on the spot.
  for (auto& e : d.desktop.screen_log)
    if (e.rfind("move ", 0) == 0) EXPECT_EQ(e, "move 960,540");
}

namespace {

// The middle pixel of a JPEG as r, g, b.
std::vector<int> middle(const std::string& jpeg) {
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  // The standard handler ends the process on a fatal decoding error, so corrupt data stops the
  // test program instead of returning.
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&c, TRUE);
  // Requests red, green, blue order whatever colour space the file uses; the row buffer is sized
  // for these three bytes per pixel.
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  std::vector<unsigned char> row(std::size_t(c.output_width) * 3);
  std::vector<int> px;
  // Every row is read although one is kept, because finishing the decoder before the last row is
  // an error.
  while (c.output_scanline < c.output_height) {
    JSAMPROW line = row.data();
    // Must be worked out before the read, which advances output_scanline.
    bool mid = c.output_scanline == c.output_height / 2;
    jpeg_read_scanlines(&c, &line, 1);
    if (mid) px = {row[c.output_width / 2 * 3], row[c.output_width / 2 * 3 + 1], row[c.output_width / 2 * 3 + 2]};
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return px;
}

}  // namespace

// The real display, when there is one (scripts/xsession).
TEST(X11Screen, EachCaptureShowsTheScreenAsItIsNow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  platform::x11::Pointer p;
  ASSERT_TRUE(p.begin());
  auto area = p.area();
  ASSERT_TRUE(area);
  const int side = 120;
  ASSERT_TRUE(p.overlay_open(side));
  // An opaque square over the middle of the screen, red, then blue, then green: each capture
  // shows the colour of its moment (the compositor paints it a moment after the request).
  for (std::vector<int> bgr : {std::vector<int>{0, 0, 255}, {255, 0, 0}, {0, 255, 0}}) {
    // Overlay pixels are blue, green, red, alpha, while the decoded picture gives red, green,
    // blue; want below is therefore reversed.
    std::vector<unsigned char> frame;
    for (int i = 0; i < side * side; ++i)
      frame.insert(frame.end(), {(unsigned char)bgr[0], (unsigned char)bgr[1], (unsigned char)bgr[2], 255});
    ASSERT_TRUE(
        p.overlay_draw(frame, side, {area->x + area->width / 2 - side / 2, area->y + area->height / 2 - side / 2}));
    std::vector<int> want = {bgr[2], bgr[1], bgr[0]}, got;
    // Captures again until the colour shows or five seconds pass. A single capture could come
    // before the compositor has painted the square.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < until;) {
      std::string jpeg;
      ASSERT_EQ(platform::x11::capture(jpeg), Desktop::Reach::done);
      got = middle(jpeg);
      bool near = got.size() == 3;
      // JPEG is lossy, so each channel may differ by up to 8.
      for (int i = 0; near && i < 3; ++i) near = std::abs(got[i] - want[i]) <= 8;
      if (near) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(got.size(), 3u);
    // Checked after the loop as well, so a timeout reports the colour last seen.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 8) << bgr[0] << "," << bgr[1] << "," << bgr[2];
  }
  p.end();
}

TEST(X11Screen, CaptureIsAJpegOfThePrimaryMonitor) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  std::string jpeg;
  ASSERT_EQ(platform::x11::capture(jpeg), Desktop::Reach::done);
  ASSERT_GT(jpeg.size(), 100u);
  // A JPEG stream starts with the bytes FF D8.
  EXPECT_EQ((unsigned char)jpeg[0], 0xFF);
  EXPECT_EQ((unsigned char)jpeg[1], 0xD8);
  platform::x11::Pointer p;
  ASSERT_TRUE(p.begin());
  auto area = p.area();
  ASSERT_TRUE(area);
  // The frame header carries the size: find SOF0.
  std::size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  // After the two marker bytes come two of length and one of precision, so the height is at offset
  // 5 and the width at 7, high byte first. The casts stop bytes above 7F from turning negative.
  int h = ((unsigned char)jpeg[sof + 5] << 8) | (unsigned char)jpeg[sof + 6];
  int w = ((unsigned char)jpeg[sof + 7] << 8) | (unsigned char)jpeg[sof + 8];
  EXPECT_EQ(w, area->width);
  EXPECT_EQ(h, area->height);
  ASSERT_TRUE(p.move({area->x + 37, area->y + 41}));
  // Moves the real pointer and reads it back, so a hand on the mouse can disturb this check.
  EXPECT_EQ(p.cursor(), (Desktop::Pixel{area->x + 37, area->y + 41}));
  EXPECT_FALSE(p.escape_down());
  ASSERT_TRUE(p.overlay_open(42));
  std::vector<unsigned char> frame;
  Pixel at = screen::paint_frame(screen::glyph, frame, 42, {300, 300}, 1.0);
  EXPECT_TRUE(p.overlay_draw(frame, 42, at));
  p.end();
  // After end the connection is gone, and the cursor reads as empty instead of as an old position.
  EXPECT_FALSE(p.cursor());
}

}  // namespace

namespace {

// A helper program of the tests beside this one, with its standard output read line by line.
struct Tool {
  FILE* out = nullptr;
  pid_t pid = 0;
  // Looks for the helper next to the running test binary, so the working directory does not
  // matter. If a step before the fork fails, out stays null and line returns an empty string,
  // which the callers' assertions catch.
  explicit Tool(const std::string& mode) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    // readlink adds no terminating zero, so the string is built from the returned length.
    std::string dir(self, std::size_t(n));
    dir.erase(dir.rfind('/'));
    int fds[2];
    if (pipe(fds)) return;
    std::string path = dir + "/tavi-button-app";
    if (access(path.c_str(), X_OK)) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execl(path.c_str(), path.c_str(), mode.c_str(), (char*)nullptr);
      // Reached only if the program could not be started. _exit skips the exit handlers and
      // buffered output that the child inherited from the test process.
      _exit(127);
    }
    // The parent must close its copy of the write end; while it is open, reading would never see
    // the end of the helper's output.
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  ~Tool() {
    // The check on pid matters: kill with 0 signals the caller's whole process group and with -1
    // nearly every process. waitpid then collects the child so that no zombie remains.
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    if (out) fclose(out);
  }
  // The next line that starts with `prefix`; "" when the program ends first.
  std::string line(const std::string& prefix) {
    char buf[4096];
    // Blocks until the helper prints or exits. Lines with another prefix are consumed and cannot
    // be asked for again.
    while (out && fgets(buf, sizeof buf, out)) {
      std::string l(buf);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return "";
  }
};

// A display alone is not enough: these tests type and click for real, so the session must be
// marked as meant for it.
bool x_session() { return std::getenv("DISPLAY") && std::getenv("TAVI_XSESSION"); }

TEST(X11Screen, TypingArrivesLiterallyInTheFocusedField) {
  if (!x_session()) GTEST_SKIP() << "needs scripts/xsession";
  Tool app("entry");
  // Typing before the helper reports ready could send the keys to another window.
  ASSERT_EQ(app.line("ready").substr(0, 5), "ready");
  ASSERT_EQ(platform::x11::type("a+b{}(ё)"), Desktop::Reach::done);
  std::string last;
  // Reads successive reports until the full text appears or the program ends, keeping the last one
  // for the comparison.
  for (std::string l; (l = app.line("text ")) != "";) {
    last = l;
    if (l == "text a+b{}(ё)") break;
  }
  EXPECT_EQ(last, "text a+b{}(ё)");
}

TEST(X11Screen, AFlightClicksTheButtonUnderTheTarget) {
  if (!x_session()) GTEST_SKIP() << "needs scripts/xsession";
  Tool app("click");
  std::string ready = app.line("ready");
  int x, y, w, h;
  ASSERT_EQ(std::sscanf(ready.c_str(), "ready %d %d %d %d", &x, &y, &w, &h), 4);
  auto desktop = platform::make_linux_desktop();
  platform::FakeShell shell;
  // A fake shell is combined with the real desktop and runtime, so the flight takes real time and
  // moves the real pointer.
  host::App a{shell, *desktop, config::Settings{}, host::real_runtime()};
  ASSERT_TRUE(desktop->pointer_begin());
  auto area = desktop->primary_area();
  // The session opened just to read the area is closed before the flight starts its own.
  desktop->pointer_end();
  // Turns the button's centre into fractions of the primary monitor. On a 1920 wide monitor at 0,
  // a button at x = 900 that is 120 wide gives (900 + 60) / 1920 = 0.5.
  double fx = (x + w / 2.0 - area->x) / area->width, fy = (y + h / 2.0 - area->y) / area->height;
  EXPECT_EQ(screen::flight75(a, fx, fy, 0, screen::glyph), 1);
  // The result 1 says that the flight clicked; this line from the helper proves that the click
  // reached the button.
  EXPECT_EQ(app.line("pressed"), "pressed 1");
}

// The accessibility bus comes with the session bus of scripts/xsession.
TEST(X11Ui, ClickPressesTheOneEnabledButtonOfThatName) {
  if (!x_session()) GTEST_SKIP() << "needs scripts/xsession";
  {
    // The inner block ends the helper before the next starts, so a window left from this part
    // cannot be matched in the second.
    Tool app("disabled");
    ASSERT_EQ(app.line("ready"), "ready");
    EXPECT_EQ(platform::x11::ui_job("click", "Тави disabled", "Готово", nullptr), 0);
    EXPECT_EQ(app.line("pressed"), "pressed 1");
  }
  {
    Tool app("twins");
    ASSERT_EQ(app.line("ready"), "ready");
    // An empty window name means the one in front. The result is 2 when no single button can be
    // settled on, the same as for an unknown button or program, so the caller cannot tell these
    // apart.
    EXPECT_EQ(platform::x11::ui_job("click", "", "Готово", nullptr), 2);  // the window in front
    EXPECT_EQ(platform::x11::ui_job("click", "", "Нет такой", nullptr), 2);
    EXPECT_EQ(platform::x11::ui_job("nav", "", "back", nullptr), 3);  // not a browser
    EXPECT_EQ(platform::x11::ui_job("click", "no-such-program", "Готово", nullptr), 2);
  }
}

}  // namespace
