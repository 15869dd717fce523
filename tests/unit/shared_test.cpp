/*
 * Runs folder sharing, document search and the hand-over of received files against real files in a
 * fresh temporary directory, with a test desk whose shell logs its requests. A test sets the
 * picker's answer, turns sharing on, then asks for documents by name and compares the replies as
 * text. The shared folder, the waiting file and the search callback outlive a single desk, so each
 * test must leave them cleared for the next one.
 */
#include "services/shared.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fixture.h"

using namespace host;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Turns both outcomes into one comparable string. A success is dumped as JSON, so an empty string
// reads as a pair of quotes and no value as null, while a refusal gets the "error: " prefix.
std::string text(const Answer& a) {
  return platform::ok(a) ? platform::value(a).dump() : "error: " + platform::failure(a);
}

// The length comes from the decoder and not from a terminator, so content with zero bytes
// survives. The incoming size test compares whole files made of them.
std::string unbase64(const std::string& s) {
  gsize n = 0;
  guchar* b = g_base64_decode(s.c_str(), &n);
  std::string out(reinterpret_cast<char*>(b), n);
  g_free(b);
  return out;
}

// Every entry under a folder with its kind and content, to show nothing else was touched.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keyed by path, so two snapshots compare equal whatever order the directory was walked in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Looks at the entry itself and not at a link's target. Only regular files are read below,
    // because opening a pipe that has no writer would block.
    auto st = e.symlink_status();
    std::string v = std::to_string(int(st.type()));
    if (st.type() == fs::file_type::regular) {
      std::ifstream in(e.path(), std::ios::binary);
      v += std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[e.path().string()] = v;
  }
  return out;
}

struct Shared : ::testing::Test {
  Desk d;
  std::string root;

  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, so this has to be a writable
    // array and not a pointer to a literal.
    char t[] = "/tmp/tavi-shared-XXXXXX";
    root = mkdtemp(t);
    fs::create_directory(root + "/docs");
    d.build(QUICK);
  }
  void TearDown() override {
    // The callback goes first because it may capture things belonging to the test. Taking the
    // incoming file discards one that a test left waiting, and the directory is deleted last.
    shared::on_document_opened({});
    share(false);
    shared::incoming(d.app, {QUICK, ""}, json::object());
    fs::remove_all(root);
  }
  void put(const std::string& rel, const std::string& bytes) {
    std::ofstream(root + "/" + rel, std::ios::binary) << bytes;
  }
  // Growing an empty file fills it with zero bytes, so files of many megabytes need no buffer in
  // the test.
  void put_size(const std::string& rel, std::size_t size) {
    put(rel, "");
    fs::resize_file(root + "/" + rel, size);
  }
  Answer share(bool on) { return shared::share_folder(d.app, {QUICK, ""}, {{"enable", on}}); }
  // A failed ASSERT here leaves only this helper; the calling test carries on and fails again at
  // its own checks.
  void connect(const std::string& rel = "docs") {
    d.shell.picked_folder = root + "/" + rel;
    ASSERT_TRUE(platform::ok(share(true)));
  }
  Answer doc(const std::string& query) { return shared::shared_document(d.app, {QUICK, ""}, {{"query", query}}); }
  Answer take() { return shared::incoming(d.app, {QUICK, ""}, json::object()); }
};

}  // namespace

TEST_F(Shared, FolderPickerRemembersTheCanonicalFolderAndForgetsItFirst) {
  // The alias and the trailing slash both resolve to docs. The reply carries just the folder's
  // name, while the stored value is the full path with links resolved.
  fs::create_directory_symlink(root + "/docs", root + "/alias");
  d.shell.picked_folder = root + "/alias/";
  EXPECT_EQ(text(share(true)), "\"docs\"");
  EXPECT_EQ(d.shell.log, Strings{"pick-folder quick"});
  EXPECT_EQ(shared::shared_folder(), fs::canonical(root + "/docs").string());

  // Every case begins with a connected folder, so an empty stored path afterwards shows that a
  // failed pick also ends the earlier permission. "/tmp/.." is refused like "/" because it
  // resolves to the root.
  struct Case {
    platform::Result<std::string> picked;
    const char* message;
  } cases[] = {
      {platform::Failure{"no display"}, "error: Не удалось выбрать папку"},
      {std::string(), "error: Папка не выбрана"},        // cancelled
      {std::string("docs"), "error: Папка не выбрана"},  // not absolute
      {root + "/missing", "error: Папка не выбрана"},
      {root + "/docs/file.txt", "error: Папка не выбрана"},
      {std::string("/"), "error: Выбери отдельную папку"},
      {std::string("/tmp/.."), "error: Выбери отдельную папку"},
  };
  // Must exist before the loop, or the case that picks this file would be refused for being
  // missing and not for being a file.
  put("docs/file.txt", "x");
  for (const auto& c : cases) {
    connect();
    d.shell.picked_folder = c.picked;
    EXPECT_EQ(text(share(true)), c.message);
    EXPECT_EQ(shared::shared_folder(), "") << c.message;
    EXPECT_EQ(text(doc("file.txt")), "error: Папка не подключена");
  }
  connect();
  d.shell.clear_log();
  EXPECT_EQ(text(share(false)), "\"\"");
  EXPECT_TRUE(d.shell.log.empty());  // turning off asks nothing
  EXPECT_EQ(shared::shared_folder(), "");
}

