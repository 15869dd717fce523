#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "host/hooks.h"
#include "host/ops.h"

using namespace host;
using Strings = std::vector<std::string>;

const std::string SERVICE = "http://127.0.0.1:8787";

TEST(Addresses, LocalAndCloudChatPages) {
  struct Case {
    const char* url;
    bool local, cloud;
  } cases[] = {
      {"tavi://localhost/client/app.html", true, false},
      {"tavi://localhost/client/app.html?login=1#x", true, false},
      {"http://tavi.localhost/client/app.html", false, false},  // any local process may serve it
      {"http://tavi.localhost:80/client/app.html", false, false},
      {"TAVI://LOCALHOST/client/app.html", true, false},
      {"tavi://localhost/client/../client/app.html", true, false},
      {"tavi://localhost:1/client/app.html", false, false},
      {"http://tavi.localhost:8080/client/app.html", false, false},
      {"tavi://localhost./client/app.html", false, false},
      {"tavi://localhost@evil.example/client/app.html", false, false},
      {"tavi://tavi.localhost/client/app.html", false, false},
      {"http://localhost/client/app.html", false, false},
      {"tavi://localhost/client/app.htm", false, false},
      {"tavi://localhost/client/App.html", false, false},
      {"http://127.0.0.1:8787/app.html", false, true},
      {"http://127.0.0.1:8787/app.html?x#y", false, true},
      {"HTTP://127.0.0.1:8787/app.html", false, true},
      {"http://127.0.0.1:8788/app.html", false, false},
      {"http://127.0.0.1/app.html", false, false},
      {"https://127.0.0.1:8787/app.html", false, false},
      {"http://127.0.0.1:8787@evil.example/app.html", false, false},
      {"http://127.0.0.1.:8787/app.html", false, false},
      {"http://127.0.0.1:8787/", false, false},
      {"http://127.0.0.1:8787/app.html/", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_main(c.url), c.local) << c.url;
    EXPECT_EQ(cloud_main(c.url, SERVICE), c.cloud) << c.url;
  }
  EXPECT_TRUE(local_quick("tavi://localhost/quick.html"));
  EXPECT_FALSE(local_quick("tavi://localhost:9/quick.html"));
  EXPECT_TRUE(cloud_main("https://tavi.example/app.html", "https://tavi.example"));
}

TEST(NavigationPolicies, ChatAndLocalOnly) {
  using V = Verdict;
  const std::string home = "tavi://localhost/client/app.html";
  struct Case {
    const char* url;
    V chat, local_only;
  } cases[] = {
      {"tavi://localhost/client/app.html", V::allow, V::allow},
      {"TAVI://LOCALHOST/quick.html", V::allow, V::allow},
      {"tavi://localhost:1/quick.html", V::drop, V::drop},
      {"tavi://localhost./quick.html", V::drop, V::drop},
      {"http://tavi.localhost/quick.html", V::browser, V::browser},
      {"http://tavi.localhost:8080/client/app.html", V::browser, V::browser},
      {"https://localhost/anything", V::browser, V::browser},
      {"http://localhost:5173/", V::browser, V::browser},
      {"http://127.0.0.1:8787/", V::browser, V::browser},  // the landing pages are the browser's
      {"http://127.0.0.1:8787", V::browser, V::browser},
      {"http://127.0.0.1:8787//", V::browser, V::browser},
      {"http://127.0.0.1:8787///home.html", V::browser, V::browser},
      {"http://127.0.0.1:8787/home.html", V::browser, V::browser},
      {"http://127.0.0.1:8787/index.html?x=1", V::browser, V::browser},
      {"http://127.0.0.1:8787/./index.html", V::browser, V::browser},
      {"http://localhost:8787/", V::browser, V::browser},  // the same server under another name
      {"http://127.0.0.1:8787/app.html", V::allow, V::browser},
      {"http://127.0.0.1:8787/signout-with-chatgpt?return_to=%2F", V::allow, V::browser},
      {"http://127.0.0.1:8788/", V::browser, V::browser},  // another port is another origin
      {"http://127.0.0.1.:8787/app.html", V::browser, V::browser},
      {"https://accounts.example/login", V::browser, V::browser},
      {"https://user:pw@accounts.example/", V::drop, V::drop},
      {"http://tavi-style.invalid/x", V::drop, V::browser},
      {"https://TAVI-STYLE.INVALID/", V::drop, V::browser},
      {"ftp://localhost/", V::drop, V::drop},
      {"file:///etc/passwd", V::drop, V::drop},
      {"javascript:alert(1)", V::drop, V::drop},
      {"not a url", V::drop, V::drop},
  };
  for (const auto& c : cases) {
    platform::Navigation n{c.url, home};
    EXPECT_EQ(chat_policy(n, SERVICE), c.chat) << "chat " << c.url;
    EXPECT_EQ(local_only_policy(n), c.local_only) << "local-only " << c.url;
  }
  // The consent pages of outside services: reached by the service's redirect, then their own steps.
  struct Step {
    const char* from;
    const char* url;
    bool redirect;
    V chat;
  } steps[] = {
      {"http://127.0.0.1:8787/app.html", "https://accounts.example/consent", true, V::allow},
      {"https://accounts.example/consent", "https://accounts.example/consent/next", false, V::allow},
      {"https://accounts.example/consent", "https://other.example/", false, V::browser},
      {"https://accounts.example/consent", "http://127.0.0.1:8787/app.html", false, V::allow},
      {"http://127.0.0.1:8787/app.html", "https://accounts.example/consent", false, V::browser},
      {"http://127.0.0.1:8787/app.html", "http://127.0.0.1:8787/x", false, V::allow},
      {"tavi://localhost/client/app.html", "tavi://localhost/other", false, V::allow},
      {"http://127.0.0.1:8787/app.html", "https://user:pw@accounts.example/", true, V::drop},
      {"http://127.0.0.1:8787/app.html", "file:///etc/passwd", true, V::drop},
  };
  for (const auto& c : steps)
    EXPECT_EQ(chat_policy({c.url, c.from, c.redirect}, SERVICE), c.chat) << c.from << " -> " << c.url;
}

