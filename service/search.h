#pragma once
// The web lookup behind the `memory` action `lookup`: a SearXNG-compatible JSON search
// (GET /search?q=…&format=json at a configured origin), or the scripted backend for tests.
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "service/reply.h"
#include "service/settings.h"

namespace service {

class Search {
 public:
  explicit Search(const SearchSettings& settings) : settings_(settings) {}

  bool scripted() const { return settings_.kind == "scripted"; }

  // {source, rows: [{title, snippet, url}]} for a query, or the failure to show.
  Reply lookup(const std::string& text, const std::string& site);

  // The scripted backend's queue: each entry is the rows of one lookup.
  void add_rows(nlohmann::json rows);

 private:
  Reply searx(const std::string& query);

  SearchSettings settings_;
  std::mutex mutex_;
  std::deque<nlohmann::json> queued_;
};

// At most `limit` clean rows of a SearXNG answer: a title, a snippet and an http(s) address,
// each cut to a sensible length; results without an address are dropped.
nlohmann::json search_rows(const nlohmann::json& answer, std::size_t limit);

// The request path for a query: "/search?q=<percent-encoded>&format=json".
std::string search_path(const std::string& query);

}  // namespace service
