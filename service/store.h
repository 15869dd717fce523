#pragma once
// The service's SQLite database: one connection behind one mutex, prepared statements kept
// for reuse, every value from outside bound as a parameter.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/result.h"

namespace service {

class Db;

// One run of a prepared statement; resets it when done.
class Query {
 public:
  Query(Db& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  Query(Query&& o) noexcept : db_(o.db_), stmt_(o.stmt_), failed_(o.failed_), next_(o.next_) { o.stmt_ = nullptr; }
  Query(const Query&) = delete;
  ~Query();

  // Parameters in order; on a temporary they hand the query on, so
  // `auto q = db.query(SQL).with(a, b);` keeps it.
  Query& bind(int64_t v) &;
  Query& bind(std::string_view v) &;
  Query& bind(std::nullptr_t) &;
  Query& bind(int v) & { return bind(int64_t(v)); }
  Query& bind(bool v) & { return bind(int64_t(v)); }
  Query& bind(const std::string& v) & { return bind(std::string_view(v)); }
  Query& bind(const char* v) & { return bind(std::string_view(v)); }
  Query& blob(std::string_view v) &;
  template <class... A>
  Query& with(A&&... a) & {
    (bind(std::forward<A>(a)), ...);
    return *this;
  }
  template <class T>
  Query&& bind(T&& v) && {
    bind(std::forward<T>(v));
    return std::move(*this);
  }
  Query&& blob(std::string_view v) && {
    blob(v);
    return std::move(*this);
  }
  template <class... A>
  Query&& with(A&&... a) && {
    (bind(std::forward<A>(a)), ...);
    return std::move(*this);
  }

  // Steps once: true while a row is there.
  bool row();
  // Steps to the end; false when the statement failed.
  bool run();
  bool failed() const { return failed_; }

  int64_t integer(int col) const;
  std::string text(int col) const;
  bool null(int col) const;

 private:
  Db* db_;
  sqlite3_stmt* stmt_;
  bool failed_ = false;
  int next_ = 1;
};

class Db {
 public:
  static platform::Result<std::unique_ptr<Db>> open(const std::string& path);
  ~Db();

  // Every use of the connection holds this lock.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

  // `sql` is a string literal: its address keys the statement cache.
  Query query(const char* sql);
  bool exec(const char* sql);
  int64_t changes() const { return sqlite3_changes64(db_); }
  // Finishes the statements and closes the connection; call with the lock held, at exit.
  void close();
  void report(const char* what);

 private:
  Db() = default;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// BEGIN IMMEDIATE … COMMIT; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db), open_(db.exec("BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (open_) db_.exec("ROLLBACK");
  }
  bool ok() const { return open_; }
  bool commit() {
    if (!open_) return false;
    open_ = false;
    if (db_.exec("COMMIT")) return true;
    db_.exec("ROLLBACK");
    return false;
  }

 private:
  Db& db_;
  bool open_;
};

}  // namespace service
