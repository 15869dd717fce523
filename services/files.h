#pragma once
// The quick panel's commands on local files and applications: `locate` finds them by name,
// `operate` acts on one of the paths the latest `locate` returned, `launch_known` starts one
// of three built-in programs.
#include <cstddef>
#include <string>
#include <vector>

#include "services/command.h"

namespace files {

command::Answer locate(command::Context& app, const command::Caller& caller, const command::json& args);
command::Answer operate(command::Context& app, const command::Caller& caller, const command::json& args);
command::Answer launch_known(command::Context& app, const command::Caller& caller, const command::json& args);

// How many paths the latest successful `locate` left to act on.
std::size_t remembered_count();
// Whether the latest search found this file (not an application), exactly as written.
bool remembered_document(const std::string& path);

// The folders a search covers: the user's own folders, or those of the desktop entries.
// A found path is acted on only while it still lies beneath one of them.
std::vector<std::string> search_roots(platform::Desktop& desktop, bool apps);

}  // namespace files
