#include "service/imap.h"

#include <curl/curl.h>
#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "service/text.h"

namespace service::imap {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl makes the connection and the TLS handshake (certificates and host name checked);
// the IMAP talk is ours, because libcurl's own IMAP opens folders read-write and fetches
// with BODY[], which marks letters as read.
struct Address {
  bool tls = true;
  std::string host;
  int port = 993;
};

std::optional<Address> parse_address(const std::string& a) {
  Address out;
  std::string rest;
  if (a.rfind("imaps://", 0) == 0) {
    rest = a.substr(8);
  } else if (a.rfind("imap://", 0) == 0) {
    rest = a.substr(7);
    out.tls = false;
    out.port = 143;
  } else {
    return std::nullopt;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.size() > 255) return std::nullopt;
  std::string port;
  if (rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    out.host = rest.substr(0, close + 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      port = rest.substr(close + 2);
    }
  } else {
    auto colon = rest.find(':');
    out.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  for (char c : out.host)
    if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return std::nullopt;
  if (out.host.empty()) return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return isdigit((unsigned char)c); }))
      return std::nullopt;
    out.port = std::stoi(port);
    if (out.port < 1 || out.port > 65535) return std::nullopt;
  }
  // Letters and passwords cross the network only under TLS.
  if (!out.tls && out.host != "localhost" && out.host != "[::1]" && out.host.rfind("127.", 0) != 0) return std::nullopt;
  return out;
}

class Session {
 public:
  Fault fault = Fault::none;

  Session(const Login& l) : limit_(l.limit), deadline_(Clock::now() + std::chrono::seconds(l.timeout)) {}
  ~Session() {
    if (curl_) curl_easy_cleanup(curl_);
  }

  bool open(const Address& a, int timeout) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    if (!curl_) return failed(Fault::unreachable);
    std::string url = std::string(a.tls ? "https://" : "http://") + a.host + ":" + std::to_string(a.port) + "/";
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_SSL_ENABLE_ALPN, 0L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, long(std::min(timeout, 8)));
    CURLcode r = curl_easy_perform(curl_);
    if (r == CURLE_OPERATION_TIMEDOUT) return failed(Fault::timeout);
    if (r != CURLE_OK) return failed(Fault::unreachable);
    if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket_) != CURLE_OK || socket_ == CURL_SOCKET_BAD)
      return failed(Fault::unreachable);
    return true;
  }

  // One server response line with its literals ("{n}" CRLF and n bytes) kept inline.
  bool line(std::string& out) {
    out.clear();
    for (;;) {
      auto end = buffer_.find("\r\n");
      while (end == std::string::npos) {
        if (!more()) return false;
        end = buffer_.find("\r\n");
      }
      std::string part = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      out += part;
      size_t n = 0;
      if (!literal_size(part, n)) return true;
      out += "\r\n";
      if (n > limit_) return failed(Fault::too_big);
      while (buffer_.size() < n)
        if (!more()) return false;
      out += buffer_.substr(0, n);
      buffer_.erase(0, n);
    }
  }

  // A tagged command: the untagged lines before its answer, and "OK", "NO" or "BAD". A "+"
  // asks `more_data` for the rest of the command; without it the command is cancelled.
  std::optional<std::string> command(const std::string& cmd, std::vector<std::string>& untagged,
                                     const std::function<std::string()>& more_data = nullptr) {
    std::string tag = "t" + std::to_string(++tag_);
    if (!send(tag + " " + cmd + "\r\n")) return std::nullopt;
    std::string l;
    while (line(l)) {
      if (l.rfind(tag + " ", 0) == 0) {
        std::string rest = l.substr(tag.size() + 1);
        for (const char* word : {"OK", "NO", "BAD"})
          if (rest.rfind(word, 0) == 0) return std::string(word);
        failed(Fault::broken);
        return std::nullopt;
      }
      if (l.rfind("+", 0) == 0) {
        if (!send((more_data ? more_data() : std::string("*")) + "\r\n")) return std::nullopt;
        continue;
      }
      if (l.rfind("* BYE", 0) == 0) {
        failed(Fault::broken);
        return std::nullopt;
      }
      untagged.push_back(l);
    }
    return std::nullopt;
  }

  bool send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      size_t n = 0;
      CURLcode r = curl_easy_send(curl_, data.data() + done, data.size() - done, &n);
      if (r == CURLE_AGAIN) {
        if (!wait(POLLOUT)) return false;
        continue;
      }
      if (r != CURLE_OK) return failed(Fault::unreachable);
      done += n;
    }
    return true;
  }

 private:
  CURL* curl_ = nullptr;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  std::string buffer_;
  size_t limit_, received_ = 0;
  Clock::time_point deadline_;
  int tag_ = 0;

  bool failed(Fault f) {
    if (fault == Fault::none) fault = f;
    return false;
  }

  static bool literal_size(const std::string& l, size_t& n) {
    if (l.empty() || l.back() != '}') return false;
    auto open = l.rfind('{');
    if (open == std::string::npos) return false;
    std::string digits = l.substr(open + 1, l.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.pop_back();
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return isdigit((unsigned char)c); }))
      return false;
    n = std::stoull(digits);
    return true;
  }

  bool wait(short events) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return failed(Fault::timeout);
    pollfd p{socket_, events, 0};
    int r = poll(&p, 1, int(left));
    if (r == 0) return failed(Fault::timeout);
    if (r < 0) return failed(Fault::unreachable);
    return true;
  }

  bool more() {
    char chunk[16384];
    for (;;) {
      size_t n = 0;
      CURLcode r = curl_easy_recv(curl_, chunk, sizeof chunk, &n);
      if (r == CURLE_AGAIN) {
        if (!wait(POLLIN)) return false;
        continue;
      }
      if (r != CURLE_OK || n == 0) return failed(fault == Fault::none ? Fault::broken : fault);
      received_ += n;
      if (received_ > limit_) return failed(Fault::too_big);
      buffer_.append(chunk, n);
      return true;
    }
  }
};

