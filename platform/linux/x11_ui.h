#pragma once
// Acting on other applications: a button pressed by its exact name through AT-SPI, a
// browser chord sent with XTest, an address handed to the default browser; the window
// from the EWMH client list by process name or title, else the active window.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// The job runs on its own thread; see Desktop::ui_start for the codes.
int ui_job_start(const std::string& op, const std::string& target, const std::string& value);
std::optional<int> ui_job_poll(int job);
void ui_job_kill(int job);

// The code of one job, run on the calling thread; stops early once `cancelled` is set.
int ui_job(const std::string& op, const std::string& target, const std::string& value, void* cancellable);

// The process of the active window (_NET_WM_PID), when there is one that says it.
std::optional<uint32_t> active_window_pid();

// Whether the process name is one of the browsers navigation chords go to.
bool browser_process(const std::string& name);

// The address with GIO's default handler for its scheme; never a shell.
bool open_in_browser(const std::string& url);

}  // namespace platform::x11
