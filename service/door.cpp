/*
 * Takes accepted sockets, gathers HTTP requests from them on one epoll thread, and has a pool of
 * worker threads answer them. A connection goes from take through an inbox to the watcher, which
 * reads and judges its bytes and queues it once the request is ready; a worker then serves it, and
 * after decides whether it is kept, closed, filled further or queued again. One thread at a time
 * may touch a connection, and handing it on ends the caller's right to it. The queues, the inbox
 * and the connection counts each have their own mutex, while the set of live connections has none
 * because the watcher alone uses it. start must run before take, and stop joins the workers before
 * the watcher, since workers still hand connections back to it.
 */
#include "service/door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "service/auth.h"

namespace service {

namespace {

// The most that is buffered before a request has been judged. A larger body is read only after
// serving has answered After::fill, which raises the limit to that request's own size.
constexpr size_t read_limit = gate::head_limit + gate::open_body_limit;
constexpr auto sweep_every = std::chrono::milliseconds(100);
constexpr size_t spare_files = 256;  // the database, model calls, logs

// Set when the service stops: nobody waits for a slow client any more.
std::atomic<bool> closing_down{false};

// Waits until `fd` is ready for `events` or `until` has passed.
bool wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    if (closing_down) return false;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // Rounded up, so that 300 µs left waits 1 ms instead of polling with 0 and spinning. The cap
    // of 1000 ms makes a waiting thread look at closing_down at least about once a second.
    int n = ::poll(&p, 1, int(std::min<int64_t>((left + 999) / 1000, 1000)));
    // An error or hangup counts as ready too; the recv or send that follows reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// For any other address family the address comes out empty and the port keeps the caller's value.
void name_of(const sockaddr_storage& a, std::string& address, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  address = text;
}

// Requests with a session's cookie may go to the reserved threads, which look the session up
// before they serve; sign-in and sign-up never do.
bool for_reserved(const gate::Head& head) {
  return auth::well_formed(auth::token_in(head.cookie)) && head.path.rfind("/auth/", 0) != 0;
}

}  // namespace

// The stream covers exactly one request, head and body, even when the buffer already holds the
// start of the next. Its read deadline counts from when the request began, so time spent in the
// queue is used up as well.
ConnStream::ConnStream(Conn& c) : c_(c), limit_(c.head.length + c.head.body), read_until_(c.started + request_time) {}

// Bytes come from the buffer; the socket is read only for a request the door did not read
// whole, such as a body that stops short.

bool ConnStream::is_readable() const { return pos_ < c_.buf.size() || wait_for(c_.fd, POLLIN, read_until_); }

bool ConnStream::is_writable() const {
  return wait_for(c_.fd, POLLOUT, write_until_ == Clock::time_point{} ? Clock::now() + answer_time : write_until_);
}

ssize_t ConnStream::read(char* ptr, size_t size) {
  // Reads as end of stream at the request's last byte, which keeps the following request's bytes
  // out of this one.
  if (given_ >= limit_) return 0;
  size = size_t(std::min<uint64_t>(size, limit_ - given_));
  if (pos_ < c_.buf.size()) {
    size_t n = std::min(size, c_.buf.size() - pos_);
    std::memcpy(ptr, c_.buf.data() + pos_, n);
    pos_ += n;
    given_ += n;
    return ssize_t(n);
  }
  for (;;) {
    ssize_t n = ::recv(c_.fd, ptr, size, 0);
    if (n > 0) {
      given_ += uint64_t(n);
      return n;
    }
    // A body that stops short still gets its answer; the connection ends after it.
    if (n == 0) {
      c_.ended = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(c_.fd, POLLIN, read_until_)) {
      c_.ended = true;
      return -1;
    }
  }
}

// Sends everything or fails. The first write sets one deadline for the whole answer, so a client
// that drains it slowly cannot extend it write by write, and after one failure later writes fail
// at once.
ssize_t ConnStream::write(const char* ptr, size_t size) {
  if (failed_) return -1;
  if (write_until_ == Clock::time_point{}) write_until_ = Clock::now() + answer_time;
  size_t sent = 0;
  while (sent < size) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t n = ::send(c_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += size_t(n);
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(c_.fd, POLLOUT, write_until_)) {
      failed_ = true;
      return -1;
    }
  }
  return ssize_t(size);
}

void ConnStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = c_.address;
  port = c_.port;
}

void ConnStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = c_.local_address;
  port = c_.local_port;
}

// Drops this request from the buffer, including what the handler left unread, and tells whether
// the connection can carry another. With a limit of 300, 200 bytes given and 350 buffered, 100 are
// left to skip, pos_ becomes 300 and 50 bytes of the next request stay. If the rest of the body is
// not in the buffer, the next request's start is unknown and the answer is false.
bool ConnStream::finish() {
  uint64_t left = limit_ - given_;
  bool whole = c_.buf.size() - pos_ >= left;
  pos_ = whole ? pos_ + size_t(left) : c_.buf.size();
  c_.buf.erase(0, pos_);
  // erase keeps the capacity, so a connection that once carried a large body would hold that
  // memory while idle.
  if (c_.buf.capacity() > 4 * read_limit) c_.buf.shrink_to_fit();
  pos_ = 0;
  return whole && !failed_ && !c_.ended;
}

Door::Door(int threads, std::chrono::seconds keep_alive, Serve serve, Refused refused)
    : threads_(threads),
      reserved_(std::max(1, threads / reserved_share)),
      keep_alive_(keep_alive),
      serve_(std::move(serve)),
      refused_(std::move(refused)) {}

Door::~Door() { stop(); }

void Door::start(gate::Names names) {
  // Set before any thread starts, because the watcher and the workers read it without a lock.
  names_ = std::move(names);
  rlimit files{};
  // Keeps descriptors free for the rest of the process. A limit of 1024 is above 512 and leaves
  // 768 for connections; a limit of 400 is not, so half of it, 200, is used.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    cap_ = std::min(connections_max, files.rlim_cur > 2 * spare_files ? size_t(files.rlim_cur) - spare_files
                                                                      : size_t(files.rlim_cur) / 2);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  nudge_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  // The null pointer marks the wake descriptor in watch; events of connections carry their Conn.
  ev.data.ptr = nullptr;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  started_ = true;
  watcher_ = std::thread(&Door::watch, this);
  for (int i = 0; i < threads_; ++i) workers_.emplace_back(&Door::work, this, i < reserved_);
}

// Takes over the descriptor: it is closed here when there is no room, otherwise when the watcher
// closes the connection. It must be non-blocking, since the read and write loops rely on EAGAIN to
// know when to wait.
void Door::take(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto c = std::make_unique<Conn>();
  c->fd = fd;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) name_of(a, c->address, c->port);
  len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) name_of(a, c->local_address, c->local_port);
  c->client = gate::client_key(c->address);
  bool room = false;
  {
    // Checking and counting happen under one lock, so two calls at once cannot both take the last
    // place.
    std::lock_guard<std::mutex> lock(count_mutex_);
    auto it = per_client_.find(c->client);
    room = !stopped_ && total_ < cap_ && (it == per_client_.end() || it->second < connections_per_client);
    if (room) {
      ++total_;
      ++per_client_[c->client];
    }
  }
  if (!room) {
    std::string no = gate::answer(503, gate::says::crowded);
    ::send(fd, no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return;
  }
  c->started = Clock::now();
  c->deadline = c->started + head_time;
  {
    std::lock_guard<std::mutex> lock(inbox_mutex_);
    // Ownership passes to the inbox here; the watcher may pick the connection up at once, so it is
    // not touched again below.
    inbox_.push_back(c.release());
  }
  uint64_t n = 1;
  [[maybe_unused]] auto w = ::write(wake_, &n, sizeof n);
}

