#pragma once
// What the host needs from a windowing shell, in the host's own words.
// Positions and sizes are physical pixels unless a name says logical.
// Every method may be called from any thread; backends marshal to their main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
struct Monitor {
  Rect area;         // physical
  Rect work;         // physical
  double scale = 1;  // physical pixels per logical pixel
};

// A navigation a window's rule decides on.
struct Navigation {
  std::string url;            // where it goes
  std::string from;           // the window's current top-level address
  bool redirect = false;      // a server's redirect of a navigation already let through
  bool user_gesture = false;  // a click or a key press made it
};

// Everything a window is built with. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string url;  // the address the window opens
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool visible = false;
  bool focused = false;
  bool centred = false;
  bool resizable = true;
  bool transparent = false;
  bool decorated = true;
  bool keep_above = false;
  bool skip_taskbar = false;
  bool throttle_hidden = true;            // false: a hidden page keeps its timers
  bool own_process = false;               // a web process of its own, which ends with the window and gives all back
  std::vector<std::string> init_scripts;  // at document start, top frame, in order
  std::function<bool(const Navigation&)> navigation;          // true lets it through; empty allows all
  std::function<void(const std::string& url)> on_new_window;  // a link or window.open from a click
  std::function<void(const std::string& title)> on_title;
  std::function<void(Point outer)> on_moved;
  // A window whose first page loads before this one's starts (or a short while, if it hangs).
  std::string load_after;
  // Whether the page at this address may show desktop notifications; empty refuses every page.
  std::function<bool(const std::string& page)> notifications;
};

// A window's state as the test control reports it.
struct WindowInfo {
  std::string label;
  bool exists = false, visible = false, focused = false, minimized = false;
  Rect outer;
  bool keep_above = false, decorated = false, skip_taskbar = false;
  std::string url, title;
};

// One row of the tray menu. A submenu row opens a submenu that an end row closes.
struct TrayItem {
  enum Kind { item, check, submenu, end };
  std::string id;
  std::string label;
  Kind kind = item;
  bool checked = false;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual Result<bool> create_window(const WindowSpec& spec) = 0;
  virtual bool exists(const std::string& label) = 0;
  virtual std::optional<bool> visible(const std::string& label) = 0;
  virtual std::optional<bool> focused(const std::string& label) = 0;
  virtual std::optional<Point> outer_position(const std::string& label) = 0;
  virtual std::optional<Size> outer_size(const std::string& label) = 0;
  virtual std::optional<Monitor> current_monitor(const std::string& label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<std::string> url(const std::string& label) = 0;
  virtual WindowInfo info(const std::string& label) = 0;

  // Requests: false when the window is missing or the request failed.
  virtual bool show(const std::string& label) = 0;
  virtual bool hide(const std::string& label) = 0;
  virtual bool focus(const std::string& label) = 0;
  virtual bool unminimize(const std::string& label) = 0;
  virtual bool center(const std::string& label) = 0;
  virtual bool move(const std::string& label, Point outer) = 0;
  virtual bool resize(const std::string& label, Size logical_inner) = 0;
  virtual bool set_keep_above(const std::string& label, bool above) = 0;
  virtual bool destroy(const std::string& label) = 0;

  // Starts a window-manager move of the window under the pressed pointer.
  virtual bool begin_drag(const std::string& label) = 0;

  // Fire and forget: false only when the request could not be made (no such window).
  // `script` runs as the body of a function whose one parameter `data` holds the value of
  // the JSON text `data`. A page keeps every distinct script text it ever ran, so scripts
  // are fixed texts and whatever changes travels in `data`.
  virtual bool eval(const std::string& label, const std::string& script, const std::string& data) = 0;
  bool eval(const std::string& label, const std::string& script) { return eval(label, script, "null"); }
  // The value of the expression `script` (a promise is awaited) as JSON text; `data` as above.
  virtual void eval_value(const std::string& label, const std::string& script, const std::string& data,
                          std::function<void(Result<std::string>)> done) = 0;
  // How many distinct script texts this shell has had a window's pages run.
  virtual std::size_t scripts_run(const std::string& label) = 0;
  // The Cookie header the window's cookie store holds for an address ("" when none).
  virtual Result<std::string> cookie_header(const std::string& label, const std::string& url) = 0;

  // The page bridge. A call arrives with the window it came from and that window's
  // top-level address as the shell reads it on arrival; `message` is the page's JSON text.
  using Reply = std::function<void(Result<std::string>)>;  // JSON text, or one error string
  virtual void on_message(
      std::function<void(const std::string& label, const std::string& url, const std::string& message, Reply reply)>
          handler) = 0;
  // Delivers an event to the listeners of a window's page; payload is JSON text.
  virtual bool emit(const std::string& label, const std::string& event, const std::string& payload) = 0;

  // The tray icon (36 x 36 RGBA) with its menu; `on_click` gets the id of a chosen item,
  // after a check item has toggled itself.
  virtual Result<bool> build_tray(const std::vector<TrayItem>& menu, const unsigned char* rgba36,
                                  const std::string& tooltip, std::function<void(const std::string& id)> on_click) = 0;
  virtual std::optional<bool> tray_checked(const std::string& id) = 0;
  // Sets a check mark without running the click handler.
  virtual bool set_tray_checked(const std::string& id, bool on) = 0;
  // What a user's click on the item does.
  virtual bool tray_click(const std::string& id) = 0;
  virtual std::vector<TrayItem> tray_items() = 0;

  // A system-wide key combination such as "Alt+Shift+X"; false when it cannot be had
  // (another client holds it). The handler gets true on press, false on release.
  virtual bool register_hotkey(const std::string& combo, std::function<void(bool pressed)> handler) = 0;

  // Start at login: nothing when the state cannot be read.
  virtual std::optional<bool> login_item_enabled() = 0;
  virtual bool set_login_item(bool enabled) = 0;

  // The text of the display's primary selection, if any.
  virtual std::optional<std::string> primary_selection() = 0;

  // --- Shared folder, incoming files, office copies ---
  // The system folder picker, above the window `parent` when it is shown: the chosen
  // folder's path, "" when the user cancelled, a failure when no picker can be shown.
  // Waits for the user, so never call it from the main thread.
  virtual Result<std::string> pick_folder(const std::string& parent, const std::string& title) = 0;
  // --- end of shared folder ---

  // The close request of a window: return true to let the window close for real.
  virtual void on_close_request(std::function<bool(const std::string& label)> handler) = 0;
  // Runs on the shell's main thread, after what is already queued.
  virtual void post(std::function<void()> task) = 0;
  virtual void quit() = 0;
};

}  // namespace platform
