#pragma once
// Local accounts: sign-up and sign-in with a name and a password (kept only as a salted
// Argon2id hash), and session cookies (the database keeps only a hash of each token).
#include <optional>
#include <string>
#include <string_view>

#include "service/service.h"

namespace service::auth {

inline constexpr const char* cookie_name = "tavi_session";

// Both answer {"ok":true} and fill `token` with a new session, or a Russian error. `client`
// (gate::client_key of the address) is what the attempts are limited by.
Reply signup(Service& s, const json& body, const std::string& client, std::string& token);
Reply signin(Service& s, const json& body, const std::string& client, std::string& token);
// A device-bound account: no name or password, only the session of this browser (`body` is {}).
// Counted with the sign-ups of `client`.
Reply device_signup(Service& s, const json& body, const std::string& client, std::string& token);

// The account of a session token, or none (unknown, malformed or expired token).
std::optional<Account> account(Service& s, std::string_view token);
void signout(Service& s, std::string_view token);

// The session token in a Cookie header, or empty.
std::string token_in(std::string_view cookie_header);
// True when `token` has the form of a session token (whether or not it is one).
bool well_formed(std::string_view token);
// A device-bound account's cookie lasts as long as browsers keep one.
std::string set_cookie(const std::string& token, bool secure, bool device = false);
std::string clear_cookie(bool secure);

// The hash the database keeps for a token.
std::string token_hash(std::string_view token);

}  // namespace service::auth
