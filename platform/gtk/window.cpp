#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <iostream>

#include "platform/gtk/shell_private.h"

namespace platform::gtk {

namespace {

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

Monitor monitor_info(GdkMonitor* m) {
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  int s = std::max(1, gdk_monitor_get_scale_factor(m));
  return {{g.x * s, g.y * s, g.width * s, g.height * s}, {wa.x * s, wa.y * s, wa.width * s, wa.height * s}, double(s)};
}

void set_feature(WebKitSettings* settings, const char* id, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (std::strcmp(webkit_feature_get_identifier(f), id) == 0) webkit_settings_set_feature_enabled(settings, f, on);
  }
  webkit_feature_list_unref(all);
}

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

// Pages ask for notifications through a permission request; the window's rule answers it
// for the page it shows. Every other kind of request is refused.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* w = static_cast<Win*>(data);
  const char* page = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && page && w->spec.notifications &&
      w->spec.notifications(page))
    webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// A click on a page's desktop notification brings its window up, hidden or not; the page's
// own click handler runs as well. The label, not the window record, is kept: the window may be
// gone by the time of the click.
struct NoticeOwner {
  GtkShell* shell;
  std::string label;
};

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* w = static_cast<Win*>(data);
  g_signal_connect_data(
      notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer d) {
        auto* owner = static_cast<NoticeOwner*>(d);
        owner->shell->show(owner->label);
        owner->shell->focus(owner->label);
      }),
      new NoticeOwner{w->shell, w->spec.label}, [](gpointer d, GClosure*) { delete static_cast<NoticeOwner*>(d); },
      GConnectFlags(0));
  return FALSE;
}

}  // namespace

