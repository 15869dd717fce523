// The PostgreSQL store: a pool of libpq connections, each lent to one thread at a time.
#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "service/dialect.h"
#include "service/store.h"

namespace service {

namespace {

// Type oids of the parameters (pg_type.h is not among libpq's public headers).
constexpr Oid int8_oid = 20, text_oid = 25, bytea_oid = 17, bool_oid = 16;
// The key of the advisory lock that lets one process at a time change the schema.
constexpr long long migration_lock = 0x7461766953514C;  // "taviSQL"
// How long acquire() waits for an idle connection or for room to open another one.
constexpr auto pool_patience = std::chrono::seconds(30);

// Only the server's primary message: no statement text, no values, no address.
std::string message_of(const PGresult* res, PGconn* conn) {
  const char* m = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (m) return m;
  std::string s = PQerrorMessage(conn);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "нет связи с сервером" : s;
}

struct Conn;

// One SQL text on one connection. Binds append parameters in order, so the first bind fills the
// first placeholder. The first step() sends them and keeps the whole result; later steps move
// through its rows. reset() must come before a run with new values, or step() would go on with the
// old result.
class PgStatement final : public Statement {
 public:
  PgStatement(Conn& conn, const char* key, std::string sql) : conn_(conn), key_(key), sql_(std::move(sql)) {}
  ~PgStatement() override { reset(); }

  bool bind_integer(int64_t v) override { return add(std::to_string(v), int8_oid, 0); }
  bool bind_text(std::string_view v) override { return add(std::string(v), text_oid, 0); }
  // Blobs go in binary format (1), so zero bytes and backslashes need no escaping; numbers and
  // text go in text format (0).
  bool bind_blob(std::string_view v) override { return add(std::string(v), bytea_oid, 1); }
  bool bind_null() override {
    values_.emplace_back();
    nulls_.push_back(true);
    types_.push_back(0);
    formats_.push_back(0);
    return true;
  }
  int step() override;
  // Valid after step() has returned 1, like the other column readers. Results are requested as
  // text, so a boolean is "t" or "f" and a number is parsed from its digits.
  int64_t integer(int col) const override {
    const char* v = PQgetvalue(res_, row_, col);
    if (PQftype(res_, col) == bool_oid) return v[0] == 't';
    return std::strtoll(v, nullptr, 10);
  }
  std::string text(int col) const override;
  bool null(int col) const override { return PQgetisnull(res_, row_, col); }
  void reset() override {
    if (res_) PQclear(res_);
    res_ = nullptr;
    values_.clear();
    nulls_.clear();
    types_.clear();
    formats_.clear();
    row_ = -1;
    rows_ = 0;
  }

 private:
  bool add(std::string v, Oid type, int format) {
    values_.push_back(std::move(v));
    nulls_.push_back(false);
    types_.push_back(type);
    formats_.push_back(format);
    return true;
  }

  Conn& conn_;
  const char* key_;
  std::string sql_;
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
  std::vector<Oid> types_;
  std::vector<int> formats_;
  PGresult* res_ = nullptr;
  int row_ = -1, rows_ = 0;
};

struct Conn {
  PGconn* pg = nullptr;
  std::unordered_map<const char*, std::unique_ptr<PgStatement>> statements;
  // Prepared statement names by the statement's key and its parameter types: a parameter
  // bound once as a number and once as NULL is prepared twice.
  std::unordered_map<std::string, std::string> prepared;
  int64_t changes = 0;
  bool broken = false;
  bool in_transaction = false;

