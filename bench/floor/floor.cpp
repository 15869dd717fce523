// The floor under the companion's rest: a bare GTK + WebKitGTK program with the companion's
// window set (a 104 × 104 transparent mascot shown; the quick panel and the chat window built
// hidden), one web process, the same transparency, compositing, sandbox and cache settings,
// and trivial pages. `animated` moves the mascot's star at 18 frames/s the way the motion
// engine paces its frames (a timer, then a display frame); `static` draws it once.
// Prints "ready" once the mascot page has loaded; on SIGUSR1 it prints "frames N", the frames
// the page has drawn so far. Usage: tavi-floor static|animated
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* kStar =
    "<svg id=s viewBox='-12 -12 337 334' width=72 height=72><g id=g>"
    "<path d='M156 8 196 110 306 114 220 182 250 290 156 228 62 290 92 182 6 114 116 110Z' fill='#318dff' "
    "stroke='#fff' stroke-width='6' stroke-linejoin='round'/></g></svg>";

// The 18 frames/s loop, paced as the motion engine paces a resting mascot: a due time every
// 1000/18 ms, a timer until shortly before it, then the display frame.
const char* kLoop =
    "<script>let frames=0,due=0;window.floorFrames=()=>frames;const g=document.getElementById('g');"
    "function tick(now){if(due-(now+1)>0.01){requestAnimationFrame(tick);return;}frames++;"
    "g.setAttribute('transform','rotate('+(2*Math.sin(now/700)).toFixed(2)+' 156 155)');"
    "due=now-due<1000/18?due+1000/18:now+1000/18;const wait=due-17-now;"
    "if(wait>4)setTimeout(()=>requestAnimationFrame(tick),wait);else requestAnimationFrame(tick);}"
    "requestAnimationFrame(tick);</script>";

std::string page(bool mascot, bool animated) {
  std::string body =
      mascot ? std::string(kStar) + (animated ? kLoop : "<script>window.floorFrames=()=>0</script>") : "<p>Тави</p>";
  return "<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0;background:transparent}"
         "svg{display:block;margin:16px}</style></head><body>" +
         body + "</body></html>";
}

void set_feature(WebKitSettings* settings, const char* id, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (std::strcmp(webkit_feature_get_identifier(f), id) == 0) webkit_settings_set_feature_enabled(settings, f, on);
  }
  webkit_feature_list_unref(all);
}

struct Spec {
  const char* title;
  int width, height;
  bool transparent, visible, keep_above, throttle_hidden;
};

WebKitWebView* first = nullptr;

WebKitWebView* make_window(WebKitWebContext* ctx, const Spec& s, const std::string& html) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      settings, s.transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!s.throttle_hidden) set_feature(settings, "HiddenPageDOMTimerThrottling", false);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  GObject* view = first ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager",
                                                ucm, "settings", settings, nullptr))
                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                                "settings", settings, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  auto* v = WEBKIT_WEB_VIEW(view);
  if (!first) first = v;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), s.title);
  gtk_window_set_default_size(GTK_WINDOW(win), s.width, s.height);
  gtk_window_set_decorated(GTK_WINDOW(win), !s.transparent);
  gtk_window_set_keep_above(GTK_WINDOW(win), s.keep_above);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), s.transparent);
  if (s.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(v, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(v));
  gtk_widget_show(GTK_WIDGET(v));
  webkit_web_view_load_html(v, html.c_str(), "tavi-floor://localhost/");
  if (s.visible) gtk_widget_show(win);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  bool animated = argc > 1 && std::strcmp(argv[1], "animated") == 0;
  if (argc < 2 || (!animated && std::strcmp(argv[1], "static") != 0)) {
    std::fprintf(stderr, "usage: tavi-floor static|animated\n");
    return 2;
  }
  // The companion paints on the CPU unless asked for GPU compositing; so does its floor.
  if (!std::getenv("TAVI_ACCELERATED")) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (!gtk_init_check(&argc, &argv)) return 1;

  std::string base = std::string(g_get_user_data_dir()) + "/tavi-floor";
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", (base + "-cache").c_str(), nullptr);
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dm, nullptr));
  g_object_unref(dm);
  const char* sandbox = std::getenv("TAVI_SANDBOX");
  webkit_web_context_set_sandbox_enabled(ctx, !(sandbox && std::strcmp(sandbox, "0") == 0));
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitWebView* mascot = make_window(ctx, {"Тави", 104, 104, true, true, true, true}, page(true, animated));
  make_window(ctx, {"Тави · Быстрый вопрос", 438, 68, true, false, false, false}, page(false, false));
  make_window(ctx, {"Тави AI", 1120, 780, false, false, false, false}, page(false, false));

  g_signal_connect(mascot, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     std::printf("ready\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_unix_signal_add(
      SIGUSR1,
      +[](gpointer v) -> gboolean {
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(v), "floorFrames()", -1, nullptr, nullptr, nullptr,
            +[](GObject* src, GAsyncResult* res, gpointer) {
              JSCValue* r = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
              std::printf("frames %d\n", r ? jsc_value_to_int32(r) : -1);
              std::fflush(stdout);
              if (r) g_object_unref(r);
            },
            nullptr);
        return G_SOURCE_CONTINUE;
      },
      mascot);
  gtk_main();
  return 0;
}
