#pragma once
// Showing, hiding, placing and creating windows. None returns a value; failures are swallowed.
#include <string>

#include "host/app.h"

namespace host {

void reveal(App& app, bool centred);
void chat(App& app, bool toggle);
void quick(App& app, bool toggle);
void hide_panel(App& app, const std::string& label);
void position_quick(App& app, const std::string& panel);
void open_studio(App& app);
// The studio's logical size from the mascot's place (820 x 624 when it cannot be read).
platform::Size studio_size(App& app);
void create_studio(App& app);
// open_studio on its own thread: windows are never built inside a main-thread callback.
void appearance(App& app);
// One more check 8 s after `chat`: reload a chat page that never finished booting.
void chat_boot_check(App& app);
// The close request of a window; true lets it close for real.
bool close_policy(App& app, const std::string& label);

// trunc(v * s) within the 32-bit signed range.
int scaled(int v, double s);

}  // namespace host
