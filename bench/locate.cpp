// `locate` over a generated tree of 75 000 entries against `find ROOT -iname '*q*'` and
// `fdfind -u -i q ROOT` over the same tree, timed the same way in the same run.
//
//   tavi-bench-locate tree ROOT          writes the tree under ROOT (which must be empty)
//   tavi-bench-locate time ROOT [RUNS]   prints the median of RUNS runs of each, and the ratio
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/app.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_shell.h"
#include "services/catalog.h"
#include "services/files.h"

extern char** environ;

namespace {

const char* const syllables[] = {"ra", "to", "mi", "ke", "su", "no", "ha", "li", "qu", "be", "do", "fa", "ge",
                                 "po", "ve", "zi", "ta", "lo", "ma", "ni", "pe", "ro", "sa", "we", "yo", "ku"};
const char* const extensions[] = {".txt", ".md", ".pdf", ".png", ".jpg", ".docx", ".xlsx", ".mp3", ".csv", ""};

// Thirty folders, ten in each, five in each of those: 1 830 folders and 73 170 files, so that
// the tree holds exactly as many entries as one search examines.
constexpr int top = 30, middle = 10, leaves = 5;
constexpr int entries = 75000;

std::uint32_t state = 12345;
std::uint32_t next() {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}
std::string word(int parts) {
  std::string w;
  for (int i = 0; i < parts; ++i) w += syllables[next() % (sizeof syllables / sizeof *syllables)];
  return w;
}

bool touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int make_tree(const std::string& root) {
  std::vector<std::string> leaf_dirs;
  int made = 0;
  for (int a = 0; a < top; ++a) {
    std::string da = root + "/" + word(2) + "-" + std::to_string(a);
    if (::mkdir(da.c_str(), 0755) != 0) return std::perror(da.c_str()), 1;
    ++made;
    for (int b = 0; b < middle; ++b) {
      std::string db = da + "/" + word(3) + " " + std::to_string(b);
      if (::mkdir(db.c_str(), 0755) != 0) return std::perror(db.c_str()), 1;
      ++made;
      for (int c = 0; c < leaves; ++c) {
        std::string dc = db + "/" + word(2) + "_" + std::to_string(c);
        if (::mkdir(dc.c_str(), 0755) != 0) return std::perror(dc.c_str()), 1;
        ++made;
        leaf_dirs.push_back(dc);
      }
    }
  }
  for (int i = 0; made < entries; ++i, ++made) {
    const std::string& dir = leaf_dirs[std::size_t(i) % leaf_dirs.size()];
    std::string name = dir + "/" + word(1 + int(next() % 4)) + " " + std::to_string(i) +
                       extensions[next() % (sizeof extensions / sizeof *extensions)];
    if (!touch(name)) return std::perror(name.c_str()), 1;
  }
  return 0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One run of a peer with its output thrown away; its start-up is part of what it costs.
double run_peer(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s cannot be started\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double t = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return t;
}

double run_find(const std::string& root) { return run_peer({"find", root, "-iname", "*q*"}); }

// fd from Debian's fd-find, told to look everywhere find looks: hidden and ignored files too.
double run_fd(const std::string& root) { return run_peer({"fdfind", "-u", "-i", "--color", "never", "q", root}); }

int time_both(const std::string& root, int runs) {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  desktop.folders[platform::Folder::desktop] = root;
  host::App app{shell, desktop, config::Settings{}, host::Runtime{}};
  const command::Caller quick{"quick", "tavi://localhost/quick.html"};
  const command::json args = {{"query", "q"}, {"apps", false}};

  std::size_t found = 0;
  auto locate_once = [&] {
    auto start = std::chrono::steady_clock::now();
    auto answer = files::locate(app, quick, args);
    double t = ms_since(start);
    if (!platform::ok(answer)) {
      std::fprintf(stderr, "locate failed: %s\n", platform::failure(answer).c_str());
      std::exit(1);
    }
    found = platform::value(answer).size();
    return t;
  };
  locate_once();  // all warm: the tree is in the page cache before any is timed
  run_find(root);
  run_fd(root);
  std::vector<double> ours, theirs, fd;
  for (int i = 0; i < runs; ++i) {  // interleaved, so all see the same machine
    ours.push_back(locate_once());
    theirs.push_back(run_find(root));
    fd.push_back(run_fd(root));
  }
  double a = median(ours), b = median(theirs), c = median(fd);
  std::printf("entries            %d\n", entries);
  std::printf("locate \"q\"         %.1f ms (median of %d, %zu paths returned, %zu remembered)\n", a, runs, found,
              files::remembered_count());
  std::printf("find -iname '*q*'  %.1f ms (median of %d)\n", b, runs);
  std::printf("fdfind -u -i q     %.1f ms (median of %d)\n", c, runs);
  std::printf("ratio              %.2f x find%s\n", a / b, a / b <= 1.5 ? "" : "  (over the 1.5 aim)");
  std::printf("ratio              %.2f x fdfind\n", a / c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "tree") return make_tree(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "time") return time_both(argv[2], argc >= 4 ? std::atoi(argv[3]) : 9);
  std::fprintf(stderr, "usage: %s tree ROOT | time ROOT [RUNS]\n", argv[0]);
  return 2;
}
