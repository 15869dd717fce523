#pragma once
// The front door's rules, as pure functions: reading a request's head from the bytes a
// connection has sent so far, whether it names this service, and the short answers given
// before any request thread is involved.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace service::gate {

inline constexpr size_t head_limit = 16384;      // request line and headers together
inline constexpr size_t target_limit = 8192;     // the request line's address
inline constexpr size_t open_body_limit = 8192;  // a body taken before the session is known
inline constexpr size_t body_limit = 6000000;    // the companion's own cap on a request body

struct Head {
  size_t length = 0;  // bytes up to and including the blank line
  std::string method;
  std::string path;    // decoded, without the query
  std::string host;    // the Host header as sent
  std::string cookie;  // the first Cookie header
  uint64_t body = 0;   // Content-Length
  bool expects_continue = false;
};

enum class Step {
  more,    // the head (or a small body) has not all come yet
  close,   // nothing was sent: close without an answer
  refuse,  // answer `status` with `message` and close
  invite,  // the client waits for "100 Continue" before its small body
  ready,   // a whole head, with its body when that is small
};

struct Verdict {
  Step step = Step::more;
  int status = 0;
  const char* message = "";
  Head head;
};

// The names a request's Host may give: the service's own addresses with its port, and the
// names listed in the settings (a listed name without a port counts with any port).
struct Names {
  int port = 0;
  std::vector<std::string> own;     // lower-case hosts, IPv6 in brackets
  std::vector<std::string> listed;  // lower-case "host" or "host:port"
};

// `listen_host` as the settings give it; `interfaces`: the machine's addresses, used when
// the service listens on all of them.
Names own_names(const std::string& listen_host, int port, const std::vector<std::string>& listed,
                const std::vector<std::string>& interfaces);
bool own_host(std::string_view host_header, const Names& names);
// True for "name", "name:port" and "[v6]:port": what a Host header may hold.
bool host_form(std::string_view name);

// What to do with `bytes`, all a connection has sent of its next request. `ended`: no more
// will come (the peer closed, or its time is up).
Verdict judge(std::string_view bytes, const Names& names, bool ended);

// Takes the Expect header out of the head at the start of `bytes`, for a client the door has
// answered "100 Continue" itself.
void drop_expect(std::string& bytes, Head& head);

inline constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";

// A whole HTTP answer with a JSON {"error": message} body, closing the connection.
std::string answer(int status, std::string_view message);

// The key that connection caps and sign-in limits count by: the address, IPv6 by its /64.
std::string client_key(const std::string& address);

// Messages of the door.
namespace says {
inline constexpr const char* unreadable = "Запрос не прочитан";
inline constexpr const char* late = "Запрос не пришёл целиком вовремя";
inline constexpr const char* head_too_big = "Заголовки запроса слишком большие";
inline constexpr const char* target_too_long = "Адрес запроса слишком длинный";
inline constexpr const char* foreign_name = "Запрос к сервису по чужому имени отклонён";
inline constexpr const char* needs_length = "Нужна длина запроса (Content-Length)";
inline constexpr const char* unsupported = "Такой запрос сервис не поддерживает";
inline constexpr const char* crowded = "Слишком много соединений с этого адреса. Попробуй чуть позже.";
}  // namespace says

}  // namespace service::gate
