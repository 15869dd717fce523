#pragma once
// The GTK 3 + WebKitGTK shell: one GTK window and one web view per label, all views in
// one web context with one persistent data manager, pages served from the embedded tree.
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace platform {

struct GtkShellOptions {
  std::string data_dir;  // page storage, IndexedDB, cookies
  std::string cache_dir;
  bool sandbox = true;
  bool webgl = true;           // off shows every page its no-WebGL fallbacks
  bool accelerated = false;    // GPU compositing; off keeps the web process small
  bool shared_process = true;  // every view in the first view's web process
  // The embedded page for a path ("/index.html"), or false when there is none.
  std::function<bool(const std::string& path, std::string_view& mime, std::string_view& bytes)> asset;
};

// Call after gtk_init, on the thread that will run the GTK main loop.
std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

}  // namespace platform
