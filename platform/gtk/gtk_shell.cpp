/*
 * Sets up the shell on two private folders and offers the services its other parts lean on: window
 * lookup, start at login, and work handed to the GTK main loop. The constructor remembers its own
 * thread as the main one and opens the web context. A posted task lives on the heap until run_once
 * has run it and freed it.
 */
#include "platform/gtk/gtk_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/gtk/shell_private.h"
#include "platform/linux/autostart.h"

namespace platform {

namespace gtk {

namespace {

// A folder of the user's session: 0700, its files 0600, whatever umask made them. Links are
// left as they are.
void keep_private(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  g_mkdir_with_parents(dir.c_str(), 0700);
  // The link test comes first because is_directory follows links and would accept a linked folder.
  if (fs::is_symlink(dir, ec) || !fs::is_directory(dir, ec)) return;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // symlink_status describes the entry itself, so a link matches neither branch; permissions
    // would follow it and change the target.
    auto type = it->symlink_status(ec).type();
    if (type == fs::file_type::directory)
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    else if (type == fs::file_type::regular)
      fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
}

}  // namespace

GtkShell::GtkShell(GtkShellOptions o) : opts_(std::move(o)), main_id_(std::this_thread::get_id()) {
  // Both folders are tightened before open_context hands them to WebKit for cookies and page
  // storage.
  keep_private(opts_.data_dir);
  keep_private(opts_.cache_dir);
  open_context();
}

gboolean GtkShell::run_once(gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  (*f)();
  delete f;
  // The source must not fire again, since its data has just been deleted.
  return G_SOURCE_REMOVE;
}

Win* GtkShell::find(const std::string& label) {
  auto it = wins_.find(label);
  return it == wins_.end() ? nullptr : it->second.get();
}

std::optional<bool> GtkShell::login_item_enabled() { return autostart_enabled(autostart_path()); }

bool GtkShell::set_login_item(bool enabled) {
  char exe[4096];
  // readlink writes no terminating null, so the path is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  return set_autostart(autostart_path(), enabled, std::string(exe, size_t(n)));
}

void GtkShell::on_close_request(std::function<bool(const std::string&)> handler) {
  close_handler_ = std::move(handler);
}

void GtkShell::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::run_once, new std::function<void()>(std::move(task)), nullptr);
}

void GtkShell::quit() {
  // Queued like any task, so it runs inside the main loop, after tasks posted earlier; if called
  // before gtk_main starts, it waits for it.
  post([] { gtk_main_quit(); });
}

}  // namespace gtk

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<gtk::GtkShell>(std::move(options));
}

}  // namespace platform
