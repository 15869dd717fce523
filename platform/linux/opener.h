#pragma once
// Handing files, folders and programs to the desktop for the user: GIO's default handlers,
// desktop entries, the FileManager1 service, and a few programs started without a shell.
#include <string>
#include <vector>

namespace platform::opener {

// A display to show things on: DISPLAY or WAYLAND_DISPLAY is set.
bool display_available();

// $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications folder
// (with the XDG defaults when unset); relative entries and repeats are left out.
std::vector<std::string> application_folders();

// The file with the default application for its type, else `xdg-open FILE`.
bool open_default(const std::string& path);
// The desktop entry launched through GIO: its Exec line, no shell.
bool launch_entry(const std::string& desktop_file);
// FileManager1.ShowItems with the file selected, else its parent folder opened.
bool show_selected(const std::string& path);

// The default text editor; the first calculator found; the default file manager on home.
bool start_text_editor();
bool start_calculator();
bool start_file_manager();

// Starts argv (argv[0] a path) with no standard input and does not wait; GLib reaps it.
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace platform::opener
