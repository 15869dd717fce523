#pragma once
// The HTTP surface: pages, sign-in, the actions, and the scripted backend's queue.
#include <httplib.h>

#include "service/service.h"

namespace service {

inline constexpr size_t body_limit = 6000000;  // the companion's own cap on a request body

void route(Service& s, httplib::Server& http);

// The library listens with a backlog of 5: a burst of new connections (each proxied request
// is one) would wait for SYN retries. Linux lets a listening socket widen its backlog.
class Server : public httplib::Server {
 public:
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

// Where the browser may go after signing out: a path on this site, else "/".
std::string safe_return(const std::string& target);

// True when the JSON text nests arrays and objects deeper than `limit`.
bool nested_too_deep(std::string_view body, int limit);

}  // namespace service
