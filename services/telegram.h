#pragma once
// The Telegram application id and hash the installation's owner keeps in ~/.tavi-telegram.json.
#include "host/commands.h"

namespace services {

host::Answer telegram_config(host::App& app, const host::Caller& caller, const host::json& args);

}  // namespace services
