/*
 * Two permissions are held in memory, each behind its own mutex: the folder picked by the user and
 * one file path handed to the program. share_folder sets the first, and shared_document searches
 * that folder by a part of a name and answers with a single document as base64. receive_file sets
 * the second and wakes the quick panel, after which incoming takes the path out and answers with
 * the file's contents. Both readers check the opened descriptor itself before reading, and read
 * one byte past the limit to notice a file that is too big. No lock is held while a picker, a
 * search or a read runs.
 */
#include "services/shared.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "services/catalog.h"

namespace shared {

namespace {

std::mutex folder_mu;
std::string folder_slot;  // canonical, or empty

// One slot, not a queue: a second file received before the panel asks replaces the first.
std::mutex pending_mu;
std::optional<std::string> pending_slot;

std::mutex hook_mu;
std::function<void()> opened_hook;

const char* const import_hook = "window.importTavi?.()";
const char* const picker_title = "Папка, из которой Тави может брать документы";

// Compared with the ending of the lower-cased name, so "Report.PDF" counts as pdf.
const char* const document_types[] = {"pdf", "docx", "xlsx", "pptx", "txt", "md", "csv", "jpg", "jpeg", "png", "webp"};

// Expects the ending in lower case and without its dot; nullopt means the type is not accepted at
// all.
std::optional<std::size_t> incoming_limit(const std::string& ext) {
  for (const char* e : {"png", "jpg", "jpeg", "webp"})
    if (ext == e) return incoming_image_limit;
  for (const char* e : {"txt", "md", "csv", "log", "xml", "json"})
    if (ext == e) return incoming_text_limit;
  return std::nullopt;
}

// Invalid sequences become U+FFFD; a NUL stays a NUL.
std::string lossy(std::string_view s) {
  std::string out;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* bad = nullptr;
    // With an explicit length GLib also reports a NUL as invalid, so `bad` may point at one; that
    // is why NUL is told apart below. Each bad byte is replaced alone and the check resumes right
    // after it: "a", 0xFF, "b" becomes "a", U+FFFD, "b".
    if (g_utf8_validate(p, end - p, &bad)) {
      out.append(p, end);
      break;
    }
    out.append(p, bad);
    if (*bad == '\0') out += '\0';
    else out += "\xEF\xBF\xBD";
    p = bad + 1;
  }
  return out;
}

// Full Unicode lower-casing of valid text, NULs included.
std::string lower(const std::string& s) {
  // g_utf8_strdown stops at a NUL, so the text is lowered in the pieces between NULs and joined
  // with them again. Needs valid UTF-8, which is why callers pass it through lossy first.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nul = s.find('\0', start);
    std::size_t len = (nul == std::string::npos ? s.size() : nul) - start;
    gchar* piece = g_utf8_strdown(s.data() + start, gssize(len));
    out += piece;
    g_free(piece);
    if (nul == std::string::npos) return out;
    out += '\0';
    start = nul + 1;
  }
}

