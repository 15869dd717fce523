/*
 * Turns start at login on and off by writing or deleting one desktop entry, and reads the entry
 * back to tell its state. Both take the path as an argument, so they agree only when given the
 * same one. An entry marked hidden counts as off although the file is there.
 */
#include "platform/linux/autostart.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace platform {

std::string autostart_path() { return std::string(g_get_user_config_dir()) + "/autostart/ai.tavi.companion.desktop"; }

std::optional<bool> autostart_enabled(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  // Tested before ec, because a missing file can set ec too, and that is a plain "off" rather than
  // an unreadable entry.
  if (st.type() == std::filesystem::file_type::not_found) return false;
  if (ec || st.type() != std::filesystem::file_type::regular) return std::nullopt;
  GKeyFile* kf = g_key_file_new();
  bool read = g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr);
  std::optional<bool> on;
  if (read) {
    GError* err = nullptr;
    bool hidden = g_key_file_get_boolean(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &err);
    // A Hidden key that is absent or not a boolean sets err; the entry then counts as enabled.
    if (err) g_clear_error(&err), hidden = false;
    on = !hidden;
  }
  g_key_file_free(kf);
  return on;
}

namespace {

// The Exec key's own quoting: double quotes, with ", `, $ and \ escaped.
std::string exec_quote(const std::string& program) {
  // A plain path stays as it is; /opt/my app/run has a space and becomes "/opt/my app/run" with
  // the quotes.
  if (program.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return program;
  std::string out = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool set_autostart(const std::string& path, bool enabled, const std::string& program) {
  // An entry that is already gone counts as success, so switching off twice is no failure.
  if (!enabled) return g_unlink(path.c_str()) == 0 || errno == ENOENT;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return false;
  GKeyFile* kf = g_key_file_new();
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
  g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_NAME, "Тави AI");
  g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_COMMENT, "Тави на рабочем столе");
  g_key_file_set_string(kf, group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_quote(program).c_str());
  g_key_file_set_boolean(kf, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(kf, group, "X-GNOME-Autostart-enabled", TRUE);
  gsize len = 0;
  gchar* data = g_key_file_to_data(kf, &len, nullptr);
  g_key_file_free(kf);
  // Written whole to a temporary file, then moved over the entry.
  bool ok = g_file_set_contents(path.c_str(), data, gssize(len), nullptr);
  g_free(data);
  return ok;
}

}  // namespace platform
