/*
 * Checks file search, text edits, link-free folder access and the commands built on them, using
 * real files in throwaway folders. Most tests lay out a tree in a Temp, then call the catalog with
 * that folder as a root or go through a Desk whose desktop is told to use it. Commands act on the
 * paths of the latest search, so those tests call locate before operate. Edits take hooks for the
 * clock and for the moment before the rename, which fixes the backup's name and lets a test change
 * the file halfway. The Linux tests change environment variables for a while and start small
 * scripts.
 */
#include "services/catalog.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "bus_service.h"
#include "fixture.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/opener.h"
#include "services/files.h"
#include "services/office.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using command::json;

namespace {

// A fresh folder under the temporary directory, removed with everything in it.
struct Temp {
  fs::path root;
  Temp() {
    // mkdtemp writes the chosen name over the X's, so it needs a string it may change. The name is
    // unique, so tests running side by side do not meet.
    std::string pattern = (fs::temp_directory_path() / "tavi-catalog-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Temp() {
    std::error_code ec;
    // The owner's rights are put back first, since a folder without them cannot be emptied. The
    // error_code forms keep the destructor from throwing when something is already gone.
    fs::permissions(root, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
  std::string at(const std::string& rel) const { return (root / rel).string(); }
  // Makes the folders on the way and returns the full path. Opening the stream cuts an existing
  // file to nothing, so a second call with the same name replaces the content, which the tests of
  // a change in the middle of an edit use.
  std::string file(const std::string& rel, const std::string& content = "") const {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string dir(const std::string& rel) const {
    fs::create_directories(root / rel);
    return at(rel);
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Strings listing(const std::string& dir) {
  // A directory is listed in no fixed order, so the set sorts the names by bytes for comparison
  // with a written list. Dot-names are included, so a temporary file left behind by an edit would
  // show.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return Strings(names.begin(), names.end());
}

std::string text(const command::Answer& a) {
  // A success is dumped as JSON, so a string answer keeps its quotes: "\"Запрос передан
  // системе.\"" is a success and "error: ..." a failure, and one comparison covers both.
  return platform::ok(a) ? platform::value(a).dump() : "error: " + platform::failure(a);
}

const command::Caller quick{"quick", "tavi://localhost/quick.html"};

command::Answer locate(Desk& d, const std::string& query, bool apps = false) {
  return files::locate(d.app, quick, {{"query", query}, {"apps", apps}});
}
command::Answer operate(Desk& d, const std::string& path, const std::string& op, const std::string& old_text = "",
                        const std::string& new_text = "") {
  return files::operate(d.app, quick, {{"path", path}, {"op", op}, {"old", old_text}, {"new", new_text}});
}
Strings paths(const command::Answer& a) {
  // A failed answer gives an empty list, the same as a search with no hits. Where the two must be
  // told apart, the tests compare text() instead.
  Strings out;
  if (platform::ok(a))
    for (const auto& p : platform::value(a)) out.push_back(p.get<std::string>());
  return out;
}

// Paths under `root` as the relative names a reader compares.
Strings relative(const Strings& found, const Temp& t) {
  Strings out;
  // The extra one drops the slash after the root: under "/tmp/t", "/tmp/t/a/q.txt" becomes
  // "a/q.txt". The paths given must lie beneath the root, as nothing here checks it.
  for (const auto& p : found) out.push_back(p.substr(t.root.string().size() + 1));
  return out;
}

Strings find(const Temp& t, const std::string& query, bool apps = false) {
  // The Temp is the only root, and the names come back relative in the order the search gave them,
  // so the tests check ranking as well as matching.
  return relative(catalog::find({t.root.string()}, query, apps), t);
}

const char* const not_editable = "Для правок доступны TXT, MD, CSV, TSV и LOG.";
const char* const changed_meanwhile = "Файл изменился или занят. Повтори команду.";
const char* const backup_failed = "Не удалось сохранить резервную копию. Правка отменена.";
// The edit's clock in nanoseconds, held still. The same digits are written out in the backup and
// temporary names below, so the three have to change together.
const std::uint64_t N = 1700000000123456789ull;
// The second hook is left empty, so nothing happens between the writing of the copies and the
// rename.
const catalog::EditHooks fixed_clock{[] { return N; }, {}};
const std::string bak = ".1700000000123456789.bak";
const std::string tmp = ".tavi-1700000000123456789.tmp";

// Folders reached by the component walk alone while it lives.
struct WalkOnly {
  // The switch belongs to the catalog and not to this object, so it must be turned off again even
  // when a failed ASSERT leaves the test early. The destructor sets it to false whatever it was
  // before, so two of these must not be nested.
  explicit WalkOnly(bool on) { catalog::walk_only(on); }
  ~WalkOnly() { catalog::walk_only(false); }
};

// An edit of a file directly inside the one root searched.
platform::Result<std::string> edit(const std::string& path, const std::string& op, const std::string& old_text,
                                   const std::string& new_text, const catalog::EditHooks& hooks = {}) {
  // The file's own folder is the one root, so the file is directly beneath it and no folder on the
  // way can be the reason for a refusal.
  return catalog::change({fs::path(path).parent_path().string()}, path, op, old_text, new_text, hooks);
}

}  // namespace

// --- Names ---

TEST(Norm, LowerCasesFoldsYoAndKeepsOnlyLettersAndDigits) {
  // Input and expected result. The literal with the broken bytes is cut before its "b" because a
  // hex escape takes in every hex digit that follows, and b is one.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Отчёт 2024.docx", "отчет2024docx"},
      {"ЁЛКА ёлка", "елкаелка"},
      {"Report final.txt", "reportfinaltxt"},
      {"!!! ... --- ///", ""},
      {"", ""},
      {"Straße", "straße"},
      {"ΟΔΟΣ", "οδος"},  // a word-final capital sigma lower-cases to ς
      {"ΣΑ", "σα"},
      {"ΟΔΟΣ.TXT", "οδοσtxt"},        // a dot does not end the word for the sigma
      {"İstanbul", "istanbul"},       // İ lower-cases to i and a combining dot, which is dropped
      {"e\xCC\x81t\xC3\xA9", "eté"},  // a combining accent is no letter; é is
      {"हिंदी", "हिंदी"},               // vowel signs are alphabetic
      {"x² ٣ Ⅻ Ⓐ", "x²٣ⅻⓐ"},          // other digits, Arabic-Indic digits, Roman numerals, circled letters
      {"a\xFF\xC3"
       "b",
       "ab"},  // what is not UTF-8 vanishes
      {"日本語_テキスト", "日本語テキスト"},
      {"😀 emoji", "emoji"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog::norm(c.in), c.out) << c.in;
}

TEST(Helpers, TrimLossyAndExtension) {
  // Trimming goes by Unicode white space: a no-break space, an em space and an ideographic space
  // go just as a tab does.
  EXPECT_EQ(catalog::trim(" \t\u00a0отчёт\u3000\n"), "отчёт");
  EXPECT_EQ(catalog::trim(" \u2003 "), "");
  // The byte E9 opens a three-byte UTF-8 sequence, but the dot after it cannot continue one, so
  // the byte is replaced and the dot is kept.
  EXPECT_EQ(catalog::lossy("caf\xE9.txt"), "caf\uFFFD.txt");
  EXPECT_EQ(catalog::lossy("\xE2\x82"
                           "x"),
            "\uFFFDx");  // a cut sequence is one replacement
  // What follows the last dot, in its own case. A dot that starts the name, as in ".bashrc",
  // begins no extension.
  EXPECT_EQ(catalog::extension("a.tar.GZ"), "GZ");
  EXPECT_EQ(catalog::extension(".bashrc"), "");
  EXPECT_EQ(catalog::extension("README"), "");
  // Unlike norm(), this keeps the ё and the dot.
  EXPECT_EQ(catalog::lower("ОТЧЁТ.TXT"), "отчёт.txt");
}

// --- Search ---

TEST(Find, ScoresExactThenPrefixThenContainedEachInPathOrder) {
  Temp t;
  for (const char* f : {"Report final.txt", "report.txt", "reports.md", "my report.txt", "annual-report", "a/report",
                        "b/Report.pdf", "other.txt"})
    t.file(f);
  // The first three are exact, because the name without its extension equals the query. The next
  // two begin with it and the last two contain it. Within a score the path decides, upper case
  // first, so "Report final.txt" precedes "reports.md".
  EXPECT_EQ(find(t, "report"), (Strings{"a/report", "b/Report.pdf", "report.txt", "Report final.txt", "reports.md",
                                        "annual-report", "my report.txt"}));
  EXPECT_EQ(find(t, "final"), Strings{"Report final.txt"});
  // Case and the space fall away in norm(), which leaves "reportfinal", the same as the name
  // without its extension.
  EXPECT_EQ(find(t, "REPORT FINAL"), Strings{"Report final.txt"});
  EXPECT_EQ(find(t, "reportfinaltxt"), Strings{"Report final.txt"});  // the full name is exact too
  EXPECT_TRUE(find(t, "nothing").empty());
}

TEST(Find, YoAndYeMatchAndPunctuationIsIgnored) {
  Temp t;
  t.file("Отчёт-2024.docx");
  t.file("отчет 2024 копия.txt");
  // The query becomes "отчет2024". The first name is exactly that without its extension and the
  // second only begins with it. The capitals, the Ё and the underscore in the next query lead to
  // the same key.
  EXPECT_EQ(find(t, "отчет 2024"), (Strings{"Отчёт-2024.docx", "отчет 2024 копия.txt"}));
  EXPECT_EQ(find(t, "ОТЧЁТ_2024"), (Strings{"Отчёт-2024.docx", "отчет 2024 копия.txt"}));
}

TEST(Find, AQueryOfPunctuationOnlyFindsNothing) {
  Temp t;
  t.file("---.txt");
  t.file("a.txt");
  // Both queries normalise to an empty string, which every name begins with, and "---.txt" without
  // its extension is empty too. Unless an empty key is turned away before matching, both files
  // would be found.
  EXPECT_TRUE(find(t, "!!! ... ---").empty());
  EXPECT_TRUE(find(t, "").empty());
}

TEST(Find, PathsCompareByComponentsAndBytes) {
  Temp t;
  for (const char* f : {"a-b/q.txt", "a/q.txt", "q.txt", "Q.txt"}) t.file(f);
  // By component "a" comes before "a-b", though '-' sorts before '/' as a byte; upper case first.
  EXPECT_EQ(find(t, "q"), (Strings{"Q.txt", "a/q.txt", "a-b/q.txt", "q.txt"}));
}

TEST(Find, OverlappingRootsGiveEachPathOnce) {
  Temp t;
  t.file("docs/plan.txt");
  auto found =
      catalog::find({t.root.string(), t.at("docs"), t.root.string() + "/", t.at("docs") + "//"}, "plan", false);
  EXPECT_EQ(found, Strings{t.at("docs/plan.txt")});
}

TEST(Find, AtMostThirtyResults) {
  Temp t;
  // Starting at 100 keeps the numbers three digits long, so byte order is also number order. The
  // forty names score alike, so the thirty kept are the first by path, note100 to note129.
  for (int i = 0; i < 40; ++i) t.file("note" + std::to_string(100 + i) + ".txt");
  auto found = find(t, "note");
  ASSERT_EQ(found.size(), 30u);
  EXPECT_EQ(found.front(), "note100.txt");
  EXPECT_EQ(found.back(), "note129.txt");
}

TEST(Find, ApplicationsModeMatchesOnlyEntriesFilesModeEveryFile) {
  Temp t;
  t.file("Firefox.desktop");
  t.file("firefox.txt");
  t.file("firefox.lnk");
  t.file("FIREFOX-beta.DESKTOP");
  t.dir("firefox.d");
  // These files are empty, so the names inside entries play no part. The extension is matched in
  // any case and the folder "firefox.d" is no result. "FIREFOX-beta" comes last although F sorts
  // before f, because it only begins with the query while the others are exact.
  EXPECT_EQ(find(t, "firefox", true), (Strings{"Firefox.desktop", "FIREFOX-beta.DESKTOP"}));
  EXPECT_EQ(find(t, "firefox", false),
            (Strings{"Firefox.desktop", "firefox.lnk", "firefox.txt", "FIREFOX-beta.DESKTOP"}));
  // The last argument names the extension that marks an application entry. With "lnk" the .desktop
  // files no longer count.
  EXPECT_EQ(relative(catalog::find({t.root.string()}, "firefox", true, "lnk"), t), Strings{"firefox.lnk"});
}

TEST(Find, SymbolicLinksAreNeverEnteredOrMatched) {
  Temp outside, t;
  outside.file("secret.txt");
  outside.file("inner/secret2.txt");
  // Three kinds of link follow: to a folder, to a file and to nothing. The file secret2.txt can be
  // reached only through the first, so finding it would show that the link was entered.
  fs::create_directory_symlink(outside.root, t.root / "linked");
  fs::create_symlink(outside.at("secret.txt"), t.root / "alias-secret.txt");
  fs::create_symlink(t.root / "missing", t.root / "dangling-secret.txt");
  t.file("real-secret.txt");
  EXPECT_EQ(find(t, "secret"), Strings{"real-secret.txt"});
  EXPECT_TRUE(find(t, "secret2").empty());
  // A root that is itself a link is not searched either.
  Temp holder;
  fs::create_directory_symlink(outside.root, holder.root / "docs");
  EXPECT_TRUE(catalog::find({holder.at("docs")}, "secret", false).empty());
}

TEST(Find, HiddenDependencyAndRecycleFoldersAreSkipped) {
  Temp t;
  // Each file's name begins with x, so one that is missing is missing because of its place or its
  // leading dot. The name node_modules is compared with its case, so "Node_Modules" is entered,
  // while ".app" ends the walk in any case.
  for (const char* f : {".hidden/x1.txt", ".x2.txt", "node_modules/x3.txt", "$RECYCLE.BIN/x4.txt",
                        "Node_Modules/x5.txt", "x6.txt", "Tool.app/x7.txt", "bin.APP/x8.txt"})
    t.file(f);
  t.dir("x9.app");
  // Dot-names, node_modules and the recycle bin are skipped exactly; ".app" folders are not entered.
  EXPECT_EQ(find(t, "x"), (Strings{"Node_Modules/x5.txt", "x6.txt"}));
}

TEST(Find, FoldersAreListedDownToDepthFourteen) {
  Temp t;
  std::string rel;
  t.file("deep00.txt");
  // The file deepNN lies NN folders down: k = 2 gives "d1/d2/deep02.txt". Seventeen files are
  // fewer than the cap of thirty results, so one that is missing can only be missing for its
  // depth.
  for (int k = 1; k <= 16; ++k) {
    rel += (k > 1 ? "/d" : "d") + std::to_string(k);
    char name[16];
    std::snprintf(name, sizeof name, "/deep%02d.txt", k);
    t.file(rel + name);
  }
  std::set<std::string> names;
  for (const auto& p : find(t, "deep")) names.insert(fs::path(p).filename().string());
  std::set<std::string> expected;
  // The folder at depth 14 is still listed and its subfolder d15 is not, so deep15 and deep16 stay
  // out.
  for (int k = 0; k <= 14; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "deep%02d.txt", k);
    expected.insert(name);
  }
  EXPECT_EQ(names, expected);
}

TEST(Find, StopsAfterSeventyFiveThousandExaminedEntries) {
  Temp first, second;
  // Every entry counts, hidden ones too; the first root is listed before the second.
  for (int i = 0; i < 74999; ++i) {
    // Every fiftieth name starts with a dot. If such entries were skipped without being counted,
    // the limit would be reached later and the last check would fail.
    std::string name = first.at((i % 50 == 0 ? ".h" : "f") + std::to_string(i));
    // O_EXCL turns a name made twice into a failure, so there are exactly 74 999 files. A count
    // off by one would spoil both checks below.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  second.file("target.txt");
  const Strings roots = {first.root.string(), second.root.string()};
  EXPECT_EQ(catalog::find(roots, "target", false), Strings{second.at("target.txt")});  // the 75 000th entry
  first.file("one-more");
  EXPECT_TRUE(catalog::find(roots, "target", false).empty());  // it would be the 75 001st
}

TEST(Find, TheEditsOwnBackupsAndTemporaryFilesAreNoResults) {
  Temp t;
  // The first three after the plain report carry the marks of an edit: an editable extension in
  // any case, then digits alone, even a single 0, or the temporary prefix. The others lack one of
  // them: "отчёт.docx.123.bak" is of a type that is not edited, and "12a" is no number.
  for (const char* f :
       {"отчёт 2026.txt", "отчёт 2026.txt.1798000000123456789.bak", "Отчёт.LOG.0.bak", ".tavi-1798000000123456789.tmp",
        "отчёт.bak", "отчёт.2026.bak", "отчёт.docx.123.bak", "отчёт.txt.12a.bak", "отчёт.txt.bak"})
    t.file(f);
  // Only NAME.DIGITS.bak of a file the edit works on is its own; a user's own .bak files stay.
  EXPECT_EQ(find(t, "отчёт"), (Strings{"отчёт.bak", "отчёт 2026.txt", "отчёт.2026.bak", "отчёт.docx.123.bak",
                                       "отчёт.txt.12a.bak", "отчёт.txt.bak"}));
  EXPECT_TRUE(find(t, "tavi").empty());
}

// --- Text edits ---

TEST(Change, AppendsAndReplacesAsTheContentSays) {
  // An append first closes the last line, unless the file is empty or already ends with a line
  // break, and uses the break found in the content. So "a\r\nb" with "c" gives "a\r\nb\r\nc",
  // while "a", which has none to copy, gets "\n". A replace touches the first match only.
  struct Case {
    const char* name;
    std::string before, op, old_text, new_text, after;
  } cases[] = {
      {"CRLF lines, last without ending", "a\r\nb", "append", "", "c", "a\r\nb\r\nc"},
      {"CRLF lines ending in CRLF", "a\r\nb\r\n", "append", "", "c", "a\r\nb\r\nc"},
      {"LF lines", "a\nb", "append", "", "c", "a\nb\nc"},
      {"one line without ending", "a", "append", "", "c", "a\nc"},
      {"empty file", "", "append", "", "c", "c"},
      {"text as given, no line break added", "a\n", "append", "", "  c\n", "a\n  c\n"},
      {"only the first of three", "x y x y x", "replace", "x", "z", "z y x y x"},
      {"empty replacement deletes", "x y x y x", "replace", "y ", "", "x x y x"},
      {"multi-line old text", "один\r\nдва\r\nтри", "replace", "\r\nдва", "", "один\r\nтри"},
  };
  for (const auto& c : cases) {
    Temp t;
    std::string path = t.file("notes.txt", c.before);
    ::chmod(path.c_str(), 0640);
    auto r = edit(path, c.op, c.old_text, c.new_text, fixed_clock);
    ASSERT_TRUE(platform::ok(r)) << c.name << ": " << platform::failure(r);
    // A successful edit answers with the path of its backup, which is the file's name followed by
    // the clock's digits.
    EXPECT_EQ(platform::value(r), t.at("notes.txt" + bak)) << c.name;
    EXPECT_EQ(slurp(path), c.after) << c.name;
    EXPECT_EQ(slurp(t.at("notes.txt" + bak)), c.before) << c.name;
    EXPECT_EQ(listing(t.root.string()), (Strings{"notes.txt", "notes.txt" + bak})) << c.name;  // no temporary left
    // The edit puts a new file in the old one's place, so the old mode has to be carried over to
    // it, and to the backup as well. Without that, both would get the default mode instead of
    // 0640.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640)) << c.name;
    EXPECT_EQ(fs::status(t.at("notes.txt" + bak)).permissions(), fs::perms(0640)) << c.name;
  }
}

TEST(Change, RefusesWithTheFirstFailingChecksMessage) {
  const std::string not_found = "Точное совпадение не найдено. Файл не изменён.";
  // Each row fails one check, and its message shows which check comes first. The 2 000 000 letters
  // followed by a two-byte "я" make 2 000 002 bytes; cut one byte past the limit, the text ends in
  // half a character, so the complaint is about UTF-8 and not size. Strings with a NUL are given
  // with their length, since the NUL would otherwise end them.
  struct Case {
    const char* name;
    std::string file, content, op, old_text, new_text, message;
  } cases[] = {
      {"pdf", "a.pdf", "x", "append", "", "y", not_editable},
      {"no extension", "README", "x", "append", "", "y", not_editable},
      {"new text over 16 000 bytes", "a.txt", "x", "append", "", std::string(16001, 'y'), not_editable},
      {"new text with NUL", "a.txt", "x", "append", "", std::string("y\0z", 3), not_editable},
      {"not UTF-8", "a.txt", "caf\xE9", "append", "", "y", "Нужен файл в UTF-8"},
      {"over 2 MB", "a.txt", std::string(2000001, 'x'), "append", "", "y", "Нужен текст до 2 МБ."},
      {"over 2 MB cut inside a character", "a.txt", std::string(2000000, 'x') + "я", "append", "", "y",
       "Нужен файл в UTF-8"},
      {"NUL in the file", "a.txt", std::string("x\0y", 3), "append", "", "y", "Нужен текст до 2 МБ."},
      {"old text empty", "a.md", "x", "replace", "", "y", not_found},
      {"old text absent", "a.csv", "x", "replace", "q", "y", not_found},
      {"blank text to append", "a.tsv", "x", "append", "", " \r\n\t", not_found},
      {"another operation", "a.log", "x", "open", "x", "y", not_found},
      {"no change", "a.txt", "x y", "replace", "x", "x", "Изменений нет."},
  };
  for (const auto& c : cases) {
    Temp t;
    std::string path = t.file(c.file, c.content);
    auto r = edit(path, c.op, c.old_text, c.new_text, fixed_clock);
    EXPECT_EQ(platform::ok(r) ? "ok" : platform::failure(r), c.message) << c.name;
    EXPECT_EQ(slurp(path), c.content) << c.name;
    EXPECT_EQ(listing(t.root.string()), Strings{c.file}) << c.name << ": no backup, no temporary";
  }
  Temp t;
  // A missing file is refused with the same message as a wrong type, not as one that cannot be
  // read.
  EXPECT_EQ(platform::failure(edit(t.at("missing.txt"), "append", "", "y")), not_editable);
  // Both limits include their own value: 2 000 000 bytes in the file and 16 000 bytes of new text
  // still pass. The extension is accepted in capitals.
  std::string big = t.file("limit.TXT", std::string(2000000, 'x'));
  EXPECT_TRUE(platform::ok(edit(big, "append", "", std::string(16000, 'y'), fixed_clock)));
}

TEST(Change, FoldersPipesAndUnreadableFilesAreNoFiles) {
  Temp t;
  t.dir("folder.txt");
  EXPECT_EQ(platform::failure(edit(t.at("folder.txt"), "append", "", "y")), "Нет доступа к файлу");
  // A plain open of a pipe for reading waits until somebody writes to it. Nobody does here, so an
  // edit that waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(t.at("pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(platform::failure(edit(t.at("pipe.txt"), "append", "", "y")), "Нет доступа к файлу");
  if (::geteuid() != 0) {  // root reads anyway
    std::string locked = t.file("locked.txt", "x");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(platform::failure(edit(locked, "append", "", "y")), "Нет доступа к файлу");
  }
}

TEST(Change, NeverFollowsASymbolicLink) {
  Temp t;
  std::string real = t.file("real.txt", "keep");
  fs::create_symlink(real, t.root / "link.txt");
  // The link's name ends in .txt and its target could be edited, so the refusal can only come from
  // its being a link.
  EXPECT_EQ(platform::failure(edit(t.at("link.txt"), "append", "", "y")), not_editable);
  EXPECT_EQ(slurp(real), "keep");
  EXPECT_TRUE(fs::is_symlink(t.root / "link.txt"));
  // A folder counts as ordinary just as a file does. A link does not, whatever it points to, and
  // neither does a missing path.
  EXPECT_FALSE(catalog::ordinary(t.at("link.txt")));
  EXPECT_TRUE(catalog::ordinary(real));
  EXPECT_TRUE(catalog::ordinary(t.root.string()));
  EXPECT_FALSE(catalog::ordinary(t.at("missing")));

  // A link waiting under the backup's name is not written through.
  std::string victim = t.file("victim.txt", "victim");
  std::string notes = t.file("notes.txt", "a");
  // The fixed clock tells the test the backup's name in advance, so a link can be put there first.
  // Opening that name without demanding a new file would overwrite the victim.
  fs::create_symlink(victim, t.root / ("notes.txt" + bak));
  EXPECT_EQ(platform::failure(edit(notes, "append", "", "b", fixed_clock)), backup_failed);
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_EQ(slurp(notes), "a");
  EXPECT_TRUE(fs::is_symlink(t.root / ("notes.txt" + bak)));
}

TEST(Change, BackupsAreNeverOverwritten) {
  Temp t;
  std::string notes = t.file("notes.txt", "a");
  t.file("notes.txt" + bak, "older backup");
  // The backup has to exist before the target is touched. When its name is taken the whole edit is
  // called off and the file keeps its "a".
  EXPECT_EQ(platform::failure(edit(notes, "append", "", "b", fixed_clock)), backup_failed);
  EXPECT_EQ(slurp(t.at("notes.txt" + bak)), "older backup");
  EXPECT_EQ(slurp(notes), "a");
  EXPECT_EQ(listing(t.root.string()), (Strings{"notes.txt", "notes.txt" + bak}));

  // Two edits in the same nanosecond: the second refuses rather than replace the first backup.
  Temp u;
  std::string other = u.file("other.md", "1");
  // The clock stands still, so both edits ask for the same backup name. The first takes it, and
  // the file stays at "1\n2" after the second is refused.
  ASSERT_TRUE(platform::ok(edit(other, "append", "", "2", fixed_clock)));
  EXPECT_EQ(platform::failure(edit(other, "append", "", "3", fixed_clock)), backup_failed);
  EXPECT_EQ(slurp(u.at("other.md" + bak)), "1");
  EXPECT_EQ(slurp(other), "1\n2");

  // A file already under the temporary name is neither used nor removed.
  Temp v;
  std::string third = v.file("third.txt", "1");
  v.file(tmp, "someone else's");
  // The message differs from the one for a failed backup, which shows that the temporary copy was
  // the step that failed. The cleanup after it must not delete a file the edit did not create.
  EXPECT_EQ(platform::failure(edit(third, "append", "", "2", fixed_clock)), "Не удалось записать копию.");
  EXPECT_EQ(slurp(v.at(tmp)), "someone else's");
  EXPECT_EQ(slurp(third), "1");

  // With the real clock every edit gets a backup of its own.
  Temp w;
  std::string fourth = w.file("fourth.txt", "1");
  auto one = edit(fourth, "append", "", "2");
  auto two = edit(fourth, "append", "", "3");
  ASSERT_TRUE(platform::ok(one) && platform::ok(two));
  EXPECT_NE(platform::value(one), platform::value(two));
  // Each backup holds the text as it was just before its own edit: "1" for the first and "1\n2"
  // for the second.
  EXPECT_EQ(slurp(platform::value(one)), "1");
  EXPECT_EQ(slurp(platform::value(two)), "1\n2");
  EXPECT_EQ(slurp(fourth), "1\n2\n3");
}

TEST(Change, TheTargetStaysWhenItChangedBeforeTheRename) {
  // What another program does to the file during an edit. It runs from the second hook, when the
  // backup is already written and the rename is still to come.
  struct Case {
    const char* name;
    std::function<void(const Temp&)> meanwhile;
  } cases[] = {
      {"rewritten", [](const Temp& t) { t.file("notes.txt", "written by another program"); }},
      {"grown", [](const Temp& t) { std::ofstream(t.at("notes.txt"), std::ios::app) << "!"; }},
      {"removed", [](const Temp& t) { fs::remove(t.at("notes.txt")); }},
      {"replaced by a link",
       [](const Temp& t) {
         fs::remove(t.at("notes.txt"));
         fs::create_symlink(t.at("elsewhere.txt"), t.at("notes.txt"));
       }},
      {"replaced by a folder",
       [](const Temp& t) {
         fs::remove(t.at("notes.txt"));
         fs::create_directory(t.at("notes.txt"));
       }},
  };
  for (const auto& c : cases) {
    Temp t;
    std::string notes = t.file("notes.txt", "line");
    t.file("elsewhere.txt", "elsewhere, same text: line");
    fs::file_status before;
    // The type is taken after the change, so the check below compares with what the other program
    // left and not with the original. For the removed file that type is "not found", so the edit
    // must not bring the file back either.
    catalog::EditHooks hooks{fixed_clock.now_ns, [&] {
                               c.meanwhile(t);
                               before = fs::symlink_status(notes);
                             }};
    EXPECT_EQ(platform::failure(edit(notes, "append", "", "more", hooks)), changed_meanwhile) << c.name;
    EXPECT_FALSE(fs::exists(t.at(tmp))) << c.name;
    // The change is noticed after the backup is made. The temporary file is cleaned away, but the
    // copy of the text that was read is kept.
    EXPECT_EQ(slurp(t.at("notes.txt" + bak)), "line") << c.name << ": the backup stays";
    EXPECT_EQ(fs::symlink_status(notes).type(), before.type()) << c.name;
    EXPECT_EQ(slurp(t.at("elsewhere.txt")), "elsewhere, same text: line") << c.name;
  }
  Temp t;
  std::string notes = t.file("notes.txt", "line");
  catalog::EditHooks hooks{fixed_clock.now_ns, [&] { t.file("notes.txt", "other"); }};
  // The refusal itself is checked above. This asks only whose text is in the file afterwards,
  // which the comparison of types cannot tell.
  edit(notes, "append", "", "more", hooks);
  EXPECT_EQ(slurp(notes), "other");
}

// --- Reaching a found file ---

TEST(OpenFolder, ReachesOnlyFoldersBeneathARootWithoutALink) {
  Temp t;
  t.dir("root/a/b");
  t.dir("rootx");
  t.dir("outside");
  t.file("root/a/file.txt", "x");
  fs::create_directory_symlink(t.at("root/a"), t.at("root/link"));
  fs::create_directory_symlink(t.at("outside"), t.at("root/a/out"));
  fs::create_directory_symlink(t.at("root"), t.at("rootlink"));
  // A slash at the end of the root or the folder is accepted, but ".", ".." and a doubled slash
  // inside the path are refused even where they would lead to a real folder. "rootx" begins with
  // the same letters as "root" without lying beneath it, so comparing prefixes alone would let it
  // through.
  struct Case {
    std::string root, dir;
    bool reached;
  } cases[] = {
      {"root/", "root", true},
      {"root/", "root/a", true},
      {"root", "root/a/b", true},
      {"root", "root/a/b/", true},
      {"root", "root/link", false},
      {"root", "root/link/b", false},
      {"root", "root/a/out", false},
      {"root", "root/a/../a", false},
      {"root", "root/./a", false},
      {"root", "root//a", false},
      {"root", "rootx", false},
      {"root", "outside", false},
      {"root", "root/a/file.txt", false},
      {"root", "root/missing", false},
      {"rootlink", "rootlink/a", false},  // the root itself is never a link either
      {"rootlink", "rootlink", false},
  };
  // Folders can be reached in two ways, and both must give the same answer for each row. The
  // second is forced here, so it is tested on systems that would not choose it.
  for (bool walk : {false, true}) {
    WalkOnly mode(walk);
    for (const auto& c : cases) {
      // The first root does not exist. It must be passed over and the next one tried, not end the
      // search.
      catalog::Fd f = catalog::open_folder({t.at("outside/none"), t.at(c.root)}, t.at(c.dir));
      EXPECT_EQ(bool(f), c.reached) << c.root << " " << c.dir << (walk ? " (walk)" : "");
      if (!f) continue;
      struct stat got, want;
      ASSERT_EQ(::fstat(f.fd, &got), 0);
      ASSERT_EQ(::stat(t.at(c.dir).c_str(), &want), 0);
      // Equal inode numbers show that the descriptor stands for the folder that was named and not
      // for one further up the path.
      EXPECT_EQ(got.st_ino, want.st_ino) << c.dir;
    }
    // The parent comes back as an open folder and a bare name. A call relative to that descriptor
    // stays in the same folder even if its path is replaced by a link afterwards.
    catalog::Parent p = catalog::open_parent({t.at("root")}, t.at("root/a/file.txt"));
    ASSERT_TRUE(p.folder);
    EXPECT_EQ(p.name, "file.txt");
    struct stat st;
    EXPECT_EQ(::fstatat(p.folder.fd, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_FALSE(catalog::open_parent({t.at("root")}, t.at("root")).folder);  // the root is no file beneath it
    EXPECT_FALSE(catalog::open_parent({t.at("root")}, t.at("root/link/file.txt")).folder);
    // The last part is checked as well: ".." as a file name would lead back out of the folder just
    // opened.
    EXPECT_FALSE(catalog::open_parent({t.at("root")}, t.at("root/a/..")).folder);
  }
}

// --- Commands ---

TEST(Locate, RefusesUnclearQueriesAndKeepsTheLastResults) {
  Temp t;
  t.file("plan.txt");
  Desk d;
  d.desktop.folders[platform::Folder::documents] = t.root.string();
  ASSERT_EQ(text(locate(d, "plan")), json::array({t.at("plan.txt")}).dump());
  EXPECT_EQ(files::remembered_count(), 1u);
  // The query is refused when nothing is left after trimming, the ideographic space included, or
  // when it is longer than 300 bytes.
  for (std::string q : {std::string(""), std::string(" \t\n\u3000"), std::string(301, 'p')})
    EXPECT_EQ(text(locate(d, q)), "error: Уточни название.") << q.size();
  // A refused query keeps the earlier results usable. One that is accepted and finds nothing
  // clears them, as the count of 0 further down shows.
  EXPECT_EQ(files::remembered_count(), 1u);
  EXPECT_EQ(text(locate(d, std::string(300, 'p'))), "[]");  // 300 bytes is still a query
  EXPECT_EQ(files::remembered_count(), 0u);
  // 150 + 2 + 149 makes 301 bytes but 300 characters, so the limit is counted in bytes.
  EXPECT_EQ(text(locate(d, std::string(150, 'p') + "я" + std::string(149, 'p'))), "error: Уточни название.");
  ASSERT_EQ(paths(locate(d, "plan")).size(), 1u);
  EXPECT_EQ(text(locate(d, "?!")), "[]");  // punctuation only: an empty list, not an error
  EXPECT_EQ(files::remembered_count(), 0u);
}

TEST(Locate, SearchesThePersonalFoldersOrTheApplicationFolders) {
  Temp docs, music, home, apps, more;
  docs.file("song-notes.txt");
  music.file("song.mp3");
  home.file("song-at-home.txt");
  apps.file("song.desktop");
  more.file("song-player.desktop");
  more.file("song.txt");
  Desk d;
  // The home folder is known to the desktop, but it is not searched itself: "song-at-home.txt"
  // appears in neither result.
  d.desktop.folders[platform::Folder::home] = home.root.string();
  d.desktop.folders[platform::Folder::documents] = docs.root.string();
  d.desktop.folders[platform::Folder::music] = music.root.string();
  // A folder setting that equals the home folder would pull all of it into the search. The slash
  // at the end checks that the two paths are still recognised as one.
  d.desktop.folders[platform::Folder::pictures] = home.root.string() + "/";  // turned off under XDG
  d.desktop.app_entries = {{apps.root.string(), more.root.string()}, "desktop"};
  // "song" is an exact match for the first name and only the start of the second, so the score
  // outranks the order of the folders. The applications search below leaves out "song.txt" by its
  // extension.
  EXPECT_EQ(paths(locate(d, "song")), (Strings{music.at("song.mp3"), docs.at("song-notes.txt")}));
  EXPECT_EQ(paths(locate(d, "song", true)), (Strings{apps.at("song.desktop"), more.at("song-player.desktop")}));
  EXPECT_EQ(files::remembered_count(), 2u);
}

TEST(Locate, NamesThatAreNotUtf8AreShownReplacedAndCannotBeActedOn) {
  Temp t;
  std::string raw = t.file("caf\xE9-menu.txt", "x");
  Desk d;
  d.desktop.folders[platform::Folder::desktop] = t.root.string();
  auto found = paths(locate(d, "caf menu"));
  ASSERT_EQ(found, Strings{t.at("caf\uFFFD-menu.txt")});
  // The answer shows the odd byte as U+FFFD, so the path it gives is not the one on the disk.
  // Acting on it is refused before anything reaches the desktop.
  EXPECT_EQ(text(operate(d, found[0], "open")), "error: Повтори поиск");
  EXPECT_TRUE(d.desktop.launches.empty());
}

TEST(Operate, ActsOnlyOnTheLatestResults) {
  Temp t;
  std::string plan = t.file("plan.txt", "a");
  std::string other = t.file("other.txt", "b");
  Desk d;
  d.desktop.folders[platform::Folder::downloads] = t.root.string();
  ASSERT_EQ(paths(locate(d, "plan")), Strings{plan});
  // Even "delete", which is no operation at all, gets the same answer: whether the path was found
  // is checked before the operation is. For a remembered path an unknown operation gets its own
  // message, as the "rename" line shows.
  for (const char* op : {"open", "show", "append", "replace", "delete"})
    EXPECT_EQ(text(operate(d, other, op, "b", "c")), "error: Повтори поиск") << op;  // it exists, but was not found
  EXPECT_EQ(text(operate(d, plan + "/", "open")), "error: Повтори поиск");           // byte for byte
  EXPECT_EQ(text(operate(d, plan, "open")), "\"Запрос передан системе.\"");
  EXPECT_EQ(text(operate(d, plan, "show")), "\"Запрос передан системе.\"");
  // The refused calls above left no entry here, so the desktop was asked only about the path that
  // was found.
  EXPECT_EQ(d.desktop.launches, (Strings{"open " + plan, "show " + plan}));
  EXPECT_EQ(text(operate(d, plan, "rename")), "error: Неизвестное действие");
  EXPECT_EQ(text(operate(d, plan, "Open")), "error: Неизвестное действие");
  ASSERT_EQ(paths(locate(d, "other")), Strings{other});
  EXPECT_EQ(text(operate(d, plan, "open")), "error: Повтори поиск");  // replaced by the new search
}

TEST(Operate, OpensOnlyKnownTypesButShowsAny) {
  Temp t;
  Desk d;
  d.desktop.folders[platform::Folder::desktop] = t.root.string();
  for (const char* name : {"x.md", "x.TXT", "x.csv", "x.tsv", "x.pdf", "x.png", "x.jpg", "x.jpeg", "x.webp", "x.mp3",
                           "x.mp4", "x.docx", "x.xlsx", "x.pptx"}) {
    std::string p = t.file(name);
    // The full name as a query, such as "xmd" for "x.md", fits this file alone. Each file is
    // removed at the end of its round, or the last query, plain "x", would also find the others.
    ASSERT_EQ(paths(locate(d, name)), Strings{p});
    EXPECT_EQ(text(operate(d, p, "open")), "\"Запрос передан системе.\"") << name;
    fs::remove(p);
  }
  // A log may be edited but not opened, so the list of types to open is not the list of types to
  // edit.
  for (const char* name : {"x.sh", "x.desktop", "x.exe", "x.log", "x"}) {
    std::string p = t.file(name);
    ASSERT_EQ(paths(locate(d, name)), Strings{p});
    d.desktop.launches.clear();
    EXPECT_EQ(text(operate(d, p, "open")), "error: Этот тип можно показать в папке.") << name;
    EXPECT_TRUE(d.desktop.launches.empty()) << name;
    EXPECT_EQ(text(operate(d, p, "show")), "\"Запрос передан системе.\"") << name;
    fs::remove(p);
  }
}

TEST(Operate, SaysWhenTheDesktopCannotOpen) {
  Temp t;
  std::string p = t.file("x.pdf");
  Desk d;
  d.desktop.folders[platform::Folder::desktop] = t.root.string();
  locate(d, "x");
  // Set after the search, so the path stays remembered and the answers differ only by what the
  // desktop reports. A launch that fails does not make the user search again.
  d.desktop.launch_answer = platform::Desktop::Launch::unavailable;
  EXPECT_EQ(text(operate(d, p, "open")), "error: Нет Windows");
  EXPECT_EQ(text(operate(d, p, "show")), "error: Нет Windows");
  d.desktop.launch_answer = platform::Desktop::Launch::failed;
  EXPECT_EQ(text(operate(d, p, "open")), "error: Не удалось открыть");
  EXPECT_EQ(text(operate(d, p, "show")), "error: Не удалось открыть");
}

TEST(Operate, EditsAFoundFileWithABackupBesideIt) {
  Temp t;
  std::string p = t.file("Список.txt", "молоко\r\nхлеб");
  Desk d;
  d.desktop.folders[platform::Folder::documents] = t.root.string();
  ASSERT_EQ(paths(locate(d, "список")), Strings{p});
  auto a = operate(d, p, "append", "", "сыр");
  ASSERT_TRUE(platform::ok(a)) << text(a);
  const std::string message = platform::value(a);
  const std::string head = "Изменения сохранены. Резервная копия рядом с файлом\n";
  // The answer is a fixed sentence, a line break and the backup's path. Cutting at the sentence's
  // length in bytes leaves the path alone.
  ASSERT_EQ(message.substr(0, head.size()), head);
  std::string backup = message.substr(head.size());
  EXPECT_EQ(fs::path(backup).parent_path(), t.root);
  EXPECT_EQ(slurp(backup), "молоко\r\nхлеб");
  EXPECT_EQ(slurp(p), "молоко\r\nхлеб\r\nсыр");
  // The second edit uses the same path without a new search. The first one put a new file under
  // that name, and the remembered results stay good because they hold the path.
  auto r = operate(d, p, "replace", "хлеб", "батон");
  ASSERT_TRUE(platform::ok(r)) << text(r);
  EXPECT_EQ(platform::value(r).get<std::string>().substr(0, head.size()), head);
  EXPECT_EQ(slurp(p), "молоко\r\nбатон\r\nсыр");
  EXPECT_EQ(text(operate(d, p, "replace", "квас", "x")), "error: Точное совпадение не найдено. Файл не изменён.");
}

TEST(Operate, ALaterSearchDoesNotFindTheEditsBackup) {
  Temp t;
  std::string p = t.file("отчёт 2026.txt", "итог");
  Desk d;
  d.desktop.folders[platform::Folder::documents] = t.root.string();
  ASSERT_EQ(paths(locate(d, "отчёт 2026")), Strings{p});
  // The backup's name begins with "отчёт 2026.txt", so it would match the same query if the search
  // did not leave it out.
  ASSERT_TRUE(platform::ok(operate(d, p, "append", "", "ещё")));
  ASSERT_EQ(listing(t.root.string()).size(), 2u);  // the file and its backup
  EXPECT_EQ(paths(locate(d, "отчёт 2026")), Strings{p});
}

TEST(Operate, RefusesLinksAndFoldersPutInPlaceOfAFoundFile) {
  Temp t, outside;
  std::string secret = outside.file("secret.txt", "secret");
  std::string p = t.file("notes.txt", "mine");
  Desk d;
  d.desktop.folders[platform::Folder::documents] = t.root.string();
  ASSERT_EQ(paths(locate(d, "notes")), Strings{p});
  // The path stays remembered while the file behind it changes, so each operation has to look
  // again at what is there now.
  fs::remove(p);
  fs::create_symlink(secret, p);
  EXPECT_EQ(text(operate(d, p, "append", "", "x")), std::string("error: ") + not_editable);
  EXPECT_EQ(text(operate(d, p, "replace", "secret", "x")), std::string("error: ") + not_editable);
  EXPECT_EQ(text(operate(d, p, "open")), "error: Не удалось открыть");
  EXPECT_EQ(text(operate(d, p, "show")), "error: Не удалось открыть");
  // The link is refused before the desktop is asked, so no program gets to follow it to the secret
  // file.
  EXPECT_TRUE(d.desktop.launches.empty());
  EXPECT_EQ(slurp(secret), "secret");
  fs::remove(p);
  fs::create_directory(p);
  // A folder is named as something that cannot be read and not as a wrong type, because the name
  // still ends in .txt.
  EXPECT_EQ(text(operate(d, p, "append", "", "x")), "error: Нет доступа к файлу");
  EXPECT_EQ(listing(t.root.string()), Strings{"notes.txt"});
}

TEST(Operate, NothingBehindAFolderSwappedForALinkIsReadOrWritten) {
  // Found under Documents/work/project; then one folder on the way is replaced by a link to a
  // copy of the same tree outside the user's folders.
  struct Case {
    const char* name;
    std::string swapped;
  } cases[] = {
      {"the file's own folder", "Documents/work/project"},
      {"a folder further up", "Documents/work"},
      {"the user folder itself", "Documents"},
  };
  const std::string zip = std::string("PK\x03\x04", 4) + "outside";
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "kernel resolution");
    WalkOnly mode(walk);
    for (const auto& c : cases) {
      Temp home, outside;
      std::string notes = home.file("Documents/work/project/plan.txt", "mine");
      std::string sheet = home.file("Documents/work/project/plan.xlsx", std::string("PK\x03\x04", 4) + "mine");
      Desk d;
      d.desktop.folders[platform::Folder::home] = home.root.string();
      d.desktop.folders[platform::Folder::documents] = home.at("Documents");
      ASSERT_EQ(paths(locate(d, "plan")), (Strings{notes, sheet})) << c.name;
      // The part of the path below the swapped folder. For "Documents/work" it is
      // "project/plan.txt", so the copy is laid out as outside/project/plan.txt and the old path
      // leads straight to it through the link.
      const fs::path rest = notes.substr(home.at(c.swapped).size() + 1);
      const std::string there = outside.dir(rest.parent_path().string());
      outside.file((rest.parent_path() / "plan.txt").string(), "secret");
      outside.file((rest.parent_path() / "plan.xlsx").string(), zip);
      fs::remove_all(home.at(c.swapped));
      fs::create_directory_symlink(outside.root, home.at(c.swapped));

      EXPECT_EQ(text(operate(d, notes, "append", "", "x")), std::string("error: ") + not_editable) << c.name;
      EXPECT_EQ(text(operate(d, notes, "replace", "secret", "x")), std::string("error: ") + not_editable) << c.name;
      EXPECT_EQ(text(operate(d, notes, "open")), "error: Не удалось открыть") << c.name;
      EXPECT_EQ(text(operate(d, notes, "show")), "error: Не удалось открыть") << c.name;
      EXPECT_TRUE(d.desktop.launches.empty()) << c.name;
      // The office commands ask this function whether a path was found by the search, so they
      // share the remembered results of the search above.
      office::use_remembered(files::remembered_document);
      const json b64_zip = "UEsDBG5ldw==";  // PK 03 04 "new"
      // Asked once without bytes and once with new ones. Both must be refused, although the file
      // behind the link starts like a real archive and the new bytes do too.
      EXPECT_EQ(text(office::office_file_at(d.app, {{"path", sheet}, {"data", nullptr}}, 1)),
                "error: Нужен DOCX или XLSX до 12 МБ")
          << c.name;
      EXPECT_EQ(text(office::office_file_at(d.app, {{"path", sheet}, {"data", b64_zip}}, 1)),
                "error: Нужен DOCX или XLSX до 12 МБ")
          << c.name;

      // Checked on the far side of the link, where a stray write would land. The folder's names
      // and both contents must be as they were laid out.
      EXPECT_EQ(listing(there), (Strings{"plan.txt", "plan.xlsx"})) << c.name << ": no backup, temporary or copy";
      EXPECT_EQ(slurp(there + "/plan.txt"), "secret") << c.name;
      EXPECT_EQ(slurp(there + "/plan.xlsx"), zip) << c.name;
    }
  }
}

TEST(Operate, ApplicationEntriesOpenButNeverChange) {
  Temp apps;
  std::string entry = apps.file("Калькулятор.desktop", "[Desktop Entry]\n");
  Desk d;
  d.desktop.app_entries = {{apps.root.string()}, "desktop"};
  ASSERT_EQ(paths(locate(d, "калькулятор", true)), Strings{entry});
  EXPECT_EQ(text(operate(d, entry, "open")), "\"Запрос передан системе.\"");
  EXPECT_EQ(text(operate(d, entry, "show")), "\"Запрос передан системе.\"");
  // An entry found by the applications search is opened as an application, hence "open-app" where
  // a document gives "open". Showing it is the same for both.
  EXPECT_EQ(d.desktop.launches, (Strings{"open-app " + entry, "show " + entry}));
  EXPECT_EQ(text(operate(d, entry, "append", "", "x")), "error: Нельзя менять приложения");
  EXPECT_EQ(text(operate(d, entry, "replace", "[", "x")), "error: Нельзя менять приложения");
  EXPECT_EQ(slurp(entry), "[Desktop Entry]\n");
  // The same file found in files mode is an ordinary file of a type that opens only in its folder.
  d.desktop.folders[platform::Folder::desktop] = apps.root.string();
  // This search replaces the remembered results together with their kind. The same path is now a
  // plain file, and its extension is not among those that open.
  ASSERT_EQ(paths(locate(d, "калькулятор")), Strings{entry});
  EXPECT_EQ(text(operate(d, entry, "open")), "error: Этот тип можно показать в папке.");
}

TEST(LaunchKnown, StartsTheThreeProgramsByTheirIds) {
  Desk d;
  auto launch = [&](const std::string& id) { return text(files::launch_known(d.app, quick, {{"id", id}})); };
  // Success carries no value, so the answer dumps as JSON null.
  EXPECT_EQ(launch("notes"), "null");
  EXPECT_EQ(launch("calc"), "null");
  EXPECT_EQ(launch("files"), "null");
  EXPECT_EQ(d.desktop.launches, (Strings{"known notes", "known calc", "known files"}));
  // The ids are compared as they are, so "Notes" with a capital is unknown. A refused id must not
  // reach the desktop, which the count of three confirms.
  for (const char* id : {"Notes", "explorer", "notepad.exe", "", "terminal"})
    EXPECT_EQ(launch(id), "error: Нет такого приложения") << id;
  EXPECT_EQ(d.desktop.launches.size(), 3u);
  d.desktop.launch_answer = platform::Desktop::Launch::unavailable;
  EXPECT_EQ(launch("calc"), "error: Windows");
  d.desktop.launch_answer = platform::Desktop::Launch::failed;
  EXPECT_EQ(launch("calc"), "error: Не удалось открыть приложение");
}

// --- The Linux side ---

namespace {
struct Env {
  std::string name;
  // Empty optional means that the variable was not set. That differs from set but empty, and the
  // destructor restores either state.
  std::optional<std::string> saved;
  explicit Env(std::string n) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) saved = v;
  }
  void set(const char* v) const { v ? ::setenv(name.c_str(), v, 1) : ::unsetenv(name.c_str()); }
  ~Env() { set(saved ? saved->c_str() : nullptr); }
};
}  // namespace

TEST(Linux, ApplicationFoldersFollowXdg) {
  Env home("XDG_DATA_HOME"), dirs("XDG_DATA_DIRS");
  home.set("/data/home/");
  // The empty and the relative part are dropped, and "/usr/share/" counts as a repeat of the first
  // once its slash is gone. Three folders remain, the user's own first.
  dirs.set("/usr/share:/opt/x/share/::relative/share:/usr/share/");
  EXPECT_EQ(platform::opener::application_folders(),
            (Strings{"/data/home/applications", "/usr/share/applications", "/opt/x/share/applications"}));
  home.set(nullptr);
  // An empty list of data folders is treated like a missing one, so the two standard folders stand
  // in for it.
  dirs.set("");
  EXPECT_EQ(platform::opener::application_folders(),
            (Strings{std::string(g_get_home_dir()) + "/.local/share/applications", "/usr/local/share/applications",
                     "/usr/share/applications"}));
  auto entries = platform::make_linux_desktop()->application_entries();
  EXPECT_EQ(entries.extension, "desktop");
  EXPECT_EQ(entries.folders.size(), 3u);
}

TEST(Linux, WithoutADisplayNothingIsStarted) {
  Env display("DISPLAY"), wayland("WAYLAND_DISPLAY");
  display.set(nullptr);
  wayland.set(nullptr);
  auto desktop = platform::make_linux_desktop();
  using L = platform::Desktop::Launch;
  EXPECT_EQ(desktop->open_item("/etc/hostname", false), L::unavailable);
  EXPECT_EQ(desktop->open_item("/usr/share/applications/x.desktop", true), L::unavailable);
  EXPECT_EQ(desktop->show_item("/etc/hostname"), L::unavailable);
  EXPECT_EQ(desktop->start_known(platform::Desktop::Known::calc), L::unavailable);
  // The variable's being set is enough to get past the display check. The launch then fails on the
  // missing entry, so the answer changes from unavailable to failed.
  display.set(":99");
  EXPECT_EQ(desktop->open_item("/nonexistent/entry.desktop", true), L::failed);  // no entry to launch
}

namespace {

// A program that writes its arguments to "ran-NAME" beside its folder, using the shell's
// built-ins only, so it runs with nothing else on the search path.
std::string recorder(const Temp& t, const std::string& name) {
  // The script writes each argument with a bar after it, then creates the "done" file. Since that
  // comes last, its presence means that the record is complete. With no arguments the record is
  // created empty.
  std::string path =
      t.file("bin/" + name,
             "#!/bin/sh\nd=${0%/*}/..\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$d/ran-${0##*/}\"\n"
             ": > \"$d/done-${0##*/}\"\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// What the recorder wrote, once it is done; "" past the deadline.
std::string ran(const Temp& t, const std::string& name) {
  // The program runs on its own after it is started, so its result is waited for, up to five
  // seconds. The answer "" can mean no arguments or no run at all.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(t.at("done-" + name))) return slurp(t.at("ran-" + name));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

}  // namespace

TEST(Linux, TheFirstCalculatorFoundStartsWithNoArguments) {
  Temp t;
  recorder(t, "galculator");
  recorder(t, "qalculate-gtk");
  Env path("PATH");
  // The scripts' folder is the whole search path, so a calculator installed on the machine cannot
  // be picked instead.
  path.set(t.at("bin").c_str());
  ASSERT_TRUE(platform::opener::start_calculator());
  EXPECT_EQ(ran(t, "galculator"), "");
  // An empty record alone would also fit a program that never started. The "done" file shows that
  // it ran.
  EXPECT_TRUE(fs::exists(t.at("done-galculator")));
  EXPECT_FALSE(fs::exists(t.at("done-qalculate-gtk")));
  path.set((t.at("bin") + "/none").c_str());
  EXPECT_FALSE(platform::opener::start_calculator());
}

TEST(Linux, ADesktopEntryStartsItsExecLineWithoutAShell) {
  Temp t;
  std::string mark = recorder(t, "mark");
  // The quoted part must arrive as one argument with its semicolon, and $HOME as plain letters. A
  // shell would have run the touch and put in the folder's name. The %f stands for a file, and as
  // none is given it yields no argument.
  std::string entry = t.file("Marker.desktop", "[Desktop Entry]\nType=Application\nName=Marker\nExec=" + mark +
                                                   " entry \"a;touch " + t.at("pwned") + "\" $HOME %f\n");
  ASSERT_TRUE(platform::opener::launch_entry(entry));
  EXPECT_EQ(ran(t, "mark"), "entry|a;touch " + t.at("pwned") + "|$HOME|");
  EXPECT_FALSE(fs::exists(t.at("pwned")));
  EXPECT_FALSE(platform::opener::launch_entry(t.file("Broken.desktop", "not an entry")));
}

namespace {

// org.freedesktop.FileManager1 on a private bus, keeping the items it was asked to show.
class FileManager {
 public:
  // The service is the last member to be built, so the mutex and the list exist before its thread
  // can take a call. The object's own address is given to the callback, so it must stay where it
  // is.
  FileManager()
      : service_("org.freedesktop.FileManager1", [this](GDBusConnection* bus) {
          GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
              "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
              "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
              nullptr);
          static const GDBusInterfaceVTable vtable = {&FileManager::call, nullptr, nullptr, {}};
          g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                            nullptr, nullptr);
          g_dbus_node_info_unref(info);
        }) {}
  Strings shown() {
    // The calls arrive on the service's thread while the test reads on its own, so both go through
    // the mutex.
    std::lock_guard<std::mutex> l(mu_);
    return shown_;
  }

 private:
  static void call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FileManager*>(self);
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    const char* uri = nullptr;
    // "as" hands over an iterator that has to be freed, while "&s" only lends its strings. Storing
    // a URI in the list makes the copy that outlives the call.
    g_variant_get(params, "(as&s)", &uris, &startup);
    while (g_variant_iter_next(uris, "&s", &uri)) {
      std::lock_guard<std::mutex> l(fm->mu_);
      fm->shown_.push_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  std::mutex mu_;
  Strings shown_;
  BusService service_;  // last: it stops answering before the rest goes
};

}  // namespace

TEST(Linux, ShowAsksTheFileManagerToSelectTheItem) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // Starting the test bus also points the session bus address at it, which the service and the
  // code under test then both use. The inner block ends before the bus is stopped, so the service
  // closes its connection while there is still a bus.
  g_test_dbus_up(bus);
  {
    Temp t;
    std::string p = t.file("Отчёт 1.txt");
    FileManager fm;
    // The FileManager's constructor returns only after the name has been requested, so the call
    // does not race with its start.
    ASSERT_TRUE(platform::opener::show_selected(p));
    // The item travels as a URI, with the space and the Cyrillic letters percent-encoded, so the
    // expected value is made by the same rule.
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    EXPECT_EQ(fm.shown(), Strings{uri});
    g_free(uri);
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

// --- Application entries ---

namespace {

// Desktop entries are read in the language the desktop shows.
struct Language {
  Env language{"LANGUAGE"}, all{"LC_ALL"};
  explicit Language(const char* lang) {
    // GLib takes this as a list of languages in order of preference. Both variables go back to
    // their earlier values with the object, so a second Language in the same test covers the first
    // until it ends.
    language.set(lang);
    all.set(nullptr);
  }
};

// The body follows straight after the entry group's required keys, so it has to start with keys of
// that group. A missing Name stays missing, since none is added here.
std::string entry(const std::string& body) { return "[Desktop Entry]\nType=Application\nExec=true\n" + body; }

}  // namespace

TEST(Find, ApplicationsMatchTheNamesTheDesktopShows) {
  Temp t;
  t.file("org.gnome.Nautilus.desktop",
         "# Files\n" +
             entry("Name=Files\nName[ru]=Файловый менеджер\nName[de]=Dateien\nGenericName=File Manager\n"
                   "Keywords=folder;explore;\nKeywords[ru]=папка;проводник;\n") +
             "\n[Desktop Action new-window]\nName=Новое окно\nName[ru]=Новое окно\nExec=nautilus\n");
  struct Case {
    const char* language;
    const char* query;
    bool found;
  } cases[] = {
      {"ru", "Файловый", true},        // the shown name's start
      {"ru_RU:en", "менеджер", true},  // contained in it; ru_RU falls back to ru
      {"ru", "проводник", true},       // a localised keyword
      {"ru", "File Manager", true},    // GenericName without a Russian form
      {"ru", "nautilus", true},        // the file name still counts
      {"ru", "Files", false},          // the untranslated name is not what the desktop shows
      {"en", "Files", true},          {"en", "explore", true},     {"en", "Файловый", false},
      {"de", "Dateien", true},        {"ru", "Новое окно", false},  // only the entry's own group names the application
  };
  for (const auto& c : cases) {
    Language lang(c.language);
    // The file's own name matches only the query "nautilus", so the other hits come from the names
    // and keywords inside the entry, read in the language of the row.
    EXPECT_EQ(find(t, c.query, true), c.found ? Strings{"org.gnome.Nautilus.desktop"} : Strings{})
        << c.language << " " << c.query;
  }
}

TEST(Find, ApplicationNamesRankLikeFileNames) {
  Language lang("ru");
  Temp t;
  t.file("z.desktop", entry("Name=Редактор\n"));
  t.file("y.desktop", entry("Name=Редактор текста\n"));
  t.file("x.desktop", entry("Name=Блокнот\nGenericName=Текстовый редактор\n"));
  t.file("w.desktop", entry("Name=Блокнот\nKeywords=правка;редактор;\n"));
  t.file("редактор-старый.desktop", entry("Name=Старьё\n"));
  t.file("v.desktop", entry("Name=Просмотр\n"));
  // w is exact through a keyword and z through its name, and the path puts w first. y begins with
  // the word by its name and the fourth by its file name. x only contains it, in its GenericName.
  // v has it nowhere and stays out.
  EXPECT_EQ(find(t, "редактор", true),
            (Strings{"w.desktop", "z.desktop", "y.desktop", "редактор-старый.desktop", "x.desktop"}));
}

TEST(Find, OneResultPerEntryIdTheUsersCopyWinning) {
  Language lang("ru");
  Temp user, system;
  user.file("firefox.desktop", entry("Name=Firefox личный\n"));
  system.file("firefox.desktop", entry("Name=Firefox\n"));
  // An entry's id is its path beneath the root with dashes for slashes, so this file and the
  // system's "kde4-konsole.desktop" are the same entry and the first root's copy wins.
  user.file("kde4/konsole.desktop", entry("Name=Konsole\n"));  // the same id, deeper in the user's folder
  system.file("kde4-konsole.desktop", entry("Name=Konsole\n"));
  system.file("kde4/dolphin.desktop", entry("Name=Dolphin\n"));  // an id of its own
  // The user's copy hides the system's before names are compared. A search for the old name
  // therefore finds nothing, although the system's file still has it.
  user.file("renamed.desktop", entry("Name=Новое имя\n"));
  system.file("renamed.desktop", entry("Name=Старое имя\n"));
  // A hidden entry is no result, but it still claims its id. Otherwise the system's copy would
  // bring back what the user removed.
  user.file("gone.desktop", entry("Name=Gone\nHidden=true\n"));  // the user removed it
  system.file("gone.desktop", entry("Name=Gone\n"));
  system.file("quiet.desktop", entry("Name=Quiet\nNoDisplay=true\n"));
  system.file("shown.desktop", entry("Name=Shown\nNoDisplay=false\nHidden=false\n"));
  const Strings roots = {user.root.string(), system.root.string()};
  auto search = [&](const char* q) { return catalog::find(roots, q, true); };
  EXPECT_EQ(search("firefox"), Strings{user.at("firefox.desktop")});
  EXPECT_EQ(search("konsole"), Strings{user.at("kde4/konsole.desktop")});
  EXPECT_EQ(search("dolphin"), Strings{system.at("kde4/dolphin.desktop")});
  EXPECT_EQ(search("новое имя"), Strings{user.at("renamed.desktop")});
  EXPECT_TRUE(search("старое имя").empty());
  EXPECT_TRUE(search("gone").empty());
  EXPECT_TRUE(search("quiet").empty());
  EXPECT_EQ(search("shown"), Strings{system.at("shown.desktop")});
  // The other way round the system's copies come first.
  EXPECT_EQ(catalog::find({system.root.string(), user.root.string()}, "firefox", true),
            Strings{system.at("firefox.desktop")});
}

TEST(Locate, WithNamesGivesEachEntryTheNameItShows) {
  Language lang("ru");
  Temp apps, docs;
  std::string calc = apps.file("org.example.Calc.desktop", entry("Name=Calculator\nName[ru]=Калькулятор\n"));
  std::string rates = apps.file("a-rates.desktop", entry("Name=Курсы валют\nKeywords=калькулятор;\n"));
  std::string bare = apps.file("калькулятор.desktop", "[Desktop Entry]\nType=Application\n");
  std::string note = docs.file("калькулятор.txt");
  Desk d;
  d.desktop.app_entries = {{apps.root.string()}, "desktop"};
  d.desktop.folders[platform::Folder::documents] = docs.root.string();
  auto named = [&](const std::string& q, bool apps_mode) {
    return text(files::locate(d.app, quick, {{"query", q}, {"apps", apps_mode}, {"names", true}}));
  };
  // The three match exactly: through a keyword, the shown name and the file name. The path then
  // decides, with "a", "o" and the Cyrillic "к" in byte order. The entry without a Name gets an
  // empty one, not its file name.
  EXPECT_EQ(named("калькулятор", true), json::array({{{"path", rates}, {"name", "Курсы валют"}},
                                                     {{"path", calc}, {"name", "Калькулятор"}},
                                                     {{"path", bare}, {"name", ""}}})
                                            .dump());
  // A document has no name apart from its file name, so the field is there but empty.
  EXPECT_EQ(named("калькулятор", false), json::array({{{"path", note}, {"name", ""}}}).dump());
  // Without the flag, or with it off or null, the plain paths as before; either way they are the ones remembered.
  for (const json& flag : {json(nullptr), json(false)})
    EXPECT_EQ(text(files::locate(d.app, quick, {{"query", "калькулятор"}, {"apps", true}, {"names", flag}})),
              json::array({rates, calc, bare}).dump());
  EXPECT_EQ(paths(locate(d, "калькулятор", true)), (Strings{rates, calc, bare}));
  named("калькулятор", true);
  // The search just before returned objects with names, yet the plain path is accepted, so the
  // flag changes the answer and not what is remembered.
  EXPECT_EQ(text(operate(d, calc, "open")), "\"Запрос передан системе.\"");
  // Another language shows the entry's other name.
  Language en("en");
  // Only the untranslated name holds this word: the entry's file name stops at "Calc".
  EXPECT_EQ(named("calculator", true), json::array({{{"path", calc}, {"name", "Calculator"}}}).dump());
}

TEST(Find, OnlySmallRegularEntriesAreRead) {
  Language lang("ru");
  Temp t;
  // The padding is one long comment line, so the entry is well formed and only its size keeps it
  // from being read. Its shown name is therefore missing from the first search below.
  t.file("huge.desktop", entry("Name=Громадина\n") + std::string(70000, '#') + "\n");
  t.file("fine.desktop", entry("Name=Громадина малая\n"));
  // Its name matches the query, so the search has a reason to look at it. Opening it to read would
  // wait for a writer and hang the test.
  ASSERT_EQ(::mkfifo(t.at("громадина-pipe.desktop").c_str(), 0600), 0);  // nobody ever writes to it
  // An entry too big to read is known by its file name alone; a pipe is never opened to wait on.
  EXPECT_EQ(find(t, "громадина", true), (Strings{"fine.desktop", "громадина-pipe.desktop"}));
  EXPECT_EQ(find(t, "huge", true), Strings{"huge.desktop"});
}
