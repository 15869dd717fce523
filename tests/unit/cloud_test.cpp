/*
 * Tests the cloud call and the reader of the Telegram settings file. With a fake desktop and
 * shell, the cases pin the exact curl command line, the text piped into it, the refusals made
 * before it starts and the message for each outcome. One test then swaps in the real Linux desktop
 * and lets curl talk to a one-shot loopback server, whose recorded request is compared with what
 * was passed in. The Telegram tests write real files into a temporary folder that the fake desktop
 * reports as home.
 */
#include "services/cloud.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "fixture.h"
#include "platform/linux/linux_desktop.h"
#include "services/telegram.h"

using namespace host;
using Strings = std::vector<std::string>;

namespace {

// Serves both as the key of the fake cookie store and as the expected last curl argument, so it
// has to equal the default service origin followed by /api/ and the action "state".
const std::string URL = "http://127.0.0.1:8787/api/state";

// Folds both outcomes into one comparable string. A success is dumped as JSON, so a string answer
// gains quotes and escapes; a failure keeps its raw message after the prefix.
std::string text(const Answer& a) {
  return platform::ok(a) ? platform::value(a).dump() : "error: " + platform::failure(a);
}

// A desk on which the call succeeds: a cookie for the address, a curl to find and a good run.
// Tests then break one part at a time.
struct CloudDesk : Desk {
  CloudDesk() {
    shell.cookies[URL] = "session=abc; theme=dark";
    desktop.programs["curl"] = "/usr/bin/curl";
    // In order: the program started, its input could not be written, it ended by itself, its exit
    // code, its output.
    desktop.answer = {true, false, true, 0, "{\"code\":\"u1\"}"};
  }
  Answer call(const std::string& action, const std::string& body) {
    return cloud::cloud_api(app, {MAIN, "tavi://localhost/client/app.html"}, {{"action", action}, {"body", body}});
  }
};

}  // namespace

TEST(CloudApi, RunsCurlWithElevenArgumentsAndTheSecretsOnStandardInput) {
  CloudDesk d;
  // The answer comes back as a JSON string holding the server's text, not as a parsed object,
  // hence the second layer of escapes.
  EXPECT_EQ(text(d.call("state", "{\"a\":\"x\\\"y\\\\z\"}\r\n")), "\"{\\\"code\\\":\\\"u1\\\"}\"");
  ASSERT_EQ(d.desktop.runs.size(), 1u);
  // The program path comes first, then the eleven arguments. curl skips the user's own
  // configuration file only if -q is its first argument. "--config -" makes it read further
  // options from standard input, which keeps the cookie and the body out of the process list.
  EXPECT_EQ(d.desktop.runs[0], (Strings{"/usr/bin/curl", "-q", "--silent", "--connect-timeout", "8", "--max-time",
                                        "125", "--header", "Content-Type: application/json", "--config", "-", URL}));
  // One option per line. In the body a backslash and a quote each gain a backslash, so the two
  // bytes \" become the four bytes \\\", and the final carriage return and line feed are spelled
  // as \r and \n. Raw ones would break the quoted value across lines.
  EXPECT_EQ(d.desktop.inputs[0],
            "header = \"Cookie: session=abc; theme=dark\"\n"
            "json = \"{\\\"a\\\":\\\"x\\\\\\\"y\\\\\\\\z\\\"}\\r\\n\"\n");
  // Four input characters (backslash, quote, line feed, carriage return) become eight, two for
  // each.
  EXPECT_EQ(cloud::config_quote("\\\"\n\r"), "\\\\\\\"\\n\\r");
}

