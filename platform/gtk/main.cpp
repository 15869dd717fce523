// Process entry on Linux: the host's static context, then GTK, the WebKitGTK shell and the
// Linux desktop, the companion on them, and GTK's main loop.
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/start.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/linux/linux_desktop.h"

namespace {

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
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &err);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return;
  }
  std::cerr << "tavi: сеансовая шина D-Bus недоступна (" << (err ? err->message : "")
            << "); без неё нет значка в трее, "
            << "медиаплееров и специальных возможностей" << std::endl;
  g_clear_error(&err);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // and no bus of its own in the home folder
}

// A Wayland session reaches X programs only through XWayland, where the key grabs, the capture,
// the pointer and the typing act; the windows are X windows there too. Said once.
void note_wayland() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (!(display && *display) && !(type && std::string(type) == "wayland")) return;
  setenv("GDK_BACKEND", "x11", 0);
  std::cerr << "tavi: сеанс Wayland: Тави работает через XWayland; горячие клавиши, выделенный текст, снимок "
               "экрана, указатель и ввод текста действуют только в программах X11"
            << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  host::Start start = host::prepare();
  check_session_bus();
  note_wayland();
  bool accelerated = std::getenv("TAVI_ACCELERATED") && !env_off("TAVI_ACCELERATED");
  // Transparent windows are composited: WebKit's layerless painting blends each redrawn area
  // over its old pixels, so a moving mascot would smear. Painting stays on the CPU unless GPU
  // compositing is asked for, which keeps the web process some 30 MB smaller.
  if (!accelerated) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // Mesa's software renderer (llvmpipe, when there is no GPU) wakes one thread per core on every
  // frame by default; two rasterising threads cost less for the flat and the 3D star alike
  // (bench/mascot_cpu.sh), and fewer leave the studio's large 3D preview blank on screen. GPU
  // drivers ignore it; the environment may say otherwise.
  setenv("LP_NUM_THREADS", "2", 0);
  if (!gtk_init_check(&argc, &argv)) host::fatal("Не удалось открыть Тави: нет графического дисплея");

  platform::GtkShellOptions opts;
  opts.data_dir = user_dir(g_get_user_data_dir());
  opts.cache_dir = user_dir(g_get_user_cache_dir());
  opts.sandbox = !env_off("TAVI_SANDBOX");
  opts.webgl = !env_off("TAVI_WEBGL");
  opts.accelerated = accelerated;
  opts.shared_process = !env_off("TAVI_SHARED_PROCESS");
  opts.asset = [&start](const std::string& path, std::string_view& mime, std::string_view& bytes) {
    return host::page(start, path, mime, bytes);
  };
  auto shell = platform::make_gtk_shell(opts);
  auto desktop = platform::make_linux_desktop();
  host::run(*shell, *desktop, start, std::vector<std::string>(argv + 1, argv + argc));
  gtk_main();
  return 0;
}