TEST(NavigationPolicies, EveryWindowKeepsToItsRuleAndAClickSendsTheRestToTheBrowser) {
  Desk d;
  platform::Navigation link{"https://example.com/", "tavi://localhost/index.html"};
  for (const auto& spec : {mascot_spec(d.app), quick_spec(d.app), studio_spec(d.app, 1, 1), main_spec(d.app)}) {
    ASSERT_TRUE(bool(spec.navigation)) << spec.label;
    EXPECT_TRUE(spec.navigation({"tavi://localhost/index.html", link.from})) << spec.label;
    EXPECT_FALSE(spec.navigation({"http://tavi.localhost/index.html", link.from})) << spec.label;
    EXPECT_FALSE(spec.navigation(link)) << spec.label;
    link.user_gesture = true;
    EXPECT_FALSE(spec.navigation(link)) << spec.label;
    link.user_gesture = false;
  }
  EXPECT_EQ(d.desktop.screen_log, Strings(4, "open https://example.com/"));
}

TEST(Notifications, OnlyTheLocalChatPageMayShowThem) {
  Desk d;
  auto main = main_spec(d.app);
  ASSERT_TRUE(bool(main.notifications));
  EXPECT_TRUE(main.notifications("tavi://localhost/client/app.html"));
  EXPECT_TRUE(main.notifications("tavi://localhost/client/app.html?login=1#chat"));
  for (const char* other :
       {"tavi://localhost/quick.html", "http://127.0.0.1:8787/app.html", "https://evil.example/client/app.html",
        "tavi://localhost:1/client/app.html", "about:blank"})
    EXPECT_FALSE(main.notifications(other)) << other;
  for (const auto& spec : {mascot_spec(d.app), quick_spec(d.app), studio_spec(d.app, 1, 1)})
    EXPECT_FALSE(bool(spec.notifications)) << spec.label;
}

TEST(TitleHandler, SignalsTheStyleOnlyFromTheChatPages) {
  struct Case {
    const char* url;
    const char* title;
    const char* style;
  } cases[] = {
      {"tavi://localhost/client/app.html", "Тави AI · glass", "mono"},
      {"tavi://localhost/client/app.html", "Тави AI · standard", "color"},
      {"http://127.0.0.1:8787/app.html", "Тави AI · glass", "mono"},
      {"https://accounts.example/app.html", "Тави AI · glass", nullptr},
      {"tavi://localhost/client/app.html", "Тави AI · dark", nullptr},
      {"tavi://localhost/client/app.html", "Тави AI · glass ", nullptr},
      {"tavi://localhost/client/app.html", "Тави AI — Чат", nullptr},
  };
  for (const auto& c : cases) {
    Desk d;
    d.build(MAIN);
    d.build(QUICK);
    d.build(STUDIO);
    d.win(MAIN).url = c.url;
    d.win(MAIN).spec.on_title(c.title);
    if (!c.style) {
      EXPECT_TRUE(d.shell.log.empty()) << c.url << " " << c.title;
      continue;
    }
    std::string script = std::string(hooks::style) + " <- \"" + c.style + "\"";
    EXPECT_EQ(d.shell.log, (Strings{"eval main: document.title='Тави AI — Чат'", "post", "eval quick: " + script,
                                    "eval appearance: " + script}))
        << c.url << " " << c.title;
  }
  Desk alone;  // windows that do not exist are skipped
  alone.build(MAIN);
  alone.win(MAIN).spec.on_title("Тави AI · glass");
  EXPECT_EQ(alone.shell.requests("eval"), Strings{"eval main: document.title='Тави AI — Чат'"});
}

