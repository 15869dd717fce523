/*
 * Describes the windows, decides where their pages may navigate, and reacts to their moves and
 * titles. The spec functions bundle size, scripts and callbacks; the navigation callbacks turn a
 * policy's verdict into allow or refuse, sending some refused addresses to the default browser.
 * setup expects the mascot to exist already and creates the chat and quick windows around it, then
 * starts the periodic pulse and the one-time watchdog. The move handler depends on state that
 * setup arms, so moves before that are ignored.
 */
#include "host/windows.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/hooks.h"
#include "host/ops.h"
#include "host/url.h"

namespace host {

std::string local_page(const std::string& relative) { return std::string(config::asset_origin) + "/" + relative; }

namespace {

// A port rules the address out even if it is 80 or 443, because url::parse drops default ports
// only for http and https.
bool local_asset(const url::Url& u) { return u.port < 0 && u.scheme == config::asset_scheme && u.host == "localhost"; }

bool local_path(const std::string& address, const char* path) {
  auto u = url::parse(address);
  return u && local_asset(*u) && u->path == path;
}

bool web_address(const url::Url& u) { return (u.scheme == "https" || u.scheme == "http") && !u.has_userinfo; }

// "//" and "/" name the same page to the server; the landing-page rule must see them alike.
std::string collapse_slashes(const std::string& path) {
  // A slash is skipped when the output already ends in one, so "//home.html" becomes "/home.html"
  // and matches the landing-page test.
  std::string out;
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  return out;
}

}  // namespace

bool local_address(const std::string& address) {
  auto u = url::parse(address);
  return u && local_asset(*u);
}

bool local_main(const std::string& address) { return local_path(address, "/client/app.html"); }
bool local_quick(const std::string& address) { return local_path(address, "/quick.html"); }

bool cloud_main(const std::string& address, const std::string& service_origin) {
  auto u = url::parse(address);
  return u && url::origin(*u) == service_origin && u->path == "/app.html";
}

Verdict chat_policy(const platform::Navigation& n, const std::string& service_origin) {
  auto u = url::parse(n.url);
  if (!u || u->host == "tavi-style.invalid") return Verdict::drop;
  if (local_asset(*u)) return Verdict::allow;
  if (url::origin(*u) == service_origin) {
    std::string path = collapse_slashes(u->path);
    bool landing = path == "/" || path == "/home.html" || path == "/index.html";
    return landing ? Verdict::browser : Verdict::allow;
  }
  if (!web_address(*u)) return Verdict::drop;
  // The integrations' consent pages: the service sends the window there, and the page's own
  // steps stay on its origin. Nothing else of the web opens in this window.
  if (n.redirect) return Verdict::allow;
  auto from = url::parse(n.from);
  if (from && !local_asset(*from) && url::origin(*from) != service_origin && url::origin(*from) == url::origin(*u))
    return Verdict::allow;
  return Verdict::browser;
}

Verdict local_only_policy(const platform::Navigation& n) {
  auto u = url::parse(n.url);
  if (!u) return Verdict::drop;
  if (local_asset(*u)) return Verdict::allow;
  return web_address(*u) ? Verdict::browser : Verdict::drop;
}

void open_outside(App& app, const std::string& address) {
  auto u = url::parse(address);
  if (u && web_address(*u)) app.desktop.open_address(address);
}

namespace {

// A refused web address goes to the default browser when a click asked for it.
std::function<bool(const platform::Navigation&)> navigation_rule(
    App& app, std::function<Verdict(const platform::Navigation&)> rule) {
  // The browser verdict still refuses the navigation inside the window. Without a user gesture the
  // address is opened nowhere, so a page cannot launch the browser by itself.
  return [&app, rule = std::move(rule)](const platform::Navigation& n) {
    Verdict v = rule(n);
    if (v == Verdict::browser && n.user_gesture) open_outside(app, n.url);
    return v == Verdict::allow;
  };
}

}  // namespace

// The values are dumped as JSON, which quotes and escapes them for use as JavaScript literals. On
// the service's /app.html the script also adds a button leading back to the embedded page. The
// observer puts it back when the page redraws its bar, and the id test prevents a second one;
// without that test, adding the button would trigger the observer again without end.
std::string chat_context_script(const config::Settings& settings) {
  using nlohmann::json;
  std::string home = local_page("client/app.html");
  return "window.taviPlatform=\"linux\";window.taviHome=" + json(home).dump() +
         ";window.taviOrigin=" + json(settings.service_origin).dump() +
         ";if(location.origin===window.taviOrigin&&location.pathname===\"/app.html\"){(function(){"
         "function restore(){var bar=document.querySelector(\".bar\");"
         "if(!bar||bar.querySelector(\"#local18\"))return;"
         "var b=document.createElement(\"button\");b.id=\"local18\";b.textContent=\"В приложение\";"
         "b.addEventListener(\"click\",function(){location.replace(window.taviHome+\"?login=1\")});"
         "bar.appendChild(b)}"
         "document.addEventListener(\"DOMContentLoaded\",function(){"
         "new MutationObserver(restore).observe(document.body,{subtree:true,childList:true});restore()})"
         "})()}";
}

std::string style_script() {
  return "if(location.pathname===\"/client/app.html\"||"
         "(location.origin===window.taviOrigin&&location.pathname===\"/app.html\")){"
         "window.taviAppearance15=function(mode){"
         "if(mode===\"glass\"||mode===\"standard\")document.title=\"Тави AI · \"+mode}}";
}

// The side of 104 is used again in on_mascot_moved to measure the distance to the far edges, so
// both have to change together.
platform::WindowSpec mascot_spec(App& app) {
  platform::WindowSpec w;
  w.label = MASCOT;
  w.url = local_page("index.html");
  w.title = "Тави";
  w.width = w.height = 104;
  w.visible = true;
  w.centred = true;
  w.resizable = false;
  w.transparent = true;
  w.decorated = false;
  w.keep_above = true;
  w.skip_taskbar = true;
  w.on_moved = [&app](platform::Point p) { on_mascot_moved(app, p); };
  w.navigation = navigation_rule(app, local_only_policy);
  w.on_new_window = [&app](const std::string& address) { open_outside(app, address); };
  return w;
}

platform::WindowSpec main_spec(App& app) {
  platform::WindowSpec w;
  w.label = MAIN;
  w.url = local_page("client/app.html");
  w.title = "Тави AI";
  w.width = 1120;
  w.height = 780;
  w.min_width = 380;
  w.min_height = 540;
  w.throttle_hidden = false;
  // The order counts: style_script compares against window.taviOrigin, which the context script
  // sets.
  w.init_scripts = {chat_context_script(app.settings), style_script()};
  // The mascot is what the user sees first; the chat's page waits for its page.
  w.load_after = MASCOT;
  // The rule keeps its own copy of the origin, because it is called long after this function has
  // returned.
  std::string origin = app.settings.service_origin;
  w.navigation = navigation_rule(app, [origin](const platform::Navigation& n) { return chat_policy(n, origin); });
  w.on_title = [&app](const std::string& title) { on_chat_title(app, title); };
  w.on_new_window = [&app](const std::string& address) { open_outside(app, address); };
  // Reminders reach the desktop from the local chat only, never from a page of the web.
  w.notifications = [](const std::string& page) { return local_main(page); };
  return w;
}

namespace {

// The quick panel and the studio: transparent, undecorated panels kept to local pages.
platform::WindowSpec panel_spec(App& app, const char* label, const char* page, const char* title, int width,
                                int height) {
  platform::WindowSpec w;
  w.label = label;
  w.url = local_page(page);
  w.title = title;
  w.width = width;
  w.height = height;
  w.transparent = true;
  w.decorated = false;
  w.skip_taskbar = true;
  // The pin is read once, when the spec is built; a later change does not reach the window through
  // this field.
  w.keep_above = app.pin.load();
  w.navigation = navigation_rule(app, local_only_policy);
  w.on_new_window = [&app](const std::string& address) { open_outside(app, address); };
  return w;
}

}  // namespace

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // An empty WAYLAND_DISPLAY counts as unset, and the session type can still decide.
  return (display && *display) || (type && std::string(type) == "wayland");
}

