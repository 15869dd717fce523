#pragma once
// What keeps one client from taking the service for itself: counts of attempts with a growing
// delay, a few slots for password hashing, and a budget of body bytes parsed at once. They
// take the time from their caller.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/store.h"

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

// Milliseconds until a key that made `count` attempts, the last at `last`, may try again.
int64_t throttle_wait(const ThrottleRules& rules, int64_t count, int64_t last, int64_t now);

// Attempts per key with a growing delay, kept in the database so every process sharing it
// counts the same attempts. Call with the store held; times are wall-clock ms.
class Throttle {
 public:
  Throttle(const char* rule, ThrottleRules rules) : rule_(rule), rules_(rules) {}

  // Milliseconds until `key` may try again; 0: now. In a transaction the key's count stays
  // locked till its end, so a wait and a note after it are one step across processes.
  int64_t wait(Db& db, const std::string& key, int64_t now) const;
  void note(Db& db, const std::string& key, int64_t now);
  void forget(Db& db, const std::string& key);

 private:
  const char* rule_;
  ThrottleRules rules_;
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
  Throttle signin_names{"signin_name", signin_name_rules};
  Throttle signin_clients{"signin_client", signin_client_rules};
  Throttle signups{"signup_client", signup_client_rules};
  Slots hashing{hashing_slots, hashing_slots_per_client};
  Budget bodies{body_budget};
};

}  // namespace service
