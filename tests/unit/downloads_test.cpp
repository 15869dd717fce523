// Where a page's download lands: a free name in the folder, made new, never over a file.
#include "platform/linux/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Downloads : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string that
    // outlives the call.
    std::string pattern = (fs::temp_directory_path() / "tavi-dl-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  // A file that cannot be opened also reads as an empty string, so compare against known content
  // to prove that a file exists.
  std::string read(const std::string& name) {
    std::ifstream in(dir + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(DownloadName, KeepsWhatTheUserCanSeeAndNothingThatActsAsAPath) {
  struct Case {
    const char* in;
    // Both slash styles cut the name to its last part, and a name with nothing left becomes
    // "download". U+202E, which reverses the display order of what follows, is dropped, while a
    // byte that is not valid UTF-8 rejects the whole name.
    const char* out;
  } cases[] = {
      {"tavi.ics", "tavi.ics"},
      {"../../etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {".bashrc", "bashrc"},
      {"", "download"},
      {"...", "download"},
      {"a:b*c?.txt", "a_b_c_.txt"},
      {"photo\u202Egpj.exe", "photogpj.exe"},
      {"line\nbreak.txt", "linebreak.txt"},
      {"Отчёт.docx", "Отчёт.docx"},
      {"bad\xff.txt", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::download_name(c.in), c.out) << c.in;
  EXPECT_LE(platform::download_name(std::string(400, 'x')).size(), 240u);
}

TEST(DownloadName, NumbersGoBeforeTheExtension) {
  EXPECT_EQ(platform::numbered_name("tavi.ics", 1), "tavi.ics");
  EXPECT_EQ(platform::numbered_name("tavi.ics", 2), "tavi (2).ics");
  // Only the last extension counts, so ".tar" stays with the stem.
  EXPECT_EQ(platform::numbered_name("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(platform::numbered_name("README", 2), "README (2)");
}

TEST_F(Downloads, ASecondSaveOfTheSameNameGetsANewFileAndTheFirstStays) {
  std::ofstream(dir + "/tavi.ics") << "first";
  auto second = platform::reserve_download(dir, "tavi.ics");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "tavi (2).ics");
  EXPECT_EQ(second->path, dir + "/tavi (2).ics");
  auto third = platform::reserve_download(dir, "tavi.ics");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->name, "tavi (3).ics");
  EXPECT_EQ(read("tavi.ics"), "first");
  // The reserved file already exists, empty. That is why the next reservation of the same name
  // moved on to 3.
  EXPECT_EQ(fs::file_size(second->path), 0u);
}

TEST_F(Downloads, ALinkOrFolderInTheWayIsSkippedNotFollowed) {
  // The link's target does not exist, so a check that follows links would take x.txt for free, and
  // opening it to write would create "elsewhere".
  fs::create_symlink(dir + "/elsewhere", dir + "/x.txt");
  fs::create_directory(dir + "/x (2).txt");
  auto spot = platform::reserve_download(dir, "x.txt");
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->name, "x (3).txt");
  EXPECT_FALSE(fs::exists(dir + "/elsewhere"));
}

TEST_F(Downloads, AFolderThatTakesNoFileGivesNothing) {
  EXPECT_FALSE(platform::reserve_download(dir + "/missing", "a.txt"));
  // Root ignores permission bits, so for root the folder would still take a file.
  if (::geteuid() != 0) {
    ::chmod(dir.c_str(), 0555);
    EXPECT_FALSE(platform::reserve_download(dir, "a.txt"));
    ::chmod(dir.c_str(), 0755);
  }
}

}  // namespace
