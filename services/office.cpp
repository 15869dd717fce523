#include "services/office.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "services/catalog.h"
#include "services/files.h"
#include "services/shared.h"

namespace office {

namespace {

std::atomic<Remembered> remembered{files::remembered_document};

const char* const offer_hook = "window.offer57?.(data)";

std::uint64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : std::uint64_t(ms);
}

std::string ascii_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(g_ascii_tolower(c)); });
  return s;
}

bool starts_with(const std::string& bytes, std::string_view sig, std::size_t at = 0) {
  return bytes.size() >= at + sig.size() && bytes.compare(at, sig.size(), sig) == 0;
}

enum class Wrote { ok, exists, not_created, failed };

// Creates the file new beside dir_fd (never through a link, never over an existing name),
// writes it whole and flushes it to disk; a file that cannot be finished is removed again.
Wrote write_new(int dir_fd, const std::string& name, const std::string& bytes) {
  int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? Wrote::exists : Wrote::not_created;
  bool good = true;
  std::size_t done = 0;
  while (good && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) good = false;
    else done += std::size_t(n);
  }
  if (good && ::fsync(fd) != 0) good = false;
  if (::close(fd) != 0) good = false;
  if (good) return Wrote::ok;
  ::unlinkat(dir_fd, name.c_str(), 0);
  return Wrote::failed;
}

Wrote write_new(const std::string& path, const std::string& bytes) { return write_new(AT_FDCWD, path, bytes); }

}  // namespace

void use_remembered(Remembered lookup) { remembered = lookup; }

std::optional<std::string> decode_base64(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t v[4];
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        ++pad;
        v[j] = 0;
        continue;
      }
      int d = digit(c);
      if (d < 0 || pad) return std::nullopt;
      v[j] = std::uint32_t(d);
    }
    // Bits the padding drops must be zero: one text, one value.
    if ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15))) return std::nullopt;
    std::uint32_t n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out += char(n >> 16);
    if (pad < 2) out += char(n >> 8 & 0xFF);
    if (pad < 1) out += char(n & 0xFF);
  }
  return out;
}

bool parcel_name_ok(const std::string& name) {
  // "." and ".." go with every name that starts with a dot.
  if (name.empty() || name.size() > parcel_name_limit || name[0] == '.') return false;
  if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) return false;
  bool blank = true;  // only spaces and dots: a name nobody can see or type
  for (const char* p = name.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c < 0x80 && std::string_view("/\\:*?\"<>|").find(char(c)) != std::string_view::npos) return false;
    // Bidirectional formatting would show "photo\u202Egpj.exe" as photoexe.jpg.
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      return false;
    if (c != '.' && !g_unichar_isspace(c)) blank = false;
  }
  if (blank) return false;
  // Device names Windows reserves, whatever the extension or case: the user's other devices
  // and archives meet this file too. Windows drops spaces before the first dot.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = ascii_lower(stem);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return false;
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
    return false;
  return true;
}

