/*
 * Holds the command table and carries a call from its name to its body. `dispatch` finds the row,
 * builds a fresh argument object from the declared parameters, checks the calling window and page,
 * and then runs the body in place or hands it to one of two runners. Each stage can end the call
 * early through `done` with an error or the row's own refusal. The table is constant and static,
 * so pointers to its rows stay valid for jobs that run later.
 */
#include "host/commands.h"

#include <limits>

#include "host/actions.h"
#include "host/windows.h"
#include "services/cloud.h"
#include "services/files.h"
#include "services/office.h"
#include "services/screen.h"
#include "services/shared.h"
#include "services/telegram.h"
#include "services/ui.h"

namespace host {

namespace {

using R = Refusal;

// A service's body runs with the host's context.
template <command::Body body>
Answer service(App& app, const Caller& caller, const json& args) {
  // `App` derives from `command::Context`, so the reference converts by itself. Passing the body
  // as a template argument gives each service a plain function pointer of the type the table
  // stores.
  return body(app, caller, args);
}

// clang-format off
const Command table[] = {
    {"pet_action", "mascot", Page::any, {R::null}, {{"action", Arg::string}}, pet_action, false},
    {"drop_preview", "mascot", Page::any, {R::error, "size"}, {{"data", Arg::string}}, drop_preview, true},
    {"widget_action", "quick", Page::any, {R::null}, {{"action", Arg::string}}, widget_action, false},
    {"relay", "quick", Page::any, {R::error, "Недоступно"}, {{"request", Arg::any}}, relay, false},
    {"panel_action", "appearance", Page::any, {R::null}, {{"action", Arg::string}, {"values", Arg::u32_list_or_null}},
     panel_action, false},
    {"make_desktop_folder", "quick", Page::local_quick, {R::error, "Открой мини-чат"}, {{"name", Arg::string}},
     make_desktop_folder, true},
    {"music74", "mascot", Page::any, {R::no}, {}, music74, false},
    {"cloud_api", "main", Page::local_main, {R::error, "Запрос отклонён"},
     {{"action", Arg::string}, {"body", Arg::string}}, service<cloud::cloud_api>, false, true},
    {"telegram_config", "main", Page::local_main, {R::error, "Local only"}, {}, service<telegram::telegram_config>, true},
    {"visual_step", "quick", Page::any, {R::error, "Недопустимый шаг"},
     {{"op", Arg::string}, {"x", Arg::number}, {"y", Arg::number}, {"text", Arg::string}}, service<screen::visual_step>, false},
    {"control_ui", "quick", Page::any, {R::error, "Уточни команду"},
     {{"op", Arg::string}, {"value", Arg::string}, {"target", Arg::string}}, service<ui::control_ui>, false, true},
    {"locate", "quick", Page::any, {R::error, "Уточни название."},
     {{"query", Arg::string}, {"apps", Arg::boolean}, {"names", Arg::boolean_or_null}}, service<files::locate>, false},
    {"operate", "quick", Page::any, {R::error, "Нет доступа"},
     {{"path", Arg::string}, {"op", Arg::string}, {"old", Arg::string}, {"new", Arg::string}}, service<files::operate>, false},
    {"launch_known", "quick", Page::any, {R::error, "Нет доступа"}, {{"id", Arg::string}}, service<files::launch_known>, false},
    {"incoming", "quick", Page::any, {R::error, "Нет доступа"}, {}, service<shared::incoming>, false},
    {"shared_document", "quick", Page::any, {R::error, "Нет доступа"}, {{"query", Arg::string}},
     service<shared::shared_document>, false},
    {"share_folder", "quick", Page::any, {R::error, "Нет доступа"}, {{"enable", Arg::boolean}},
     service<shared::share_folder>, false, true},
    {"office_file", "quick", Page::any, {R::error, "Нет доступа"},
     {{"path", Arg::string}, {"data", Arg::string_or_null}}, service<office::office_file>, false},
    {"export_copy", "quick", Page::any, {R::error, "Размер превышен"}, {{"format", Arg::string}, {"data", Arg::string}},
     service<office::export_copy>, false},
    {"save_parcel", "main", Page::local_main, {R::error, "Недопустимый файл"},
     {{"name", Arg::string}, {"data", Arg::string}}, service<office::save_parcel>, false},
    {"local_goal", "main", Page::local_main, {R::error, "Недоступно"}, {{"goal", Arg::string}}, service<office::local_goal>, false},
};
// clang-format on

bool decodes(const json& v, Arg type) {
  // Types must match exactly and nothing is converted: the string "1" is not a number, and 0 is
  // not a boolean.
  switch (type) {
    case Arg::string: return v.is_string();
    case Arg::boolean: return v.is_boolean();
    case Arg::number: return v.is_number();
    case Arg::any: return true;
    case Arg::string_or_null: return v.is_string() || v.is_null();
    case Arg::boolean_or_null: return v.is_boolean() || v.is_null();
    case Arg::u32_list_or_null:
      if (v.is_null()) return true;
      if (!v.is_array()) return false;
      // Negative and fractional numbers fail the unsigned test, and the range check stops values a
      // later narrowing would wrap: 4294967295 passes, 4294967296 does not. One bad element
      // refuses the whole list; an empty list passes.
      for (const auto& e : v)
        if (!e.is_number_unsigned() || e.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return false;
      return true;
  }
  return false;
}

// These are the types for which `decodes` names null as an alternative, so a body sees the same
// null whether the key was missing or sent as null. `Arg::any` also accepts null, but its key must
// be present.
bool optional(Arg type) {
  return type == Arg::string_or_null || type == Arg::u32_list_or_null || type == Arg::boolean_or_null;
}

// The window label must match in all cases; the address matters only for rows that name a local
// page. `Page::any` leaves the address unchecked at this point.
bool right_caller(const Command& c, const Caller& caller) {
  if (caller.label != c.accepted) return false;
  if (c.page == Page::local_quick) return local_quick(caller.url);
  if (c.page == Page::local_main) return local_main(caller.url);
  return true;
}

// Only the error kind is a failure. The null and false kinds are ordinary successful answers, so
// the page gets a value and no error.
Answer refuse(const Refusal& r) {
  if (r.kind == Refusal::null) return json(nullptr);
  if (r.kind == Refusal::no) return json(false);
  return platform::Failure{r.text};
}

}  // namespace

std::span<const Command> commands() { return table; }

std::string unknown_command(const std::string& name) { return "Команда " + name + " не найдена"; }
std::string bad_argument(const std::string& name, const std::string& key) {
  return "Команда " + name + ": неверный аргумент " + key;
}

void dispatch(App& app, const Caller& caller, const std::string& name, const json& args,
              std::function<void(Answer)> done) {
  const Command* c = nullptr;
  for (const auto& row : table)
    if (name == row.name) c = &row;
  // A row without a body gives the same answer as a name that is not in the table.
  if (!c || !c->body) return done(platform::Failure{unknown_command(name)});
  // Arguments that are not an object count as an empty one, so a command without parameters still
  // runs when sent null. The static object keeps the `given` reference valid.
  static const json empty = json::object();
  const json& given = args.is_object() ? args : empty;
  json decoded = json::object();
  // Only declared keys are copied, so extra ones never reach the body. Parameters are checked in
  // row order, and the first missing or mistyped one decides the error.
  for (const auto& p : c->params) {
    auto it = given.find(p.key);
    if (it == given.end()) {
      if (!optional(p.type)) return done(platform::Failure{bad_argument(name, p.key)});
      decoded[p.key] = nullptr;
      continue;
    }
    if (!decodes(*it, p.type)) return done(platform::Failure{bad_argument(name, p.key)});
    decoded[p.key] = *it;
  }
  // The caller is checked after the arguments, so a wrong window sending malformed arguments gets
  // the argument error, not the row's refusal.
  if (!right_caller(*c, caller)) return done(refuse(c->refusal));
  // A synchronous body runs on the calling thread, and `done` is called before `dispatch` returns.
  if (c->sync) return done(c->body(app, caller, decoded));
  auto& run = c->waits ? app.rt.waiting : app.rt.blocking;
  // The job owns its caller, arguments and `done`, since the references passed in may be gone when
  // it runs. `app` is held by reference and must outlive the job.
  run([&app, c, caller, decoded = std::move(decoded), done = std::move(done)] { done(c->body(app, caller, decoded)); });
}

}  // namespace host
