#include "service/http.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "host/assets.h"
#include "service/api.h"
#include "service/auth.h"
#include "service/connectors.h"
#include "service/metrics.h"
#include "service/pages.h"
#include "service/text.h"

namespace service {

namespace {

constexpr int depth_limit = 64;
constexpr size_t auth_body_limit = 8192;
constexpr size_t scripted_max = 10000;

const char* const json_type = "application/json; charset=utf-8";
// The service's own pages load only their own files.
const char* const page_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; frame-ancestors 'self'; "
    "base-uri 'none'; form-action 'self'";

void send(httplib::Response& res, const Reply& given) {
  // A request whose database went away answers so, whatever its handler made of the empty
  // results it read.
  static const Reply lost = fail(500, says::not_saved);
  const Reply& r = store_lost() ? lost : given;
  res.status = r.status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(r.body.dump(-1, ' ', false, json::error_handler_t::replace), json_type);
}

// Browsers name the page that sent a request; a page of another site may not act for the
// user. Requests without an Origin (the companion's proxy, command-line tools) carry no
// browser's cookies by accident.
bool same_site(const httplib::Request& req) {
  if (req.get_header_value("Sec-Fetch-Site") == "cross-site") return false;
  if (!req.has_header("Origin")) return true;
  std::string origin = req.get_header_value("Origin");
  auto p = origin.find("://");
  if (p == std::string::npos) return false;
  return text::lower(origin.substr(p + 3)) == text::lower(req.get_header_value("Host"));
}

// The address a request reached the service by; the gate has checked the Host.
std::string here(const Service& s, const httplib::Request& req) {
  return (s.settings.secure_cookies ? "https://" : "http://") + req.get_header_value("Host");
}

bool loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// What the door knows of the request a thread serves: its head, and its session once looked up.
struct Visit {
  const Conn& conn;
  bool looked_up = false;
  std::string token;
  std::optional<Account> account;
};

thread_local Visit* visit = nullptr;

const std::optional<Account>& session_of(Service& s, Visit& v) {
  if (!v.looked_up) {
    v.looked_up = true;
    v.token = auth::token_in(v.conn.head.cookie);
    if (!v.token.empty()) v.account = auth::account(s, v.token);
  }
  return v.account;
}

std::optional<Account> signed_in(Service& s, const httplib::Request& req) {
  std::string token = auth::token_in(req.get_header_value("Cookie"));
  if (token.empty()) return std::nullopt;
  if (visit && visit->looked_up && visit->token == token) return visit->account;
  return auth::account(s, token);
}

// A body larger than a sign-in's is read only for a session, and only while the budget of
// bodies parsed at once has room for it; both are known before a byte of it is read.
std::optional<Reply> admit_body(Service& s, Visit& v) {
  const gate::Head& head = v.conn.head;
  bool scripted = ((head.path == "/_scripted/replies" && s.models.scripted()) ||
                   (head.path == "/_scripted/search" && s.search.scripted())) &&
                  loopback(v.conn.address);
  if (!scripted && !session_of(s, v))
    return head.path.rfind("/api/", 0) == 0 ? fail(401, says::sign_in) : fail(413, says::too_big);
  if (!s.guard.bodies.take(head.body)) return fail(503, says::busy);
  return std::nullopt;
}

struct Tree {
  std::unordered_map<std::string_view, const assets::Asset*> files;
  std::unordered_map<std::string_view, const pages::Page*> own;

