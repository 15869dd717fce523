#include "services/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "services/catalog.h"

namespace files {

namespace {

using platform::Desktop;
using platform::Failure;

const char* const unclear = "Уточни название.";
const char* const search_failed = "Ошибка поиска";
const char* const search_again = "Повтори поиск";
const char* const show_instead = "Этот тип можно показать в папке.";
const char* const no_windows = "Нет Windows";
const char* const open_failed = "Не удалось открыть";
const char* const handed_over = "Запрос передан системе.";
const char* const not_for_apps = "Нельзя менять приложения";
const char* const unknown_op = "Неизвестное действие";
const char* const saved = "Изменения сохранены. Резервная копия рядом с файлом";
const char* const no_such_app = "Нет такого приложения";
const char* const no_system = "Windows";
const char* const app_failed = "Не удалось открыть приложение";

constexpr std::size_t query_limit = 300;  // bytes, before trimming

const char* const openable[] = {"md",   "txt",  "csv", "tsv", "pdf",  "png",  "jpg",
                                "jpeg", "webp", "mp3", "mp4", "docx", "xlsx", "pptx"};

// The latest successful search: each path with whether it is an application entry.
std::mutex remembered_mu;
std::vector<std::pair<std::string, bool>> remembered;

const platform::Folder personal[] = {platform::Folder::desktop,   platform::Folder::documents,
                                     platform::Folder::downloads, platform::Folder::pictures,
                                     platform::Folder::music,     platform::Folder::videos};

std::string without_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::vector<std::string> personal_folders(Desktop& desktop) {
  // XDG turns a user folder off by pointing it at the home folder; that names no folder.
  auto home = desktop.folder(platform::Folder::home);
  std::vector<std::string> roots;
  for (auto which : personal)
    if (auto dir = desktop.folder(which))
      if (!home || without_trailing_slash(*dir) != without_trailing_slash(*home)) roots.push_back(*dir);
  return roots;
}

std::string file_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::size_t remembered_count() {
  std::lock_guard<std::mutex> l(remembered_mu);
  return remembered.size();
}

bool remembered_document(const std::string& path) {
  std::lock_guard<std::mutex> l(remembered_mu);
  return std::any_of(remembered.begin(), remembered.end(), [&](const auto& e) { return !e.second && e.first == path; });
}

std::vector<std::string> search_roots(Desktop& desktop, bool apps) {
  return apps ? desktop.application_entries().folders : personal_folders(desktop);
}

command::Answer locate(command::Context& app, const command::Caller&, const command::json& args) {
  const std::string& query = args["query"].get_ref<const std::string&>();
  const bool apps = args["apps"].get<bool>();
  if (catalog::trim(query).empty() || query.size() > query_limit) return Failure{unclear};
  std::vector<std::string> roots;
  std::string extension = "desktop";
  if (apps) {
    auto entries = app.desktop.application_entries();
    roots = std::move(entries.folders);
    extension = std::move(entries.extension);
  } else {
    roots = personal_folders(app.desktop);
  }
  // With `names` each result is {path, name}: the name an application entry shows, so the
  // panel knows the entry asked for by name; without it the plain paths callers read.
  const bool named = args.contains("names") && args["names"].is_boolean() && args["names"].get<bool>();
  // This body already runs on a worker of the blocking pool, so the walk runs here rather
  // than on a second worker it would wait for; a walk that fails delivers no result.
  std::vector<catalog::Found> found;
  try {
    found = catalog::find_named(roots, query, apps, extension);
  } catch (...) {
    return Failure{search_failed};
  }
  command::json out = command::json::array();
  for (const auto& f : found) {
    if (named) out.push_back({{"path", catalog::lossy(f.path)}, {"name", catalog::lossy(f.name)}});
    else out.push_back(catalog::lossy(f.path));
  }
  {
    std::lock_guard<std::mutex> l(remembered_mu);
    remembered.clear();
    for (auto& f : found) remembered.emplace_back(std::move(f.path), apps);
  }
  return out;
}

command::Answer operate(command::Context& app, const command::Caller&, const command::json& args) {
  const std::string& path = args["path"].get_ref<const std::string&>();
  const std::string& op = args["op"].get_ref<const std::string&>();
  std::optional<std::pair<std::string, bool>> entry;
  {
    std::lock_guard<std::mutex> l(remembered_mu);
    // The page's string is UTF-8, so a remembered path that is not never equals it.
    auto it = std::find_if(remembered.begin(), remembered.end(), [&](const auto& e) { return e.first == path; });
    if (it != remembered.end()) entry = *it;
  }
  if (!entry) return Failure{search_again};
  const bool application = entry->second;
  if (op == "open" || op == "show") {
    if (op == "open" && !application) {
      const std::string ext = catalog::lower(catalog::extension(file_name(path)));
      if (std::find(std::begin(openable), std::end(openable), ext) == std::end(openable)) return Failure{show_instead};
    }
    // What was found was never a link, nor behind one; one put in its place since, or in
    // place of a folder on the way, is not handed over.
    catalog::Parent at = catalog::open_parent(search_roots(app.desktop, application), path);
    struct stat st;
    if (!at.folder || ::fstatat(at.folder.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
      return Failure{open_failed};
    auto r = op == "open" ? app.desktop.open_item(path, application) : app.desktop.show_item(path);
    if (r == Desktop::Launch::unavailable) return Failure{no_windows};
    if (r == Desktop::Launch::failed) return Failure{open_failed};
    return command::json(handed_over);
  }
  if (op == "append" || op == "replace") {
    if (application) return Failure{not_for_apps};
    auto r = catalog::change(search_roots(app.desktop, false), path, op, args["old"].get_ref<const std::string&>(),
                             args["new"].get_ref<const std::string&>());
    if (!platform::ok(r)) return Failure{platform::failure(r)};
    return command::json(std::string(saved) + "\n" + platform::value(r));
  }
  return Failure{unknown_op};
}

command::Answer launch_known(command::Context& app, const command::Caller&, const command::json& args) {
  const std::string& id = args["id"].get_ref<const std::string&>();
  Desktop::Known which;
  if (id == "notes") which = Desktop::Known::notes;
  else if (id == "calc") which = Desktop::Known::calc;
  else if (id == "files") which = Desktop::Known::files;
  else return Failure{no_such_app};
  auto r = app.desktop.start_known(which);
  if (r == Desktop::Launch::unavailable) return Failure{no_system};
  if (r == Desktop::Launch::failed) return Failure{app_failed};
  return command::json(nullptr);
}

}  // namespace files
