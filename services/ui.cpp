/*
 * Requests from the quick panel are checked by control_ui and split in two. "site" and "search"
 * build an address that must pass plain_site before the default browser gets it. "click" and "nav"
 * go to run_ui, which hides the panel, starts a job on the desktop, polls it for a limited time
 * and brings the panel back whatever the result. Failures come back as short messages for the
 * user.
 */
#include "services/ui.h"

#include <glib.h>

#include <cstring>

namespace ui {

namespace {

using platform::Failure;

constexpr const char* unclear = "Уточни команду";
constexpr const char* no_such = "Нет такой команды";
constexpr const char* not_site = "Нужен адрес сайта";
constexpr const char* ui_failed =
    "Не удалось однозначно определить кнопку. Укажи окно и точное название. В Linux проверь, что включены "
    "специальные возможности (шина AT-SPI) и что Тави запущена в сеансе X11.";

// The only values "nav" accepts; control_ui compares them exactly.
const char* const chords[] = {"tab", "back", "forward", "refresh"};

const char hex[] = "0123456789ABCDEF";

// Leaves what an address may hold as it is (escapes included) and escapes the rest.
std::string escape_rest(const char* part) {
  // Works on bytes, so "я" becomes "%D1%8F". "%" is kept, so an escape already typed, such as
  // "%20", is not escaped twice.
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(part); *p; ++p) {
    if (g_ascii_isalnum(*p) || std::strchr("-._~!$&'()*+,;=:@/?%", *p)) {
      out += char(*p);
    } else {
      out += '%';
      out += hex[*p >> 4];
      out += hex[*p & 15];
    }
  }
  return out;
}

bool host_chars_ok(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '.')) return false;
  return true;
}

// What a site address must be before the browser gets it.
bool plain_site(const std::string& address) {
  // Parsed strictly, unlike in site_address, and applied to search addresses too, so a search page
  // from the settings must also be https, without user info and with a dot in its host.
  GUri* u = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!u) return false;
  const char* host = g_uri_get_host(u);
  bool ok = g_strcmp0(g_uri_get_scheme(u), "https") == 0 && !g_uri_get_userinfo(u) && host && std::strchr(host, '.');
  g_uri_unref(u);
  return ok;
}

platform::Result<command::json> open_address(command::Context& app, const std::string& address) {
  if (!plain_site(address)) return Failure{not_site};
  if (!app.desktop.ui_available()) return Failure{"Windows"};
  if (!app.desktop.open_address(address)) return Failure{"Не удалось запустить браузер"};
  return command::json("Ссылка передана браузеру.");
}

platform::Result<command::json> run_ui(command::Context& app, const command::Caller& caller, const std::string& op,
                                       const std::string& value, const std::string& target) {
  if (!target.empty() && target[0] == '-') return Failure{no_such};
  auto& d = app.desktop;
  if (!d.ui_available()) return Failure{"Windows"};
  // The application the user worked in comes to the front again.
  app.shell.hide(caller.label);
  bool done = false;
  // The pause sits between hiding the panel and starting the job, so that the other application
  // has time to come forward before the job acts.
  app.rt.sleep(std::chrono::milliseconds(330));
  // A job number of 0 means nothing started; the code then falls through to bring the panel back
  // and report failure.
  if (int job = d.ui_start(op, target, value)) {
    bool ended = false;
    // `ended` and `done` differ: a job that finishes with a nonzero code ends the loop and is not
    // killed, yet counts as failed. A job still running after 100 polls is killed.
    for (int i = 0; i < polls && !ended; ++i) {
      if (auto code = d.ui_poll(job)) {
        ended = true;
        done = *code == 0;
      } else {
        app.rt.sleep(std::chrono::milliseconds(150));
      }
    }
    if (!ended) d.ui_kill(job);  // a hung accessibility search must not hold the panel
  }
  app.focus_quick();  // back as it was before the step, ready for the next words
  if (!done) return Failure{ui_failed};
  return command::json("Действие выполнено.");
}

}  // namespace

