#pragma once
// The desktop on Linux: XDG user folders and MPRIS media players on the session bus.
#include <memory>

#include "platform/desktop.h"

namespace platform {

std::unique_ptr<Desktop> make_linux_desktop();

// Whether a player on the session bus is playing music: PlaybackStatus "Playing" and an
// identity or desktop entry naming a music player. False when the bus cannot be reached.
bool mpris_music_playing(std::chrono::milliseconds limit);

// The pattern a music player's identity or desktop entry matches (case-insensitive).
bool music_player_name(const std::string& name);

}  // namespace platform
