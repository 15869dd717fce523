/*
 * Plays the window system from plain tables. A request first writes its line to the log, then
 * looks the window up by label and either changes its record or reports failure, so a refused
 * request still shows in the log. Plain state queries such as visible or outer_size leave no
 * entry. Sizes are stored in physical pixels, while creation and resizing take logical ones and
 * scale them.
 */
#include "platform/fake/fake_shell.h"

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

// Takes the lock itself, so begin_drag and eval can call it without holding one and show or move
// can call it while they do.
void FakeShell::record(const std::string& entry) {
  Lock l(mu);
  log.push_back(entry);
}

// The key is the verb, one space and the label. The verb can differ from the log's: outer_position
// asks for "position".
bool FakeShell::fails(const std::string& what, const std::string& label) const {
  return failing.count(what + " " + label) > 0;
}

// The pointer goes into the map and stays good when other windows are added, but not once this one
// is erased or destroyed.
FakeWindow* FakeShell::find(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}

// Searching backwards from position 0 can match only at the start, so "show " finds "show main"
// but not "close-request show ". An empty prefix returns the whole log.
std::vector<std::string> FakeShell::requests(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& e : log)
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

// Each task leaves the queue before it runs, so it may post more; those run in this same call,
// after the ones already waiting.
void FakeShell::run_posted() {
  while (!posted.empty()) {
    auto task = std::move(posted.front());
    posted.pop_front();
    task();
  }
}

// The window goes only when a handler is set and returns true. This removal is logged as the
// request alone, with no "destroy" entry.
void FakeShell::request_close(const std::string& label) {
  record("close-request " + label);
  if (close_handler && close_handler(label)) windows.erase(label);
}

// A label already in use gets a fresh record in place of the old one; a scripted failure leaves
// the table untouched.
Result<bool> FakeShell::create_window(const WindowSpec& spec) {
  Lock l(mu);
  record("create " + spec.label);
  if (fails("create", spec.label)) return Failure{"cannot build " + spec.label};
  FakeWindow w;
  w.spec = spec;
  w.visible = spec.visible;
  w.focused = spec.focused;
  w.keep_above = spec.keep_above;
  w.url = spec.url;
  w.title = spec.title;
  // New windows start on monitor 0, hence the first screen's scale: 400x300 at 1.5 is stored as
  // 600x450. Without screens the scale is 1.
  double s = screens.empty() ? 1 : screens[0].scale;
  w.size = {int(spec.width * s), int(spec.height * s)};
  windows[spec.label] = w;
  return true;
}

bool FakeShell::exists(const std::string& label) {
  Lock l(mu);
  return find(label) != nullptr;
}

// Nothing means the state could not be read, through an unknown label or a scripted failure; a
// hidden window gives false. The next queries follow the same rule.
std::optional<bool> FakeShell::visible(const std::string& label) {
  Lock l(mu);
  auto* w = find(label);
  if (!w || fails("visible", label)) return std::nullopt;
  return w->visible;
}

std::optional<bool> FakeShell::focused(const std::string& label) {
  Lock l(mu);
  auto* w = find(label);
  if (!w || fails("focused", label)) return std::nullopt;
  return w->focused;
}

std::optional<Point> FakeShell::outer_position(const std::string& label) {
  Lock l(mu);
  auto* w = find(label);
  if (!w || fails("position", label)) return std::nullopt;
  return w->position;
}

std::optional<Size> FakeShell::outer_size(const std::string& label) {
  Lock l(mu);
  auto* w = find(label);
  if (!w || fails("size", label)) return std::nullopt;
  return w->size;
}

// An index outside the table, -1 included, gives nothing, which sends center to the primary
// monitor and resize to scale 1.
std::optional<Monitor> FakeShell::current_monitor(const std::string& label) {
  Lock l(mu);
  auto* w = find(label);
  if (!w || fails("monitor", label) || w->monitor < 0 || w->monitor >= int(screens.size())) return std::nullopt;
  return screens[size_t(w->monitor)];
}

