#pragma once
// What the GTK shell's files share: the shell, its window record and the main-thread
// helpers. Each part of the shell lives in its own file (window.cpp, pages.cpp, tray.cpp,
// hotkeys.cpp, clipboard.cpp, picker.cpp); gtk_shell.cpp starts it.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_shell.h"

namespace platform::gtk {

class GtkShell;

struct Win {
  GtkShell* shell = nullptr;
  WindowSpec spec;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  Size inner;  // logical, as last asked for or configured
  Point last_outer{INT_MIN, INT_MIN};
  bool keep_above = false;
  bool loaded = false;            // its first page has finished loading (or failed)
  std::vector<std::string> held;  // windows whose pages wait for that
  gulong drawn_handler = 0;       // waiting for the view's first frame after its load
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions o);

  // Runs `f` on the main thread and returns its value; direct when already there.
  template <class F>
  auto sync(F f) -> decltype(f()) {
    if (std::this_thread::get_id() == main_id_) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    auto* heap = new std::function<void()>([&task] { task(); });
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::run_once, heap, nullptr);
    return result.get();
  }

  // Runs `f` on the labelled window on the main thread; false when there is none.
  template <class F>
  bool request(const std::string& label, F f) {
    return sync([&] {
      auto* w = find(label);
      if (!w) return false;
      f(w);
      return true;
    });
  }

  static gboolean run_once(gpointer data);
  Win* find(const std::string& label);

  // --- windows and views (window.cpp) ---
  Result<bool> create_window(const WindowSpec& spec) override;
  bool exists(const std::string& label) override;
  std::optional<bool> visible(const std::string& label) override;
  std::optional<bool> focused(const std::string& label) override;
  std::optional<Point> outer_position(const std::string& label) override;
  std::optional<Size> outer_size(const std::string& label) override;
  std::optional<Monitor> current_monitor(const std::string& label) override;
  std::optional<Monitor> primary_monitor() override;
  std::vector<Monitor> monitors() override;
  std::optional<std::string> url(const std::string& label) override;
  WindowInfo info(const std::string& label) override;
  bool show(const std::string& label) override;
  bool hide(const std::string& label) override;
  bool focus(const std::string& label) override;
  bool unminimize(const std::string& label) override;
  bool center(const std::string& label) override;
  bool move(const std::string& label, Point p) override;
  bool resize(const std::string& label, Size logical) override;
  bool set_keep_above(const std::string& label, bool above) override;
  bool destroy(const std::string& label) override;
  bool begin_drag(const std::string& label) override;
  std::map<std::string, std::unique_ptr<Win>>::iterator live(Win* w);
  void forget(Win* w);
  void park(Win* w);
  void dress(Win* w);
  // The first page of `w` has loaded, then has been drawn: the pages held for it start.
  void loaded(Win* w);
  void release(Win* w);
  void release_soon(const std::string& label, guint ms);
  void configured(Win* w, GdkEventConfigure* e);
  Point outer_position_of(Win* w);
  Size outer_size_of(Win* w);
  GdkMonitor* monitor_of(Win* w);
  static bool has_focus(Win* w);

  // --- the pages: web context, scheme, bridge, evaluation, cookies (pages.cpp) ---
  void open_context();
  static gboolean give_back_memory(gpointer data);
  // The view's scripts and bridge handler, in the order a page needs them.
  WebKitUserContentManager* page_content(Win* w);
  static void serve(WebKitURISchemeRequest* req, gpointer data);
  void message(Win* w, JSCValue* msg, WebKitScriptMessageReply* reply);
  void on_message(
      std::function<void(const std::string&, const std::string&, const std::string&, Reply)> handler) override;
  using Shell::eval;
  bool eval(const std::string& label, const std::string& script, const std::string& data) override;
  bool emit(const std::string& label, const std::string& event, const std::string& payload) override;
  void eval_value(const std::string& label, const std::string& script, const std::string& data,
                  std::function<void(Result<std::string>)> done) override;
  std::size_t scripts_run(const std::string& label) override;
  // Notes a script text a window is about to run.
  void ran(const std::string& label, const std::string& text);
  Result<std::string> cookie_header(const std::string& label, const std::string& address) override;
  // Page downloads into a free name in Downloads (downloads.cpp).
  void watch_downloads();
  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);

  // --- the tray (tray.cpp) ---
  Result<bool> build_tray(const std::vector<TrayItem>& menu, const unsigned char* rgba36, const std::string& tooltip,
                          std::function<void(const std::string&)> on_click) override;
  std::optional<bool> tray_checked(const std::string& id) override;
  bool set_tray_checked(const std::string& id, bool on) override;
  bool tray_click(const std::string& id) override;
  std::vector<TrayItem> tray_items() override;

  // --- global hotkeys (hotkeys.cpp) ---
  bool register_hotkey(const std::string& combo, std::function<void(bool)> handler) override;
  static GdkFilterReturn key_filter(GdkXEvent* xev, GdkEvent*, gpointer data);

  // --- the primary selection (clipboard.cpp) ---
  std::optional<std::string> primary_selection() override;

  // --- the folder picker (picker.cpp) ---
  Result<std::string> pick_folder(const std::string& parent, const std::string& title) override;

  // --- the rest (gtk_shell.cpp) ---
  std::optional<bool> login_item_enabled() override;
  bool set_login_item(bool enabled) override;
  void on_close_request(std::function<bool(const std::string&)> handler) override;
  void post(std::function<void()> task) override;
  void quit() override;

  GtkShellOptions opts_;
  std::thread::id main_id_;
  WebKitWebContext* ctx_ = nullptr;
  unsigned uses_ = 1;      // hooks run and calls sent since the last give_back_memory
  bool rest_due_ = false;  // the last check found the pages busy: the next quiet one goes deeper
  WebKitCookieManager* cookies_ = nullptr;
  WebKitWebView* first_view_ = nullptr;
  std::map<std::string, std::unique_ptr<Win>> wins_;
  std::unique_ptr<Win> spare_;                            // a closed window kept for its label's next one (park)
  std::map<std::string, std::set<std::size_t>> scripts_;  // text hashes by window label, main thread only
  std::function<bool(const std::string&)> close_handler_;
  std::function<void(const std::string&, const std::string&, const std::string&, Reply)> message_handler_;
  AppIndicator* indicator_ = nullptr;
  std::function<void(const std::string&)> tray_click_;
  std::map<std::string, GtkWidget*> tray_items_;
  std::vector<TrayItem> tray_rows_;
  struct Hotkey {
    unsigned code, mods;
    std::function<void(bool)> handler;
  };
  std::vector<Hotkey> hotkeys_;
};

}  // namespace platform::gtk
