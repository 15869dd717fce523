#pragma once
// The HTTP surface: pages, sign-in, the actions, and the scripted backend's queue, behind the
// front door.
#include <httplib.h>

#include <memory>

#include "service/door.h"
#include "service/service.h"

namespace service {

inline constexpr size_t body_limit = gate::body_limit;

class Server;
void route(Service& s, Server& http);

class Server : public httplib::Server {
 public:
  Server();
  ~Server() override;

  // The library listens with a backlog of 5: a burst of new connections (each proxied request
  // is one) would wait for SYN retries. Linux lets a listening socket widen its backlog.
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
  // Starts the front door once bound: the request threads and the names it answers to.
  void open(gate::Names names);
  // Answers one request of `c`, whose head (and small body) the door has read. The fuzz target
  // comes in here too.
  Door::After serve(Conn& c, bool reserved);

 private:
  friend void route(Service& s, Server& http);
  bool process_and_close_socket(socket_t sock) override;

  Service* service_ = nullptr;
  std::unique_ptr<Door> door_;
};

// Where the browser may go after signing out: a path on this site, else "/".
std::string safe_return(const std::string& target);

// True when the JSON text nests arrays and objects deeper than `limit`.
bool nested_too_deep(std::string_view body, int limit);

// A body that is one JSON object (into `out`), or the failure to answer.
std::optional<Reply> read_object(std::string_view body, json& out);

}  // namespace service
