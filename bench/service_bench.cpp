// Requests per second of a running tavi-service: `state` and `chat` (scripted backend), with
// 1, 16 and 64 clients, each client one keep-alive connection sending requests back to back;
// and `state` with a new connection per request, as the companion's proxy makes them.
// Several addresses (processes sharing one database) get the clients in turn.
// Usage: tavi-bench-service http://127.0.0.1:PORT[,http://…] [SECONDS]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The rate and percentiles cover successful requests only; failures show up in errors alone, and
// the latencies stay 0 when nothing succeeded.
struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long errors = 0;
};

// Starts one thread per client, lets them post back to back for the given time, then merges their
// samples once every thread has been joined.
Figures run(const std::vector<std::string>& bases, const std::string& cookie, const std::string& action,
            const std::string& body, int clients, bool keep_alive, double seconds) {
  std::atomic<bool> go{false}, stop{false};
  // Each thread writes only its own slot c, and the outer vectors are not resized while threads
  // run, so the samples need no lock.
  std::vector<std::vector<double>> latencies(clients);
  std::vector<long> errors(clients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      // Clients are dealt out by remainder: with two addresses, clients 0, 1, 2 go to the first,
      // second, first.
      httplib::Client client(bases[size_t(c) % bases.size()]);
      client.set_keep_alive(keep_alive);
      client.set_tcp_nodelay(true);
      httplib::Headers headers = {{"Cookie", cookie}};
      while (!go) std::this_thread::yield();
      // stop is looked at only between requests, so a request in flight runs to its end and still
      // counts.
      while (!stop) {
        auto t = Clock::now();
        auto res = client.Post(("/api/" + action).c_str(), headers, body, "application/json");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        if (!res || res->status != 200) ++errors[c];
        else latencies[c].push_back(ms);
      }
    });
  }
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Read after the joins so the divisor also covers those last requests: 6000 successes in 3.02 s
  // give about 1987 per second, not 2000.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  Figures f;
  for (int c = 0; c < clients; ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    f.errors += errors[c];
  }
  std::sort(all.begin(), all.end());
  f.per_second = double(all.size()) / elapsed;
  if (!all.empty()) {
    // Indexes into the sorted samples: 200 of them give p50 from index 100 and p99 from index 198.
    f.p50_ms = all[all.size() / 2];
    f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavi-bench-service http://127.0.0.1:PORT[,http://…] [SECONDS]\n");
    return 2;
  }
  std::vector<std::string> bases;
  // Cuts the list at each comma; without one, substr takes the whole rest and the emptied list
  // ends the loop.
  for (std::string list = argv[1]; !list.empty();) {
    size_t comma = list.find(',');
    bases.push_back(list.substr(0, comma));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  const std::string& base = bases.front();
  double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;

  httplib::Client setup(base);
  std::string name = "bench-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  auto signup = setup.Post("/auth/signup", nlohmann::json{{"name", name}, {"password", "bench-password"}}.dump(),
                           "application/json");
  if (!signup || signup->status != 200 || !signup->has_header("Set-Cookie")) {
    std::fprintf(stderr, "tavi-bench-service: sign-up failed\n");
    return 1;
  }
  std::string cookie = signup->get_header_value("Set-Cookie");
  // Keeps only the name=value pair that a Cookie header takes: sid=abc; Path=/ becomes sid=abc.
  cookie = cookie.substr(0, cookie.find(';'));

  struct Case {
    const char* action;
    std::string body;
    bool keep_alive;
  };
  const Case cases[] = {
      {"state", R"({"pass68":""})", true},
      {"chat", R"({"text":"Привет! Что посмотреть вечером?","model":0,"mode":"auto","history":[],"pass68":""})", true},
      {"state", R"({"pass68":""})", false},
  };
  std::printf("%-6s %-10s %8s %12s %9s %9s %7s\n", "action", "connection", "clients", "requests/s", "p50 ms", "p99 ms",
              "errors");
  for (const auto& c : cases) {
    // Three cases by three client counts make nine runs, so the default 3 s takes at least 27 s.
    for (int clients : {1, 16, 64}) {
      Figures f = run(bases, cookie, c.action, c.body, clients, c.keep_alive, seconds);
      std::printf("%-6s %-10s %8d %12.0f %9.3f %9.3f %7ld\n", c.action, c.keep_alive ? "kept" : "each", clients,
                  f.per_second, f.p50_ms, f.p99_ms, f.errors);
    }
  }
  return 0;
}
