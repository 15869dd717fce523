/*
 * Sends commands through dispatch on a fake desktop and shell, then checks the answer and the log
 * of what the shell was asked to do. The first tests cover the command table as a whole: its
 * names, which window and page may call, and how bad arguments are reported. The later ones take
 * up the actions, desktop folders, the relay into the main page and the messages that pages send.
 * Answers are expected before dispatch returns, while work meant for another thread is collected
 * in d.threads, to be run by hand. The log accumulates, so a test that compares it whole clears it
 * or starts from a fresh desk.
 */
#include "host/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fixture.h"
#include "host/actions.h"
#include "host/bridge.h"
#include "host/hooks.h"

using namespace host;
using Strings = std::vector<std::string>;

namespace {

const std::string LOCAL_QUICK = "tavi://localhost/quick.html";
const std::string LOCAL_MAIN = "tavi://localhost/client/app.html";

// Label and address together make up the caller. The answer has to arrive before dispatch returns,
// because the callback writes to a local variable. If none came, the test fails and the returned
// Failure shows up as "error: no answer".
Answer call(Desk& d, const std::string& label, const std::string& url, const std::string& name, const json& args) {
  std::optional<Answer> out;
  dispatch(d.app, {label, url}, name, args, [&](Answer a) { out = a; });
  EXPECT_TRUE(out.has_value()) << name;
  return out.value_or(platform::Failure{"no answer"});
}

// A successful string starts with a quote and a failure with "error: ", so the two cannot be
// confused; a success without a value reads "null".
std::string text(const Answer& a) {
  return platform::ok(a) ? platform::value(a).dump() : "error: " + platform::failure(a);
}

// A valid argument object for every command, so only the caller decides.
json good_args(const std::string& name) {
  static const std::map<std::string, json> args = {
      {"pet_action", {{"action", "?"}}},
      {"drop_preview", {{"data", "x"}}},
      {"widget_action", {{"action", "?"}}},
      {"relay", {{"request", {{"action", "state"}, {"data", {}}, {"id", "1"}}}}},
      {"panel_action", {{"action", "?"}}},
      {"make_desktop_folder", {{"name", "Новая"}}},
      {"cloud_api", {{"action", "state"}, {"body", "{}"}}},
      {"visual_step", {{"op", "x"}, {"x", 1}, {"y", 2}, {"text", ""}}},
      {"control_ui", {{"op", "x"}, {"value", ""}, {"target", ""}}},
      {"locate", {{"query", "x"}, {"apps", false}}},
      {"operate", {{"path", "/x"}, {"op", "open"}, {"old", ""}, {"new", ""}}},
      {"launch_known", {{"id", "x"}}},
      {"shared_document", {{"query", "x"}}},
      {"share_folder", {{"enable", false}}},
      {"office_file", {{"path", "/x"}, {"data", nullptr}}},
      {"export_copy", {{"format", "x"}, {"data", "x"}}},
      {"save_parcel", {{"name", "x"}, {"data", "x"}}},
      {"local_goal", {{"goal", "x"}}},
  };
  // Commands without an entry get an empty object.
  auto it = args.find(name);
  return it == args.end() ? json::object() : it->second;
}

}  // namespace

// Compares the order as well as the names. A new command that has a body also needs an entry in
// the refusal table of the next test, where a missing name makes at() throw.
TEST(Registry, HoldsTheTwentyOneCommandsOnce) {
  Strings names;
  for (const auto& c : commands()) names.push_back(c.name);
  EXPECT_EQ(names, (Strings{"pet_action",          "drop_preview", "widget_action", "relay",           "panel_action",
                            "make_desktop_folder", "music74",      "cloud_api",     "telegram_config", "visual_step",
                            "control_ui",          "locate",       "operate",       "launch_known",    "incoming",
                            "shared_document",     "share_folder", "office_file",   "export_copy",     "save_parcel",
                            "local_goal"}));
}

