#include "service/store.h"

#include <iostream>

namespace service {

namespace {

const char* const schema = R"sql(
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

}  // namespace

Query::~Query() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Query& Query::bind(int64_t v) & {
  if (stmt_ && sqlite3_bind_int64(stmt_, next_++, v) != SQLITE_OK) failed_ = true;
  return *this;
}

Query& Query::bind(std::string_view v) & {
  if (stmt_ && sqlite3_bind_text64(stmt_, next_++, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    failed_ = true;
  return *this;
}

Query& Query::bind(std::nullptr_t) & {
  if (stmt_ && sqlite3_bind_null(stmt_, next_++) != SQLITE_OK) failed_ = true;
  return *this;
}

Query& Query::blob(std::string_view v) & {
  if (stmt_ && sqlite3_bind_blob64(stmt_, next_++, v.data(), v.size(), SQLITE_TRANSIENT) != SQLITE_OK) failed_ = true;
  return *this;
}

bool Query::row() {
  if (!stmt_ || failed_) return failed_ = true, false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    failed_ = true;
    db_->report("запрос");
  }
  return false;
}

bool Query::run() {
  while (row()) {
  }
  return !failed_;
}

int64_t Query::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Query::text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
  return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
}

bool Query::null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

platform::Result<std::unique_ptr<Db>> Db::open(const std::string& path) {
  std::unique_ptr<Db> db(new Db());
  int rc = sqlite3_open_v2(path.c_str(), &db->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK)
    return platform::Failure{"не удалось открыть базу " + path + ": " +
                             (db->db_ ? sqlite3_errmsg(db->db_) : "нет памяти")};
  sqlite3_busy_timeout(db->db_, 5000);
  for (const char* setup : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
    if (!db->exec(setup))
      return platform::Failure{"не удалось настроить базу " + path + ": " + sqlite3_errmsg(db->db_)};
  }
  char* error = nullptr;
  if (sqlite3_exec(db->db_, schema, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "ошибка схемы";
    sqlite3_free(error);
    return platform::Failure{"база " + path + " не подходит: " + message};
  }
  // Databases made before device-bound accounts get their column.
  sqlite3_stmt* probe = nullptr;
  if (sqlite3_prepare_v2(db->db_, "SELECT device FROM accounts", -1, &probe, nullptr) != SQLITE_OK &&
      !db->exec("ALTER TABLE accounts ADD COLUMN device INTEGER NOT NULL DEFAULT 0"))
    return platform::Failure{"база " + path + " не подходит: " + sqlite3_errmsg(db->db_)};
  sqlite3_finalize(probe);
  return db;
}

Db::~Db() { close(); }

void Db::close() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Query Db::query(const char* sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      report("подготовка запроса");
      return Query(*this, nullptr);
    }
    it = cache_.emplace(sql, stmt).first;
  }
  return Query(*this, it->second);
}

bool Db::exec(const char* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  sqlite3_free(error);
  if (rc != SQLITE_OK) report("команда");
  return rc == SQLITE_OK;
}

// Only SQLite's own message: statements carry no request text.
void Db::report(const char* what) {
  std::cerr << "tavi-service: база: " << what << ": " << sqlite3_errmsg(db_) << "\n";
}

}  // namespace service
