/*
 * Runs queued background tasks on detached threads and supplies helpers for the clock, random ids,
 * dates, an account row lock and the JSON account state. Tasks pass from post to the threads
 * through one deque under a mutex, oldest first. The row lock needs a transaction already opened
 * by the caller.
 */
#include "service/service.h"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace service {

Workers::Workers(int threads) {
  // The threads live as long as the process; it ends without waiting for them.
  for (int i = 0; i < threads; ++i) {
    // Each thread captures this, so the Workers object must outlive them all.
    std::thread([this] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          ready_.wait(lock, [this] { return !tasks_.empty(); });
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        // The lock is released by now, so a slow task blocks neither post nor the other threads.
        task();
      }
    }).detach();
  }
}

void Workers::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), bytes);
  std::string out(bytes * 2 + 1, '\0');
  // The encoder adds a closing zero: 16 bytes need 33 characters, and the pop leaves 32.
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), bytes);
  out.pop_back();
  return out;
}

std::string uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the UUID version and variant bits: 0x3A here becomes 0x4A, and 0xFF in byte 8 becomes
  // 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  std::string h = hex;
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string date_of(int64_t ms) {
  std::time_t t = ms / 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool hold_account(Service& s, int64_t account) {
  // True means the query did not fail; it is also true when no row matches.
  return s.db->query("SELECT 1 FROM accounts WHERE id = ? FOR UPDATE").with(account).run();
}

json state_of(const Service& s, const Account& a) {
  json identity = {{"joined", date_of(a.joined)}};
  if (!a.name.empty()) identity["name"] = identity["nickname"] = a.name;
  if (!a.avatar.empty()) identity["avatar"] = a.avatar;
  return {{"code", a.code},           {"identity", identity}, {"profile", a.profile},
          {"device", a.device},       {"linked", a.linked},   {"guest", false},
          {"externalModels", false},  {"release65", release}, {"visionReady", s.models.vision()},
          {"aiReady", s.models.any()}};
}

}  // namespace service
