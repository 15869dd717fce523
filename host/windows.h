#pragma once
// The window set: specs, start-up scripts, navigation policies and window handlers.
#include <cstdint>
#include <string>

#include "host/app.h"
#include "platform/shell.h"

namespace host {

using command::MAIN;
using command::MASCOT;
using command::QUICK;
using command::STUDIO;

// The address of a page of the embedded tree ("index.html" -> tavi://localhost/index.html).
std::string local_page(const std::string& relative);

// A page of the embedded tree: tavi://localhost with no port.
bool local_address(const std::string& address);
bool local_main(const std::string& address);
bool local_quick(const std::string& address);
bool cloud_main(const std::string& address, const std::string& service_origin);

// What a window's rule makes of a navigation: let it through, drop it, or drop it and hand a
// web address to the default browser when a click asked for it.
enum class Verdict { allow, drop, browser };
// The chat window: the embedded pages, the service's pages but its public landing pages, and
// the consent pages the service redirects to.
Verdict chat_policy(const platform::Navigation& n, const std::string& service_origin);
// The mascot, the quick panel and the studio: the embedded pages only.
Verdict local_only_policy(const platform::Navigation& n);
// A link a page opens in a new window: web addresses go to the default browser.
void open_outside(App& app, const std::string& address);

std::string chat_context_script(const config::Settings& settings);
std::string style_script();

platform::WindowSpec mascot_spec(App& app);
platform::WindowSpec main_spec(App& app);
// A Wayland session: WAYLAND_DISPLAY set or XDG_SESSION_TYPE "wayland".
bool wayland_session();
platform::WindowSpec quick_spec(App& app);
platform::WindowSpec studio_spec(App& app, int width, int height);

// The style signal through the chat window's title.
void on_chat_title(App& app, const std::string& title);
// A move of the mascot window (outer position, physical pixels).
void on_mascot_moved(App& app, platform::Point outer);
// The text of the petMoved hook.
std::string pet_moved_data(int x, int y, std::uint64_t t, double s, double ex, double ey);

// One round of the 30-second chat pulse; false ends the pulse.
bool chat_pulse_once(App& app);
// The one-time mascot watchdog.
void mascot_watchdog(App& app);

// Builds the rest of the window set once the mascot exists; a failure stops the start.
platform::Result<bool> setup(App& app);

}  // namespace host