// What a window's spec says of the window itself, for a new window and a kept one alike.
void GtkShell::dress(Win* w) {
  const WindowSpec& spec = w->spec;
  w->inner = {spec.width, spec.height};
  w->keep_above = spec.keep_above;
  gtk_window_set_title(w->window, spec.title.c_str());
  gtk_window_set_default_size(w->window, spec.width, spec.height);
  gtk_window_resize(w->window, spec.width, spec.height);
  gtk_window_set_resizable(w->window, spec.resizable);
  gtk_window_set_decorated(w->window, spec.decorated);
  gtk_window_set_keep_above(w->window, spec.keep_above);
  gtk_window_set_skip_taskbar_hint(w->window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(w->window, spec.focused);
  GdkGeometry g{};
  g.min_width = spec.min_width;
  g.min_height = spec.min_height;
  gtk_window_set_geometry_hints(w->window, nullptr, &g,
                                spec.min_width || spec.min_height ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
  gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.resizable ? -1 : spec.width, spec.resizable ? -1 : spec.height);
  gtk_window_set_position(w->window, spec.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
}

// A kept window serves a new spec of its label when its view was made alike: the view's
// scripts, settings and compositing are fixed when it is made.
static bool same_view(const WindowSpec& a, const WindowSpec& b) {
  return a.label == b.label && a.url == b.url && a.init_scripts == b.init_scripts && a.transparent == b.transparent &&
         a.throttle_hidden == b.throttle_hidden && a.own_process == b.own_process && b.load_after.empty();
}

Result<bool> GtkShell::create_window(const WindowSpec& spec) {
  return sync([&]() -> Result<bool> {
    if (find(spec.label)) return Failure{"a window labelled " + spec.label + " exists"};
    if (spare_ && same_view(spare_->spec, spec)) {
      std::unique_ptr<Win> w = std::move(spare_);
      w->spec = spec;
      w->loaded = false;
      w->last_outer = {INT_MIN, INT_MIN};
      dress(w.get());
      webkit_web_view_load_uri(w->view, spec.url.c_str());
      GtkWidget* win = GTK_WIDGET(w->window);
      wins_[spec.label] = std::move(w);
      if (spec.visible) gtk_widget_show(win);
      return true;
    }
    auto w = std::make_unique<Win>();
    w->shell = this;
    w->spec = spec;

    WebKitUserContentManager* ucm = page_content(w.get());
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, (opts_.accelerated || spec.transparent)
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, opts_.webgl);
    if (!spec.throttle_hidden) set_feature(settings, "HiddenPageDOMTimerThrottling", false);

    // Views after the first share its web process, unless they ask for one of their own.
    GObject* view = first_view_ && !spec.own_process
                        ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                                "user-content-manager", ucm, "settings", settings, nullptr))
                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", ucm,
                                                "settings", settings, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    w->view = WEBKIT_WEB_VIEW(view);
    if (!first_view_ && opts_.shared_process && !spec.own_process) first_view_ = w->view;

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = GTK_WINDOW(win);
    dress(w.get());
    if (spec.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(win);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
      gtk_widget_set_app_paintable(win, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

    Win* raw = w.get();
    g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       auto* w = static_cast<Win*>(d);
                       auto& handler = w->shell->close_handler_;
                       bool let_close = handler ? handler(w->spec.label) : true;
                       if (!let_close) return TRUE;
                       if (!w->spec.own_process) return FALSE;
                       w->shell->park(w);
                       return TRUE;
                     }),
                     raw);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       auto* w = static_cast<Win*>(d);
                       w->shell->forget(w);
                     }),
                     raw);
    g_signal_connect(win, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer d) -> gboolean {
                       static_cast<Win*>(d)->shell->configured(static_cast<Win*>(d), e);
                       return FALSE;
                     }),
                     raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), raw);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), raw);
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer d) {
                       auto* w = static_cast<Win*>(d);
                       const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(v));
                       if (w->spec.on_title) w->spec.on_title(t ? t : "");
                     }),
                     raw);
    g_signal_connect(
        view, "load-failed",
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
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason why, gpointer d) {
                       if (why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // a closed window, kept (park)
                       std::cerr << "tavi: окно " << static_cast<Win*>(d)->spec.label
                                 << ": процесс страницы завершился; страница загружается заново" << std::endl;
                       webkit_web_view_reload(v);
                     }),
                     raw);

    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       // A failed load finishes too.
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<Win*>(d)->shell->loaded(static_cast<Win*>(d));
                     }),
                     raw);

    gtk_widget_show(GTK_WIDGET(w->view));
    // Pages of one web process parse and run in turn: a page held for the first one lets that
    // one paint sooner. A first page that never finishes holds it a short while only.
    Win* first = spec.load_after.empty() ? nullptr : find(spec.load_after);
    if (first && !first->loaded) {
      if (first->held.empty()) release_soon(spec.load_after, 1500);
      first->held.push_back(spec.label);
    } else {
      webkit_web_view_load_uri(w->view, spec.url.c_str());
    }
    wins_[spec.label] = std::move(w);
    if (spec.visible) gtk_widget_show(win);
    return true;
  });
}

// Where `w` stands among the shell's windows, or nowhere when it is a kept one (park).
std::map<std::string, std::unique_ptr<Win>>::iterator GtkShell::live(Win* w) {
  auto it = wins_.find(w->spec.label);
  return it != wins_.end() && it->second.get() == w ? it : wins_.end();
}

// The window is gone: a live one leaves the shell; a kept one was already out of it.
void GtkShell::forget(Win* w) {
  auto it = live(w);
  if (it == wins_.end()) return;
  release(w);
  wins_.erase(it);
}

// A window with a web process of its own is kept when it closes, hidden and with its process
// ended (which gives back all that process held), for the next window of its label: every new
// WebKitWebView leaves some 20 KB in GTK and WebKit that never come back, and the studio is
// opened and closed again and again. One is kept; an older one goes.
void GtkShell::park(Win* w) {
  auto it = live(w);
  if (it == wins_.end()) return;
  if (w->drawn_handler) g_signal_handler_disconnect(w->view, w->drawn_handler);
  w->drawn_handler = 0;
  release(w);
  w->spec.on_title = nullptr;  // what a closed window's page still says is not the host's
  w->spec.on_moved = nullptr;
  w->spec.on_new_window = nullptr;
  gtk_widget_hide(GTK_WIDGET(w->window));
  webkit_web_view_terminate_web_process(w->view);
  if (spare_) {
    std::unique_ptr<Win> old = std::move(spare_);
    gtk_widget_destroy(GTK_WIDGET(old->window));
  }
  spare_ = std::move(it->second);
  wins_.erase(it);
}

