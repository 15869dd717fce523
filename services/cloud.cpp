#include "services/cloud.h"

#include <glib.h>

#include <algorithm>

namespace cloud {

namespace {

const char* const allowed[] = {"chat",   "sync",    "state",   "models",   "memory",
                               "avatar", "profile", "catalog", "activity", "rehearse"};

const char* const bad_character = "Запрос содержит недопустимый символ";

}  // namespace

std::string config_quote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string curl_config(const std::string& cookie, const std::string& body) {
  std::string out = "header = \"Cookie: " + config_quote(cookie) + "\"\n";
  // curl reads no configuration line past 100 KB, and its `json` pieces join with nothing in
  // between: the body goes in pieces whose quoted lines stay well under that.
  std::size_t at = 0;
  do {
    out += "json = \"" + config_quote(body.substr(at, curl_piece)) + "\"\n";
    at += curl_piece;
  } while (at < body.size());
  return out;
}

command::Answer cloud_api(command::Context& app, const command::Caller&, const command::json& args) {
  const std::string& action = args["action"].get_ref<const std::string&>();
  const std::string& body = args["body"].get_ref<const std::string&>();
  if (std::find(std::begin(allowed), std::end(allowed), action) == std::end(allowed))
    return platform::Failure{"Запрос отклонён"};
  if (body.size() > cloud_body_limit) return platform::Failure{"Запрос отклонён"};
  // curl's configuration reader ends a quoted value at a NUL and would send the body cut short.
  if (body.find('\0') != std::string::npos) return platform::Failure{bad_character};
  std::string url = app.settings.service_origin + "/api/" + action;
  auto cookies = app.shell.cookie_header(command::MAIN, url);
  if (!platform::ok(cookies)) return platform::Failure{"Войди в аккаунт"};
  const std::string& cookie = platform::value(cookies);
  if (cookie.empty() || cookie.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    return platform::Failure{"Войди в аккаунт"};
  // Without curl the request cannot be made at all; the message names the missing facility.
  auto curl = app.desktop.find_program("curl");
  if (!curl) return platform::Failure{"Windows"};
  auto run = app.desktop.run({*curl, "-q", "--silent", "--connect-timeout", "8", "--max-time", "125", "--header",
                              "Content-Type: application/json", "--config", "-", url},
                             curl_config(cookie, body), std::chrono::seconds(130));
  if (!run.started) return platform::Failure{"Нет подключения"};
  if (run.input_failed || !run.finished || run.exit_code != 0) return platform::Failure{"Нет связи"};
  if (!g_utf8_validate(run.output.data(), gssize(run.output.size()), nullptr))
    return platform::Failure{"Ответ не получен"};
  return command::json(run.output);
}

}  // namespace cloud