// Encodes byte by byte: "a б" becomes "a+%D0%B1".
std::string form_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The https prefix is stripped however often it is repeated and put back once, then the parts are
// taken from the parser and joined again. The host is lower-cased, a missing path becomes "/", and
// what an address may not hold is escaped.
platform::Result<std::string> site_address(const std::string& value) {
  std::string rest = value;
  while (rest.rfind("https://", 0) == 0) rest.erase(0, 8);
  std::string text = "https://" + rest;
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return Failure{"Проверь адрес"};
  GError* err = nullptr;
  // Relaxed: what a person types (spaces, letters of any script) is escaped, not refused.
  GUri* u = g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), &err);
  if (!u) {
    g_clear_error(&err);
    return Failure{"Проверь адрес"};
  }
  std::string host = g_uri_get_host(u) ? g_uri_get_host(u) : "";
  for (auto& c : host) c = g_ascii_tolower(c);
  bool userinfo = g_uri_get_userinfo(u) != nullptr;
  int port = g_uri_get_port(u);
  std::string path = escape_rest(g_uri_get_path(u));
  const char* query = g_uri_get_query(u);
  const char* fragment = g_uri_get_fragment(u);
  std::string out = "https://" + host;
  // The port is -1 when none was typed; 443 is the https default and is dropped.
  if (port >= 0 && port != 443) out += ":" + std::to_string(port);
  out += path.empty() ? "/" : path;
  // Null means there was no "?" at all, while an empty query keeps its bare "?".
  if (query) out += "?" + escape_rest(query);
  if (fragment) out += "#" + escape_rest(fragment);
  // The path, query and fragment pointers belong to u and were copied above. The refusals come
  // after this, so no return leaves u unfreed.
  g_uri_unref(u);
  if (userinfo) return Failure{not_site};
  if (!host.empty() && !host_chars_ok(host)) return Failure{"Проверь адрес"};
  if (host.find('.') == std::string::npos) return Failure{not_site};
  return out;
}

// The fragment is cut first, or the parameter would land inside it and not in the query. With the
// text "x y", "/find" gives "/find?text=x+y" and "/find?a=1" gives "/find?a=1&text=x+y".
std::string search_address(const std::string& search_page, const std::string& text) {
  std::string base = search_page;
  auto hash = base.find('#');
  if (hash != std::string::npos) base.erase(hash);
  // '\0' stands for no separator, when the page already ends in "?" or "&".
  char join = base.find('?') == std::string::npos ? '?' : (base.back() == '?' || base.back() == '&' ? '\0' : '&');
  if (join) base += join;
  return base + "text=" + form_encode(text);
}

command::Answer control_ui(command::Context& app, const command::Caller& caller, const command::json& args) {
  const std::string& op = args["op"].get_ref<const std::string&>();
  const std::string& value = args["value"].get_ref<const std::string&>();
  const std::string& target = args["target"].get_ref<const std::string&>();
  // A NUL would cut the value short in the C string calls further on, so it is refused here.
  if (caller.label != command::QUICK || value.empty() || value.size() > value_limit ||
      value.find('\0') != std::string::npos || target.size() > target_limit)
    return Failure{unclear};
  if (op.size() < 3 || op.size() > 6) return Failure{no_such};
  if (op == "site") {
    auto address = site_address(value);
    if (!platform::ok(address)) return Failure{platform::failure(address)};
    return open_address(app, platform::value(address));
  }
  if (op == "search") return open_address(app, search_address(app.settings.search_page, value));
  if (op == "click") {
    if (value[0] == '-') return Failure{no_such};
    return run_ui(app, caller, op, value, target);
  }
  if (op == "nav") {
    bool known = false;
    for (const char* c : chords) known = known || value == c;
    if (!known) return Failure{no_such};
    return run_ui(app, caller, op, value, target);
  }
  return Failure{no_such};
}

}  // namespace ui
