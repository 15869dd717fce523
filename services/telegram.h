#pragma once
// The Telegram application id and hash the installation's owner keeps in ~/.tavi-telegram.json.
#include <cstddef>

#include "host/commands.h"

namespace services {

// An id and a 32-digit hash fit many times over; anything bigger is not the owner's file.
inline constexpr std::size_t telegram_file_limit = 4096;

host::Answer telegram_config(host::App& app, const host::Caller& caller, const host::json& args);

}  // namespace services