TEST_F(Shared, QueriesMustNameADocument) {
  EXPECT_EQ(text(doc("report")), "error: Папка не подключена");
  connect();
  put("docs/ab.txt", "x");
  // After trimming, a query needs two characters, no leading dot and no slash, backslash or colon.
  // " a " shrinks to one character, and the tab before ".ab" does not hide its dot.
  for (const char* q : {"", "a", " a ", "  ", ".txt", "a/b", "a\\b", "c:ab", "\t.ab"})
    EXPECT_EQ(text(doc(q)), "error: Уточни название документа") << q;
  EXPECT_EQ(platform::value(doc(" AB ")).at("name"), "ab.txt");  // trimmed and lower-cased
  EXPECT_EQ(platform::value(doc("ab")).at("name"), "ab.txt");    // two characters are enough
}

TEST_F(Shared, ExactNameWinsSeveralAreListedAndOnlySixNamed) {
  connect();
  put("docs/Report.docx", "report");
  put("docs/Old Report.docx", "old");
  put("docs/Отчёт за Май.PDF", "отчёт");
  auto exact = doc(" report.DOCX");
  ASSERT_TRUE(platform::ok(exact)) << text(exact);
  // The query trims and lower-cases to "report.docx", which is also part of "old report.docx". The
  // full match decides it, where the bare "report" below is ambiguous. The data is "report" in
  // base64.
  EXPECT_EQ(platform::value(exact), (json{{"name", "Report.docx"}, {"data", "cmVwb3J0"}}));
  auto several = text(doc("report"));
  EXPECT_EQ(several.rfind("error: Уточни полное имя файла и повтори просьбу. Нашла несколько вариантов — ", 0), 0u);
  EXPECT_NE(several.find("Report.docx"), std::string::npos);
  EXPECT_NE(several.find("Old Report.docx"), std::string::npos);
  auto ru = doc("ОТЧЁТ ЗА май");  // Cyrillic letters are lower-cased as well
  ASSERT_TRUE(platform::ok(ru)) << text(ru);
  EXPECT_EQ(unbase64(platform::value(ru).at("data")), "отчёт");

  for (int i = 1; i <= 7; ++i) put("docs/plan " + std::to_string(i) + ".txt", "p");
  // All seven plans match. Each name has a single "p", so six of those and five commas mean that
  // six names were listed and the seventh left out. Cutting after the dash keeps the opening
  // sentence out of the count.
  auto seven = text(doc("plan"));
  std::string list = seven.substr(seven.find(" — ") + std::string(" — ").size());
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 5) << seven;
  EXPECT_EQ(std::count(list.begin(), list.end(), 'p'), 6) << seven;
}

