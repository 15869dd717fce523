#pragma once
// The focused element's selection through AT-SPI, over the accessibility bus.
#include <chrono>
#include <cstddef>

#include "platform/desktop.h"

namespace platform {

SelectedText atspi_selected_text(std::size_t limit, std::chrono::milliseconds budget);

}  // namespace platform
