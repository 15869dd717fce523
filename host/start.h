#pragma once
// The companion's start as the platform's entry point drives it: the static context first,
// then, once the platform has its shell and desktop, the application and the window set.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/assets.h"
#include "host/config.h"
#include "platform/desktop.h"
#include "platform/shell.h"

namespace host {

struct Start {
  config::Settings settings;
  std::unordered_map<std::string_view, const assets::Asset*> pages;
};

// Reads the settings and indexes the embedded pages on a thread with an 8 MiB stack; a
// failure ends the process.
Start prepare();

// The embedded page at a path ("/index.html"), or false when there is none.
bool page(const Start& start, const std::string& path, std::string_view& mime, std::string_view& bytes);

// Builds the application and the window set and opens the test control when asked; the
// caller then runs the shell's main loop. A failure ends the process.
void run(platform::Shell& shell, platform::Desktop& desktop, const Start& start, std::vector<std::string> args);

}  // namespace host
