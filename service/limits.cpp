#include "service/limits.h"

#include <algorithm>

namespace service {

int64_t Throttle::wait(const std::string& key, int64_t now) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || now - it->second.last >= rules_.forget_ms) return 0;
  int over = it->second.count - rules_.free;
  if (over < 0) return 0;
  int64_t delay = rules_.first_ms;
  for (int i = 0; i < over && delay < rules_.max_ms; ++i) delay *= 2;
  delay = std::min(delay, rules_.max_ms);
  return std::max<int64_t>(0, it->second.last + delay - now);
}

void Throttle::note(const std::string& key, int64_t now) {
  Entry& e = entries_[key];
  if (now - e.last >= rules_.forget_ms) e.count = 0;
  ++e.count;
  e.last = now;
  // Keys nobody has tried for a while are dropped now and then, so the table stays small.
  if (entries_.size() >= sweep_at_) {
    std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last >= rules_.forget_ms; });
    sweep_at_ = std::max<size_t>(1024, entries_.size() * 2);
  }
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
    if (it != held_.end() && --it->second <= 0) held_.erase(it);
  }
  // Waiters wait for different clients' shares: each must look again.
  freed_.notify_all();
}

bool Budget::take(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

void Budget::give(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  left_ += bytes;
}

}  // namespace service
