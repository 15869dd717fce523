/*
 * Code under test sees the Shell interface, while the test works on the public tables behind it:
 * it fills screens, failing or cookies first and reads windows and log afterwards. Handlers passed
 * in through the interface are kept in public fields, so the test can call them in the place of
 * the page, the user or the system. Posted tasks run at once unless the test chooses to queue them
 * and call run_posted.
 */
#pragma once
// An in-memory shell: answers queries from a scripted window and monitor table and
// records every request, so a test can arrange, act and compare.
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform {

// Visibility, focus, keep_above, url and title are copied from the spec at creation and live their
// own life afterwards; info still reads decoration and taskbar settings from the spec.
struct FakeWindow {
  WindowSpec spec;
  bool visible = false, focused = false, minimized = false;
  Point position;
  Size size;        // outer, physical
  int monitor = 0;  // index into the monitor table; -1 for none
  bool keep_above = false;
  std::string url, title;
};

class FakeShell : public Shell {
 public:
  // The first entry sets the scale of new windows, even when another one is primary.
  std::vector<Monitor> screens;
  // Any index outside the table counts as none, so an empty table has no primary monitor either.
  int primary = 0;  // -1: no primary monitor
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> log;   // every request, in order
  // An entry stays in force until the test removes it, so the same request fails each time.
  std::set<std::string> failing;  // "show mascot", "create main", "visible quick", ...
  // Filled only while run_posted_at_once is false, and emptied in order by run_posted.
  std::deque<std::function<void()>> posted;
  bool run_posted_at_once = true;
  // Returns true to let the window go; unset, a close request leaves it open.
  std::function<bool(const std::string&)> close_handler;
  // Looked up by the exact address, with no matching by domain or path.
  std::map<std::string, std::string> cookies;  // address -> header
  // The shell itself never calls this; a test does, to play a message from a page.
  std::function<void(const std::string&, const std::string&, const std::string&, Reply)> message_handler;
  // A copy of the menu given to build_tray; later check marks change here and not in the caller's
  // list.
  std::vector<TrayItem> tray;
  std::string tray_tooltip;
  std::function<void(const std::string&)> tray_handler;
  // A test calls the stored function to play a key press; nothing here triggers it.
  std::map<std::string, std::function<void(bool)>> hotkeys;  // registered, by combination
  std::set<std::string> taken_hotkeys;                       // held by another client
  // Starts as readable and off. With nothing in it, set_login_item fails as well.
  std::optional<bool> login_item = false;                    // nothing: unreadable
  bool login_item_fails = false;
  std::optional<std::string> primary_text;
  // Kept apart from the windows, so destroying one does not reset its count.
  std::map<std::string, std::set<std::string>> scripts;  // distinct texts run, by window

  // The log entries that start with `prefix`.
  std::vector<std::string> requests(const std::string& prefix) const;
  // Forgets the requests only; windows, scripts and queued tasks stay, which lets a test arrange
  // first and then log just the act.
  void clear_log() { log.clear(); }
  void run_posted();
  // What the shell would do on a user's close request.
  void request_close(const std::string& label);

  Result<bool> create_window(const WindowSpec& spec) override;
  bool exists(const std::string& label) override;
  std::optional<bool> visible(const std::string& label) override;
  std::optional<bool> focused(const std::string& label) override;
  std::optional<Point> outer_position(const std::string& label) override;
  std::optional<Size> outer_size(const std::string& label) override;
  std::optional<Monitor> current_monitor(const std::string& label) override;
  std::optional<Monitor> primary_monitor() override;
  std::vector<Monitor> monitors() override { return screens; }
  std::optional<std::string> url(const std::string& label) override;
  WindowInfo info(const std::string& label) override;
  bool show(const std::string& label) override;
  bool hide(const std::string& label) override;
  bool focus(const std::string& label) override;
  bool unminimize(const std::string& label) override;
  bool center(const std::string& label) override;
  bool move(const std::string& label, Point outer) override;
  // The argument is logical, but the outer_size read back is physical, so the two differ on a
  // scaled monitor.
  bool resize(const std::string& label, Size logical_inner) override;
  bool set_keep_above(const std::string& label, bool above) override;
  bool destroy(const std::string& label) override;
  bool begin_drag(const std::string& label) override;
  using Shell::eval;
  bool eval(const std::string& label, const std::string& script, const std::string& data) override;
  void on_message(
      std::function<void(const std::string&, const std::string&, const std::string&, Reply)> handler) override {
    // Replaces any earlier handler, so one is in force at a time.
    message_handler = handler;
  }
  bool emit(const std::string& label, const std::string& event, const std::string& payload) override;
  void eval_value(const std::string& label, const std::string& script, const std::string& data,
                  std::function<void(Result<std::string>)> done) override;
  std::size_t scripts_run(const std::string& label) override;
  Result<std::string> cookie_header(const std::string& label, const std::string& url) override;
  Result<bool> build_tray(const std::vector<TrayItem>& menu, const unsigned char* rgba36, const std::string& tooltip,
                          std::function<void(const std::string&)> on_click) override;
  std::optional<bool> tray_checked(const std::string& id) override;
  bool set_tray_checked(const std::string& id, bool on) override;
  bool tray_click(const std::string& id) override;
  std::vector<TrayItem> tray_items() override { return tray; }
  bool register_hotkey(const std::string& combo, std::function<void(bool)> handler) override;
  std::optional<bool> login_item_enabled() override { return login_item; }
  bool set_login_item(bool enabled) override;
  std::optional<std::string> primary_selection() override { return primary_text; }
  // --- Shared folder, incoming files, office copies ---
  Result<std::string> picked_folder = std::string();  // what the picker answers
  // Logs the parent folder but not the second argument, and answers at once with whatever the test
  // put in picked_folder.
  Result<std::string> pick_folder(const std::string& parent, const std::string&) override {
    record("pick-folder " + parent);
    return picked_folder;
  }
  // --- end of shared folder ---

  void on_close_request(std::function<bool(const std::string&)> handler) override { close_handler = handler; }
  void post(std::function<void()> task) override;
  // Leaves only a log entry: windows stay open and queued tasks stay queued.
  void quit() override { record("quit"); }

 private:
  // Recursive because locked methods call others that lock again, as center does with record and
  // current_monitor.
  std::recursive_mutex mu;
  bool fails(const std::string& what, const std::string& label) const;
  void record(const std::string& entry);
  FakeWindow* find(const std::string& label);
};

}  // namespace platform
