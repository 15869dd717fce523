#include "services/catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>

namespace catalog {

// Character properties, from tables made at build time from the Unicode data.
bool alphanumeric(char32_t c);
bool cased(char32_t c);
bool case_ignorable(char32_t c);

namespace {

const char* const not_editable = "Для правок доступны TXT, MD, CSV, TSV и LOG.";
const char* const no_access = "Нет доступа к файлу";
const char* const not_utf8 = "Нужен файл в UTF-8";
const char* const too_big = "Нужен текст до 2 МБ.";
const char* const not_found = "Точное совпадение не найдено. Файл не изменён.";
const char* const no_change = "Изменений нет.";
const char* const backup_failed = "Не удалось сохранить резервную копию. Правка отменена.";
const char* const copy_failed = "Не удалось записать копию.";
const char* const changed_meanwhile = "Файл изменился или занят. Повтори команду.";

const char* const editable[] = {"md", "txt", "csv", "tsv", "log"};

constexpr std::size_t new_text_limit = 16000;
constexpr std::size_t text_limit = 2000000;

constexpr char32_t replacement = 0xFFFD;

// One code point from s at i, advancing i. An ill-formed sequence gives U+FFFD and advances
// over its longest well-formed prefix (at least one byte), as lossy conversion does.
char32_t decode(std::string_view s, std::size_t& i, bool& valid) {
  unsigned char c = (unsigned char)s[i];
  valid = false;
  if (c < 0x80) {
    ++i;
    valid = true;
    return c;
  }
  int need;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    ++i;
    return replacement;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return replacement;
    }
    unsigned char b = (unsigned char)s[j];
    if (b < lo || b > hi) {
      i = j;
      return replacement;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  valid = true;
  return cp;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool valid_utf8(std::string_view s) {
  bool valid = true;
  for (std::size_t i = 0; i < s.size() && valid;) decode(s, i, valid);
  return valid;
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  bool valid;
  for (std::size_t i = 0; i < s.size();) out.push_back(decode(s, i, valid));
  return out;
}

// After skipping case-ignorable characters, the next one is cased.
template <class It>
bool ignorable_then_cased(It from, It to) {
  for (; from != to; ++from)
    if (!case_ignorable(*from)) return cased(*from);
  return false;
}

// Full lower-casing of cps[i] into `out` (one or two code points). Capital sigma ends a word
// when a cased letter comes before it and none after, ignoring case-ignorable characters.
void lower_at(const std::vector<char32_t>& cps, std::size_t i, char32_t out[2], int& n) {
  char32_t c = cps[i];
  n = 1;
  if (c == 0x130) {  // İ: the one unconditional two-character lower-casing
    out[0] = 'i';
    out[1] = 0x307;
    n = 2;
  } else if (c == 0x3A3) {
    bool final = ignorable_then_cased(cps.rbegin() + std::ptrdiff_t(cps.size() - i), cps.rend()) &&
                 !ignorable_then_cased(cps.begin() + std::ptrdiff_t(i + 1), cps.end());
    out[0] = final ? 0x3C2 : 0x3C3;
  } else if (c >= 0x2160 && c <= 0x216F) {  // Roman numerals and circled letters are no letters
    out[0] = c + 0x10;                      // to GLib, yet they have lower-case forms
  } else if (c >= 0x24B6 && c <= 0x24CF) {
    out[0] = c + 0x1A;
  } else {
    out[0] = g_unichar_tolower(c);
  }
}

bool ascii(std::string_view s) {
  for (char c : s)
    if ((unsigned char)c >= 0x80) return false;
  return true;
}

std::string stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// Paths ordered and compared as sequences of components, each by its bytes: repeated
// slashes, "." components and a trailing slash do not count.
struct Components {
  std::string_view p;
  std::size_t i = 0;
  bool root;
  explicit Components(std::string_view path) : p(path), root(!path.empty() && path[0] == '/') {}
  // Kinds in their order: root, current folder (leading only), parent, name. 0 at the end.
  int next(std::string_view& part) {
    if (root) {
      root = false;
      while (i < p.size() && p[i] == '/') ++i;
      part = "/";
      return 1;
    }
    bool first = i == 0;
    for (;;) {
      while (i < p.size() && p[i] == '/') ++i;
      if (i >= p.size()) return 0;
      std::size_t end = p.find('/', i);
      if (end == std::string_view::npos) end = p.size();
      part = p.substr(i, end - i);
      i = end;
      if (part == ".") {
        if (first) return 2;
        continue;
      }
      return part == ".." ? 3 : 4;
    }
  }
};

int compare_paths(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  Components x(a), y(b);
  for (;;) {
    std::string_view pa, pb;
    int ka = x.next(pa), kb = y.next(pb);
    if (ka == 0 || kb == 0 || ka != kb) return ka - kb;
    int c = pa.compare(pb);
    if (c) return c;
  }
}

std::uint64_t now_ns() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : std::uint64_t(ns);
}

// The whole of fd from where it stands, at most `limit` bytes; false on a read error.
bool read_up_to(int fd, std::size_t limit, std::string& out) {
  out.clear();
  char buf[65536];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  return true;
}

// A regular file beside dir_fd opened for reading, never through a link, never blocking
// on a pipe; -1 for anything else (a folder in its place, a link, a device).
int open_regular(int dir_fd, const std::string& name) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

// A new file beside dir_fd (never an existing name, never through a link) holding `data`
// on disk, with `mode` as its permissions. A file it created is removed again on failure.
bool write_new(int dir_fd, const std::string& name, const std::string& data, mode_t mode) {
  int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlinkat(dir_fd, name.c_str(), 0);
  return ok;
}

std::atomic<bool> component_walk{false};

// The components of `dir` below `root` (whose trailing slashes go), or nothing when `dir` does
// not start with it or steps through "." or "..".
std::optional<std::vector<std::string>> below(std::string& root, std::string_view dir) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return std::nullopt;
  std::string_view rest;
  if (root == "/") {
    if (dir.empty() || dir[0] != '/') return std::nullopt;
    rest = dir.substr(1);
  } else if (dir.size() >= root.size() && dir.compare(0, root.size(), root) == 0 &&
             (dir.size() == root.size() || dir[root.size()] == '/')) {
    rest = dir.substr(std::min(dir.size(), root.size() + 1));
  } else {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// `parts` below the folder `root`, no link anywhere from the root on. Folders on the way are
// opened for lookup only, so they need no more than the search permission any path needs.
Fd open_below(const std::string& root, const std::vector<std::string>& parts) {
  const int end = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int way = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd at{::open(root.c_str(), parts.empty() ? end : way)};
  if (!at || parts.empty()) return at;
  if (!component_walk) {
    std::string rel;
    for (const auto& p : parts) rel += (rel.empty() ? "" : "/") + p;
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    long fd = ::syscall(SYS_openat2, at.fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd{int(fd)};
    // Kernels before 5.6 and sandboxes that filter the call leave it to the walk below.
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) return {};
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Fd next{::openat(at.fd, parts[i].c_str(), i + 1 == parts.size() ? end : way)};
    if (!next) return {};
    at = std::move(next);
  }
  return at;
}

// A file the edit leaves beside the one it changed: NAME.DIGITS.bak for a NAME it edits. Its
// temporary file, ".tavi-DIGITS.tmp", starts with a dot and is skipped with the hidden names.
bool own_backup(std::string_view name) {
  constexpr std::string_view suffix = ".bak";
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return false;
  name.remove_suffix(suffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  for (char c : name.substr(dot + 1))
    if (c < '0' || c > '9') return false;
  const std::string ext = lower(extension(name.substr(0, dot)));
  return std::find(std::begin(editable), std::end(editable), ext) != std::end(editable);
}

constexpr std::size_t entry_size_limit = 65536;  // a desktop entry is a few kilobytes

// What a desktop entry shows of itself: its names, generic names and keywords in the
// language of the desktop, and whether it is kept out of sight.
struct Shown {
  bool hidden = false;
  std::string name;  // its own Name
  std::vector<std::string> names;
};

// The [Desktop Entry] group of a key file, header included; empty when it has none. Other
// groups (actions, vendors' own) name no application.
std::string_view entry_group(std::string_view data) {
  constexpr std::string_view header = "[Desktop Entry]";
  std::size_t at = 0, start = std::string_view::npos;
  while (at < data.size()) {
    std::size_t end = data.find('\n', at);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (start == std::string_view::npos) {
      if (line == header) start = at;
    } else if (!line.empty() && line[0] == '[') {
      return data.substr(start, at - start);
    }
    at = end + 1;
  }
  return start == std::string_view::npos ? std::string_view() : data.substr(start);
}

// A small regular entry beside dir_fd read as GLib reads it for the current locale; nothing
// for anything larger, unreadable or not a key file.
Shown shown(int dir_fd, const char* name) {
  Shown out;
  std::string data;
  {
    Fd file{open_regular(dir_fd, name)};
    if (!file || !read_up_to(file.fd, entry_size_limit + 1, data) || data.size() > entry_size_limit) return out;
  }
  const std::string_view group = entry_group(data);
  if (group.empty()) return out;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_data(keys, group.data(), group.size(), G_KEY_FILE_NONE, nullptr)) {
    const char* g = G_KEY_FILE_DESKTOP_GROUP;
    out.hidden = g_key_file_get_boolean(keys, g, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, nullptr) ||
                 g_key_file_get_boolean(keys, g, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
    for (const char* key : {G_KEY_FILE_DESKTOP_KEY_NAME, G_KEY_FILE_DESKTOP_KEY_GENERIC_NAME}) {
      if (gchar* v = g_key_file_get_locale_string(keys, g, key, nullptr, nullptr)) {
        if (key == std::string_view(G_KEY_FILE_DESKTOP_KEY_NAME)) out.name = v;
        out.names.emplace_back(v);
        g_free(v);
      }
    }
    if (gchar** words = g_key_file_get_locale_string_list(keys, g, "Keywords", nullptr, nullptr, nullptr)) {
      for (gchar** w = words; *w; ++w) out.names.emplace_back(*w);
      g_strfreev(words);
    }
  }
  g_key_file_free(keys);
  return out;
}

constexpr std::int32_t no_match = -1;

// 0 when the name is the query, 1 when it starts with it, 2 when it holds it.
std::int32_t name_score(const std::string& q, const std::string& n) {
  if (n == q) return 0;
  if (n.compare(0, q.size(), q) == 0) return 1;
  if (n.find(q) != std::string::npos) return 2;
  return no_match;
}

// A better score of the two, either possibly no match.
std::int32_t better(std::int32_t a, std::int32_t b) {
  if (a == no_match) return b;
  if (b == no_match) return a;
  return std::min(a, b);
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

Fd open_folder(const std::vector<std::string>& roots, const std::string& dir) {
  for (std::string root : roots) {
    auto parts = below(root, dir);
    if (!parts) continue;
    if (Fd f = open_below(root, *parts)) return f;
  }
  return {};
}

Parent open_parent(const std::vector<std::string>& roots, const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  Fd folder = open_folder(roots, slash == 0 ? "/" : path.substr(0, slash));
  if (!folder) return {};
  return {std::move(folder), std::move(name)};
}

void walk_only(bool on) { component_walk = on; }

std::string lossy(std::string_view bytes) {
  if (ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  bool valid;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t start = i;
    char32_t c = decode(bytes, i, valid);
    if (valid) out.append(bytes.data() + start, i - start);
    else encode(c, out);
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (ascii(text)) {
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return out;
  }
  auto cps = code_points(text);
  char32_t l[2];
  int n;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    lower_at(cps, i, l, n);
    for (int k = 0; k < n; ++k) encode(l[k], out);
  }
  return out;
}

std::string norm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (ascii(text)) {
    for (char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
      else if (c >= 'A' && c <= 'Z') out += char(c + 32);
    }
    return out;
  }
  auto cps = code_points(text);
  char32_t l[2];
  int n;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    lower_at(cps, i, l, n);
    for (int k = 0; k < n; ++k) {
      char32_t c = l[k] == 0x451 ? char32_t(0x435) : l[k];  // ё → е
      if (alphanumeric(c)) encode(c, out);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  auto space = [](char32_t c) {
    return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  std::size_t first = text.size(), last = 0;
  bool valid;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = decode(text, i, valid);
    if (!space(c)) {
      if (first == text.size()) first = start;
      last = i;
    }
  }
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, last - first);
}

std::string_view extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

bool ordinary(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

std::vector<std::string> find(const std::vector<std::string>& roots, std::string_view query, bool apps,
                              std::string_view entry_extension) {
  std::vector<std::string> out;
  for (auto& f : find_named(roots, query, apps, entry_extension)) out.push_back(std::move(f.path));
  return out;
}

std::vector<Found> find_named(const std::vector<std::string>& roots, std::string_view query, bool apps,
                              std::string_view entry_extension) {
  const std::string q = norm(query);
  if (q.empty()) return {};
  struct Folder {
    std::string path;
    std::int32_t depth;
    std::size_t root;  // which root it lies under
    std::string id;    // its path below the root, each "/" as "-", ending in "-" (desktop-file ids)
  };
  struct Match {
    std::int32_t score;
    std::string path;
    std::string name;
  };
  // Desktop entries are known by their id: the first root's copy is the one the desktop shows,
  // even where it matches nothing or is kept out of sight.
  struct Entry {
    std::size_t root;
    std::int32_t score;
    std::string path;
    std::string name;
  };
  const bool desktop_entries = apps && entry_extension == "desktop";
  std::deque<Folder> queue;
  for (std::size_t i = 0; i < roots.size(); ++i) queue.push_back({roots[i], 0, i, ""});
  std::vector<Match> matches;
  std::unordered_map<std::string, Entry> entries;
  std::uint32_t examined = 0;
  bool full = false;
  while (!queue.empty() && !full) {
    Folder dir = std::move(queue.front());
    queue.pop_front();
    struct stat st;
    if (::lstat(dir.path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
      ::close(fd);
      continue;
    }
    const std::string prefix = dir.path.empty() || dir.path.back() == '/' ? dir.path : dir.path + "/";
    while (dirent* e = ::readdir(listing)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;  // not entries
      if (examined >= entry_limit) {
        full = true;
        break;
      }
      ++examined;
      if (name[0] == '.' || std::strcmp(name, "node_modules") == 0 || std::strcmp(name, "$RECYCLE.BIN") == 0) continue;
      // The listing already tells the kind without following links; ask only when it does not.
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      if (type == DT_LNK) continue;
      const std::string_view file_name(name);
      const std::string_view ext = extension(file_name);
      if (type == DT_DIR && lower(ext) != "app") {
        if (dir.depth <= deepest_queued) queue.push_back({prefix + name, dir.depth + 1, dir.root, dir.id + name + "-"});
        continue;
      }
      const bool candidate = apps ? lower(ext) == entry_extension : type == DT_REG && !own_backup(file_name);
      if (!candidate) continue;
      std::string id;
      if (desktop_entries) {
        id = dir.id + name;
        auto known = entries.find(id);
        if (known != entries.end() && known->second.root <= dir.root) continue;
      }
      const std::string s = norm(stem_of(file_name));
      const std::string n = norm(file_name);
      std::int32_t score = n == q || s == q                 ? 0
                           : s.compare(0, q.size(), q) == 0 ? 1
                           : n.find(q) != std::string::npos ? 2
                                                            : no_match;
      if (score == no_match && !desktop_entries) continue;
      // A match must still be there, and still be what the listing said, without a link.
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode) ||
          S_ISDIR(st.st_mode) != (type == DT_DIR) || S_ISREG(st.st_mode) != (type == DT_REG))
        continue;
      if (desktop_entries) {
        const Shown entry = shown(fd, name);
        for (const auto& shown_name : entry.names) score = better(score, name_score(q, norm(shown_name)));
        entries[id] = {dir.root, entry.hidden ? no_match : score, prefix + name, entry.name};
        continue;
      }
      matches.push_back({score, prefix + name, {}});
    }
    ::closedir(listing);
  }
  for (auto& [id, entry] : entries)
    if (entry.score != no_match) matches.push_back({entry.score, std::move(entry.path), std::move(entry.name)});
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.score != b.score) return a.score < b.score;
    return compare_paths(a.path, b.path) < 0;
  });
  matches.erase(std::unique(matches.begin(), matches.end(),
                            [](const Match& a, const Match& b) {
                              return a.score == b.score && compare_paths(a.path, b.path) == 0;
                            }),
                matches.end());
  std::vector<Found> out;
  for (std::size_t i = 0; i < matches.size() && i < result_limit; ++i)
    out.push_back({std::move(matches[i].path), std::move(matches[i].name)});
  return out;
}

platform::Result<std::string> change(const std::vector<std::string>& roots, const std::string& path,
                                     const std::string& op, const std::string& old_text, const std::string& new_text,
                                     const EditHooks& hooks) {
  using platform::Failure;
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  // Every later step works beside the file through this one folder, so the backup, the
  // temporary file and the target stay together even if the path is changed meanwhile.
  Parent at = open_parent(roots, path);
  const Fd& dir = at.folder;
  struct stat st;
  const std::string ext = lower(extension(name));
  if (!dir || ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode) ||
      std::find(std::begin(editable), std::end(editable), ext) == std::end(editable) ||
      new_text.size() > new_text_limit || new_text.find('\0') != std::string::npos)
    return Failure{not_editable};