std::optional<Monitor> FakeShell::primary_monitor() {
  Lock l(mu);
  if (primary < 0 || primary >= int(screens.size())) return std::nullopt;
  return screens[size_t(primary)];
}

std::optional<std::string> FakeShell::url(const std::string& label) {
  Lock l(mu);
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->url;
}

// An unknown label gives a default record with just the label filled in. Scripted failures of the
// single queries do not apply here.
WindowInfo FakeShell::info(const std::string& label) {
  Lock l(mu);
  WindowInfo i;
  i.label = label;
  auto* w = find(label);
  if (!w) return i;
  i.exists = true;
  i.visible = w->visible;
  i.focused = w->focused;
  i.minimized = w->minimized;
  i.outer = {w->position.x, w->position.y, w->size.width, w->size.height};
  i.keep_above = w->keep_above;
  i.decorated = w->spec.decorated;
  i.skip_taskbar = w->spec.skip_taskbar;
  i.url = w->url;
  i.title = w->title;
  return i;
}

bool FakeShell::show(const std::string& label) {
  Lock l(mu);
  record("show " + label);
  auto* w = find(label);
  if (!w || fails("show", label)) return false;
  w->visible = true;
  return true;
}

// A hidden window also loses focus, and no other window receives it.
bool FakeShell::hide(const std::string& label) {
  Lock l(mu);
  record("hide " + label);
  auto* w = find(label);
  if (!w) return false;
  w->visible = false;
  w->focused = false;
  return true;
}

// Focus is taken from every window first, so exactly one holds it afterwards. An unknown label
// returns earlier and leaves the focus where it was.
bool FakeShell::focus(const std::string& label) {
  Lock l(mu);
  record("focus " + label);
  auto* w = find(label);
  if (!w) return false;
  for (auto& [_, other] : windows) other.focused = false;
  w->focused = true;
  return true;
}

bool FakeShell::unminimize(const std::string& label) {
  Lock l(mu);
  record("unminimize " + label);
  auto* w = find(label);
  if (!w) return false;
  w->minimized = false;
  return true;
}

// Centres within the work area: a 600x450 window in 1920x1040 at 0,0 lands at 660,295. With
// neither an own nor a primary monitor the position stays, yet the call succeeds.
bool FakeShell::center(const std::string& label) {
  Lock l(mu);
  record("center " + label);
  auto* w = find(label);
  if (!w) return false;
  auto mon = current_monitor(label);
  if (!mon) mon = primary_monitor();
  if (mon)
    w->position = {mon->work.x + (mon->work.width - w->size.width) / 2,
                   mon->work.y + (mon->work.height - w->size.height) / 2};
  return true;
}

bool FakeShell::move(const std::string& label, Point p) {
  Lock l(mu);
  record("move " + label + " " + std::to_string(p.x) + "," + std::to_string(p.y));
  auto* w = find(label);
  if (!w) return false;
  w->position = p;
  return true;
}

