#pragma once
// The cloud proxy: the local chat page's service requests, sent with the chat window's cookies.
#include <string>

#include "services/command.h"

namespace cloud {

inline constexpr std::size_t cloud_body_limit = 6000000;
inline constexpr std::size_t curl_piece = 40000;  // bytes of the body on one configuration line

command::Answer cloud_api(command::Context& app, const command::Caller& caller, const command::json& args);

// A value for curl's configuration, quoted: \ " LF CR escaped, in that order.
std::string config_quote(const std::string& text);
// The two configuration lines curl reads from its standard input.
std::string curl_config(const std::string& cookie, const std::string& body);

}  // namespace cloud
