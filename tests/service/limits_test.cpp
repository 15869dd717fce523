// The limits' records, with the clock in the test's hand: attempts and their growing delay,
// hashing slots shared between clients, and the budget of bodies parsed at once.
#include "service/limits.h"

#include <gtest/gtest.h>

#include <future>

using namespace service;
using namespace std::chrono_literals;

// The attempts live in the database; an in-memory SQLite one stands in for it.
struct ThrottleTest : ::testing::Test {
  std::unique_ptr<Db> db = std::move(std::get<0>(Db::open(":memory:")));
  Db::Hold hold = db->lock();
};

TEST_F(ThrottleTest, FreeAttemptsThenADelayThatDoublesUpToItsCap) {
  Throttle t("test", {3, 1000, 5000, 60000});
  int64_t now = 1'000'000;
  // attempt number → the wait right after it
  const int64_t waits[] = {0, 0, 1000, 2000, 4000, 5000, 5000};
  for (int64_t wait : waits) {
    EXPECT_EQ(t.wait(*db, "anna", now), 0);
    t.note(*db, "anna", now);
    EXPECT_EQ(t.wait(*db, "anna", now), wait);
    now += wait;
  }
  EXPECT_EQ(t.wait(*db, "anna", now - 1), 1) << "the wait counts down";
  EXPECT_EQ(t.wait(*db, "boris", now), 0) << "each key on its own";
  EXPECT_EQ(Throttle("other", {0, 1000, 5000, 60000}).wait(*db, "anna", now), 0) << "each rule on its own";
}

TEST_F(ThrottleTest, QuietTimeForgetsAndSuccessClears) {
  Throttle t("test", {1, 1000, 60000, 10000});
  t.note(*db, "k", 0);
  t.note(*db, "k", 0);
  EXPECT_EQ(t.wait(*db, "k", 0), 2000);
  EXPECT_EQ(t.wait(*db, "k", 10000), 0);
  t.note(*db, "k", 10000);
  EXPECT_EQ(t.wait(*db, "k", 10000), 1000) << "counting starts afresh";
  t.note(*db, "k", 10000);
  t.forget(*db, "k");
  EXPECT_EQ(t.wait(*db, "k", 10000), 0);
}

TEST_F(ThrottleTest, KeysNobodyTriesAreDropped) {
  Throttle t("test", {5, 1000, 60000, 10000});
  for (int i = 0; i < 200; ++i) t.note(*db, "old" + std::to_string(i), 0);
  t.note(*db, "new", 20000);
  auto q = db->query("SELECT COUNT(*) FROM attempts");
  ASSERT_TRUE(q.row());
  EXPECT_EQ(q.integer(0), 1);
}

TEST(Slots, OneClientGetsItsShareAndOthersTheRest) {
  Slots s(4, 2);
  EXPECT_TRUE(s.take("a", 0ms));
  EXPECT_TRUE(s.take("a", 0ms));
  EXPECT_FALSE(s.take("a", 0ms)) << "a holds its share";
  EXPECT_TRUE(s.take("b", 0ms));
  EXPECT_TRUE(s.take("c", 0ms));
  EXPECT_FALSE(s.take("d", 0ms)) << "all four are taken";
  // A waiting client gets the slot once one is given back.
  auto waiting = std::async(std::launch::async, [&] { return s.take("d", 30s); });
  s.give("a");
  EXPECT_TRUE(waiting.get());
  EXPECT_FALSE(s.take("a", 0ms)) << "the freed slot went to d";
  s.give("b");
  EXPECT_TRUE(s.take("a", 0ms));
}

TEST(Budget, TakesWhatFitsAndGetsItBack) {
  Budget b(10);
  EXPECT_TRUE(b.take(6));
  EXPECT_FALSE(b.take(6));
  EXPECT_TRUE(b.take(4));
  b.give(6);
  EXPECT_TRUE(b.take(6));
  EXPECT_FALSE(b.take(1));
}
