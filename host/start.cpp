// The companion's start: the static context on a roomy thread, then the application and the
// window set on the platform's shell.
#include "host/start.h"

#include <pthread.h>

#include <exception>
#include <iostream>

#include "host/app.h"
#include "host/bridge.h"
#include "host/ops.h"
#include "host/test_control.h"
#include "host/tray.h"
#include "host/windows.h"
#include "services/shared.h"

namespace {

// The slot that prepare shares with its context thread. The settings and pages are written through
// out, while failed and error carry an exception's text back, because an exception leaving a
// thread's start function would end the process without that message.
struct ContextJob {
  host::Start* out;
  bool failed = false;
  std::string error;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    std::vector<std::string> warnings;
    job->out->settings = config::load_settings(config::settings_path(), warnings);
    for (const auto& w : warnings) std::cerr << w << std::endl;
    // The map's keys are views of the assets' own paths and its values point at the assets, so the
    // embedded table has to outlive the Start. If two assets had the same path, emplace would keep
    // the first.
    for (const auto& a : assets::all()) job->out->pages.emplace(a.path, &a);
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  }
  return nullptr;
}

}  // namespace

namespace host {

// Building the context wants more stack than the main thread may offer.
Start prepare() {
  Start start;
  ContextJob job{&start};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context, &job) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  // The job and the Start live on this stack, so the join has to come before failed is read and
  // before the function returns.
  pthread_join(thread, nullptr);
  if (job.failed) fatal("tavi: " + job.error);
  return start;
}

bool page(const Start& start, const std::string& path, std::string_view& mime, std::string_view& bytes) {
  auto it = start.pages.find(path);
  if (it == start.pages.end()) return false;
  mime = it->second->mime;
  bytes = it->second->bytes;
  return true;
}

// The callbacks capture nothing and reach the application through the static pointer, so a second
// call would redirect the earlier callbacks too. The extensions and the arguments are filled in
// before setup, which uses them, and the mascot is created first because setup arms its move
// handling.
void run(platform::Shell& shell, platform::Desktop& desktop, const Start& start, std::vector<std::string> args) {
  static App* app = nullptr;
  app = new App{shell, desktop, start.settings, real_runtime()};
  install_bridge(*app);
  app->ext.build_tray = [] { return tray(*app); };
  app->ext.register_hotkeys = [] { register_hotkeys(*app); };
  app->ext.incoming_file = [](const std::string& path) { shared::receive_file(*app, path); };
  app->args = std::move(args);
  shell.on_close_request([](const std::string& label) { return close_policy(*app, label); });

  auto mascot = shell.create_window(mascot_spec(*app));
  if (!platform::ok(mascot)) fatal("Не удалось открыть Тави: " + platform::failure(mascot));
  auto ready = setup(*app);
  if (!platform::ok(ready)) fatal("Не удалось открыть Тави: " + platform::failure(ready));

  // An empty value counts as unset. A socket that cannot be opened is reported on stderr and the
  // companion carries on.
  if (const char* sock = std::getenv("TAVI_TEST_CONTROL"); sock && *sock) {
    std::string err;
    if (!start_test_control(*app, sock, {}, err))
      std::cerr << "tavi: управляющий сокет " << sock << " не открыт: " << err << std::endl;
  }
}

}  // namespace host
