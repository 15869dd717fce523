// The front door's rules: when a head is whole, what is refused before a request thread sees
// it, which Host names are the service's own, and how clients are counted.
#include "service/gate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace service::gate;

namespace {

// Shared by the tests below: loopback on port 8787 plus one listed name without a port. Changing
// the port or the name here shifts expected verdicts in several tables.
const Names names = own_names("127.0.0.1", 8787, {"tavi.example.org"}, {});
// Carries its own CRLF, so it can be joined with further header lines or doubled, as the "two
// Hosts" row does.
const std::string host = "Host: 127.0.0.1:8787\r\n";

// Adds just the blank line that ends a head, so header lines passed in must bring their own CRLF.
// An empty argument gives a whole head without a Host.
std::string get(const std::string& headers) { return "GET / HTTP/1.1\r\n" + headers + "\r\n"; }
// The Host line is already in, so a caller passes further headers only. The body is appended as it
// stands and its length is not computed, which lets a row declare 10 bytes and send 2.
std::string post(const std::string& headers, const std::string& body) {
  return "POST /api/state HTTP/1.1\r\n" + host + headers + "\r\n" + body;
}

}  // namespace

// The verdict depends on the bytes and on whether more can come. Several rows send the same bytes
// twice, with the flag off and on: half a head is first waited for and then refused with 408,
// while no bytes at all end in a close without an answer.
TEST(Gate, JudgesHeadsAsTheyCome) {
  struct Case {
    const char* what;
    std::string bytes;
    // True when nothing more will arrive, because the client finished or its time ran out; judge
    // may then no longer say "more".
    bool ended;
    Step step;
    // Stays 0 in the rows that expect no refusal, since the loop compares the status for those as
    // well.
    int status;
  };
  // Rows to keep in mind when changing limits: 2 of 10 declared body bytes mean waiting, but 1 of
  // 9000 is already ready, as a large body is read later. Two equal Content-Length lines are
  // refused like differing ones would be. The NUL row gives its length of 10 by hand, because a
  // plain C string would stop at the zero byte. The endless head is refused with 431 while the
  // client may still send, so the buffer cannot grow without bound.
  const Case cases[] = {
      {"a whole GET", get(host), false, Step::ready, 0},
      {"half a head", "GET / HTTP/1.1\r\nHost: 127", false, Step::more, 0},
      {"half a head when time is up", "GET / HTTP/1.1\r\nHost: 127", true, Step::refuse, 408},
      {"nothing yet", "", false, Step::more, 0},
      {"nothing at all", "", true, Step::close, 0},
      {"a small body still coming", post("Content-Length: 10\r\n", "{}"), false, Step::more, 0},
      {"a small body cut short", post("Content-Length: 10\r\n", "{}"), true, Step::refuse, 408},
      {"a small body whole", post("Content-Length: 2\r\n", "{}"), false, Step::ready, 0},
      {"a large body is not waited for", post("Content-Length: 9000\r\n", "{"), false, Step::ready, 0},
      {"a client waiting for 100-continue", post("Content-Length: 10\r\nExpect: 100-continue\r\n", ""), false,
       Step::invite, 0},
      {"a client that sent its body anyway", post("Content-Length: 2\r\nExpect: 100-continue\r\n", "{}"), false,
       Step::ready, 0},
      {"a body over the cap", post("Content-Length: 6000001\r\n", ""), false, Step::refuse, 413},
      {"two lengths", post("Content-Length: 2\r\nContent-Length: 2\r\n", "{}"), false, Step::refuse, 400},
      {"a length with a letter", post("Content-Length: 2a\r\n", "{}"), false, Step::refuse, 400},
      {"a negative length", post("Content-Length: -1\r\n", ""), false, Step::refuse, 400},
      {"a chunked body", post("Transfer-Encoding: chunked\r\n", "0\r\n\r\n"), false, Step::refuse, 411},
      {"another encoding", post("Transfer-Encoding: gzip\r\n", ""), false, Step::refuse, 501},
      {"a line ended by LF alone", "GET / HTTP/1.1\n" + host + "\r\n", false, Step::refuse, 400},
      {"a CR inside a line", get(host + "X-A: a\rb\r\n"), false, Step::refuse, 400},
      {"a NUL in a value", get(host + std::string("X-A: a\0b\r\n", 10)), false, Step::refuse, 400},
      {"a control character in a value", get(host + "X-A: a\x01\r\n"), false, Step::refuse, 400},
      {"a header without a colon", get(host + "Broken\r\n"), false, Step::refuse, 400},
      {"a folded header", get(host + "X-A: a\r\n b\r\n"), false, Step::refuse, 400},
      {"a space before the colon", get("Host : 127.0.0.1:8787\r\n"), false, Step::refuse, 400},
      {"no Host", get(""), false, Step::refuse, 421},
      {"two Hosts", get(host + host), false, Step::refuse, 400},
      {"another site's name", get("Host: evil.example\r\n"), false, Step::refuse, 421},
      {"the service's address on another port", get("Host: 127.0.0.1:8788\r\n"), false, Step::refuse, 421},
      {"a listed name", get("Host: TAVI.example.org\r\n"), false, Step::ready, 0},
      {"an unknown method", "BREW / HTTP/1.1\r\n" + host + "\r\n", false, Step::refuse, 501},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", false, Step::refuse, 505},
      {"not HTTP", "GET / FOO\r\n" + host + "\r\n", false, Step::refuse, 400},
      {"two spaces", "GET  / HTTP/1.1\r\n" + host + "\r\n", false, Step::refuse, 400},
      {"an absolute address", "GET http://127.0.0.1:8787/ HTTP/1.1\r\n" + host + "\r\n", false, Step::refuse, 400},
      {"an address too long", "GET /" + std::string(8192, 'a') + " HTTP/1.1\r\n" + host + "\r\n", false, Step::refuse,
       414},
      {"a head that never ends", "GET / HTTP/1.1\r\n" + host + "X-A: " + std::string(16384, 'a'), false, Step::refuse,
       431},
      {"a header line too long", get(host + "X-A: " + std::string(8200, 'a') + "\r\n"), false, Step::refuse, 431},
  };
  // No state is carried between rows, so a failing one is named by its text and the others still
  // run.
  for (const auto& c : cases) {
    Verdict v = judge(c.bytes, names, c.ended);
    EXPECT_EQ(v.step, c.step) << c.what;
    EXPECT_EQ(v.status, c.status) << c.what;
    // A refusal's message becomes the text of the answer the client gets, so an empty one counts
    // as a failure too. The texts are compared, not the pointers.
    if (v.step == Step::refuse) EXPECT_STRNE(v.message, "") << c.what;
  }
}