std::string pet(const std::string& data) { return std::string("eval mascot: ") + hooks::pet_moved + " <- " + data; }

TEST(MoveHandler, ThrottlesTo16MsAndTellsThePageItsEdges) {
  Desk d;
  d.build(QUICK);
  d.win(QUICK).visible = true;
  auto moved = [&](platform::Point p) {
    d.win(MASCOT).position = p;
    d.win(MASCOT).spec.on_moved(p);
  };
  moved({500, 500});  // before setup installs it: nothing
  EXPECT_TRUE(d.shell.log.empty());
  d.app.move = {true, d.now, 0};
  d.now += 10;
  moved({500, 500});  // t=10, within 15 ms of 0
  EXPECT_TRUE(d.shell.log.empty());
  d.now += 6;
  moved({1762, 882});  // t=16
  EXPECT_EQ(d.shell.log, (Strings{"move quick 1312,900", pet("[1762,882,16,1,54,54]")}));
  d.shell.clear_log();
  d.now += 10;
  moved({100, 50});  // 10 ms after the last processed one
  EXPECT_TRUE(d.shell.log.empty());
  d.now += 6;
  d.win(QUICK).visible = false;
  moved({100, 50});
  EXPECT_EQ(d.shell.log, Strings{pet("[100,50,32,1,100,50]")});
}

TEST(MoveHandler, WritesFractionsShortestAndSkipsWithoutAMonitor) {
  EXPECT_EQ(pet_moved_data(-5, 7, 123, 1.5, 0.1, -33.333333333333336), "[-5,7,123,1.5,0.1,-33.333333333333336]");
  EXPECT_EQ(pet_moved_data(0, 0, 0, 2, 1e-7, 0), "[0,0,0,2,0.0000001,0]");
  EXPECT_EQ(pet_moved_data(0, 0, 0, 1, NAN, -INFINITY), "[0,0,0,1,\"NaN\",\"-Infinity\"]");
  Desk d({{0, 0, 3000, 2000}, {0, 0, 3000, 2000}, 1.5});
  d.app.move = {true, 0, 0};
  d.now = 100;
  d.win(MASCOT).spec.on_moved({2844, 10});
  EXPECT_EQ(d.shell.log, Strings{pet("[2844,10,100,1.5,0,6.666666666666667]")});
  d.shell.clear_log();
  d.win(MASCOT).monitor = -1;
  d.now = 200;
  d.win(MASCOT).spec.on_moved({0, 0});
  EXPECT_TRUE(d.shell.log.empty());
}

TEST(StartupScripts, TellEachPageWhereItRuns) {
  Desk d;
  d.app.settings.service_origin = "https://tavi.example";
  auto main = main_spec(d.app);
  ASSERT_EQ(main.init_scripts.size(), 2u);
  const auto& context = main.init_scripts[0];
  EXPECT_EQ(context.rfind("window.taviPlatform=\"linux\";window.taviHome=\"tavi://localhost/client/app.html\";"
                          "window.taviOrigin=\"https://tavi.example\";",
                          0),
            0u);
  EXPECT_NE(context.find("\"В приложение\""), std::string::npos);
  EXPECT_NE(context.find("location.replace(window.taviHome+\"?login=1\")"), std::string::npos);
  EXPECT_NE(main.init_scripts[1].find("window.taviAppearance15"), std::string::npos);
  EXPECT_FALSE(main.throttle_hidden);
  EXPECT_EQ(main.min_width, 380);
  EXPECT_FALSE(main.visible);
  auto quick = quick_spec(d.app);
  EXPECT_EQ(quick.init_scripts, (Strings{"window.taviNative=true", "window.taviWindows=true"}));
  EXPECT_FALSE(quick.throttle_hidden);
  EXPECT_TRUE(quick.keep_above);
  d.app.pin = false;
  EXPECT_FALSE(quick_spec(d.app).keep_above);
  EXPECT_FALSE(studio_spec(d.app, 1, 1).keep_above);
  auto mascot = mascot_spec(d.app);
  EXPECT_TRUE(mascot.visible && mascot.transparent && mascot.keep_above && mascot.skip_taskbar);
  EXPECT_FALSE(mascot.decorated || mascot.resizable || mascot.focused);
}

