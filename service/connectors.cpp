#include "service/connectors.h"

#include <httplib.h>
#include <sodium.h>

#include <cstdlib>
#include <iostream>

#include "service/auth.h"
#include "service/service.h"
#include "service/text.h"
#include "service/vault.h"

namespace service::connectors {

namespace {

constexpr int64_t minute = 60LL * 1000;
constexpr int64_t consent_life = 10 * minute;
constexpr int64_t ticket_life = 10 * minute;
constexpr size_t args_max = 32 * 1024;      // bytes of one action's arguments
constexpr size_t answer_max = 1024 * 1024;  // bytes of an outside answer kept
constexpr size_t properties_max = 100;
constexpr size_t actions_max = 50;

const char* const not_confirmed = "Выполнение не подтверждено. Подготовь действие заново.";

// The core services as their public HTTP APIs document them. The settings switch a service on
// (with its client id) and may change any field, its addresses above all.
const char* const builtin = R"json({
 "Яндекс Диск": {"base": "https://cloud-api.yandex.net", "auth": "oauth",
  "authorize": "https://oauth.yandex.ru/authorize", "token": "https://oauth.yandex.ru/token",
  "scope": "cloud_api:disk.app_folder",
  "actions": [
   {"id": "files", "title": "Файлы в папке Тави", "description": "Список файлов в папке приложения.",
    "method": "GET", "path": "/v1/disk/resources", "query": {"path": "app:/", "limit": "{limit}"},
    "schema": {"properties": {"limit": {"type": "integer", "title": "Сколько показать"}}}, "sample": {"limit": 20}},
   {"id": "mkdir", "title": "Создать папку", "description": "Новая папка внутри папки Тави.",
    "method": "PUT", "path": "/v1/disk/resources", "query": {"path": "app:/{name}"},
    "schema": {"properties": {"name": {"type": "string", "title": "Название"}}, "required": ["name"]}}]},
 "Яндекс Метрика": {"base": "https://api-metrika.yandex.net", "auth": "oauth",
  "authorize": "https://oauth.yandex.ru/authorize", "token": "https://oauth.yandex.ru/token", "scope": "metrika:read",
  "actions": [
   {"id": "counters", "title": "Счётчики", "description": "Счётчики Метрики аккаунта.",
    "method": "GET", "path": "/management/v1/counters", "schema": {"properties": {}}},
   {"id": "report", "title": "Визиты за неделю", "description": "Визиты и посетители счётчика за 7 дней.",
    "method": "GET", "path": "/stat/v1/data",
    "query": {"ids": "{id}", "metrics": "ym:s:visits,ym:s:users", "date1": "7daysAgo", "date2": "today"},
    "schema": {"properties": {"id": {"type": "integer", "title": "Номер счётчика"}}, "required": ["id"]}}]},
 "Gmail": {"base": "https://gmail.googleapis.com", "auth": "oauth",
  "authorize": "https://accounts.google.com/o/oauth2/v2/auth", "token": "https://oauth2.googleapis.com/token",
  "scope": "https://www.googleapis.com/auth/gmail.compose", "params": {"access_type": "offline", "prompt": "consent"},
  "actions": [
   {"id": "drafts", "title": "Черновики", "description": "Список черновиков.",
    "method": "GET", "path": "/gmail/v1/users/me/drafts", "query": {"maxResults": "{limit}"},
    "schema": {"properties": {"limit": {"type": "integer"}}}, "sample": {"limit": 10}}]},
 "Google Calendar": {"base": "https://www.googleapis.com", "auth": "oauth",
  "authorize": "https://accounts.google.com/o/oauth2/v2/auth", "token": "https://oauth2.googleapis.com/token",
  "scope": "https://www.googleapis.com/auth/calendar.events", "params": {"access_type": "offline", "prompt": "consent"},
  "actions": [
   {"id": "events", "title": "Ближайшие события", "description": "События основного календаря.",
    "method": "GET", "path": "/calendar/v3/calendars/primary/events",
    "query": {"maxResults": "{limit}", "singleEvents": "true", "orderBy": "startTime", "timeMin": "{since}"},
    "schema": {"properties": {"limit": {"type": "integer"}, "since": {"type": "string", "title": "С даты"}}},
    "sample": {"limit": 10}},
   {"id": "meeting", "title": "Назначить встречу", "description": "Событие в основном календаре.",
    "method": "POST", "path": "/calendar/v3/calendars/primary/events",
    "body": {"summary": "{name}", "description": "{description}", "start": {"dateTime": "{startAt}"},
     "end": {"dateTime": "{endAt}"}},
    "schema": {"properties": {"name": {"type": "string"}, "startAt": {"type": "string"},
     "endAt": {"type": "string"}, "description": {"type": "string"}}, "required": ["name", "startAt", "endAt"]}}]},
 "Google Drive": {"base": "https://www.googleapis.com", "auth": "oauth",
  "authorize": "https://accounts.google.com/o/oauth2/v2/auth", "token": "https://oauth2.googleapis.com/token",
  "scope": "https://www.googleapis.com/auth/drive.file", "params": {"access_type": "offline", "prompt": "consent"},
  "actions": [
   {"id": "files", "title": "Файлы Тави", "description": "Файлы, доступные Тави.",
    "method": "GET", "path": "/drive/v3/files", "query": {"pageSize": "{limit}"},
    "schema": {"properties": {"limit": {"type": "integer"}}}, "sample": {"limit": 20}},
   {"id": "folder", "title": "Создать папку", "description": "Новая папка на Google Диске.",
    "method": "POST", "path": "/drive/v3/files", "body": {"name": "{name}", "mimeType": "application/vnd.google-apps.folder"},
    "schema": {"properties": {"name": {"type": "string"}}, "required": ["name"]}}]},
 "Google Meet": {"base": "https://meet.googleapis.com", "auth": "oauth",
  "authorize": "https://accounts.google.com/o/oauth2/v2/auth", "token": "https://oauth2.googleapis.com/token",
  "scope": "https://www.googleapis.com/auth/meetings.space.created", "params": {"access_type": "offline", "prompt": "consent"},
  "actions": [
   {"id": "space", "title": "Ссылка на встречу", "description": "Новая видеовстреча Google Meet.",
    "method": "POST", "path": "/v2/spaces", "body": {}, "schema": {"properties": {}}}]},
 "Google Презентации": {"base": "https://slides.googleapis.com", "auth": "oauth",
  "authorize": "https://accounts.google.com/o/oauth2/v2/auth", "token": "https://oauth2.googleapis.com/token",
  "scope": "https://www.googleapis.com/auth/drive.file", "params": {"access_type": "offline", "prompt": "consent"},
  "actions": [
   {"id": "presentation", "title": "Новая презентация", "description": "Пустая презентация с названием.",
    "method": "POST", "path": "/v1/presentations", "body": {"title": "{title}"},
    "schema": {"properties": {"title": {"type": "string"}}, "required": ["title"]}}]},
 "Google Docs": {"base": "https://docs.googleapis.com", "auth": "oauth",
  "authorize": "https://accounts.google.com/o/oauth2/v2/auth", "token": "https://oauth2.googleapis.com/token",
  "scope": "https://www.googleapis.com/auth/drive.file", "params": {"access_type": "offline", "prompt": "consent"},
  "actions": [
   {"id": "doc", "title": "Новый документ", "description": "Документ с названием.",
    "method": "POST", "path": "/v1/documents", "body": {"title": "{title}"},
    "schema": {"properties": {"title": {"type": "string"}}, "required": ["title"]}}]},
 "Google Таблицы": {"base": "https://sheets.googleapis.com", "auth": "oauth",
  "authorize": "https://accounts.google.com/o/oauth2/v2/auth", "token": "https://oauth2.googleapis.com/token",
  "scope": "https://www.googleapis.com/auth/drive.file", "params": {"access_type": "offline", "prompt": "consent"},
  "actions": [
   {"id": "sheet", "title": "Новая таблица", "description": "Таблица с названием.",
    "method": "POST", "path": "/v4/spreadsheets", "body": {"properties": {"title": "{title}"}},
    "schema": {"properties": {"title": {"type": "string"}}, "required": ["title"]}}]},
 "Figma": {"base": "https://api.figma.com", "auth": "key", "key_header": "X-Figma-Token",
  "actions": [
   {"id": "comments", "title": "Комментарии к макету", "description": "Комментарии файла по его ключу.",
    "method": "GET", "path": "/v1/files/{file_key}/comments",
    "schema": {"properties": {"file_key": {"type": "string", "title": "Ключ файла"}}, "required": ["file_key"]}}]}
})json";

