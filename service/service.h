#pragma once
// What every part of the service shares: the settings, the database, the models and the
// background workers, and the signed-in account of a request.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/limits.h"
#include "service/models.h"
#include "service/reply.h"
#include "service/search.h"
#include "service/settings.h"
#include "service/store.h"

namespace service {

// Background work (jobs started with `activity` `start`) on a few threads of its own, so a
// long model call never holds a request thread.
class Workers {
 public:
  explicit Workers(int threads);
  void post(std::function<void()> task);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

struct Service {
  Settings settings;
  std::unique_ptr<Db> db;
  Models models;
  Search search;
  Workers workers;
  Guard guard;
  std::string data_key;  // seals the accounts' own keys (vault.h)

  Service(Settings s, std::unique_ptr<Db> d)
      : settings(std::move(s)), db(std::move(d)), models(settings), search(settings.search), workers(4) {
    // One process owns a SQLite file: its scripted queue stays in memory, where it costs
    // nothing per answer.
    if (db && db->shared()) models.keep_in(*db);
  }
};

struct Account {
  int64_t id = 0;
  std::string code;
  std::string name;
  int64_t joined = 0;  // ms
  json profile;
  std::string avatar;
  std::string session;  // the hash of the session token that signed this request
  bool device = false;  // bound to one browser's session, with no name or password
  bool linked = false;  // this session shows another device's profile after pairing
};

// The client's release this service knows (the client compares it with its own).
inline constexpr int release = 43;

int64_t now_ms();
std::string random_hex(size_t bytes);
std::string uuid();
// "YYYY-MM-DD" (UTC) of a time in ms.
std::string date_of(int64_t ms);

// Inside a transaction: the account's row locked till it ends, so a limit checked by a count
// and the write after it are one step whichever process serves the account.
bool hold_account(Service& s, int64_t account);

// The account state: the answer of `state`, `profile` and `avatar`.
json state_of(const Service& s, const Account& a);

}  // namespace service