// Each case changes one thing on a working desk, and the empty run list proves that the refusal
// came before curl. Cookies holding a line feed, carriage return or NUL get the same answer as a
// missing cookie, since such a character could not stay within one header line.
TEST(CloudApi, RefusesBeforeStartingCurl) {
  struct Case {
    const char* name;
    std::function<void(CloudDesk&)> arrange;
    std::string action;
    // A length in bytes; the body is that many 'x' characters, so these cases do not depend on its
    // being JSON.
    size_t body;
    const char* expected;
  } cases[] = {
      {"an action outside the list", {}, "state2", 2, "error: Запрос отклонён"},
      {"a body one byte over", {}, "state", cloud::cloud_body_limit + 1, "error: Запрос отклонён"},
      {"the cookie store fails", [](CloudDesk& d) { d.shell.failing.insert("cookies main"); }, "state", 2,
       "error: Войди в аккаунт"},
      {"no cookie", [](CloudDesk& d) { d.shell.cookies.clear(); }, "state", 2, "error: Войди в аккаунт"},
      {"a cookie with a line feed", [](CloudDesk& d) { d.shell.cookies[URL] = "a=b\nX-Evil: 1"; }, "state", 2,
       "error: Войди в аккаунт"},
      {"a cookie with a carriage return", [](CloudDesk& d) { d.shell.cookies[URL] = "a=b\r"; }, "state", 2,
       "error: Войди в аккаунт"},
      {"a cookie with a NUL", [](CloudDesk& d) { d.shell.cookies[URL] = std::string("a=b\0c", 5); }, "state", 2,
       "error: Войди в аккаунт"},
      {"no curl on the search path", [](CloudDesk& d) { d.desktop.programs.clear(); }, "state", 2, "error: Windows"},
  };
  for (const auto& c : cases) {
    CloudDesk d;
    // Calling an empty std::function throws, so cases that differ only in their arguments skip
    // this step.
    if (c.arrange) c.arrange(d);
    EXPECT_EQ(text(d.call(c.action, std::string(c.body, 'x'))), c.expected) << c.name;
    EXPECT_TRUE(d.desktop.runs.empty()) << c.name;
  }
  // The limit is inclusive: a body of exactly that size goes through, while one byte more was
  // refused above.
  CloudDesk limit;
  EXPECT_EQ(text(limit.call("state", std::string(cloud::cloud_body_limit, 'x'))), "\"{\\\"code\\\":\\\"u1\\\"}\"");
  EXPECT_EQ(limit.desktop.runs.size(), 1u);
}

// Covers a NUL inside the text, alone and at the end. The lengths are given explicitly because a
// string built from a bare literal would stop at its first NUL.
TEST(CloudApi, RefusesABodyWithANulBeforeAnythingIsSent) {
  // curl's configuration reader would end the quoted body at the NUL and send the rest cut off.
  for (const std::string& body :
       {std::string("{\"text\":\"a\0b\"}", 15), std::string(1, '\0'), std::string("{}\0", 3)}) {
    CloudDesk d;
    EXPECT_EQ(text(d.call("chat", body)), "error: Запрос содержит недопустимый символ") << body.size();
    EXPECT_TRUE(d.desktop.runs.empty());
    EXPECT_TRUE(d.shell.requests("cookies").empty()) << "the cookies are not even read";
  }
}

// The "input not written" case has exit code 0 and a plausible output, so it shows that the input
// flag outweighs both. An empty output with exit code 0 still counts as a success.
TEST(CloudApi, MapsWhatCurlDidToMessages) {
  struct Case {
    const char* name;
    platform::Desktop::Run run;
    const char* expected;
  } cases[] = {
      {"could not start", {false, false, false, -1, ""}, "error: Нет подключения"},
      {"input not written", {true, true, true, 0, "{}"}, "error: Нет связи"},
      {"killed at the limit", {true, false, false, -1, ""}, "error: Нет связи"},
      {"connection refused", {true, false, true, 7, ""}, "error: Нет связи"},
      {"not UTF-8", {true, false, true, 0, "\xff\xfe"}, "error: Ответ не получен"},
      {"an empty answer", {true, false, true, 0, ""}, "\"\""},
  };
  for (const auto& c : cases) {
    CloudDesk d;
    d.desktop.answer = c.run;
    EXPECT_EQ(text(d.call("state", "{}")), c.expected) << c.name;
  }
}

