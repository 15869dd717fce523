#pragma once
// Child processes: found on the search path, started without a shell, fed on standard input.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

std::optional<std::string> find_program(const std::string& name);
// Runs argv (argv[0] a path), writes `input` to its standard input and closes it, collects
// standard output; past `limit` the child is killed.
Desktop::Run run_program(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds limit);

}  // namespace platform