// The parts of a response: atoms, strings (quoted or literal), NIL and lists.
struct Node {
  enum Kind { atom, string, nil, list } kind = atom;
  std::string text;
  std::vector<Node> items;
};

bool parse(const std::string& s, size_t& i, Node& out, int depth) {
  while (i < s.size() && s[i] == ' ') i++;
  if (i >= s.size() || depth > 12) return false;
  char c = s[i];
  if (c == '(') {
    out.kind = Node::list;
    i++;
    for (;;) {
      while (i < s.size() && s[i] == ' ') i++;
      if (i >= s.size()) return false;
      if (s[i] == ')') {
        i++;
        return true;
      }
      Node item;
      if (!parse(s, i, item, depth + 1)) return false;
      out.items.push_back(std::move(item));
    }
  }
  if (c == '"') {
    out.kind = Node::string;
    for (i++; i < s.size(); i++) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        out.text += s[++i];
      } else if (s[i] == '"') {
        i++;
        return true;
      } else {
        out.text += s[i];
      }
    }
    return false;
  }
  if (c == '{') {
    auto close = s.find("}\r\n", i);
    if (close == std::string::npos) return false;
    std::string digits = s.substr(i + 1, close - i - 1);
    if (!digits.empty() && digits.back() == '+') digits.pop_back();
    if (digits.empty() || digits.size() > 12) return false;
    size_t n = std::stoull(digits);
    i = close + 3;
    if (s.size() - i < n) return false;
    out.kind = Node::string;
    out.text = s.substr(i, n);
    i += n;
    return true;
  }
  size_t start = i;
  while (i < s.size() && s[i] != ' ' && s[i] != '(' && s[i] != ')') {
    // An atom may carry a section: BODY[HEADER.FIELDS (FROM)].
    if (s[i] == '[') {
      auto close = s.find(']', i);
      if (close == std::string::npos) return false;
      i = close;
    }
    i++;
  }
  out.text = s.substr(start, i - start);
  out.kind = out.text == "NIL" ? Node::nil : Node::atom;
  return !out.text.empty();
}

