/*
 * Decides from the raw bytes of a connection whether a request may go on to the HTTP library. The
 * server's names are gathered once by own_names; judge then reads the buffer from its first byte
 * on every call, checks framing, request line and headers, compares Host with those names through
 * own_host, and returns a step: wait for more, invite the body, ready, refuse or close. Nothing is
 * remembered between calls, so the caller keeps the buffer and calls again as it grows. The
 * remaining functions edit an accepted head, write a refusal as a full response, and reduce an
 * address to the key clients are counted by.
 */
#include "service/gate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "service/reply.h"

namespace service::gate {

namespace {

constexpr size_t header_line_limit = 8192;  // the HTTP library refuses longer header lines

// Touches ASCII letters only and ignores the locale, so header and host names compare the same on
// every machine.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The characters HTTP permits in a header name. A space is not among them, so "Host : a" is
// refused instead of being read differently by two parsers.
bool token_char(char c) { return alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos; }
bool control(char c) { return (unsigned char)c < 0x20 || c == 0x7F; }

int hex_value(char c) {
  if (digit(c)) return c - '0';
  c = lower_ascii(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The path as the HTTP library routes it: the address before the query, %XX decoded.
std::string decode_path(std::string_view target) {
  // The query is cut off before decoding, so an encoded question mark stays in the path:
  // "/a%3Fb?c" becomes "/a?b".
  target = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    // Both digits must lie inside the target, otherwise the percent sign is copied as it stands:
    // "/a%4" is unchanged. Decoding is done once, since the index skips the digits: "%2541" gives
    // "%41".
    int hi = i + 2 < target.size() ? hex_value(target[i + 1]) : -1;
    int lo = i + 2 < target.size() ? hex_value(target[i + 2]) : -1;
    if (target[i] == '%' && hi >= 0 && lo >= 0) {
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

// Host and port of a Host header ("name", "name:port", "[v6]:port"); false for anything else.
bool split_host(std::string_view h, std::string& host, std::string& port) {
  if (h.empty()) return false;
  // The brackets stay part of the host, as bracketed() writes them in the list of own names:
  // "[::1]:8080" splits into "[::1]" and "8080". Empty brackets are refused.
  if (h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : h.substr(1, close - 1))
      if (hex_value(c) < 0 && c != ':' && c != '.') return false;
    host = lower(h.substr(0, close + 1));
    h.remove_prefix(close + 1);
  } else {
    size_t colon = h.find(':');
    std::string_view name = h.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name)
      if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
    host = lower(name);
    h.remove_prefix(name.size());
  }
  port.clear();
  if (h.empty()) return true;
  // What remains must be a colon with one to five digits, so "name:" and anything trailing after
  // "]" are refused. The port stays text and is compared as text.
  if (h[0] != ':' || h.size() < 2 || h.size() > 6) return false;
  for (char c : h.substr(1))
    if (!digit(c)) return false;
  port = h.substr(1);
  return true;
}

bool wildcard(const std::string& h) { return h.empty() || h == "0.0.0.0" || h == "::" || h == "*"; }
bool loopback(const std::string& h) { return h == "localhost" || h.rfind("127.", 0) == 0 || h == "::1"; }
// Only an IPv6 address contains a colon, and a Host header carries it in brackets, so names are
// stored in that form to match.
std::string bracketed(const std::string& h) { return h.find(':') == std::string::npos ? h : "[" + h + "]"; }

// Refusals made before the headers are read carry an empty head; later ones pass along what had
// been parsed by then.
Verdict refusal(int status, const char* message, Head head = {}) {
  return Verdict{Step::refuse, status, message, std::move(head)};
}

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

}  // namespace

// The interface addresses matter only when listening on all of them; otherwise the listen address
// itself is the name. Loopback names are added for a wildcard or loopback listener, and add()
// skips repeats. Listed names keep any port they were given, which own_host splits off later.
Names own_names(const std::string& listen_host, int port, const std::vector<std::string>& listed,
                const std::vector<std::string>& interfaces) {
  Names n;
  n.port = port;
  std::string h = lower(listen_host);
  auto add = [&](const std::string& name) {
    if (std::find(n.own.begin(), n.own.end(), name) == n.own.end()) n.own.push_back(name);
  };
  if (wildcard(h)) {
    for (const auto& a : interfaces) add(bracketed(lower(a)));
  } else {
    add(bracketed(h));
  }
  if (wildcard(h) || loopback(h)) {
    add("localhost");
    add("127.0.0.1");
    add("[::1]");
  }
  for (const auto& l : listed) n.listed.push_back(lower(l));
  return n;
}

bool host_form(std::string_view name) {
  std::string host, port;
  return split_host(name, host, port);
}

bool own_host(std::string_view header, const Names& names) {
  std::string host, port;
  if (!split_host(header, host, port)) return false;
  // A Host without a port means port 80, so a service on 8080 answers to "localhost:8080" but not
  // to plain "localhost".
  std::string effective = port.empty() ? "80" : port;
  if (effective == std::to_string(names.port) && std::find(names.own.begin(), names.own.end(), host) != names.own.end())
    return true;
  // A listed name without a port matches on any port, for a proxy in front that uses its own. One
  // listed as "home.example:443" matches only when the header says 443 too.
  for (const auto& l : names.listed) {
    std::string listed_host, listed_port;
    if (split_host(l, listed_host, listed_port) && listed_host == host &&
        (listed_port.empty() || listed_port == effective))
      return true;
  }
  return false;
}

Verdict judge(std::string_view bytes, const Names& names, bool ended) {
  // A connection that ends without sending a byte asked for nothing, so it is closed without an
  // answer.
  if (bytes.empty()) return Verdict{ended ? Step::close : Step::more};
  // The blank line is sought only within the limit, so a head that ends beyond it is refused even
  // if it arrived all at once.
  size_t end = bytes.substr(0, head_limit).find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() >= head_limit) return refusal(431, says::head_too_big);
    return ended ? refusal(408, says::late) : Verdict{Step::more};
  }
  Head head;
  // For "GET / HTTP/1.1", "Host: a" and the blank line, end is 23, the head is 27 bytes long and
  // text covers the first 25.
  head.length = end + 4;
  std::string_view text = bytes.substr(0, end + 2);  // every line with its CRLF