TEST(Gate, ReadsWhatTheDoorNeedsFromAHead) {
  // A percent-escaped path, a query, two cookie lines in different letter case and a body, so that
  // one request exercises the whole Head.
  std::string first =
      "POST /auth/%73ignin?next=%2F HTTP/1.1\r\n" + host +
      "Cookie: tavi_session=abc\r\ncookie: other=1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n{}";
  // A second request follows directly in the same buffer; nothing of it may leak into the first
  // one's head.
  Verdict v = judge(first + get(host), names, false);
  ASSERT_EQ(v.step, Step::ready);
  // The head's length includes the blank line but not the body: the whole first request less the
  // two bytes of "{}".
  EXPECT_EQ(v.head.length, first.size() - 2);
  EXPECT_EQ(v.head.method, "POST");
  // %73 is "s", and the query is cut off, so rules that go by path see the same "/auth/signin" for
  // the escaped and the plain spelling.
  EXPECT_EQ(v.head.path, "/auth/signin");
  EXPECT_EQ(v.head.host, "127.0.0.1:8787");
  // The first of the two cookie lines is the one kept; the lower-case "cookie: other=1" is neither
  // joined to it nor put in its place.
  EXPECT_EQ(v.head.cookie, "tavi_session=abc");
  EXPECT_EQ(v.head.body, 2u);
  EXPECT_TRUE(v.head.expects_continue);
}

TEST(Gate, TheDoorsOwn100ContinueLeavesTheHeadWithoutExpect) {
  // Expect stands twice, in different letter case and with another header between, so removing
  // just the first match or an exact spelling would fail below.
  std::string bytes = post("Expect: 100-continue\r\nContent-Length: 2\r\nEXPECT: 100-continue\r\nX-A: 1\r\n", "");
  Verdict v = judge(bytes, names, false);
  // An invitation is due because 2 body bytes are declared and none has arrived.
  ASSERT_EQ(v.step, Step::invite);
  // Changes the bytes and the head together. Each Expect line takes 22 bytes with its CRLF, so 44
  // go, and the head's length must shrink by the same amount or the body would be looked for in
  // the wrong place.
  drop_expect(bytes, v.head);
  EXPECT_EQ(bytes, post("Content-Length: 2\r\nX-A: 1\r\n", ""));
  EXPECT_EQ(v.head.length, bytes.size());
  EXPECT_FALSE(v.head.expects_continue);
  // Judged again with its body, the edited request passes, which shows that the cut left a
  // well-formed head.
  EXPECT_EQ(judge(bytes + "{}", names, false).step, Step::ready);
}

