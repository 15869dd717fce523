/*
 * Exercises the service that reads remembered office documents, writes edited copies beside them
 * and saves exported images and received parcels to the downloads folder, plus the call that hands
 * a goal to the quick panel. The fixture gives each test a new directory tree and points the
 * service's lookup at a map, so a path counts as remembered once remember or put has entered it as
 * a document. Answers are flattened by text into one string, and many refusals are proved by
 * comparing snapshots of the tree. The map and the lookup are process-wide, so SetUp resets both
 * before a test body runs.
 */
#include "services/office.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "fixture.h"
#include "host/actions.h"

using namespace host;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// A success becomes its JSON text, so a string result arrives in quotes and a null one reads null.
// A failure gets a prefix that no JSON text starts with, so the two cannot be mistaken for each
// other.
std::string text(const Answer& a) {
  return platform::ok(a) ? platform::value(a).dump() : "error: " + platform::failure(a);
}

// GLib returns a newly allocated string that the caller must release with g_free, so it is copied
// first. The output is padded and uses the standard alphabet, which is the form decode_base64
// accepts.
std::string b64(const std::string& bytes) {
  gchar* t = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = t;
  g_free(t);
  return out;
}

// A file that cannot be opened reads as an empty string rather than raising an error.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Maps each path under root to its type number followed by the contents if it is a regular file: a
// file holding x becomes "1x" and a directory "2". Comparing two maps shows files that were added,
// removed, changed or turned into something else.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // symlink_status describes the link itself instead of its target. Contents are read for
    // regular files alone, because opening a pipe with no writer would block.
    auto st = e.symlink_status();
    out[e.path().string()] =
        std::to_string(int(st.type())) + (st.type() == fs::file_type::regular ? read(e.path()) : "");
  }
  return out;
}

// The catalog's remembered results as the latest search left them: path -> is an application.
std::mutex remembered_mu;
std::map<std::string, bool> remembered_paths;
// False both for a path that was never entered and for one entered as an application, so neither
// can be opened as a document.
bool remembered_document(const std::string& path) {
  std::lock_guard<std::mutex> l(remembered_mu);
  auto it = remembered_paths.find(path);
  return it != remembered_paths.end() && !it->second;
}

// A file-size limit for this process, so a write fails part-way the way a full disk does.
struct WriteLimit {
  rlimit old{};
  // Going over the limit raises SIGXFSZ, whose default action ends the process; once it is
  // ignored, the write fails with an error the service can report. The signal stays ignored after
  // this object is gone.
  explicit WriteLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit keeps its value, so the destructor can raise
    // the soft one again without privileges.
    rlimit r{bytes, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~WriteLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

// The first four bytes are the signature of a ZIP entry, and they are enough to be accepted: a
// later test saves the bare signature.
const std::string ZIP = std::string("PK\x03\x04", 4) + "new content";
// The complete eight-byte PNG signature; the image test cuts it to seven bytes to get a refusal.
const std::string PNG = "\x89PNG\r\n\x1A\n";
const std::uint64_t T = 1700000000123;

// Fixture for the service tests. Every path in it lies under root, so a snapshot of root sees both
// the documents and the downloads folder.
struct Office : ::testing::Test {
  Desk d;
  std::string root, docs, downloads;

  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a string literal.
    char t[] = "/tmp/tavi-office-XXXXXX";
    root = mkdtemp(t);
    docs = root + "/docs";
    downloads = root + "/Загрузки";
    fs::create_directory(docs);
    fs::create_directory(downloads);
    d.desktop.folders[platform::Folder::documents] = docs;
    d.desktop.folders[platform::Folder::downloads] = downloads;
    d.build(QUICK);
    // Installed again for each test because one of them swaps in a null lookup.
    office::use_remembered(remembered_document);
    std::lock_guard<std::mutex> l(remembered_mu);
    remembered_paths.clear();
  }
  void TearDown() override { fs::remove_all(root); }

  // Enters a path without creating anything there, which lets tests offer the service folders,
  // pipes, links and missing files. The lock is released on return, before the service calls
  // remembered_document, which takes the same non-recursive mutex.
  std::string remember(const std::string& rel, bool app = false) {
    std::lock_guard<std::mutex> l(remembered_mu);
    remembered_paths[root + "/" + rel] = app;
    return root + "/" + rel;
  }
  std::string put(const std::string& rel, const std::string& bytes, bool app = false) {
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file is closed before its path is returned.
    std::ofstream(root + "/" + rel, std::ios::binary) << bytes;
    return remember(rel, app);
  }
  // Null data asks for the document's contents as base64; a string, even an empty one, asks for a
  // copy to be written. The time in milliseconds is passed in, so the copy's name can be
  // predicted.
  Answer office(const std::string& path, const json& data, std::uint64_t at = T) {
    return office::office_file_at(d.app, {{"path", path}, {"data", data}}, at);
  }
  Answer image(const std::string& format, const std::string& data, std::uint64_t at = T) {
    return office::export_copy_at(d.app, {{"format", format}, {"data", data}}, at);
  }
  // Takes no time argument, because a parcel is saved under the name it was sent with.
  Answer parcel(const std::string& name, const std::string& data) {
    return office::save_parcel(d.app, {MAIN, "tavi://localhost/client/app.html"}, {{"name", name}, {"data", data}});
  }
};

}  // namespace