// A shown window's page is seen once the view has drawn after the load; the pages held for it
// start in the next turn of the loop, after that frame.
void GtkShell::loaded(Win* w) {
  if (w->loaded || w->held.empty() || !gtk_widget_get_visible(GTK_WIDGET(w->window))) {
    release(w);
    return;
  }
  if (w->drawn_handler) return;
  w->drawn_handler =
      g_signal_connect_after(w->view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
                               auto* w = static_cast<Win*>(d);
                               g_signal_handler_disconnect(w->view, w->drawn_handler);
                               w->drawn_handler = 0;
                               w->shell->release_soon(w->spec.label, 0);
                               return FALSE;
                             }),
                             w);
}

// From the loop, later: the window may be gone by then.
void GtkShell::release_soon(const std::string& label, guint ms) {
  struct Later {
    GtkShell* shell;
    std::string label;
  };
  g_timeout_add_full(
      ms ? G_PRIORITY_DEFAULT : G_PRIORITY_DEFAULT_IDLE, ms,
      +[](gpointer d) -> gboolean {
        auto* later = static_cast<Later*>(d);
        if (Win* w = later->shell->find(later->label)) later->shell->release(w);
        return G_SOURCE_REMOVE;
      },
      new Later{this, label}, +[](gpointer d) { delete static_cast<Later*>(d); });
}

void GtkShell::release(Win* w) {
  w->loaded = true;
  auto held = std::move(w->held);
  w->held.clear();
  for (const auto& label : held)
    if (Win* h = find(label)) webkit_web_view_load_uri(h->view, h->spec.url.c_str());
}

void GtkShell::configured(Win* w, GdkEventConfigure* e) {
  if (w->spec.resizable) w->inner = {e->width, e->height};
  auto p = outer_position_of(w);
  if (p == w->last_outer) return;
  w->last_outer = p;
  if (w->spec.on_moved) w->spec.on_moved(p);
}

Point GtkShell::outer_position_of(Win* w) {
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

Size GtkShell::outer_size_of(Win* w) {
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

GdkMonitor* GtkShell::monitor_of(Win* w) {
  GdkDisplay* d = gdk_display_get_default();
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window)))
    if (gtk_widget_get_mapped(GTK_WIDGET(w->window))) return gdk_display_get_monitor_at_window(d, gw);
  int x = 0, y = 0;
  gtk_window_get_position(w->window, &x, &y);
  return gdk_display_get_monitor_at_point(d, x + w->inner.width / 2, y + w->inner.height / 2);
}

bool GtkShell::exists(const std::string& label) {
  return sync([&] { return find(label) != nullptr; });
}

std::optional<bool> GtkShell::visible(const std::string& label) {
  return sync([&]() -> std::optional<bool> {
    auto* w = find(label);
    if (!w) return std::nullopt;
    return bool(gtk_widget_get_visible(GTK_WIDGET(w->window)));
  });
}

std::optional<bool> GtkShell::focused(const std::string& label) {
  return sync([&]() -> std::optional<bool> {
    auto* w = find(label);
    if (!w) return std::nullopt;
    return has_focus(w);
  });
}

