#include "services/telegram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "services/shared.h"

namespace telegram {

namespace {

// The whole file when it is a plain one of at most the limit. This runs on the interface's
// thread: a pipe or a device put there must answer at once, never wait or stream. A link to a
// plain file is read (dotfile managers make them).
bool read_small(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= telegram_file_limit &&
            shared::read_at_most(fd, telegram_file_limit + 1, text) && text.size() <= telegram_file_limit;
  ::close(fd);
  return ok;
}

}  // namespace

command::Answer telegram_config(command::Context& app, const command::Caller&, const command::json&) {
  auto home = app.desktop.folder(platform::Folder::home);
  if (!home || home->empty()) return platform::Failure{"Home"};
  std::string text;
  if (!read_small(*home + "/.tavi-telegram.json", text)) return platform::Failure{"Missing"};
  // The JSON reader would skip a byte-order mark; the file must not carry one.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return platform::Failure{"Invalid"};
  auto j = command::json::parse(text, nullptr, false);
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
  return command::json{{"apiId", n}, {"apiHash", h}};
}

}  // namespace telegram
