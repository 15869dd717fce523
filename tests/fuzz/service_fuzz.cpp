// Fuzz target for the service's request parsing: random bytes as all that a client sent. The
// door's rules judge them (the head, the Host, the body's length); what they let through goes
// to the real routes over a socket pair (the session cookie, the body and JSON checks). Every
// input must end in exactly one answer that starts with a well-formed status line, and a head
// the door passes on a part of the bytes must be the same head once they are whole.
// Built with -fsanitize=fuzzer it is a libFuzzer target; otherwise its own main runs random
// inputs for TAVI_FUZZ_SECONDS (default 10).
#include <fcntl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "service/auth.h"
#include "service/http.h"

namespace {

using namespace service;

struct World {
  Service svc;
  Server http;
  gate::Names names = gate::own_names("127.0.0.1", 8787, {"tavi.example.org"}, {});

  static Settings settings() {
    Settings s;
    s.scripted = true;
    for (int i = 0; i < 30; ++i) s.models.push_back({i, "scripted", catalogue_ids[i], true});
    return s;
  }
  static std::unique_ptr<Db> db() {
    if (sodium_init() < 0) std::abort();
    auto d = Db::open(":memory:");
    if (!platform::ok(d)) std::abort();
    return std::move(std::get<0>(d));
  }
  World() : svc(settings(), db()) { route(svc, http); }
};

// Never destroyed: the service's background threads outlive it, as they do the real one.
World& world() {
  static World* w = new World;
  return *w;
}

// The service's answer to `bytes` when the door passed them with `head`.
std::string serve(World& w, std::string_view bytes, const gate::Head& head) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  ::shutdown(pair[1], SHUT_WR);  // the client has sent everything
  std::string out;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(pair[1], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  });
  Conn c;
  c.fd = pair[0];
  c.address = c.local_address = c.client = "127.0.0.1";
  c.port = 40000;
  c.local_port = 8787;
  c.buf = bytes;
  c.head = head;
  c.started = Clock::now();
  c.ended = true;
  c.state = Conn::State::working;
  if (w.http.serve(c, false) == Door::After::fill) {
    // What the door does with a body let in: invite it if asked, read it, serve again.
    auto put = [&](std::string_view text) {
      if (::write(pair[0], text.data(), text.size()) != ssize_t(text.size())) std::abort();
    };
    if (c.head.expects_continue) {
      put(gate::go_on);
      gate::drop_expect(c.buf, c.head);
    }
    if (c.buf.size() >= c.head.length + c.head.body) {
      w.http.serve(c, false);
    } else {
      put(gate::answer(408, gate::says::late));
      c.release();
    }
  }
  ::close(pair[0]);
  reader.join();
  ::close(pair[1]);
  return out;
}

// Names the broken rule and shows the input, escaped, before aborting.
[[noreturn]] void broken(const char* rule, std::string_view input) {
  std::string shown;
  for (unsigned char c : input) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    }
  }
  std::cerr << "service fuzz: " << rule << "\n" << shown << "\n";
  std::abort();
}

bool status_line(const std::string& answer) {
  if (answer.size() < 14 || answer.compare(0, 9, "HTTP/1.1 ") != 0) return false;
  for (int i = 9; i < 12; ++i)
    if (answer[i] < '0' || answer[i] > '9') return false;
  return answer[9] >= '1' && answer[9] <= '5' && answer[12] == ' ';
}

long refused = 0, routed = 0;