TEST(Base64, DecodesOnlyStrictStandardText) {
  EXPECT_EQ(office::decode_base64(""), "");
  // The four bytes 50 4B 03 04 fill five characters and two bits of a sixth, hence the two padding
  // signs.
  EXPECT_EQ(office::decode_base64("UEsDBA=="), std::string("PK\x03\x04", 4));
  // The explicit length keeps the trailing zero byte, which a plain literal would lose.
  EXPECT_EQ(office::decode_base64("UEsDBAA="), std::string("PK\x03\x04\0", 5));
  EXPECT_EQ(office::decode_base64("+/+/"), "\xFB\xFF\xBF");
  // Covers missing or surplus padding, padding in the middle, whitespace and the URL-safe
  // alphabet. UEsDBB== and UEsDBAB= have a valid shape, but their last letter sets bits that
  // belong to no byte; accepting them would give one value several spellings.
  for (const char* bad : {"UEsDBA=", "UEsDBA", "UEsD BA==", "UEsDBA==\n",
                          "UEsD!A==", "UE=sDBA=", "UEsDB===", "====", "UEsDBA==UEsD", "UEsDBB==", "UEsDBAB=", "-_-_"})
    EXPECT_FALSE(office::decode_base64(bad).has_value()) << bad;
}

TEST_F(Office, OnlyRememberedDocumentsOfTheRightKindAndSize) {
  // The name and file would pass; it is refused because the entry is marked as an application.
  std::string app = put("docs/Writer.docx", "x", true);
  EXPECT_EQ(text(office(app, nullptr)), "error: Повтори поиск");
  EXPECT_EQ(text(office(root + "/docs/never.docx", nullptr)), "error: Повтори поиск");
  // With no lookup installed nothing counts as remembered, so the service refuses instead of
  // calling through null.
  office::use_remembered(nullptr);  // before the catalog is there
  EXPECT_EQ(text(office(put("docs/a.docx", "x"), nullptr)), "error: Повтори поиск");
  office::use_remembered(remembered_document);

  // Tests two edges at once: an upper-case extension and a size exactly at the limit. resize_file
  // fills the file with zero bytes, which the expected base64 below repeats.
  std::string exact = put("docs/exact.DOCX", "");
  fs::resize_file(exact, office::office_limit);
  auto whole = office(exact, nullptr);
  ASSERT_TRUE(platform::ok(whole));
  EXPECT_EQ(platform::value(whole), b64(std::string(office::office_limit, '\0')));
  EXPECT_EQ(text(office(put("docs/b.xlsx", "sheet"), nullptr)), "\"" + b64("sheet") + "\"");

  std::string over = put("docs/over.xlsx", "");
  fs::resize_file(over, office::office_limit + 1);
  fs::create_directory(root + "/docs/folder.docx");
  // The target b.xlsx was accepted a moment ago, so this refusal is about the link itself.
  fs::create_symlink(root + "/docs/b.xlsx", root + "/docs/link.xlsx");
  // A pipe without a writer would hang a plain blocking open, so the service has to find out what
  // the path is without getting stuck on it.
  ASSERT_EQ(mkfifo((root + "/docs/pipe.docx").c_str(), 0600), 0);
  for (const char* rel : {"docs/over.xlsx", "docs/folder.docx", "docs/link.xlsx", "docs/pipe.docx"}) {
    EXPECT_EQ(text(office(remember(rel), nullptr)), "error: Нужен DOCX или XLSX до 12 МБ") << rel;
    EXPECT_EQ(text(office(remember(rel), b64(ZIP))), "error: Нужен DOCX или XLSX до 12 МБ") << rel;
  }
  // Only the last extension counts, so c.docx.bak is refused, and so is a file simply called docx.
  for (const char* rel : {"docs/c.pdf", "docs/c.doc", "docs/docx", "docs/c.docx.bak"})
    EXPECT_EQ(text(office(put(rel, ZIP), nullptr)), "error: Нужен DOCX или XLSX до 12 МБ") << rel;
  // The lookup comes before the file check: the same missing path first asks for a new search,
  // then, once remembered, gets the message about kind and size.
  EXPECT_EQ(text(office(root + "/docs/gone.docx", b64(ZIP))), "error: Повтори поиск");
  remember("docs/gone.docx");
  EXPECT_EQ(text(office(root + "/docs/gone.docx", nullptr)), "error: Нужен DOCX или XLSX до 12 МБ");
}

