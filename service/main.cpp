// tavi-service: the companion's own service. See --help.
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <thread>

#include "service/api.h"
#include "service/dialect.h"
#include "service/http.h"
#include "service/vault.h"

int main(int argc, char** argv) {
  using namespace service;
  bool help = false;
  auto loaded = load_settings(std::vector<std::string>(argv + 1, argv + argc), help);
  if (help) {
    std::cout << usage;
    return 0;
  }
  if (!platform::ok(loaded)) {
    std::cerr << platform::failure(loaded) << "\n";
    return 2;
  }
  Settings settings = platform::value(loaded);
  if (sodium_init() < 0) {
    std::cerr << "tavi-service: не удалось запустить libsodium\n";
    return 1;
  }
  // Each connection is an open file; the door keeps its own caps below the limit.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // The port first: a second service on the same port stops here, before it touches the
  // database the first one may be using.
  Server http;
  int port = settings.port;
  errno = 0;
  bool bound = port == 0 ? (port = http.bind_to_any_port(settings.host)) > 0 : http.bind_to_port(settings.host, port);
  if (!bound) {
    bool taken = errno == EADDRINUSE;
    std::cerr << "tavi-service: не удалось занять адрес " << settings.host << ":" << settings.port
              << (taken ? ": он уже занят (другой сервис?)" : "") << "\n";
    return 1;
  }

  // The database holds password hashes and sessions: owner only.
  umask(077);
  std::error_code ec;
  bool server = dialect::is_postgres(settings.db);
  for (auto& file : {server ? std::string() : settings.db, settings.data_key_file}) {
    auto folder = std::filesystem::path(file).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  }
  // A connection for each request thread and background worker, up to what a server offers
  // several processes at once.
  auto db = Db::open(settings.db, std::min(settings.threads + 4, 32));
  if (!platform::ok(db)) {
    std::cerr << "tavi-service: " << platform::failure(db) << "\n";
    return 1;
  }
  auto key = vault::load_key(settings.data_key_file);
  if (!platform::ok(key)) {
    std::cerr << "tavi-service: " << platform::failure(key) << "\n";
    return 1;
  }
  Service svc(settings, std::move(std::get<0>(db)));
  svc.data_key = platform::value(key);
  interrupt_jobs(svc);

  // Signals are taken by one thread, which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  route(svc, http);
  http.open(gate::own_names(settings.host, port, settings.hosts, interface_addresses()));
  http.widen_backlog();
  std::string host = settings.host.find(':') == std::string::npos ? settings.host : "[" + settings.host + "]";
  std::cout << "tavi-service: http://" << host << ":" << port << "\n" << std::flush;
  std::cerr << "tavi-service: база " << dialect::redacted(settings.db) << "; моделей " << svc.settings.models.size()
            << (svc.models.vision() ? ", со зрением" : "") << (svc.models.scripted() ? "; ответы по сценарию" : "")
            << "\n";

  std::thread([&http, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    http.stop();
  }).detach();
  http.listen_after_bind();

  // Background answers may still be waiting on a model: the database is held so none of
  // them writes half-way, and the jobs they ran are marked interrupted at the next start.
  auto lock = svc.db->lock();
  svc.db->close();
  std::cout << std::flush;
  _exit(0);
}