void one(const uint8_t* data, size_t size) {
  if (size == 0) return;
  World& w = world();
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  gate::Verdict whole = gate::judge(bytes, w.names, true);

  size_t cut = bytes.empty() ? 0 : (size_t(data[0]) * 131) % (bytes.size() + 1);
  gate::Verdict part = gate::judge(bytes.substr(0, cut), w.names, false);
  if (part.step == gate::Step::ready && (whole.step != gate::Step::ready || whole.head.length != part.head.length))
    broken("a head passed on part of the bytes changed once they were whole", bytes);

  std::string answer;
  switch (whole.step) {
    case gate::Step::more:
    case gate::Step::invite: broken("a client that has finished got no verdict", bytes);
    case gate::Step::close:
      if (!bytes.empty()) broken("bytes were closed without an answer", bytes);
      return;
    case gate::Step::refuse:
      if (whole.status < 400 || whole.status > 599 || !*whole.message)
        broken("a refusal without a status or message", bytes);
      answer = gate::answer(whole.status, whole.message);
      ++refused;
      break;
    case gate::Step::ready:
      if (whole.head.length > gate::head_limit || whole.head.length > bytes.size())
        broken("a head longer than the bytes", bytes);
      answer = serve(w, bytes, whole.head);
      ++routed;
      break;
  }
  if (!status_line(answer)) broken(("no well-formed answer: " + answer.substr(0, 80)).c_str(), bytes);

  // The small readers on bytes they were never meant for.
  (void)auth::well_formed(auth::token_in(bytes));
  (void)gate::own_host(bytes, w.names);
  json j;
  if (!read_object(bytes, j) && !j.is_object()) broken("read_object passed what is no object", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(data, size);
  return 0;
}

#ifndef TAVI_LIBFUZZER
int main() {
  const char* s = std::getenv("TAVI_FUZZ_SECONDS");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(s ? std::atoi(s) : 10);
  std::mt19937_64 rng(std::random_device{}());
  auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
  const char* methods[] = {"GET", "POST", "HEAD", "OPTIONS", "PUT", "BREW", "get", ""};
  const char* paths[] = {"/api/state",
                         "/api/memory",
                         "/api/sync",
                         "/api/chat",
                         "/auth/signin",
                         "/auth/signup",
                         "/auth/%73ignin",
                         "/_scripted/replies",
                         "/app.html",
                         "/",
                         "/signout-with-chatgpt?return_to=//x",
                         "/_service/signin.js",
                         "/no-such",
                         "/api/",
                         "*",
                         "http://x/"};
  const char* versions[] = {"HTTP/1.1", "HTTP/1.0", "HTTP/2.0", "HTTP/1.1 x", ""};
  const std::string headers[] = {"Host: 127.0.0.1:8787",
                                 "Host: localhost:8787",
                                 "Host: tavi.example.org",
                                 "Host: evil.example",
                                 "Host: [::1]:8787",
                                 "Host:",
                                 "Content-Length: 2",
                                 "Content-Length: 17",
                                 "Content-Length: 9000",
                                 "Content-Length: 6000001",
                                 "Content-Length: x",
                                 "Expect: 100-continue",
                                 "Transfer-Encoding: chunked",
                                 "Content-Type: application/json",
                                 "Origin: http://evil.example",
                                 "Origin: http://127.0.0.1:8787",
                                 "Sec-Fetch-Site: cross-site",
                                 "Connection: close",
                                 "Cookie: tavi_session=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                 "Cookie: a=1; tavi_session=; b",
                                 "Cookie: tavi_session=%41%41",
                                 "Range: bytes=0-1",
                                 "X-Long: " + std::string(9000, 'x'),
                                 " folded",
                                 "NoColon",
                                 "Bad Name: 1"};
  const char* bodies[] = {"{}",
                          "{\"action\":\"list\"}",
                          "{\"answers\":[\"a\",1]}",
                          "[[[[[[[[",
                          "{\"a\":",
                          "{\"name\":\"\",\"password\":\"\"}",
                          "null",
                          "\"\\ud800\"",
                          "{\"pass68\":\"\",\"text\":\"Привет\"}"};
  long runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::string input(1, char(rng()));
    // Mostly requests the door lets through, so the routes see them too.
    bool plain = rng() % 4 != 0;
    std::string body = rng() % 2 ? pick(bodies) : "";
    std::string request = std::string(plain ? (body.empty() ? "GET" : "POST") : pick(methods)) + " " + pick(paths) +
                          " " + (plain ? "HTTP/1.1" : pick(versions)) + "\r\n";
    if (plain) request += "Host: 127.0.0.1:8787\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (int i = int(rng() % (plain ? 3 : 6)); i > 0; --i) request += pick(headers) + "\r\n";
    request += "\r\n" + body;
    // A few blind changes, so the rules see what no template makes.
    for (int i = plain ? int(rng() % 2) : int(rng() % 4); i > 0 && !request.empty(); --i) {
      size_t at = rng() % request.size();
      switch (rng() % 4) {
        case 0: request[at] = char(rng()); break;
        case 1: request.insert(at, 1, "\r\n\0:% "[rng() % 6]); break;
        case 2: request.erase(at, 1 + rng() % 8); break;
        case 3: request.resize(at); break;
      }
    }
    if (rng() % 4 == 0) request += request;  // two requests at once
    input += request;
    one(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++runs;
  }
  std::cout << "service fuzz: " << runs << " inputs, every one answered: " << refused << " at the door, " << routed
            << " by the routes\n";
  return 0;
}
#endif
