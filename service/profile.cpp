/*
 * Builds a default profile, rebuilds a submitted one from checked fields, and lays one device's
 * edit over the stored copy. normalise_profile starts from the defaults and copies over what
 * passes its checks, so unknown keys fall away. merge_profile compares next with previous field by
 * field and writes the differences onto stored, going down to single tasks through merge_tasks.
 * The merge does no checking of its own, and nothing is kept between calls.
 */
#include "service/profile.h"

#include <cmath>
#include <map>
#include <set>

#include "service/text.h"

namespace service {

using json = nlohmann::json;

namespace {

// merge_profile walks this list, so a field missing from it would keep its stored value when a
// device changes it. A new profile field needs an entry here as well as a check in
// normalise_profile.
const char* const fields[] = {"enabled", "auto", "memory", "tasks", "daily", "time", "goals", "tone", "hideIdeas"};

platform::Failure wrong(const char* field) {
  return platform::Failure{std::string("Профиль не сохранён: неверное поле «") + field + "»"};
}

// The length is tested first, so the fixed indexes stay in range. 23:59 passes, 24:00 fails on 24
// < 24, and 12:60 fails because '6' < '6' is false.
bool valid_time(const std::string& t) {
  return t.size() == 5 && t[2] == ':' && isdigit((unsigned char)t[0]) && isdigit((unsigned char)t[1]) &&
         isdigit((unsigned char)t[3]) && isdigit((unsigned char)t[4]) && (t[0] - '0') * 10 + (t[1] - '0') < 24 &&
         t[3] < '6';
}

// A list of {title, done} items with titles of at most `title_max` characters; tasks also
// carry `at`.
std::optional<json> items(const json& list, size_t max, size_t title_max, bool timed) {
  if (!list.is_array() || list.size() > max) return std::nullopt;
  json out = json::array();
  for (auto& item : list) {
    if (!item.is_object() || !item.contains("title") || !item["title"].is_string()) return std::nullopt;
    std::string title = item["title"];
    if (text::length(title) > title_max) return std::nullopt;
    json done = item.value("done", json(false));
    if (!done.is_boolean()) return std::nullopt;
    json row = {{"title", title}};
    if (timed && item.contains("id")) {
      const json& id = item["id"];
      if (!id.is_string() || id.get_ref<const std::string&>().empty() || id.get_ref<const std::string&>().size() > 64)
        return std::nullopt;
      row["id"] = id;
    }
    if (timed) {
      // A missing time becomes null and fails the number test, so a timed item must carry one.
      const json& at = item.value("at", json());
      if (!at.is_number() || !std::isfinite(at.get<double>()) || at.get<double>() < 0) return std::nullopt;
      row["at"] = int64_t(std::llround(at.get<double>()));
    }
    row["done"] = done;
    out.push_back(row);
  }
  return out;
}

// A task is known by its id; one written before tasks had ids, by its time and title.
std::string task_key(const json& t) {
  if (t.contains("id")) return "id:" + t["id"].get<std::string>();
  return "at:" + std::to_string(t.value("at", int64_t(0))) + ":" + t.value("title", std::string());
}

// The tasks as this device changed them from `previous`, laid over the stored ones: a task
// added or changed on another device since then stays, one this device removed goes, and one
// both touched takes this device's version.
json merge_tasks(const json& stored, const json& next, const json& previous) {
  std::map<std::string, const json*> mine, before;
  for (auto& t : next) mine[task_key(t)] = &t;
  for (auto& t : previous) before[task_key(t)] = &t;
  // Needs a key that is in mine, as both calls below ensure: mine[k] would otherwise insert a null
  // pointer and dereference it.
  auto changed_here = [&](const std::string& k) {
    auto b = before.find(k);
    return b == before.end() || *b->second != *mine[k];
  };
  // With A and B in previous, A and C in next, and A, B and D in stored, the result is A, D, C: B
  // was removed here, D came from another device, and C is new here.
  json out = json::array();
  std::set<std::string> placed;
  for (auto& t : stored) {
    std::string k = task_key(t);
    if (!placed.insert(k).second) continue;
    if (mine.count(k)) out.push_back(changed_here(k) ? *mine[k] : t);
    else if (!before.count(k)) out.push_back(t);
  }
  for (auto& t : next) {
    std::string k = task_key(t);
    // Gone from the store although this device had it: removed elsewhere, unless changed here.
    if (placed.count(k) || (before.count(k) && !changed_here(k))) continue;
    placed.insert(k);
    out.push_back(t);
  }
  return out;
}

}  // namespace

json default_profile() {
  return {{"enabled", false},       {"auto", false},  {"memory", ""},
          {"tasks", json::array()}, {"daily", false}, {"time", "09:00"}};
}

platform::Result<json> normalise_profile(const json& given) {
  if (!given.is_object()) return platform::Failure{"Профиль не сохранён: нужен объект"};
  json p = default_profile();
  for (const char* flag : {"enabled", "auto", "daily", "hideIdeas"}) {
    if (!given.contains(flag)) continue;
    if (!given[flag].is_boolean()) return wrong(flag);
    p[flag] = given[flag];
  }
  if (given.contains("memory")) {
    if (!given["memory"].is_string()) return wrong("memory");
    if (text::length(given["memory"].get_ref<const std::string&>()) > 2000)
      return platform::Failure{"Пожелания — не длиннее 2000 знаков"};
    p["memory"] = given["memory"];
  }
  if (given.contains("time")) {
    if (!given["time"].is_string() || !valid_time(given["time"])) return wrong("time");
    p["time"] = given["time"];
  }
  if (given.contains("tasks")) {
    auto t = items(given["tasks"], 500, 140, true);
    if (!t) return wrong("tasks");
    p["tasks"] = *t;
  }
  if (given.contains("goals")) {
    auto g = items(given["goals"], 20, 120, false);
    if (!g) return wrong("goals");
    p["goals"] = *g;
  }
  if (given.contains("tone")) {
    const json& tone = given["tone"];
    if (!tone.is_array() || tone.size() != 5) return wrong("tone");
    for (auto& v : tone)
      if (!v.is_number_integer() || v.get<int>() < 0 || v.get<int>() > 2) return wrong("tone");
    p["tone"] = tone;
  }
  // Comes after both flags are read: enabled false with auto true ends with auto false.
  if (!p["enabled"].get<bool>()) p["auto"] = false;
  return p;
}

json merge_profile(const json& stored, const json& next, const json* previous) {
  if (!previous) return next;
  json out = stored;
  for (const char* f : fields) {
    bool in_next = next.contains(f), in_previous = previous->contains(f);
    // When presence matches and next has the field, previous has it too, so both lookups hit
    // existing keys, as operator[] on a const json requires.
    bool changed = in_next != in_previous || (in_next && next[f] != (*previous)[f]);
    if (!changed) continue;
    if (std::string(f) == "tasks" && in_next && in_previous && stored.contains(f) && stored[f].is_array())
      out[f] = merge_tasks(stored[f], next[f], (*previous)[f]);
    else if (in_next) out[f] = next[f];
    else out.erase(f);
  }
  // One device may turn enabled off while another turns auto on; merging by field would keep both
  // changes, so the rule is applied again to the result.
  if (!out.value("enabled", false)) out["auto"] = false;
  return out;
}

}  // namespace service
