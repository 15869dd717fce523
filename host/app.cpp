#include "host/app.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <iostream>
#include <system_error>
#include <thread>

namespace host {

std::atomic<App*> HANDLE{nullptr};

namespace {

// A fixed set of workers, started on first use; tasks run in the order given.
class Pool {
 public:
  void run(std::function<void()> task) {
    std::call_once(started_, [this] {
      for (int i = 0; i < 4; ++i) std::thread([this] { work(); }).detach();
    });
    {
      std::lock_guard<std::mutex> l(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::once_flag started_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

Runtime real_runtime() {
  Runtime rt;
  static Pool* pool = new Pool;
  rt.blocking = [](std::function<void()> task) { pool->run(std::move(task)); };
  rt.spawn = [](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  rt.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  rt.now_ms = [] {
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  return rt;
}

void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::_Exit(101);
}

void spawn_or_die(App& app, std::function<void()> body) {
  if (!app.rt.spawn(std::move(body))) fatal("failed to spawn thread");
}

}  // namespace host