// U+0085 is a control character by category, so GLib does not count it as a space.
bool white(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

std::string trim(const std::string& s) {
  const char* begin = s.data();
  const char* end = begin + s.size();
  while (begin < end && white(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !white(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

// Counts the bytes that do not continue a UTF-8 sequence: "Да" is four bytes but two characters.
std::size_t characters(const std::string& s) {
  return std::size_t(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

std::string after_last_dot(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

struct Found {
  std::string name;  // as stored
  std::string path;
};

// Names are matched on lower-cased, repaired copies, while the file is opened by its stored bytes.
// An exact match wins at once; otherwise exactly one partial match is required, and several are
// listed for the user to choose from.
command::Answer search(const std::string& folder, const std::string& query) {
  const std::string q = lower(trim(lossy(query)));
  if (characters(q) < 2 || q[0] == '.' || q.find_first_of("/\\:") != std::string::npos)
    return platform::Failure{"Уточни название документа"};

  // Listed and opened through the folder itself, reached from the top without a link: it was
  // canonical when it was shared, so a folder on the way swapped for a link since leads nowhere.
  catalog::Fd shared = catalog::open_folder({"/"}, folder);
  // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate keeps
  // shared.fd usable for fstatat below and for openat after the listing is closed.
  const int listed = shared ? ::fcntl(shared.fd, F_DUPFD_CLOEXEC, 0) : -1;
  DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return platform::Failure{"Папка недоступна"};
  }
  std::vector<Found> found;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string n = lower(lossy(name));
    if (n.find(q) == std::string::npos) continue;
    // n holds q, which has at least two characters, so n[0] exists. The limit is in bytes: 76
    // Cyrillic letters take 152 and are already too long.
    if (n[0] == '.' || n[0] == '~' || n.size() > shared_name_limit) continue;  // dot-names are the hidden ones
    const std::string type = after_last_dot(n);
    if (std::find(std::begin(document_types), std::end(document_types), type) == std::end(document_types)) continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    // Only plain files: a link, a folder, a pipe or a device never counts.
    if (::fstatat(shared.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto real = canonical(path);
    // The path must resolve to itself, which works only because the folder was stored in canonical
    // form.
    if (!real || *real != path) continue;
    // The full name settles it even if longer names were gathered before: asking for "plan.pdf"
    // drops "old plan.pdf".
    if (n == q) {
      found.assign(1, {name, path});
      break;
    }
    found.push_back({name, path});
  }
  ::closedir(dir);

  if (found.empty()) return platform::Failure{"Не нашла документ в разрешённой папке. Проверь имя и расширение."};
  if (found.size() > 1) {
    std::string names;
    for (std::size_t i = 0; i < found.size() && i < shared_listed; ++i) names += (i ? ", " : "") + found[i].name;
    return platform::Failure{"Уточни полное имя файла и повтори просьбу. Нашла несколько вариантов — " + names};
  }

  const Found& doc = found.front();
  // The entry may have changed since it was listed. O_NOFOLLOW refuses a link put in its place,
  // O_NONBLOCK keeps a pipe from blocking the open, and fstat then judges what was really opened.
  int fd = ::openat(shared.fd, doc.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return platform::Failure{"Не удалось открыть документ"};
  std::function<void()> hook;
  {
    // Copied so that the hook runs without hook_mu or folder_mu held and may itself change the
    // folder or the hook.
    std::lock_guard<std::mutex> l(hook_mu);
    hook = opened_hook;
  }
  if (hook) hook();
  // The permission is checked again with the file already open: its path must still resolve to
  // itself and the shared folder must be the one the search began with. Turning sharing off
  // meanwhile empties the slot, so nothing is read.
  bool unchanged = canonical(doc.path) == doc.path;
  {
    std::lock_guard<std::mutex> l(folder_mu);
    unchanged = unchanged && folder_slot == folder;
  }
  if (!unchanged) {
    ::close(fd);
    return platform::Failure{"Доступ изменился"};
  }
  std::string bytes;
  // A file of exactly 10485760 bytes passes; getting 10485761 shows that it is larger, without
  // reading the rest.
  bool read = read_at_most(fd, shared_limit + 1, bytes);
  ::close(fd);
  if (!read) return platform::Failure{"Ошибка чтения"};
  if (bytes.empty() || bytes.size() > shared_limit) return platform::Failure{"Нужен непустой файл до 10 МБ"};
  return command::json{{"name", doc.name}, {"data", base64(bytes)}};
}

}  // namespace

// Grows the buffer by up to 1 MiB a turn and goes on after short reads until the end of the file
// or the limit. True does not tell which of the two ended it, so callers ask for one byte more
// than they accept. After false, `out` holds no usable content.
bool read_at_most(int fd, std::size_t limit, std::string& out) {
  out.clear();
  std::size_t chunk = 1 << 20;
  while (out.size() < limit) {
    std::size_t want = std::min(chunk, limit - out.size());
    std::size_t at = out.size();
    out.resize(at + want);
    ssize_t n = ::read(fd, out.data() + at, want);
    if (n < 0 && errno == EINTR) {
      out.resize(at);
      continue;
    }
    if (n < 0) return false;
    out.resize(at + std::size_t(n));
    if (n == 0) break;
  }
  return true;
}

std::string base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

void on_document_opened(std::function<void()> hook) {
  std::lock_guard<std::mutex> l(hook_mu);
  opened_hook = std::move(hook);
}

std::string shared_folder() {
  std::lock_guard<std::mutex> l(folder_mu);
  return folder_slot;
}

std::string pending_file_name() {
  std::lock_guard<std::mutex> l(pending_mu);
  return pending_slot ? std::filesystem::path(*pending_slot).filename().string() : std::string();
}

// A cancelled or failed picker therefore leaves nothing shared. The lock is released before the
// picker opens, so requests made meanwhile are answered at once that no folder is connected.
command::Answer share_folder(command::Context& app, const command::Caller&, const command::json& args) {
  // Turning sharing on forgets the previous folder first, whatever the picker says.
  {
    std::lock_guard<std::mutex> l(folder_mu);
    folder_slot.clear();
  }
  if (!args["enable"].get<bool>()) return command::json("");
  try {
    auto picked = app.shell.pick_folder(command::QUICK, picker_title);
    if (!platform::ok(picked)) return platform::Failure{"Не удалось выбрать папку"};
    const std::string& path = platform::value(picked);
    struct stat st;
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return platform::Failure{"Папка не выбрана"};
    auto real = canonical(path);
    if (!real) return platform::Failure{"Нет доступа"};
    // Besides being too wide, the root would make search build paths like "//name", which never
    // equal their canonical form.
    if (*real == "/") return platform::Failure{"Выбери отдельную папку"};
    {
      std::lock_guard<std::mutex> l(folder_mu);
      folder_slot = *real;
    }
    // The page gets only the last part of the path: "Docs" for a folder ending in "/Docs".
    return command::json(real->substr(real->rfind('/') + 1));
  } catch (...) {
    return platform::Failure{"Ошибка выбора"};
  }
}

command::Answer shared_document(command::Context&, const command::Caller&, const command::json& args) {
  std::string folder;
  {
    std::lock_guard<std::mutex> l(folder_mu);
    if (folder_slot.empty()) return platform::Failure{"Папка не подключена"};
    // A copy lets the search run unlocked; search compares it with the slot again before reading.
    folder = folder_slot;
  }
  try {
    return search(folder, args["query"].get<std::string>());
  } catch (...) {
    return platform::Failure{"Ошибка поиска"};
  }
}

command::Answer incoming(command::Context&, const command::Caller&, const command::json&) {
  std::optional<std::string> taken;
  {
    std::lock_guard<std::mutex> l(pending_mu);
    // The slot is emptied before any check, so a refused file is not offered again and a second
    // call answers null.
    taken.swap(pending_slot);
  }
  if (!taken) return command::json(nullptr);
  const std::filesystem::path path(*taken);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return platform::Failure{"Нет имени"};
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::optional<std::size_t> limit;
  if (g_utf8_validate(ext.data(), gssize(ext.size()), nullptr)) {
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(g_ascii_tolower(c)); });
    limit = incoming_limit(ext);
  }
  if (!limit) return platform::Failure{"Выбери изображение или текстовый файл"};
  struct stat st;
  // lstat does not follow links, so a link is refused as not being a regular file.
  if (::lstat(taken->c_str(), &st) != 0) return platform::Failure{"Файл недоступен"};
  if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > *limit)
    return platform::Failure{"Файл слишком большой или недоступен"};
  int fd = ::open(taken->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return platform::Failure{"Нет доступа"};
  // The path could have been replaced between lstat and open, so the type is checked again on the
  // descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return platform::Failure{"Нет доступа"};
  }
  std::string bytes;
  bool read = read_at_most(fd, *limit + 1, bytes);
  ::close(fd);
  if (!read) return platform::Failure{"Ошибка чтения"};
  // Catches a file that grew after lstat gave its size. An empty file is accepted here, unlike in
  // a folder search.
  if (bytes.size() > *limit) return platform::Failure{"Файл слишком большой"};
  return command::json::array({name, base64(bytes)});
}

// The path is stored before the script runs, so the panel finds it when it asks. Without a quick
// window it simply waits in the slot until incoming is called.
void receive_file(command::Context& app, const std::string& path) {
  {
    std::lock_guard<std::mutex> l(pending_mu);
    pending_slot = path;
  }
  if (!app.shell.exists(command::QUICK)) return;
  app.open_quick();
  app.shell.eval(command::QUICK, import_hook);
}

}  // namespace shared