platform::WindowSpec quick_spec(App& app) {
  auto w = panel_spec(app, QUICK, "quick.html", "Тави · Быстрый вопрос", 438, 68);
  w.min_width = 330;
  w.min_height = 68;
  w.throttle_hidden = false;
  w.init_scripts = {"window.taviNative=true", "window.taviWindows=true"};
  w.load_after = MASCOT;
  // Through XWayland the capture and the input reach X programs only: the panel starts no
  // screen task there.
  if (wayland_session()) w.init_scripts.push_back("window.taviSession=\"wayland\"");
  return w;
}

platform::WindowSpec studio_spec(App& app, int width, int height) {
  auto w = panel_spec(app, STUDIO, "appearance.html", "Студия Тави", width, height);
  w.resizable = false;
  w.init_scripts = {"window.taviWindows=true"};
  // The studio's 3D preview brings the GL stack into its process (some 40 MB); opened now and
  // then, it takes all of that away again when it closes.
  w.own_process = true;
  return w;
}

// The chat page signals its style by setting the title through taviAppearance15, so these two
// titles must match the ones style_script builds. The window's address is checked as well, since
// another page shown there could carry the same title. Glass becomes "mono" and standard becomes
// "color" for the panels.
void on_chat_title(App& app, const std::string& title) {
  if (title != "Тави AI · standard" && title != "Тави AI · glass") return;
  auto where = app.shell.url(MAIN);
  if (!where || !(local_main(*where) || cloud_main(*where, app.settings.service_origin))) return;
  bool glass = title.ends_with("glass");
  app.shell.eval(MAIN, hooks::chat_title);
  std::string style = glass ? "\"mono\"" : "\"color\"";
  // The posted work runs later, so it holds a copy of the style and looks for the panels only
  // then.
  app.shell.post([&app, style] {
    for (const char* label : {QUICK, STUDIO})
      if (app.shell.exists(label)) app.shell.eval(label, hooks::style, style);
  });
}

