#pragma once
// What /healthz and /metrics answer: counters kept in this process's memory, written in the
// Prometheus text format (0.0.4), and who may read them.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

class Db;

namespace metrics {

// Buckets of seconds, each counted on its own; written cumulatively with +Inf last.
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void observe(double seconds);
  // `labels`: `name="value"` pairs without braces, or empty.
  void write(std::string& out, std::string_view name, std::string_view labels) const;
  uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // one per bound, then the rest
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> micros_{0};
};

// A gauge read when the page is asked for: label text (as for Histogram::write) and value.
struct Gauge {
  std::string name;
  std::string help;
  std::vector<std::pair<std::string, double>> samples;
};

class Registry {
 public:
  Registry();
  // Off until enabled: nothing is counted and the bookkeeping costs a load.
  void enable() { on_.store(true, std::memory_order_relaxed); }
  bool on() const { return on_.load(std::memory_order_relaxed); }

  // One action answered; `action` is a known action's name or "other".
  void request(std::string_view action, int status, double seconds);
  // One call to a model backend: the status the service answers (200 for an answer), the
  // whole time, and the time to its first byte (below 0: none came).
  void model(int status, double seconds, double first_byte);

  std::string text(const std::vector<Gauge>& gauges) const;

 private:
  struct Action {
    std::map<int, uint64_t> statuses;
    std::unique_ptr<Histogram> seconds;
  };
  std::atomic<bool> on_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Action, std::less<>> actions_;
  std::map<int, uint64_t> model_statuses_;
  Histogram model_seconds_;
  Histogram model_first_byte_;
};

// The one registry of this process.
Registry& registry();

// The jobs waiting or running, from the database; none when it does not answer.
std::vector<Gauge> queue_gauges(Db& db);

// Whether `address` (as the socket gives it) may read /healthz and /metrics: this machine's
// loopback, or an address listed in the settings.
bool allowed(const std::string& address, const std::vector<std::string>& listed);
// An IPv4 or IPv6 address, as a setting may list it.
bool address_form(const std::string& text);
// One spelling per address: IPv6 shortened and in lower case, IPv4-mapped as IPv4.
std::string canonical_address(const std::string& text);

}  // namespace metrics
}  // namespace service
