// The store's own behaviour on a SQLite database in memory: what the service's queries rely on
// whichever store runs them.
#include "service/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

using namespace service;

namespace {

std::unique_ptr<Db> memory_db() {
  auto db = Db::open(":memory:");
  EXPECT_TRUE(platform::ok(db));
  return std::move(std::get<0>(db));
}

}  // namespace

TEST(Store, TheSameTextRunsAgainWhileItsFirstRunIsOpen) {
  auto db = memory_db();
  // The lock is taken before the statements run and lasts to the end of the test, so both runs of
  // the query below happen under one hold.
  auto hold = db->lock();
  ASSERT_TRUE(db->exec("CREATE TABLE t(k INTEGER, v TEXT); INSERT INTO t VALUES(1, 'a'), (1, 'b'), (2, 'c')"));
  auto outer = db->query("SELECT v FROM t WHERE k = ? ORDER BY v").with(1);
  ASSERT_TRUE(outer.row());
  {
    // The outer run has given only "a" of its two rows when the same text is bound to 2. If both
    // runs shared one cursor, the outer one would lose its place and never reach "b".
    auto inner = db->query("SELECT v FROM t WHERE k = ? ORDER BY v").with(2);
    ASSERT_TRUE(inner.row());
    EXPECT_EQ(inner.text(0), "c");
  }
  EXPECT_EQ(outer.text(0), "a");
  ASSERT_TRUE(outer.row());
  EXPECT_EQ(outer.text(0), "b");
  EXPECT_FALSE(outer.row());
  EXPECT_FALSE(outer.failed());
}

TEST(Store, HoldsNestOnOneThread) {
  auto db = memory_db();
  auto outer = db->lock();
  {
    auto inner = db->lock();  // would wait for itself if holds did not nest
    EXPECT_TRUE(db->query("SELECT 1").row());
  }
  EXPECT_TRUE(db->ping());
}

TEST(Store, RowLocksAndUpsertsAreWrittenOnceForBoth) {
  auto db = memory_db();
  auto hold = db->lock();
  Transaction tx(*db);
  ASSERT_TRUE(tx.ok());
  auto q = db->query("SELECT COUNT(*) FROM attempts WHERE rule = ? FOR UPDATE").with("x");
  ASSERT_TRUE(q.row()) << "the row lock is dropped for SQLite";
  EXPECT_EQ(q.integer(0), 0);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(db->query("INSERT INTO attempts(rule, key, count, last) VALUES(?, ?, 1, 0) ON CONFLICT DO NOTHING")
                    .with("x", "k")
                    .run());
  // The loop inserts the same rule and key twice. The count read here belongs to the second pass,
  // where the conflict leaves the table as it was.
  EXPECT_EQ(db->changes(), 0);
  EXPECT_TRUE(tx.commit());
}

TEST(Store, ANewerSchemaThanThisServiceKnowsIsRefused) {
  char path[] = "/tmp/tavi-store-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // This handle goes at the end of the block, so the second open has to read the version back
    // from the file.
    auto db = Db::open(path);
    ASSERT_TRUE(platform::ok(db));
    auto& d = std::get<0>(db);
    auto hold = d->lock();
    ASSERT_TRUE(d->exec("PRAGMA user_version = 99"));
  }
  auto again = Db::open(path);
  ASSERT_FALSE(platform::ok(again));
  EXPECT_NE(platform::failure(again).find("более новой версии"), std::string::npos);
  unlink(path);
  // SQLite may leave these two beside a database in WAL mode. If they are absent, unlink just
  // fails and the result is ignored.
  unlink((std::string(path) + "-wal").c_str());
  unlink((std::string(path) + "-shm").c_str());
}