std::string upper(std::string s) {
  for (auto& c : s) c = char(toupper((unsigned char)c));
  return s;
}

std::string base64(const std::string& raw) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  std::string out = b;
  g_free(b);
  return out;
}

std::string clean(std::string s, size_t max) {
  if (!g_utf8_validate(s.data(), s.size(), nullptr)) {
    gchar* v = g_utf8_make_valid(s.data(), s.size());
    s = v;
    g_free(v);
  }
  std::string out;
  for (unsigned char c : s) out += c < 0x20 || c == 0x7f ? ' ' : char(c);
  return text::cut(text::trim(out), max);
}

// Capabilities, then the login: AUTHENTICATE PLAIN where offered (no quoting of the password
// is needed in base64), else LOGIN with quoted strings.
bool sign_in(Session& s, const Login& l) {
  std::string greeting;
  if (!s.line(greeting)) return false;
  if (greeting.rfind("* OK", 0) != 0 && greeting.rfind("* PREAUTH", 0) != 0) {
    s.fault = Fault::broken;
    return false;
  }
  std::vector<std::string> caps;
  auto r = s.command("CAPABILITY", caps);
  if (!r) return false;
  std::string all;
  for (auto& c : caps) all += " " + upper(c) + " ";
  if (all.find(" AUTH=PLAIN ") != std::string::npos) {
    std::string plain = base64(std::string(1, '\0') + l.user + std::string(1, '\0') + l.password);
    std::vector<std::string> ignored;
    if (all.find(" SASL-IR ") != std::string::npos) r = s.command("AUTHENTICATE PLAIN " + plain, ignored);
    else r = s.command("AUTHENTICATE PLAIN", ignored, [&] { return plain; });
  } else if (all.find(" LOGINDISABLED ") != std::string::npos) {
    s.fault = Fault::refused;
    return false;
  } else {
    // A quoted string cannot carry a line break; such a login is not sent at all.
    for (const std::string* v : {&l.user, &l.password})
      if (v->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        s.fault = Fault::refused;
        return false;
      }
    auto quote = [](const std::string& v) {
      std::string out = "\"";
      for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    };
    std::vector<std::string> ignored;
    r = s.command("LOGIN " + quote(l.user) + " " + quote(l.password), ignored);
  }
  if (!r) return false;
  if (*r != "OK") {
    s.fault = *r == "NO" ? Fault::refused : Fault::broken;
    return false;
  }
  return true;
}

void sign_out(Session& s) {
  std::vector<std::string> ignored;
  s.command("LOGOUT", ignored);
}

std::optional<int64_t> number(const std::string& t) {
  if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return isdigit((unsigned char)c); }))
    return std::nullopt;
  return std::stoll(t);
}

const Node* value_of(const Node& list, const std::string& key) {
  for (size_t i = 0; i + 1 < list.items.size(); i += 2)
    if (upper(list.items[i].text) == key) return &list.items[i + 1];
  return nullptr;
}

std::string text_of(const Node* n) { return n && n->kind == Node::string ? n->text : ""; }

// ENVELOPE: (date subject from sender reply-to to cc bcc in-reply-to message-id); an address
// is (name adl mailbox host).
Letter letter_of(const Node& envelope) {
  Letter out;
  if (envelope.kind != Node::list || envelope.items.size() < 3) return out;
  out.date = clean(text_of(&envelope.items[0]), 64);
  out.subject = clean(decode_words(text_of(&envelope.items[1])), 300);
  const Node& from = envelope.items[2];
  if (from.kind == Node::list && !from.items.empty() && from.items[0].kind == Node::list &&
      from.items[0].items.size() >= 4) {
    const auto& a = from.items[0].items;
    std::string name = clean(decode_words(text_of(&a[0])), 120);
    std::string box = text_of(&a[2]), host = text_of(&a[3]);
    std::string address = clean(box + (host.empty() ? "" : "@" + host), 200);
    out.from = name.empty() ? address : address.empty() ? name : name + " <" + address + ">";
  }
  return out;
}

}  // namespace

bool valid_address(const std::string& address) { return parse_address(address).has_value(); }