// The log keeps the logical size asked for and the window the physical one: 400x300 on a monitor
// of scale 2 is logged as 400x300 and stored as 800x600.
bool FakeShell::resize(const std::string& label, Size s) {
  Lock l(mu);
  record("resize " + label + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
  auto* w = find(label);
  if (!w) return false;
  double scale = 1;
  if (auto mon = current_monitor(label)) scale = mon->scale;
  w->size = {int(s.width * scale), int(s.height * scale)};
  return true;
}

bool FakeShell::set_keep_above(const std::string& label, bool above) {
  Lock l(mu);
  record("keep-above " + label + " " + (above ? "true" : "false"));
  auto* w = find(label);
  if (!w) return false;
  w->keep_above = above;
  return true;
}

// Does not ask the close handler, unlike request_close; false means there was no such window.
bool FakeShell::destroy(const std::string& label) {
  Lock l(mu);
  record("destroy " + label);
  return windows.erase(label) > 0;
}

bool FakeShell::begin_drag(const std::string& label) {
  record("drag " + label);
  return exists(label);
}

// Data of "null" stands for no data and is left out of the log. The script text is remembered only
// when the window exists and no failure is scripted.
bool FakeShell::eval(const std::string& label, const std::string& script, const std::string& data) {
  record("eval " + label + ": " + script + (data == "null" ? "" : " <- " + data));
  if (!exists(label) || fails("eval", label)) return false;
  scripts[label].insert(script);
  return true;
}

bool FakeShell::emit(const std::string& label, const std::string& event, const std::string& payload) {
  record("emit " + label + " " + event + " " + payload);
  return exists(label);
}

// Calls done before returning, with the JSON text null for any existing window, so callers must be
// ready for an immediate answer.
void FakeShell::eval_value(const std::string& label, const std::string& script, const std::string& data,
                           std::function<void(Result<std::string>)> done) {
  record("eval-value " + label + ": " + script + (data == "null" ? "" : " <- " + data));
  if (!exists(label)) done(Failure{"no window " + label});
  else done(std::string("null"));
}

// Counts different script texts, so running one script twice with other data still counts once.
std::size_t FakeShell::scripts_run(const std::string& label) {
  auto it = scripts.find(label);
  return it == scripts.end() ? 0 : it->second.size();
}

// An address without cookies is a success with an empty header; only a scripted failure gives a
// Failure.
Result<std::string> FakeShell::cookie_header(const std::string& label, const std::string& address) {
  record("cookies " + label + " " + address);
  if (fails("cookies", label)) return Failure{"cookie store unavailable"};
  auto it = cookies.find(address);
  return it == cookies.end() ? std::string() : it->second;
}

// The failure key is the bare word "tray", as there is no label. A failed build keeps the earlier
// menu and handler.
Result<bool> FakeShell::build_tray(const std::vector<TrayItem>& menu, const unsigned char*, const std::string& tooltip,
                                   std::function<void(const std::string&)> on_click) {
  record("tray");
  if (failing.count("tray")) return Failure{"no tray"};
  tray = menu;
  tray_tooltip = tooltip;
  tray_handler = on_click;
  return true;
}

std::optional<bool> FakeShell::tray_checked(const std::string& id) {
  for (const auto& t : tray)
    if (t.id == id && t.kind == TrayItem::check) return t.checked;
  return std::nullopt;
}

// Changes the mark without calling the tray handler, which only tray_click does.
bool FakeShell::set_tray_checked(const std::string& id, bool on) {
  record("tray-check " + id + " " + (on ? "true" : "false"));
  for (auto& t : tray)
    if (t.id == id && t.kind == TrayItem::check) return t.checked = on, true;
  return false;
}

// Stands for the user's click, so it is not logged as a request. Items of other kinds, and unknown
// ids, give false.
bool FakeShell::tray_click(const std::string& id) {
  for (auto& t : tray)
    if (t.id == id && (t.kind == TrayItem::item || t.kind == TrayItem::check)) {
      // The mark flips before the handler runs, so tray_checked called from inside it gives the
      // new state.
      if (t.kind == TrayItem::check) t.checked = !t.checked;
      if (tray_handler) tray_handler(id);
      return true;
    }
  return false;
}

// A combination held elsewhere is refused; registering one's own again replaces its handler.
bool FakeShell::register_hotkey(const std::string& combo, std::function<void(bool)> handler) {
  record("hotkey " + combo);
  if (taken_hotkeys.count(combo)) return false;
  hotkeys[combo] = handler;
  return true;
}

// An unreadable state refuses the change too, and the old value stays.
bool FakeShell::set_login_item(bool enabled) {
  record(std::string("login-item ") + (enabled ? "on" : "off"));
  if (login_item_fails || !login_item) return false;
  login_item = enabled;
  return true;
}

// By default the task runs inside this call, before the caller's next statement; otherwise it
// waits for run_posted.
void FakeShell::post(std::function<void()> task) {
  record("post");
  if (run_posted_at_once) task();
  else posted.push_back(std::move(task));
}

}  // namespace platform
