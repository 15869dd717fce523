/*
 * Ties an App to the machine it runs on: the constructor fills in the callbacks that open and
 * focus the quick panel, and real_runtime supplies the clock, sleep, threads and worker pools
 * reached through app.rt. Code that cannot go on without its thread uses spawn_or_die, which ends
 * the process when none can be started.
 */
#include "host/app.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/hooks.h"
#include "host/ops.h"

namespace host {

std::atomic<App*> HANDLE{nullptr};

// The callbacks hold this, so the App must stay where it was built; a copy's callbacks would still
// drive the original.
App::App(platform::Shell& shell, platform::Desktop& desktop, config::Settings settings, Runtime rt)
    : command::Context{shell, desktop, std::move(settings), std::move(rt)} {
  open_quick = [this] { quick(*this, false); };
  focus_quick = [this] {
    this->shell.show(command::QUICK);
    this->shell.focus(command::QUICK);
    this->shell.eval(command::QUICK, hooks::focus_ask);
  };
}

namespace {

// Workers started as tasks need them, up to a bound; tasks run in the order given.
class Pool {
 public:
  explicit Pool(int most) : most_(most) {}
  void run(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> l(mu_);
      tasks_.push_back(std::move(task));
      // Compares idle workers with the whole queue, because a woken worker counts as idle until it
      // takes its task: with one idle and two tasks queued, another worker starts.
      if (idle_ < int(tasks_.size()) && started_ < most_) {
        ++started_;
        std::thread([this] { work(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> l(mu_);
        ++idle_;
        cv_.wait(l, [this] { return !tasks_.empty(); });
        --idle_;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock, so other tasks can be queued and taken meanwhile.
      task();
    }
  }
  const int most_;
  int started_ = 0, idle_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

Runtime real_runtime() {
  Runtime rt;
  // Never deleted, because the detached workers keep using it until the process ends.
  static Pool* pool = new Pool(4);
  // Bodies that wait on the network or the user have workers of their own, so however many
  // of them hang, the quick commands still find a free worker.
  static Pool* waits = new Pool(16);
  rt.blocking = [](std::function<void()> task) { pool->run(std::move(task)); };
  rt.waiting = [](std::function<void()> task) { waits->run(std::move(task)); };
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