TEST(Gate, OwnNamesFollowWhereTheServiceListens) {
  struct Case {
    Names names;
    const char* host;
    bool own;
  };
  const Names loopback = names;
  const Names everywhere = own_names("0.0.0.0", 80, {"home.local:8443"}, {"192.168.1.5", "fe80::1", "127.0.0.1"});
  // Listening on a name gives that name alone: localhost is not added as it is for a loopback
  // address.
  const Names named = own_names("tavi.lan", 8787, {}, {});
  // A listed name without a port is accepted with another port or none, so "tavi.example.org:1"
  // passes; one listed with a port needs exactly that port, so "home.local" fails where
  // "home.local:8443" passes. Ports are compared strictly: "08787" is not 8787, and a trailing
  // space spoils the match.
  const Case cases[] = {
      {loopback, "127.0.0.1:8787", true},
      {loopback, "localhost:8787", true},
      {loopback, "LocalHost:8787", true},
      {loopback, "[::1]:8787", true},
      {loopback, "127.0.0.1", false},
      {loopback, "127.0.0.1:80", false},
      {loopback, "127.0.0.1:08787", false},
      {loopback, "evil.example", false},
      {loopback, "tavi.example.org", true},
      {loopback, "tavi.example.org:1", true},
      {loopback, "[::1", false},
      {loopback, "a:b:c", false},
      {loopback, "", false},
      {loopback, "127.0.0.1:8787 ", false},
      {everywhere, "192.168.1.5", true},
      {everywhere, "192.168.1.5:80", true},
      {everywhere, "[fe80::1]", true},
      {everywhere, "localhost", true},
      {everywhere, "home.local:8443", true},
      {everywhere, "home.local", false},
      {everywhere, "10.0.0.1", false},
      {named, "tavi.lan:8787", true},
      {named, "localhost:8787", false},
  };
  for (const auto& c : cases) EXPECT_EQ(own_host(c.host, c.names), c.own) << c.host;
  // Here just the spelling counts, not whether the name belongs to the service: a name or a
  // bracketed IPv6 address with a port will do, a scheme or a trailing slash will not.
  EXPECT_TRUE(host_form("tavi.example.org"));
  EXPECT_TRUE(host_form("[::1]:8787"));
  EXPECT_FALSE(host_form("http://tavi.example.org"));
  EXPECT_FALSE(host_form("tavi.example.org/"));
}

TEST(Gate, CountsClientsByAddressAndIPv6ByItsNetwork) {
  EXPECT_EQ(client_key("10.1.2.3"), "10.1.2.3");
  // An IPv4 client seen through an IPv6 socket must share the count of its plain address.
  EXPECT_EQ(client_key("::ffff:10.1.2.3"), "10.1.2.3");
  // The first four groups make the key, since one IPv6 client commonly has a whole /64 to pick
  // addresses from. Counting full addresses would give it a fresh count for each.
  EXPECT_EQ(client_key("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
  // The shortened form has to be expanded first: "::9" stands for three zero groups and a 9, which
  // leaves the same four leading groups.
  EXPECT_EQ(client_key("2001:db8:1:2::9"), "2001:db8:1:2::/64");
  EXPECT_NE(client_key("2001:db8:1:3::9"), client_key("2001:db8:1:2::9"));
}

TEST(Gate, AnswersAreWholeAndClose) {
  std::string a = answer(421, says::foreign_name);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(a.rfind("HTTP/1.1 421 Misdirected Request\r\n", 0), 0u);
  EXPECT_NE(a.find("\r\nConnection: close\r\n"), std::string::npos);
  // The body begins 4 bytes past the start of the blank line's CRLF CRLF.
  std::string body = a.substr(a.find("\r\n\r\n") + 4);
  EXPECT_NE(a.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  // Parsing the body proves that the message was put into valid JSON and comes back unchanged.
  EXPECT_EQ(nlohmann::json::parse(body)["error"], says::foreign_name);
}