command::Answer office_file_at(command::Context& app, const command::json& args, std::uint64_t epoch_ms) {
  const std::string& path = args["path"].get_ref<const std::string&>();
  Remembered lookup = remembered.load();
  if (!lookup || !lookup(path)) return platform::Failure{"Повтори поиск"};
  const std::filesystem::path source(path);
  std::string ext = source.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  ext = ascii_lower(ext);
  // The document and its copy are reached through the folder that holds it, from the user's
  // folders down without a link, so a folder on the way swapped since the search leads nowhere.
  catalog::Parent at = catalog::open_parent(files::search_roots(app.desktop, false), path);
  struct stat st;
  // Only plain files: a link, a folder, a pipe or a device is never read or written beside.
  if ((ext != "docx" && ext != "xlsx") || !at.folder ||
      ::fstatat(at.folder.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      std::uint64_t(st.st_size) > office_limit)
    return platform::Failure{"Нужен DOCX или XLSX до 12 МБ"};

  const command::json& data = args["data"];
  if (data.is_null()) {
    catalog::Fd file{::openat(at.folder.fd, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (!file) return platform::Failure{"Нет доступа к документу"};
    std::string bytes;
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || !shared::read_at_most(file.fd, office_limit + 1, bytes))
      return platform::Failure{"Нет доступа к документу"};
    if (bytes.size() > office_limit) return platform::Failure{"Нужен DOCX или XLSX до 12 МБ"};  // it grew
    return command::json(shared::base64(bytes));
  }

  const std::string& text = data.get_ref<const std::string&>();
  if (text.size() > office_result_limit) return platform::Failure{"Слишком большой результат"};
  auto bytes = decode_base64(text);
  if (!bytes) return platform::Failure{"Ошибка кодирования"};
  if (bytes->size() <= 3 || !starts_with(*bytes, std::string_view("PK\x03\x04", 4)))
    return platform::Failure{"Ошибка формата"};
  const std::string name = source.stem().string() + " — Тави " + std::to_string(epoch_ms) + "." + ext;
  const std::string copy = (source.parent_path() / name).string();
  switch (write_new(at.folder.fd, name, *bytes)) {
    case Wrote::exists:
    case Wrote::not_created: return platform::Failure{"Не удалось создать копию"};
    case Wrote::failed: return platform::Failure{"Ошибка записи"};
    case Wrote::ok: break;
  }
  return command::json("Копия сохранена рядом с оригиналом\n" + copy);
}

command::Answer office_file(command::Context& app, const command::Caller&, const command::json& args) {
  return office_file_at(app, args, wall_ms());
}

command::Answer export_copy_at(command::Context& app, const command::json& args, std::uint64_t epoch_ms) {
  const std::string& format = args["format"].get_ref<const std::string&>();
  const std::string& text = args["data"].get_ref<const std::string&>();
  if (text.size() > export_limit) return platform::Failure{"Размер превышен"};
  auto bytes = decode_base64(text);
  if (!bytes) return platform::Failure{"Не удалось прочитать изображение"};
  bool fits = (format == "webp" && bytes->size() > 11 && starts_with(*bytes, "WEBP", 8)) ||
              (format == "jpg" && bytes->size() > 2 && starts_with(*bytes, "\xFF\xD8\xFF")) ||
              (format == "png" && bytes->size() > 7 && starts_with(*bytes, "\x89PNG\r\n\x1A\n"));
  if (!fits) return platform::Failure{"Формат недоступен"};
  auto downloads = app.desktop.folder(platform::Folder::downloads);
  if (!downloads) return platform::Failure{"Нет папки Загрузки"};
  const std::string name = "Tavi-" + std::to_string(epoch_ms) + "." + format;
  switch (write_new(*downloads + "/" + name, *bytes)) {
    case Wrote::exists:
    case Wrote::not_created: return platform::Failure{"Не удалось создать файл в Загрузках"};
    case Wrote::failed: return platform::Failure{"Ошибка записи"};
    case Wrote::ok: break;
  }
  return command::json(name);
}

command::Answer export_copy(command::Context& app, const command::Caller&, const command::json& args) {
  return export_copy_at(app, args, wall_ms());
}

command::Answer save_parcel(command::Context& app, const command::Caller&, const command::json& args) {
  const std::string& name = args["name"].get_ref<const std::string&>();
  const std::string& text = args["data"].get_ref<const std::string&>();
  if (!parcel_name_ok(name)) return platform::Failure{"Недопустимый файл"};
  // A file that is only large is told so, not called invalid.
  if (text.size() > parcel_limit) return platform::Failure{parcel_too_big};
  auto bytes = decode_base64(text);
  if (!bytes) return platform::Failure{"Файл повреждён"};
  auto downloads = app.desktop.folder(platform::Folder::downloads);
  // user-dirs.dirs may still name a folder that is gone: that is no folder either.
  std::error_code ec;
  if (!downloads || !std::filesystem::is_directory(*downloads, ec)) return platform::Failure{"Нет папки загрузок"};
  switch (write_new(*downloads + "/" + name, *bytes)) {
    case Wrote::exists: return platform::Failure{"Файл уже существует или нет доступа к загрузкам"};
    // Told apart from a taken name, so the page does not try one name after another in vain.
    case Wrote::not_created: return platform::Failure{"Не удалось сохранить файл в «Загрузки»"};
    case Wrote::failed: return platform::Failure{"Ошибка записи"};
    case Wrote::ok: break;
  }
  return command::json(nullptr);
}

command::Answer local_goal(command::Context& app, const command::Caller&, const command::json& args) {
  const std::string& goal = args["goal"].get_ref<const std::string&>();
  if (goal.size() > goal_limit) return platform::Failure{"Недоступно"};
  if (!app.shell.exists(command::QUICK)) return platform::Failure{"Нет мини-чата"};
  app.open_quick();
  if (!app.shell.eval(command::QUICK, offer_hook, command::js_literal(goal))) return platform::Failure{"Нет мини-чата"};
  return command::json(nullptr);
}

}  // namespace office