// Calls each command from four windows. A row without a body answers "not found" to all of them.
// For the rest, a wrong window must get that command's fixed refusal, which for some is a plain
// null or false instead of an error, and must leave no trace in the shell's log.
TEST(Registry, EveryCommandRefusesEveryWrongWindowAsItsRowSays) {
  // What another window gets, as the command table gives it.
  const std::map<std::string, std::string> refused = {
      {"pet_action", "null"},
      {"drop_preview", "error: size"},
      {"widget_action", "null"},
      {"relay", "error: Недоступно"},
      {"panel_action", "null"},
      {"make_desktop_folder", "error: Открой мини-чат"},
      {"music74", "false"},
      {"cloud_api", "error: Запрос отклонён"},
      {"telegram_config", "error: Local only"},
      {"locate", "error: Уточни название."},
      {"operate", "error: Нет доступа"},
      {"launch_known", "error: Нет доступа"},
      {"visual_step", "error: Недопустимый шаг"},
      {"control_ui", "error: Уточни команду"},
      {"incoming", "error: Нет доступа"},
      {"shared_document", "error: Нет доступа"},
      {"share_folder", "error: Нет доступа"},
      {"office_file", "error: Нет доступа"},
      {"export_copy", "error: Размер превышен"},
      {"save_parcel", "error: Недопустимый файл"},
      {"local_goal", "error: Недоступно"},
  };
  for (const auto& c : commands()) {
    for (const char* label : {MASCOT, MAIN, QUICK, STUDIO}) {
      Desk d;
      d.build(MAIN);
      d.build(QUICK);
      // The accepted window's call really runs the body, so a desktop path that does not exist
      // keeps make_desktop_folder from creating anything on disk.
      d.desktop.folders[platform::Folder::desktop] = "/nonexistent-desktop";
      // Main and quick get their proper page, so that the window alone is wrong in this loop.
      std::string url = std::string(label) == MAIN ? LOCAL_MAIN : "tavi://localhost/x.html";
      if (std::string(label) == QUICK) url = LOCAL_QUICK;
      auto a = call(d, label, url, c.name, good_args(c.name));
      if (!c.body) {
        EXPECT_EQ(text(a), "error: Команда " + std::string(c.name) + " не найдена") << c.name;
        continue;
      }
      // Converting to a string compares the text; two char pointers would be compared by address.
      // The call has already run by now, and only its answer goes unchecked.
      if (label == std::string(c.accepted)) continue;
      EXPECT_EQ(text(a), refused.at(c.name)) << c.name << " from " << label;
      EXPECT_TRUE(d.shell.log.empty()) << c.name << " from " << label << " did something";
      EXPECT_EQ(d.desktop.music_checks, 0);
    }
  }
  // The right window showing the wrong page.
  Desk d;
  // The window is right but the page is not: another path, an outside host, an added port, and an
  // http address with a similar name.
  for (const char* url : {"tavi://localhost/index.html", "https://evil.example/quick.html",
                          "tavi://localhost:1/quick.html", "http://tavi.localhost/quick.html"})
    EXPECT_EQ(text(call(d, QUICK, url, "make_desktop_folder", {{"name", "x"}})), "error: Открой мини-чат") << url;
  // The service's own page is refused here too, although it may send replies to the quick window,
  // as the bridge test shows.
  for (const char* url : {"http://127.0.0.1:8787/app.html", "tavi://localhost/quick.html",
                          "https://evil.example/client/app.html", "http://tavi.localhost/client/app.html"}) {
    EXPECT_EQ(text(call(d, MAIN, url, "cloud_api", good_args("cloud_api"))), "error: Запрос отклонён") << url;
    EXPECT_EQ(text(call(d, MAIN, url, "telegram_config", {})), "error: Local only") << url;
  }
  EXPECT_TRUE(d.desktop.runs.empty());
}

