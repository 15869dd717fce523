/*
 * Finds programs and runs a child to completion within a time limit. run_program connects two
 * pipes to the child's standard input and output, then one poll loop feeds the input and gathers
 * the output until end of file or the deadline. The child is reaped before the function returns,
 * so a caller gets either a result that was not started or one with its final status.
 */
#include "platform/linux/process.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {

std::optional<std::string> find_program(const std::string& name) {
  gchar* path = g_find_program_in_path(name.c_str());
  if (!path) return std::nullopt;
  std::string out = path;
  g_free(path);
  return out;
}

// posix_spawn shares the host's memory until exec instead of copying its page tables, which
// for a host holding a web engine is most of a call's cost.
Desktop::Run run_program(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds limit) {
  Desktop::Run r;
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other children; the dup2 copies at 0 and 1 lose
  // the flag and stay open in this one.
  if (pipe2(in, O_CLOEXEC) != 0) return r;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must be closed here, or the read below would not see end of file when the
  // child exits.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]), close(out[0]);
    return r;
  }
  r.started = true;
  // A child may fill its output pipe before reading its input; a blocking write would then leave
  // both sides waiting.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + limit;
  size_t written = 0;
  int to_child = in[1];
  if (input.empty()) close(to_child), to_child = -1;
  bool reading = true, timed_out = false;
  char buf[65536];
  while (reading) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
    int n = poll(fds, to_child >= 0 ? 2 : 1, int(left));
    if (n < 0 && errno != EINTR) break;
    // A timeout or an interrupted poll goes back to the deadline check.
    if (n <= 0) continue;
    if (to_child >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(to_child, input.data() + written, input.size() - written);
      if (w > 0) written += size_t(w);
      else if (w < 0 && errno != EAGAIN && errno != EINTR) r.input_failed = true;
      if (r.input_failed || written == input.size()) close(to_child), to_child = -1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = read(out[0], buf, sizeof buf);
      if (got > 0) r.output.append(buf, size_t(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR)) reading = false;
    }
  }
  if (to_child >= 0) close(to_child);
  close(out[0]);
  // The kill comes before waitpid, which would otherwise wait for a child that is still running.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as not finished and gets exit code -1.
  r.finished = !timed_out && WIFEXITED(status);
  r.exit_code = r.finished ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace platform
