#pragma once
// The focused element's selection through AT-SPI, over the accessibility bus.
#include <chrono>
#include <cstddef>

#include "platform/desktop.h"

#include <gio/gio.h>

#include <atspi/atspi-constants.h>
#include <string>
#include <vector>

namespace platform {

// One accessible: its bus name and object path.
struct AtspiNode {
  std::string bus, path;
};

// Readers of AT-SPI replies; each takes and frees the reply (null: none).
std::vector<AtspiNode> atspi_children(GVariant* reply);     // GetChildren, (a(so))
bool atspi_state_on(GVariant* reply, AtspiStateType state);  // GetState, (au)

SelectedText atspi_selected_text(std::size_t limit, std::chrono::milliseconds budget);

}  // namespace platform