TEST_F(Office, WritingBackMakesOneNewCopyBesideTheSource) {
  std::string source = put("docs/Budget.XLSX", "original");
  auto before = snapshot(root);
  auto saved = office(source, b64(ZIP));
  // The name is built from the source's stem, a fixed middle part, the time in milliseconds and
  // the extension in lower case: Budget.XLSX gives a copy ending in .xlsx.
  std::string copy = docs + "/Budget — Тави 1700000000123.xlsx";
  EXPECT_EQ(text(saved), json("Копия сохранена рядом с оригиналом\n" + copy).dump());
  EXPECT_EQ(read(copy), ZIP);
  // The leading 1 is the type number that snapshot writes before a regular file's contents.
  before[copy] = "1" + ZIP;
  EXPECT_EQ(snapshot(root), before);  // the source and everything else untouched

  // The same millisecond again, or a name taken by a link or a folder: never replaced.
  EXPECT_EQ(text(office(source, b64(std::string("PK\x03\x04", 4) + "second"))), "error: Не удалось создать копию");
  EXPECT_EQ(read(copy), ZIP);
  // The link points at nothing, so a create that followed it would make a file outside the docs
  // folder; the check below looks for that file.
  fs::create_symlink(root + "/outside", docs + "/Budget — Тави 5.xlsx");
  EXPECT_EQ(text(office(source, b64(ZIP), 5)), "error: Не удалось создать копию");
  EXPECT_FALSE(fs::exists(root + "/outside"));
  fs::create_directory(docs + "/Budget — Тави 6.xlsx");
  EXPECT_EQ(text(office(source, b64(ZIP), 6)), "error: Не удалось создать копию");
  // Time zero is used like any other value, and four signature bytes with nothing behind them are
  // accepted.
  EXPECT_EQ(text(office(source, b64(std::string("PK\x03\x04", 4)), 0)),
            json("Копия сохранена рядом с оригиналом\n" + docs + "/Budget — Тави 0.xlsx").dump());
}