TEST_F(Shared, OnlyPlainFilesOfTheFolderItselfAreCandidates) {
  connect();
  // The entries made inside docs from here on contain "report", so wrongly accepting even one of
  // them would turn the expected "not found" into a result or a list of variants.
  put("outside.pdf", "secret");
  put("docs/.report.pdf", "hidden");
  put("docs/~report.pdf", "lock");
  fs::create_symlink(root + "/outside.pdf", root + "/docs/report-link.pdf");
  fs::create_directory(root + "/docs/sub");
  put("docs/sub/report.pdf", "deeper");
  put("docs/report.zip", "zip");
  put("docs/report", "no type");
  fs::create_directory(root + "/docs/report-dir.pdf");
  ASSERT_EQ(mkfifo((root + "/docs/report-pipe.pdf").c_str(), 0600), 0);
  // 150 bytes of name count, 151 do not.
  std::string at_limit = "report" + std::string(150 - 10, 'a') + ".pdf";
  // "report" and ".pdf" take 10 bytes together, so 140 letters give a name of 150 bytes and 141
  // letters give 151.
  std::string past = "report" + std::string(151 - 10, 'b') + ".pdf";
  put("docs/" + past, "long");
  auto before = snapshot(root);
  EXPECT_EQ(text(doc("report")), "error: Не нашла документ в разрешённой папке. Проверь имя и расширение.");
  put("docs/" + at_limit, "fits");
  auto one = doc("report");
  ASSERT_TRUE(platform::ok(one)) << text(one);
  EXPECT_EQ(platform::value(one).at("name"), at_limit);
  EXPECT_EQ(text(doc("outside")), "error: Не нашла документ в разрешённой папке. Проверь имя и расширение.");
  // The test added this file itself after the first snapshot, so it is copied in before comparing.
  // Any other difference would come from the searches.
  before[root + "/docs/" + at_limit] = snapshot(root)[root + "/docs/" + at_limit];
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Shared, SizeMustBeOneByteToTenMegabytes) {
  connect();
  put("docs/empty.txt", "");
  EXPECT_EQ(text(doc("empty.txt")), "error: Нужен непустой файл до 10 МБ");
  // The limit is inclusive: a file of exactly shared_limit bytes is returned whole, and one byte
  // more is refused.
  put_size("docs/full.pdf", shared::shared_limit);
  auto full = doc("full.pdf");
  ASSERT_TRUE(platform::ok(full));
  EXPECT_EQ(unbase64(platform::value(full).at("data")).size(), shared::shared_limit);
  put_size("docs/over.pdf", shared::shared_limit + 1);
  EXPECT_EQ(text(doc("over.pdf")), "error: Нужен непустой файл до 10 МБ");
}

TEST_F(Shared, PermissionChangedDuringTheSearchReturnsNothing) {
  put("docs/plan.txt", "plan");
  fs::create_directory(root + "/other");
  put("other/plan.txt", "other plan");
  // Each change runs in the middle of a search. The document is returned only if the same folder
  // is still shared at the end; sharing it again meanwhile does no harm. In the last case the
  // stored path is unchanged and still leads to the same file, yet the link in its place is enough
  // to refuse.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"off", [&] { share(false); }},
      {"switched", [&] { connect("other"); }},
      {"same folder again", [&] { connect("docs"); }},  // still the folder searched
      {"moved behind a link",
       [&] {
         fs::rename(root + "/docs", root + "/moved");
         fs::create_directory_symlink(root + "/moved", root + "/docs");
       }},
  };
  for (const auto& c : cases) {
    // Shares docs again each round, since the previous change may have left sharing off or on
    // another folder. The link case has to stay last, because afterwards docs resolves to moved.
    connect();
    shared::on_document_opened(c.change);
    std::string got = text(doc("plan.txt"));
    shared::on_document_opened({});
    if (std::string(c.what) == "same folder again") EXPECT_EQ(got, R"({"data":"cGxhbg==","name":"plan.txt"})");
    else EXPECT_EQ(got, "error: Доступ изменился") << c.what;
  }
}

TEST_F(Shared, AFolderSwappedForALinkAfterSharingLeadsNowhere) {
  // Swaps first the shared folder itself and then its parent. Both links lead to a real plan.txt
  // at the expected place, so following either one would return "secret" and not an error.
  for (const char* swapped : {"top/docs", "top"}) {
    fs::create_directories(root + "/top/docs");
    put("top/docs/plan.txt", "mine");
    connect("top/docs");
    fs::create_directories(root + "/outside/docs");
    put("outside/docs/plan.txt", "secret");
    fs::remove_all(root + "/" + swapped);
    fs::create_directory_symlink(root + (std::string(swapped) == "top" ? "/outside" : "/outside/docs"),
                                 root + "/" + swapped);
    EXPECT_EQ(text(doc("plan.txt")), "error: Папка недоступна") << swapped;
    // If top is now a link, remove_all deletes just the link, so the outside folder needs its own
    // removal before the next round.
    fs::remove_all(root + "/top");
    fs::remove_all(root + "/outside");
  }
}

