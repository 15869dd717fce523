#pragma once
// The service actions behind POST /api/<action>: one table of actions and sub-actions.
#include <optional>
#include <string>
#include <string_view>

#include "service/service.h"

namespace service {

// Answers one action. `account` is none when the request carries no valid session.
Reply act(Service& s, const std::string& action, const json& body, const std::optional<Account>& account);

// Whether `action` is one the service answers (unknown names are counted together).
bool known_action(std::string_view action);

// Marks jobs that were running when the service stopped as interrupted, and drops the
// uploads it left unfinished.
void interrupt_jobs(Service& s);

}  // namespace service