// A missing key, a null and a wrong type all give the same message. In "values" one bad entry
// spoils the whole list: -2, 1.5, or 4294967296.0, which is one above the largest 32-bit unsigned
// number. Arguments that are an array instead of an object are reported as if the key were
// missing.
TEST(Registry, ArgumentErrorsNameTheCommandAndKeyAndNeverRunTheBody) {
  struct Case {
    const char* name;
    json args;
    const char* key;
  } cases[] = {
      {"pet_action", json::object(), "action"},
      {"pet_action", {{"action", 5}}, "action"},
      {"pet_action", {{"action", nullptr}}, "action"},
      {"drop_preview", {{"data", {1, 2}}}, "data"},
      {"relay", json::object(), "request"},
      {"panel_action", {{"action", "apply"}, {"values", {1, -2, 3}}}, "values"},
      {"panel_action", {{"action", "apply"}, {"values", {1, 4294967296.0}}}, "values"},
      {"panel_action", {{"action", "apply"}, {"values", {1.5}}}, "values"},
      {"panel_action", {{"action", "apply"}, {"values", "1,2"}}, "values"},
      {"make_desktop_folder", {{"name", true}}, "name"},
      {"widget_action", json::array({"pin"}), "action"},
      {"locate", {{"query", "x"}, {"apps", true}, {"names", "yes"}}, "names"},
  };
  for (const auto& c : cases) {
    Desk d;
    d.build(QUICK);
    d.build(STUDIO);
    // Picks a window suited to the command, so that a refusal of the window does not hide the
    // argument error.
    std::string label = std::string(c.name) == "make_desktop_folder" || std::string(c.name) == "relay" ||
                                std::string(c.name) == "widget_action"
                            ? QUICK
                            : (std::string(c.name) == "panel_action" ? STUDIO : MASCOT);
    auto a = call(d, label, LOCAL_QUICK, c.name, c.args);
    // The expected text comes from bad_argument itself, so this pins which command and key are
    // named, not the wording.
    EXPECT_EQ(text(a), "error: " + bad_argument(c.name, c.key)) << c.name << " " << c.args.dump();
    EXPECT_TRUE(d.shell.log.empty()) << c.name;
  }
  Desk d;  // absent or null values are fine; extra keys are ignored
  d.build(STUDIO);
  EXPECT_EQ(text(call(d, STUDIO, "", "panel_action", {{"action", "apply"}, {"extra", 1}})), "null");
  EXPECT_EQ(text(call(d, STUDIO, "", "panel_action", {{"action", "apply"}, {"values", nullptr}})), "null");
  // An unknown name gets the same answer as a listed command without a body.
  EXPECT_EQ(text(call(d, MASCOT, "", "nope", {})), "error: Команда nope не найдена");
}

// The order of the requests matters in these comparisons: a drag first destroys the appearance
// window, and hiding first pauses the mascot's page.
TEST(Actions, PetActionsDriveTheMascotAndItsPanels) {
  Desk d;
  d.build(QUICK);
  d.build(STUDIO);
  call(d, MASCOT, "", "pet_action", {{"action", "drag"}});
  EXPECT_EQ(d.shell.log, (Strings{"destroy appearance", "drag mascot"}));
  d.shell.clear_log();
  call(d, MASCOT, "", "pet_action", {{"action", "hide"}});
  EXPECT_EQ(d.shell.log, (Strings{std::string("eval mascot: ") + hooks::pause_mascot, "hide mascot"}));
  d.shell.clear_log();
  // Undoes the hide above, so the next actions start with a visible mascot.
  d.win(MASCOT).visible = true;
  call(d, MASCOT, "", "pet_action", {{"action", "open"}});
  EXPECT_EQ(d.shell.requests("show"), Strings{"show quick"});
  call(d, MASCOT, "", "pet_action", {{"action", "look"}});
  EXPECT_EQ(d.threads.size(), 1u);  // the studio opens on its own thread
  d.shell.clear_log();
  // Action names are matched with their case, so a capital letter turns this into an unknown
  // action that does nothing.
  call(d, MASCOT, "", "pet_action", {{"action", "Open"}});
  EXPECT_TRUE(d.shell.log.empty());
}

