#pragma once
// The account's second factor: time-based one-time codes from an authenticator app (HMAC-SHA-1,
// 30-second steps, six digits), and the 12-hour passes a verified code gives one session.
#include <cstdint>
#include <optional>
#include <string>

#include "service/service.h"

namespace service::guard {

// The code of `key` for time step `step`, with `digits` digits (6 in use).
uint32_t code(const std::string& key, uint64_t step, int digits = 6);
// RFC 4648 base32 without padding: what the user types into the authenticator app.
std::string base32(const std::string& bytes);

// The answer for a request that must show the code prompt first, or none when it may go on.
std::optional<Reply> hold(Service& s, const Account& a, const std::string& action, const json& body);

Reply status(Service& s, const Account& a, const json& body);
Reply setup(Service& s, const Account& a, const json& body);
Reply verify(Service& s, const Account& a, const json& body);
Reply revoke(Service& s, const Account& a, const json& body);

}  // namespace service::guard