thread_local std::string here_origin;

struct Action {
  std::string id, title, description, method, path;
  json query = json::object(), body, schema = json::object(), sample;
};

struct Connector {
  std::string name, base, auth, authorize, token, client_id, secret, scope, key_header = "Authorization",
                                                                            key_prefix = "Bearer ";
  json params = json::object();
  int timeout = 20;
  std::vector<Action> actions;
};

std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

bool web_address(const std::string& s) {
  return (s.rfind("http://", 0) == 0 && s.size() > 7) || (s.rfind("https://", 0) == 0 && s.size() > 8);
}

bool action_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!isalnum((unsigned char)c) && c != '-' && c != '_' && c != '/' && c != '.') return false;
  return true;
}

std::optional<std::string> read_action(const json& j, Action& a) {
  if (!j.is_object()) return "действие не объект";
  for (auto& [k, v] : j.items()) {
    if (k == "id" && v.is_string()) a.id = v;
    else if (k == "title" && v.is_string()) a.title = v;
    else if (k == "description" && v.is_string()) a.description = v;
    else if (k == "method" && v.is_string()) a.method = v;
    else if (k == "path" && v.is_string()) a.path = v;
    else if (k == "query" && v.is_object()) a.query = v;
    else if (k == "body") a.body = v;
    else if (k == "schema" && v.is_object()) a.schema = v;
    else if (k == "sample" && v.is_object()) a.sample = v;
    else return "actions." + k + ": неизвестный ключ или неверное значение";
  }
  if (!action_id(a.id)) return "actions.id: от 1 до 64 латинских букв, цифр и знаков - _ / .";
  if (a.title.empty()) return "actions." + a.id + ".title: нужно название";
  if (a.method != "GET" && a.method != "POST" && a.method != "PUT" && a.method != "PATCH" && a.method != "DELETE")
    return "actions." + a.id + ".method: GET, POST, PUT, PATCH или DELETE";
  if (a.path.empty() || a.path[0] != '/') return "actions." + a.id + ".path: путь от корня API";
  for (auto& [k, v] : a.query.items())
    if (!v.is_string()) return "actions." + a.id + ".query." + k + ": нужна строка";
  const json& props = a.schema.value("properties", json::object());
  if (!props.is_object() || props.size() > properties_max)
    return "actions." + a.id + ".schema.properties: объект до 100 полей";
  return std::nullopt;
}

