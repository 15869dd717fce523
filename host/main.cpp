// Process entry: builds the static context on a roomy thread, then the shell and the window set.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <unordered_map>

#include "host/app.h"
#include "host/assets.h"
#include "host/bridge.h"
#include "host/config.h"
#include "host/ops.h"
#include "host/test_control.h"
#include "host/tray.h"
#include "host/windows.h"
#include "platform/gtk/gtk_shell.h"
#include "services/shared.h"
#include "platform/linux/linux_desktop.h"

namespace {

struct Context {
  config::Settings settings;
  std::unordered_map<std::string_view, const assets::Asset*> pages;
};

struct ContextJob {
  Context* out;
  bool failed = false;
  std::string error;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    std::vector<std::string> warnings;
    job->out->settings = config::load_settings(config::settings_path(), warnings);
    for (const auto& w : warnings) std::cerr << w << std::endl;
    for (const auto& a : assets::all()) job->out->pages.emplace(a.path, &a);
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  }
  return nullptr;
}

// Building the context wants more stack than the main thread may offer.
Context context_on_big_stack() {
  Context ctx;
  ContextJob job{&ctx};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context, &job) != 0) host::fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.failed) host::fatal("tavi: " + job.error);
  return ctx;
}

std::string user_dir(const char* base) { return std::string(base) + "/tavi"; }

bool env_off(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "0";
}


// A session bus address that leads nowhere would stop WebKit's sandbox from starting (its
// D-Bus proxy fails): say so once and go on without it.
void check_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return;
  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return;
  }
  std::cerr << "tavi: сеансовая шина D-Bus недоступна (" << (err ? err->message : "") << "); без неё нет значка в трее, "
            << "медиаплееров и специальных возможностей" << std::endl;
  g_clear_error(&err);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // and no bus of its own in the home folder
}

}  // namespace

int run(int argc, char** argv) {
  Context ctx = context_on_big_stack();
  check_session_bus();
  bool accelerated = std::getenv("TAVI_ACCELERATED") && !env_off("TAVI_ACCELERATED");
  // Transparent windows are composited: WebKit's layerless painting blends each redrawn area
  // over its old pixels, so a moving mascot would smear. Painting stays on the CPU unless GPU
  // compositing is asked for, which keeps the web process some 30 MB smaller.
  if (!accelerated) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (!gtk_init_check(&argc, &argv)) host::fatal("Не удалось открыть Тави: нет графического дисплея");

  platform::GtkShellOptions opts;
  opts.data_dir = user_dir(g_get_user_data_dir());
  opts.cache_dir = user_dir(g_get_user_cache_dir());
  opts.sandbox = !env_off("TAVI_SANDBOX");
  opts.webgl = !env_off("TAVI_WEBGL");
  opts.accelerated = accelerated;
  opts.shared_process = !env_off("TAVI_SHARED_PROCESS");
  opts.asset = [&ctx](const std::string& path, std::string_view& mime, std::string_view& bytes) {
    auto it = ctx.pages.find(path);
    if (it == ctx.pages.end()) return false;
    mime = it->second->mime;
    bytes = it->second->bytes;
    return true;
  };
  auto shell = platform::make_gtk_shell(opts);

  auto desktop = platform::make_linux_desktop();
  static host::App* app = nullptr;
  app = new host::App{*shell, *desktop, ctx.settings, host::real_runtime()};
  host::install_bridge(*app);
  app->ext.build_tray = [] { return host::tray(*app); };
  app->ext.register_hotkeys = [] { host::register_hotkeys(*app); };
  app->ext.incoming_file = [](const std::string& path) { shared::receive_file(*app, path); };
  for (int i = 1; i < argc; ++i) app->args.emplace_back(argv[i]);
  shell->on_close_request([](const std::string& label) { return host::close_policy(*app, label); });

  auto mascot = shell->create_window(host::mascot_spec(*app));
  if (!platform::ok(mascot)) host::fatal("Не удалось открыть Тави: " + platform::failure(mascot));
  auto ready = host::setup(*app);
  if (!platform::ok(ready)) host::fatal("Не удалось открыть Тави: " + platform::failure(ready));

  if (const char* sock = std::getenv("TAVI_TEST_CONTROL"); sock && *sock) {
    std::string err;
    if (!host::start_test_control(*app, sock, {}, err))
      std::cerr << "tavi: управляющий сокет " << sock << " не открыт: " << err << std::endl;
  }
  gtk_main();
  return 0;
}

int main(int argc, char** argv) { return run(argc, argv); }