Fault check(const Login& login) {
  auto a = parse_address(login.address);
  if (!a) return Fault::unreachable;
  Session s(login);
  if (!s.open(*a, login.timeout) || !sign_in(s, login)) return s.fault == Fault::none ? Fault::broken : s.fault;
  sign_out(s);
  return Fault::none;
}

Outcome status(const Login& login, const std::string& mailbox, size_t count) {
  Outcome out;
  auto a = parse_address(login.address);
  if (!a) {
    out.fault = Fault::unreachable;
    return out;
  }
  Session s(login);
  auto done = [&]() {
    out.fault = s.fault == Fault::none ? Fault::broken : s.fault;
    return out;
  };
  if (!s.open(*a, login.timeout) || !sign_in(s, login)) return done();

  // STATUS before EXAMINE: servers need not answer STATUS on the open folder.
  std::vector<std::string> lines;
  auto r = s.command("STATUS " + mailbox + " (MESSAGES UNSEEN)", lines);
  if (!r) return done();
  if (*r != "OK") {
    out.fault = *r == "NO" ? Fault::no_folder : Fault::broken;
    return out;
  }
  bool seen = false;
  for (auto& l : lines) {
    if (upper(l).rfind("* STATUS ", 0) != 0) continue;
    auto open = l.rfind('(');
    if (open == std::string::npos) continue;
    size_t i = open;
    Node attrs;
    if (!parse(l, i, attrs, 0)) continue;
    auto messages = value_of(attrs, "MESSAGES"), unseen = value_of(attrs, "UNSEEN");
    auto m = messages ? number(messages->text) : std::nullopt, u = unseen ? number(unseen->text) : std::nullopt;
    if (!m || !u) continue;
    out.folder.messages = *m;
    out.folder.unseen = *u;
    seen = true;
  }
  if (!seen) {
    out.fault = Fault::broken;
    return out;
  }

  if (count && out.folder.unseen > 0) {
    lines.clear();
    r = s.command("EXAMINE " + mailbox, lines);
    if (!r || *r != "OK") return r ? (out.fault = Fault::no_folder, out) : done();
    lines.clear();
    r = s.command("UID SEARCH UNSEEN", lines);
    if (!r || *r != "OK") return r ? (out.fault = Fault::broken, out) : done();
    std::vector<int64_t> uids;
    for (auto& l : lines) {
      if (upper(l).rfind("* SEARCH", 0) != 0) continue;
      size_t i = 8;
      while (i < l.size()) {
        while (i < l.size() && l[i] == ' ') i++;
        size_t start = i;
        while (i < l.size() && l[i] != ' ') i++;
        if (auto n = number(l.substr(start, i - start)); n && *n > 0) uids.push_back(*n);
      }
    }
    std::sort(uids.begin(), uids.end(), std::greater<>());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.size() > count) uids.resize(count);
    if (!uids.empty()) {
      std::string set;
      for (auto u : uids) set += (set.empty() ? "" : ",") + std::to_string(u);
      lines.clear();
      r = s.command("UID FETCH " + set + " (UID ENVELOPE)", lines);
      if (!r || *r != "OK") return r ? (out.fault = Fault::broken, out) : done();
      std::vector<std::pair<int64_t, Letter>> got;
      for (auto& l : lines) {
        auto at = upper(l).find(" FETCH (");
        if (l.rfind("* ", 0) != 0 || at == std::string::npos) continue;
        size_t i = at + 7;
        Node attrs;
        if (!parse(l, i, attrs, 0)) continue;
        auto uid = value_of(attrs, "UID");
        auto envelope = value_of(attrs, "ENVELOPE");
        auto n = uid ? number(uid->text) : std::nullopt;
        if (!n || !envelope || std::find(uids.begin(), uids.end(), *n) == uids.end()) continue;
        got.emplace_back(*n, letter_of(*envelope));
      }
      std::sort(got.begin(), got.end(), [](auto& x, auto& y) { return x.first > y.first; });
      for (auto& [uid, letter] : got) out.folder.latest.push_back(std::move(letter));
    }
  }
  sign_out(s);
  return out;
}