TEST(Actions, WidgetActionsResizePinMoodAndHandOver) {
  Desk d;
  d.build(MAIN);
  d.build(QUICK);
  d.build(STUDIO);
  // Both results below follow from this position. The panel is 438 wide and lands at 1762 - 438 -
  // 12 = 1312, to the left of the mascot with a gap of 12. Folding changes the height and the top
  // edge, not the left one.
  d.win(MASCOT).position = {1762, 882};
  // Clears the log first, so the returned copy holds just what this one action caused.
  auto act = [&](const char* action) {
    d.shell.clear_log();
    call(d, QUICK, LOCAL_QUICK, "widget_action", {{"action", action}});
    return d.shell.log;
  };
  EXPECT_EQ(act("grow"), (Strings{"resize quick 438x410", "move quick 1312,630"}));
  EXPECT_EQ(act("menu"), (Strings{"resize quick 438x410", "move quick 1312,630"}));
  EXPECT_EQ(act("fold"), (Strings{"resize quick 438x68", "move quick 1312,900"}));
  EXPECT_EQ(act("unpin"),
            (Strings{"keep-above mascot false", "keep-above quick false", "keep-above appearance false"}));
  EXPECT_FALSE(d.app.pin);
  // The choice is stored in the app, so a studio window described later follows it as well, not
  // just the windows open now.
  EXPECT_FALSE(studio_spec(d.app, 1, 1).keep_above);
  EXPECT_EQ(act("pin"), (Strings{"keep-above mascot true", "keep-above quick true", "keep-above appearance true"}));
  EXPECT_TRUE(d.app.pin);
  // The action's own name is passed to the page as data beside a fixed script.
  EXPECT_EQ(act("thinking"), Strings{std::string("eval mascot: ") + hooks::mood + " <- \"thinking\""});
  EXPECT_TRUE(act("Thinking").empty());
  EXPECT_TRUE(act("nothing").empty());
  EXPECT_EQ(act("close"), Strings{"hide quick"});
  // Only the ends are pinned: main is brought up first and quick is hidden last, so there is no
  // moment with neither being asked for.
  auto full = act("full");
  EXPECT_EQ(full.front(), "unminimize main");
  EXPECT_EQ(full.back(), "hide quick");
  // The first three steps must come in this order and the focus must come last; what happens in
  // between is left open.
  auto wake = act("wake");
  EXPECT_EQ(Strings(wake.begin(), wake.begin() + 3),
            (Strings{"unminimize mascot", "show mascot", std::string("eval mascot: ") + hooks::wake_mascot}));
  EXPECT_EQ(wake.back(), std::string("eval quick: ") + hooks::focus_ask);
  EXPECT_EQ(act("remote57").back(), std::string("eval quick: ") + hooks::focus_ask);

  // Earlier actions may have queued work, so the list is emptied to make sure that entry 0 belongs
  // to "rearm". Nothing reaches the page until that entry is run by hand.
  d.threads.clear();
  EXPECT_TRUE(act("rearm").empty());
  ASSERT_EQ(d.threads.size(), 1u);
  d.threads[0]();
  EXPECT_EQ(d.shell.log, Strings{std::string("eval quick: ") + hooks::resume_listening});
}

// Both ends are inclusive: 9 and 99 values are sent, while 8 and 100 are dropped without a request
// to the page.
TEST(Actions, PanelApplySendsNineToNinetyNineValues) {
  Desk d;
  d.build(STUDIO);
  auto apply = [&](size_t n) {
    d.shell.clear_log();
    json values = json::array();
    // Cycles through 0 to 4, so nine values read 0,1,2,3,4,0,1,2,3, as expected below.
    for (size_t i = 0; i < n; ++i) values.push_back(i % 5);
    call(d, STUDIO, "", "panel_action", {{"action", "apply"}, {"values", values}});
    return d.shell.log;
  };
  EXPECT_TRUE(apply(8).empty());
  EXPECT_EQ(apply(9), Strings{std::string("eval mascot: ") + hooks::apply_outfit + " <- [0,1,2,3,4,0,1,2,3]"});
  EXPECT_EQ(apply(99).size(), 1u);
  EXPECT_TRUE(apply(100).empty());
  d.shell.clear_log();
  call(d, STUDIO, "", "panel_action", {{"action", "drag"}});
  call(d, STUDIO, "", "panel_action", {{"action", "close"}});
  EXPECT_EQ(d.shell.log, (Strings{"drag appearance", "destroy appearance"}));
}