  ~Conn() {
    statements.clear();
    if (pg) PQfinish(pg);
  }
  // A failed command: the connection is dropped when it went away.
  void failed(const char* what, const PGresult* res) {
    std::cerr << "tavi-service: база: " << what << ": " << message_of(res, pg) << "\n";
    if (PQstatus(pg) == CONNECTION_BAD) {
      broken = true;
      note_store_lost();
    }
  }
  bool exec(const char* sql) {
    PGresult* res = PQexec(pg, sql);
    auto status = PQresultStatus(res);
    bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    // PQcmdTuples gives "3" for an insert of three rows and an empty string for a command without
    // a count, which strtoll reads as 0.
    if (ok) changes = std::strtoll(PQcmdTuples(res), nullptr, 10);
    else failed("команда", res);
    PQclear(res);
    return ok;
  }
};

int PgStatement::step() {
  if (!res_) {
    std::string types(types_.size(), '\0');
    // One letter a type, so each combination gets its own prepared statement: int8 (20) gives 'u',
    // text (25) 'z', bytea (17) 'r', NULL 'n'. An integer followed by a NULL makes the suffix
    // "un".
    for (size_t i = 0; i < types_.size(); ++i) types[i] = types_[i] == 0 ? 'n' : char('a' + types_[i] % 26);
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(key_)) + ":" + types;
    auto it = conn_.prepared.find(key);
    if (it == conn_.prepared.end()) {
      // Entries are not removed from the table, so its size gives a fresh name: s0, s1, s2. A
      // failed preparation adds no entry, and the next attempt takes the same name.
      std::string name = "s" + std::to_string(conn_.prepared.size());
      PGresult* made = PQprepare(conn_.pg, name.c_str(), sql_.c_str(), int(types_.size()), types_.data());
      bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
      if (!ok) conn_.failed("подготовка запроса", made);
      PQclear(made);
      if (!ok) return -1;
      it = conn_.prepared.emplace(key, name).first;
    }
    std::vector<const char*> values(values_.size());
    std::vector<int> lengths(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
      values[i] = nulls_[i] ? nullptr : values_[i].data();
      lengths[i] = int(values_[i].size());
    }
    res_ = PQexecPrepared(conn_.pg, it->second.c_str(), int(values.size()), values.data(), lengths.data(),
                          formats_.data(), 0);
    auto status = PQresultStatus(res_);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      conn_.failed("запрос", res_);
      return -1;
    }
    conn_.changes = std::strtoll(PQcmdTuples(res_), nullptr, 10);
    rows_ = status == PGRES_TUPLES_OK ? PQntuples(res_) : 0;
  }
  // row_ starts at -1: with two rows the calls return 1, 1, 0. A command without rows has rows_ at
  // 0 and gives 0 at once.
  return ++row_ < rows_ ? 1 : 0;
}

