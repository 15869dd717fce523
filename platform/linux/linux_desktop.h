#pragma once
// The desktop on Linux: XDG user folders and MPRIS media players on the session bus.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

std::unique_ptr<Desktop> make_linux_desktop();

// A user folder: the XDG user directory, or its default beside home when that exists.
std::optional<std::string> known_folder(Folder which);

// Whether a player on the session bus is playing music: PlaybackStatus "Playing", and an
// identity or desktop entry naming a music player or a current track that is a song. False
// when the bus cannot be reached.
bool mpris_music_playing(std::chrono::milliseconds limit);

// The pattern a music player's identity or desktop entry matches (case-insensitive).
bool music_player_name(const std::string& name);

// A track a general player (mpv, VLC, a browser) plays is a song when it has an artist or an
// album, or its address names an audio file.
bool song_track(const std::vector<std::string>& artists, const std::string& album, const std::string& url);

}  // namespace platform
