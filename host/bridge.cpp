/*
 * Turns a JSON text sent by a page into either a command call or an event for another window, and
 * answers it through `reply`. The sender is checked before anything is carried out: the message's
 * `from` must share an origin with the address the shell reports, and then commands and events
 * apply their own rules. Commands go on to `dispatch`, so their answer may come later from another
 * thread; events are answered at once.
 */
#include "host/bridge.h"

#include <nlohmann/json.hpp>

#include "host/actions.h"
#include "host/commands.h"
#include "host/url.h"
#include "host/windows.h"

namespace host {

using nlohmann::json;

namespace {

// An address that fails to parse matches nothing, not even an identical string.
bool same_origin(const std::string& a, const std::string& b) {
  auto ua = url::parse(a), ub = url::parse(b);
  return ua && ub && url::origin(*ua) == url::origin(*ub);
}

// Local pages of the chat window and the mascot may emit events to any window; the
// service's chat page only its relay answer to the quick panel; nobody else anything.
bool may_emit(App& app, const std::string& label, const std::string& url, const std::string& target,
              const std::string& event) {
  // A local address is settled here, so a local page in any other window is refused without
  // reaching the relay rule.
  if (local_address(url)) return label == MAIN || label == MASCOT;
  return label == MAIN && cloud_main(url, app.settings.service_origin) && target == QUICK && event == "tavi-reply";
}

}  // namespace

void on_page_message(App& app, const std::string& label, const std::string& url, const std::string& message,
                     platform::Shell::Reply reply) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // refuses along with arrays and bare values.
  json m = json::parse(message, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return reply(platform::Failure{"Неверный вызов"});
  // A call sent by a document the window has since left is not the new page's call.
  if (!m.contains("from") || !m["from"].is_string() || !same_origin(m["from"], url))
    return reply(platform::Failure{"Неверный вызов"});
  // `cmd` is looked at first, so a message carrying both `cmd` and `emit` runs only as a command.
  if (m.contains("cmd")) {
    if (!m["cmd"].is_string()) return reply(platform::Failure{"Неверный вызов"});
    std::string name = m["cmd"];
    if (!local_address(url)) return reply(platform::Failure{"Команда " + name + " недоступна этой странице"});
    json args = m.contains("args") ? m["args"] : json::object();
    // `reply` is captured by copy because a pooled body can finish after this function has
    // returned. The replace handler swaps invalid UTF-8 in an answer for a substitute character,
    // where the default would throw.
    dispatch(app, {label, url}, name, args, [reply](Answer a) {
      if (platform::ok(a)) reply(platform::value(a).dump(-1, ' ', false, json::error_handler_t::replace));
      else reply(platform::Failure{platform::failure(a)});
    });
    return;
  }
  if (m.contains("emit") && m["emit"].is_object()) {
    const json& e = m["emit"];
    if (!e.contains("target") || !e["target"].is_string() || !e.contains("event") || !e["event"].is_string())
      return reply(platform::Failure{"Неверный вызов"});
    std::string target = e["target"], event = e["event"];
    if (!may_emit(app, label, url, target, event)) return reply(platform::Failure{"Недоступно"});
    app.shell.emit(target, event, js_literal(e.contains("payload") ? e["payload"] : json(nullptr)));
    return reply(std::string("null"));
  }
  reply(platform::Failure{"Неверный вызов"});
}

// The handler keeps a reference to `app`, so `app` must outlive the shell's use of it.
void install_bridge(App& app) {
  app.shell.on_message([&app](const std::string& label, const std::string& url, const std::string& message,
                              platform::Shell::Reply reply) { on_page_message(app, label, url, message, reply); });
}

}  // namespace host
