#pragma once
// Connections to outside services: sign-in (OAuth 2 with PKCE, or a key the user enters),
// their actions, and the tickets that let an action run only as it was confirmed.
#include <optional>
#include <string>

#include "platform/result.h"
#include "service/reply.h"

namespace service {

struct Service;
struct Account;

namespace connectors {

// Checks the settings' "integrations" object; the service refuses to start on a bad one.
std::optional<platform::Failure> check(const std::string& where, const json& integrations);

// The address this request reached the service by ("http://host:port"); consent comes back
// there unless the settings name one.
void set_origin(std::string origin);

// `catalog` with its sub-action in `action`.
Reply catalog(Service& s, const Account& a, const json& body);
// `rehearse`: the actions of a service for the test mode, without a connection.
Reply rehearse(Service& s, const json& body);

// The service's own first step of a sign-in: the provider's consent address for `state`, or
// nothing when the state is unknown or another account's.
std::optional<std::string> begin(Service& s, const std::optional<Account>& a, const std::string& state);

// The consent page's way back: exchanges the code of `state` for tokens. Answers where to send
// the browser, or nothing when the state is unknown, used or another account's.
std::optional<std::string> finish(Service& s, const std::optional<Account>& a, const std::string& state,
                                  const std::string& code, const std::string& error);

}  // namespace connectors
}  // namespace service