std::optional<std::string> read_connector(const std::string& name, const json& j, Connector& c) {
  c.name = name;
  for (auto& [k, v] : j.items()) {
    if (k == "base" && v.is_string()) c.base = v;
    else if (k == "auth" && v.is_string()) c.auth = v;
    else if (k == "authorize" && v.is_string()) c.authorize = v;
    else if (k == "token" && v.is_string()) c.token = v;
    else if (k == "client_id" && v.is_string()) c.client_id = v;
    else if (k == "secret_env" && v.is_string()) c.secret = env(v);
    else if (k == "scope" && v.is_string()) c.scope = v;
    else if (k == "key_header" && v.is_string()) c.key_header = v;
    else if (k == "key_prefix" && v.is_string()) c.key_prefix = v;
    else if (k == "params" && v.is_object()) c.params = v;
    else if (k == "timeout" && v.is_number_integer() && v.get<int>() > 0 && v.get<int>() <= 120) c.timeout = v;
    else if (k == "actions" && v.is_array() && v.size() <= actions_max) {
      for (auto& a : v) {
        Action action;
        if (auto bad = read_action(a, action)) return bad;
        c.actions.push_back(std::move(action));
      }
    } else if (k == "client_secret") {
      return "секрет в файле настроек не хранится; укажи имя переменной окружения в secret_env";
    } else {
      return k + ": неизвестный ключ или неверное значение";
    }
  }
  // A header of the service's own carries the bare key.
  if (c.key_header != "Authorization" && !j.contains("key_prefix")) c.key_prefix = "";
  if (c.auth != "oauth" && c.auth != "key") return "auth: \"oauth\" или \"key\"";
  if (!web_address(c.base)) return "base: нужен адрес http(s)://…";
  if (c.auth == "oauth" && (!web_address(c.authorize) || !web_address(c.token)))
    return "authorize и token: нужны адреса http(s)://…";
  return std::nullopt;
}

// The service's settings over the built-in descriptions, field by field.
json merged(const json& integrations) {
  json all = json::parse(builtin);
  const json& own = integrations.value("connectors", json::object());
  json out = json::object();
  for (auto& [name, v] : own.items()) {
    json c = all.contains(name) ? all[name] : json::object();
    if (v.is_object())
      for (auto& [k, x] : v.items()) c[k] = x;
    else c = v;
    out[name] = c;
  }
  return out;
}

json integrations_of(const Service& s) {
  json j = json::parse(s.settings.integrations.empty() ? "{}" : s.settings.integrations, nullptr, false);
  return j.is_object() ? j : json::object();
}

std::optional<Connector> configured(const Service& s, const std::string& name) {
  json all = merged(integrations_of(s));
  if (!all.contains(name) || !all[name].is_object()) return std::nullopt;
  Connector c;
  if (read_connector(name, all[name], c)) return std::nullopt;
  if (c.auth == "oauth" && c.client_id.empty()) return std::nullopt;
  return c;
}

std::vector<std::string> available(const Service& s) {
  std::vector<std::string> out;
  json all = merged(integrations_of(s));
  for (auto& [name, v] : all.items())
    if (configured(s, name)) out.push_back(name);
  return out;
}