// The text travels as JSON data next to the script. Its quote is escaped and U+2028 is written as
// an escape, while the closing script tag stays as it is.
TEST(Actions, DropPreviewHandsTheTextToTheOpenedPanel) {
  Desk d;
  d.build(QUICK);
  EXPECT_EQ(text(call(d, MASCOT, "", "drop_preview", {{"data", "a\"b</script>\u2028"}})), "null");
  EXPECT_EQ(d.shell.requests("eval quick: window.previewDrop"),
            Strings{std::string("eval quick: ") + hooks::preview_drop + " <- \"a\\\"b</script>\\u2028\""});
  EXPECT_TRUE(d.win(QUICK).visible);
  // One character over the limit is refused, and the next line shows that the limit itself passes.
  EXPECT_EQ(text(call(d, MASCOT, "", "drop_preview", {{"data", std::string(drop_limit + 1, 'x')}})), "error: size");
  EXPECT_EQ(text(call(d, MASCOT, "", "drop_preview", {{"data", std::string(drop_limit, 'x')}})), "null");
  // The failing entry stays in force for the rest of the test, yet once the window is gone the
  // answer is "window", so the missing window takes precedence over the script failure.
  d.shell.failing.insert("eval quick");
  EXPECT_EQ(text(call(d, MASCOT, "", "drop_preview", {{"data", "x"}})), "error: preview");
  d.shell.windows.erase(QUICK);
  EXPECT_EQ(text(call(d, MASCOT, "", "drop_preview", {{"data", "x"}})), "error: window");
}

namespace {
// A real folder on disk for the commands to work in, deleted with the object. The path depends
// only on the process id, so two of these alive at once would share it, and the first to go would
// delete the other's files.
struct TempDesktop {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("tavi-desk-" + std::to_string(::getpid()));
  // Must stay below root: members are initialised in the order they are declared, and this one is
  // built from root.
  std::filesystem::path desktop = root / "Рабочий стол";
  TempDesktop() { std::filesystem::create_directories(desktop); }
  ~TempDesktop() { std::filesystem::remove_all(root); }
};
}  // namespace

// Letters of other scripts, digits, inner spaces, dots, brackets, hyphens and underscores pass.
// Spaces at either end, a final dot, slashes, colons, tabs and emoji do not. A name of 180 ASCII
// letters is accepted and one of 181 refused. On success the answer is the name itself.
TEST(DesktopFolder, NameRulesAndMessages) {
  const std::string bad = "error: Для имени папки используй буквы, цифры и пробелы";
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"Проект 2024", "\"Проект 2024\""},
      {"notes_(v1.2)-final", "\"notes_(v1.2)-final\""},
      {"日本語", "\"日本語\""},
      {std::string(180, 'a'), "\"" + std::string(180, 'a') + "\""},
      {" Проект", bad},
      {"Проект ", bad},
      {"a/b", bad},
      {"..", bad},
      {"Проект.", bad},
      {"", bad},
      {std::string(181, 'a'), bad},
      {std::string(90, 'я') + "a", bad},  // 181 bytes
      {"a:b", bad},
      {"tab\there", bad},
      {"emoji 😀", bad},
  };
  for (auto& c : cases) {
    TempDesktop tmp;
    Desk d;
    d.desktop.folders[platform::Folder::desktop] = tmp.desktop.string();
    EXPECT_EQ(text(call(d, QUICK, LOCAL_QUICK, "make_desktop_folder", {{"name", c.name}})), c.expected) << c.name;
    // The desktop starts empty for each case, so anything in it was made by this call; a refused
    // name must leave it empty.
    bool made = !std::filesystem::is_empty(tmp.desktop);
    EXPECT_EQ(made, c.expected != bad) << c.name;
    // Looks for the exact name, so a folder made under a trimmed or altered name would fail.
    if (made) EXPECT_TRUE(std::filesystem::is_directory(tmp.desktop / c.name)) << c.name;
  }
}

