/*
 * Links accounts to outside services and runs actions there: HTTP APIs described in JSON and
 * reached by OAuth or a key, mail over IMAP, and a Telegram bot. catalog takes a sub-action,
 * builds a Connector from the settings laid over the built-in table and passes both on. An OAuth
 * link goes through connect, begin and finish, tied together by a one-time state; an action goes
 * through prepare and execute, tied by a one-time ticket. Secrets lie sealed in the connections
 * table, and outside calls are made with the database lock released, because they may take many
 * seconds.
 */
#include "service/connectors.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <tuple>

#include "service/auth.h"
#include "service/imap.h"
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
constexpr size_t letters_max = 5;  // newest unread letters shown with the counts

const char* const telegram = "Telegram";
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
 "Telegram": {"base": "https://api.telegram.org", "auth": "key", "actions": []},
 "Яндекс Почта": {"base": "imaps://imap.yandex.ru:993", "auth": "key",
  "actions": [
   {"id": "inbox", "title": "Входящие и непрочитанные",
    "description": "Сколько писем в папке и сколько из них не прочитано, и последние непрочитанные.",
    "schema": {"properties": {"folder": {"type": "string", "title": "Папка"}}}, "sample": {}}]},
 "Ozon": {"base": "https://api-seller.ozon.ru", "api": "api-seller.ozon.ru", "auth": "key", "key_header": "Api-Key",
  "client_header": "Client-Id",
  "actions": [
   {"id": "/v1/product/import/prices", "title": "Изменить цену", "description": "Новая цена товара по артикулу.",
    "method": "POST", "path": "/v1/product/import/prices",
    "schema": {"properties": {"prices": {"type": "array"}}, "required": ["prices"]}},
   {"id": "/v2/products/stocks", "title": "Обновить остаток", "description": "Остаток товара на складе.",
    "method": "POST", "path": "/v2/products/stocks",
    "schema": {"properties": {"stocks": {"type": "array"}}, "required": ["stocks"]}},
   {"id": "/v3/product/info/list", "title": "Товар по артикулу", "description": "Описание, цены и остатки товара.",
    "method": "POST", "path": "/v3/product/info/list",
    "schema": {"properties": {"offer_id": {"type": "array"}}}, "sample": {"offer_id": [""]}},
   {"id": "/v3/product/list", "title": "Список товаров", "description": "Товары магазина.",
    "method": "POST", "path": "/v3/product/list",
    "schema": {"properties": {"filter": {"type": "object"}, "last_id": {"type": "string"}, "limit": {"type": "integer"}}},
    "sample": {"filter": {"visibility": "ALL"}, "last_id": "", "limit": 100}},
   {"id": "/v3/posting/fbs/get", "title": "Заказ по номеру", "description": "Отправление FBS по номеру.",
    "method": "POST", "path": "/v3/posting/fbs/get",
    "schema": {"properties": {"posting_number": {"type": "string"}, "with": {"type": "object"}}},
    "sample": {"posting_number": "", "with": {"analytics_data": false, "financial_data": false}}},
   {"id": "/v3/posting/fbs/list", "title": "Заказы за период", "description": "Отправления FBS за период.",
    "method": "POST", "path": "/v3/posting/fbs/list",
    "schema": {"properties": {"dir": {"type": "string"}, "filter": {"type": "object"}, "limit": {"type": "integer"},
     "offset": {"type": "integer"}}},
    "sample": {"dir": "DESC", "filter": {"since": "2026-01-01T00:00:00Z", "to": "2026-01-07T23:59:59Z"}, "limit": 50, "offset": 0}},
   {"id": "/v1/warehouse/list", "title": "Склады", "description": "Склады магазина.",
    "method": "POST", "path": "/v1/warehouse/list", "schema": {"properties": {}}, "sample": {}}]},
 "Figma": {"base": "https://api.figma.com", "auth": "key", "key_header": "X-Figma-Token",
  "actions": [
   {"id": "comments", "title": "Комментарии к макету", "description": "Комментарии файла по его ключу.",
    "method": "GET", "path": "/v1/files/{file_key}/comments",
    "schema": {"properties": {"file_key": {"type": "string", "title": "Ключ файла"}}, "required": ["file_key"]}}]}
})json";

// Holds what set_origin last received on this thread, and serves as the public address when the
// settings name none. It is per thread, so requests handled in parallel do not overwrite each
// other's; set_origin must therefore run on the same thread before catalog, begin or finish.
thread_local std::string here_origin;

// One call an outside API offers. `path`, `query` and `body` are templates whose "{key}" parts are
// filled from the arguments. A null `body` means the arguments themselves are sent as the body, as
// the Ozon actions do; a null `sample` is left out of the tool description.
struct Action {
  std::string id, title, description, method, path;
  json query = json::object(), body, schema = json::object(), sample;
};

// A service as read_connector understood it. Requests go to `base`, while `api` is only a host
// name to show. `client_header` names the header for the account number kept beside a key, whereas
// `client_id` and `secret` identify this program to an OAuth provider. `timeout` is in seconds.
struct Connector {
  std::string name, base, api, client_header, auth, authorize, token, client_id, secret, scope,
      key_header = "Authorization", key_prefix = "Bearer ";
  json params = json::object();
  int timeout = 20;
  std::vector<Action> actions;
};

// An unset variable reads as empty. For secret_env that means token_call sends no client_secret at
// all.
std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

// 7 and 8 are the lengths of the two prefixes, so at least one character must follow. fetch and
// host_of rely on the "://" this guarantees.
bool web_address(const std::string& s) {
  return (s.rfind("http://", 0) == 0 && s.size() > 7) || (s.rfind("https://", 0) == 0 && s.size() > 8);
}

// Slash and dot are allowed because the Ozon actions use their API paths as ids, for example
// /v1/warehouse/list.
bool action_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!isalnum((unsigned char)c) && c != '-' && c != '_' && c != '/' && c != '.') return false;
  return true;
}

// A mail connector speaks IMAP: its one action needs no method or path.
bool mail_base(const std::string& base) { return base.rfind("imap", 0) == 0; }

// A returned text is the reason for refusal; none means the action was read. An unknown key and a
// known key of the wrong type both end in the last branch, so a misspelled setting is reported
// instead of silently ignored.
std::optional<std::string> read_action(const json& j, Action& a, bool mail) {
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
  if (mail && a.id != "inbox") return "actions." + a.id + ": у почты есть только действие inbox";
  if (mail) return std::nullopt;
  if (a.method != "GET" && a.method != "POST" && a.method != "PUT" && a.method != "PATCH" && a.method != "DELETE")
    return "actions." + a.id + ".method: GET, POST, PUT, PATCH или DELETE";
  if (a.path.empty() || a.path[0] != '/') return "actions." + a.id + ".path: путь от корня API";
  for (auto& [k, v] : a.query.items())
    if (!v.is_string()) return "actions." + a.id + ".query." + k + ": нужна строка";
  // value() returns a copy; binding it to a const reference keeps that copy alive to the end of
  // the function. A schema without properties passes as one with none, and check_args then accepts
  // no arguments.
  const json& props = a.schema.value("properties", json::object());
  if (!props.is_object() || props.size() > properties_max)
    return "actions." + a.id + ".schema.properties: объект до 100 полей";
  return std::nullopt;
}

