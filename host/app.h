#pragma once
// The application: the shell, the settings and the process-wide state.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/config.h"
#include "platform/desktop.h"
#include "platform/shell.h"

namespace host {

using command::Runtime;
Runtime real_runtime();

// Seams that later parts of the host fill in; each may stay empty.
struct Extensions {
  std::function<platform::Result<bool>()> build_tray;
  std::function<void()> register_hotkeys;
  std::function<void(const std::string& path)> incoming_file;
};

struct MoveRecord {
  bool installed = false;
  std::uint64_t installed_ms = 0;
  std::uint64_t last_ms = 0;
};

// The host's context: what every command body gets, and the host's own process-wide state.
struct App : command::Context {
  App(platform::Shell& shell, platform::Desktop& desktop, config::Settings settings, Runtime rt);
  Extensions ext;
  std::vector<std::string> args;  // process arguments after the program name
  std::atomic<bool> pin{true};    // the mascot and panels stay on top
  MoveRecord move;                // touched only on the main thread
};

// Filled during setup; read by code that runs outside the shell's callbacks.
extern std::atomic<App*> HANDLE;

// Ends the process the way a failed start does.
[[noreturn]] void fatal(const std::string& message);

// Starts a thread or ends the process: these threads are part of the contract.
void spawn_or_die(App& app, std::function<void()> body);

}  // namespace host
