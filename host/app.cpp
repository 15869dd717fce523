#include "host/app.h"

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

namespace host {

std::atomic<App*> HANDLE{nullptr};

Runtime real_runtime() {
  Runtime rt;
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