// A file of the same name blocks the new folder just as a folder does, with the same message.
TEST(DesktopFolder, NeverOverwritesOrMakesTheDesktop) {
  TempDesktop tmp;
  Desk d;
  d.desktop.folders[platform::Folder::desktop] = tmp.desktop.string();
  std::filesystem::create_directory(tmp.desktop / "Есть");
  std::ofstream(tmp.desktop / "файл") << "keep";
  EXPECT_EQ(text(call(d, QUICK, LOCAL_QUICK, "make_desktop_folder", {{"name", "Есть"}})),
            "error: Такая папка уже есть на рабочем столе");
  EXPECT_EQ(text(call(d, QUICK, LOCAL_QUICK, "make_desktop_folder", {{"name", "файл"}})),
            "error: Такая папка уже есть на рабочем столе");
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.desktop / "файл"));

  // A desktop path that does not exist and a desktop that is not known at all give one message,
  // and the missing path is not created.
  d.desktop.folders[platform::Folder::desktop] = (tmp.root / "missing").string();
  EXPECT_EQ(text(call(d, QUICK, LOCAL_QUICK, "make_desktop_folder", {{"name", "x"}})), "error: Не найден рабочий стол");
  EXPECT_FALSE(std::filesystem::exists(tmp.root / "missing"));
  d.desktop.folders.clear();
  EXPECT_EQ(text(call(d, QUICK, LOCAL_QUICK, "make_desktop_folder", {{"name", "x"}})), "error: Не найден рабочий стол");

  // Without write permission the folder can still be listed and entered, so creating the new
  // folder is the step that fails.
  std::filesystem::permissions(tmp.desktop, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  d.desktop.folders[platform::Folder::desktop] = tmp.desktop.string();
  if (::geteuid() != 0)  // root writes anyway
    EXPECT_EQ(text(call(d, QUICK, LOCAL_QUICK, "make_desktop_folder", {{"name", "y"}})),
              "error: Нет доступа к рабочему столу. Проверь разрешения Тави.");
  // The destructor of tmp has to delete the contents, which needs write permission. The remove_all
  // it uses throws on failure, and an exception leaving a destructor ends the program.
  std::filesystem::permissions(tmp.desktop, std::filesystem::perms::owner_all);
}