std::string public_origin(const Service& s) {
  std::string o = integrations_of(s).value("origin", "");
  return o.empty() ? here_origin : o;
}

std::string random_text(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

std::string challenge(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  std::string out(sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (auto& [k, v] : fields) out += (out.empty() ? "" : "&") + encode(k) + "=" + encode(v);
  return out;
}

// What an outside service answered, or why there is no answer.
struct Fetched {
  int status = 0;  // 0: no answer
  std::string body, type, error;
};

Fetched fetch(const std::string& url, const std::string& method, const httplib::Headers& headers,
              const std::string& body, const std::string& type, int timeout, size_t limit) {
  Fetched out;
  auto scheme_end = url.find("://");
  auto path_start = url.find('/', scheme_end + 3);
  std::string origin = url.substr(0, path_start);
  std::string path = path_start == std::string::npos ? "/" : url.substr(path_start);
  httplib::Client client(origin);
  client.set_connection_timeout(8);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  client.set_follow_location(false);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  if (method != "GET" && method != "DELETE") {
    req.body = body;
    req.set_header("Content-Type", type);
  }
  bool too_big = false;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (out.body.size() + n > limit) {
      too_big = true;
      return false;
    }
    out.body.append(data, n);
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool sent = client.send(req, res, err);
  if (too_big) {
    out.error = "Сервис прислал слишком большой ответ.";
    return out;
  }
  if (!sent) {
    out.error = err == httplib::Error::Read ? "Сервис не ответил вовремя." : "Сервис недоступен.";
    return out;
  }
  out.status = res.status;
  out.type = res.get_header_value("Content-Type");
  return out;
}

// Tokens and keys, sealed for the account.
struct Secret {
  std::string access, refresh;
  int64_t expires = 0;  // ms; 0: does not expire
};

std::optional<Secret> secret_of(Service& s, int64_t account, const std::string& service) {
  auto q = s.db->query("SELECT secret FROM connections WHERE account = ? AND service = ? AND active = 1")
               .with(account, service);
  if (!q.row() || q.null(0)) return std::nullopt;
  auto plain = vault::open(s, account, q.text(0));
  if (!plain) return std::nullopt;
  json j = json::parse(*plain, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return Secret{j.value("access", ""), j.value("refresh", ""), j.value("expires", int64_t(0))};
}

bool store_secret(Service& s, int64_t account, const std::string& service, const Secret& secret) {
  json j = {{"access", secret.access}, {"refresh", secret.refresh}, {"expires", secret.expires}};
  auto sealed = vault::seal(s, account, j.dump());
  if (!sealed) return false;
  return s.db
      ->query(
          "INSERT INTO connections(account, service, active, pending, secret, updated) VALUES(?1, ?2, 1, 0, ?3, ?4) "
          "ON CONFLICT(account, service) DO UPDATE SET active = 1, pending = 0, secret = ?3, updated = ?4")
      .bind(account)
      .bind(service)
      .blob(*sealed)
      .bind(now_ms())
      .run();
}

// The token endpoint's answer: {access_token, refresh_token, expires_in}.
std::optional<Secret> token_call(const Connector& c, std::vector<std::pair<std::string, std::string>> fields,
                                 const std::string& old_refresh) {
  fields.emplace_back("client_id", c.client_id);
  if (!c.secret.empty()) fields.emplace_back("client_secret", c.secret);
  Fetched f = fetch(c.token, "POST", {{"Accept", "application/json"}}, form(fields),
                    "application/x-www-form-urlencoded", c.timeout, 64 * 1024);
  if (f.status != 200) {
    std::cerr << "tavi-service: вход в " << c.name << ": " << (f.status ? "HTTP " + std::to_string(f.status) : f.error)
              << "\n";
    return std::nullopt;
  }
  json j = json::parse(f.body, nullptr, false);
  if (!j.is_object() || !j.contains("access_token") || !j["access_token"].is_string() ||
      j["access_token"].get_ref<const std::string&>().empty())
    return std::nullopt;
  Secret out{j["access_token"], j.value("refresh_token", old_refresh), 0};
  if (j.contains("expires_in") && j["expires_in"].is_number_integer() && j["expires_in"].get<int64_t>() > 0)
    out.expires = now_ms() + j["expires_in"].get<int64_t>() * 1000;
  return out;
}

// A usable secret: renews an access token about to expire.
std::optional<Secret> usable(Service& s, const Account& a, const Connector& c, std::string& error) {
  std::optional<Secret> secret;
  {
    auto lock = s.db->lock();
    secret = secret_of(s, a.id, c.name);
  }
  error = "Сначала подключи " + c.name + ".";
  if (!secret) return std::nullopt;
  if (c.auth == "key" || !secret->expires || secret->expires > now_ms() + minute) return secret;
  error = "Вход в " + c.name + " устарел. Подключи сервис снова.";
  if (secret->refresh.empty()) return std::nullopt;
  auto fresh = token_call(c, {{"grant_type", "refresh_token"}, {"refresh_token", secret->refresh}}, secret->refresh);
  auto lock = s.db->lock();
  if (!fresh) {
    s.db->query("UPDATE connections SET active = 0, pending = 1, updated = ? WHERE account = ? AND service = ?")
        .with(now_ms(), a.id, c.name)
        .run();
    return std::nullopt;
  }
  if (!store_secret(s, a.id, c.name, *fresh)) return std::nullopt;
  return fresh;
}

const Action* find_action(const Connector& c, const json& id) {
  if (!id.is_string()) return nullptr;
  for (auto& a : c.actions)
    if (a.id == id.get_ref<const std::string&>()) return &a;
  return nullptr;
}

json tool_of(const Action& a) {
  json t = {{"id", a.id}, {"title", a.title}, {"description", a.description}, {"schema", a.schema}};
  if (!a.sample.is_null()) t["sample"] = a.sample;
  return t;
}

std::string host_of(const std::string& url) {
  auto start = url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

// Arguments as the action's schema allows them: known keys of the declared types, the
// required ones present.
std::optional<std::string> check_args(const Action& a, const json& args) {
  if (!args.is_object()) return "Неверное поле «args»";
  if (args.dump().size() > args_max) return "Слишком много данных для одного действия";
  const json props = a.schema.value("properties", json::object());
  for (auto& [k, v] : args.items()) {
    if (!props.contains(k) || !props[k].is_object()) return "Действие не знает поле «" + k + "»";
    std::string type = props[k].value("type", "");
    bool fits = type.empty() || (type == "string" && v.is_string()) || (type == "integer" && v.is_number_integer()) ||
                (type == "number" && v.is_number()) || (type == "boolean" && v.is_boolean()) ||
                (type == "array" && v.is_array()) || (type == "object" && v.is_object());
    if (!fits) return "Неверное поле «" + k + "»";
  }
  for (auto& r : a.schema.value("required", json::array()))
    if (r.is_string() && (!args.contains(r.get<std::string>()) || args[r.get<std::string>()].is_null()))
      return "Заполни поле «" + r.get<std::string>() + "»";
  return std::nullopt;
}

std::string scalar(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// "{key}" in a text: the argument's value, percent-encoded in paths.
std::optional<std::string> fill(const std::string& t, const json& args, bool path, std::string& missing) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    auto open = t.find('{', i);
    if (open == std::string::npos) {
      out += t.substr(i);
      break;
    }
    auto close = t.find('}', open);
    if (close == std::string::npos) {
      out += t.substr(i);
      break;
    }
    out += t.substr(i, open - i);
    std::string key = t.substr(open + 1, close - open - 1);
    if (!args.contains(key) || args[key].is_null()) {
      missing = key;
      return std::nullopt;
    }
    out += path ? encode(scalar(args[key])) : scalar(args[key]);
    i = close + 1;
  }
  return out;
}

// A body template: a text that is exactly "{key}" takes the argument as it is, and drops out
// when the argument is absent.
std::optional<json> fill_body(const json& t, const json& args) {
  if (t.is_string()) {
    const std::string& s = t.get_ref<const std::string&>();
    if (s.size() > 2 && s.front() == '{' && s.back() == '}' && s.find('{', 1) == std::string::npos) {
      std::string key = s.substr(1, s.size() - 2);
      if (!args.contains(key) || args[key].is_null()) return std::nullopt;
      return args[key];
    }
    std::string missing;
    auto v = fill(s, args, false, missing);
    if (!v) return std::nullopt;
    return json(*v);
  }
  if (t.is_object()) {
    json out = json::object();
    for (auto& [k, v] : t.items())
      if (auto x = fill_body(v, args)) out[k] = *x;
    return out;
  }
  if (t.is_array()) {
    json out = json::array();
    for (auto& v : t)
      if (auto x = fill_body(v, args)) out.push_back(*x);
    return out;
  }
  return t;
}

Reply run_action(const Connector& c, const Action& a, const json& args, const Secret& secret) {
  std::string missing;
  auto path = fill(a.path, args, true, missing);
  if (!path) return fail(400, "Заполни поле «" + missing + "»");
  std::vector<std::pair<std::string, std::string>> query;
  for (auto& [k, v] : a.query.items()) {
    auto value = fill(v.get<std::string>(), args, false, missing);
    if (value) query.emplace_back(k, *value);
  }
  std::string url = c.base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += *path;
  if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + form(query);
  json body = a.body.is_null() ? args : fill_body(a.body, args).value_or(json::object());
  httplib::Headers headers{{"Accept", "application/json"}, {c.key_header, c.key_prefix + secret.access}};
  Fetched f = fetch(url, a.method, headers, body.dump(), "application/json", c.timeout, answer_max);
  // The outcome is logged, never the arguments, the answer or the token.
  auto note = [&](const std::string& what) {
    std::cerr << "tavi-service: " << c.name << " " << a.id << ": " << what << "\n";
  };
  if (!f.status) {
    note(f.error);
    return fail(502, f.error + " Проверь результат в сервисе перед повтором.");
  }
  if (f.status == 401 || f.status == 403) {
    note("HTTP " + std::to_string(f.status));
    return fail(502, c.name + " отклонил доступ. Подключи сервис снова.");
  }
  if (f.status >= 300) {
    note("HTTP " + std::to_string(f.status));
    return fail(502, c.name + " ответил ошибкой " + std::to_string(f.status) + ".");
  }
  std::string type = text::lower(f.type);
  if (type.find("json") != std::string::npos) {
    json parsed = json::parse(f.body, nullptr, false);
    if (parsed.is_discarded()) return fail(502, c.name + " прислал повреждённый ответ.");
    return ok({{"text", parsed.dump(2, ' ', false, json::error_handler_t::replace)}});
  }
  if (f.body.empty()) return ok({{"text", "Готово"}});
  if (type.rfind("text/plain", 0) == 0) return ok({{"text", f.body}});
  note("ответ не JSON");
  return fail(502, c.name + " прислал страницу вместо данных.");
}

std::optional<std::string> name_of(const json& body) {
  if (!body.contains("service") || !body["service"].is_string()) return std::nullopt;
  std::string n = body["service"];
  if (n.empty() || text::length(n) > 60 || text::has_control(n)) return std::nullopt;
  return n;
}

Reply list(Service& s, const Account& a) {
  json rows = json::array();
  auto names = available(s);
  json keys = json::array();
  for (auto& n : names)
    if (configured(s, n)->auth == "key") keys.push_back(n);
  auto lock = s.db->lock();
  auto q = s.db->query("SELECT service, active, pending, favorite FROM connections WHERE account = ? ORDER BY service")
               .with(a.id);
  while (q.row())
    rows.push_back({{"service", q.text(0)},
                    {"active", q.integer(1) != 0},
                    {"pending", q.integer(2) != 0},
                    {"favorite", q.integer(3) != 0}});
  if (q.failed()) return fail(500, "Не удалось загрузить подключения");
  return ok({{"search", json::array()}, {"available", names}, {"keys", keys}, {"rows", rows}});
}

Reply connect(Service& s, const Account& a, const Connector& c, const json& body) {
  if (c.auth == "key") {
    if (!body.contains("key") || !body["key"].is_string()) return fail(400, "Введи ключ доступа " + c.name);
    std::string key = text::trim(body["key"].get<std::string>());
    if (key.empty() || key.size() > 4096 || text::has_control(key)) return fail(400, "Проверь ключ доступа");
    auto lock = s.db->lock();
    if (!store_secret(s, a.id, c.name, Secret{key, "", 0})) return fail(500, says::not_saved);
    return ok({{"ok", true}});
  }
  std::string origin = public_origin(s);
  if (origin.empty()) return fail(503, "Адрес сервиса для входа не настроен");
  std::string state = random_text(32), verifier = random_text(48);
  auto lock = s.db->lock();
  Transaction tx(*s.db);
  s.db->query("DELETE FROM consents WHERE expires < ?").with(now_ms()).run();
  auto sealed = vault::seal(s, a.id, verifier);
  if (!sealed ||
      !s.db->query("INSERT INTO consents(state, account, service, verifier, expires) VALUES(?, ?, ?, ?, ?)")
           .blob(auth::token_hash(state))
           .bind(a.id)
           .bind(c.name)
           .blob(*sealed)
           .bind(now_ms() + consent_life)
           .run() ||
      !s.db->query("INSERT INTO connections(account, service, active, pending, updated) VALUES(?1, ?2, 0, 1, ?3) "
                   "ON CONFLICT(account, service) DO UPDATE SET pending = CASE WHEN active = 1 THEN 0 ELSE 1 END, "
                   "updated = ?3")
           .with(a.id, c.name, now_ms())
           .run() ||
      !tx.commit())
    return fail(500, says::not_saved);
  return ok({{"redirect", origin + "/connect/start?state=" + state}});
}

// The provider's consent address for a sign-in this service started.
std::string authorize_address(const Connector& c, const std::string& origin, const std::string& state,
                              const std::string& verifier) {
  std::vector<std::pair<std::string, std::string>> q = {{"response_type", "code"},
                                                        {"client_id", c.client_id},
                                                        {"redirect_uri", origin + "/connect/callback"},
                                                        {"state", state},
                                                        {"code_challenge", challenge(verifier)},
                                                        {"code_challenge_method", "S256"}};
  if (!c.scope.empty()) q.emplace_back("scope", c.scope);
  for (auto& [k, v] : c.params.items())
    if (v.is_string()) q.emplace_back(k, v.get<std::string>());
  return c.authorize + (c.authorize.find('?') == std::string::npos ? "?" : "&") + form(q);
}

Reply prepare(Service& s, const Account& a, const Connector& c, const json& body) {
  const Action* action = find_action(c, body.value("tool", json()));
  if (!action) return fail(404, "Действие не найдено");
  json args = body.value("args", json::object());
  if (auto bad = check_args(*action, args)) return fail(400, *bad);
  std::string ticket = random_text(32);
  auto lock = s.db->lock();
  if (!secret_of(s, a.id, c.name)) return fail(403, "Сначала подключи " + c.name + ".");
  s.db->query("DELETE FROM tickets WHERE expires < ? OR used = 1").with(now_ms()).run();
  if (!s.db->query("INSERT INTO tickets(ticket, account, service, tool, args, expires) VALUES(?, ?, ?, ?, ?, ?)")
           .blob(auth::token_hash(ticket))
           .bind(a.id)
           .bind(c.name)
           .bind(action->id)
           .bind(args.dump())
           .bind(now_ms() + ticket_life)
           .run())
    return fail(500, says::not_saved);
  return ok({{"ticket", ticket}, {"title", action->title}, {"tool", action->id}, {"args", args}});
}

Reply execute(Service& s, const Account& a, const Connector& c, const json& body) {
  if (!body.contains("ticket") || !body["ticket"].is_string() ||
      body["ticket"].get_ref<const std::string&>().size() > 100)
    return fail(403, not_confirmed);
  std::string hash = auth::token_hash(body["ticket"].get<std::string>());
  json stored;
  std::string tool;
  {
    auto lock = s.db->lock();
    auto q = s.db->query(
                     "SELECT tool, args FROM tickets WHERE ticket = ? AND account = ? AND service = ? AND used = 0 "
                     "AND expires >= ?")
                 .blob(hash)
                 .with(a.id, c.name, now_ms());
    if (!q.row()) return fail(403, not_confirmed);
    tool = q.text(0);
    stored = json::parse(q.text(1), nullptr, false);
  }
  // Only what was confirmed runs: other arguments or another tool void the ticket.
  if (body.value("tool", json()) != tool || body.value("args", json::object()) != stored) {
    auto lock = s.db->lock();
    s.db->query("UPDATE tickets SET used = 1 WHERE ticket = ?").blob(hash).run();
    return fail(409, "Данные изменились после подтверждения. Выполнение не подтверждено.");
  }
  const Action* action = find_action(c, tool);
  if (!action) return fail(404, "Действие не найдено");
  std::string error;
  auto secret = usable(s, a, c, error);
  if (!secret) return fail(403, error);
  {
    // Spent before the call: a second request with the same ticket never runs it again.
    auto lock = s.db->lock();
    if (!s.db->query("UPDATE tickets SET used = 1 WHERE ticket = ? AND used = 0").blob(hash).run() ||
        s.db->changes() != 1)
      return fail(403, not_confirmed);
  }
  return run_action(c, *action, stored, *secret);
}

}  // namespace

std::optional<platform::Failure> check(const std::string& where, const json& integrations) {
  auto bad = [&](const std::string& what) {
    return platform::Failure{"tavi-service: " + where + ": integrations." + what};
  };
  if (!integrations.is_object()) return bad(" не объект");
  for (auto& [k, v] : integrations.items()) {
    if (k == "origin" && v.is_string() && (v.get<std::string>().empty() || web_address(v))) continue;
    if (k == "connectors" && v.is_object()) continue;
    return bad(k + ": неизвестный ключ или неверное значение");
  }
  json all = merged(integrations);
  for (auto& [name, c] : all.items()) {
    if (!c.is_object()) return bad("connectors." + name + " не объект");
    Connector out;
    if (auto why = read_connector(name, c, out)) return bad("connectors." + name + "." + *why);
  }
  return std::nullopt;
}

void set_origin(std::string origin) { here_origin = std::move(origin); }

Reply catalog(Service& s, const Account& a, const json& body) {
  std::string sub = body.value("action", "");
  if (sub == "list") return list(s, a);
  auto name = name_of(body);
  if (!name) return fail(400, "Неверное поле «service»");
  if (sub == "favorite") {
    if (!body.contains("value") || !body["value"].is_boolean()) return fail(400, "Неверное поле «value»");
    auto lock = s.db->lock();
    if (!s.db->query("INSERT INTO connections(account, service, favorite, updated) VALUES(?1, ?2, ?3, ?4) "
                     "ON CONFLICT(account, service) DO UPDATE SET favorite = ?3, updated = ?4")
             .with(a.id, *name, body["value"].get<bool>(), now_ms())
             .run())
      return fail(500, says::not_saved);
    return ok({{"ok", true}});
  }
  if (sub == "disconnect") {
    auto lock = s.db->lock();
    Transaction tx(*s.db);
    if (!s.db->query("DELETE FROM connections WHERE account = ? AND service = ?").with(a.id, *name).run() ||
        !s.db->query("DELETE FROM consents WHERE account = ? AND service = ?").with(a.id, *name).run() ||
        !s.db->query("DELETE FROM tickets WHERE account = ? AND service = ?").with(a.id, *name).run() || !tx.commit())
      return fail(500, says::not_saved);
    return ok({{"ok", true}});
  }
  if (sub == "read" || sub == "search" || sub == "inbox" || sub == "previewReply" || sub == "sendReply")
    return fail(501, says::not_yet);
  auto c = configured(s, *name);
  if (!c) return fail(404, "Вход через " + *name + " ещё не настроен со стороны Тави");
  if (sub == "connect") return connect(s, a, *c, body);
  if (sub == "verify") {
    std::string error;
    if (!usable(s, a, *c, error)) return fail(403, "Вход не завершён. " + error);
    return ok({{"ok", true}});
  }
  if (sub == "tools") {
    {
      auto lock = s.db->lock();
      if (!secret_of(s, a.id, c->name)) return fail(403, "Сначала подключи " + c->name + ".");
    }
    json tools = json::array();
    for (auto& action : c->actions) tools.push_back(tool_of(action));
    return ok({{"tools", tools}, {"host", host_of(c->base)}});
  }
  if (sub == "prepare") return prepare(s, a, *c, body);
  if (sub == "execute") return execute(s, a, *c, body);
  return fail(404, says::unknown_action);
}

Reply rehearse(Service& s, const json& body) {
  auto name = name_of(body);
  if (!name) return fail(400, "Неверное поле «service»");
  json all = merged(integrations_of(s));
  json described = all.contains(*name) ? all[*name] : json::parse(builtin).value(*name, json());
  Connector c;
  json tools = json::array();
  if (described.is_object() && !read_connector(*name, described, c))
    for (auto& action : c.actions) tools.push_back(tool_of(action));
  return ok({{"tools", tools}, {"host", "Тест · только в этой вкладке"}});
}

std::optional<std::string> begin(Service& s, const std::optional<Account>& a, const std::string& state) {
  if (!a || state.empty() || state.size() > 200) return std::nullopt;
  std::string service, verifier;
  {
    auto lock = s.db->lock();
    auto q = s.db->query("SELECT service, verifier FROM consents WHERE state = ? AND account = ? AND expires >= ?")
                 .blob(auth::token_hash(state))
                 .with(a->id, now_ms());
    if (!q.row()) return std::nullopt;
    service = q.text(0);
    auto v = vault::open(s, a->id, q.text(1));
    if (!v) return std::nullopt;
    verifier = *v;
  }
  auto c = configured(s, service);
  if (!c) return std::nullopt;
  return authorize_address(*c, public_origin(s), state, verifier);
}

std::optional<std::string> finish(Service& s, const std::optional<Account>& a, const std::string& state,
                                  const std::string& code, const std::string& error) {
  if (state.empty() || state.size() > 200) return std::nullopt;
  std::string hash = auth::token_hash(state);
  int64_t account = 0;
  std::string service, verifier;
  {
    auto lock = s.db->lock();
    auto q = s.db->query("SELECT account, service, verifier FROM consents WHERE state = ? AND expires >= ?")
                 .blob(hash)
                 .with(now_ms());
    if (!q.row()) return std::nullopt;
    account = q.integer(0);
    service = q.text(1);
    // The browser that comes back must be signed in to the account that asked.
    if (!a || a->id != account) return std::nullopt;
    auto v = vault::open(s, account, q.text(2));
    s.db->query("DELETE FROM consents WHERE state = ?").blob(hash).run();
    if (!v) return std::nullopt;
    verifier = *v;
  }
  std::string back = "/app.html?service=" + encode(service) + "&consent=";
  auto c = configured(s, service);
  if (!c || !error.empty() || code.empty() || code.size() > 2048) return back + "cancelled";
  auto secret = token_call(*c,
                           {{"grant_type", "authorization_code"},
                            {"code", code},
                            {"redirect_uri", public_origin(s) + "/connect/callback"},
                            {"code_verifier", verifier}},
                           "");
  if (!secret) return back + "cancelled";
  auto lock = s.db->lock();
  if (!store_secret(s, account, service, *secret)) return back + "cancelled";
  return back + "ok";
}

}  // namespace service::connectors