// The X server's input focus, which a passing key grab (a hotkey being pressed) leaves
// where it is, unlike the toolkit's idea of the active window.
bool GtkShell::has_focus(Win* w) {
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

std::optional<Point> GtkShell::outer_position(const std::string& label) {
  return sync([&]() -> std::optional<Point> {
    auto* w = find(label);
    if (!w) return std::nullopt;
    return outer_position_of(w);
  });
}

std::optional<Size> GtkShell::outer_size(const std::string& label) {
  return sync([&]() -> std::optional<Size> {
    auto* w = find(label);
    if (!w) return std::nullopt;
    return outer_size_of(w);
  });
}

std::optional<Monitor> GtkShell::current_monitor(const std::string& label) {
  return sync([&]() -> std::optional<Monitor> {
    auto* w = find(label);
    if (!w) return std::nullopt;
    GdkMonitor* m = monitor_of(w);
    if (!m) return std::nullopt;
    return monitor_info(m);
  });
}

std::optional<Monitor> GtkShell::primary_monitor() {
  return sync([&]() -> std::optional<Monitor> {
    GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!m) return std::nullopt;
    return monitor_info(m);
  });
}

std::vector<Monitor> GtkShell::monitors() {
  return sync([&] {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_info(gdk_display_get_monitor(d, i)));
    return out;
  });
}

std::optional<std::string> GtkShell::url(const std::string& label) {
  return sync([&]() -> std::optional<std::string> {
    auto* w = find(label);
    if (!w) return std::nullopt;
    const char* u = webkit_web_view_get_uri(w->view);
    return std::string(u ? u : "");
  });
}

WindowInfo GtkShell::info(const std::string& label) {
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

bool GtkShell::show(const std::string& label) {
  return request(label, [](Win* w) { gtk_widget_show(GTK_WIDGET(w->window)); });
}

bool GtkShell::hide(const std::string& label) {
  return request(label, [](Win* w) { gtk_widget_hide(GTK_WIDGET(w->window)); });
}

bool GtkShell::focus(const std::string& label) {
  return request(label, [](Win* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    // A real server timestamp, so the window manager does not take this for focus stealing.
    guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(w->window, t);
  });
}

bool GtkShell::unminimize(const std::string& label) {
  return request(label, [](Win* w) { gtk_window_deiconify(w->window); });
}

bool GtkShell::center(const std::string& label) {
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

bool GtkShell::move(const std::string& label, Point p) {
  return request(label, [p](Win* w) {
    int s = scale_of(GTK_WIDGET(w->window));
    gtk_window_move(w->window, p.x / s, p.y / s);
  });
}

bool GtkShell::resize(const std::string& label, Size logical) {
  return request(label, [logical](Win* w) {
    w->inner = logical;
    if (!w->spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), logical.width, logical.height);
    gtk_window_resize(w->window, logical.width, logical.height);
  });
}

bool GtkShell::set_keep_above(const std::string& label, bool above) {
  return request(label, [above](Win* w) {
    w->keep_above = above;
    gtk_window_set_keep_above(w->window, above);
  });
}

bool GtkShell::destroy(const std::string& label) {
  return request(label, [](Win* w) {
    if (w->spec.own_process) w->shell->park(w);
    else gtk_widget_destroy(GTK_WIDGET(w->window));
  });
}

bool GtkShell::begin_drag(const std::string& label) {
  return request(label, [](Win* w) {
    GdkDisplay* d = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_begin_move_drag(w->window, 1, x, y, t);
    // The window manager takes the pointer from here and the page never sees the button go up:
    // its next press would read as the same one. It is told of the release now.
    GdkWindow* vw = gtk_widget_get_window(GTK_WIDGET(w->view));
    if (!vw) return;
    GdkEvent* up = gdk_event_new(GDK_BUTTON_RELEASE);
    up->button.window = GDK_WINDOW(g_object_ref(vw));
    up->button.send_event = TRUE;
    up->button.time = t;
    up->button.button = 1;
    up->button.state = GDK_BUTTON1_MASK;
    gdk_window_get_device_position_double(vw, pointer, &up->button.x, &up->button.y, nullptr);
    up->button.x_root = x;
    up->button.y_root = y;
    gdk_event_set_device(up, pointer);
    gtk_widget_event(GTK_WIDGET(w->view), up);
    gdk_event_free(up);
  });
}

}  // namespace platform::gtk