TEST(StartupScripts, TellThePanelOfAWaylandSession) {
  Desk d;
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto display = keep("WAYLAND_DISPLAY"), type = keep("XDG_SESSION_TYPE");
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_SESSION_TYPE", "x11", 1);
  EXPECT_EQ(quick_spec(d.app).init_scripts, (Strings{"window.taviNative=true", "window.taviWindows=true"}));
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  EXPECT_EQ(quick_spec(d.app).init_scripts.back(), "window.taviSession=\"wayland\"");
  setenv("XDG_SESSION_TYPE", "x11", 1);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(quick_spec(d.app).init_scripts.back(), "window.taviSession=\"wayland\"");
  for (auto& [name, value] : {std::pair{"WAYLAND_DISPLAY", display}, std::pair{"XDG_SESSION_TYPE", type}}) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
}

TEST(Windows, LinksForNewWindowsOpenOnlyWebAddressesInTheBrowser) {
  Desk d;
  auto main = main_spec(d.app);
  auto quick = quick_spec(d.app);
  main.on_new_window("https://ya.ru/search?text=1");
  quick.on_new_window("http://example.com/");
  for (const char* refused : {"file:///etc/passwd", "tavi://localhost/client/app.html", "javascript:alert(1)",
                              "https://user:pw@example.com/", "mailto:a@b.c", "not an address"})
    main.on_new_window(refused);
  EXPECT_EQ(d.desktop.screen_log, (Strings{"open https://ya.ru/search?text=1", "open http://example.com/"}));
}

namespace {
struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("tavi-unit-" + std::to_string(::getpid()));
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
};
}  // namespace

TEST(Setup, BuildsTheSetInOrderAndHandsOverAStartFile) {
  TempDir tmp;
  std::ofstream(tmp.path / "note.txt") << "x";
  struct Case {
    std::string arg;
    bool handed;
  } cases[] = {
      {(tmp.path / "note.txt").string(), true},
      {tmp.path.string(), false},
      {(tmp.path / "missing.txt").string(), false},
      {"", false},
  };
  for (const auto& c : cases) {
    Desk d;
    Strings handed;
    bool hotkeys = false;
    d.app.ext.incoming_file = [&](const std::string& p) { handed.push_back(p); };
    d.app.ext.register_hotkeys = [&] { hotkeys = true; };
    if (!c.arg.empty()) d.app.args = {c.arg, "ignored"};
    auto r = setup(d.app);
    ASSERT_TRUE(platform::ok(r));
    EXPECT_EQ(d.shell.requests("create"), (Strings{"create main", "create quick"}));
    EXPECT_EQ(d.shell.requests("move mascot"), Strings{"move mascot 1762,882"});
    EXPECT_EQ(handed, c.handed ? Strings{c.arg} : Strings{}) << c.arg;
    EXPECT_TRUE(hotkeys);
    EXPECT_NE(HANDLE.load(), nullptr);
    ASSERT_EQ(d.threads.size(), 2u);  // the pulse and the watchdog
    d.shell.clear_log();
    d.threads[1]();
    EXPECT_EQ(d.shell.log, (Strings{std::string("eval mascot: ") + hooks::mascot_watchdog, "show mascot"}));
    d.shell.clear_log();
    EXPECT_TRUE(chat_pulse_once(d.app));
    EXPECT_EQ(d.shell.log, Strings{"eval main: window.taviPulse?.()"});
    d.shell.windows.erase(MAIN);
    EXPECT_FALSE(chat_pulse_once(d.app));
  }
}

TEST(Setup, StopsWhenAWindowOrTheTrayCannotBeBuilt) {
  for (const char* what : {"create main", "create quick", "tray"}) {
    Desk d;
    if (std::string(what) == "tray")
      d.app.ext.build_tray = [] { return platform::Result<bool>(platform::Failure{"no tray"}); };
    else d.shell.failing.insert(what);
    auto r = setup(d.app);
    EXPECT_FALSE(platform::ok(r)) << what;
  }
  Desk none;  // no mascot: no move handler, no reveal
  none.shell.windows.clear();
  ASSERT_TRUE(platform::ok(setup(none.app)));
  EXPECT_FALSE(none.app.move.installed);
  EXPECT_TRUE(none.shell.requests("move").empty());
}
