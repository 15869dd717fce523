#pragma once
// A fake desktop with one monitor and the mascot built, as the shell leaves it before setup.
#include <functional>
#include <vector>

#include "host/app.h"
#include "host/commands.h"
#include "host/windows.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_shell.h"

struct Desk {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  host::App app{shell, desktop, config::Settings{}, host::Runtime{}};
  std::uint64_t now = 1000;
  std::vector<std::function<void()>> threads;  // started, not run

  explicit Desk(platform::Monitor mon = {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1}) {
    shell.screens = {mon};
    app.rt.spawn = [this](std::function<void()> f) {
      threads.push_back(std::move(f));
      return true;
    };
    app.rt.sleep = [](std::chrono::milliseconds) {};
    app.rt.blocking = [](std::function<void()> task) { task(); };
    app.rt.waiting = app.rt.blocking;
    app.rt.now_ms = [this] { return now; };
    shell.create_window(host::mascot_spec(app));
    shell.clear_log();
  }
  platform::FakeWindow& win(const std::string& label) { return shell.windows.at(label); }
  // Builds a window of the set from its spec, as setup would.
  void build(const std::string& label) {
    if (label == host::MAIN) shell.create_window(host::main_spec(app));
    if (label == host::QUICK) shell.create_window(host::quick_spec(app));
    if (label == host::STUDIO) shell.create_window(host::studio_spec(app, 500, 500));
    shell.clear_log();
  }
};
