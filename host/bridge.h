#pragma once
// The host's side of the page bridge: calls and events from pages.
#include <string>

#include "host/app.h"

namespace host {

// One message from a page: {"cmd": NAME, "args": {...}} or {"emit": {target, event, payload}}.
void on_page_message(App& app, const std::string& label, const std::string& url, const std::string& message,
                     platform::Shell::Reply reply);

// Installs the handler on the shell.
void install_bridge(App& app);

}  // namespace host
