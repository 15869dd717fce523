#pragma once
// The service's own pages (landing, sign-in), compiled in from service/pages.
#include <span>
#include <string_view>

namespace service::pages {

struct Page {
  std::string_view path;  // "/signin.html"
  std::string_view mime;
  std::string_view bytes;
};

std::span<const Page> all();

}  // namespace service::pages
