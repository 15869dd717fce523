#include "platform/linux/process.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

std::optional<std::string> find_program(const std::string& name) {
  gchar* path = g_find_program_in_path(name.c_str());
  if (!path) return std::nullopt;
  std::string out = path;
  g_free(path);
  return out;
}

Desktop::Run run_program(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit) {
  Desktop::Run r;
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* err = nullptr;
  GSubprocess* p = g_subprocess_newv(args.data(),
                                     GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                     &err);
  if (!p) {
    g_clear_error(&err);
    return r;
  }
  r.started = true;
  // Past the limit a watcher cancels the exchange, which ends the child too.
  GCancellable* cancel = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watcher([&] {
    std::unique_lock<std::mutex> l(mu);
    if (!cv.wait_for(l, limit, [&] { return done; })) g_cancellable_cancel(cancel);
  });
  GBytes* in = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  bool ok = g_subprocess_communicate(p, in, cancel, &out, nullptr, &err);
  if (!ok) {
    // A broken pipe on input is a failed write; anything else (the limit) ends the child.
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE)) r.input_failed = true;
    g_subprocess_force_exit(p);
    g_clear_error(&err);
  } else {
    r.finished = g_subprocess_get_if_exited(p);
    r.exit_code = r.finished ? g_subprocess_get_exit_status(p) : -1;
    gsize n = 0;
    const char* data = out ? static_cast<const char*>(g_bytes_get_data(out, &n)) : nullptr;
    if (data) r.output.assign(data, n);
  }
  {
    std::lock_guard<std::mutex> l(mu);
    done = true;
  }
  cv.notify_one();
  watcher.join();
  if (out) g_bytes_unref(out);
  g_bytes_unref(in);
  g_object_unref(cancel);
  g_object_unref(p);
  return r;
}

}  // namespace platform
