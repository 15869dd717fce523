/*
 * Sends JSON requests to the test control and checks the JSON replies, which carry "ok" with
 * either a value or an error. All requests go to one desk, so windows opened by one are seen by
 * the next.
 */
#include "host/test_control.h"

#include <gtest/gtest.h>

#include "fixture.h"

using namespace host;
using nlohmann::json;

TEST(TestControl, AnswersWindowsStateCallsAndUnknownOps) {
  Desk d;
  d.build(MAIN);
  d.build(QUICK);
  TestControlExtensions ext;
  auto windows = test_control_answer(d.app, {{"op", "windows"}}, ext);
  ASSERT_TRUE(windows["ok"]);
  // Windows are listed whether they exist or not: the mascot is there without a build call in this
  // test, and the last one was never built.
  ASSERT_EQ(windows["value"].size(), 4u);
  EXPECT_EQ(windows["value"][0]["label"], "mascot");
  EXPECT_EQ(windows["value"][0]["exists"], true);
  EXPECT_EQ(windows["value"][0]["keep_above"], true);
  EXPECT_EQ(windows["value"][3]["exists"], false);

  EXPECT_EQ(test_control_answer(d.app, {{"op", "state"}}, ext),
            (json{{"ok", true},
                  {"value",
                   {{"pin", true},
                    {"remembered", 0},
                    {"screen_step", false},
                    {"shared_folder", ""},
                    {"incoming", ""},
                    {"scripts", {{"mascot", 0}, {"main", 0}, {"quick", 0}, {"appearance", 0}}}}}}));
  auto called = test_control_answer(d.app, {{"op", "call"}, {"name", "quick"}, {"args", {{"toggle", false}}}}, ext);
  EXPECT_EQ(called["ok"], true);
  EXPECT_TRUE(d.win(QUICK).visible);
  EXPECT_EQ(test_control_answer(d.app, {{"op", "call"}, {"name", "nope"}}, ext)["ok"], false);
  EXPECT_EQ(test_control_answer(d.app, {{"op", "fly"}}, ext), (json{{"ok", false}, {"error", "unknown op"}}));
  // A request that is not even an object gets the ordinary "unknown op" reply and does not throw.
  EXPECT_EQ(test_control_answer(d.app, json::array(), ext)["error"], "unknown op");
  auto missing = test_control_answer(d.app, {{"op", "eval"}, {"window", "appearance"}, {"script", "1"}}, ext);
  EXPECT_EQ(missing["ok"], false);

  // An extension returns true once it has filled in the reply, and false to leave an op it does
  // not know.
  ext.op = [](const json& req, json& out) {
    if (req["op"] != "later-op") return false;
    out = {{"ok", true}, {"value", "pressed"}};
    return true;
  };
  EXPECT_EQ(test_control_answer(d.app, {{"op", "later-op"}}, ext)["value"], "pressed");
}
