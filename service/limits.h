#pragma once
// What keeps one client from taking the service for itself: counts of attempts with a growing
// delay, a few slots for password hashing, and a budget of body bytes parsed at once. The
// records are plain and take the time from their caller.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace service {

struct ThrottleRules {
  int free;           // attempts before any delay
  int64_t first_ms;   // the delay after the first attempt beyond them; each next one doubles it
  int64_t max_ms;     // the longest delay
  int64_t forget_ms;  // quiet time after which a key starts afresh
};

// Failed sign-ins of one account name: a guess a second at most after five, soon one in minutes.
inline constexpr ThrottleRules signin_name_rules{5, 1000, 5 * 60 * 1000, 60 * 60 * 1000};
// Failed sign-ins from one client, whatever the names.
inline constexpr ThrottleRules signin_client_rules{20, 1000, 15 * 60 * 1000, 60 * 60 * 1000};
// Sign-ups from one client: a family or a team signs up far fewer at once.
inline constexpr ThrottleRules signup_client_rules{60, 1000, 60 * 60 * 1000, 60 * 60 * 1000};

// Attempts per key with a growing delay.
class Throttle {
 public:
  explicit Throttle(ThrottleRules rules) : rules_(rules) {}

  // Milliseconds until `key` may try again; 0: now.
  int64_t wait(const std::string& key, int64_t now) const;
  void note(const std::string& key, int64_t now);
  void forget(const std::string& key) { entries_.erase(key); }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int count = 0;
    int64_t last = 0;
  };
  ThrottleRules rules_;
  std::unordered_map<std::string, Entry> entries_;
  size_t sweep_at_ = 1024;
};

// Password hashes, a few at a time (each takes 64 MiB for a moment), and never all of them
// for one client.
class Slots {
 public:
  Slots(int total, int per_client) : total_(total), per_client_(per_client) {}
  // Waits for a slot within the client's share; false when none came within `patience`.
  bool take(const std::string& client, std::chrono::milliseconds patience);
  void give(const std::string& client);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int total_, per_client_, used_ = 0;
  std::unordered_map<std::string, int> held_;
};

// Bytes of request bodies being read and parsed at once, across the process.
class Budget {
 public:
  explicit Budget(size_t bytes) : left_(bytes) {}
  bool take(size_t bytes);
  void give(size_t bytes);

 private:
  std::mutex mutex_;
  size_t left_;
};

// A parsed body can take twenty times its size; two of the largest fit at once.
inline constexpr size_t body_budget = 16u << 20;
inline constexpr int hashing_slots = 4;
inline constexpr int hashing_slots_per_client = 2;
inline constexpr auto hashing_patience = std::chrono::seconds(30);

struct Guard {
  std::mutex mutex;  // for the three throttles
  Throttle signin_names{signin_name_rules};
  Throttle signin_clients{signin_client_rules};
  Throttle signups{signup_client_rules};
  Slots hashing{hashing_slots, hashing_slots_per_client};
  Budget bodies{body_budget};
};

}  // namespace service