int hex_digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string PgStatement::text(int col) const {
  const char* v = PQgetvalue(res_, row_, col);
  size_t n = size_t(PQgetlength(res_, row_, col));
  // bytea comes as "\x" and two hex digits a byte.
  if (PQftype(res_, col) == bytea_oid && n >= 2 && v[0] == '\\' && v[1] == 'x') {
    std::string out((n - 2) / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = char(hex_digit(v[2 + 2 * i]) << 4 | hex_digit(v[3 + 2 * i]));
    return out;
  }
  return std::string(v, n);
}

// Whether an idle connection still reaches the server: a server that went away has closed
// the socket or said why, which shows as something to read.
bool alive(PGconn* pg) {
  if (PQstatus(pg) != CONNECTION_OK) return false;
  pollfd p{PQsocket(pg), POLLIN, 0};
  // The zero timeout keeps this from waiting. A quiet socket counts as alive, so a loss the system
  // has not noticed yet shows at the next command instead.
  if (poll(&p, 1, 0) <= 0) return true;
  if (!PQconsumeInput(pg)) return false;
  while (PGnotify* n = PQnotifies(pg)) PQfreemem(n);
  return PQstatus(pg) == CONNECTION_OK && !PQisBusy(pg);
}

class PgDb final : public Db {
 public:
  PgDb(std::string target, int connections) : target_(std::move(target)), max_(std::max(1, connections)) {}
  ~PgDb() override { close(); }

  std::unique_ptr<Conn> connect(std::string& error) {
    // The final 1 in the call lets dbname hold a whole connection string or URI. The keywords
    // after it override the same ones inside it, so application_name stays the one others() looks
    // for.
    const char* keys[] = {"dbname", "application_name", "client_encoding", "connect_timeout", nullptr};
    const char* values[] = {target_.c_str(), "tavi-service", "UTF8", "10", nullptr};
    auto c = std::make_unique<Conn>();
    c->pg = PQconnectdbParams(keys, values, 1);
    if (!c->pg || PQstatus(c->pg) != CONNECTION_OK) {
      error = c->pg ? message_of(nullptr, c->pg) : "нет памяти";
      return nullptr;
    }
    // Notices (a table that already exists, …) are not the service's to print.
    PQsetNoticeProcessor(
        c->pg, [](void*, const char*) {}, nullptr);
    return c;
  }

  // False with the reason when the schema could not be brought up to date; `reached`: whether
  // the server answered at all.
  bool migrate(std::string& error, bool& reached);

  // The cache goes by the address of sql, not by its characters, so the text must stay unchanged
  // at one address for as long as the connection lives; a string literal does. A statement still
  // in use is not shared: the nested query gets one of its own, which finds the same prepared
  // statement on the server through that address.
  Query query(const char* sql) override {
    Conn* c = current();
    if (!c) return Query(nullptr);
    auto it = c->statements.find(sql);
    if (it != c->statements.end() && !it->second->busy) return Query(it->second.get());
    auto made = std::make_unique<PgStatement>(*c, sql, dialect::postgres_query(sql));
    if (it != c->statements.end()) return Query(std::unique_ptr<Statement>(std::move(made)));
    return Query(c->statements.emplace(sql, std::move(made)).first->second.get());
  }
  bool exec(const char* sql) override {
    Conn* c = current();
    if (!c) return false;
    bool ok = c->exec(sql);
    // The flag is set in begin() and cleared here by exact text, so code that opens a transaction
    // must go through begin() for release() to roll back what it leaves open.
    if (std::string_view(sql) == "COMMIT" || std::string_view(sql) == "ROLLBACK") c->in_transaction = false;
    return ok;
  }
  int64_t changes() override {
    Conn* c = current();
    return c ? c->changes : 0;
  }
  bool begin() override {
    Conn* c = current();
    if (!c || !c->exec("BEGIN")) return false;
    c->in_transaction = true;
    return true;
  }
  bool ping() override {
    auto hold = lock();
    return query("SELECT 1").row();
  }
  bool shared() const override { return true; }
  int others() override {
    auto hold = lock();
    // Each process keeps a connection to the database from its start.
    auto q = query(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND "
        "application_name = 'tavi-service' AND pid <> pg_backend_pid()");
    return q.row() ? int(q.integer(0)) : 0;
  }
  void close() override {
    std::lock_guard<std::mutex> guard(mutex_);
    idle_.clear();
  }

 protected:
  void acquire() override;
  void release() override;

 private:
  // One thread's hold on one connection. The thread's list serves all PgDb objects, hence db;
  // depth counts nested acquire() calls, and conn is null when connecting failed.
  struct Lease {
    PgDb* db;
    Conn* conn;
    int depth;
  };
  static thread_local std::vector<Lease> leases_;

  Lease* lease() {
    for (auto& l : leases_)
      if (l.db == this) return &l;
    return nullptr;
  }
  Conn* current() {
    Lease* l = lease();
    if (!l) {
      std::cerr << "tavi-service: база: запрос без соединения\n";
      return nullptr;
    }
    return l->conn;
  }

  std::string target_;
  int max_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  bool warned_ = false;
};

thread_local std::vector<PgDb::Lease> PgDb::leases_;

// A nested call on the same thread shares the connection already lent, so it works inside the
// outer call's transaction and does not wait for a connection its own thread holds.
void PgDb::acquire() {
  if (Lease* l = lease()) {
    ++l->depth;
    return;
  }
  std::unique_ptr<Conn> conn;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    bool free = freed_.wait_for(guard, pool_patience, [&] { return !idle_.empty() || open_ < max_; });
    if (free && !idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
    } else if (free) {
      // The place is counted under the mutex before connecting, so that two threads cannot both
      // take the last one.
      ++open_;
    }
  }
  if (conn && !alive(conn->pg)) {
    // The server went away since: a new connection takes its place.
    conn.reset();
  }
  if (!conn) {
    std::string error;
    conn = connect(error);
    if (!conn) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        --open_;
        if (!warned_) std::cerr << "tavi-service: база недоступна: " << error << "\n";
        warned_ = true;
      }
      freed_.notify_one();
      note_store_lost();
    } else {
      std::lock_guard<std::mutex> guard(mutex_);
      warned_ = false;
    }
  }
  // The lease is recorded even without a connection, so that release() finds its match; meanwhile
  // current() gives null and exec() returns false.
  leases_.push_back({this, conn.release(), 1});
}

