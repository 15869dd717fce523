#pragma once
// What a command body is given and what it answers: the words the host's command table and
// the native services share. The services see the host through this and nothing else.
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/desktop.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace command {

using nlohmann::json;
using Answer = platform::Result<json>;

// The window labels.
inline constexpr const char* MASCOT = "mascot";
inline constexpr const char* MAIN = "main";
inline constexpr const char* QUICK = "quick";
inline constexpr const char* STUDIO = "appearance";

// Who called: the window and the top-level address it showed when the call arrived.
struct Caller {
  std::string label;
  std::string url;
};

enum class Page { any, local_quick, local_main };
enum class Arg { string, boolean, number, any, string_or_null, u32_list_or_null, boolean_or_null };

struct Param {
  const char* key;
  Arg type;
};

// What a call from the wrong window gets.
struct Refusal {
  enum Kind { null, no, error } kind;
  const char* text = "";
};

inline constexpr const char* default_service_origin = "http://127.0.0.1:8787";
inline constexpr const char* default_search_page = "https://yandex.ru/search/";

// The user's settings.
struct Settings {
  std::string service_origin = default_service_origin;  // scheme://host[:port], no slash
  std::string search_page = default_search_page;
};

// Threads and time, so tests can run timers by hand.
struct Runtime {
  // Starts a background thread; false when it could not be started.
  std::function<bool(std::function<void()>)> spawn;
  // Runs a task on the small worker pool (asynchronous command bodies, disk, children).
  std::function<void(std::function<void()>)> blocking;
  // Runs a task that may wait long (a slow server, a dialog the user keeps open).
  std::function<void(std::function<void()>)> waiting;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::uint64_t()> now_ms;  // steady clock
};

// What a body may reach: the shell, the desktop, the settings, threads and time, and the one
// window operation the services ask of the host.
struct Context {
  platform::Shell& shell;
  platform::Desktop& desktop;
  Settings settings;
  Runtime rt;
  std::function<void()> open_quick;   // the quick panel shown beside the mascot, as a click does
  std::function<void()> focus_quick;  // the quick panel shown where it is, with its window and field focused
};

using Body = Answer (*)(Context& context, const Caller& caller, const json& args);

// A JSON value as a literal that any JavaScript parser reads back as the same value.
std::string js_literal(const json& value);

}  // namespace command
