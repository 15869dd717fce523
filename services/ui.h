#pragma once
// The quick panel acting on other applications without the pointer: a named button pressed
// through the accessibility tree, a browser navigation chord, a site or a web search opened
// in the default browser.
#include <string>

#include "services/command.h"

namespace ui {

command::Answer control_ui(command::Context& app, const command::Caller& caller, const command::json& args);

inline constexpr std::size_t value_limit = 1024;
inline constexpr std::size_t target_limit = 128;
inline constexpr int polls = 100;  // 150 ms apart: about 15 s for a UI job

// The value as an https address, parsed and written out again: "Проверь адрес" when it
// does not parse, "Нужен адрес сайта" when it is not a plain https site.
platform::Result<std::string> site_address(const std::string& value);
// The search page with the text as its one `text` parameter, form-encoded.
std::string search_address(const std::string& search_page, const std::string& text);
// application/x-www-form-urlencoded: space as "+", all but A-Z a-z 0-9 * - . _ escaped.
std::string form_encode(const std::string& text);

}  // namespace ui
