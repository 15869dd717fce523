#include "platform/gtk/gtk_shell.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "platform/linux/autostart.h"

namespace platform {

namespace {

class GtkShell;

// The page bridge. The message handler lives in an isolated script world whose start-up
// script runs in the top frame only, so no frame can reach it; the page's own world
// talks to it through events on the shared document, as JSON text.
const char* const bridge_world = "tavi-bridge";

const char* const page_bridge = R"JS((function () {
  if (window.taviHost) return;
  var pending = new Map(), handlers = new Map(), seq = 0;
  function send(message) {
    return new Promise(function (resolve, reject) {
      var id = ++seq, text;
      try { text = JSON.stringify({ id: id, message: message }); } catch (e) { return reject(String(e && e.message || e)); }
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent("tavi-bridge-call", { detail: text }));
    });
  }
  document.addEventListener("tavi-bridge-answer", function (e) {
    var a;
    try { a = JSON.parse(e.detail); } catch (_) { return; }
    var p = a && pending.get(a.id);
    if (!p) return;
    pending.delete(a.id);
    if ("error" in a) p.reject(a.error); else p.resolve(a.value);
  });
  var host = {
    invoke: function (command, args) { return send({ cmd: String(command), args: args === undefined ? {} : args }); },
    emit: function (target, event, payload) { return send({ emit: { target: String(target), event: String(event), payload: payload === undefined ? null : payload } }); },
    listen: function (event, handler) {
      var list = handlers.get(event) || [];
      list.push(handler);
      handlers.set(event, list);
      return Promise.resolve(function () { var l = handlers.get(event) || []; var i = l.indexOf(handler); if (i >= 0) l.splice(i, 1); });
    },
    _receive: function (event, payload) {
      (handlers.get(event) || []).slice().forEach(function (h) {
        try { h({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  };
  Object.defineProperty(window, "taviHost", { value: Object.freeze(host), writable: false, configurable: false });
})())JS";

const char* const world_bridge = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavi;
  if (!handler) return;
  document.addEventListener("tavi-bridge-call", function (e) {
    var call;
    try { call = JSON.parse(e.detail); } catch (_) { return; }
    if (!call || typeof call.id !== "number") return;
    function answer(a) { document.dispatchEvent(new CustomEvent("tavi-bridge-answer", { detail: JSON.stringify(a) })); }
    // The document's own address, which the page cannot change, goes with every call.
    var message = call.message && typeof call.message === "object" ? call.message : {};
    message.from = location.href;
    handler.postMessage(JSON.stringify(message)).then(
      function (v) { answer({ id: call.id, value: JSON.parse(v) }); },
      function (err) { answer({ id: call.id, error: String(err && err.message !== undefined ? err.message : err) }); });
  });
})())JS";

struct Win {
  GtkShell* shell = nullptr;
  WindowSpec spec;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  Size inner;  // logical, as last asked for or configured
  Point last_outer{INT_MIN, INT_MIN};
  bool keep_above = false;
};

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

Monitor monitor_info(GdkMonitor* m) {
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  int s = std::max(1, gdk_monitor_get_scale_factor(m));
  return {{g.x * s, g.y * s, g.width * s, g.height * s}, {wa.x * s, wa.y * s, wa.width * s, wa.height * s}, double(s)};
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);

// A folder of the user's session: 0700, its files 0600, whatever umask made them. Links are
// left as they are.
void keep_private(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  g_mkdir_with_parents(dir.c_str(), 0700);
  if (fs::is_symlink(dir, ec) || !fs::is_directory(dir, ec)) return;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    if (type == fs::file_type::directory)
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    else if (type == fs::file_type::regular)
      fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions o) : opts_(std::move(o)), main_id_(std::this_thread::get_id()) {
    keep_private(opts_.data_dir);
    keep_private(opts_.cache_dir);
    // WebKit's network process writes the cookies and page storage, with the umask it was
    // started under: it is started here under a private one, and the companion's own files
    // keep the user's.
    mode_t user_mask = ::umask(077);
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", opts_.data_dir.c_str(), "base-cache-directory", opts_.cache_dir.c_str(), nullptr);
    ctx_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dm, nullptr));
    g_object_unref(dm);
    webkit_web_context_set_sandbox_enabled(ctx_, opts_.sandbox);
    webkit_web_context_set_cache_model(ctx_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(ctx_, "tavi", &GtkShell::serve, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "tavi");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "tavi");
    cookies_ = webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(ctx_));
    webkit_cookie_manager_set_persistent_storage(
        cookies_, (opts_.data_dir + "/cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_cookie_manager_get_accept_policy(cookies_, nullptr, nullptr, nullptr);
    ::umask(user_mask);
  }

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

  static gboolean run_once(gpointer data) {
    auto* f = static_cast<std::function<void()>*>(data);
    (*f)();
    delete f;
    return G_SOURCE_REMOVE;
  }

  Win* find(const std::string& label) {
    auto it = wins_.find(label);
    return it == wins_.end() ? nullptr : it->second.get();
  }

  Result<bool> create_window(const WindowSpec& spec) override {
    return sync([&]() -> Result<bool> {
      if (find(spec.label)) return Failure{"a window labelled " + spec.label + " exists"};
      auto w = std::make_unique<Win>();
      w->shell = this;
      w->spec = spec;
      w->inner = {spec.width, spec.height};
      w->keep_above = spec.keep_above;

      WebKitUserContentManager* ucm = webkit_user_content_manager_new();
      add_script(ucm, world_bridge, bridge_world);
      add_script(ucm, page_bridge, nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tavi", bridge_world);
      g_signal_connect(ucm, "script-message-with-reply-received::tavi",
                       G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                      gpointer d) -> gboolean {
                         static_cast<Win*>(d)->shell->message(static_cast<Win*>(d), msg, reply);
                         return TRUE;
                       }),
                       w.get());
      for (const auto& src : spec.init_scripts) {
        WebKitUserScript* us = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
      }
      WebKitSettings* settings = webkit_settings_new();
      webkit_settings_set_hardware_acceleration_policy(
          settings, (opts_.accelerated || spec.transparent) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      webkit_settings_set_enable_webgl(settings, opts_.webgl);
      if (!spec.throttle_hidden) set_feature(settings, "HiddenPageDOMTimerThrottling", false);

      // Views after the first share its web process.
      GObject* view = first_view_
                          ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_, "user-content-manager",
                                                  ucm, "settings", settings, nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", ucm,
                                                  "settings", settings, nullptr));
      g_object_unref(ucm);
      g_object_unref(settings);
      w->view = WEBKIT_WEB_VIEW(view);
      if (!first_view_ && opts_.shared_process) first_view_ = w->view;

      GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      w->window = GTK_WINDOW(win);
      gtk_window_set_title(w->window, spec.title.c_str());
      gtk_window_set_default_size(w->window, spec.width, spec.height);
      gtk_window_set_resizable(w->window, spec.resizable);
      gtk_window_set_decorated(w->window, spec.decorated);
      gtk_window_set_keep_above(w->window, spec.keep_above);
      gtk_window_set_skip_taskbar_hint(w->window, spec.skip_taskbar);
      gtk_window_set_skip_pager_hint(w->window, spec.skip_taskbar);
      gtk_window_set_focus_on_map(w->window, spec.focused);
      if (spec.min_width || spec.min_height) {
        GdkGeometry g{};
        g.min_width = spec.min_width;
        g.min_height = spec.min_height;
        gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
      }
      if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.width, spec.height);
      if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
        gtk_widget_set_app_paintable(win, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
      }
      if (spec.centred) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
      gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

      Win* raw = w.get();
      g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                         auto* w = static_cast<Win*>(d);
                         auto& handler = w->shell->close_handler_;
                         bool let_close = handler ? handler(w->spec.label) : true;
                         return !let_close;
                       }),
                       raw);
      g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                         auto* w = static_cast<Win*>(d);
                         w->shell->forget(w->spec.label);
                       }),
                       raw);
      g_signal_connect(win, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer d) -> gboolean {
                         static_cast<Win*>(d)->shell->configured(static_cast<Win*>(d), e);
                         return FALSE;
                       }),
                       raw);
      g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
      g_signal_connect(view, "notify::title", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer d) {
                         auto* w = static_cast<Win*>(d);
                         const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(v));
                         if (w->spec.on_title) w->spec.on_title(t ? t : "");
                       }),
                       raw);
      g_signal_connect(view, "load-failed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* err, gpointer d) -> gboolean {
                         // Refused and superseded loads end this way too; they are not failures.
                         if (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                             g_error_matches(err, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
                           return FALSE;
                         std::cerr << "tavi: окно " << static_cast<Win*>(d)->spec.label << ": страница " << uri
                                   << " не загрузилась: " << err->message << std::endl;
                         return FALSE;
                       }),
                       raw);
      g_signal_connect(view, "web-process-terminated",
                       G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer d) {
                         std::cerr << "tavi: окно " << static_cast<Win*>(d)->spec.label
                                   << ": процесс страницы завершился; страница загружается заново" << std::endl;
                         webkit_web_view_reload(v);
                       }),
                       raw);

      gtk_widget_show(GTK_WIDGET(w->view));
      webkit_web_view_load_uri(w->view, spec.url.c_str());
      wins_[spec.label] = std::move(w);
      if (spec.visible) gtk_widget_show(win);
      return true;
    });
  }

  static void add_script(WebKitUserContentManager* ucm, const char* source, const char* world) {
    WebKitUserScript* us =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }

  // A page's call: the caller is this window and the address it shows now.
  void message(Win* w, JSCValue* msg, WebKitScriptMessageReply* reply) {
    char* text = jsc_value_is_string(msg) ? jsc_value_to_string(msg) : nullptr;
    const char* uri = webkit_web_view_get_uri(w->view);
    webkit_script_message_reply_ref(reply);
    JSCContext* ctx = jsc_value_get_context(msg);
    g_object_ref(ctx);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Reply answer = [this, reply, ctx, done](Result<std::string> r) {
      if (done->exchange(true)) return;
      auto send = [reply, ctx, r] {
        if (ok(r)) {
          JSCValue* v = jsc_value_new_string(ctx, value(r).c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(reply, failure(r).c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      };
      if (std::this_thread::get_id() == main_id_) send();
      else post(send);
    };
    if (!text || !message_handler_) answer(Failure{"Неверный вызов"});
    else message_handler_(w->spec.label, uri ? uri : "", text, answer);
    g_free(text);
  }

  void forget(const std::string& label) { wins_.erase(label); }

  void configured(Win* w, GdkEventConfigure* e) {
    if (w->spec.resizable) w->inner = {e->width, e->height};
    auto p = outer_position_of(w);
    if (p == w->last_outer) return;
    w->last_outer = p;
    if (w->spec.on_moved) w->spec.on_moved(p);
  }

  Point outer_position_of(Win* w) {
    int s = scale_of(GTK_WIDGET(w->window));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (gw && gtk_widget_get_mapped(GTK_WIDGET(w->window))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return {r.x * s, r.y * s};
    }
    int x = 0, y = 0;
    gtk_window_get_position(w->window, &x, &y);
    return {x * s, y * s};
  }

  Size outer_size_of(Win* w) {
    int s = scale_of(GTK_WIDGET(w->window));
    int extra_w = 0, extra_h = 0;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (gw && gtk_widget_get_mapped(GTK_WIDGET(w->window))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      extra_w = std::max(0, r.width - gdk_window_get_width(gw));
      extra_h = std::max(0, r.height - gdk_window_get_height(gw));
    }
    return {(w->inner.width + extra_w) * s, (w->inner.height + extra_h) * s};
  }

  GdkMonitor* monitor_of(Win* w) {
    GdkDisplay* d = gdk_display_get_default();
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window)))
      if (gtk_widget_get_mapped(GTK_WIDGET(w->window))) return gdk_display_get_monitor_at_window(d, gw);
    int x = 0, y = 0;
    gtk_window_get_position(w->window, &x, &y);
    return gdk_display_get_monitor_at_point(d, x + w->inner.width / 2, y + w->inner.height / 2);
  }

  bool exists(const std::string& label) override {
    return sync([&] { return find(label) != nullptr; });
  }
  std::optional<bool> visible(const std::string& label) override {
    return sync([&]() -> std::optional<bool> {
      auto* w = find(label);
      if (!w) return std::nullopt;
      return bool(gtk_widget_get_visible(GTK_WIDGET(w->window)));
    });
  }
  std::optional<bool> focused(const std::string& label) override {
    return sync([&]() -> std::optional<bool> {
      auto* w = find(label);
      if (!w) return std::nullopt;
      return has_focus(w);
    });
  }

  // The X server's input focus, which a passing key grab (a hotkey being pressed) leaves
  // where it is, unlike the toolkit's idea of the active window.
  static bool has_focus(Win* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (!gw || !GDK_IS_X11_WINDOW(gw) || !gtk_widget_get_visible(GTK_WIDGET(w->window)))
      return gtk_window_is_active(w->window);
    Display* x = GDK_WINDOW_XDISPLAY(gw);
    Window mine = GDK_WINDOW_XID(gw), focus = 0;
    int revert = 0;
    bool found = false;
    // The focus may sit in a window that is being destroyed right now.
    GdkDisplay* gd = gdk_window_get_display(gw);
    gdk_x11_display_error_trap_push(gd);
    XGetInputFocus(x, &focus, &revert);
    for (int depth = 0; focus && focus != PointerRoot && depth < 8 && !found; ++depth) {
      if (focus == mine) found = true;
      Window root = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (found || !XQueryTree(x, focus, &root, &parent, &kids, &n)) break;
      if (kids) XFree(kids);
      if (parent == root) break;
      focus = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(gd);
    return found;
  }
  std::optional<Point> outer_position(const std::string& label) override {
    return sync([&]() -> std::optional<Point> {
      auto* w = find(label);
      if (!w) return std::nullopt;
      return outer_position_of(w);
    });
  }
  std::optional<Size> outer_size(const std::string& label) override {
    return sync([&]() -> std::optional<Size> {
      auto* w = find(label);
      if (!w) return std::nullopt;
      return outer_size_of(w);
    });
  }
  std::optional<Monitor> current_monitor(const std::string& label) override {
    return sync([&]() -> std::optional<Monitor> {
      auto* w = find(label);
      if (!w) return std::nullopt;
      GdkMonitor* m = monitor_of(w);
      if (!m) return std::nullopt;
      return monitor_info(m);
    });
  }
  std::optional<Monitor> primary_monitor() override {
    return sync([&]() -> std::optional<Monitor> {
      GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
      if (!m) return std::nullopt;
      return monitor_info(m);
    });
  }
  std::vector<Monitor> monitors() override {
    return sync([&] {
      std::vector<Monitor> out;
      GdkDisplay* d = gdk_display_get_default();
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_info(gdk_display_get_monitor(d, i)));
      return out;
    });
  }
  std::optional<std::string> url(const std::string& label) override {
    return sync([&]() -> std::optional<std::string> {
      auto* w = find(label);
      if (!w) return std::nullopt;
      const char* u = webkit_web_view_get_uri(w->view);
      return std::string(u ? u : "");
    });
  }
  WindowInfo info(const std::string& label) override {
    return sync([&] {
      WindowInfo i;
      i.label = label;
      auto* w = find(label);
      if (!w) return i;
      GtkWidget* win = GTK_WIDGET(w->window);
      i.exists = true;
      i.visible = gtk_widget_get_visible(win);
      i.focused = has_focus(w);
      GdkWindow* gw = gtk_widget_get_window(win);
      i.minimized = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
      auto p = outer_position_of(w);
      auto s = outer_size_of(w);
      i.outer = {p.x, p.y, s.width, s.height};
      i.keep_above = w->keep_above;
      i.decorated = gtk_window_get_decorated(w->window);
      i.skip_taskbar = gtk_window_get_skip_taskbar_hint(w->window);
      const char* u = webkit_web_view_get_uri(w->view);
      i.url = u ? u : "";
      const char* t = gtk_window_get_title(w->window);
      i.title = t ? t : "";
      return i;
    });
  }

  template <class F>
  bool request(const std::string& label, F f) {
    return sync([&] {
      auto* w = find(label);
      if (!w) return false;
      f(w);
      return true;
    });
  }

  bool show(const std::string& label) override {
    return request(label, [](Win* w) { gtk_widget_show(GTK_WIDGET(w->window)); });
  }
  bool hide(const std::string& label) override {
    return request(label, [](Win* w) { gtk_widget_hide(GTK_WIDGET(w->window)); });
  }
  bool focus(const std::string& label) override {
    return request(label, [](Win* w) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
      // A real server timestamp, so the window manager does not take this for focus stealing.
      guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(w->window, t);
    });
  }
  bool unminimize(const std::string& label) override {
    return request(label, [](Win* w) { gtk_window_deiconify(w->window); });
  }
  bool center(const std::string& label) override {
    return request(label, [this](Win* w) {
      GdkMonitor* m = monitor_of(w);
      if (!m) m = gdk_display_get_primary_monitor(gdk_display_get_default());
      if (!m) return;
      GdkRectangle wa;
      gdk_monitor_get_workarea(m, &wa);
      int s = scale_of(GTK_WIDGET(w->window));
      Size outer = outer_size_of(w);
      gtk_window_move(w->window, wa.x + (wa.width - outer.width / s) / 2, wa.y + (wa.height - outer.height / s) / 2);
    });
  }
  bool move(const std::string& label, Point p) override {
    return request(label, [p](Win* w) {
      int s = scale_of(GTK_WIDGET(w->window));
      gtk_window_move(w->window, p.x / s, p.y / s);
    });
  }
  bool resize(const std::string& label, Size logical) override {
    return request(label, [logical](Win* w) {
      w->inner = logical;
      if (!w->spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), logical.width, logical.height);
      gtk_window_resize(w->window, logical.width, logical.height);
    });
  }
  bool set_keep_above(const std::string& label, bool above) override {
    return request(label, [above](Win* w) {
      w->keep_above = above;
      gtk_window_set_keep_above(w->window, above);
    });
  }
  bool destroy(const std::string& label) override {
    return request(label, [](Win* w) { gtk_widget_destroy(GTK_WIDGET(w->window)); });
  }

  bool eval(const std::string& label, const std::string& script) override {
    return request(label, [&](Win* w) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }

  bool emit(const std::string& label, const std::string& event, const std::string& payload) override {
    std::string name = event;
    for (char& c : name)
      if (c == '"' || c == '\\' || (unsigned char)c < 0x20) c = '_';
    return eval(label, "window.taviHost&&window.taviHost._receive(\"" + name + "\"," + payload + ")");
  }

  bool begin_drag(const std::string& label) override {
    return request(label, [](Win* w) {
      GdkDisplay* d = gdk_display_get_default();
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
      guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
      gtk_window_begin_move_drag(w->window, 1, x, y, t);
    });
  }

  void on_message(std::function<void(const std::string&, const std::string&, const std::string&, Reply)> handler) override {
    message_handler_ = std::move(handler);
  }

  // No string eval, which a page's content security policy may forbid: the script runs as
  // the awaited expression of a function body, or, when it is statements rather than one
  // expression, as a script whose completion value is taken (not awaited).
  void eval_value(const std::string& label, const std::string& script,
                  std::function<void(Result<std::string>)> done) override {
    struct Job {
      GtkShell* shell;
      std::string label, script;
      std::function<void(Result<std::string>)> done;
    };
    auto* job = new Job{this, label, script, std::move(done)};
    bool found = request(label, [&](Win* w) {
      std::string body = "const v = await (" + script + "\n);\nconst t = JSON.stringify(v);\nreturn t === undefined ? 'null' : t;";
      webkit_web_view_call_async_javascript_function(
          w->view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
          [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* job = static_cast<Job*>(data);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
              char* s = jsc_value_to_string(v);
              job->done(std::string(s ? s : "null"));
              g_free(s);
              g_object_unref(v);
              delete job;
              return;
            }
            bool statements = err && g_str_has_prefix(err->message, "SyntaxError");
            std::string why = err ? err->message : "evaluation failed";
            g_clear_error(&err);
            if (!statements) {
              job->done(Failure{why});
              delete job;
              return;
            }
            webkit_web_view_evaluate_javascript(
                WEBKIT_WEB_VIEW(src), job->script.c_str(), gssize(job->script.size()), nullptr, nullptr, nullptr,
                [](GObject* src, GAsyncResult* res, gpointer data) {
                  auto* job = static_cast<Job*>(data);
                  GError* err = nullptr;
                  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
                  if (!v) {
                    job->done(Failure{err ? err->message : "evaluation failed"});
                    g_clear_error(&err);
                  } else {
                    char* json = jsc_value_to_json(v, 0);
                    job->done(std::string(json ? json : "null"));
                    g_free(json);
                    g_object_unref(v);
                  }
                  delete job;
                },
                job);
          },
          job);
    });
    if (!found) {
      job->done(Failure{"no window " + label});
      delete job;
    }
  }

  Result<std::string> cookie_header(const std::string& label, const std::string& address) override {
    if (std::this_thread::get_id() == main_id_) return Failure{"cookie query from the main thread"};
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    bool found = request(label, [&](Win*) {
      auto* keep = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
      webkit_cookie_manager_get_cookies(
          cookies_, address.c_str(), nullptr,
          [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* p = static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data);
            GError* err = nullptr;
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, &err);
            if (err) {
              (*p)->set_value(Failure{err->message});
              g_error_free(err);
            } else {
              std::string header;
              for (GList* l = list; l; l = l->next) {
                auto* c = static_cast<SoupCookie*>(l->data);
                if (!header.empty()) header += "; ";
                header += std::string(soup_cookie_get_name(c)) + "=" + soup_cookie_get_value(c);
              }
              g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
              (*p)->set_value(header);
            }
            delete p;
          },
          keep);
    });
    if (!found) return Failure{"no window " + label};
    return future.get();
  }

  // The tray: an AppIndicator (StatusNotifierItem) with a GtkMenu. Its icon is looked up by
  // name in a folder of our own cache, where the compiled-in image is written as a PNG.
  Result<bool> build_tray(const std::vector<TrayItem>& menu, const unsigned char* rgba36, const std::string& tooltip,
                          std::function<void(const std::string&)> on_click) override {
    return sync([&]() -> Result<bool> {
      if (indicator_) return Failure{"the tray exists"};
      std::string dir = opts_.cache_dir + "/icons";
      g_mkdir_with_parents(dir.c_str(), 0700);
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba36, GDK_COLORSPACE_RGB, TRUE, 8, 36, 36, 36 * 4, nullptr, nullptr);
      GError* err = nullptr;
      bool saved = gdk_pixbuf_save(pb, (dir + "/tavi-tray.png").c_str(), "png", &err, nullptr);
      g_object_unref(pb);
      if (!saved) {
        std::string why = err ? err->message : "icon";
        g_clear_error(&err);
        return Failure{"tray icon: " + why};
      }
      tray_click_ = std::move(on_click);
      GtkWidget* root = gtk_menu_new();
      std::vector<GtkWidget*> menus{root};
      for (const auto& row : menu) {
        if (row.kind == TrayItem::end) {
          if (menus.size() > 1) menus.pop_back();
          continue;
        }
        GtkWidget* item = row.kind == TrayItem::check ? gtk_check_menu_item_new_with_label(row.label.c_str())
                                                      : gtk_menu_item_new_with_label(row.label.c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menus.back()), item);
        if (row.kind == TrayItem::submenu) {
          GtkWidget* sub = gtk_menu_new();
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
          menus.push_back(sub);
        } else {
          if (row.kind == TrayItem::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.checked);
          auto* id = new std::string(row.id);
          g_object_set_data_full(G_OBJECT(item), "tavi-id", id, [](gpointer p) { delete static_cast<std::string*>(p); });
          g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                             auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(mi), "tavi-id"));
                             auto* shell = static_cast<GtkShell*>(self);
                             if (id && shell->tray_click_) shell->tray_click_(*id);
                           }),
                           this);
          tray_items_[row.id] = item;
        }
      }
      tray_rows_ = menu;
      gtk_widget_show_all(root);
      indicator_ = app_indicator_new_with_path("ai.tavi.companion", "tavi-tray",
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
      app_indicator_set_title(indicator_, tooltip.c_str());
      app_indicator_set_icon_full(indicator_, "tavi-tray", tooltip.c_str());
      app_indicator_set_menu(indicator_, GTK_MENU(root));
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
      g_signal_connect(indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer) {
                         if (!connected) std::cerr << "tavi: нет области уведомлений (StatusNotifierWatcher); значок не виден" << std::endl;
                       }),
                       nullptr);
      return true;
    });
  }

  std::optional<bool> tray_checked(const std::string& id) override {
    return sync([&]() -> std::optional<bool> {
      auto it = tray_items_.find(id);
      if (it == tray_items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return std::nullopt;
      return bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second)));
    });
  }
  bool set_tray_checked(const std::string& id, bool on) override {
    return sync([&] {
      auto it = tray_items_.find(id);
      if (it == tray_items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return false;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), on);
      return true;
    });
  }
  bool tray_click(const std::string& id) override {
    return sync([&] {
      auto it = tray_items_.find(id);
      if (it == tray_items_.end()) return false;
      gtk_menu_item_activate(GTK_MENU_ITEM(it->second));  // a check item toggles itself first
      return true;
    });
  }
  std::vector<TrayItem> tray_items() override {
    return sync([&] {
      auto rows = tray_rows_;
      for (auto& r : rows) {
        auto it = tray_items_.find(r.id);
        if (r.kind == TrayItem::check && it != tray_items_.end())
          r.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second));
      }
      return rows;
    });
  }

  // Global hotkeys: passive key grabs on the root window, with Num Lock and Caps Lock too.
  bool register_hotkey(const std::string& combo, std::function<void(bool)> handler) override {
    return sync([&] {
      GdkDisplay* gd = gdk_display_get_default();
      if (!GDK_IS_X11_DISPLAY(gd)) return false;
      Display* x = GDK_DISPLAY_XDISPLAY(gd);
      unsigned mods = 0;
      KeySym sym = NoSymbol;
      std::string rest = combo;
      for (size_t plus; (plus = rest.find('+')) != std::string::npos; rest = rest.substr(plus + 1)) {
        std::string m = rest.substr(0, plus);
        if (m == "Alt") mods |= Mod1Mask;
        else if (m == "Shift") mods |= ShiftMask;
        else if (m == "Ctrl") mods |= ControlMask;
        else if (m == "Super") mods |= Mod4Mask;
      }
      gchar* lower = g_ascii_strdown(rest.c_str(), -1);
      sym = rest == "Space" ? XK_space : XStringToKeysym(lower);
      g_free(lower);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x, sym);
      if (!code) return false;
      Window root = DefaultRootWindow(x);
      const unsigned extras[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
      gdk_x11_display_error_trap_push(gd);
      for (unsigned e : extras) XGrabKey(x, code, mods | e, root, False, GrabModeAsync, GrabModeAsync);
      XSync(x, False);
      if (gdk_x11_display_error_trap_pop(gd)) {
        // Another client holds it: give back whatever part was granted.
        gdk_x11_display_error_trap_push(gd);
        for (unsigned e : extras) XUngrabKey(x, code, mods | e, root);
        XSync(x, False);
        gdk_x11_display_error_trap_pop_ignored(gd);
        return false;
      }
      if (hotkeys_.empty()) gdk_window_add_filter(gdk_get_default_root_window(), &GtkShell::key_filter, this);
      hotkeys_.push_back({code, mods, std::move(handler)});
      return true;
    });
  }

  static GdkFilterReturn key_filter(GdkXEvent* xev, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto* e = static_cast<XEvent*>(xev);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    unsigned state = e->xkey.state & ~(LockMask | Mod2Mask);
    for (auto& h : self->hotkeys_)
      if (h.code == e->xkey.keycode && h.mods == state) {
        h.handler(e->type == KeyPress);
        return GDK_FILTER_REMOVE;
      }
    return GDK_FILTER_CONTINUE;
  }

  std::optional<bool> login_item_enabled() override { return autostart_enabled(autostart_path()); }
  bool set_login_item(bool enabled) override {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    return set_autostart(autostart_path(), enabled, std::string(exe, size_t(n)));
  }

  std::optional<std::string> primary_selection() override {
    if (std::this_thread::get_id() == main_id_) return std::nullopt;  // it would wait on itself
    auto got = std::make_shared<std::promise<std::optional<std::string>>>();
    auto text = got->get_future();
    post([got] {
      auto* keep = new std::shared_ptr<std::promise<std::optional<std::string>>>(got);
      gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY),
                                 [](GtkClipboard*, const gchar* t, gpointer d) {
                                   auto* p = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(d);
                                   (*p)->set_value(t ? std::optional<std::string>(t) : std::nullopt);
                                   delete p;
                                 },
                                 keep);
    });
    // An owner that never answers must not hold the grab.
    if (text.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return std::nullopt;
    return text.get();
  }

  // --- Shared folder, incoming files, office copies ---
  Result<std::string> pick_folder(const std::string& parent, const std::string& title) override {
    if (std::this_thread::get_id() == main_id_) return Failure{"folder picker from the main thread"};
    using Answer = std::promise<Result<std::string>>;
    auto got = std::make_shared<Answer>();
    auto answer = got->get_future();
    post([this, got, parent, title] {
      Win* w = find(parent);
      GtkWindow* over = w && gtk_widget_get_visible(GTK_WIDGET(w->window)) ? w->window : nullptr;
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), over, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                 "_Выбрать", "_Отмена");
      if (!dialog) return got->set_value(Failure{"no folder picker"});
      gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
      g_signal_connect(dialog, "response",
                       G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<std::shared_ptr<Answer>*>(data);
                         std::string path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                           if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                             path = f;
                             g_free(f);
                           }
                         }
                         (*p)->set_value(path);
                         delete p;
                         g_object_unref(d);
                       }),
                       new std::shared_ptr<Answer>(got));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    // The user may take as long as they like; the worker waits.
    return answer.get();
  }
  // --- end of shared folder ---

  void on_close_request(std::function<bool(const std::string&)> handler) override { close_handler_ = std::move(handler); }

  void post(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::run_once, new std::function<void()>(std::move(task)), nullptr);
  }

  void quit() override {
    post([] { gtk_main_quit(); });
  }

  static void set_feature(WebKitSettings* settings, const char* id, bool on) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
      WebKitFeature* f = webkit_feature_list_get(all, i);
      if (std::strcmp(webkit_feature_get_identifier(f), id) == 0) webkit_settings_set_feature_enabled(settings, f, on);
    }
    webkit_feature_list_unref(all);
  }

  static void serve(WebKitURISchemeRequest* req, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    GUri* u = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_NONE, nullptr);
    std::string host = u && g_uri_get_host(u) ? g_uri_get_host(u) : "";
    std::string path = u && g_uri_get_path(u) ? g_uri_get_path(u) : "";
    if (u) g_uri_unref(u);
    if (path.empty() || path == "/") path = "/index.html";
    std::string_view mime, bytes;
    bool found = g_ascii_strcasecmp(host.c_str(), "localhost") == 0 && self->opts_.asset &&
                 self->opts_.asset(path, mime, bytes);
    static const char missing[] = "Не найдено";
    if (!found) {
      mime = "text/plain; charset=utf-8";
      bytes = std::string_view(missing, sizeof missing - 1);
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, gint64(bytes.size()));
    std::string type(mime);
    webkit_uri_scheme_response_set_content_type(res, type.c_str());
    webkit_uri_scheme_response_set_status(res, found ? 200 : 404, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(res, headers);
    webkit_uri_scheme_request_finish_with_response(req, res);
    g_object_unref(res);
    g_object_unref(stream);
  }

  GtkShellOptions opts_;
  std::thread::id main_id_;
  WebKitWebContext* ctx_ = nullptr;
  WebKitCookieManager* cookies_ = nullptr;
  WebKitWebView* first_view_ = nullptr;
  std::map<std::string, std::unique_ptr<Win>> wins_;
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

// The decision does not say which frame navigates, so the window's rule applies to frames
// too. Frames of the pages themselves hold inline documents (about:srcdoc, blob:, data:),
// which no window rule speaks of; they are let through.
bool inline_document(const char* uri) {
  return g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:");
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  bool opens_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!opens_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* w = static_cast<Win*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (opens_window) {
    // No window of the companion opens another: the window's rule gets the address, and
    // only when a click asked for it, so a page cannot open windows on its own.
    if (uri && w->spec.on_new_window && webkit_navigation_action_is_user_gesture(action)) w->spec.on_new_window(uri);
  } else if (!w->spec.navigation || !uri || inline_document(uri)) {
    return FALSE;
  } else {
    const char* from = webkit_web_view_get_uri(view);
    Navigation n{uri, from ? from : "", bool(webkit_navigation_action_is_redirect(action)),
                 bool(webkit_navigation_action_is_user_gesture(action))};
    if (w->spec.navigation(n)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) { return std::make_unique<GtkShell>(std::move(options)); }

}  // namespace platform
