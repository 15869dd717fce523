#pragma once
// The tray menu, the global hotkeys, quiet mode, start at login and the text grab.
#include <string>

#include "host/app.h"

namespace host {

extern const unsigned char tray_icon_rgba[5184];

inline constexpr std::size_t grab_limit = 11000;

// Builds the icon and its menu; a failure stops the start.
platform::Result<bool> tray(App& app);
void on_menu(App& app, const std::string& id);
// Registers the three combinations in order; a refused one is skipped with one line on stderr.
void register_hotkeys(App& app);
void on_hotkey(App& app, const std::string& combo, bool pressed);
// Starts the text grab on its own thread.
void selection(App& app);
// The grab itself: the selected text to the quick panel.
void grab_text(App& app);
// Trimmed and cut to `grab_limit` characters.
std::string clip_selection(const std::string& text);

}  // namespace host