namespace {

// One HTTP exchange on loopback: keeps what it was sent, answers with a fixed status and body.
struct OneShotServer {
  int fd = -1, port = 0;
  // Filled by the server thread without a lock. Read it through received(), whose join makes the
  // thread's writes visible.
  std::string request;
  std::thread thread;
  OneShotServer(int status, std::string body) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port was left at zero, so the kernel picks a free one at bind; getsockname reads that
    // choice back.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 1);
    // The socket is already listening, so a client that connects before accept runs is queued. The
    // lambda keeps the object's address, so the server must stay where it was built, and it copies
    // status and body because the constructor's parameters are gone by then.
    thread = std::thread([this, status, body] {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[65536];
      // The full request size in bytes, or npos while the end of the headers has not arrived.
      size_t want = std::string::npos;
      for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
        request.append(buf, size_t(n));
        size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos && want == std::string::npos) {
          size_t at = request.find("Content-Length: ");
          // Four bytes for the blank line, sixteen for the header name with its colon and space.
          // With the headers ending at offset 200 and a length of 12, want is 200 + 4 + 12 = 216.
          want = end + 4 + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
        }
        // The client keeps its side open while it waits for the answer, so reading on until end of
        // input would leave both sides waiting.
        if (want != std::string::npos && request.size() >= want) break;
      }
      std::string reply = "HTTP/1.1 " + std::to_string(status) +
                          " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    });
  }
  // What the server was sent, once its one exchange is over.
  const std::string& received() {
    // The check allows repeated calls, and lets the destructor run after a join already made here.
    if (thread.joinable()) thread.join();
    return request;
  }
  // The shutdown wakes a thread still waiting in accept when no client ever came. The join must
  // follow, as destroying a joinable std::thread ends the program, and the descriptor is closed
  // only once the thread is done with it.
  ~OneShotServer() {
    ::shutdown(fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
};

}  // namespace

TEST(CloudApi, TalksToARealServerThroughCurl) {
  if (!platform::make_linux_desktop()->find_program("curl")) GTEST_SKIP() << "no curl";
  auto linux_desktop = platform::make_linux_desktop();
  struct Case {
    int status;
    std::string answer;
  } cases[] = {{200, "{\"code\":\"ок\"}"}, {500, "{\"error\":\"Сбой\"}"}};
  for (const auto& c : cases) {
    OneShotServer server(c.status, c.answer);
    platform::FakeShell shell;
    host::App app{shell, *linux_desktop, config::Settings{}, host::real_runtime()};
    // Must be set before the next line, which builds the cookie's key from it.
    app.settings.service_origin = "http://127.0.0.1:" + std::to_string(server.port);
    shell.cookies[app.settings.service_origin + "/api/chat"] = "session=s3cr3t";
    std::string body = "{\"text\":\"кавычка \\\" слэш \\\\ строка\\n\"}\r\n\"";
    // A picture's worth, far past one configuration line, with a piece's end inside the "ё" and
    // quotes that double when written out.
    if (c.status == 200) body = "{\"image\":\"" + std::string(719987, 'A') + "\\\"ё\"}" + std::string(120000, '"');
    auto a = cloud::cloud_api(app, {MAIN, "tavi://localhost/client/app.html"}, {{"action", "chat"}, {"body", body}});
    ASSERT_TRUE(platform::ok(a)) << platform::failure(a);
    EXPECT_EQ(platform::value(a), c.answer) << "returned unchanged, whatever the status";
    // Waits for the server thread, so the checks below see the finished request.
    const std::string& got = server.received();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(got.rfind("POST /api/chat HTTP/1.1\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("\r\nCookie: session=s3cr3t\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), body) << "the body byte for byte";
  }
  // Nothing listens on a port that was just closed.
  int port;
  {
    OneShotServer gone(200, "");
    port = gone.port;
  }
  platform::FakeShell shell;
  host::App app{shell, *linux_desktop, config::Settings{}, host::real_runtime()};
  app.settings.service_origin = "http://127.0.0.1:" + std::to_string(port);
  shell.cookies[app.settings.service_origin + "/api/state"] = "session=1";
  // Here the real curl meets the refused connection that the table of faked runs imitates with
  // exit code 7.
  EXPECT_EQ(
      text(cloud::cloud_api(app, {MAIN, "tavi://localhost/client/app.html"}, {{"action", "state"}, {"body", "{}"}})),
      "error: Нет связи");
}

// The id must be written as a whole number from 1 to 2147483647, so even 12345.0 and 1e3 fail. The
// hash must be exactly 32 hexadecimal digits in either case; the "g" case keeps the length at 32,
// so only the letter can be at fault. An empty file text means that no file is written.
TEST(TelegramConfig, ReadsTheOwnersFileStrictly) {
  const std::string hash = "0123456789abcdefABCDEF0123456789";
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  } cases[] = {
      {"valid, extras ignored", R"({"api_id": 12345, "api_hash": ")" + hash + R"(", "x": 1})",
       R"({"apiHash":")" + hash + R"(","apiId":12345})"},
      {"the largest id", R"({"api_id": 2147483647, "api_hash": ")" + hash + R"("})",
       R"({"apiHash":")" + hash + R"(","apiId":2147483647})"},
      {"no file", "", "error: Missing"},
      {"not JSON", "{api_id:", "error: Invalid"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"api_id\":1,\"api_hash\":\"" + hash + "\"}", "error: Invalid"},
      {"trailing garbage", R"({"api_id": 1, "api_hash": ")" + hash + R"("} x)", "error: Invalid"},
      {"id as a string", R"({"api_id": "12345", "api_hash": ")" + hash + R"("})", "error: ID"},
      {"id with a fraction", R"({"api_id": 12345.0, "api_hash": ")" + hash + R"("})", "error: ID"},
      {"id with an exponent", R"({"api_id": 1e3, "api_hash": ")" + hash + R"("})", "error: ID"},
      {"id zero", R"({"api_id": 0, "api_hash": ")" + hash + R"("})", "error: ID"},
      {"id negative", R"({"api_id": -5, "api_hash": ")" + hash + R"("})", "error: ID"},
      {"id too large", R"({"api_id": 2147483648, "api_hash": ")" + hash + R"("})", "error: ID"},
      {"id huge", R"({"api_id": 18446744073709551615, "api_hash": ")" + hash + R"("})", "error: ID"},
      {"no id", R"({"api_hash": ")" + hash + R"("})", "error: ID"},
      {"hash of 31", R"({"api_id": 1, "api_hash": ")" + hash.substr(1) + R"("})", "error: Hash"},
      {"hash of 33", R"({"api_id": 1, "api_hash": ")" + hash + R"(0"})", "error: Hash"},
      {"hash with g", R"({"api_id": 1, "api_hash": ")" + hash.substr(1) + R"(g"})", "error: Hash"},
      {"hash a number", R"({"api_id": 1, "api_hash": 5})", "error: Hash"},
  };
  // The process id keeps test processes running side by side out of each other's folder.
  auto home = std::filesystem::temp_directory_path() / ("tavi-tg-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    std::filesystem::create_directories(home);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    if (!c.file.empty()) std::ofstream(home / ".tavi-telegram.json", std::ios::binary) << c.file;
    Desk d;
    d.desktop.folders[platform::Folder::home] = home.string();
    EXPECT_EQ(text(telegram::telegram_config(d.app, {MAIN, "tavi://localhost/client/app.html"}, {})), c.expected)
        << c.name;
    std::filesystem::remove_all(home);
  }
  // This desk has no home folder set, which is reported differently from a missing file.
  Desk none;
  EXPECT_EQ(text(telegram::telegram_config(none.app, {MAIN, ""}, {})), "error: Home");
  std::filesystem::create_directories(home / ".tavi-telegram.json");  // a folder in its place
  none.desktop.folders[platform::Folder::home] = home.string();
  EXPECT_EQ(text(telegram::telegram_config(none.app, {MAIN, ""}, {})), "error: Missing");
  std::filesystem::remove_all(home);
}

