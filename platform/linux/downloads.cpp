/*
 * Turns a suggested file name into a new empty file in a folder. The name is cleaned first, then
 * tried with rising numbers until one can be created. Creating the file is itself the test for a
 * free name, so two downloads racing for one name end up with different files.
 */
#include "platform/linux/downloads.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/linux/linux_desktop.h"

namespace platform {

namespace {

constexpr std::size_t name_limit = 240;  // bytes, with room for " (99)"
constexpr int tries = 999;

bool hidden_char(gunichar c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string download_name(const std::string& suggested) {
  std::string in = suggested;
  if (auto slash = in.find_last_of("/\\"); slash != std::string::npos) in.erase(0, slash + 1);
  std::string out;
  // Text that is not valid UTF-8 is dropped whole and ends as "download". Validation also refuses
  // embedded zero bytes, so the loop may stop at the terminator.
  if (g_utf8_validate(in.data(), gssize(in.size()), nullptr)) {
    for (const char* p = in.c_str(); *p; p = g_utf8_next_char(p)) {
      gunichar c = g_utf8_get_char(p);
      if (hidden_char(c)) continue;
      if (c < 0x80 && std::string_view(":*?\"<>|").find(char(c)) != std::string_view::npos) {
        out += '_';
        continue;
      }
      const char* next = g_utf8_next_char(p);
      // A character goes in whole or not at all, so the cut never splits a UTF-8 sequence.
      if (out.size() + std::size_t(next - p) > name_limit) break;
      out.append(p, next);
    }
  }
  // A leading dot would hide the file; trailing dots and spaces are lost on other systems.
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "download" : out;
}

std::string numbered_name(const std::string& name, int n) {
  if (n <= 1) return name;
  std::size_t dot = name.rfind('.');
  // The number goes before the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz". Without a dot, or
  // with only a leading one, it goes at the end.
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::optional<Reserved> reserve_download(const std::string& folder, const std::string& suggested) {
  const std::string name = download_name(suggested);
  for (int n = 1; n <= tries; ++n) {
    std::string candidate = numbered_name(name, n);
    std::string path = folder + (folder.ends_with('/') ? "" : "/") + candidate;
    // O_EXCL makes an existing name fail with EEXIST, even when it is a dangling link.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return Reserved{path, candidate};
    }
    // Only a taken name is worth another number; a missing or read-only folder would fail each
    // time.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> downloads_folder() {
  // user-dirs.dirs may still name a folder that is gone: that is no folder either.
  auto dir = known_folder(Folder::downloads);
  struct stat st;
  if (!dir || ::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

}  // namespace platform