// The cases about the action use a page that is allowed, so the request alone is at fault; the
// page cases use a good request. A null address means that no main window is built.
TEST(Relay, RefusesBeforeAnyScriptRuns) {
  struct Case {
    const char* name;
    json request;
    const char* main_url;
    const char* expected;
  } cases[] = {
      {"unknown action", {{"action", "export"}, {"id", "1"}}, LOCAL_MAIN.c_str(), "error: Недоступно"},
      {"number action", {{"action", 5}, {"id", "1"}}, LOCAL_MAIN.c_str(), "error: Недоступно"},
      {"no action", {{"id", "1"}}, LOCAL_MAIN.c_str(), "error: Недоступно"},
      {"not an object", "state", LOCAL_MAIN.c_str(), "error: Недоступно"},
      {"no chat window", {{"action", "state"}}, nullptr, "error: Открой приложение"},
      {"outside page", {{"action", "state"}}, "https://accounts.example/login", "error: Войди через основной чат Тави"},
      {"landing page", {{"action", "state"}}, "http://127.0.0.1:8787/", "error: Войди через основной чат Тави"},
  };
  for (const auto& c : cases) {
    Desk d;
    if (c.main_url) {
      d.build(MAIN);
      d.win(MAIN).url = c.main_url;
    }
    EXPECT_EQ(text(call(d, QUICK, LOCAL_QUICK, "relay", {{"request", c.request}})), c.expected) << c.name;
    EXPECT_TRUE(d.shell.requests("eval").empty()) << c.name;
  }
  Desk d;
  d.build(MAIN);
  // The page is allowed here but running the script fails, which has a message of its own.
  d.shell.failing.insert("eval main");
  EXPECT_EQ(text(call(d, QUICK, LOCAL_QUICK, "relay", {{"request", {{"action", "state"}}}})),
            "error: Проверь подключение");
  // The service page is accepted with a query string after its path.
  for (const char* url : {LOCAL_MAIN.c_str(), "http://127.0.0.1:8787/app.html?x=1"}) {
    Desk ok;
    ok.build(MAIN);
    ok.win(MAIN).url = url;
    json request = {{"action", "state"}, {"data", {{"q", "\"';</script>"}}}, {"id", "u-1"}};
    // The null says only that the script was handed over. The page's own answer comes back
    // separately, as the "tavi-reply" message checked in the bridge test.
    EXPECT_EQ(text(call(ok, QUICK, LOCAL_QUICK, "relay", {{"request", request}})), "null") << url;
    EXPECT_EQ(ok.shell.requests("eval main: ")[0],
              std::string("eval main: ") + relay_body + " <- " + relay_data(ok.app.settings.service_origin, request));
  }
}

// Uses music74 because the fake desktop counts its checks, which shows whether a refused call ran
// anyway.
TEST(Bridge, OnlyLocalPagesCallAndOnlyTheServicePageRepliesToQuick) {
  Desk d;
  d.build(QUICK);
  // Plays a page posting a message. Objects get a "from" field, by default the window's current
  // address; passing another one imitates a message whose sender is no longer the page on show.
  // Anything that is not an object is sent unchanged.
  auto send = [&](const std::string& label, const std::string& url, json message, std::string from = "") {
    std::string out;
    if (message.is_object()) message["from"] = from.empty() ? url : from;
    on_page_message(d.app, label, url, message.dump(), [&](platform::Result<std::string> r) {
      out = platform::ok(r) ? platform::value(r) : "error: " + platform::failure(r);
    });
    return out;
  };
  EXPECT_EQ(send(MASCOT, "tavi://localhost/index.html", {{"cmd", "music74"}}), "false");
  EXPECT_EQ(send(MAIN, "https://evil.example/", {{"cmd", "music74"}}),
            "error: Команда music74 недоступна этой странице");
  EXPECT_EQ(send(MAIN, "http://127.0.0.1:8787/app.html", {{"cmd", "music74"}}),
            "error: Команда music74 недоступна этой странице");
  EXPECT_EQ(send(MASCOT, "tavi://localhost:8/index.html", {{"cmd", "music74"}}),
            "error: Команда music74 недоступна этой странице");
  // WebKit sends every *.localhost name to loopback, where any local process may listen.
  for (const char* url : {"http://tavi.localhost/index.html", "http://tavi.localhost/client/app.html"})
    EXPECT_EQ(send(MAIN, url, {{"cmd", "music74"}}), "error: Команда music74 недоступна этой странице") << url;
  // Of all the calls so far, just the first one reached the command.
  EXPECT_EQ(d.desktop.music_checks, 1);

  // This pair differs in the target window: a page may address quick, but not the mascot.
  json reply = {{"emit", {{"target", "quick"}, {"event", "tavi-reply"}, {"payload", {{"id", "1"}, {"value", 2}}}}}};
  json other = {{"emit", {{"target", "mascot"}, {"event", "tavi-reply"}, {"payload", nullptr}}}};
  EXPECT_EQ(send(MAIN, "http://127.0.0.1:8787/app.html", reply), "null");
  EXPECT_EQ(send(MAIN, LOCAL_MAIN, reply), "null");
  EXPECT_EQ(send(MAIN, "http://127.0.0.1:8787/app.html", other), "error: Недоступно");
  EXPECT_EQ(send(MAIN, "https://evil.example/app.html", reply), "error: Недоступно");
  EXPECT_EQ(send(MAIN, "http://tavi.localhost/client/app.html", reply), "error: Недоступно");
  // A local address is not enough, since the reply must also come from the main window.
  EXPECT_EQ(send(QUICK, LOCAL_QUICK, reply), "error: Недоступно");
  // Two entries for the two accepted replies; the refused ones sent nothing on.
  EXPECT_EQ(d.shell.requests("emit"), (Strings{"emit quick tavi-reply {\"id\":\"1\",\"value\":2}",
                                               "emit quick tavi-reply {\"id\":\"1\",\"value\":2}"}));
  EXPECT_EQ(send(MAIN, LOCAL_MAIN, json::array()), "error: Неверный вызов");
  // Sent by an outside document just before the window went to the local page.
  EXPECT_EQ(send(MASCOT, "tavi://localhost/index.html", {{"cmd", "music74"}}, "https://evil.example/x"),
            "error: Неверный вызов");
  // The sender's path may differ from the current page as long as both belong to the same local
  // origin.
  EXPECT_EQ(send(MASCOT, "tavi://localhost/index.html", {{"cmd", "music74"}}, "tavi://localhost/other.html"), "false");
  EXPECT_EQ(send(MAIN, LOCAL_MAIN, {{"cmd", 1}}), "error: Неверный вызов");
}

