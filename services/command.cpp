#include "services/command.h"

namespace command {

std::string js_literal(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // Line and paragraph separators end a line in older script parsers.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && (unsigned char)text[i] == 0xE2 && (unsigned char)text[i + 1] == 0x80 &&
        ((unsigned char)text[i + 2] == 0xA8 || (unsigned char)text[i + 2] == 0xA9)) {
      out += (unsigned char)text[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace command
