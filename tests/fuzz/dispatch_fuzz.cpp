// Fuzz target for the dispatcher and the bridge: random names, arguments, windows and
// addresses. Every call must end in exactly one answer: a JSON value or one string.
// Built with -fsanitize=fuzzer it is a libFuzzer target; otherwise its own main runs
// random inputs for TAVI_FUZZ_SECONDS (default 10).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <random>
#include <string>

#include "../unit/fixture.h"
#include "host/bridge.h"
#include "host/commands.h"

namespace {

// The empty label and "Quick", which differs from "quick" only in case, probe for loose matching.
const char* const labels[] = {"mascot", "main", "quick", "appearance", "", "Quick"};
const char* const urls[] = {"tavi://localhost/quick.html",
                            "tavi://localhost/client/app.html",
                            "tavi://localhost/index.html",
                            "http://tavi.localhost/quick.html",
                            "http://127.0.0.1:8787/app.html",
                            "https://evil.example/",
                            "tavi://localhost:1/quick.html",
                            "",
                            "not a url"};

// Made once per process, on first use, with the process id in its name so that parallel runs do
// not share files.
std::filesystem::path desktop() {
  static std::filesystem::path p = [] {
    auto d = std::filesystem::temp_directory_path() / ("tavi-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return p;
}

// Reads past the end give 0, so an input of any length, even empty, is usable. The bytes are
// borrowed and must outlive the reader.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(data + at), size - at);
    at = size;
    return s;
  }
};

// One argument value of any kind, drawn from the input.
nlohmann::json value(Reader& r) {
  static const char* const words[] = {"open",        "append",       "replace", "show",  "click", "type", "scroll",
                                      "docx",        "xlsx",         "png",     "state", "chat",  "..",   "/",
                                      "/etc/passwd", "a\u202Eb.txt", "CON",     " ",     "{}",    ""};
  // The first byte picks the kind and later ones fill it in: 12 % 9 is 3, and a following 0xFF
  // reads as -1 and gives -1000. The numbers go out of their way to be awkward: fractions from -18
  // to about 18.4, 4294967296, which is one past 32 bits, and infinity, which JSON text cannot
  // express.
  switch (r.byte() % 9) {
    case 0: return words[r.byte() % std::size(words)];
    case 1: {
      size_t n = r.byte() % 40;
      std::string s;
      while (n-- && r.at < r.size) s += char(r.byte());
      return s;
    }
    case 2: return bool(r.byte() & 1);
    case 3: return int(int8_t(r.byte())) * 1000;
    case 4: return double(r.byte()) / 7.0 - 18.0;
    case 5: return nullptr;
    case 6: return nlohmann::json::array({r.byte(), 4294967296ull, -1});
    case 7: return nlohmann::json{{"action", words[r.byte() % std::size(words)]}, {"id", r.byte()}, {"data", nullptr}};
    default: return std::numeric_limits<double>::infinity();
  }
}

// Runs one input against a fresh Desk. The first five bytes choose, in order, whether the studio
// window exists, the main window's address, the caller's label, the caller's address and the
// command; the rest is the text. Changing this order changes what saved inputs mean.
void one(const uint8_t* data, size_t size) {
  Reader r{data, size};
  Desk d;
  d.build(host::MAIN);
  d.build(host::QUICK);
  if (r.byte() & 1) d.build(host::STUDIO);
  d.desktop.folders[platform::Folder::desktop] = desktop().string();
  d.win(host::MAIN).url = urls[r.byte() % std::size(urls)];
  std::string label = labels[r.byte() % std::size(labels)];
  std::string url = urls[r.byte() % std::size(urls)];
  auto cmds = host::commands();
  uint8_t pick = r.byte();
  // Values below 200 wrap around the command list; the others give a one-byte name that is not
  // valid UTF-8.
  std::string name = pick < 200 ? cmds[pick % cmds.size()].name : std::string(1, char(pick));
  std::string text = r.rest();

  int answers = 0;
  nlohmann::json args;
  // An odd text length selects typed arguments, an even one goes to the JSON parser below.
  if (pick < 200 && (text.size() & 1)) {
    // The command's own keys with values of every kind, so its decoding and its body both run.
    Reader v{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    args = nlohmann::json::object();
    // The text is read a second time as raw bytes. Once it runs out, the zeros make each remaining
    // value the word "open".
    for (const auto& p : cmds[pick % cmds.size()].params) args[p.key] = value(v);
  } else {
    args = nlohmann::json::parse(text, nullptr, false);
    // Text that is not JSON still reaches the commands, as a string under four argument names.
    if (args.is_discarded()) args = nlohmann::json{{"action", text}, {"name", text}, {"data", text}, {"request", text}};
  }
  host::dispatch(d.app, {label, url}, name, args, [&](command::Answer a) {
    ++answers;
    // Dumping walks the whole answer; the replace handler keeps invalid UTF-8 in it from throwing.
    if (platform::ok(a)) (void)platform::value(a).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  host::on_page_message(d.app, label, url, text, [&](platform::Result<std::string> a) {
    ++answers;
    // The bridge answers with text, and a successful one must parse as JSON.
    if (platform::ok(a) && nlohmann::json::parse(platform::value(a), nullptr, false).is_discarded()) std::abort();
  });
  // One answer is due from dispatch and one from the bridge. The count is taken before the jobs
  // left in d.threads run, so an answer that only one of them would give counts as missing.
  if (answers != 2) std::abort();
  for (auto& t : d.threads) t();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(data, size);
  return 0;
}

#ifndef TAVI_LIBFUZZER
int main() {
  const char* s = std::getenv("TAVI_FUZZ_SECONDS");
  // A value that is not a number reads as 0 seconds, so no input is run.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(s ? std::atoi(s) : 10);
  std::mt19937_64 rng(std::random_device{}());
  // Whole tokens are joined at random, so that the text comes near valid messages far more often
  // than plain random bytes would.
  const char* pieces[] = {"{",         "}",           "[",          "]",           ",",
                          ":",         "\"action\"",  "\"values\"", "\"request\"", "\"name\"",
                          "\"data\"",  "\"cmd\"",     "\"args\"",   "\"from\"",    "\"tavi://localhost/quick.html\"",
                          "\"emit\"",  "\"target\"",  "\"event\"",  "\"quick\"",   "\"tavi-reply\"",
                          "\"state\"", "\"apply\"",   "\"grow\"",   "\"pin\"",     "\"Проект 1\"",
                          "null",      "true",        "1",          "-1",          "4294967296",
                          "1.5",       "\"\\u2028\"", "\"..\"",     "\"a/b\""};
  long runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::string input;
    // These are the five choosing bytes that one() reads before the text; keep the two in step.
    for (int i = 0; i < 5; ++i) input += char(rng());
    int n = int(rng() % 24);
    // Up to 23 parts follow, about one in eight of them a single random byte.
    for (int i = 0; i < n; ++i) {
      if (rng() % 8 == 0) input += char(rng());
      else input += pieces[rng() % std::size(pieces)];
    }
    one(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++runs;
  }
  // Reached only when no input aborted, so a failed run leaves its folder behind.
  std::filesystem::remove_all(desktop());
  std::cout << "dispatch fuzz: " << runs << " inputs, every one answered once\n";
  return 0;
}
#endif
