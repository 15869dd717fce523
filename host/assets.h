#pragma once
// The page tree compiled into the executable.
#include <span>
#include <string_view>

namespace assets {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::string_view bytes;
};

std::span<const Asset> all();

}  // namespace assets
