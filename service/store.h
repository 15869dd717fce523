#pragma once
// The service's database: a SQLite file (one connection behind one lock, for one process) or a
// PostgreSQL server (a small pool of connections, shared by any number of processes). Callers
// see one shape: hold the store, run queries, every value from outside bound as a parameter.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace service {

// One prepared statement of one connection, reused run after run; parameters in order.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual bool bind_integer(int64_t v) = 0;
  virtual bool bind_text(std::string_view v) = 0;
  virtual bool bind_blob(std::string_view v) = 0;
  virtual bool bind_null() = 0;
  // 1: a row is there; 0: no more rows; -1: the statement failed.
  virtual int step() = 0;
  virtual int64_t integer(int col) const = 0;
  virtual std::string text(int col) const = 0;
  virtual bool null(int col) const = 0;
  virtual void reset() = 0;
  bool busy = false;  // a Query runs it now
};

// One run of a prepared statement; resets it when done.
class Query {
 public:
  explicit Query(Statement* stmt) : stmt_(stmt) {
    if (stmt_) stmt_->busy = true;
  }
  // A statement of its own, for a text whose cached statement is still running.
  explicit Query(std::unique_ptr<Statement> own) : Query(own.get()) { own_ = std::move(own); }
  Query(Query&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), own_(std::move(o.own_)), failed_(o.failed_) {}
  Query(const Query&) = delete;
  ~Query() {
    if (!stmt_) return;
    stmt_->reset();
    stmt_->busy = false;
  }

  // Parameters in order; on a temporary they hand the query on, so
  // `auto q = db.query(SQL).with(a, b);` keeps it.
  Query& bind(int64_t v) & { return check(stmt_ && stmt_->bind_integer(v)); }
  Query& bind(std::string_view v) & { return check(stmt_ && stmt_->bind_text(v)); }
  Query& bind(std::nullptr_t) & { return check(stmt_ && stmt_->bind_null()); }
  Query& bind(int v) & { return bind(int64_t(v)); }
  Query& bind(bool v) & { return bind(int64_t(v)); }
  Query& bind(const std::string& v) & { return bind(std::string_view(v)); }
  Query& bind(const char* v) & { return bind(std::string_view(v)); }
  Query& blob(std::string_view v) & { return check(stmt_ && stmt_->bind_blob(v)); }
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
  bool row() {
    if (!stmt_ || failed_) return failed_ = true, false;
    int rc = stmt_->step();
    if (rc < 0) failed_ = true;
    return rc > 0;
  }
  // Steps to the end; false when the statement failed.
  bool run() {
    while (row()) {
    }
    return !failed_;
  }
  bool failed() const { return failed_; }

  int64_t integer(int col) const { return stmt_->integer(col); }
  std::string text(int col) const { return stmt_->text(col); }
  bool null(int col) const { return stmt_->null(col); }

 private:
  Query& check(bool bound) {
    if (!bound) failed_ = true;
    return *this;
  }
  Statement* stmt_;
  std::unique_ptr<Statement> own_;
  bool failed_ = false;
};

class Db {
 public:
  // A file path for SQLite, or a postgresql:// (postgres://) address. `connections`: the most
  // a PostgreSQL pool opens.
  static platform::Result<std::unique_ptr<Db>> open(const std::string& target, int connections = 16);
  virtual ~Db() = default;

  // The store for this thread while it lives: SQLite's one connection, or one connection of
  // the pool. Holds nest on one thread. Every query runs under one.
  class Hold {
   public:
    explicit Hold(Db* db) : db_(db) {}
    Hold(Hold&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Hold(const Hold&) = delete;
    ~Hold() {
      if (db_) db_->release();
    }

   private:
    Db* db_;
  };
  Hold lock() {
    acquire();
    return Hold(this);
  }

  // `sql` is a string literal: its address keys the statement cache.
  virtual Query query(const char* sql) = 0;
  virtual bool exec(const char* sql) = 0;
  virtual int64_t changes() = 0;
  // A transaction in which rows read are then changed: BEGIN IMMEDIATE in SQLite; in
  // PostgreSQL the rows are locked by the queries (`FOR UPDATE`).
  virtual bool begin() = 0;
  bool commit() { return exec("COMMIT"); }
  bool rollback() { return exec("ROLLBACK"); }
  // Whether the database answers now (for health checks).
  virtual bool ping() = 0;
  // Several processes may share this store.
  virtual bool shared() const = 0;
  // Whether other service processes use the store now (connections of theirs, counted).
  virtual int others() = 0;
  // Finishes the statements and closes the connections; call with the store held, at exit.
  virtual void close() = 0;

 protected:
  Db() = default;
  virtual void acquire() = 0;
  virtual void release() = 0;
};

// True once when a query of this thread lost its database since the last call: the request
// then answers a storage failure whatever its handler made of the empty results.
bool store_lost();
void note_store_lost();

// BEGIN … COMMIT; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db), open_(db.begin()) {}
  ~Transaction() {
    if (open_) db_.rollback();
  }
  bool ok() const { return open_; }
  bool commit() {
    if (!open_) return false;
    open_ = false;
    if (db_.commit()) return true;
    db_.rollback();
    return false;
  }

 private:
  Db& db_;
  bool open_;
};

namespace store {
// The schema's steps, oldest first; a database records how many it has taken.
struct Step {
  const char* sql;       // both dialects (PostgreSQL gets it through dialect::postgres_schema)
  const char* postgres;  // what PostgreSQL needs besides, or nullptr
};
extern const Step steps[];
extern const int step_count;

platform::Result<std::unique_ptr<Db>> open_sqlite(const std::string& path);
platform::Result<std::unique_ptr<Db>> open_postgres(const std::string& target, int connections);
}  // namespace store

}  // namespace service
