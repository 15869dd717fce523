/*
 * Answers a web search with a short list of title, snippet and address rows, taken from a queue
 * when scripted or from an HTTP search endpoint otherwise. lookup refuses when no kind is set,
 * then picks the source; both paths pass their results through search_rows, so the same filtering
 * and limits hold for either. The queue is shared between add_rows and lookup under the mutex,
 * while each call to searx makes its own client.
 */
#include "service/search.h"

#include <httplib.h>

#include <cctype>
#include <iostream>

#include "service/text.h"

namespace service {

namespace {

constexpr std::size_t rows_max = 8;
constexpr std::size_t title_max = 200;     // characters
constexpr std::size_t snippet_max = 400;   // characters
constexpr std::size_t address_max = 2048;  // bytes
constexpr std::size_t answer_max = 2 * 1024 * 1024;

const char* const not_set = "Поиск в интернете не настроен на этом сервере.";
const char* const no_answer = "Поиск в интернете не отвечает. Попробуй позже.";
const char* const bad_answer = "Поиск в интернете ответил ошибкой. Попробуй позже.";

// The size tests require something after the scheme, which takes 7 or 8 characters. Refusing
// whitespace also keeps the address on one line.
bool web_address(const std::string& s) {
  if (s.size() > address_max || s.find_first_of(" \t\r\n") != std::string::npos) return false;
  return (s.rfind("http://", 0) == 0 && s.size() > 7) || (s.rfind("https://", 0) == 0 && s.size() > 8);
}

std::string field(const nlohmann::json& row, const char* key, std::size_t limit) {
  if (!row.contains(key) || !row[key].is_string()) return "";
  // One line each: the panel shows a row as title, snippet and address on three lines.
  std::string s = row[key].get<std::string>();
  for (char& ch : s)
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  return text::cut(text::trim(s), limit);
}

}  // namespace

std::string search_path(const std::string& query) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/search?q=";
  // Bytes are encoded one by one, so a UTF-8 letter gives several escapes: "я" is D1 8F and
  // becomes %D1%8F. The unsigned type matters, as a negative char would break both isalnum and the
  // index into hex.
  for (unsigned char ch : query) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') out += char(ch);
    else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out + "&format=json";
}

nlohmann::json search_rows(const nlohmann::json& answer, std::size_t limit) {
  nlohmann::json rows = nlohmann::json::array();
  if (!answer.is_object() || !answer.contains("results") || !answer["results"].is_array()) return rows;
  for (const auto& r : answer["results"]) {
    // Counts accepted rows, so skipped results do not use up the limit: with a limit of 8 and two
    // bad entries among ten, eight rows still come back.
    if (rows.size() >= limit) break;
    if (!r.is_object()) continue;
    std::string url = r.contains("url") && r["url"].is_string() ? r["url"].get<std::string>() : "";
    if (!web_address(url)) continue;
    std::string title = field(r, "title", title_max);
    if (title.empty()) title = text::cut(url, title_max);
    rows.push_back({{"title", title}, {"snippet", field(r, "content", snippet_max)}, {"url", url}});
  }
  return rows;
}

void Search::add_rows(nlohmann::json rows) {
  std::lock_guard<std::mutex> l(mutex_);
  queued_.push_back(std::move(rows));
}

Reply Search::lookup(const std::string& query, const std::string& site) {
  if (settings_.kind.empty()) return fail(501, not_set);
  std::string q = query;
  if (site == "youtube") q += " site:youtube.com";
  else if (site == "rutube") q += " site:rutube.ru";
  if (scripted()) {
    // Only what a test queued: an empty queue finds nothing rather than making rows up.
    nlohmann::json rows = nlohmann::json::array();
    {
      // Each lookup consumes one queued set, in the order added; the query plays no part in the
      // choice.
      std::lock_guard<std::mutex> l(mutex_);
      if (!queued_.empty()) {
        rows = search_rows({{"results", queued_.front()}}, rows_max);
        queued_.pop_front();
      }
    }
    return ok({{"source", settings_.name.empty() ? "Сценарий" : settings_.name}, {"rows", rows}});
  }
  return searx(q);
}

Reply Search::searx(const std::string& query) {
  httplib::Client client(settings_.origin);
  client.set_connection_timeout(5);
  client.set_read_timeout(settings_.timeout);
  // A redirect is therefore seen as a status other than 200 and reported as a bad answer.
  client.set_follow_location(false);
  std::string body;
  bool too_big = false;
  auto res = client.Get(search_path(query), httplib::Headers{{"Accept", "application/json"}},
                        [&](const char* data, std::size_t n) {
                          // Tested before appending, so the body never grows past the limit.
                          // Returning false cancels the transfer and leaves res empty, just like a
                          // network failure; too_big is what tells the two apart below.
                          if (body.size() + n > answer_max) {
                            too_big = true;
                            return false;
                          }
                          body.append(data, n);
                          return true;
                        });
  // The outcome only, never the query.
  auto note = [](const std::string& what) { std::cerr << "tavi-service: поиск: " << what << "\n"; };
  if (!res) {
    note(too_big ? "ответ больше 2 МБ" : httplib::to_string(res.error()));
    return fail(502, too_big ? bad_answer : no_answer);
  }
  if (res->status != 200) {
    note("HTTP " + std::to_string(res->status));
    return fail(502, bad_answer);
  }
  // With exceptions off, broken JSON comes back as a discarded value, which the next test catches.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("results")) {
    note("ответ не JSON поиска");
    return fail(502, bad_answer);
  }
  std::string source = settings_.name;
  // Without a set name the source is the origin after its scheme: for https, "://" is at 5, so the
  // text starts at 8.
  if (source.empty()) source = settings_.origin.substr(settings_.origin.find("://") + 3);
  return ok({{"source", source}, {"rows", search_rows(parsed, rows_max)}});
}

}  // namespace service
