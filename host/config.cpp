/*
 * Builds the settings in layers: compiled-in defaults, then the JSON file, then the environment.
 * Both later layers go through the same two setters, which validate a value and either store it or
 * add a warning and leave the current one. Loading therefore always yields a usable result, and
 * the caller decides how to show the warnings.
 */
#include "host/config.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/url.h"

namespace config {

std::string settings_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // An empty variable counts as unset, which avoids a path starting at the file system root.
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/tavi/settings.json";
}

// An address with a user name or password is refused rather than trimmed. The empty result is what
// `set_origin` takes as a rejection.
std::string origin_of(const std::string& address) {
  auto u = url::parse(address);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty() || u->has_userinfo) return "";
  return url::origin(*u);
}

namespace {

void set_origin(Settings& s, const std::string& value, const std::string& from, std::vector<std::string>& warnings) {
  std::string o = origin_of(value);
  if (o.empty()) {
    warnings.push_back("tavi: service_origin «" + value + "» из " + from + " не адрес http(s); используется " +
                       s.service_origin);
    return;
  }
  // The comparison is by exact text, so even a dropped trailing slash adds a warning, although the
  // shortened value is still used.
  if (o != value) warnings.push_back("tavi: service_origin «" + value + "» из " + from + " сокращён до " + o);
  s.service_origin = o;
}

// Unlike the service origin, the address is kept whole, with its path and query, and plain http is
// refused.
void set_search(Settings& s, const std::string& value, const std::string& from, std::vector<std::string>& warnings) {
  auto u = url::parse(value);
  if (!u || u->scheme != "https" || u->host.empty()) {
    warnings.push_back("tavi: search_page «" + value + "» из " + from + " не адрес https; используется " +
                       s.search_page);
    return;
  }
  s.search_page = value;
}

}  // namespace

Settings load_settings(const std::string& path, std::vector<std::string>& warnings) {
  Settings s;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      warnings.push_back("tavi: файл настроек " + path + " повреждён; используются значения по умолчанию");
    } else {
      // Keys are handled separately, so a bad value for one does not discard the other.
      for (const char* key : {"service_origin", "search_page"}) {
        if (!j.contains(key)) continue;
        if (!j[key].is_string()) {
          warnings.push_back(std::string("tavi: ") + key + " в " + path +
                             " не строка; используется значение по умолчанию");
          continue;
        }
        std::string v = j[key];
        if (std::string(key) == "service_origin") set_origin(s, v, path, warnings);
        else set_search(s, v, path, warnings);
      }
    }
  }
  // Running after the file lets the environment win. A rejected variable leaves the file's value
  // in place, not the default, because the setters fall back to what `s` already holds.
  if (const char* v = std::getenv("service_origin"); v && *v) set_origin(s, v, "окружения", warnings);
  if (const char* v = std::getenv("search_page"); v && *v) set_search(s, v, "окружения", warnings);
  return s;
}

}  // namespace config
