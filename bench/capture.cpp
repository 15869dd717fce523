// The screen capture to base64 JPEG, and the pointer flight's measured against its planned
// duration, on the real display. Usage: tavi-bench-capture [RUNS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/app.h"
#include "platform/fake/fake_shell.h"
#include "platform/linux/linux_desktop.h"
#include "services/screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  platform::FakeShell shell;
  auto desktop = platform::make_linux_desktop();
  host::App app{shell, *desktop, config::Settings{}, host::real_runtime()};

  std::vector<double> times;
  std::size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto r = screen::capture(app);
    times.push_back(ms_since(t));
    if (!platform::ok(r)) {
      std::fprintf(stderr, "capture failed: %s\n", platform::failure(r).c_str());
      return 1;
    }
    size = platform::value(r).size();
  }
  std::optional<platform::Desktop::Area> area;
  if (desktop->pointer_begin()) area = desktop->primary_area();
  desktop->pointer_end();
  if (!area) return 1;
  std::printf("capture %dx%d to base64 JPEG (%zu characters): median %.1f ms, min %.1f, max %.1f over %d\n",
              area->width, area->height, size, median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), runs);

  // Flights from the middle of the screen outwards; wheel turns, so nothing is clicked.
  std::printf("flight: distance px, planned ms, measured ms (to the wheel turn)\n");
  const double cx = 0.5, cy = 0.5;
  for (int k = 0; k < 10; ++k) {
    double fx = cx + (k + 1) * 0.045, fy = cy - (k % 2 ? 1 : -1) * (k + 1) * 0.03;
    desktop->pointer_begin();
    auto start = screen::target(area->width, area->height, cx, cy);
    desktop->move_cursor({area->x + start.x, area->y + start.y});
    desktop->pointer_end();
    auto to = screen::target(area->width, area->height, fx, fy);
    double planned = screen::flight_ms(start, to);
    auto t = Clock::now();
    // The press pulse after the turn is about 17 x 10 ms; the flight ends at the turn.
    int ok = screen::flight75(app, fx, fy, 120, screen::glyph);
    double total = ms_since(t);
    double dx = to.x - start.x, dy = to.y - start.y;
    std::printf("%6.0f %8.0f %8.0f (with pulse %.0f) %s\n", std::sqrt(dx * dx + dy * dy), planned, total - 17 * 10.5,
                total, ok ? "" : "cancelled");
  }
  return 0;
}
