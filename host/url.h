#pragma once
// Addresses parsed the way the window rules need them.
#include <optional>
#include <string>

namespace url {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case, as written otherwise (a trailing dot stays)
  int port = -1;       // -1: none, or the scheme's default
  std::string path;    // dot segments removed; "/" for an empty path of http(s)
  bool has_userinfo = false;
};

std::optional<Url> parse(const std::string& text);

// scheme://host[:port]
std::string origin(const Url& u);

}  // namespace url