// Fills `c` from a description and returns the reason if it will not do. `c` must be freshly made:
// fields the description leaves out keep the defaults of Connector. Checks that involve several
// fields wait until after the loop, since the keys come in no useful order.
std::optional<std::string> read_connector(const std::string& name, const json& j, Connector& c) {
  c.name = name;
  for (auto& [k, v] : j.items()) {
    if (k == "base" && v.is_string()) c.base = v;
    else if (k == "auth" && v.is_string()) c.auth = v;
    else if (k == "api" && v.is_string()) c.api = v;
    else if (k == "client_header" && v.is_string()) c.client_header = v;
    else if (k == "authorize" && v.is_string()) c.authorize = v;
    else if (k == "token" && v.is_string()) c.token = v;
    else if (k == "client_id" && v.is_string()) c.client_id = v;
    else if (k == "secret_env" && v.is_string()) c.secret = env(v);
    else if (k == "scope" && v.is_string()) c.scope = v;
    else if (k == "key_header" && v.is_string()) c.key_header = v;
    else if (k == "key_prefix" && v.is_string()) c.key_prefix = v;
    else if (k == "params" && v.is_object()) c.params = v;
    else if (k == "timeout" && v.is_number_integer() && v.get<int>() > 0 && v.get<int>() <= 120) c.timeout = v;
    else if (k == "actions" && v.is_array() && v.size() <= actions_max) continue;
    else if (k == "client_secret") {
      // Without a branch of its own this key would get the general refusal below, which would not
      // tell the operator to use secret_env.
      return "секрет в файле настроек не хранится; укажи имя переменной окружения в secret_env";
    } else {
      return k + ": неизвестный ключ или неверное значение";
    }
  }
  // A header of the service's own carries the bare key.
  if (c.key_header != "Authorization" && !j.contains("key_prefix")) c.key_prefix = "";
  if (c.auth != "oauth" && c.auth != "key") return "auth: \"oauth\" или \"key\"";
  bool mail = mail_base(c.base);
  if (mail && (!imap::valid_address(c.base) || c.auth != "key"))
    return "base: нужен адрес imaps://сервер:порт (imap:// только к этому компьютеру) и auth \"key\"";
  if (!mail && !web_address(c.base)) return "base: нужен адрес http(s)://…";
  // Read after the loop and not in it, because read_action must know whether `base` is a mail
  // address, and `base` may come later than `actions`.
  for (auto& a : j.value("actions", json::array())) {
    Action action;
    if (auto bad = read_action(a, action, mail)) return bad;
    c.actions.push_back(std::move(action));
  }
  if (c.auth == "oauth" && (!web_address(c.authorize) || !web_address(c.token)))
    return "authorize и token: нужны адреса http(s)://…";
  return std::nullopt;
}

// The service's settings over the built-in descriptions, field by field.
json merged(const json& integrations) {
  // Only services named in the settings come out: a built-in one that is not named stays off, and
  // one given as {} runs on its built-in description. Each field given replaces the built-in field
  // whole, so a list of `actions` in the settings takes the place of the built-in list and does
  // not extend it.
  json all = json::parse(builtin);
  const json& own = integrations.value("connectors", json::object());
  json out = json::object();
  for (auto& [name, v] : own.items()) {
    json c = all.contains(name) ? all[name] : json::object();
    // A value that is not an object is passed on unchanged, so that check can report it and
    // configured can refuse it.
    if (v.is_object())
      for (auto& [k, x] : v.items()) c[k] = x;
    else c = v;
    out[name] = c;
  }
  return out;
}

json integrations_of(const Service& s) {
  // Parsing without exceptions turns damaged settings into a discarded value, which then counts as
  // an empty object: no service is on and no origin is set.
  json j = json::parse(s.settings.integrations.empty() ? "{}" : s.settings.integrations, nullptr, false);
  return j.is_object() ? j : json::object();
}

// Reads the settings anew on each call, so the Connector belongs to the caller. None covers a
// service that is off, one described wrongly, and an OAuth service still without a client_id. The
// last passes check without complaint and is simply not offered.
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

// begin and finish both build redirect_uri from this value, and an OAuth provider refuses the code
// when the two differ. Behind several host names the origin should therefore come from the
// settings.
std::string public_origin(const Service& s) {
  std::string o = integrations_of(s).value("origin", "");
  return o.empty() ? here_origin : o;
}