  std::string content;
  {
    Fd file{open_regular(dir.fd, name)};
    if (file.fd < 0) return Failure{no_access};
    if (::fstat(file.fd, &st) != 0) return Failure{no_access};
    if (!read_up_to(file.fd, text_limit + 1, content) || !valid_utf8(content)) return Failure{not_utf8};
  }
  if (content.size() > text_limit || content.find('\0') != std::string::npos) return Failure{too_big};

  std::string changed;
  if (op == "replace" && !old_text.empty() && content.find(old_text) != std::string::npos) {
    changed = content;
    changed.replace(content.find(old_text), old_text.size(), new_text);
  } else if (op == "append" && !trim(new_text).empty()) {
    std::string separator;
    if (!content.empty() && content.back() != '\n')
      separator = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    changed = content + separator + new_text;
  } else {
    return Failure{not_found};
  }
  if (changed == content) return Failure{no_change};

  const std::string n = std::to_string(hooks.now_ns ? hooks.now_ns() : now_ns());
  const std::string backup = name + "." + n + ".bak";
  const std::string temporary = ".tavi-" + n + ".tmp";
  const mode_t mode = st.st_mode & 0777;
  if (!write_new(dir.fd, backup, content, mode)) return Failure{backup_failed};
  if (!write_new(dir.fd, temporary, changed, mode)) return Failure{copy_failed};

  if (hooks.before_check) hooks.before_check();
  bool same = false;
  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
    Fd again{open_regular(dir.fd, name)};
    std::string now;
    same = again.fd >= 0 && read_up_to(again.fd, content.size() + 1, now) && now == content;
  }
  if (!same || ::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
    ::unlinkat(dir.fd, temporary.c_str(), 0);
    return Failure{changed_meanwhile};
  }
  ::fsync(dir.fd);  // the rename itself on disk; the edit stands even if this fails
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + backup;
}

}  // namespace catalog
