/*
 * Checks how config::load_settings turns a JSON file and an environment variable into a service
 * origin and a search page. Each case writes a temporary file, loads it, then compares both values
 * and the number of warnings. Bad input is expected to give a default or a tidied value plus a
 * warning for each problem, not a failure.
 */
#include "host/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct SettingsFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tavi-settings-" + std::to_string(::getpid()) + ".json");
  // Empty text creates no file, so the loader meets a missing path. The temporary stream closes at
  // the end of its statement, so the text is on disk before the load.
  explicit SettingsFile(const std::string& text) {
    if (!text.empty()) std::ofstream(path) << text;
  }
  ~SettingsFile() { std::filesystem::remove(path); }
};

}  // namespace

TEST(Settings, FallBackToDefaultsWithOneLineForEachProblem) {
  struct Case {
    const char* name;
    const char* text;
    const char* origin;
    const char* search;
    // Warnings expected: the last case has a numeric origin and a plain http search page, hence 2.
    size_t lines;
  } cases[] = {
      {"no file", "", config::default_service_origin, config::default_search_page, 0},
      {"both set", R"({"service_origin":"https://tavi.example","search_page":"https://ya.example/search/"})",
       "https://tavi.example", "https://ya.example/search/", 0},
      {"malformed", "{service_origin:", config::default_service_origin, config::default_search_page, 1},
      {"not an object", "[1,2]", config::default_service_origin, config::default_search_page, 1},
      {"trailing slash", R"({"service_origin":"https://tavi.example/"})", "https://tavi.example",
       config::default_search_page, 1},
      {"a path", R"({"service_origin":"https://tavi.example:8443/app/x"})", "https://tavi.example:8443",
       config::default_search_page, 1},
      {"upper case", R"({"service_origin":"HTTPS://Tavi.Example"})", "https://tavi.example",
       config::default_search_page, 1},
      {"not http", R"({"service_origin":"ftp://tavi.example"})", config::default_service_origin,
       config::default_search_page, 1},
      {"user info", R"({"service_origin":"https://me@tavi.example"})", config::default_service_origin,
       config::default_search_page, 1},
      {"not a string", R"({"service_origin":5,"search_page":"http://plain.example/"})", config::default_service_origin,
       config::default_search_page, 2},
  };
  for (const auto& c : cases) {
    SettingsFile f(c.text);
    std::vector<std::string> warnings;
    auto s = config::load_settings(f.path.string(), warnings);
    EXPECT_EQ(s.service_origin, c.origin) << c.name;
    EXPECT_EQ(s.search_page, c.search) << c.name;
    EXPECT_EQ(warnings.size(), c.lines) << c.name;
  }
}

TEST(Settings, TheEnvironmentOverridesTheFile) {
  SettingsFile f(R"({"service_origin":"https://file.example"})");
  ::setenv("service_origin", "http://127.0.0.1:9000/", 1);
  std::vector<std::string> warnings;
  // The variable belongs to the whole process, so it is unset right after the load, before other
  // tests can see it.
  auto s = config::load_settings(f.path.string(), warnings);
  ::unsetenv("service_origin");
  EXPECT_EQ(s.service_origin, "http://127.0.0.1:9000");
  // The one warning comes from the trailing slash in the variable.
  EXPECT_EQ(warnings.size(), 1u);
}