  Tree() {
    for (auto& a : assets::all()) files.emplace(a.path, &a);
    for (auto& p : pages::all()) own.emplace(p.path, &p);
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

void own_page(httplib::Response& res, std::string_view path) {
  auto it = tree().own.find(path);
  if (it == tree().own.end()) {
    res.status = 404;
    return;
  }
  res.set_header("Content-Security-Policy", page_policy);
  res.set_header("Cache-Control", "no-cache");
  res.set_content(it->second->bytes.data(), it->second->bytes.size(), std::string(it->second->mime));
}

// A file of the page tree: the chat client's files stand at the site's root, and a file the
// client loads from its parent folder is found at the tree's root.
bool tree_file(httplib::Response& res, const std::string& path) {
  for (const std::string& candidate : {"/client" + path, path}) {
    auto it = tree().files.find(candidate);
    if (it == tree().files.end()) continue;
    res.set_header("Cache-Control", "no-cache");
    res.set_content(it->second->bytes.data(), it->second->bytes.size(), std::string(it->second->mime));
    return true;
  }
  return false;
}

const char* const not_found_page =
    "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Тави AI</title>"
    "<p>Страница не найдена. <a href=\"/\">На главную</a></p></html>";

bool api_path(const std::string& path) {
  return path.rfind("/api/", 0) == 0 || path.rfind("/auth/", 0) == 0 || path.rfind("/_scripted/", 0) == 0;
}

// One line per request on standard error. The path only: queries, headers and bodies may carry
// what is not ours to keep. A decoded path may hold line breaks; they never start a line.
void log(std::string_view method, std::string_view path, int status) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string shown = path.empty() ? "-" : text::cut(std::string(path), 200);
  for (char& c : shown)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
  std::string line = std::string(stamp) + " " + std::string(method.empty() ? "-" : method) + " " + shown + " " +
                     std::to_string(status) + "\n";
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::cerr << line;
}

void log_line(const httplib::Request& req, const httplib::Response& res) { log(req.method, req.path, res.status); }

// What the door refuses before the routes see it.
void log_refusal(const gate::Verdict& v) { log(v.head.method, v.head.path, v.status); }

void auth_route(Service& s, httplib::Server& http, const char* path,
                Reply (*run)(Service&, const json&, const std::string&, std::string&), bool device = false) {
  http.Post(path, [&s, run, device](const httplib::Request& req, httplib::Response& res) {
    if (!same_site(req)) return send(res, fail(403, says::foreign_site));
    if (req.body.size() > auth_body_limit) return send(res, fail(413, says::too_big));
    json body;
    if (auto bad = read_object(req.body, body)) return send(res, *bad);
    std::string token;
    Reply r = run(s, body, gate::client_key(req.remote_addr), token);
    if (!r.failed()) res.set_header("Set-Cookie", auth::set_cookie(token, s.settings.secure_cookies, device));
    send(res, r);
  });
}

// Counts an answered action; a name the service does not know counts as "other", so what
// clients send cannot grow the metrics.
void count(const std::string& action, int status, std::chrono::steady_clock::time_point started) {
  auto& m = metrics::registry();
  if (!m.on()) return;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  m.request(known_action(action) ? std::string_view(action) : "other", status, seconds);
}

// The health check and the metrics answer only when the settings turn them on, and only to
// this machine or the addresses listed; anyone else finds nothing there.
bool watcher(const Service& s, const httplib::Request& req, httplib::Response& res) {
  if (!s.settings.metrics || !metrics::allowed(req.remote_addr, s.settings.metrics_from)) {
    res.status = 404;
    return false;
  }
  res.set_header("Cache-Control", "no-store");
  return true;
}

// The accepting thread hands each socket to the door at once.
class Handover : public httplib::TaskQueue {
 public:
  explicit Handover(Door& door) : door_(door) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { door_.stop(); }

