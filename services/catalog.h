#pragma once
// The catalog: names reduced to letters and digits, a bounded breadth-first search of a few
// folders, and the one in-place edit of a user's file (backup beside it, then a rename).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace catalog {

inline constexpr std::size_t result_limit = 30;
inline constexpr std::uint32_t entry_limit = 75000;  // examined entries over the whole search
inline constexpr std::int32_t deepest_queued = 13;   // a folder at this depth still queues its children

// Lower-cased, ё read as е, everything but letters and digits dropped.
std::string norm(std::string_view text);

// The matching paths, best first, at most 30. In applications mode only entries with the
// extension `entry_extension` match ("desktop" for desktop entries). A desktop entry matches
// by its file name and by the name, generic name and keywords it shows in the desktop's
// language; of entries with one desktop-file id only the earliest root's counts, and none
// that is hidden or kept off menus. Files mode leaves out the backups an edit writes.
std::vector<std::string> find(const std::vector<std::string>& roots, std::string_view query, bool apps,
                              std::string_view entry_extension = "desktop");

// A match with the name a desktop entry shows for itself (its Name in the desktop's language),
// so a caller can tell the entry asked for by name from one that merely mentions it; empty for
// files and for entries without one.
struct Found {
  std::string path;
  std::string name;
};
std::vector<Found> find_named(const std::vector<std::string>& roots, std::string_view query, bool apps,
                              std::string_view entry_extension = "desktop");

// Seams for tests: the clock that names the backup, and a call just before the final check.
struct EditHooks {
  std::function<std::uint64_t()> now_ns;
  std::function<void()> before_check;
};

// "append" or "replace" on a plain-text file under one of `roots` (reached as `open_parent`
// reaches it); the backup's full path, or the message.
platform::Result<std::string> change(const std::vector<std::string>& roots, const std::string& path,
                                     const std::string& op, const std::string& old_text, const std::string& new_text,
                                     const EditHooks& hooks = {});

// Its metadata can be read without following links and it is no symbolic link.
bool ordinary(const std::string& path);

// An open descriptor, closed with it.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  explicit operator bool() const { return fd >= 0; }
};

// A folder opened from the one of `roots` whose path it starts with, one component at a time:
// never through a symbolic link (the root itself included), never above the root, so a folder
// on the way swapped for a link leads nowhere. Only the roots' own ancestors are trusted.
// Empty when the path lies outside every root, names "." or "..", or a link, a missing folder
// or anything but a folder stands in the way.
Fd open_folder(const std::vector<std::string>& roots, const std::string& dir);

// The folder holding `path`, opened as `open_folder` opens it, and the file's own name in it:
// the caller opens, creates or renames that name beside the folder without following links.
struct Parent {
  Fd folder;
  std::string name;
};
Parent open_parent(const std::vector<std::string>& roots, const std::string& path);

// Tests: walk component by component even where the kernel resolves beneath a folder itself.
void walk_only(bool on);

// Helpers the commands share.
std::string lossy(std::string_view bytes);               // invalid UTF-8 replaced by U+FFFD
std::string lower(std::string_view text);                // full Unicode lower-casing
std::string_view trim(std::string_view text);            // Unicode white space at both ends
std::string_view extension(std::string_view file_name);  // after the last dot, "" when none

}  // namespace catalog