TEST_F(Shared, FolderThatCannotBeListedOrFileThatCannotBeOpened) {
  connect();
  put("docs/plan.txt", "plan");
  if (geteuid() != 0) {  // root reads anything
    // The folder can still be listed, so the search finds the file and fails on opening it, which
    // has its own message.
    chmod((root + "/docs/plan.txt").c_str(), 0);
    EXPECT_EQ(text(doc("plan")), "error: Не удалось открыть документ");
  }
  // The permission is still stored when the folder disappears, so the reply is "unavailable" and
  // not "not connected".
  fs::remove_all(root + "/docs");
  EXPECT_EQ(text(doc("plan")), "error: Папка недоступна");
}

TEST_F(Shared, IncomingFileIsHandedToTheQuickPanelOnce) {
  put("note.txt", "hello");
  shared::receive_file(d.app, root + "/note.txt");
  auto log = d.shell.log;
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::find(log.begin(), log.end(), "show quick"), log.end());
  // The script only tells the page that something is waiting. The name and content travel in the
  // reply to the later incoming call, which also empties the slot.
  EXPECT_EQ(log.back(), "eval quick: window.importTavi?.()");
  EXPECT_EQ(shared::pending_file_name(), "note.txt");
  put("later.md", "later");
  shared::receive_file(d.app, root + "/later.md");  // the later one replaces it
  EXPECT_EQ(text(take()), R"(["later.md","bGF0ZXI="])");
  EXPECT_EQ(shared::pending_file_name(), "");
  EXPECT_EQ(text(take()), "null");

  Desk bare;  // no quick panel yet: remembered, nothing shown
  shared::receive_file(bare.app, root + "/note.txt");
  EXPECT_TRUE(bare.shell.log.empty());
  // The file was received through the other desk and is taken through this one, because the
  // waiting file belongs to the process and not to a desk.
  EXPECT_EQ(text(take()), R"(["note.txt","aGVsbG8="])");
}

TEST_F(Shared, IncomingFilesAreCheckedByTypeSizeAndKind) {
  fs::create_directory(root + "/folder.txt");
  fs::create_symlink(root + "/ok.txt", root + "/link.txt");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((root + "/pipe.txt").c_str(), 0600), 0);
  // Text may have up to 44000 bytes and images up to 12000000, both inclusive; an empty file is
  // accepted here, unlike in document search. A size of -1 creates nothing: the entry was prepared
  // above or is meant to be absent. The link's target exists by then, because the first case
  // creates ok.txt.
  struct Case {
    std::string name;
    long size;
    const char* message;
  } cases[] = {
      {"ok.txt", 44000, nullptr},
      {"over.txt", 44001, "Файл слишком большой или недоступен"},
      {"log.LOG", 44000, nullptr},
      {"empty.json", 0, nullptr},
      {"pic.PNG", 12000000, nullptr},
      {"pic.webp", 12000001, "Файл слишком большой или недоступен"},
      {"doc.pdf", 1, "Выбери изображение или текстовый файл"},
      {"noext", 1, "Выбери изображение или текстовый файл"},
      {".txt", 1, "Выбери изображение или текстовый файл"},
      {"bad.\xFF", 1, "Выбери изображение или текстовый файл"},
      {"gone.txt", -1, "Файл недоступен"},
      {"folder.txt", -1, "Файл слишком большой или недоступен"},
      {"link.txt", -1, "Файл слишком большой или недоступен"},
      {"pipe.txt", -1, "Файл слишком большой или недоступен"},
      {"..", -1, "Нет имени"},
  };
  for (const auto& c : cases) {
    if (c.size >= 0) put_size(c.name, std::size_t(c.size));
    shared::receive_file(d.app, root + "/" + c.name);
    // A refusal is not reported on receipt but kept like a file and handed out by the next take,
    // once.
    auto got = take();
    if (c.message) {
      EXPECT_EQ(text(got), std::string("error: ") + c.message) << c.name;
    } else {
      ASSERT_TRUE(platform::ok(got)) << c.name << " " << text(got);
      EXPECT_EQ(platform::value(got)[0], c.name);
      EXPECT_EQ(unbase64(platform::value(got)[1]), std::string(std::size_t(c.size), '\0')) << c.name;
    }
    EXPECT_EQ(text(take()), "null") << c.name;  // taken even when refused
  }
}