 private:
  Door& door_;
};

}  // namespace

std::optional<Reply> read_object(std::string_view body, json& out) {
  if (nested_too_deep(body, depth_limit)) return fail(400, says::bad_json);
  out = json::parse(body, nullptr, false);
  if (out.is_discarded() || !out.is_object()) return fail(400, says::bad_json);
  return std::nullopt;
}

Server::Server() {
  // SO_REUSEADDR lets a restarted service bind at once. The library's default, SO_REUSEPORT,
  // would let a second service bind the same port and split the requests between two
  // databases.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

Server::~Server() {
  if (door_) door_->stop();
}

void Server::open(gate::Names names) { door_->start(std::move(names)); }

bool Server::process_and_close_socket(socket_t sock) {
  door_->take(sock);
  return true;
}

Door::After Server::serve(Conn& c, bool reserved) {
  store_lost();  // what an earlier request on this thread left
  Visit v{c};
  if (reserved && !session_of(*service_, v)) return Door::After::to_open;
  if (c.head.body > gate::open_body_limit && !c.release) {
    if (auto bad = admit_body(*service_, v)) {
      if (service_->settings.log) log_refusal(gate::Verdict{gate::Step::refuse, bad->status, "", c.head});
      std::string text = gate::answer(bad->status, bad->body["error"].get<std::string>());
      ConnStream(c).write(text.data(), text.size());
      return Door::After::close;
    }
    Service* s = service_;
    size_t bytes = c.head.body;
    c.release = [s, bytes] { s->guard.bodies.give(bytes); };
    return Door::After::fill;
  }
  visit = &v;
  ConnStream stream(c);
  bool last = ++c.served >= keep_alive_max_count_ || c.ended;
  bool closed = false;
  bool written = process_request(stream, last, closed, nullptr);
  visit = nullptr;
  if (c.release) std::exchange(c.release, nullptr)();
  bool whole = stream.finish();
  return written && whole && !closed && !last ? Door::After::keep : Door::After::close;
}

bool nested_too_deep(std::string_view body, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : body) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string safe_return(const std::string& target) {
  if (target.empty() || target[0] != '/' || (target.size() > 1 && (target[1] == '/' || target[1] == '\\'))) return "/";
  for (unsigned char c : target)
    if (c < 0x20 || c == 0x7F || c == '\\') return "/";
  return target;
}

void route(Service& s, Server& http) {
  http.service_ = &s;
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "same-origin"}});

