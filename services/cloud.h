#pragma once
// The cloud proxy: the local chat page's service requests, sent with the chat window's cookies.
#include <string>

#include "host/commands.h"

namespace services {

inline constexpr std::size_t cloud_body_limit = 6000000;

host::Answer cloud_api(host::App& app, const host::Caller& caller, const host::json& args);

// A value for curl's configuration, quoted: \ " LF CR escaped, in that order.
std::string config_quote(const std::string& text);
// The two configuration lines curl reads from its standard input.
std::string curl_config(const std::string& cookie, const std::string& body);

}  // namespace services