// Opening a pipe for reading normally blocks until a writer appears. Links are followed, and the
// kind of their target decides the answer.
TEST(TelegramConfig, NeverWaitsOnAPipeAndReadsOnlyASmallPlainFile) {
  namespace fs = std::filesystem;
  const std::string hash = "0123456789abcdefABCDEF0123456789";
  const std::string valid = R"({"api_id": 7, "api_hash": ")" + hash + R"("})";
  const std::string answer = R"({"apiHash":")" + hash + R"(","apiId":7})";
  // Trailing spaces keep the JSON valid, so only the size decides. The size must not be below that
  // of the valid text, or the unsigned subtraction wraps.
  auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
  const fs::path home = fs::temp_directory_path() / ("tavi-tg-kinds-" + std::to_string(::getpid()));
  const fs::path file = home / ".tavi-telegram.json";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  } cases[] = {
      {"a pipe with no writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "error: Missing"},
      {"a file over the limit",
       [&] { std::ofstream(file, std::ios::binary) << padded(telegram::telegram_file_limit + 1); }, "error: Missing"},
      {"a file at the limit", [&] { std::ofstream(file, std::ios::binary) << padded(telegram::telegram_file_limit); },
       answer},
      {"a link to a valid file (a dotfile manager's)",
       [&] {
         std::ofstream(home / "real.json", std::ios::binary) << valid;
         fs::create_symlink(home / "real.json", file);
       },
       answer},
      {"a link to a pipe",
       [&] {
         // A failed ASSERT here leaves only the lambda; the loop still goes on to make the call.
         ASSERT_EQ(::mkfifo((home / "pipe").c_str(), 0600), 0);
         fs::create_symlink(home / "pipe", file);
       },
       "error: Missing"},
  };
  for (const auto& c : cases) {
    fs::create_directories(home);
    c.arrange();
    Desk d;
    d.desktop.folders[platform::Folder::home] = home.string();
    // The async policy is needed: a deferred call would not start until get(), and the deadline
    // below would measure nothing.
    auto call = std::async(std::launch::async, [&] {
      return text(telegram::telegram_config(d.app, {MAIN, "tavi://localhost/client/app.html"}, {}));
    });
    // A generous deadline: the call runs on the interface's thread and must never wait at all.
    const bool answered = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Has to come before get(), which waits without a limit. O_NONBLOCK keeps this open from
    // waiting for a reader itself.
    if (!answered) ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader stuck on the pipe go
    EXPECT_TRUE(answered) << c.name;
    EXPECT_EQ(call.get(), c.expected) << c.name;
    fs::remove_all(home);
  }
}
