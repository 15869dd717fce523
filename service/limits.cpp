/*
 * Works out how long a client must wait, or whether it gets a share of something scarce. The
 * throttle keeps one database row per rule and key and turns its count and last time into a delay;
 * slots and the byte budget are in-memory counters behind mutexes. Each successful take must be
 * paired with one give of the same client or size, since nothing here returns a share by itself.
 */
#include "service/limits.h"

#include <algorithm>

namespace service {

int64_t throttle_wait(const ThrottleRules& rules, int64_t count, int64_t last, int64_t now) {
  if (now - last >= rules.forget_ms) return 0;
  int64_t over = count - rules.free;
  if (over < 0) return 0;
  int64_t delay = rules.first_ms;
  // With 5 free attempts and a first delay of 1000 ms, a count of 8 gives over 3 and so 8000 ms.
  // Stopping at max_ms keeps a huge count from overflowing delay.
  for (int64_t i = 0; i < over && delay < rules.max_ms; ++i) delay *= 2;
  delay = std::min(delay, rules.max_ms);
  return std::max<int64_t>(0, last + delay - now);
}

int64_t Throttle::wait(Db& db, const std::string& key, int64_t now) const {
  auto q = db.query("SELECT count, last FROM attempts WHERE rule = ? AND key = ? FOR UPDATE").with(rule_, key);
  if (!q.row()) return 0;
  return throttle_wait(rules_, q.integer(0), q.integer(1), now);
}

void Throttle::note(Db& db, const std::string& key, int64_t now) {
  db.query(
        "INSERT INTO attempts(rule, key, count, last) VALUES(?1, ?2, 1, ?3) ON CONFLICT(rule, key) DO UPDATE SET "
        "count = CASE WHEN ?3 - attempts.last >= ?4 THEN 1 ELSE attempts.count + 1 END, last = ?3")
      .with(rule_, key, now, rules_.forget_ms)
      .run();
  // Keys nobody has tried for a while go, so the table stays small.
  db.query("DELETE FROM attempts WHERE rule = ? AND last <= ?").with(rule_, now - rules_.forget_ms).run();
}

void Throttle::forget(Db& db, const std::string& key) {
  db.query("DELETE FROM attempts WHERE rule = ? AND key = ?").with(rule_, key).run();
}

bool Slots::take(const std::string& client, std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto free = [&] {
    auto it = held_.find(client);
    return used_ < total_ && (it == held_.end() || it->second < per_client_);
  };
  if (!freed_.wait_for(lock, patience, free)) return false;
  ++used_;
  ++held_[client];
  return true;
}

void Slots::give(const std::string& client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --used_;
    auto it = held_.find(client);
    // Dropping a client at zero keeps held_ down to those holding slots now.
    if (it != held_.end() && --it->second <= 0) held_.erase(it);
  }
  // Waiters wait for different clients' shares: each must look again.
  freed_.notify_all();
}

bool Budget::take(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compared before subtracting, since left_ is unsigned and would wrap.
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

void Budget::give(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  left_ += bytes;
}

}  // namespace service
