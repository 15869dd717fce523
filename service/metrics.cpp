/*
 * Collects request and model timings in memory, renders them as one text page, and decides by
 * address who may read it. Finished work goes through the registry, which counts statuses in maps
 * under its mutex and passes durations to histograms built on atomics. Queue gauges are different:
 * they are counted from the database for a page and handed to the registry's text call. Nothing is
 * recorded until the registry is enabled.
 */
#include "service/metrics.h"

#include <arpa/inet.h>

#include <cstdio>

#include "service/store.h"

namespace service::metrics {

namespace {

// Prometheus's default buckets suit a request; a model's answer takes up to minutes.
const std::vector<double> request_bounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
const std::vector<double> model_bounds = {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 40, 60, 90, 120, 300};

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Joins the caller's labels with one extra label, such as a bucket's le, and leaves out the braces
// when both are empty.
std::string braces(std::string_view labels, std::string_view more = "") {
  std::string inner(labels);
  if (!more.empty()) inner += (inner.empty() ? "" : ",") + std::string(more);
  return inner.empty() ? "" : "{" + inner + "}";
}

void head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Label values are escaped as the format asks, though every one here is the service's own.
std::string label(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(new std::atomic<uint64_t>[bounds_.size() + 1]) {
  // The extra counter past the last bound takes the values larger than every bound; write shows it
  // through +Inf.
  for (size_t i = 0; i <= bounds_.size(); ++i) counts_[i] = 0;
}

void Histogram::observe(double seconds) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 0 along with
  // negative values.
  if (!(seconds >= 0)) seconds = 0;
  size_t i = 0;
  while (i < bounds_.size() && seconds > bounds_[i]) ++i;
  // Only one bucket is raised here; write adds them up. With request_bounds, 0.03 s passes 0.025
  // and lands at index 3, the 0.05 bucket. A value equal to a bound stays in that bound's bucket,
  // as le means less or equal.
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  // The sum is kept in whole microseconds so that an integer atomic can hold it; adding 0.5 rounds
  // to the nearest one.
  micros_.fetch_add(uint64_t(seconds * 1e6 + 0.5), std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

void Histogram::write(std::string& out, std::string_view name, std::string_view labels) const {
  // Read the buckets first: a request landing meanwhile makes the count at most larger
  // than +Inf's, never a bucket larger than the count.
  uint64_t running = 0;
  std::string base(name);
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    // Buckets holding 2, 0 and 1 are written as 2, 2 and 3, the running total the format expects.
    running += counts_[i].load(std::memory_order_relaxed);
    std::string le = i < bounds_.size() ? number(bounds_[i]) : "+Inf";
    out.append(base).append("_bucket").append(braces(labels, label("le", le))).append(" ");
    out.append(std::to_string(running)).append("\n");
  }
  out.append(base).append("_sum").append(braces(labels)).append(" ");
  out.append(number(double(micros_.load(std::memory_order_relaxed)) / 1e6)).append("\n");
  out.append(base).append("_count").append(braces(labels)).append(" ");
  // The count is loaded after the buckets and may lag behind them under relaxed ordering, so the
  // larger of the two is written.
  out.append(std::to_string(std::max(running, count()))).append("\n");
}

Registry::Registry() : model_seconds_(model_bounds), model_first_byte_(model_bounds) {}

void Registry::request(std::string_view action, int status, double seconds) {
  if (!on()) return;
  Histogram* h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = actions_.find(action);
    if (it == actions_.end()) {
      it = actions_.emplace(std::string(action), Action{}).first;
      it->second.seconds = std::make_unique<Histogram>(request_bounds);
    }
    ++it->second.statuses[status];
    // The pointer stays good after the lock is released: entries are not erased from actions_, and
    // the histogram sits on the heap behind a unique_ptr. That lets the observation run outside
    // the mutex.
    h = it->second.seconds.get();
  }
  h->observe(seconds);
}

void Registry::model(int status, double seconds, double first_byte) {
  if (!on()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++model_statuses_[status];
  }
  model_seconds_.observe(seconds);
  if (first_byte >= 0) model_first_byte_.observe(first_byte);
}

std::string Registry::text(const std::vector<Gauge>& gauges) const {
  std::string out;
  // Held for the whole page, so the maps cannot change while they are walked. Histograms are fed
  // outside this lock, so a status count may briefly be one ahead of its duration count.
  std::lock_guard<std::mutex> lock(mutex_);
  head(out, "tavi_requests_total", "counter", "Actions answered, by action and HTTP status.");
  for (auto& [action, a] : actions_)
    for (auto& [status, n] : a.statuses)
      out.append("tavi_requests_total")
          .append(braces(label("action", action) + "," + label("status", std::to_string(status))))
          .append(" ")
          .append(std::to_string(n))
          .append("\n");
  head(out, "tavi_request_duration_seconds", "histogram", "Time to answer an action, by action.");
  for (auto& [action, a] : actions_) a.seconds->write(out, "tavi_request_duration_seconds", label("action", action));
  head(out, "tavi_model_requests_total", "counter",
       "Calls to model backends, by the HTTP status the service answered.");
  for (auto& [status, n] : model_statuses_)
    out.append("tavi_model_requests_total")
        .append(braces(label("status", std::to_string(status))))
        .append(" ")
        .append(std::to_string(n))
        .append("\n");
  head(out, "tavi_model_duration_seconds", "histogram", "Time a model backend took for a whole answer.");
  model_seconds_.write(out, "tavi_model_duration_seconds", "");
  head(out, "tavi_model_first_byte_seconds", "histogram", "Time to the first byte of a model backend's answer.");
  model_first_byte_.write(out, "tavi_model_first_byte_seconds", "");
  for (auto& g : gauges) {
    head(out, g.name, "gauge", g.help);
    for (auto& [labels, value] : g.samples)
      out.append(g.name).append(braces(labels)).append(" ").append(number(value)).append("\n");
  }
  return out;
}

Registry& registry() {
  static Registry r;
  return r;
}

std::vector<Gauge> queue_gauges(Db& db) {
  std::vector<Gauge> out;
  auto hold = db.lock();
  Gauge jobs{"tavi_jobs", "Background jobs still waiting on a model.", {}};
  auto j = db.query("SELECT COUNT(*) FROM jobs WHERE state = 'running'");
  if (j.row()) jobs.samples.emplace_back(label("state", "running"), double(j.integer(0)));
  Gauge tasks{"tavi_queue_tasks", "Tasks for the user's computers, by stage.", {}};
  // Every stage is written, so a stage that empties shows 0 rather than vanishing.
  for (const char* stage : {"waiting", "running"}) {
    auto q = db.query("SELECT COUNT(*) FROM queue WHERE stage = ?").with(stage);
    if (q.row()) tasks.samples.emplace_back(label("stage", stage), double(q.integer(0)));
  }
  // A database that did not answer leaves the gauges out; the lost connection is noted by
  // the health check, not by the next request of this thread.
  store_lost();
  // A gauge without samples means its query gave no row, so it is dropped whole rather than shown
  // as zero.
  if (!jobs.samples.empty()) out.push_back(std::move(jobs));
  if (!tasks.samples.empty()) out.push_back(std::move(tasks));
  return out;
}

bool address_form(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::string canonical_address(const std::string& text) {
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return inet_ntop(AF_INET, buf, out, sizeof out);
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1) return text;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped, mapped + 12, buf)) return inet_ntop(AF_INET, buf + 12, out, sizeof out);
  return inet_ntop(AF_INET6, buf, out, sizeof out);
}

// Only the caller's address is brought to one spelling here. Entries of listed are compared as
// they stand, so they must already be in canonical form to match.
bool allowed(const std::string& address, const std::vector<std::string>& listed) {
  std::string a = canonical_address(address);
  if (a.rfind("127.", 0) == 0 || a == "::1") return true;
  for (auto& l : listed)
    if (l == a) return true;
  return false;
}

}  // namespace service::metrics
