#pragma once
// The service's settings: its settings file, the environment and the command line, in
// rising order of precedence.
#include <map>
#include <string>
#include <vector>

#include "platform/result.h"

namespace service {

// Where a language model is reached.
struct Backend {
  std::string kind;    // "openai" (Chat Completions) or "scripted"
  std::string base;    // http(s)://host[:port][/path], for "openai"
  std::string key;     // read from the environment variable the settings name; never stored
  int timeout = 110;   // seconds with no byte from the backend; below the companion's own 125 s limit
  int max_tokens = 0;  // 0: the server's default
  bool stream = true;  // ask for the answer as server-sent events
};

// One catalogue index served by a backend.
struct Model {
  int index = 0;
  std::string backend;
  std::string id;  // the model id the backend knows; also the slot id the client sees
  bool vision = false;
};

// Where web lookups go: "searxng" (a SearXNG-compatible JSON search at `origin`), "scripted"
// (answers queued by tests), or empty for none.
struct SearchSettings {
  std::string kind;
  std::string origin;  // http(s)://host[:port], for "searxng"
  std::string name;    // the source the panel shows; default the origin's host
  int timeout = 10;    // seconds
};

struct Settings {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string db;             // empty: $XDG_DATA_HOME/tavi/service.db
  std::string data_key_file;  // the key that seals synchronised data; empty: the database path + ".key"
  int threads = 64;
  bool log = false;             // one line per request: method, path, status, time
  bool secure_cookies = false;  // set when the service is reached over https
  bool scripted = false;
  std::vector<std::string> hosts;  // more names the service is reached by (behind a proxy)
  std::map<std::string, Backend> backends;
  std::vector<Model> models;
  SearchSettings search;
  std::string integrations;               // the settings' "integrations" object as JSON text (connectors.h)
  bool metrics = false;                   // GET /healthz and /metrics
  std::vector<std::string> metrics_from;  // addresses besides loopback that may read them
};

inline constexpr int catalogue_size = 36;
// The gateway ids of the catalogue's first 30 indexes, which the scripted backend serves.
extern const char* const catalogue_ids[30];

// $XDG_CONFIG_HOME/tavi/service.json.
std::string default_settings_path();
std::string default_db_path();

// Reads the settings: the file (a missing file is fine), then the environment, then the
// command line (argv without the program name). A malformed file, value or flag fails with a
// message; `help` is set for --help.
platform::Result<Settings> load_settings(const std::vector<std::string>& args, bool& help);

// "HOST:PORT" or "[V6]:PORT".
bool parse_listen(const std::string& text, std::string& host, int& port);

extern const char* const usage;

}  // namespace service