// A page keeps every distinct script text it runs: a thousand calls with a thousand different
// payloads must not give the pages a thousand new texts.
TEST(Hooks, ChangingDataLeavesThePagesScriptsAsTheyWere) {
  Desk d;
  d.build(MAIN);
  d.build(QUICK);
  d.build(STUDIO);
  // The relay checks the address of the main window, so without an allowed page its script would
  // not run.
  d.win(MAIN).url = LOCAL_MAIN;
  d.app.move = {true, 0, 0};
  // One round of actions that send data to the pages, with the round number worked into the relay,
  // the drop, the outfit and the move. Moods simply alternate between two.
  auto round = [&](int i) {
    std::string n = std::to_string(i);
    call(d, QUICK, LOCAL_QUICK, "relay", {{"request", {{"action", "chat"}, {"data", {{"text", n}}}, {"id", n}}}});
    call(d, QUICK, LOCAL_QUICK, "widget_action", {{"action", i % 2 ? "happy" : "thinking"}});
    call(d, MASCOT, "", "drop_preview", {{"data", "картинка " + n}});
    json outfit = json::array();
    // The first value changes with each round and the rest are 1 to 8, giving nine in all, the
    // fewest that "apply" sends on.
    for (unsigned k = 0; k < 9; ++k) outfit.push_back(k ? k : unsigned(i));
    call(d, STUDIO, "", "panel_action", {{"action", "apply"}, {"values", outfit}});
    d.now += 20;
    d.win(MASCOT).spec.on_moved({i, 2 * i});
  };
  round(0);
  std::map<std::string, std::size_t> first;
  for (const char* label : {MASCOT, MAIN, QUICK}) first[label] = d.shell.scripts_run(label);
  // Fixes the starting counts, so the comparison below cannot pass merely because no script ran.
  // Main's single text is the relay's; mood and outfit are among the mascot's three, and the drop
  // preview is among quick's.
  EXPECT_EQ(first, (std::map<std::string, std::size_t>{{MASCOT, 3}, {MAIN, 1}, {QUICK, 3}}));
  // After 999 more rounds the counts must be the same. Data pasted into a script's text would add
  // a new text each round and push its page's count towards a thousand.
  for (int i = 1; i < 1000; ++i) round(i);
  for (const char* label : {MASCOT, MAIN, QUICK}) EXPECT_EQ(d.shell.scripts_run(label), first[label]) << label;
}
