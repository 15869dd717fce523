#pragma once
// The Telegram application id and hash the installation's owner keeps in ~/.tavi-telegram.json.
#include <cstddef>

#include "services/command.h"

namespace telegram {

// An id and a 32-digit hash fit many times over; anything bigger is not the owner's file.
inline constexpr std::size_t telegram_file_limit = 4096;

command::Answer telegram_config(command::Context& app, const command::Caller& caller, const command::json& args);

}  // namespace telegram