  // Lines end in CRLF and nothing else; no NUL anywhere. The library reads lines by LF, so
  // anything looser could be read one way here and another way there.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return refusal(400, says::unreadable);
    if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return refusal(400, says::unreadable);
    if (c == '\n' && (i == 0 || text[i - 1] != '\r')) return refusal(400, says::unreadable);
  }

  size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  size_t s1 = line.find(' ');
  // The guard is needed because npos + 1 wraps to 0 and would search from the start again. Exactly
  // two spaces are accepted in the line.
  size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos)
    return refusal(400, says::unreadable);
  std::string_view method = line.substr(0, s1), target = line.substr(s1 + 1, s2 - s1 - 1),
                   version = line.substr(s2 + 1);
  for (char c : line)
    if (control(c)) return refusal(400, says::unreadable);
  if (method.empty() || target.empty() || version.empty()) return refusal(400, says::unreadable);
  if (target.size() > target_limit) return refusal(414, says::target_too_long);
  // Only a plain path is taken; a full URL or the "*" form of OPTIONS is refused.
  if (target[0] != '/') return refusal(400, says::unreadable);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    bool http = version.rfind("HTTP/", 0) == 0;
    return refusal(http ? 505 : 400, http ? says::unsupported : says::unreadable);
  }
  static const std::string_view methods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  // Methods are case-sensitive, so "get" is answered with 501.
  if (std::find(std::begin(methods), std::end(methods), method) == std::end(methods))
    return refusal(501, says::unsupported);
  head.method = method;
  head.path = decode_path(target);

  int hosts = 0, lengths = 0;
  bool cookie = false;
  // text ends in CRLF, so every search for the end of a line succeeds. With no headers the loop
  // does not run, and the missing Host is refused below, for HTTP/1.0 as well.
  for (size_t at = line_end + 2; at < text.size();) {
    size_t next = text.find("\r\n", at);
    std::string_view h = text.substr(at, next - at);
    at = next + 2;
    // The two extra bytes are the CRLF, so a line may have at most 8190 characters before it.
    if (h.size() + 2 > header_line_limit) return refusal(431, says::head_too_big, head);
    size_t colon = h.find(':');
    // A continuation line, which starts with a space, fails here or at the name check, so folded
    // headers are not accepted.
    if (colon == std::string_view::npos || colon == 0) return refusal(400, says::unreadable, head);
    std::string_view name = h.substr(0, colon), value = h.substr(colon + 1);
    for (char c : name)
      if (!token_char(c)) return refusal(400, says::unreadable, head);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (char c : value)
      if (control(c) && c != '\t') return refusal(400, says::unreadable, head);

    if (same_name(name, "Host")) {
      ++hosts;
      head.host = value;
    } else if (same_name(name, "Content-Length")) {
      // Eighteen digits stay below 2^63, so the sum cannot overflow. A second length is refused
      // even if it is equal, because two readers could disagree on where the body ends.
      if (++lengths > 1 || value.empty() || value.size() > 18) return refusal(400, says::unreadable, head);
      uint64_t n = 0;
      for (char c : value) {
        if (!digit(c)) return refusal(400, says::unreadable, head);
        n = n * 10 + uint64_t(c - '0');
      }
      head.body = n;
    } else if (same_name(name, "Transfer-Encoding")) {
      // The library reads chunked bodies without any cap; every client of this service sends
      // a length.
      bool chunked = same_name(value, "chunked");
      return refusal(chunked ? 411 : 501, chunked ? says::needs_length : says::unsupported, head);
    } else if (same_name(name, "Expect")) {
      head.expects_continue = value == "100-continue";
    } else if (same_name(name, "Cookie") && !cookie) {
      cookie = true;
      head.cookie = value;
    }
  }
  if (hosts > 1) return refusal(400, says::unreadable, std::move(head));
  // A foreign name is refused before the body size is considered, so a web page whose own domain
  // was pointed at this address gets no further.
  if (hosts == 0 || !own_host(head.host, names)) return refusal(421, says::foreign_name, std::move(head));
  if (head.body > body_limit) return refusal(413, service::says::too_big, std::move(head));
  // A small body comes with the head, so no request thread waits for it.
  if (head.body > 0 && head.body <= open_body_limit && bytes.size() < head.length + head.body) {
    if (ended) return refusal(408, says::late, std::move(head));
    // A client that sent Expect may hold its body back until told to continue. While that line
    // stays in the bytes, each call here says invite again.
    return Verdict{head.expects_continue ? Step::invite : Step::more, 0, "", std::move(head)};
  }
  return Verdict{Step::ready, 0, "", std::move(head)};
}