void PgDb::release() {
  Lease* l = lease();
  if (!l || --l->depth > 0) return;
  // Taken back into ownership before the erase, which leaves l invalid.
  std::unique_ptr<Conn> conn(l->conn);
  leases_.erase(leases_.begin() + (l - leases_.data()));
  if (!conn) return;
  // Without this the next borrower would run inside the unfinished transaction. If the ROLLBACK
  // finds the server gone, broken is set and the connection is dropped below.
  if (conn->in_transaction && !conn->broken) {
    conn->exec("ROLLBACK");
    conn->in_transaction = false;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A broken connection gives up its place in the count and is closed when conn leaves scope,
    // after the mutex is released.
    if (conn->broken) --open_;
    else idle_.push_back(std::move(conn));
  }
  freed_.notify_one();
}

// Two processes starting at once on an empty database: the advisory lock lets one make the
// schema while the other waits, then finds it made.
bool PgDb::migrate(std::string& error, bool& reached) {
  std::unique_ptr<Conn> probe = connect(error);
  reached = probe != nullptr;
  if (!reached) return false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    idle_.push_back(std::move(probe));
    ++open_;
  }
  auto hold = lock();
  Conn* c = current();
  if (!c) {
    error = "нет связи с сервером";
    return false;
  }
  auto fail = [&] {
    // Read before the ROLLBACK, whose own outcome would replace the message.
    error = message_of(nullptr, c->pg);
    c->exec("ROLLBACK");
    return false;
  };
  // The lock belongs to the transaction, so the server frees it at COMMIT or ROLLBACK, or when the
  // connection is lost.
  std::string take = "SELECT pg_advisory_xact_lock(" + std::to_string(migration_lock) + ")";
  if (!c->exec("BEGIN") || !c->exec(take.c_str()) ||
      !c->exec("CREATE TABLE IF NOT EXISTS schema_version(version BIGINT NOT NULL)"))
    return fail();
  PGresult* res = PQexec(c->pg, "SELECT version FROM schema_version");
  // -1 stands for an empty table. A failed SELECT gives it too, but the transaction is then
  // aborted, so the INSERT below fails and migrate() ends through fail().
  int version = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0 ? std::atoi(PQgetvalue(res, 0, 0)) : -1;
  PQclear(res);
  if (version < 0) {
    if (!c->exec("INSERT INTO schema_version(version) VALUES(0)")) return fail();
    version = 0;
  }
  if (version > store::step_count) {
    c->exec("ROLLBACK");
    error = "она от более новой версии сервиса";
    return false;
  }
  // The version is the number of steps already applied: at 3 with 5 known, steps[3] and steps[4]
  // run. They share one transaction with the new version number, so a failure leaves the old
  // schema.
  for (int i = version; i < store::step_count; ++i) {
    if (!c->exec(dialect::postgres_schema(store::steps[i].sql).c_str())) return fail();
    if (store::steps[i].postgres && !c->exec(store::steps[i].postgres)) return fail();
  }
  std::string set = "UPDATE schema_version SET version = " + std::to_string(store::step_count);
  if (!c->exec(set.c_str()) || !c->exec("COMMIT")) return fail();
  return true;
}

}  // namespace

platform::Result<std::unique_ptr<Db>> store::open_postgres(const std::string& target, int connections) {
  auto db = std::make_unique<PgDb>(target, connections);
  std::string error;
  bool reached = false;
  if (!db->migrate(error, reached))
    return platform::Failure{(reached ? "база " + dialect::redacted(target) + " не подходит: "
                                      : "не удалось открыть базу " + dialect::redacted(target) + ": ") +
                             error};
  return std::unique_ptr<Db>(std::move(db));
}

}  // namespace service
