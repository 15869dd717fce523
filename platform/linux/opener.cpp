/*
 * Launches applications and opens paths through GIO, with xdg-open as the fallback where a path is
 * at hand. Functions that hold a GAppInfo pass it to launch(), which also releases it, while
 * xdg_open and start_calculator look a program up with find_program and start it through
 * spawn_detached. show_selected asks the FileManager1 service first and then opens the parent
 * folder. For the launching functions, true means that the request was accepted or a process
 * started, not that a window appeared.
 */
#include "platform/linux/opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/atspi.h"
#include "platform/linux/process.h"

namespace platform::opener {

namespace {

// In order of preference: start_calculator takes the first one found on the search path.
const char* const calculators[] = {"gnome-calculator", "kcalc", "galculator", "qalculate-gtk", "mate-calc", "xcalc"};

// Activating a file manager over D-Bus can take a few seconds on a cold start.
constexpr int show_timeout_ms = 10000;

bool set(const char* name) {
  // A variable set to an empty string counts as unset.
  const char* v = std::getenv(name);
  return v && *v;
}

// Takes over the caller's reference to app and drops it on success and failure alike; null gives
// false, so a failed lookup can be passed straight in. The files list stays the caller's.
bool launch(GAppInfo* app, GList* files) {
  if (!app) return false;
  GError* err = nullptr;
  bool ok = g_app_info_launch(app, files, nullptr, &err);
  g_clear_error(&err);
  g_object_unref(app);
  return ok;
}

bool xdg_open(const std::string& path) {
  auto program = find_program("xdg-open");
  return program && spawn_detached({*program, path});
}

bool show_items(const std::string& path) {
  // The conversion needs an absolute path; a relative one gives null, and show_selected then falls
  // back to the parent folder.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return false;
  // A private connection, so a dying bus ends nothing here; never a bus of our own.
  GDBusConnection* bus = session_bus(nullptr);
  GError* err = nullptr;
  bool ok = false;
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    // A reply of whatever content counts as success; an error or the timeout leaves r null.
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, show_timeout_ms, nullptr, &err);
    if (r) {
      ok = true;
      g_variant_unref(r);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_clear_error(&err);
  g_free(uri);
  return ok;
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/", and "b.txt" gives ".".
std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool display_available() { return set("DISPLAY") || set("WAYLAND_DISPLAY"); }

std::vector<std::string> application_folders() {
  std::vector<std::string> out;
  auto add = [&out](std::string base) {
    if (base.empty() || base[0] != '/') return;  // relative entries are invalid under XDG
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string folder = base == "/" ? "/applications" : base + "/applications";
    // The first occurrence keeps its place, so the XDG order of precedence survives the removal of
    // repeats.
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  };
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/') add(data_home);
  else add(std::string(g_get_home_dir()) + "/.local/share");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = data_dirs && *data_dirs ? data_dirs : "/usr/local/share/:/usr/share/";
  std::size_t start = 0;
  // For "/a:/b" (size 5) start goes 0, 3, 6 and the loop ends; an empty piece, as after a trailing
  // colon, is dropped by add.
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    add(dirs.substr(start, colon - start));
    start = colon + 1;
  }
  return out;
}

bool open_default(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool ok = false;
  if (uri) {
    GError* err = nullptr;
    ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
    g_clear_error(&err);
    g_free(uri);
  }
  return ok || xdg_open(path);
}

bool launch_entry(const std::string& desktop_file) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file.c_str());
  return info && launch(G_APP_INFO(info), nullptr);
}

bool show_selected(const std::string& path) { return show_items(path) || open_default(parent_of(path)); }

bool start_text_editor() { return launch(g_app_info_get_default_for_type("text/plain", FALSE), nullptr); }

bool start_calculator() {
  for (const char* name : calculators)
    if (auto program = find_program(name)) return spawn_detached({*program});
  return false;
}

bool start_file_manager() {
  const char* home = g_get_home_dir();
  GFile* folder = g_file_new_for_path(home);
  // A one-element list on the stack, so there is no list to free; folder must stay referenced
  // until launch returns.
  GList files = {folder, nullptr, nullptr};
  bool ok = launch(g_app_info_get_default_for_type("inode/directory", FALSE), &files);
  g_object_unref(folder);
  return ok || xdg_open(home);
}

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<const gchar*> args;
  // The pointers borrow from argv, which outlives the call; the null added below ends the array.
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* err = nullptr;
  // Standard input is /dev/null; GSubprocess keeps itself alive and reaps the child on
  // GLib's worker thread, so nothing waits here and no zombie stays behind.
  GSubprocess* p = g_subprocess_newv(
      args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &err);
  if (!p) {
    g_clear_error(&err);
    return false;
  }
  g_object_unref(p);
  return true;
}

}  // namespace platform::opener