namespace {

// Shortest decimal that reads back as the same double, never in exponent form; a number
// JSON cannot hold goes as its name in quotes, for the page's Number() to read back.
std::string decimal(double v) {
  if (std::isnan(v)) return "\"NaN\"";
  if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  // Fixed notation can need over 300 characters for very large or very small doubles; 400 holds
  // the longest shortest-form result.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A comparison with NaN is false, so a is returned if either value is NaN.
double min_or_first(double a, double b) {
  double m = b < a ? b : a;
  return std::isnan(m) ? a : m;
}

}  // namespace

std::string pet_moved_data(int x, int y, std::uint64_t t, double s, double ex, double ey) {
  return "[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(t) + "," + decimal(s) + "," +
         decimal(ex) + "," + decimal(ey) + "]";
}

void on_mascot_moved(App& app, platform::Point p) {
  if (!app.move.installed) return;
  // Times count from the moment setup armed the handler. A move is skipped unless more than 15 ms
  // have passed since the last handled one: after one at 100, a move at 115 is dropped and one at
  // 116 goes through. As last_ms starts at 0, the first 15 ms are skipped too.
  std::uint64_t t = app.rt.now_ms() - app.move.installed_ms;
  if (t - app.move.last_ms <= 15) return;
  app.move.last_ms = t;
  if (app.shell.exists(QUICK) && app.shell.visible(QUICK).value_or(false)) position_quick(app, QUICK);
  auto mon = app.shell.current_monitor(MASCOT);
  if (!mon) return;
  double s = mon->scale;
  // Physical pixels become logical ones relative to the work area, and ex and ey are the distances
  // to the nearer vertical and horizontal edge. At scale 2 with a work area starting at 0 and 3840
  // wide, x = 3600 gives rx = 1800, the right-hand gap is 1920 - 1800 - 104 = 16, and ex is 16.
  double rx = (double(p.x) - mon->work.x) / s, ry = (double(p.y) - mon->work.y) / s;
  double ex = min_or_first(rx, mon->work.width / s - rx - 104);
  double ey = min_or_first(ry, mon->work.height / s - ry - 104);
  app.shell.eval(MASCOT, hooks::pet_moved, pet_moved_data(p.x, p.y, t, s, ex, ey));
}

bool chat_pulse_once(App& app) {
  if (!app.shell.exists(MAIN)) return false;
  app.shell.eval(MAIN, hooks::chat_pulse);
  return true;
}

// A hidden mascot is left alone, so hiding it within the first second is not undone here.
void mascot_watchdog(App& app) {
  if (app.shell.exists(MASCOT) && app.shell.visible(MASCOT).value_or(false)) {
    app.shell.eval(MASCOT, hooks::mascot_watchdog);
    app.shell.show(MASCOT);
  }
}

// A failed window or tray is returned at once and the later steps do not run. The hotkeys come
// last, when the quick panel they open already exists.
platform::Result<bool> setup(App& app) {
  auto chat = app.shell.create_window(main_spec(app));
  if (!platform::ok(chat)) return chat;
  if (app.ext.build_tray) {
    auto tray = app.ext.build_tray();
    if (!platform::ok(tray)) return tray;
  }
  // The mascot's move handler came with its spec; it acts, and counts, from now on.
  if (app.shell.exists(MASCOT)) {
    // Both times are set before installed, which is the flag that lets the move handler use them.
    app.move.installed_ms = app.rt.now_ms();
    app.move.last_ms = 0;
    app.move.installed = true;
  }
  reveal(app, false);
  spawn_or_die(app, [&app] {
    // The sleep comes first, so the first pulse is sent after 30 seconds, and the thread ends once
    // the chat window no longer exists.
    do app.rt.sleep(std::chrono::seconds(30));
    while (chat_pulse_once(app));
  });
  App* none = nullptr;
  // The global handle is set only while it is still null, so an application already stored there
  // stays.
  HANDLE.compare_exchange_strong(none, &app);
  auto quick = app.shell.create_window(quick_spec(app));
  if (!platform::ok(quick)) return quick;
  if (!app.args.empty()) {
    std::error_code ec;
    const std::string& first = app.args.front();
    // Only the first argument is considered. The error_code overload turns a failed lookup into
    // false instead of an exception, so a missing path and a directory both end in the message
    // below.
    if (std::filesystem::is_regular_file(first, ec)) {
      if (app.ext.incoming_file) app.ext.incoming_file(first);
    } else {
      std::cerr << "tavi: «" << first << "» не файл; аргумент пропущен\n";
    }
  }
  spawn_or_die(app, [&app] {
    app.rt.sleep(std::chrono::milliseconds(950));
    mascot_watchdog(app);
  });
  if (app.ext.register_hotkeys) app.ext.register_hotkeys();
  return true;
}

}  // namespace host