std::optional<std::string> quoted_mailbox(const std::string& name) {
  if (name.empty() || text::length(name) > 200 || !g_utf8_validate(name.data(), name.size(), nullptr))
    return std::nullopt;
  std::string lowered = text::lower(name);
  if (lowered == "inbox" || lowered == "входящие") return std::string("INBOX");
  // Modified UTF-7: printable ASCII as it is ("&" as "&-"), the rest as UTF-16 in base64
  // with "," for "/", between "&" and "-".
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out = "\"";
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    out += '&';
    size_t i = 0;
    for (; i + 2 < run.size(); i += 3) {
      unsigned v = (unsigned char)run[i] << 16 | (unsigned char)run[i + 1] << 8 | (unsigned char)run[i + 2];
      for (int k = 18; k >= 0; k -= 6) out += b64[(v >> k) & 63];
    }
    if (run.size() - i == 1) {
      unsigned v = (unsigned char)run[i] << 16;
      out += b64[(v >> 18) & 63];
      out += b64[(v >> 12) & 63];
    } else if (run.size() - i == 2) {
      unsigned v = (unsigned char)run[i] << 16 | (unsigned char)run[i + 1] << 8;
      for (int k = 18; k >= 6; k -= 6) out += b64[(v >> k) & 63];
    }
    out += '-';
    run.clear();
  };
  for (const char* p = name.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return std::nullopt;
    if (c < 0x7f) {
      flush();
      if (c == '&') out += "&-";
      else if (c == '"' || c == '\\') out += std::string("\\") + char(c);
      else out += char(c);
      continue;
    }
    auto unit = [&](unsigned u) {
      run += char(u >> 8);
      run += char(u & 0xff);
    };
    if (c >= 0x10000) {
      unit(0xd800 + ((c - 0x10000) >> 10));
      unit(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      unit(c);
    }
  }
  flush();
  return out + "\"";
}

std::string decode_words(const std::string& value) {
  std::string out;
  size_t i = 0;
  bool after_word = false;
  while (i < value.size()) {
    auto start = value.find("=?", i);
    if (start == std::string::npos) {
      out += value.substr(i);
      break;
    }
    // "=?charset?B?text?="
    auto q1 = value.find('?', start + 2);
    auto q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
    auto end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
    if (end == std::string::npos || q2 != q1 + 2) {
      out += value.substr(i, start + 2 - i);
      i = start + 2;
      after_word = false;
      continue;
    }
    std::string between = value.substr(i, start - i);
    // White space between two encoded words is not part of the text.
    if (!(after_word && between.find_first_not_of(" \t\r\n") == std::string::npos)) out += between;
    std::string charset = value.substr(start + 2, q1 - start - 2);
    if (auto star = charset.find('*'); star != std::string::npos) charset.resize(star);
    char how = char(toupper((unsigned char)value[q1 + 1]));
    std::string data = value.substr(q2 + 1, end - q2 - 1), raw;
    if (how == 'B') {
      gsize n = 0;
      guchar* d = g_base64_decode(data.c_str(), &n);
      raw.assign(reinterpret_cast<char*>(d), n);
      g_free(d);
    } else if (how == 'Q') {
      for (size_t k = 0; k < data.size(); k++) {
        if (data[k] == '_') raw += ' ';
        else if (data[k] == '=' && k + 2 < data.size() && isxdigit((unsigned char)data[k + 1]) &&
                 isxdigit((unsigned char)data[k + 2])) {
          raw += char(std::stoi(data.substr(k + 1, 2), nullptr, 16));
          k += 2;
        } else {
          raw += data[k];
        }
      }
    } else {
      raw = value.substr(start, end + 2 - start);
    }
    gchar* utf8 = charset.empty()
                      ? nullptr
                      : g_convert(raw.data(), raw.size(), "UTF-8", charset.c_str(), nullptr, nullptr, nullptr);
    out += utf8 ? std::string(utf8) : raw;
    g_free(utf8);
    i = end + 2;
    after_word = true;
  }
  return clean(out, 100000);
}

}  // namespace service::imap