// Needs bytes to begin with a head that judge accepted and head.length to match it, as the
// searches for CRLF are not checked.
void drop_expect(std::string& bytes, Head& head) {
  size_t at = bytes.find("\r\n") + 2;
  // The closing blank line starts at head.length - 2, so the loop stops before it and never
  // reaches the body.
  while (at + 2 < head.length) {
    size_t end = bytes.find("\r\n", at) + 2;
    std::string_view line(bytes.data() + at, end - at);
    if (line.size() > 7 && same_name(line.substr(0, 7), "Expect:")) {
      // The next line slides into place, so at does not move. Removing "Expect: 100-continue" with
      // its CRLF shortens the head by 22 bytes, and head.length must follow or the body would be
      // cut at the wrong place.
      bytes.erase(at, end - at);
      head.length -= end - at;
    } else {
      at = end;
    }
  }
  head.expects_continue = false;
}

std::string answer(int status, std::string_view message) {
  // Invalid UTF-8 in the message is replaced rather than thrown on. The length below is taken from
  // the finished JSON, in bytes, so Cyrillic text counts correctly.
  std::string body = json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

std::string client_key(const std::string& address) {
  if (address.rfind("::ffff:", 0) == 0 && address.find('.') != std::string::npos) return address.substr(7);
  in6_addr a{};
  // Plain IPv4 addresses, and text that is no address, fail to parse here and serve as their own
  // key.
  if (inet_pton(AF_INET6, address.c_str(), &a) != 1) return address;
  char out[48];
  // One IPv6 client usually has a whole /64 to pick addresses from, so only the first eight bytes
  // count: "2001:db8:1:2:3:4:5:6" becomes "2001:db8:1:2::/64". The longest result is 24 characters
  // and fits the buffer.
  std::snprintf(out, sizeof out, "%x:%x:%x:%x::/64", a.s6_addr[0] << 8 | a.s6_addr[1], a.s6_addr[2] << 8 | a.s6_addr[3],
                a.s6_addr[4] << 8 | a.s6_addr[5], a.s6_addr[6] << 8 | a.s6_addr[7]);
  return out;
}

}  // namespace service::gate