// The encoded length includes the terminating zero that libsodium writes, and the final resize
// cuts it off. 24 bytes give 32 characters, 32 give 43 and 48 give 64. The last is used as the
// PKCE verifier, which must have 43 to 128 characters.
std::string random_text(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

// The S256 method of PKCE: SHA-256 over the verifier's characters, not over the random bytes
// behind them, in URL-safe Base64 without padding. The provider computes the same from the
// verifier that finish sends and compares.
std::string challenge(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  std::string out(sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

// Works on bytes, so a UTF-8 letter becomes several triplets: "я" turns into %D1%8F. A slash
// becomes %2F, which keeps an argument placed in a path within its own segment.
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

// Serves both query strings and form bodies. The pairs (a, "1 2") and (b, "") give "a=1%202&b=".
// Values must arrive unencoded, or they would be encoded twice.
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
  // Following a redirect could carry the access token to another address. A 3xx status is returned
  // as it is, and the callers treat it as a failure.
  client.set_follow_location(false);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  // run_action passes a body for every method; for GET and DELETE it is dropped here.
  if (method != "GET" && method != "DELETE") {
    req.body = body;
    req.set_header("Content-Type", type);
  }
  bool too_big = false;
  // Takes the body in pieces, so an oversized answer is cut off as soon as the next piece would
  // pass the limit, not after it has all been loaded into memory.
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
  // Stopping the receiver also makes send fail, so this must be tested first; otherwise a too
  // large answer would be reported as an unavailable service. The part already received stays in
  // `body`, but status remains 0.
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
  // For a service with a key `access` is the key, and for mail it is the application password with
  // the login in `client`. `refresh` is empty for both.
  std::string access, refresh;
  int64_t expires = 0;  // ms; 0: does not expire
  std::string client;   // the account number some APIs ask beside the key
};

// Called with the database lock held. A missing row, a link that is not active, a seal that does
// not open and damaged JSON all give none, which the callers answer as not connected.
std::optional<Secret> secret_of(Service& s, int64_t account, const std::string& service) {
  auto q = s.db->query("SELECT secret FROM connections WHERE account = ? AND service = ? AND active = 1")
               .with(account, service);
  if (!q.row() || q.null(0)) return std::nullopt;
  auto plain = vault::open(s, account, q.text(0));
  if (!plain) return std::nullopt;
  json j = json::parse(*plain, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return Secret{j.value("access", ""), j.value("refresh", ""), j.value("expires", int64_t(0)), j.value("client", "")};
}

// Storing a secret is also what completes a link: it sets active and clears pending. The old
// secret is replaced whole, while `favorite` is not named in the update and keeps its value. The
// parameters are numbered because the secret and the time each appear twice but are bound once.
// Called with the database lock held.
bool store_secret(Service& s, int64_t account, const std::string& service, const Secret& secret) {
  json j = {{"access", secret.access}, {"refresh", secret.refresh}, {"expires", secret.expires}};
  if (!secret.client.empty()) j["client"] = secret.client;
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
  // `fields` is the function's own copy, holding what is particular to the grant; the client's
  // identity is added here for both the first exchange and renewals.
  fields.emplace_back("client_id", c.client_id);
  if (!c.secret.empty()) fields.emplace_back("client_secret", c.secret);
  Fetched f = fetch(c.token, "POST", {{"Accept", "application/json"}}, form(fields),
                    "application/x-www-form-urlencoded", c.timeout, 64 * 1024);
  if (f.status != 200) {
    // Only the status or the transport error is logged, since the body of a token answer may hold
    // credentials.
    std::cerr << "tavi-service: вход в " << c.name << ": " << (f.status ? "HTTP " + std::to_string(f.status) : f.error)
              << "\n";
    return std::nullopt;
  }
  json j = json::parse(f.body, nullptr, false);
  if (!j.is_object() || !j.contains("access_token") || !j["access_token"].is_string() ||
      j["access_token"].get_ref<const std::string&>().empty())
    return std::nullopt;
  // A provider may leave refresh_token out when it renews an access token; the old one then stays
  // in use. finish passes an empty text, as it has no older one.
  Secret out{j["access_token"], j.value("refresh_token", old_refresh), 0};
  // expires_in is in seconds: 3600 becomes now plus 3,600,000 ms. When it is absent or not
  // positive `expires` stays 0, and usable then never tries to renew the token.
  if (j.contains("expires_in") && j["expires_in"].is_number_integer() && j["expires_in"].get<int64_t>() > 0)
    out.expires = now_ms() + j["expires_in"].get<int64_t>() * 1000;
  return out;
}

// A usable secret: renews an access token about to expire.
std::optional<Secret> usable(Service& s, const Account& a, const Connector& c, std::string& error) {
  // `error` is set ahead of each step that can fail and is left set on success too, so callers
  // must look at the returned secret and not at the text.
  std::optional<Secret> secret;
  {
    auto lock = s.db->lock();
    secret = secret_of(s, a.id, c.name);
  }
  error = "Сначала подключи " + c.name + ".";
  if (!secret) return std::nullopt;
  // Keys do not run out, and neither does a token with `expires` 0. Others are renewed a minute
  // early, so that a token does not expire on the way: with 50 seconds left it is renewed, with 70
  // it is used as it is.
  if (c.auth == "key" || !secret->expires || secret->expires > now_ms() + minute) return secret;
  error = "Вход в " + c.name + " устарел. Подключи сервис снова.";
  if (secret->refresh.empty()) return std::nullopt;
  // The lock taken above is already released here, because the provider may need up to c.timeout
  // seconds to answer.
  auto fresh = token_call(c, {{"grant_type", "refresh_token"}, {"refresh_token", secret->refresh}}, secret->refresh);
  auto lock = s.db->lock();
  if (!fresh) {
    // The sealed secret stays in the row, but secret_of asks for active = 1 and no longer returns
    // it. The service shows as pending until it is connected again.
    s.db->query("UPDATE connections SET active = 0, pending = 1, updated = ? WHERE account = ? AND service = ?")
        .with(now_ms(), a.id, c.name)
        .run();
    return std::nullopt;
  }
  if (!store_secret(s, a.id, c.name, *fresh)) return std::nullopt;
  return fresh;
}

// Takes the raw JSON value, so a request with a missing or non-text id gives null like an unknown
// one. The pointer leads into c.actions and is valid only while that Connector lives.
const Action* find_action(const Connector& c, const json& id) {
  if (!id.is_string()) return nullptr;
  for (auto& a : c.actions)
    if (a.id == id.get_ref<const std::string&>()) return &a;
  return nullptr;
}

json tool_of(const Action& a) {
  // Method, path and templates are not part of the description; the caller chooses an action by
  // id, and the request is built here.
  json t = {{"id", a.id}, {"title", a.title}, {"description", a.description}, {"schema", a.schema}};
  if (!a.sample.is_null()) t["sample"] = a.sample;
  return t;
}

std::string host_of(const std::string& url) {
  // Needs "://" in the address. Without a later slash the second find gives npos; npos minus start
  // is still longer than the text, so substr takes all that remains.
  auto start = url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

// Arguments as the action's schema allows them: known keys of the declared types, the
// required ones present.
std::optional<std::string> check_args(const Action& a, const json& args) {
  // The size is measured on the serialized form, in bytes, so nested values count too.
  if (!args.is_object()) return "Неверное поле «args»";
  if (args.dump().size() > args_max) return "Слишком много данных для одного действия";
  const json props = a.schema.value("properties", json::object());
  for (auto& [k, v] : args.items()) {
    // Unknown fields are refused, not ignored: an action without a body template sends its
    // arguments as they are, and an extra field would reach the outside service.
    if (!props.contains(k) || !props[k].is_object()) return "Действие не знает поле «" + k + "»";
    // A property without a type takes any value, while one with a type not listed here takes none.
    // A null fails all the listed types.
    std::string type = props[k].value("type", "");
    bool fits = type.empty() || (type == "string" && v.is_string()) || (type == "integer" && v.is_number_integer()) ||
                (type == "number" && v.is_number()) || (type == "boolean" && v.is_boolean()) ||
                (type == "array" && v.is_array()) || (type == "object" && v.is_object());
    if (!fits) return "Неверное поле «" + k + "»";
  }
  // An empty text or list counts as present. The null test matters for properties without a
  // declared type, since a typed one given as null was refused in the loop above.
  for (auto& r : a.schema.value("required", json::array()))
    if (r.is_string() && (!args.contains(r.get<std::string>()) || args[r.get<std::string>()].is_null()))
      return "Заполни поле «" + r.get<std::string>() + "»";
  return std::nullopt;
}

// dump() would put a text in quotation marks, so texts are taken directly; the number 20 becomes
// "20" and true becomes "true".
std::string scalar(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// "{key}" in a text: the argument's value, percent-encoded in paths.
std::optional<std::string> fill(const std::string& t, const json& args, bool path, std::string& missing) {
  // Copies the text and replaces each "{key}": "/v1/files/{file_key}/comments" with "a/b" gives
  // "/v1/files/a%2Fb/comments". Inserted values are not searched again, so braces inside an
  // argument stay plain text. An opening brace with no closing one is copied as it stands. On an
  // absent or null argument the result is none and `missing` names it.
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
    // Only paths are encoded here. Query values go through form later, and encoding them in both
    // places would turn a space into %2520.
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
    // A placeholder standing alone keeps the argument's type: "{limit}" with 20 gives the number
    // 20, whereas "up to {limit}" gives a text. The length test leaves out "{}", and the search
    // for a second brace leaves out "{a}{b}", which is filled as text below.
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
    // A member whose argument is absent is left out, so a meeting without a description is sent
    // without that field. An object that loses all its members remains as {}.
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

// Builds the request from the templates, sends it once and turns the answer into text. The
// arguments must already have passed check_args; execute gives it the ones stored with the ticket.
Reply run_action(const Connector& c, const Action& a, const json& args, const Secret& secret) {
  std::string missing;
  auto path = fill(a.path, args, true, missing);
  if (!path) return fail(400, "Заполни поле «" + missing + "»");
  std::vector<std::pair<std::string, std::string>> query;
  for (auto& [k, v] : a.query.items()) {
    // An absent argument drops the query parameter, whereas in the path it is an error, because an
    // address with a gap would name something else. Listing files without `limit` sends just
    // path=app:/.
    auto value = fill(v.get<std::string>(), args, false, missing);
    if (value) query.emplace_back(k, *value);
  }
  std::string url = c.base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += *path;
  if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + form(query);
  // Without a template the arguments are the body. A template that is itself a single absent
  // placeholder yields nothing, and an empty object is sent for it.
  json body = a.body.is_null() ? args : fill_body(a.body, args).value_or(json::object());
  // With the defaults this is "Authorization: Bearer <token>". A header of another name, such as
  // Api-Key, carries the bare key unless the settings give key_prefix.
  httplib::Headers headers{{"Accept", "application/json"}, {c.key_header, c.key_prefix + secret.access}};
  if (!c.client_header.empty()) headers.emplace(c.client_header, secret.client);
  Fetched f = fetch(url, a.method, headers, body.dump(), "application/json", c.timeout, answer_max);
  // The outcome is logged, never the arguments, the answer or the token.
  auto note = [&](const std::string& what) {
    std::cerr << "tavi-service: " << c.name << " " << a.id << ": " << what << "\n";
  };
  // No status does not prove that nothing happened: the service may have done the work and only
  // its answer was lost. That is why the message asks the user to look before repeating.
  if (!f.status) {
    note(f.error);
    return fail(502, f.error + " Проверь результат в сервисе перед повтором.");
  }
  if (f.status == 401 || f.status == 403) {
    note("HTTP " + std::to_string(f.status));
    return fail(502, c.name + " отклонил доступ. Подключи сервис снова.");
  }
  // This includes 3xx, since fetch does not follow redirects.
  if (f.status >= 300) {
    note("HTTP " + std::to_string(f.status));
    return fail(502, c.name + " ответил ошибкой " + std::to_string(f.status) + ".");
  }
  std::string type = text::lower(f.type);
  if (type.find("json") != std::string::npos) {
    json parsed = json::parse(f.body, nullptr, false);
    if (parsed.is_discarded()) return fail(502, c.name + " прислал повреждённый ответ.");
    // The replace handler puts a substitute character for broken UTF-8; the default handler would
    // throw while writing the answer out.
    return ok({{"text", parsed.dump(2, ' ', false, json::error_handler_t::replace)}});
  }
  // Covers successful calls that have nothing to say, such as status 204. Further down plain text
  // is passed on as it is, and other types, an HTML page for one, are refused.
  if (f.body.empty()) return ok({{"text", "Готово"}});
  if (type.rfind("text/plain", 0) == 0) return ok({{"text", f.body}});
  note("ответ не JSON");
  return fail(502, c.name + " прислал страницу вместо данных.");
}

// ---- mail over IMAP: a login and an application password, checked when connecting ----

imap::Login mail_login(const Connector& c, const Secret& secret) {
  // Mail uses the same Secret as the other services: `client` is the login and `access` the
  // application password.
  return imap::Login{c.base, secret.client, secret.access, c.timeout, answer_max};
}

// Callers rule out Fault::none first; it would fall into the default text, which speaks of a
// damaged answer.
std::string mail_fault(imap::Fault f) {
  switch (f) {
    case imap::Fault::refused:
      return "Почта не приняла логин или пароль приложения. Проверь, что в настройках почты включён доступ по IMAP.";
    case imap::Fault::timeout: return "Сервис не ответил вовремя.";
    case imap::Fault::too_big: return "Сервис прислал слишком большой ответ.";
    case imap::Fault::no_folder: return "Такой папки в почте нет.";
    case imap::Fault::unreachable: return "Сервис недоступен.";
    default: return "Почтовый сервер прислал повреждённый ответ.";
  }
}

// The folder named by the arguments, ready for a command; the inbox when none is named.
std::optional<std::string> mail_folder(const json& args) {
  // A missing, null or blank name means the inbox. None as a result means the value is not a text
  // or quoted_mailbox did not accept it. prepare uses this to refuse a bad folder before the user
  // confirms, and mail_action calls it again for the value to send.
  const json& f = args.value("folder", json());
  if (f.is_null() || (f.is_string() && text::blank(f.get<std::string>()))) return std::string("INBOX");
  return f.is_string() ? imap::quoted_mailbox(text::trim(f.get<std::string>())) : std::nullopt;
}

Reply mail_action(const Connector& c, const json& args, const Secret& secret) {
  auto folder = mail_folder(args);
  if (!folder) return fail(400, "Проверь название папки");
  auto got = imap::status(mail_login(c, secret), *folder, letters_max);
  if (got.fault != imap::Fault::none) {
    std::cerr << "tavi-service: " << c.name << " inbox: " << mail_fault(got.fault) << "\n";
    return fail(502, mail_fault(got.fault));
  }
  json letters = json::array();
  for (auto& l : got.folder.latest) letters.push_back({{"от", l.from}, {"тема", l.subject}, {"дата", l.date}});
  json out = {{"входящие", got.folder.messages}, {"непрочитанные", got.folder.unseen}};
  // The list is added only when there is something in it, so an inbox with nothing unread shows
  // the two counts alone.
  if (!letters.empty()) out["письма"] = letters;
  return ok({{"text", out.dump(2, ' ', false, json::error_handler_t::replace)}});
}

Reply mail_connect(Service& s, const Account& a, const Connector& c, const json& body) {
  auto field = [&](const char* key) {
    return body.contains(key) && body[key].is_string() ? text::trim(body[key].get<std::string>()) : std::string();
  };
  std::string login = field("client"), password = field("key");
  // No line breaks either: they would end an IMAP command.
  auto controls = [](const std::string& v) {
    return std::any_of(v.begin(), v.end(), [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; });
  };
  if (login.empty() || login.size() > 254 || controls(login) || login.find(' ') != std::string::npos)
    return fail(400, "Введи логин почты, например name@yandex.ru");
  if (password.empty() || password.size() > 1024 || controls(password))
    return fail(400, "Введи пароль приложения для почты");
  Secret secret{password, "", 0, login};
  // The login is tried before the lock is taken, as the mail server may be slow, and before
  // anything is stored, so a wrong password leaves an earlier working link as it was. Refused
  // credentials answer 403 and the other faults 502.
  auto f = imap::check(mail_login(c, secret));
  if (f != imap::Fault::none) return fail(f == imap::Fault::refused ? 403 : 502, mail_fault(f));
  auto lock = s.db->lock();
  if (!store_secret(s, a.id, c.name, secret)) return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

// Checks the form of the name and not whether such a service exists. favorite and disconnect go by
// this alone.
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
  // available has just got each name through configured with the same settings, so the result can
  // be used without a test.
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
  // row() returns false both at the end of the rows and on an error; without this test a failed
  // read would look like a user with few or no connections.
  if (q.failed()) return fail(500, "Не удалось загрузить подключения");
  json search = json::array();
  // Telegram is the one service for which catalog carries out "search"; the others answer 404.
  for (auto& n : names)
    if (n == telegram) search.push_back(n);
  return ok({{"search", search}, {"available", names}, {"keys", keys}, {"rows", rows}});
}

// Mail credentials are tried and then stored, other keys are stored without a trial call, and
// OAuth only begins here. For OAuth the answer is an address of this service carrying the state;
// begin turns it into the provider's address, and the link becomes active in finish.
Reply connect(Service& s, const Account& a, const Connector& c, const json& body) {
  if (mail_base(c.base)) return mail_connect(s, a, c, body);
  if (c.auth == "key") {
    if (!body.contains("key") || !body["key"].is_string()) return fail(400, "Введи ключ доступа " + c.name);
    std::string key = text::trim(body["key"].get<std::string>());
    if (key.empty() || key.size() > 4096 || text::has_control(key)) return fail(400, "Проверь ключ доступа");
    std::string client;
    if (!c.client_header.empty()) {
      client =
          body.contains("client") && body["client"].is_string() ? text::trim(body["client"].get<std::string>()) : "";
      // An empty number is refused too. The loop can only turn `digits` off, so one character that
      // is not a digit decides.
      bool digits = !client.empty() && client.size() <= 20;
      for (char ch : client) digits = digits && isdigit((unsigned char)ch);
      if (!digits) return fail(400, "Проверь Client ID: это номер из цифр");
    }
    auto lock = s.db->lock();
    if (!store_secret(s, a.id, c.name, Secret{key, "", 0, client})) return fail(500, says::not_saved);
    return ok({{"ok", true}});
  }
  std::string origin = public_origin(s);
  if (origin.empty()) return fail(503, "Адрес сервиса для входа не настроен");
  // The state comes back through the browser and identifies the consent; the verifier stays on
  // this side until the code is exchanged.
  std::string state = random_text(32), verifier = random_text(48);
  auto lock = s.db->lock();
  // The consent and the pending mark are stored together or not at all. When the service is
  // already active the conflict branch keeps pending at 0, so an attempt to connect again that is
  // given up leaves the old link working.
  Transaction tx(*s.db);
  s.db->query("DELETE FROM consents WHERE expires < ?").with(now_ms()).run();
  // The state is stored as a hash, because it is only ever compared. The verifier must be sent in
  // clear later, so it is sealed and not hashed.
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
                   "ON CONFLICT(account, service) DO UPDATE SET pending = CASE WHEN connections.active = 1 THEN 0 ELSE "
                   "1 END, "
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
  // redirect_uri must be the one finish sends with the code. `params` holds what a single provider
  // wants beyond the standard; for Google, access_type=offline is what brings a refresh token.
  // Values there that are not texts are skipped.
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

// Checks an action and its arguments and records them under a one-time ticket without calling the
// outside service. The arguments go back with the ticket, so that the user can confirm them and
// the page can send the same ones to execute.
Reply prepare(Service& s, const Account& a, const Connector& c, const json& body) {
  const Action* action = find_action(c, body.value("tool", json()));
  if (!action) return fail(404, "Действие не найдено");
  json args = body.value("args", json::object());
  if (auto bad = check_args(*action, args)) return fail(400, *bad);
  if (mail_base(c.base) && !mail_folder(args)) return fail(400, "Проверь название папки");
  std::string ticket = random_text(32);
  auto lock = s.db->lock();
  // Asks only whether a secret exists. Renewing an old token is left to execute, which may run
  // minutes later.
  if (!secret_of(s, a.id, c.name)) return fail(403, "Сначала подключи " + c.name + ".");
  // Clears old tickets of all accounts on the way. Removing used ones does not make them valid
  // again, since execute needs an existing row with used = 0.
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

// Runs an action that prepare recorded. The ticket must belong to this account and service, be
// unused and not expired, and the tool and arguments sent must equal the recorded ones. The call
// is then made with the recorded arguments.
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
    // The comparison is between JSON values, so spacing makes no difference, but a changed value
    // does. The ticket is spent as well, so the right arguments cannot be tried on it afterwards;
    // the user has to prepare again.
    auto lock = s.db->lock();
    s.db->query("UPDATE tickets SET used = 1 WHERE ticket = ?").blob(hash).run();
    return fail(409, "Данные изменились после подтверждения. Выполнение не подтверждено.");
  }
  // Looked up again because the settings may have changed since the ticket was made.
  const Action* action = find_action(c, tool);
  if (!action) return fail(404, "Действие не найдено");
  std::string error;
  // Comes before the ticket is spent, so a link that has run out does not cost the user the
  // confirmation.
  auto secret = usable(s, a, c, error);
  if (!secret) return fail(403, error);
  {
    // Spent before the call: a second request with the same ticket never runs it again.
    auto lock = s.db->lock();
    // Two requests may both have read the ticket as unused above. The update changes one row for
    // the first and none for the second, which is then refused. A ticket spent here stays spent
    // even if the outside call fails.
    if (!s.db->query("UPDATE tickets SET used = 1 WHERE ticket = ? AND used = 0").blob(hash).run() ||
        s.db->changes() != 1)
      return fail(403, not_confirmed);
  }
  if (mail_base(c.base)) return mail_action(c, stored, *secret);
  return run_action(c, *action, stored, *secret);
}

// ---- Telegram: a bot the user makes and binds to their personal chat ----
//
// The bot's key is sealed with the link like any other secret; the link stays pending until
// the owner presses «Старт» with the one-time code. Updates come by getUpdates; only the
// owner's notes and the messages of the owner's own business connection are kept, sealed, for
// a day. A reply runs only with a token made for exactly that message and text.

constexpr int64_t day = 24 * 60 * minute;
constexpr size_t kept_max = 200;  // messages of one account

// The whole state is sealed into connections.secret, so changes in memory count only after
// store_bot. `user` is 0 until an owner is bound, and binding removes `code`. `active` comes from
// its own column and is not part of the JSON.
struct Bot {
  json state;  // {access, bot, code, code_expires, chat, user, offset, business: {id, can_reply, enabled}}
  bool active = false;
};

// Unlike secret_of this also returns a link that is not active, because the start code must be
// checked while the link is still pending. Called with the database lock held.
std::optional<Bot> bot_of(Service& s, int64_t account) {
  auto q =
      s.db->query("SELECT secret, active FROM connections WHERE account = ? AND service = ?").with(account, telegram);
  if (!q.row() || q.null(0)) return std::nullopt;
  auto plain = vault::open(s, account, q.text(0));
  if (!plain) return std::nullopt;
  json j = json::parse(*plain, nullptr, false);
  if (!j.is_object() || !j.contains("access") || !j["access"].is_string()) return std::nullopt;
  return Bot{j, q.integer(1) != 0};
}

// Pending is written as the opposite of active, so a stored bot is either bound or waiting for its
// owner. Called with the database lock held.
bool store_bot(Service& s, int64_t account, const json& state, bool active) {
  auto sealed = vault::seal(s, account, state.dump());
  if (!sealed) return false;
  return s.db
      ->query(
          "INSERT INTO connections(account, service, active, pending, secret, updated) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
          "ON CONFLICT(account, service) DO UPDATE SET active = ?3, pending = ?4, secret = ?5, updated = ?6")
      .bind(account)
      .bind(telegram)
      .bind(int64_t(active))
      .bind(int64_t(!active))
      .blob(*sealed)
      .bind(now_ms())
      .run();
}

// One Bot API method: its `result`, or nothing with the reason in `error`. The key travels in
// the address, so neither the address nor the answer's description is ever logged or shown.
std::optional<json> bot_call(const Connector& c, const std::string& key, const std::string& method, const json& params,
                             std::string& error, bool* answered = nullptr) {
  std::string url = c.base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  Fetched f = fetch(url + "/bot" + key + "/" + method, "POST", {{"Accept", "application/json"}}, params.dump(),
                    "application/json", c.timeout, answer_max);
  auto note = [&](const std::string& what) {
    std::cerr << "tavi-service: Telegram " << method << ": " << what << "\n";
  };
  if (!f.status) {
    note(f.error);
    error = f.error;
    return std::nullopt;
  }
  // Set once any HTTP status has arrived, even if the call then fails. bot_pull uses it to tell a
  // refusal by Telegram, which is final, from an unreachable Telegram, which is worth another try.
  if (answered) *answered = true;
  json j = json::parse(f.body, nullptr, false);
  if (!j.is_object() || !j.contains("ok")) {
    note("HTTP " + std::to_string(f.status) + ", ответ не JSON");
    error = "Telegram прислал страницу вместо данных.";
    return std::nullopt;
  }
  if (j["ok"] != true || !j.contains("result")) {
    note("HTTP " + std::to_string(f.status));
    // Telegram answers 401 or 404 when the key in the address is wrong, so both ask for the bot to
    // be connected again.
    error = f.status == 401 || f.status == 404 ? "Telegram не принял ключ бота. Подключи бота снова."
                                               : "Telegram ответил ошибкой " + std::to_string(f.status) + ".";
    return std::nullopt;
  }
  return j["result"];
}

bool bot_key(const std::string& k) {
  auto colon = k.find(':');
  // Asks for 1 to 20 characters before the colon, at least 20 after it and at most 100 in all.
  // With the colon at 6 and 42 characters in total, 42 - 6 = 36 passes, leaving 35 after the
  // colon.
  if (colon == std::string::npos || colon == 0 || colon > 20 || k.size() - colon < 21 || k.size() > 100) return false;
  for (size_t i = 0; i < k.size(); i++) {
    unsigned char c = k[i];
    // Digits before the colon; letters, digits, '_' and '-' after it; the colon itself passes
    // because neither condition holds there. This matters because bot_call puts the key into the
    // address without encoding, where a '/' or '?' would change what is called.
    if (i < colon ? !isdigit(c) : i > colon && !isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::string iso_time(const json& ms) {
  // A value that is not an integer counts as 0 and prints as 1970-01-01T00:00:00Z. gmtime_r writes
  // into the local struct, whereas gmtime would share one buffer between threads.
  time_t t = ms.is_number_integer() ? time_t(ms.get<int64_t>() / 1000) : 0;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char out[32];
  strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// Serves users and chats alike: first and last name, otherwise a group's title, otherwise "@" with
// the username, otherwise empty. Trimming removes the joining space when one of the names is
// missing.
std::string person(const json& u) {
  if (!u.is_object()) return "";
  std::string n = text::trim(u.value("first_name", "") + " " + u.value("last_name", ""));
  if (n.empty()) n = u.value("title", "");
  if (n.empty() && u.contains("username") && u["username"].is_string()) n = "@" + u["username"].get<std::string>();
  return text::cut(n, 120);
}

// 0 stands for a missing or unsuitable number, and callers test for it. It also reads other whole
// numbers, such as `date`.
int64_t id_of(const json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_number_integer() ? o[key].get<int64_t>() : 0;
}

Reply bot_connect(Service& s, const Account& a, const Connector& c, const json& body) {
  if (!body.contains("key") || !body["key"].is_string()) return fail(400, "Введи ключ бота из @BotFather");
  std::string key = text::trim(body["key"].get<std::string>());
  if (!bot_key(key)) return fail(400, "Проверь ключ бота: он выглядит как 123456:ABC…");
  std::string error;
  // A getMe call proves the key before anything is stored, and its answer gives the name needed
  // for the start link.
  auto me = bot_call(c, key, "getMe", json::object(), error);
  if (!me) return fail(502, error);
  std::string name = me->is_object() ? me->value("username", "") : "";
  if (name.empty() || name.size() > 64) return fail(502, "Telegram не назвал имя бота.");
  // 24 bytes give 32 characters of the URL-safe alphabet, which fits what Telegram allows in a
  // start link: up to 64 of those characters.
  std::string code = random_text(24);
  json state = {{"access", key}, {"bot", name}, {"code", code}, {"code_expires", now_ms() + consent_life},
                {"chat", 0},     {"user", 0},   {"offset", 0}};
  auto lock = s.db->lock();
  // Old messages go in the same transaction as the old bot. Each bot numbers its updates on its
  // own, so leftovers could clash with the new one's numbers and be taken for its messages.
  Transaction tx(*s.db);
  if (!s.db->query("DELETE FROM bot_messages WHERE account = ?").with(a.id).run() ||
      !store_bot(s, a.id, state, false) || !tx.commit())
    return fail(500, says::not_saved);
  return ok({{"bot", "https://t.me/" + encode(name) + "?start=" + code}});
}

// Reads the updates waiting for the bot and keeps the owner's own.
std::optional<Bot> bot_pull(Service& s, const Account& a, const Connector& c, std::string& error) {
  // Works in four steps: load the state, ask Telegram without the lock, sort the updates in
  // memory, then write messages and state in one transaction. A return before the commit leaves
  // the stored offset where it was, so the same updates come again at the next pull.
  std::optional<Bot> bot;
  {
    auto lock = s.db->lock();
    bot = bot_of(s, a.id);
  }
  error = "Сначала подключи бота.";
  if (!bot) return std::nullopt;
  json& st = bot->state;
  // Sending an offset tells Telegram that the updates before it may be forgotten. The offset sent
  // is the stored one, so only updates whose messages are already in the database are given up. A
  // timeout of 0 returns at once with what is waiting.
  auto updates = bot_call(c, st["access"], "getUpdates",
                          {{"offset", st.value("offset", int64_t(0))},
                           {"timeout", 0},
                           {"limit", 100},
                           {"allowed_updates", {"message", "business_connection", "business_message"}}},
                          error);
  if (!updates) return std::nullopt;
  if (!updates->is_array()) {
    error = "Telegram прислал повреждённый ответ.";
    return std::nullopt;
  }
  std::vector<std::tuple<int64_t, std::string, int64_t, json>> keep;  // update, kind, date, item
  int64_t offset = st.value("offset", int64_t(0));
  auto owners = [&](const json& b) {
    // False while no owner is bound, since `user` is then 0.
    return st.value("user", int64_t(0)) && id_of(b.value("user", json::object()), "id") == st["user"].get<int64_t>() &&
           b.contains("id") && b["id"].is_string();
  };
  auto keep_business = [&](const json& b) {
    bool reply = b.value("can_reply", false);
    // When the `rights` object is there it decides, even against can_reply on the outer level.
    // Only one business connection is kept; a later one replaces it.
    if (b.contains("rights") && b["rights"].is_object()) reply = b["rights"].value("can_reply", false);
    st["business"] = {{"id", b["id"]}, {"can_reply", reply}, {"enabled", b.value("is_enabled", false)}};
  };
  // Connections made before the bot was bound never came as updates: they are looked up once
  // per pull, and kept only when they are the owner's.
  std::vector<std::string> looked_up;
  for (auto& u : *updates) {
    int64_t id = id_of(u, "update_id");
    // An update without a number could not be confirmed through the offset, so it is passed over.
    if (!id) continue;
    if (u.contains("business_message") && u["business_message"].is_object() && st.value("user", int64_t(0))) {
      const json& m = u["business_message"];
      const json& b = st.value("business", json::object());
      const json& cid = m.value("business_connection_id", json());
      bool known = b.is_object() && b.contains("id") && cid == b["id"];
      std::string wanted = cid.is_string() ? cid.get<std::string>() : "";
      // Each unknown connection is asked about once per pull, however many messages it brought;
      // failures are remembered as well. Since the list starts empty, the next pull asks again.
      if (!known && !wanted.empty() && wanted.size() <= 200 &&
          std::find(looked_up.begin(), looked_up.end(), wanted) == looked_up.end()) {
        looked_up.push_back(wanted);
        bool answered = false;
        std::string why;
        auto found =
            bot_call(c, st["access"], "getBusinessConnection", {{"business_connection_id", wanted}}, why, &answered);
        // Telegram out of reach: this update and the later ones wait for the next pull.
        if (!found && !answered) break;
        if (found && found->is_object() && owners(*found) && (*found)["id"] == cid) keep_business(*found);
      }
    }
    // Telegram expects the first update still wanted, so after 41 this becomes 42. It stands after
    // the look-up, because the break there must leave the update unconfirmed, and before the
    // sorting below, so that updates ignored there do not come back.
    offset = std::max(offset, id + 1);
    if (u.contains("message") && u["message"].is_object()) {
      const json& m = u["message"];
      const json chat = m.value("chat", json::object());
      if (chat.value("type", "") != "private" || !m.contains("text") || !m["text"].is_string()) continue;
      std::string t = m["text"];
      int64_t from = id_of(m.value("from", json::object()), "id");
      if (!st.value("user", int64_t(0))) {
        // Binding: the start code of this link, before it runs out.
        std::string code = st.value("code", "");
        // The first sender of the right code in a private chat becomes the owner. Erasing the code
        // then keeps the same link from binding anyone else. Other messages that arrive before
        // binding are not kept.
        if (!code.empty() && t == "/start " + code && now_ms() <= st.value("code_expires", int64_t(0)) && from) {
          st["chat"] = id_of(chat, "id");
          st["user"] = from;
          st.erase("code");
          bot->active = true;
        }
      } else if (from == st["user"].get<int64_t>() && t.rfind("/start", 0) != 0) {
        // Telegram gives dates in seconds, while the table and `day` use milliseconds.
        keep.emplace_back(id, "note", id_of(m, "date") * 1000, json{{"text", text::cut(t, 4096)}});
      }
    } else if (u.contains("business_connection") && u["business_connection"].is_object()) {
      const json& b = u["business_connection"];
      if (!owners(b)) continue;
      keep_business(b);
    } else if (u.contains("business_message") && u["business_message"].is_object()) {
      const json& m = u["business_message"];
      // Read from the state again, not taken from the look-up above, so a connection found a
      // moment ago already lets its first message through.
      const json& b = st.value("business", json::object());
      if (!b.is_object() || !b.contains("id") || m.value("business_connection_id", json()) != b["id"]) continue;
      const json from = m.value("from", json::object());
      // The owner's own messages in these chats are not incoming.
      if (id_of(from, "id") == st["user"].get<int64_t>() || !m.contains("text") || !m["text"].is_string()) continue;
      // `chat` and `message` are kept beside the visible text because sendReply needs them to
      // address the answer.
      keep.emplace_back(id, "inbox", id_of(m, "date") * 1000,
                        json{{"chat", id_of(m.value("chat", json::object()), "id")},
                             {"message", id_of(m, "message_id")},
                             {"name", person(from)},
                             {"chat_name", person(m.value("chat", json::object()))},
                             {"text", text::cut(m["text"].get<std::string>(), 4096)}});
    }
  }
  // Stored even if no message was kept, or the ignored updates would be fetched again each time.
  st["offset"] = offset;
  auto lock = s.db->lock();
  Transaction tx(*s.db);
  // Another connect since the pull started replaced the bot: its updates are not this one's.
  auto now = bot_of(s, a.id);
  if (!now || now->state.value("access", "") != st.value("access", "")) {
    error = "Бот переподключён. Повтори попытку.";
    return std::nullopt;
  }
  for (auto& [id, kind, date, item] : keep) {
    auto sealed = vault::seal(s, a.id, item.dump());
    if (!sealed) continue;
    // An update may be read twice, for instance by two pulls at the same time; the conflict clause
    // keeps the first copy.
    s.db->query(
            "INSERT INTO bot_messages(account, update_id, kind, date, item) VALUES(?, ?, ?, ?, ?) ON CONFLICT DO "
            "NOTHING")
        .with(a.id, id, kind, date)
        .blob(*sealed)
        .run();
  }
  // Removes what is older than a day and also what is not among the account's 200 highest update
  // numbers, so a busy chat cannot fill the table within the day.
  s.db->query(
          "DELETE FROM bot_messages WHERE account = ? AND (date < ? OR update_id NOT IN (SELECT update_id FROM "
          "bot_messages WHERE account = ? ORDER BY update_id DESC LIMIT ?))")
      .with(a.id, now_ms() - day, a.id, int64_t(kept_max))
      .run();
  // The new offset is committed together with the messages it covers. Saved on its own first, a
  // failure afterwards would lose them, as Telegram would not send them again.
  if (!store_bot(s, a.id, st, bot->active) || !tx.commit()) {
    error = says::not_saved;
    return std::nullopt;
  }
  return bot;
}

// The kept messages of one kind from the last day, newest first.
std::vector<std::pair<int64_t, json>> kept(Service& s, int64_t account, const std::string& kind) {
  // Takes the lock itself, and its callers hold none. Returns at most 50 pairs of update number
  // and message; the number serves as the key the page sends back. Rows whose seal does not open
  // are skipped.
  std::vector<std::pair<int64_t, json>> out;
  auto lock = s.db->lock();
  auto q = s.db->query(
                   "SELECT update_id, item, date FROM bot_messages WHERE account = ? AND kind = ? AND date >= ? "
                   "ORDER BY date DESC, update_id DESC LIMIT 50")
               .with(account, kind, now_ms() - day);
  while (q.row()) {
    auto plain = vault::open(s, account, q.text(1));
    json j = plain ? json::parse(*plain, nullptr, false) : json();
    if (!j.is_object()) continue;
    // The date lives in a column and not in the sealed item, so it is put back here for callers
    // such as the "read" branch.
    j["date"] = q.integer(2);
    out.emplace_back(q.integer(0), j);
  }
  return out;
}

bool may_reply(const Bot& b) {
  const json& biz = b.state.value("business", json::object());
  // With no business connection stored both values read as false, so replying is off by default.
  return biz.is_object() && biz.value("can_reply", false) && biz.value("enabled", false);
}

std::optional<std::pair<int64_t, json>> inbox_item(Service& s, int64_t account, const json& key) {
  if (!key.is_string()) return std::nullopt;
  // The keys are compared as texts, so "012" or "12x" finds nothing and no number has to be
  // parsed. The search covers just what kept returns, so a reply can be aimed only at a recent
  // message of this account.
  for (auto& item : kept(s, account, "inbox"))
    if (std::to_string(item.first) == key.get<std::string>()) return item;
  return std::nullopt;
}

std::optional<std::string> reply_text(const json& body, std::string& out) {
  if (!body.contains("text") || !body["text"].is_string()) return "Напиши ответ";
  out = body["text"];
  // Line breaks and tabs are allowed in a reply but count as control characters. They become
  // spaces in this copy for the check, while `out` keeps the text as written.
  std::string bare = out;
  for (auto& c : bare)
    if (c == '\n' || c == '\t') c = ' ';
  if (text::blank(out)) return "Напиши ответ";
  if (text::length(out) > 4096) return "Ответ длиннее 4096 знаков";
  if (text::has_control(bare)) return "Ответ содержит недопустимые знаки";
  return std::nullopt;
}

Reply bot_catalog(Service& s, const Account& a, const Connector& c, const std::string& sub, const json& body) {
  if (sub == "connect") return bot_connect(s, a, c, body);
  std::string error;
  if (sub == "verify") {
    // This pull is what completes the binding: pressing «Старт» only leaves a message with
    // Telegram, and it is read here.
    auto bot = bot_pull(s, a, c, error);
    if (!bot) return fail(403, "Вход не завершён. " + error);
    if (!bot->active) return fail(403, "Вход не завершён. Открой бота и нажми «Старт».");
    return ok({{"ok", true}});
  }
  // Sub-actions other than connect and verify begin with a pull, so they work on fresh messages
  // and permissions.
  auto bot = bot_pull(s, a, c, error);
  // Told apart by the text itself: the sentence must stay letter for letter the same as in
  // bot_pull, or a bot that is not connected would answer 502 instead of 403.
  if (!bot) return fail(error == "Сначала подключи бота." ? 403 : 502, error);
  if (!bot->active) return fail(403, "Сначала подключи бота.");
  if (sub == "inbox") {
    json items = json::array();
    for (auto& [id, item] : kept(s, a.id, "inbox"))
      items.push_back(
          {{"key", std::to_string(id)}, {"name", item.value("name", "")}, {"text", item.value("text", "")}});
    return ok({{"items", items}, {"canReply", may_reply(*bot)}});
  }
  if (sub == "read") {
    json notes = json::array();
    for (auto& [id, item] : kept(s, a.id, "note"))
      notes.push_back({{"date", iso_time(item["date"])}, {"text", item["text"]}});
    return ok(
        {{"text", notes.empty() ? std::string("Заметок за последние сутки нет.") : json{{"items", notes}}.dump(2)}});
  }
  if (sub == "search") {
    if (!body.contains("term") || !body["term"].is_string()) return fail(400, "Неверное поле «term»");
    std::string term = text::lower(text::trim(body["term"].get<std::string>()));
    if (term.empty() || text::length(term) > 200) return fail(400, "Неверное поле «term»");
    json results = json::array();
    // Notes come first, then incoming messages. Both sides are lowered for the comparison, and the
    // result shows the text as received, cut to 300.
    for (const char* kind : {"note", "inbox"})
      for (auto& [id, item] : kept(s, a.id, kind)) {
        std::string t = item.value("text", "");
        if (text::lower(t).find(term) == std::string::npos) continue;
        bool note = std::string(kind) == "note";
        results.push_back({{"title", note ? std::string("Заметка") : item.value("name", "")},
                           {"href", note ? "https://t.me/" + encode(bot->state.value("bot", "")) : std::string()},
                           {"desc", text::cut(t, 300)}});
      }
    return ok({{"results", results}});
  }
  if (sub == "previewReply" || sub == "sendReply") {
    if (!may_reply(*bot)) return fail(403, "Доступно только чтение");
    std::string reply;
    if (auto bad = reply_text(body, reply)) return fail(400, *bad);
    auto item = inbox_item(s, a.id, body.value("key", json()));
    if (!item) return fail(404, "Сообщение не найдено. Обнови входящие.");
    // Preview and sending build these arguments with the same code, so equality with the stored
    // ones means the same message and the same text.
    json args = {{"key", std::to_string(item->first)}, {"text", reply}};
    if (sub == "previewReply") {
      std::string token = random_text(32);
      auto lock = s.db->lock();
      s.db->query("DELETE FROM tickets WHERE expires < ? OR used = 1").with(now_ms()).run();
      // Uses the same table as prepare; the service name and the tool "reply" keep these tickets
      // apart from those of other services.
      if (!s.db->query("INSERT INTO tickets(ticket, account, service, tool, args, expires) VALUES(?, ?, ?, ?, ?, ?)")
               .blob(auth::token_hash(token))
               .with(a.id, telegram, "reply", args.dump(), now_ms() + ticket_life)
               .run())
        return fail(500, says::not_saved);
      return ok(
          {{"token", token}, {"name", item->second.value("name", "")}, {"chat", item->second.value("chat_name", "")}});
    }
    if (!body.contains("token") || !body["token"].is_string() ||
        body["token"].get_ref<const std::string&>().size() > 100)
      return fail(403, "Ответ не подтверждён. Проверь его заново.");
    std::string hash = auth::token_hash(body["token"].get<std::string>());
    {
      auto lock = s.db->lock();
      auto q = s.db->query(
                       "SELECT args FROM tickets WHERE ticket = ? AND account = ? AND service = ? AND tool = 'reply' "
                       "AND used = 0 AND expires >= ?")
                   .blob(hash)
                   .with(a.id, telegram, now_ms());
      if (!q.row()) return fail(403, "Ответ не подтверждён. Проверь его заново.");
      bool same = json::parse(q.text(0), nullptr, false) == args;
      // Spent before sending, and by a changed text too: one check sends at most one reply.
      if (!s.db->query("UPDATE tickets SET used = 1 WHERE ticket = ? AND used = 0").blob(hash).run() ||
          s.db->changes() != 1)
        return fail(403, "Ответ не подтверждён. Проверь его заново.");
      if (!same) return fail(409, "Ответ изменился после проверки. Проверь его заново.");
    }
    const json& biz = bot->state["business"];
    // The chat and message numbers come from the stored message, and the connection from the state
    // just pulled; the request itself supplies nothing but the key and the text.
    auto sent = bot_call(c, bot->state["access"], "sendMessage",
                         {{"business_connection_id", biz["id"]},
                          {"chat_id", item->second.value("chat", int64_t(0))},
                          {"text", reply},
                          {"reply_parameters", {{"message_id", item->second.value("message", int64_t(0))}}}},
                         error);
    // The token is already spent, and a lost answer may hide a delivered message, so the user is
    // asked to look in the chat first.
    if (!sent) return fail(502, error + " Проверь чат в Telegram перед повтором.");
    return ok({{"sent", true}});
  }
  // The bot's abilities are the sub-actions above, so there are no catalogue actions to list.
  if (sub == "tools") return ok({{"tools", json::array()}, {"host", host_of(c.base)}});
  return fail(404, says::unknown_action);
}

}  // namespace

std::optional<platform::Failure> check(const std::string& where, const json& integrations) {
  auto bad = [&](const std::string& what) {
    return platform::Failure{"tavi-service: " + where + ": integrations." + what};
  };
  if (!integrations.is_object()) return bad(" не объект");
  for (auto& [k, v] : integrations.items()) {
    // An empty origin is allowed and means not set; public_origin then falls back on the address
    // given by set_origin.
    if (k == "origin" && v.is_string() && (v.get<std::string>().empty() || web_address(v))) continue;
    if (k == "connectors" && v.is_object()) continue;
    return bad(k + ": неизвестный ключ или неверное значение");
  }
  // The merged descriptions are checked, because the settings may hold just one changed field that
  // makes sense only together with the built-in rest. The first problem found is returned.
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
  // The order of the branches matters: list needs no service name, favorite and disconnect work by
  // name alone, and everything after them needs a configured service. A link can thus still be
  // removed after its service has been switched off in the settings.
  std::string sub = body.value("action", "");
  if (sub == "list") return list(s, a);
  auto name = name_of(body);
  if (!name) return fail(400, "Неверное поле «service»");
  if (sub == "favorite") {
    if (!body.contains("value") || !body["value"].is_boolean()) return fail(400, "Неверное поле «value»");
    auto lock = s.db->lock();
    // A favourite may be marked without any link; the row is then created with the columns not
    // named here left at their defaults.
    if (!s.db->query("INSERT INTO connections(account, service, favorite, updated) VALUES(?1, ?2, ?3, ?4) "
                     "ON CONFLICT(account, service) DO UPDATE SET favorite = ?3, updated = ?4")
             .with(a.id, *name, body["value"].get<bool>(), now_ms())
             .run())
      return fail(500, says::not_saved);
    return ok({{"ok", true}});
  }
  if (sub == "disconnect") {
    auto lock = s.db->lock();
    // Open consents and tickets go together with the link, so a sign-in or an action started
    // earlier cannot carry on after it. The favourite mark is lost as well, being part of the same
    // row.
    Transaction tx(*s.db);
    if (!s.db->query("DELETE FROM connections WHERE account = ? AND service = ?").with(a.id, *name).run() ||
        !s.db->query("DELETE FROM consents WHERE account = ? AND service = ?").with(a.id, *name).run() ||
        !s.db->query("DELETE FROM tickets WHERE account = ? AND service = ?").with(a.id, *name).run() ||
        (*name == telegram && !s.db->query("DELETE FROM bot_messages WHERE account = ?").with(a.id).run()) ||
        !tx.commit())
      return fail(500, says::not_saved);
    return ok({{"ok", true}});
  }
  auto c = configured(s, *name);
  if (!c) return fail(404, "Вход через " + *name + " ещё не настроен со стороны Тави");
  if (c->name == telegram) return bot_catalog(s, a, *c, sub, body);
  if (sub == "read" || sub == "search") return fail(404, "Для " + c->name + " это действие не настроено");
  if (sub == "inbox" || sub == "previewReply" || sub == "sendReply")
    return fail(404, "Входящие есть только у Telegram");
  if (sub == "connect") return connect(s, a, *c, body);
  if (sub == "verify") {
    std::string error;
    // For OAuth this also renews a token near its end. For other key services it shows merely that
    // a key is stored; mail is checked with a real login below.
    auto secret = usable(s, a, *c, error);
    if (!secret) return fail(403, "Вход не завершён. " + error);
    if (mail_base(c->base))
      if (auto f = imap::check(mail_login(*c, *secret)); f != imap::Fault::none)
        return fail(f == imap::Fault::refused ? 403 : 502, mail_fault(f));
    return ok({{"ok", true}});
  }
  if (sub == "tools") {
    {
      auto lock = s.db->lock();
      if (!secret_of(s, a.id, c->name)) return fail(403, "Сначала подключи " + c->name + ".");
    }
    json tools = json::array();
    for (auto& action : c->actions) tools.push_back(tool_of(action));
    // `api` is the name to display when it is given; otherwise the host is cut out of `base`.
    return ok({{"tools", tools}, {"host", c->api.empty() ? host_of(c->base) : c->api}});
  }
  if (sub == "prepare") return prepare(s, a, *c, body);
  if (sub == "execute") return execute(s, a, *c, body);
  return fail(404, says::unknown_action);
}

Reply rehearse(Service& s, const json& body) {
  auto name = name_of(body);
  if (!name) return fail(400, "Неверное поле «service»");
  json all = merged(integrations_of(s));
  // A service absent from the settings is described from the built-in table, so its tools can be
  // tried before it is switched on. An unknown name gives null and so an empty list. No account,
  // secret or outside call is involved.
  json described = all.contains(*name) ? all[*name] : json::parse(builtin).value(*name, json());
  Connector c;
  json tools = json::array();
  if (described.is_object() && !read_connector(*name, described, c))
    for (auto& action : c.actions) tools.push_back(tool_of(action));
  return ok({{"tools", tools}, {"host", "Тест · только в этой вкладке"}});
}

// Turns the state from connect into the provider's address, for the same signed-in account only.
// The consent is not used up here, so the start address can be opened again until it expires;
// finish is what spends it.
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
  // The service may have been switched off since connect, in which case there is nowhere to send
  // the browser.
  auto c = configured(s, service);
  if (!c) return std::nullopt;
  return authorize_address(*c, public_origin(s), state, verifier);
}

// Takes the browser back from the provider. None means the state is unknown, expired, already used
// or another account's, or that its verifier could not be opened. Once the consent has been
// accepted the result is an address in the app, ending in "ok" or "cancelled".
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
    // Opened before the row is deleted but judged after it, so a consent whose verifier does not
    // open is removed too.
    auto v = vault::open(s, account, q.text(2));
    // One way back per consent, even when two arrive at two processes at once.
    if (!s.db->query("DELETE FROM consents WHERE state = ?").blob(hash).run() || s.db->changes() != 1)
      return std::nullopt;
    if (!v) return std::nullopt;
    verifier = *v;
  }
  // Service names hold spaces and Cyrillic letters, so they are encoded: "Google Docs" becomes
  // Google%20Docs.
  std::string back = "/app.html?service=" + encode(service) + "&consent=";
  auto c = configured(s, service);
  // The consent is spent by now, so after a refusal at the provider the user starts again from
  // connect.
  if (!c || !error.empty() || code.empty() || code.size() > 2048) return back + "cancelled";
  // redirect_uri must repeat the one sent by authorize_address, and the verifier must match the
  // challenge given there, or the provider refuses the code.
  auto secret = token_call(*c,
                           {{"grant_type", "authorization_code"},
                            {"code", code},
                            {"redirect_uri", public_origin(s) + "/connect/callback"},
                            {"code_verifier", verifier}},
                           "");
  if (!secret) return back + "cancelled";
  auto lock = s.db->lock();
  // This is the step that makes the link active and clears its pending mark.
  if (!store_secret(s, account, service, *secret)) return back + "cancelled";
  return back + "ok";
}

}  // namespace service::connectors