TEST_F(Office, WritingBackRefusesOversizedCorruptOrForeignData) {
  std::string source = put("docs/Letter.docx", "original");
  auto before = snapshot(root);
  // The cases fix the order of checks: size of the encoded text, then base64, then signature. A
  // text of exactly the limit made of A decodes to zero bytes and so gets as far as the format
  // error, while one character more stops at the size.
  struct Case {
    std::string data;
    const char* message;
  } cases[] = {
      {std::string(office::office_result_limit + 1, 'A'), "Слишком большой результат"},
      {std::string(office::office_result_limit, 'A'), "Ошибка формата"},  // in size: decoded, not a ZIP
      {"UEsDBA", "Ошибка кодирования"},
      {"UEsD\nBA==", "Ошибка кодирования"},
      {b64("%PDF-1.7 ..."), "Ошибка формата"},
      {b64("PK\x03"), "Ошибка формата"},
      {b64("PK\x05\x06 empty zip"), "Ошибка формата"},
      {"", "Ошибка формата"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(office(source, c.data)), std::string("error: ") + c.message);
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Office, AFailedWriteLeavesNoFileBehind) {
  std::string source = put("docs/Big.docx", "original");
  auto before = snapshot(root);
  {
    // Each payload below decodes to more than four bytes, so its file is created and the write
    // breaks off part-way. The block restores the limit before the snapshot is compared.
    WriteLimit limit(4);
    EXPECT_EQ(text(office(source, b64(ZIP))), "error: Ошибка записи");
    EXPECT_EQ(text(image("png", b64(PNG + "pixels"))), "error: Ошибка записи");
    EXPECT_EQ(text(parcel("photo.heic", b64("more than four"))), "error: Ошибка записи");
  }
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Office, ImagesGoToDownloadsUnderAFreshName) {
  // A format must match exactly (jpeg and PNG are refused) and the bytes must start with that
  // format's signature: eight bytes for png, three for jpg, and for webp RIFF, a four-byte size
  // and WEBP. Hence the pairs that differ by a single byte.
  struct Case {
    const char* format;
    std::string bytes;
    bool fits;
  } cases[] = {
      {"png", PNG, true},
      {"png", PNG.substr(0, 7), false},
      {"jpg", "\xFF\xD8\xFF", true},
      {"jpg", "\xFF\xD8", false},
      {"jpeg", "\xFF\xD8\xFF\xE0", false},
      {"webp", std::string("RIFF\x10\0\0\0WEBP", 12), true},
      {"webp", std::string("RIFF\x10\0\0\0WEB", 11), false},
      {"webp", std::string("RIFF\x10\0\0\0WEBQ", 12), false},
      {"png", "\xFF\xD8\xFF\xE0 jpeg bytes", false},
      {"PNG", PNG, false},
      {"gif", "GIF89a", false},
  };
  // Each case gets its own millisecond, so names cannot collide: the first is saved as
  // Tavi-101.png.
  std::uint64_t at = 100;
  for (const auto& c : cases) {
    auto before = snapshot(root);
    auto got = image(c.format, b64(c.bytes), ++at);
    std::string name = "Tavi-" + std::to_string(at) + "." + c.format;
    if (!c.fits) {
      EXPECT_EQ(text(got), "error: Формат недоступен") << c.format << " " << c.bytes.size();
      EXPECT_EQ(snapshot(root), before);
      continue;
    }
    EXPECT_EQ(text(got), json(name).dump());
    EXPECT_EQ(read(downloads + "/" + name), c.bytes);
    before[downloads + "/" + name] = "1" + c.bytes;
    EXPECT_EQ(snapshot(root), before);
  }
  auto before = snapshot(root);
  EXPECT_EQ(text(image("png", b64(PNG + "2"), 101)), "error: Не удалось создать файл в Загрузках");  // same millisecond
  // The size check comes first and measures the encoded text: one character over the limit reports
  // the size, while exactly the limit goes on to the decoder and fails there.
  EXPECT_EQ(text(image("png", std::string(office::export_limit + 1, 'A'))), "error: Размер превышен");
  EXPECT_EQ(text(image("png", std::string(office::export_limit, '!'))), "error: Не удалось прочитать изображение");
  // This is the PNG signature in base64 without its final padding sign.
  EXPECT_EQ(text(image("png", "iVBORw0KGgo")), "error: Не удалось прочитать изображение");
  // A configured folder that does not exist is not created and fails like a taken name; having no
  // folder configured gives a message of its own.
  d.desktop.folders[platform::Folder::downloads] = root + "/missing";
  EXPECT_EQ(text(image("png", b64(PNG), 1)), "error: Не удалось создать файл в Загрузках");
  d.desktop.folders.erase(platform::Folder::downloads);
  EXPECT_EQ(text(image("png", b64(PNG), 2)), "error: Нет папки Загрузки");
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Office, ParcelsKeepTheSendersNameButNeverAPathOrAnExistingFile) {
  std::string at_limit, past;  // 240 and 242 bytes of Cyrillic
  for (int i = 0; i < 120; ++i) at_limit += "ж";
  past = at_limit + "ж";
  // The limit is 240 bytes, not characters: 121 two-byte letters are too long and so are 241 Latin
  // ones. The rest are a leading dot, path separators, characters Windows forbids in names,
  // control characters including U+0085 and U+009F, and a byte that is not UTF-8.
  std::vector<std::string> bad = {"",        past,    std::string(241, 'a'),
                                  ".hidden", "..",    "a/b",
                                  "a\\b",    "a:b",   "a*b",
                                  "a?b",     "a\"b",  "a<b",
                                  "a>b",     "a|b",   "a\nb",
                                  "\x01",    "a\x7f", "a\u0085",
                                  "a\u009f", "a\xff"};
  auto before = snapshot(root);
  for (const auto& name : bad) EXPECT_EQ(text(parcel(name, b64("x"))), "error: Недопустимый файл") << name;
  EXPECT_EQ(text(parcel("big.bin", std::string(office::parcel_limit + 1, 'A'))),
            std::string("error: ") + office::parcel_too_big);
  // Both the name and the size are wrong here, and the name is reported, so it is checked first.
  EXPECT_EQ(text(parcel("big:bin", std::string(office::parcel_limit + 1, 'A'))), "error: Недопустимый файл");
  EXPECT_EQ(text(parcel("big.bin", std::string(office::parcel_limit, '!'))), "error: Файл повреждён");
  // The base64 of x without its two padding signs.
  EXPECT_EQ(text(parcel("bad.bin", "eA")), "error: Файл повреждён");
  EXPECT_EQ(snapshot(root), before);

  for (const std::string& name :
       {at_limit, std::string(240, 'a'), std::string("Отчёт (1) a\u00a0b.pdf"), std::string("empty")}) {
    // An empty parcel is valid and creates an empty file; the second save below then finds the
    // name taken.
    std::string bytes = name == "empty" ? "" : "from phone";
    EXPECT_EQ(text(parcel(name, b64(bytes))), "null") << name;
    EXPECT_EQ(read(downloads + "/" + name), bytes);
    // A repeated name is refused rather than replaced or numbered, and the first contents stay.
    EXPECT_EQ(text(parcel(name, b64("again"))), "error: Файл уже существует или нет доступа к загрузкам");
    EXPECT_EQ(read(downloads + "/" + name), bytes);
  }
  fs::create_symlink(root + "/outside", downloads + "/link.txt");
  EXPECT_EQ(text(parcel("link.txt", b64("x"))), "error: Файл уже существует или нет доступа к загрузкам");
  EXPECT_FALSE(fs::exists(root + "/outside"));
  fs::create_directory(downloads + "/folder");
  EXPECT_EQ(text(parcel("folder", b64("x"))), "error: Файл уже существует или нет доступа к загрузкам");
  // A folder nothing can be made in (as root, a folder's mode stops nothing): not a taken name.
  d.desktop.folders[platform::Folder::downloads] = "/proc/1";
  EXPECT_EQ(text(parcel("new.txt", b64("x"))), "error: Не удалось сохранить файл в «Загрузки»");
  d.desktop.folders[platform::Folder::downloads] = root + "/gone";  // named, but removed
  // For parcels a removed folder and an unconfigured one give the same answer, unlike for images.
  EXPECT_EQ(text(parcel("new.txt", b64("x"))), "error: Нет папки загрузок");
  d.desktop.folders.erase(platform::Folder::downloads);
  EXPECT_EQ(text(parcel("new.txt", b64("x"))), "error: Нет папки загрузок");
}

TEST_F(Office, ParcelNamesThatHideTheirTypeOrNameADeviceAreRefused) {
  // Device names are compared without regard to case, using the part before the first dot with
  // trailing spaces dropped: aux.tar.gz and "CON .txt" are refused, while a.con, COM10 and
  // CONSOLE.txt pass. Characters that steer text direction are refused, but Arabic letters and the
  // joiner U+200D are kept because real names need them. Names made only of blanks and dots are
  // refused as well.
  struct Case {
    std::string name;
    bool saved;
  } cases[] = {
      {"photo\u202Egpj.exe", false},  // shown as photoexe.jpg
      {"a\u202Ab", false},
      {"a\u202Bb", false},
      {"a\u202Cb", false},
      {"a\u202Db", false},
      {"a\u200Eb", false},
      {"a\u200Fb", false},
      {"a\u061Cb", false},
      {"a\u2066b", false},
      {"a\u2067b", false},
      {"a\u2068b", false},
      {"a\u2069b", false},
      {" ", false},
      {"   ", false},
      {"\u00a0\u3000", false},
      {" .", false},
      {" . .. ", false},
      {".", false},
      {"..", false},
      {"CON", false},
      {"con", false},
      {"Prn.txt", false},
      {"aux.tar.gz", false},
      {"NUL", false},
      {"nul.", false},
      {"COM1", false},
      {"com9.log", false},
      {"LPT1", false},
      {"lpt9.pdf", false},
      {"CON .txt", false},
      {"COM0", true},
      {"COM10", true},
      {"LPT", true},
      {"CONSOLE.txt", true},
      {"nul-report.txt", true},
      {"my con.txt", true},
      {"a.con", true},
      {"a . b", true},
      {"Отчёт\u200Dсемьи.pdf", true},
      {"عربي.txt", true},
      {"a b", true},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, because accepted names pile up in the downloads folder.
    auto before = snapshot(root);
    auto got = parcel(c.name, b64("x"));
    if (c.saved) {
      EXPECT_EQ(text(got), "null") << c.name;
      EXPECT_EQ(read(downloads + "/" + c.name), "x") << c.name;
    } else {
      EXPECT_EQ(text(got), "error: Недопустимый файл") << c.name;
      EXPECT_EQ(snapshot(root), before) << c.name;
    }
  }
}

TEST_F(Office, LocalGoalOpensTheQuickPanelWithTheGoalAsALiteral) {
  const Caller chat{MAIN, "tavi://localhost/client/app.html"};
  // Holds what could break out of a script string: a quote, a closing parenthesis, a script end
  // tag and U+2028, which older JavaScript treats as a line end inside a string.
  std::string goal = "\");alert(1);(\" </script> \u2028 ";
  // Pads the goal to exactly the limit in bytes, so the single extra x further down is what gets
  // refused.
  goal += std::string(office::goal_limit - goal.size(), 'x');
  EXPECT_EQ(text(office::local_goal(d.app, chat, {{"goal", goal}})), "null");
  auto log = d.shell.log;
  EXPECT_NE(std::find(log.begin(), log.end(), "show quick"), log.end());
  // The script text is constant and the goal travels beside it as data, so its contents never
  // become code. The evaluation must also be the last request, after the panel has been shown.
  EXPECT_EQ(log.back(), "eval quick: window.offer57?.(data) <- " + js_literal(goal));
  EXPECT_EQ(log.back().find("\u2028"), std::string::npos);

  d.shell.clear_log();
  EXPECT_EQ(text(office::local_goal(d.app, chat, {{"goal", goal + "x"}})), "error: Недоступно");
  // The length is checked before any window is touched.
  EXPECT_TRUE(d.shell.log.empty());
  d.shell.windows.erase(QUICK);
  EXPECT_EQ(text(office::local_goal(d.app, chat, {{"goal", "открой почту"}})), "error: Нет мини-чата");
  EXPECT_TRUE(d.shell.requests("eval").empty());
}
