/*
 * Carries out what the small windows' pages ask for. The handlers that take an action name move,
 * show or hide windows through app.shell or run a hook inside the mascot's page; a name they do
 * not know changes nothing and still gets JSON null. The relay works in two steps: it checks the
 * request and the chat window here and hands relay_body to that page, and the page later sends the
 * result to the quick panel as an event.
 */
#include "host/actions.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>

#include "host/hooks.h"
#include "host/ops.h"
#include "host/windows.h"

namespace host {

namespace {

const char* const moods[] = {"shy",  "excited", "content",  "happy",    "scared",   "listen",   "talk",
                             "done", "idle",    "offended", "confused", "thinking", "surprised"};

// Names without a branch of their own in relay_body go to route18 or are posted to /api/ plus the
// name, so adding one here opens that endpoint to the quick panel.
const char* const relay_actions[] = {"chat",   "sync",   "state",    "skill",    "models",
                                     "memory", "expand", "activity", "personal", "connect72"};

// Stores the choice in app.pin as well, because windows that do not exist are skipped here.
void set_pin(App& app, bool on) {
  app.pin = on;
  for (const char* label : {MASCOT, QUICK, STUDIO})
    if (app.shell.exists(label)) app.shell.set_keep_above(label, on);
}

void resize_beside(App& app, const std::string& label, int height) {
  app.shell.resize(label, {438, height});
  position_quick(app, label);
}

}  // namespace

Answer pet_action(App& app, const Caller&, const json& args) {
  const std::string action = args["action"];
  if (action == "look") appearance(app);
  else if (action == "open") quick(app, false);
  else if (action == "drag") {
    hide_panel(app, STUDIO);
    app.shell.begin_drag(MASCOT);
  } else if (action == "hide") {
    hide_panel(app, STUDIO);
    // The pause hook goes to the page while the mascot is still shown; the window is hidden, not
    // destroyed, so wake can show it again.
    app.shell.eval(MASCOT, hooks::pause_mascot);
    app.shell.hide(MASCOT);
  }
  return json(nullptr);
}

Answer widget_action(App& app, const Caller& caller, const json& args) {
  const std::string action = args["action"];
  const std::string& self = caller.label;
  auto& sh = app.shell;
  if (action == "pin") set_pin(app, true);
  else if (action == "unpin") set_pin(app, false);
  else if (action == "rearm") {
    // The wait runs on a thread of its own, so the command answers without it. self is copied
    // because caller may be gone 650 ms later, while app is held by reference and must outlive the
    // thread.
    spawn_or_die(app, [&app, self] {
      app.rt.sleep(std::chrono::milliseconds(650));
      app.shell.eval(self, hooks::resume_listening);
    });
  } else if (action == "wake") {
    if (sh.exists(MASCOT)) {
      sh.unminimize(MASCOT);
      sh.show(MASCOT);
      sh.eval(MASCOT, hooks::wake_mascot);
    }
    quick(app, false);
  } else if (action == "remote57") quick(app, false);
  else if (action == "full") {
    chat(app, false);
    sh.hide(self);
  } else if (action == "close") sh.hide(self);
  else if (action == "fold") resize_beside(app, self, 68);
  else if (action == "grow" || action == "menu") resize_beside(app, self, 410);
  else if (std::find(std::begin(moods), std::end(moods), action) != std::end(moods)) {
    if (sh.exists(MASCOT)) sh.eval(MASCOT, hooks::mood, js_literal(action));
  }
  return json(nullptr);
}

// Unlike widget_action, close destroys the calling window instead of hiding it. apply needs 9 to
// 99 values and an existing mascot window; otherwise nothing happens and the answer is still null.
Answer panel_action(App& app, const Caller& caller, const json& args) {
  const std::string action = args["action"];
  const json& values = args["values"];
  if (action == "drag") app.shell.begin_drag(caller.label);
  else if (action == "close") app.shell.destroy(caller.label);
  else if (action == "apply" && values.is_array() && values.size() >= 9 && values.size() <= 99 &&
           app.shell.exists(MASCOT)) {
    json list = json::array();
    // Rebuilding the list as unsigned integers means only numbers reach the page script; a string
    // among the values makes get throw.
    for (const json& v : values) list.push_back(v.get<std::uint32_t>());
    app.shell.eval(MASCOT, hooks::apply_outfit, list.dump());
  }
  return json(nullptr);
}

Answer drop_preview(App& app, const Caller&, const json& args) {
  // A reference, so a drop of up to 1.5 MB is not copied here; get_ref throws when data is not a
  // string.
  const std::string& data = args["data"].get_ref<const std::string&>();
  if (data.size() > drop_limit) return platform::Failure{"size"};
  quick(app, false);
  if (!app.shell.exists(QUICK)) return platform::Failure{"window"};
  if (!app.shell.eval(QUICK, hooks::preview_drop, js_literal(data))) return platform::Failure{"preview"};
  return json(nullptr);
}

Answer music74(App& app, const Caller&, const json&) {
  return json(app.desktop.music_playing(std::chrono::milliseconds(2000)));
}

// Accepts letters and numbers of any script plus space, underscore, hyphen, parentheses and dot,
// with no whitespace at either end and no dot last. Refusing the slash and a final dot keeps the
// name a single entry directly under the desktop: v1.0 passes, a/b and .. do not.
bool folder_name_ok(const std::string& name) {
  // The limit is in bytes: 90 Cyrillic letters at two bytes each fit, 91 do not.
  if (name.empty() || name.size() > 180) return false;
  // Must come before the loop, since the GLib walk below assumes valid UTF-8. With a given length
  // it also refuses a NUL byte, so the loop cannot stop early at one.
  if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) return false;
  if (name.back() == '.') return false;
  bool first = true;
  gunichar last = 0;
  for (const char* p = name.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (first && g_unichar_isspace(c)) return false;  // not trimmed
    first = false;
    last = c;
    switch (g_unichar_type(c)) {
      case G_UNICODE_UPPERCASE_LETTER:
      case G_UNICODE_LOWERCASE_LETTER:
      case G_UNICODE_TITLECASE_LETTER:
      case G_UNICODE_MODIFIER_LETTER:
      case G_UNICODE_OTHER_LETTER:
      case G_UNICODE_DECIMAL_NUMBER:
      case G_UNICODE_LETTER_NUMBER:
      case G_UNICODE_OTHER_NUMBER: continue;
      // Combining marks land here, so й passes as one code point but not as и followed by a
      // combining breve.
      default:
        if (c == ' ' || c == '_' || c == '-' || c == '(' || c == ')' || c == '.') continue;
        return false;
    }
  }
  return !g_unichar_isspace(last);
}