void Door::stop() {
  if (!started_ || stopped_) return;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Set under the queue's mutex, so a worker cannot check it, miss the notification and then
    // sleep for good.
    stopping_ = true;
  }
  closing_down = true;
  uint64_t one = 1;
  // Wakes the workers that sit in poll inside next_here, which the condition variables do not
  // reach.
  [[maybe_unused]] auto nudged = ::write(nudge_, &one, sizeof one);
  general_ready_.notify_all();
  reserved_ready_.notify_all();
  for (auto& t : workers_) t.join();
  // Only after the workers are gone: until then they may still arm connections, and the watcher
  // closes whatever is left on its way out.
  quit_ = true;
  uint64_t n = 1;
  [[maybe_unused]] auto w = ::write(wake_, &n, sizeof n);
  watcher_.join();
  {
    std::lock_guard<std::mutex> lock(count_mutex_);
    stopped_ = true;
  }
  ::close(epoll_);
  ::close(wake_);
  ::close(nudge_);
}

// EPOLLONESHOT switches the descriptor off after one event, so the watcher does not see a
// connection again while a worker has it. Re-arming reports bytes that arrived in between. Callers
// must not touch the connection afterwards.
void Door::arm(Conn* c) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.ptr = c;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &ev);
}

void Door::adopt() {
  std::vector<Conn*> fresh;
  {
    std::lock_guard<std::mutex> lock(inbox_mutex_);
    fresh.swap(inbox_);
  }
  for (Conn* c : fresh) {
    all_.insert(c);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = c;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
  }
}

void Door::watch() {
  epoll_event events[256];
  auto next_sweep = Clock::now() + sweep_every;
  while (!quit_) {
    int n = epoll_wait(epoll_, events, 256, int(sweep_every.count()));
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Conn*>(events[i].data.ptr);
      if (c) {
        readable(c);
        continue;
      }
      uint64_t drained;
      [[maybe_unused]] auto r = ::read(wake_, &drained, sizeof drained);
      adopt();
    }
    auto now = Clock::now();
    if (now >= next_sweep) {
      sweep(now);
      next_sweep = now + sweep_every;
    }
  }
  // Collects connections put in the inbox since the last wake, so they are closed with the rest.
  adopt();
  // A copy, because close_conn erases from all_.
  std::vector<Conn*> left(all_.begin(), all_.end());
  for (Conn* c : left) close_conn(c);
}

