/*
 * Holds the schema steps for both databases and implements the SQLite side of the store. Opening a
 * path configures one connection, brings its schema up to date in a single transaction and returns
 * it as a Db; a PostgreSQL address goes to the other backend. Callers take a hold, ask for a
 * Query, bind and step it, and on destruction its statement is free for the next run from a cache
 * keyed by the literal's address. The connection, the cache and the hold depth are shared between
 * threads, so queries must run under the hold: the connection is opened without SQLite's own
 * mutex.
 */
#include "service/store.h"

#include <sqlite3.h>

#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "service/dialect.h"

namespace service {

namespace {

// Deleting an account takes the rows that reference it along through the cascades; a session takes
// its links and passes, and a file its pieces. In SQLite this depends on open turning foreign keys
// on. A database that has recorded this step skips it, so an edit to a table here does not reach
// existing databases; they need a new step at the end of the list.
const char* const schema_v1 = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  password TEXT NOT NULL,
  joined INTEGER NOT NULL,
  profile TEXT NOT NULL,
  avatar TEXT,
  device INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sessions(
  token BLOB PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  seen INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account);
CREATE TABLE IF NOT EXISTS memory(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  text TEXT NOT NULL,
  created INTEGER NOT NULL,
  kind TEXT NOT NULL,
  PRIMARY KEY(account, id));
CREATE TABLE IF NOT EXISTS sync(
  account INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  rev INTEGER NOT NULL,
  data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS queue(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  goal TEXT NOT NULL,
  file59 INTEGER NOT NULL,
  stage TEXT NOT NULL,
  token TEXT,
  result TEXT,
  file TEXT,
  created INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  PRIMARY KEY(account, id));
CREATE TABLE IF NOT EXISTS jobs(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  text TEXT NOT NULL,
  state TEXT NOT NULL,
  answer TEXT,
  created INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  PRIMARY KEY(account, id));
CREATE TABLE IF NOT EXISTS devices(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  proof BLOB NOT NULL,
  updated INTEGER NOT NULL,
  PRIMARY KEY(account, id));
CREATE TABLE IF NOT EXISTS files(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  hash TEXT NOT NULL,
  ready INTEGER NOT NULL,
  created INTEGER NOT NULL,
  touched INTEGER NOT NULL,
  expires INTEGER NOT NULL,
  PRIMARY KEY(account, id));
CREATE TABLE IF NOT EXISTS file_pieces(
  account INTEGER NOT NULL,
  file TEXT NOT NULL,
  idx INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(account, file, idx),
  FOREIGN KEY(account, file) REFERENCES files(account, id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS transfers(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  target TEXT NOT NULL,
  title TEXT NOT NULL,
  text TEXT NOT NULL,
  updated INTEGER NOT NULL,
  PRIMARY KEY(account, id));
CREATE TABLE IF NOT EXISTS account_keys(
  account INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  sealed BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS pair_codes(
  account INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  code BLOB NOT NULL UNIQUE,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pair_attempts(
  account INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  failures INTEGER NOT NULL,
  since INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS links(
  token BLOB PRIMARY KEY REFERENCES sessions(token) ON DELETE CASCADE,
  home INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS shelf(
  account INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  data BLOB NOT NULL,
  stamp INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS connections(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  service TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 0,
  pending INTEGER NOT NULL DEFAULT 0,
  favorite INTEGER NOT NULL DEFAULT 0,
  secret BLOB,
  updated INTEGER NOT NULL,
  PRIMARY KEY(account, service));
CREATE TABLE IF NOT EXISTS consents(
  state BLOB PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  service TEXT NOT NULL,
  verifier BLOB NOT NULL,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS bot_messages(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  update_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  date INTEGER NOT NULL,
  item BLOB NOT NULL,
  PRIMARY KEY(account, update_id));
CREATE TABLE IF NOT EXISTS tickets(
  ticket BLOB PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  service TEXT NOT NULL,
  tool TEXT NOT NULL,
  args TEXT NOT NULL,
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS guard(
  account INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  secret BLOB,
  pending BLOB,
  enabled INTEGER NOT NULL DEFAULT 0,
  last_step INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS passes(
  id TEXT PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  session BLOB NOT NULL REFERENCES sessions(token) ON DELETE CASCADE,
  hash BLOB NOT NULL UNIQUE,
  label TEXT NOT NULL,
  until INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS passes_account ON passes(account);
CREATE TABLE IF NOT EXISTS guard_attempts(
  key BLOB PRIMARY KEY,
  failures INTEGER NOT NULL,
  since INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS usage(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  model TEXT NOT NULL,
  p INTEGER NOT NULL,
  c INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS usage_account ON usage(account, at);
CREATE TABLE IF NOT EXISTS done_log(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  kind TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS done_log_account ON done_log(account, at);
CREATE TABLE IF NOT EXISTS reports(
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  version TEXT NOT NULL,
  category TEXT NOT NULL,
  platform TEXT NOT NULL);
)sql";

// Attempt counts (sign-ins, sign-ups) and the scripted backend's queue: in the database, so
// every process of a shared store sees the same.
const char* const schema_v2 = R"sql(
CREATE TABLE IF NOT EXISTS attempts(
  rule TEXT NOT NULL,
  key TEXT NOT NULL,
  count INTEGER NOT NULL,
  last INTEGER NOT NULL,
  PRIMARY KEY(rule, key));
CREATE TABLE IF NOT EXISTS scripted_replies(
  id INTEGER PRIMARY KEY,
  answer TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS scripted_asked(
  id INTEGER PRIMARY KEY,
  system TEXT NOT NULL,
  text TEXT NOT NULL);
)sql";

// A background job keeps what it was asked, so a worker of any process can take it; `taken`:
// when one did.
const char* const schema_v3 = R"sql(
ALTER TABLE jobs ADD COLUMN ask TEXT;
ALTER TABLE jobs ADD COLUMN taken INTEGER;
)sql";

// PostgreSQL has no rowid: the tables listed in insertion order get one of their own. The
// synchronised document is sealed bytes (SQLite keeps them in its TEXT column as they are).
const char* const postgres_v1 = R"sql(
ALTER TABLE sync ALTER COLUMN data TYPE BYTEA USING convert_to(data, 'UTF8');
ALTER TABLE memory ADD COLUMN rowid BIGINT GENERATED ALWAYS AS IDENTITY;
ALTER TABLE queue ADD COLUMN rowid BIGINT GENERATED ALWAYS AS IDENTITY;
ALTER TABLE jobs ADD COLUMN rowid BIGINT GENERATED ALWAYS AS IDENTITY;
ALTER TABLE files ADD COLUMN rowid BIGINT GENERATED ALWAYS AS IDENTITY;
ALTER TABLE transfers ADD COLUMN rowid BIGINT GENERATED ALWAYS AS IDENTITY;
ALTER TABLE done_log ADD COLUMN rowid BIGINT GENERATED ALWAYS AS IDENTITY;
)sql";

// One flag per thread, so a lost database is reported to the request running on that thread and
// not to another. Reading it through store_lost also clears it; left unread, it would carry over
// to the thread's next request.
thread_local bool lost_here = false;

}  // namespace

bool store_lost() { return std::exchange(lost_here, false); }
void note_store_lost() { lost_here = true; }

namespace store {
// The number of entries taken is the version a database stores: one at version 1 still takes the
// second and third entries and ends at 3. Append new steps; reordering or removing entries would
// make stored versions point at the wrong ones.
const Step steps[] = {{schema_v1, postgres_v1}, {schema_v2, nullptr}, {schema_v3, nullptr}};
const int step_count = int(std::size(steps));
}  // namespace store

// The connection limit matters to PostgreSQL alone; SQLite gets a single connection whatever the
// number.
platform::Result<std::unique_ptr<Db>> Db::open(const std::string& target, int connections) {
  if (dialect::is_postgres(target)) return store::open_postgres(target, connections);
  return store::open_sqlite(target);
}

namespace {

// Owns one prepared statement and finalizes it on destruction, which has to come before the
// connection closes. The next_ counter gives each bind its place, starting at 1 as SQLite numbers
// parameters.
class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  bool bind_integer(int64_t v) override { return sqlite3_bind_int64(stmt_, next_++, v) == SQLITE_OK; }
  bool bind_text(std::string_view v) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before the
    // first step. A view whose data pointer is null binds as SQL NULL, unlike an empty
    // std::string.
    return sqlite3_bind_text64(stmt_, next_++, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
  }
  bool bind_blob(std::string_view v) override {
    return sqlite3_bind_blob64(stmt_, next_++, v.data(), v.size(), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool bind_null() override { return sqlite3_bind_null(stmt_, next_++) == SQLITE_OK; }
  int step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    // Only SQLite's own message: statements carry no request text.
    std::cerr << "tavi-service: база: запрос: " << sqlite3_errmsg(db_) << "\n";
    return -1;
  }
  int64_t integer(int col) const override { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const override {
    // Reading as a blob serves TEXT and BLOB columns alike and keeps embedded zero bytes, since
    // the length comes from SQLite. NULL and an empty value both come back as an empty string;
    // call null to tell them apart.
    auto p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  bool null(int col) const override { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  void reset() override {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the old parameters, so they are cleared apart; otherwise a run that
    // binds too few would silently reuse values from the run before.
    sqlite3_clear_bindings(stmt_);
    next_ = 1;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int next_ = 1;
};

// One process owns the file: one connection, one writer at a time.
class SqliteDb final : public Db {
 public:
  static platform::Result<std::unique_ptr<Db>> open(const std::string& path);
  ~SqliteDb() override { close(); }

  // Hands out the cached statement for this literal when it is idle, and prepares one otherwise.
  // The lookup compares addresses, not text, so a buffer reused for different SQL would get the
  // wrong statement.
  Query query(const char* sql) override {
    auto it = cache_.find(sql);
    if (it != cache_.end() && !it->second->busy) return Query(it->second.get());
    std::string text = dialect::sqlite_query(sql);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      report("подготовка запроса");
      // A query without a statement reports failure from row and run, so callers need no separate
      // check here.
      return Query(nullptr);
    }
    auto made = std::make_unique<SqliteStatement>(db_, stmt);
    // The cached statement is still being stepped further up the stack, and resetting it would cut
    // that loop short. This second one belongs to the Query and goes away with it.
    if (it != cache_.end()) return Query(std::unique_ptr<Statement>(std::move(made)));
    // The map holds pointers, so a rehash on a later insert leaves the statement at the same
    // address for the Query using it.
    return Query(cache_.emplace(sql, std::move(made)).first->second.get());
  }
  bool exec(const char* sql) override {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) report("команда");
    return rc == SQLITE_OK;
  }
  // Counts rows changed directly by the latest INSERT, UPDATE or DELETE; rows removed by a cascade
  // are not included. Read it before another write on the same hold.
  int64_t changes() override { return sqlite3_changes64(db_); }
  // Takes the write lock at the start, so a transaction that reads first cannot fail later when it
  // turns into a writer.
  bool begin() override { return exec("BEGIN IMMEDIATE"); }
  bool ping() override {
    auto hold = lock();
    return query("SELECT 1").row();
  }
  bool shared() const override { return false; }
  int others() override { return 0; }
  void close() override {
    // Statements are finalized before their connection closes. Clearing db_ afterwards lets the
    // destructor call close again after an explicit close without harm.
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 protected:
  void acquire() override {
    // A nested hold on the owning thread just raises the depth, because locking a std::mutex twice
    // on one thread is undefined. Two nested holds reach depth 2, and the mutex is freed when the
    // second release brings it to 0.
    if (owner_ == std::this_thread::get_id()) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_ = std::this_thread::get_id();
    depth_ = 1;
  }
  void release() override {
    if (--depth_ > 0) return;
    // The owner is cleared while the mutex is still held; done after the unlock, it could wipe out
    // the id the next holder has just written.
    owner_ = std::thread::id();
    mutex_.unlock();
  }

 private:
  void report(const char* what) { std::cerr << "tavi-service: база: " << what << ": " << sqlite3_errmsg(db_) << "\n"; }
  bool migrate(const std::string& path, std::string& error);

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::thread::id owner_;
  int depth_ = 0;
  std::unordered_map<const char*, std::unique_ptr<SqliteStatement>> cache_;
};

// Runs the missing steps and records the new version in one transaction, so a failure part way
// leaves the database as it was. This matters because the ADD COLUMN steps cannot be run twice.
bool SqliteDb::migrate(const std::string& path, std::string& error) {
  auto fail = [&](const char* what) {
    // The message is built before the rollback, since the next command on the connection replaces
    // SQLite's error text.
    error = "база " + path + " не подходит: " + (what ? what : sqlite3_errmsg(db_));
    exec("ROLLBACK");
    return false;
  };
  if (!exec("BEGIN IMMEDIATE")) return fail(nullptr);
  sqlite3_stmt* stmt = nullptr;
  int version = 0;
  // The version is read under the write lock, so two processes starting together cannot both run
  // the same steps. A new file reports 0 and takes them all.
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    version = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  // A higher number means steps this build does not know, so it refuses the file rather than work
  // on an unfamiliar schema.
  if (version > store::step_count) return fail("она от более новой версии сервиса");
  for (int i = version; i < store::step_count; ++i) {
    char* message = nullptr;
    if (sqlite3_exec(db_, store::steps[i].sql, nullptr, nullptr, &message) != SQLITE_OK) {
      // Copied first, because the original text is freed before fail uses it.
      std::string m = message ? message : "ошибка схемы";
      sqlite3_free(message);
      return fail(m.c_str());
    }
  }
  // Databases made before device-bound accounts get their column.
  sqlite3_stmt* probe = nullptr;
  // Preparing is enough to test for the column, as SQLite rejects unknown names at that point.
  // CREATE TABLE IF NOT EXISTS leaves an older accounts table unchanged, so the steps alone would
  // not add it.
  bool has = sqlite3_prepare_v2(db_, "SELECT device FROM accounts", -1, &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  if (!has && !exec("ALTER TABLE accounts ADD COLUMN device INTEGER NOT NULL DEFAULT 0")) return fail(nullptr);
  std::string set = "PRAGMA user_version = " + std::to_string(store::step_count);
  // The version is part of the transaction too, and is left untouched when no step was due.
  if (version < store::step_count && !exec(set.c_str())) return fail(nullptr);
  if (!exec("COMMIT")) return fail(nullptr);
  return true;
}

platform::Result<std::unique_ptr<Db>> SqliteDb::open(const std::string& path) {
  std::unique_ptr<SqliteDb> db(new SqliteDb());
  int rc = sqlite3_open_v2(path.c_str(), &db->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // SQLite can return a handle even when opening fails; it carries the error text, and the
  // destructor of db closes it on this and later failure returns.
  if (rc != SQLITE_OK)
    return platform::Failure{"не удалось открыть базу " + path + ": " +
                             (db->db_ ? sqlite3_errmsg(db->db_) : "нет памяти")};
  // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db->db_, 5000);
  // These run before migrate because SQLite ignores a foreign_keys change inside a transaction and
  // cannot switch to WAL there. Foreign key enforcement is set per connection, so it has to be
  // turned on at each open.
  for (const char* setup : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
    if (!db->exec(setup))
      return platform::Failure{"не удалось настроить базу " + path + ": " + sqlite3_errmsg(db->db_)};
  }
  std::string error;
  if (!db->migrate(path, error)) return platform::Failure{error};
  return std::unique_ptr<Db>(std::move(db));
}

}  // namespace

platform::Result<std::unique_ptr<Db>> store::open_sqlite(const std::string& path) { return SqliteDb::open(path); }

}  // namespace service