Answer make_desktop_folder(App& app, const Caller&, const json& args) {
  const std::string name = args["name"];
  auto desktop = app.desktop.folder(platform::Folder::desktop);
  std::error_code ec;
  if (!desktop || !std::filesystem::is_directory(*desktop, ec)) return platform::Failure{"Не найден рабочий стол"};
  if (!folder_name_ok(name)) return platform::Failure{"Для имени папки используй буквы, цифры и пробелы"};
  std::filesystem::path target = std::filesystem::path(*desktop) / name;
  // create_directory returns false both for a folder that is already there and for a failure, so
  // the next check tells them apart.
  if (std::filesystem::create_directory(target, ec)) return json(name);
  // symlink_status does not follow links, so a dangling link under this name also counts as taken.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
    return platform::Failure{"Такая папка уже есть на рабочем столе"};
  return platform::Failure{"Нет доступа к рабочему столу. Проверь разрешения Тави."};
}

// Runs in the chat page as one asynchronous function applied to the request; the request and
// the service origin come as data, so the text stays the same from one request to the next.
const char* const relay_body = R"JS(return (async function (request, origin) {
  var localOrigin = location.protocol === "tavi:" && location.host === "localhost";
  if (!(localOrigin && location.pathname === "/client/app.html" ||
        location.origin === origin && location.pathname === "/app.html")) return;
  var id = request && request.id, action = request && request.action, data = request && request.data;
  var answer = { id: id };
  try {
    if (action === "connect72") {
      if (typeof connect18 !== "function") answer.error = "Открой облачный чат в приложении";
      else { answer.value = { ok: true }; setTimeout(function () { connect18(); }, 400); }
    } else if (action === "expand" || action === "skill" || action === "personal") {
      var code = data && data.code;
      var signed = typeof account !== "undefined" && account && account.code;
      if (!code || (signed && signed !== code)) answer.error = "Проверь аккаунт";
      else if (action === "personal") {
        var record = JSON.parse(localStorage.getItem("tavi1:" + code) || "{}") || {};
        answer.value = { created: record.created, chats: Array.isArray(record.chats) ? record.chats.slice(0, 8) : record.chats, syncOn: record.syncOn };
      } else if (action === "skill") {
        localStorage.setItem("quickSkill:" + code, JSON.stringify(data.skill));
        if (typeof window.takeSkills === "function") window.takeSkills();
      } else if (typeof window.openMiniThread !== "function") {
        answer.error = "Открой основной чат через меню Тави и проверь вход";
      } else {
        if (Array.isArray(data.rows) && data.rows.length) localStorage.setItem("tavi:handoff:" + code + ":" + data.id, JSON.stringify(data.rows));
        localStorage.setItem("tavi:expand:" + code, JSON.stringify({ id: data.id, draft: data.draft, time: Date.now() }));
        window.openMiniThread();
      }
    } else {
      var response;
      if (typeof window.route18 === "function") {
        var result = await window.route18(action, data);
        response = { ok: true, type: "application/json", json: function () { return result; } };
      } else {
        var r = await fetch("/api/" + action, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(data) });
        var text = await r.text();
        response = { ok: r.ok, type: r.headers.get("content-type") || "", json: function () { return JSON.parse(text); } };
      }
      if (String(response.type).indexOf("json") < 0) throw new Error("Открой основной чат через меню Тави и войди в аккаунт");
      var value = response.json();
      if (!response.ok) throw new Error(value && value.error || "Ошибка сервера");
      if (action === "state") {
        value = value || {};
        value = { visionReady: value.visionReady, code: value.code, profile: { enabled: value.profile && value.profile.enabled }, identity: { nickname: value.identity && value.identity.nickname } };
      }
      answer.value = value;
    }
  } catch (e) {
    answer.error = e && e.message !== undefined ? String(e.message) : String(e);
  }
  window.taviHost.emit("quick", "tavi-reply", answer);
})(data.request, data.origin))JS";

// The keys must match data.request and data.origin, which the last line of relay_body reads.
std::string relay_data(const std::string& service_origin, const json& request) {
  return js_literal({{"request", request}, {"origin", service_origin}});
}

// A null answer means only that the script was handed to the chat page; the outcome comes later in
// a tavi-reply event carrying the request's id.
Answer relay(App& app, const Caller&, const json& args) {
  const json& request = args["request"];
  if (!request.is_object() || !request.contains("action") || !request["action"].is_string() ||
      std::find(std::begin(relay_actions), std::end(relay_actions), request["action"].get<std::string>()) ==
          std::end(relay_actions))
    return platform::Failure{"Недоступно"};
  if (!app.shell.exists(MAIN)) return platform::Failure{"Открой приложение"};
  auto where = app.shell.url(MAIN);
  // relay_body tests the location again in the page, because the page can navigate between this
  // check and the script's run.
  if (!where || !(local_main(*where) || cloud_main(*where, app.settings.service_origin)))
    return platform::Failure{"Войди через основной чат Тави"};
  if (!app.shell.eval(MAIN, relay_body, relay_data(app.settings.service_origin, request)))
    return platform::Failure{"Проверь подключение"};
  return json(nullptr);
}

}  // namespace host
