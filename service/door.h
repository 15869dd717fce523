#pragma once
// The front door of the HTTP server. One thread watches every open connection until a whole
// request head (and a small body) has come, under one deadline for the whole head; only then
// does a request thread take it, with the bytes already read. A larger body is read by the
// watcher too, once a request thread has found a session and room for it. Idle keep-alive
// connections go back to the watcher, so slow or silent clients hold sockets, never threads.
// A share of the request threads serves only requests that carry a session.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "service/gate.h"

namespace service {

using Clock = std::chrono::steady_clock;

// Limits a family or a small team never meets, the companion's proxy making one connection
// per request.
inline constexpr size_t connections_per_client = 1024;
inline constexpr size_t connections_max = 16384;                 // and below the open-file limit
inline constexpr auto head_time = std::chrono::seconds(10);      // the whole head, from its first byte
inline constexpr auto request_time = std::chrono::seconds(120);  // head and body together
inline constexpr auto answer_time = std::chrono::seconds(120);   // writing one answer
// Reading what a refused client still sends, so it gets the answer: while bytes keep coming,
// up to the longer time.
inline constexpr auto linger_quiet = std::chrono::seconds(2);
inline constexpr auto linger_time = std::chrono::seconds(30);
// A request thread waits this long for a connection's next request before handing it back,
// unless another request comes to wait for a thread meanwhile.
inline constexpr auto next_request_grace = std::chrono::milliseconds(20);
inline constexpr int reserved_share = 4;  // a quarter of the request threads serve only sessions

struct Conn {
  enum class State { head, idle, queued, working, closing };
  int fd = -1;
  std::string address, local_address;
  int port = 0, local_port = 0;
  std::string client;  // gate::client_key of the address
  std::string buf;     // received and not yet taken by a request
  gate::Head head;     // of the request being served
  size_t served = 0;
  bool ended = false;             // the peer sends no more
  bool filling = false;           // the watcher reads a body a request thread has let in
  std::function<void()> release;  // gives back what letting the body in took
  Clock::time_point started, deadline, linger_end;
  std::atomic<State> state{State::head};
  uint64_t order = 0;
};

// One request's bytes for the HTTP library: the head and body from the connection's buffer,
// then from the socket, never past the request's end nor past its deadline.
class ConnStream : public httplib::Stream {
 public:
  explicit ConnStream(Conn& c);
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return c_.fd; }

  // After the answer: leaves in the buffer only what follows this request. False when the
  // connection cannot go on (a read or write failed, or part of the body never came).
  bool finish();

 private:
  Conn& c_;
  size_t pos_ = 0;
  uint64_t given_ = 0;
  uint64_t limit_;
  Clock::time_point read_until_;
  Clock::time_point write_until_{};
  bool failed_ = false;
};

class Door {
 public:
  // What a request thread did with a connection: keep it for the next request, close it, hand
  // it to the threads without a reserve (no session after all), or read its body first.
  enum class After { keep, close, to_open, fill };
  using Serve = std::function<After(Conn&, bool reserved)>;
  using Refused = std::function<void(const gate::Verdict&)>;

  Door(int threads, std::chrono::seconds keep_alive, Serve serve, Refused refused);
  ~Door();

  void start(gate::Names names);
  // A newly accepted connection, from the accepting thread.
  void take(int fd);
  // Ends the request threads (after their current request) and closes every connection.
  void stop();

 private:
  void watch();
  void work(bool reserved);
  void adopt();
  void readable(Conn* c);
  void advance(Conn* c);
  void invite(Conn* c, gate::Head& head);
  void queue(Conn* c, bool demoted = false);
  void refuse(Conn* c, const gate::Verdict& v);
  void hand_close(Conn* c);
  void arm(Conn* c);
  void close_conn(Conn* c);
  void sweep(Clock::time_point now);
  void after(Conn* c, After a);
  bool next_here(Conn* c, bool reserved);

  int threads_, reserved_;
  std::chrono::seconds keep_alive_;
  Serve serve_;
  Refused refused_;
  gate::Names names_;
  size_t cap_ = connections_max;

  int epoll_ = -1, wake_ = -1;
  int nudge_ = -1;  // readable when a request waits and no thread is idle
  std::thread watcher_;
  std::vector<std::thread> workers_;
  std::atomic<bool> quit_{false};
  bool started_ = false, stopped_ = false;

  std::mutex inbox_mutex_;
  std::vector<Conn*> inbox_;
  std::unordered_set<Conn*> all_;  // the watcher's: every open connection

  std::mutex queue_mutex_;
  std::condition_variable general_ready_, reserved_ready_;
  std::deque<Conn*> with_session_, open_;
  int idle_general_ = 0, idle_reserved_ = 0, waiting_next_ = 0;
  uint64_t order_ = 0;
  bool stopping_ = false;

  std::mutex count_mutex_;
  std::unordered_map<std::string, size_t> per_client_;
  size_t total_ = 0;
};

// The machine's addresses, for a service listening on all of them.
std::vector<std::string> interface_addresses();

}  // namespace service
