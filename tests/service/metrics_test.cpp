// The metrics text as a scraper reads it, and who may read it.
#include "service/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace service;

namespace {

// Sample lines → value; comment lines checked for their form.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    // The value follows the last space; cutting at the first one would break a label value that
    // contains spaces.
    auto space = line.rfind(' ');
    EXPECT_NE(space, std::string::npos) << line;
    // The key is the name with its labels exactly as printed, so tests must spell label order and
    // bounds as the writer does. Text that is no number makes stod throw and fails the test.
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

}  // namespace

TEST(Metrics, HistogramBucketsAreCumulativeWithSumAndCount) {
  metrics::Histogram h({0.1, 1});
  // Traced by hand: 0.05 and 0.1 fit under 0.1, which makes 2; 0.5 raises the next bucket to 3;
  // 3.0 exceeds both bounds and shows up in +Inf alone, which makes 4, equal to the count.
  for (double s : {0.05, 0.1, 0.5, 3.0}) h.observe(s);
  std::string out;
  h.write(out, "t", "action=\"chat\"");
  auto v = samples(out);
  EXPECT_EQ(v["t_bucket{action=\"chat\",le=\"0.1\"}"], 2) << "a bound holds the values equal to it";
  EXPECT_EQ(v["t_bucket{action=\"chat\",le=\"1\"}"], 3);
  EXPECT_EQ(v["t_bucket{action=\"chat\",le=\"+Inf\"}"], 4);
  EXPECT_EQ(v["t_count{action=\"chat\"}"], 4);
  // The sum has gone through floating-point addition and printing, so it is compared with a
  // tolerance.
  EXPECT_NEAR(v["t_sum{action=\"chat\"}"], 3.65, 1e-6);
}

TEST(Metrics, CountsRequestsByActionAndStatusOnlyWhenOn) {
  metrics::Registry r;
  r.request("state", 200, 0.001);
  // Looks for the absence of the sample, not for a zero value.
  EXPECT_EQ(samples(r.text({})).count("tavi_requests_total{action=\"state\",status=\"200\"}"), 0u)
      << "off counts nothing";

  r.enable();
  // Three more of the same request: a total of 4 below would mean that the one made before
  // enabling had been kept.
  for (int i = 0; i < 3; ++i) r.request("state", 200, 0.001);
  r.request("chat", 502, 2.0);
  r.model(502, 1.5, 0.2);
  // A negative last argument means that no first byte came. The duration is still recorded, so two
  // durations stand beside one first-byte sample.
  r.model(200, 3.0, -1);
  // Job counts are not gathered by the registry; the caller hands them in when the text is made.
  auto v = samples(r.text({{"tavi_jobs", "Jobs.", {{"state=\"running\"", 2}}}}));
  EXPECT_EQ(v["tavi_requests_total{action=\"state\",status=\"200\"}"], 3);
  EXPECT_EQ(v["tavi_requests_total{action=\"chat\",status=\"502\"}"], 1);
  EXPECT_EQ(v["tavi_request_duration_seconds_count{action=\"state\"}"], 3);
  // The 2.0-second request lies between the bounds 1 and 2.5, so these two lines pin down its
  // bucket from both sides.
  EXPECT_EQ(v["tavi_request_duration_seconds_bucket{action=\"chat\",le=\"2.5\"}"], 1);
  EXPECT_EQ(v["tavi_request_duration_seconds_bucket{action=\"chat\",le=\"1\"}"], 0);
  EXPECT_EQ(v["tavi_model_requests_total{status=\"502\"}"], 1);
  EXPECT_EQ(v["tavi_model_duration_seconds_count"], 2);
  EXPECT_EQ(v["tavi_model_first_byte_seconds_count"], 1) << "no first byte, no sample";
  EXPECT_EQ(v["tavi_jobs{state=\"running\"}"], 2);
}

TEST(Metrics, EveryMetricIsTypedOnceBeforeItsSamples) {
  metrics::Registry r;
  r.enable();
  r.request("state", 200, 0.01);
  // A second action makes the same metrics hold samples for two label sets, which would expose a
  // TYPE line written once per action.
  r.request("sync", 200, 0.01);
  std::istringstream in(r.text({}));
  std::map<std::string, int> typed;
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      // The name runs from just after the 7 characters of "# TYPE " to the next space; what
      // follows is the metric's type.
      current = line.substr(7, line.find(' ', 7) - 7);
      ++typed[current];
      continue;
    }
    if (line[0] == '#') continue;
    // A prefix is enough because a histogram's samples add _bucket, _sum or _count to the typed
    // name.
    EXPECT_EQ(line.rfind(current, 0), 0u) << line << " follows the type of " << current;
  }
  for (auto& [name, n] : typed) EXPECT_EQ(n, 1) << name;
}

TEST(Metrics, OnlyThisMachineAndListedAddressesMayRead) {
  const std::vector<std::string> listed = {metrics::canonical_address("10.0.0.7"),
                                           metrics::canonical_address("FD00:0:0::1")};
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},    {"127.5.6.7", true},       {"::1", true},     {"::ffff:127.0.0.1", true},
      {"10.0.0.7", true},     {"::ffff:10.0.0.7", true}, {"fd00::1", true}, {"10.0.0.8", false},
      {"192.168.1.1", false}, {"fd00::2", false},        {"::", false},     {"", false},
  };
  for (auto& [address, ok] : cases) EXPECT_EQ(metrics::allowed(address, listed), ok) << address;
  EXPECT_FALSE(metrics::allowed("10.0.0.7", {})) << "nothing but loopback by default";
}

TEST(Metrics, AddressesInTheSettingsAreCheckedAndSpelledOneWay) {
  for (const char* good : {"10.0.0.7", "::1", "fd00::1", "::ffff:10.0.0.7"}) EXPECT_TRUE(metrics::address_form(good));
  for (const char* bad : {"", "10.0.0", "10.0.0.0/8", "example.org", "10.0.0.7 "})
    EXPECT_FALSE(metrics::address_form(bad)) << bad;
  EXPECT_EQ(metrics::canonical_address("FD00:0000::0001"), "fd00::1");
  EXPECT_EQ(metrics::canonical_address("::ffff:10.0.0.7"), "10.0.0.7");
}