  http.Post(R"(/api/([A-Za-z0-9_]{1,40}))", [&s](const httplib::Request& req, httplib::Response& res) {
    auto started = std::chrono::steady_clock::now();
    Reply r = [&] {
      if (!same_site(req)) return fail(403, says::foreign_site);
      json body;
      if (auto bad = read_object(req.body, body)) return *bad;
      connectors::set_origin(here(s, req));
      return act(s, req.matches[1], body, signed_in(s, req));
    }();
    send(res, r);
    count(req.matches[1], res.status, started);
  });
  // A sign-in leaves for the provider's consent page from the service, and comes back here.
  http.Get("/connect/start", [&s](const httplib::Request& req, httplib::Response& res) {
    connectors::set_origin(here(s, req));
    auto to = connectors::begin(s, signed_in(s, req), req.get_param_value("state"));
    res.set_header("Cache-Control", "no-store");
    if (to) return res.set_redirect(*to, 303);
    res.status = 400;
    res.set_content(
        "<!doctype html><meta charset=utf-8><title>Тави</title><p>Вход не начат: ссылка устарела или открыта в "
        "другом аккаунте. Вернись в Тави и подключи сервис снова.</p>",
        "text/html; charset=utf-8");
  });
  http.Get("/connect/callback", [&s](const httplib::Request& req, httplib::Response& res) {
    connectors::set_origin(here(s, req));
    auto back = connectors::finish(s, signed_in(s, req), req.get_param_value("state"), req.get_param_value("code"),
                                   req.get_param_value("error"));
    res.set_header("Cache-Control", "no-store");
    if (back) return res.set_redirect(*back, 303);
    res.status = 400;
    res.set_content(
        "<!doctype html><meta charset=utf-8><title>Тави</title><p>Вход не завершён: ссылка устарела или открыта в "
        "другом аккаунте. Вернись в Тави и подключи сервис снова.</p>",
        "text/html; charset=utf-8");
  });
  http.Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "POST");
    send(res, fail(405, "Действия принимаются только запросом POST"));
  });

  auth_route(s, http, "/auth/signup", auth::signup);
  auth_route(s, http, "/auth/signin", auth::signin);
  auth_route(s, http, "/auth/device", auth::device_signup, true);

  http.Get("/signout-with-chatgpt", [&s](const httplib::Request& req, httplib::Response& res) {
    std::string token = auth::token_in(req.get_header_value("Cookie"));
    if (!token.empty()) auth::signout(s, token);
    res.set_header("Set-Cookie", auth::clear_cookie(s.settings.secure_cookies));
    res.set_header("Cache-Control", "no-store");
    res.set_redirect(safe_return(req.get_param_value("return_to")), 303);
  });

  http.Post("/_scripted/replies", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!s.models.scripted() || !loopback(req.remote_addr)) return send(res, fail(404, says::unknown_action));
    json body;
    if (auto bad = read_object(req.body, body)) return send(res, *bad);
    if (!body.contains("answers") || !body["answers"].is_array() || body["answers"].size() > scripted_max)
      return send(res, fail(400, "Нужен список ответов answers"));
    std::vector<std::string> answers;
    for (auto& a : body["answers"]) {
      if (!a.is_string()) return send(res, fail(400, "Нужен список ответов answers"));
      answers.push_back(a);
    }
    if (!s.models.add_replies(answers)) return send(res, fail(500, says::not_saved));
    send(res, ok({{"ok", true}, {"queued", answers.size()}}));
  });

  http.Get("/_scripted/prompts", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!s.models.scripted() || !loopback(req.remote_addr)) return send(res, fail(404, says::unknown_action));
    send(res, ok({{"prompts", s.models.asked()}}));
  });

  http.Post("/_scripted/search", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!s.search.scripted() || !loopback(req.remote_addr)) return send(res, fail(404, says::unknown_action));
    json body;
    if (auto bad = read_object(req.body, body)) return send(res, *bad);
    if (!body.contains("rows") || !body["rows"].is_array() || body["rows"].size() > scripted_max)
      return send(res, fail(400, "Нужен список результатов rows"));
    s.search.add_rows(body["rows"]);
    send(res, ok({{"ok", true}}));
  });

  http.Get("/healthz", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!watcher(s, req, res)) return;
    bool up = s.db->ping();
    // A lost connection is the health check's finding, not the next request's failure.
    store_lost();
    if (up) return res.set_content("ok\n", "text/plain; charset=utf-8");
    res.status = 503;
    res.set_content("база данных не отвечает\n", "text/plain; charset=utf-8");
  });
  http.Get("/metrics", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!watcher(s, req, res)) return;
    res.set_content(metrics::registry().text(metrics::queue_gauges(*s.db)), "text/plain; version=0.0.4; charset=utf-8");
  });

  http.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (path == "/" || path == "/home.html" || path == "/index.html") return own_page(res, "/home.html");
    if (path == "/app.html") {
      // The same address shows the sign-in until there is a session, so its query and
      // fragment survive the sign-in.
      auto a = signed_in(s, req);
      bool in = a.has_value();
      if (!in || !tree_file(res, path)) own_page(res, "/signin.html");
      // A device-bound account's cookie is its only key: each visit renews it.
      if (in && a->device)
        res.set_header("Set-Cookie", auth::set_cookie(auth::token_in(req.get_header_value("Cookie")),
                                                      s.settings.secure_cookies, true));
      res.headers.erase("Cache-Control");
      res.set_header("Cache-Control", "no-store");
      res.set_header("Vary", "Cookie");
      return;
    }
    if (path == "/signin.html") return own_page(res, path);
    if (path.rfind("/_service/", 0) == 0) return own_page(res, path.substr(9));
    if (!tree_file(res, path)) res.status = 404;
  });

  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (api_path(req.path)) {
      const char* message = res.status == 413   ? says::too_big
                            : res.status == 404 ? says::unknown_action
                                                : says::bad_json;
      res.set_content(json{{"error", message}}.dump(), json_type);
    } else {
      res.set_content(not_found_page, "text/html; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(json{{"error", "Внутренняя ошибка сервиса. Попробуй ещё раз."}}.dump(), json_type);
  });
  if (s.settings.log) http.set_logger(log_line);
  if (s.settings.metrics) metrics::registry().enable();

  constexpr int keep_alive_seconds = 5;
  http.set_payload_max_length(body_limit);
  http.set_keep_alive_max_count(100);
  http.set_keep_alive_timeout(keep_alive_seconds);
  http.door_ = std::make_unique<Door>(
      s.settings.threads, std::chrono::seconds(keep_alive_seconds),
      [&http](Conn& c, bool reserved) { return http.serve(c, reserved); },
      s.settings.log ? Door::Refused(log_refusal) : Door::Refused());
  http.new_task_queue = [&http] { return new Handover(*http.door_); };
  // Headers and body go out in separate writes; without this each answer waits for an ACK.
  http.set_tcp_nodelay(true);
}

}  // namespace service
