#pragma once
// The compiled-in configuration and the user's settings.
#include <string>
#include <vector>

#include "services/command.h"

namespace config {

inline constexpr const char* product_name = "Тави AI";
inline constexpr const char* version = "0.43.0";
inline constexpr const char* identifier = "ai.tavi.companion";

// The shell serves the embedded pages here and nowhere else. No http form: WebKit resolves
// every *.localhost name to loopback, where any local process may listen.
inline constexpr const char* asset_scheme = "tavi";
inline constexpr const char* asset_origin = "tavi://localhost";

using command::default_search_page;
using command::default_service_origin;
using Settings = command::Settings;

// Where the settings file lives: $XDG_CONFIG_HOME/tavi/settings.json.
std::string settings_path();

// Reads the file (a missing file is fine) and the environment variables of the same
// names. Every problem falls back to the default and adds one line to `warnings`.
Settings load_settings(const std::string& path, std::vector<std::string>& warnings);

// Reduces an address to scheme://host[:port]; empty when it is not an http(s) address.
std::string origin_of(const std::string& address);

}  // namespace config