void Door::readable(Conn* c) {
  thread_local char scratch[16384];
  if (c->state == Conn::State::closing) {
    for (;;) {
      ssize_t n = ::recv(c->fd, scratch, sizeof scratch, 0);
      if (n > 0) {
        // Each arrival extends the quiet time, but never beyond linger_end, so a client that keeps
        // sending cannot hold the connection open.
        c->deadline = std::min(c->linger_end, Clock::now() + linger_quiet);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return arm(c);
      return close_conn(c);
    }
  }
  // While a body is being filled, reading stops at the end of that request; otherwise at
  // read_limit, which may take in the start of a following one.
  size_t limit = c->filling ? c->head.length + c->head.body : read_limit;
  for (;;) {
    size_t room = limit - std::min(limit, c->buf.size());
    if (room == 0) break;
    size_t want = std::min(room, sizeof scratch);
    ssize_t n = ::recv(c->fd, scratch, want, 0);
    if (n > 0) {
      c->buf.append(scratch, size_t(n));
      // The first byte after a pause begins a new request, so the keep-alive deadline gives way to
      // the one for the head.
      if (c->state == Conn::State::idle) {
        c->started = Clock::now();
        c->deadline = c->started + head_time;
        c->state = Conn::State::head;
      }
      // A short read means the socket is drained for now, which saves a call that would return
      // EAGAIN.
      if (size_t(n) < want) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c->ended = true;
    break;
  }
  // With nothing buffered there is no request to answer. Otherwise advance still judges the bytes,
  // knowing that no more will come.
  if (c->ended && c->buf.empty()) return close_conn(c);
  advance(c);
}

// Runs on the watcher or on a request thread; the connection is the caller's until handed on.
void Door::advance(Conn* c) {
  if (c->filling) {
    if (c->buf.size() >= c->head.length + c->head.body) {
      c->filling = false;
      return queue(c);
    }
    if (c->ended) return refuse(c, gate::Verdict{gate::Step::refuse, 408, gate::says::late, c->head});
    return arm(c);
  }
  gate::Verdict v = gate::judge(c->buf, names_, c->ended);
  switch (v.step) {
    case gate::Step::more: return arm(c);
    case gate::Step::close: return hand_close(c);
    case gate::Step::refuse: return refuse(c, v);
    case gate::Step::invite: invite(c, v.head); return advance(c);
    case gate::Step::ready: c->head = std::move(v.head); return queue(c);
  }
}

// The client waits for a word before it sends its body: the door gives it, and the library
// never sees the Expect header, so it does not give it again.
void Door::invite(Conn* c, gate::Head& head) {
  ::send(c->fd, gate::go_on.data(), gate::go_on.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  gate::drop_expect(c->buf, head);
}

// Requests with a session cookie go to with_session_, which both kinds of worker serve; the others
// go to open_, which reserved workers leave alone. Sign-in and anonymous traffic therefore cannot
// occupy every thread.
void Door::queue(Conn* c, bool demoted) {
  bool session = !demoted && for_reserved(c->head);
  bool to_reserved = false, nudge = false;
  c->state = Conn::State::queued;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // A request whose session was not found keeps its place, first among the others.
    if (demoted) {
      open_.push_front(c);
    } else {
      // One number sequence spans both queues, so general workers can serve by arrival. A demoted
      // request keeps the number it got first.
      c->order = ++order_;
      (session ? with_session_ : open_).push_back(c);
    }
    to_reserved = session && idle_reserved_ > 0;
    // No general worker is asleep, but some are waiting for their client's next request; the nudge
    // sends them to look at the queue instead.
    nudge = !to_reserved && idle_general_ == 0 && waiting_next_ > 0;
  }
  (to_reserved ? reserved_ready_ : general_ready_).notify_one();
  if (nudge) {
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(nudge_, &one, sizeof one);
  }
}

void Door::refuse(Conn* c, const gate::Verdict& v) {
  std::string text = gate::answer(v.status, v.message);
  ::send(c->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (refused_) refused_(v);
  hand_close(c);
}

// Closing goes through the watcher: it reads what the client still sends (so the answer is
// not lost to a reset) until the client closes or its time is up.
void Door::hand_close(Conn* c) {
  ::shutdown(c->fd, SHUT_WR);
  c->linger_end = Clock::now() + linger_time;
  // Set before the state, because sweep reads the deadline as soon as it sees closing.
  c->deadline = Clock::now() + linger_quiet;
  c->state = Conn::State::closing;
  arm(c);
}

// Runs on the watcher thread alone, as all_ has no lock. It undoes the counts made in take and
// frees the connection, so the pointer is dead afterwards.
void Door::close_conn(Conn* c) {
  if (c->release) c->release();
  ::close(c->fd);
  all_.erase(c);
  {
    std::lock_guard<std::mutex> lock(count_mutex_);
    --total_;
    auto it = per_client_.find(c->client);
    // Entries that reach zero are removed, or the map would grow with every client ever seen.
    if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
  }
  delete c;
}

// Closes connections whose deadline has passed. Queued and working ones are skipped, since a
// worker may hold them. They are collected first because close_conn changes the set being walked.
void Door::sweep(Clock::time_point now) {
  std::vector<Conn*> due;
  for (Conn* c : all_) {
    auto state = c->state.load();
    if ((state == Conn::State::head || state == Conn::State::idle || state == Conn::State::closing) &&
        now >= c->deadline)
      due.push_back(c);
  }
  for (Conn* c : due) {
    if (c->state == Conn::State::head) {
      // An unfinished head is judged as if the client had stopped sending, so that a refusal can
      // still be answered before the close.
      gate::Verdict v = c->filling ? gate::Verdict{gate::Step::refuse, 408, gate::says::late, c->head}
                                   : gate::judge(c->buf, names_, true);
      if (v.step == gate::Step::refuse) {
        std::string text = gate::answer(v.status, v.message);
        ::send(c->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (refused_) refused_(v);
      }
    }
    close_conn(c);
  }
}

void Door::work(bool reserved) {
  for (;;) {
    Conn* c = nullptr;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      auto& ready = reserved ? reserved_ready_ : general_ready_;
      int& idle = reserved ? idle_reserved_ : idle_general_;
      // A reserved worker sleeps on while only open_ has entries.
      auto has_work = [&] { return !with_session_.empty() || (!reserved && !open_.empty()); };
      while (!stopping_ && !has_work()) {
        ++idle;
        ready.wait(lock);
        --idle;
      }
      if (stopping_) return;
      // General workers take the older of the two fronts: with order 7 in open_ and 5 in
      // with_session_, number 5 goes first.
      bool from_open =
          !reserved && !open_.empty() && (with_session_.empty() || open_.front()->order < with_session_.front()->order);
      auto& q = from_open ? open_ : with_session_;
      c = q.front();
      q.pop_front();
    }
    c->state = Conn::State::working;
    After a = serve_(*c, reserved);
    while (a == After::keep && next_here(c, reserved)) a = serve_(*c, reserved);
    after(c, a);
  }
}

// A client sending requests back to back gets the next one served on the same thread, when it
// comes at once and nobody else waits; anything slower goes back through the watcher.
bool Door::next_here(Conn* c, bool reserved) {
  if (c->buf.empty()) {
    auto until = Clock::now() + next_request_grace;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // The check and the count below share the lock with queue: a request queued earlier is
        // seen here, and one queued later finds this thread counted and can nudge it.
        if (stopping_ || !with_session_.empty() || !open_.empty()) return false;
        ++waiting_next_;
      }
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
      pollfd p[2] = {{c->fd, POLLIN, 0}, {nudge_, POLLIN, 0}};
      int n = left > 0 ? ::poll(p, 2, int((left + 999) / 1000)) : 0;
      bool nudged = n > 0 && (p[1].revents & POLLIN);
      {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        --waiting_next_;
        // The last to leave takes the nudge down; a nudge nobody needs any more is harmless.
        if (nudged && waiting_next_ == 0) {
          uint64_t drained;
          [[maybe_unused]] auto r = ::read(nudge_, &drained, sizeof drained);
        }
      }
      if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
      if (n < 0 && errno == EINTR) continue;
      // After a nudge with time left, the loop looks at the queue again and waits on if another
      // worker has already taken the request.
      if (!nudged || Clock::now() >= until) return false;
    }
    char scratch[16384];
    ssize_t n = ::recv(c->fd, scratch, std::min(sizeof scratch, read_limit), 0);
    if (n <= 0) {
      if (n == 0) c->ended = true;
      return false;
    }
    c->buf.assign(scratch, size_t(n));
  }
  gate::Verdict v = gate::judge(c->buf, names_, false);
  // Nothing is lost by answering false: the bytes stay in the buffer, and after judges them again
  // through advance. The same holds for a request that a reserved worker may not serve.
  if (v.step != gate::Step::ready) return false;
  if (reserved && !for_reserved(v.head)) return false;
  c->head = std::move(v.head);
  c->started = Clock::now();
  return true;
}

void Door::after(Conn* c, After a) {
  switch (a) {
    case After::to_open: return queue(c, true);
    case After::close: return hand_close(c);
    case After::fill:
      // The whole request keeps its one deadline.
      if (c->head.expects_continue) invite(c, c->head);
      c->buf.reserve(c->head.length + c->head.body);
      c->filling = true;
      c->deadline = c->started + request_time;
      // Back to head, so sweep enforces the deadline while the body arrives. If the body is
      // already buffered, advance queues the request at once.
      c->state = Conn::State::head;
      return advance(c);
    case After::keep:
      if (c->buf.empty()) {
        // Set before the state, as sweep may look at the connection once it is idle.
        c->deadline = Clock::now() + keep_alive_;
        c->state = Conn::State::idle;
        return arm(c);
      }
      // The client sent its next request already.
      c->started = Clock::now();
      c->deadline = c->started + head_time;
      c->state = Conn::State::head;
      return advance(c);
  }
}

// Lists the machine's IPv4 and IPv6 addresses as text, each once even if several interfaces share
// it, and nothing if the system call fails.
std::vector<std::string> interface_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs gives a null address for interfaces that have none.
    if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    sockaddr_storage a{};
    // Copies only the size of that family's structure; the source may be shorter than
    // sockaddr_storage.
    std::memcpy(&a, i->ifa_addr, i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    std::string address;
    int port = 0;
    name_of(a, address, port);
    if (!address.empty() && std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace service
