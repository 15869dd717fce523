// The user's folders as the Linux desktop names them, looked up in a fresh process each time:
// GLib reads HOME and the configuration folder once, at first use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/linux_desktop.h"

namespace fs = std::filesystem;

namespace {

// Builds a home folder with these folders and files in it (a trailing slash makes a folder),
// points HOME and the configuration folder at it, prints "kind=path" lines for every folder
// the desktop names (the home folder shown as "~", "-" for none) on standard error, and ends
// the process. `user_dirs` is the text of user-dirs.dirs, none when empty.
[[noreturn]] void report(std::initializer_list<const char*> items, const std::string& user_dirs) {
  std::string pattern = (fs::temp_directory_path() / "tavi-home-XXXXXX").string();
  const std::string home = ::mkdtemp(pattern.data());
  for (std::string item : items) {
    if (item.back() == '/') fs::create_directories(home + "/" + item);
    else std::ofstream(home + "/" + item) << "x";
  }
  if (!user_dirs.empty()) {
    fs::create_directories(home + "/.config");
    std::ofstream(home + "/.config/user-dirs.dirs") << user_dirs;
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  auto desktop = platform::make_linux_desktop();
  using F = platform::Folder;
  const std::pair<const char*, F> kinds[] = {
      {"home", F::home},         {"desktop", F::desktop}, {"documents", F::documents}, {"downloads", F::downloads},
      {"pictures", F::pictures}, {"music", F::music},     {"videos", F::videos}};
  std::string out;
  for (const auto& [name, which] : kinds) {
    auto dir = desktop->folder(which);
    std::string shown = !dir ? "-" : dir->rfind(home, 0) == 0 ? "~" + dir->substr(home.size()) : *dir;
    out += std::string(name) + "=" + shown + "\n";
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(0);
}

// Exactly these lines on standard error.
testing::Matcher<const std::string&> seen(const char* lines) { return testing::Matcher<const std::string&>(lines); }

}  // namespace

TEST(LinuxFolders, WithoutUserDirsTheXdgDefaultsStandInWhereTheyExist) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, not a copy of this one's caches
  EXPECT_EXIT(report({"Desktop/", "Documents/", "Downloads/", "Music/", "Videos"}, ""), testing::ExitedWithCode(0),
              seen("home=~\ndesktop=~/Desktop\ndocuments=~/Documents\ndownloads=~/Downloads\n"
                   "pictures=-\nmusic=~/Music\nvideos=-\n"));
}

TEST(LinuxFolders, FoldersNamedInUserDirsWinAndATurnedOffOneStaysOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report({"Desktop/", "Documents/", "Docs/", "Downloads/", "Music/", "Pictures/"},
                     "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                     "XDG_MUSIC_DIR=\"$HOME\"\nXDG_VIDEOS_DIR=\"$HOME/Видео\"\n"),
              testing::ExitedWithCode(0),
              seen("home=~\ndesktop=~/Desktop\ndocuments=~/Docs\ndownloads=~/Downloads\n"
                   "pictures=~/Pictures\nmusic=~\nvideos=~/Видео\n"));
}
