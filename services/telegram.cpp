#include "services/telegram.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <glib.h>

namespace services {

host::Answer telegram_config(host::App& app, const host::Caller&, const host::json&) {
  auto home = app.desktop.folder(platform::Folder::home);
  if (!home || home->empty()) return platform::Failure{"Home"};
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((*home + "/.tavi-telegram.json").c_str(), &data, &size, nullptr))
    return platform::Failure{"Missing"};
  std::string text(data, size);
  g_free(data);
  // The JSON reader would skip a byte-order mark; the file must not carry one.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return platform::Failure{"Invalid"};
  auto j = host::json::parse(text, nullptr, false);
  if (j.is_discarded()) return platform::Failure{"Invalid"};
  if (!j.is_object()) return platform::Failure{"ID"};
  auto id = j.find("api_id");
  if (id == j.end() || !(id->is_number_unsigned() || id->is_number_integer())) return platform::Failure{"ID"};
  std::int64_t n = id->is_number_unsigned() && id->get<std::uint64_t>() > 2147483647ull ? 0 : id->get<std::int64_t>();
  if (n < 1 || n > 2147483647) return platform::Failure{"ID"};
  auto hash = j.find("api_hash");
  if (hash == j.end() || !hash->is_string()) return platform::Failure{"Hash"};
  const std::string& h = hash->get_ref<const std::string&>();
  if (h.size() != 32 || !std::all_of(h.begin(), h.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return platform::Failure{"Hash"};
  return host::json{{"apiId", n}, {"apiHash", h}};
}

}  // namespace services
