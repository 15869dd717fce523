#pragma once
// The account profile: its defaults, its checks, and how a change made on one device is laid
// over changes made meanwhile on another.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/result.h"

namespace service {

nlohmann::json default_profile();

// The profile with only its known fields, each checked; a wrong field fails with a message.
// Automatic memory needs memory to be on.
platform::Result<nlohmann::json> normalise_profile(const nlohmann::json& given);

// Fields the sender changed (next differs from previous) are taken from next; the others
// keep what is stored, so another device's change made meanwhile is not lost. Without a
// previous profile next is taken whole. Both inputs are normalised.
nlohmann::json merge_profile(const nlohmann::json& stored, const nlohmann::json& next, const nlohmann::json* previous);

}  // namespace service
