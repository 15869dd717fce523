#pragma once
// Start at login through an XDG autostart entry.
#include <optional>
#include <string>

namespace platform {

// $XDG_CONFIG_HOME/autostart/ai.tavi.companion.desktop
std::string autostart_path();
// Enabled when the entry exists and is not hidden; nothing when it cannot be read.
std::optional<bool> autostart_enabled(const std::string& path);
// Writes (whole, through a temporary file) or removes the entry; false on failure.
bool set_autostart(const std::string& path, bool enabled, const std::string& program);

}  // namespace platform
