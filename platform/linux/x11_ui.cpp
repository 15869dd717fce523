/*
 * Acts on another application's window on X11. A job first settles on one window, by name or title
 * or as the active one, then either sends a key chord to a browser in front or finds one
 * accessible element by its exact name and presses it. ui_job does this on the calling thread;
 * ui_job_start runs it on a thread recorded in a table behind jobs_mutex. Poll takes a finished
 * job out of that table, and kill takes out a job in any state, cancels it and waits for its
 * thread.
 */
#include "platform/linux/x11_ui.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/atspi.h"
#include "platform/linux/x11_screen.h"

namespace platform::x11 {

namespace {

// Plain integers, since they leave through functions returning int. not_one covers no match as
// well as several; not_in_front also answers a navigation value that has no chord.
enum Code { done = 0, failed = 1, not_one = 2, not_browser = 3, not_in_front = 4 };

constexpr int call_ms = 3000;  // one accessibility request; the whole job is bounded by its caller

// Compared as whole names, so every variant needs its own row. Names over 15 bytes, such as
// google-chrome-stable, can match only through program_name, because the name from comm is cut.
const char* const browsers[] = {"chrome", "msedge", "brave", "firefox", "opera", "browser",
                                // The same browsers under their Linux process names.
                                "google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
                                "microsoft-edge", "microsoft-edge-stable", "brave-browser", "firefox-esr",
                                "firefox-bin", "yandex_browser", "yandex-browser"};

// --- the window: EWMH properties read through XCB, whose errors are values ---

struct Windows {
  // Null when there is no display or the connection failed; the methods below need it set, so
  // callers test it first.
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  Windows() {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return;
    int screen = 0;
    c = xcb_connect(nullptr, &screen);
    // xcb_connect returns an object even on failure, and that object must still be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      c = nullptr;
      return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The roots come as a list, so the screen number from DISPLAY is reached by stepping: ":0.1"
    // gives 1, one step past the first.
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    root = it.data ? it.data->root : 0;
  }
  ~Windows() {
    if (c) xcb_disconnect(c);
  }
  xcb_atom_t atom(const char* name) {
    auto r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
  }
  std::string property(xcb_window_t w, const char* name, xcb_atom_t type) {
    // The length counts 32-bit units, so at most 256 KiB is read. A property stored with another
    // type comes back without value bytes and gives an empty string.
    auto r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), type, 0, 1 << 16), nullptr);
    std::string out;
    // XCB_NONE as the type means the window has no such property. Otherwise items times format / 8
    // gives bytes: 3 items of format 32 are 12.
    if (r && r->type != XCB_NONE)
      out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                 std::size_t(xcb_get_property_value_length(r)) * (r->format / 8));
    free(r);
    return out;
  }
  std::vector<uint32_t> words(xcb_window_t w, const char* name, xcb_atom_t type) {
    std::string raw = property(w, name, type);
    // Whole words only, a trailing remainder is dropped; memcpy avoids reading the string's buffer
    // through a pointer of another type.
    std::vector<uint32_t> out(raw.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
  }
  xcb_window_t active() {
    auto v = words(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return v.empty() ? 0 : v[0];
  }
  // The window's own statement, 0 when it makes none; callers must treat 0 as unknown.
  uint32_t pid(xcb_window_t w) {
    auto v = words(w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    return v.empty() ? 0 : v[0];
  }
  std::string title(xcb_window_t w) {
    std::string t = property(w, "_NET_WM_NAME", atom("UTF8_STRING"));
    if (t.empty()) t = property(w, "WM_NAME", XCB_ATOM_STRING);
    return t;
  }
  std::vector<uint32_t> clients() { return words(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW); }
};

// Empty for pid 0 and for a process that has gone, since the file then does not open and getline
// leaves the name empty.
std::string process_name(uint32_t pid) {
  if (!pid) return "";
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The executable's own name: /proc's short name is cut at 15 bytes.
std::string program_name(uint32_t pid) {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. A process
  // that has gone, or whose link may not be read, gives an empty name.
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, std::size_t(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folding needs valid UTF-8, so anything else is compared byte by byte. Validation with an
// explicit length also refuses zero bytes inside the text, which is why strcmp sees all of it.
bool same_text(const std::string& a, const std::string& b) {
  if (!g_utf8_validate(a.data(), gssize(a.size()), nullptr) || !g_utf8_validate(b.data(), gssize(b.size()), nullptr))
    return a == b;
  gchar* x = g_utf8_casefold(a.c_str(), gssize(a.size()));
  gchar* y = g_utf8_casefold(b.c_str(), gssize(b.size()));
  bool same = std::strcmp(x, y) == 0;
  g_free(x);
  g_free(y);
  return same;
}

struct Found {
  xcb_window_t window = 0;
  uint32_t pid = 0;
  std::string title;
};

// The one application whose process name or window title is `target` (case ignored).
std::optional<Found> named_window(Windows& w, const std::string& target) {
  std::vector<Found> hits;
  for (uint32_t win : w.clients()) {
    uint32_t pid = w.pid(win);
    std::string title = w.title(win);
    bool by_name = pid && (same_text(process_name(pid), target) || same_text(program_name(pid), target));
    if (by_name || same_text(title, target)) hits.push_back({win, pid, title});
  }
  if (hits.empty()) return std::nullopt;
  // Several windows pass only when they share one known pid: 40 and 40 do, 40 and 41 or 0 and 0 do
  // not. A single hit passes even with pid 0.
  for (const auto& h : hits)
    if (h.pid != hits[0].pid || !h.pid) {
      if (hits.size() > 1) return std::nullopt;  // more than one application answers to it
    }
  // Among windows of one application the one titled like the target wins, else the first in client
  // list order.
  for (const auto& h : hits)
    if (same_text(h.title, target)) return h;
  return hits[0];
}

// --- the accessibility tree over the AT-SPI bus ---

using Node = AtspiNode;

// The accessible frame of the X window: the frame of its process with its title, else the
// process's only frame, else its active one.
std::optional<Node> frame_of(AtspiClient& t, const Found& w) {
  std::vector<Node> frames;
  for (auto& app : t.children(AtspiClient::root()))
    if (w.pid && t.pid(app) == w.pid)
      for (auto& f : t.children(app)) frames.push_back(f);
  // A lone frame is taken without comparing titles, so a title that differs between X and the
  // accessibility tree does no harm here.
  if (frames.size() == 1) return frames[0];
  std::vector<Node> titled, active;
  for (auto& f : frames) {
    if (t.name(f) == w.title) titled.push_back(f);
    if (t.has(f, ATSPI_STATE_ACTIVE)) active.push_back(f);
  }
  // Exactly one must match: two frames with the same title fall through to the active test.
  if (titled.size() == 1) return titled[0];
  if (active.size() == 1) return active[0];
  return std::nullopt;
}

// No overall deadline is set; each request is bounded by call_ms and the whole by `cancel`. No
// frame, no element and several elements all answer not_one.
int click(const Found& w, const std::string& name, GCancellable* cancel) {
  AtspiClient t(AtspiClient::Clock::time_point::max(), call_ms, cancel);
  if (!t.connected()) return failed;
  int code = not_one;
  if (auto frame = frame_of(t, w)) {
    std::vector<Node> hits;
    t.walk({*frame}, 20000, [&](const Node& n) {
      if (t.name(n) == name && t.has(n, ATSPI_STATE_ENABLED) && t.has(n, ATSPI_STATE_SHOWING) && t.acts(n))
        hits.push_back(n);
      return false;
    });
    // Tested before the count: a walk that stopped early may have missed a second match, so one
    // hit would not prove the name unique.
    if (t.stopped()) code = failed;
    else if (hits.size() == 1) code = t.press(hits[0]) ? done : failed;
  }
  return code;
}

struct Job {
  std::thread thread;
  std::atomic<bool> ended{false};
  std::atomic<int> code{failed};
  GCancellable* cancel = g_cancellable_new();
  // Destroying a joinable std::thread terminates the process, so the join comes first; the
  // cancellable is released after it because the thread uses it.
  ~Job() {
    if (thread.joinable()) thread.join();
    g_object_unref(cancel);
  }
};

// Guards both the table and the id counter.
std::mutex jobs_mutex;
std::map<int, std::shared_ptr<Job>> jobs;
int last_job = 0;

// Hands the entry to the caller, so that cancelling and joining happen after the lock is released.
std::shared_ptr<Job> take(int id) {
  std::lock_guard<std::mutex> lock(jobs_mutex);
  auto it = jobs.find(id);
  if (it == jobs.end()) return nullptr;
  auto job = it->second;
  jobs.erase(it);
  return job;
}

}  // namespace

std::optional<uint32_t> active_window_pid() {
  Windows x;
  if (!x.c) return std::nullopt;
  xcb_window_t w = x.active();
  uint32_t pid = w ? x.pid(w) : 0;
  if (!pid) return std::nullopt;
  return pid;
}

bool browser_process(const std::string& name) {
  for (const char* b : browsers)
    if (g_ascii_strcasecmp(name.c_str(), b) == 0) return true;
  return false;
}

int ui_job(const std::string& op, const std::string& target, const std::string& value, void* cancellable) {
  auto* cancel = static_cast<GCancellable*>(cancellable);
  Windows x;
  if (!x.c || !x.root) return failed;
  Found w;
  if (!target.empty()) {
    auto named = named_window(x, target);
    if (!named) return not_one;
    w = *named;
  } else {
    // Without a target the window in front is meant; having none is failed, not not_one.
    w.window = x.active();
    if (!w.window) return failed;
    w.pid = x.pid(w.window);
    w.title = x.title(w.window);
  }
  if (op == "nav") {
    // Both names are tried: comm may be cut, and the executable's link may be unreadable.
    if (!browser_process(process_name(w.pid)) && !browser_process(program_name(w.pid))) return not_browser;
    std::vector<const char*> keys;
    if (value == "tab") keys = {"Control_L", "t"};
    else if (value == "refresh") keys = {"Control_L", "r"};
    else if (value == "back") keys = {"Alt_L", "Left"};
    else if (value == "forward") keys = {"Alt_L", "Right"};
    // XTest keys go to whatever has the focus, so the active window is read again just before
    // sending.
    if (keys.empty() || x.active() != w.window) return not_in_front;
    return chord(keys) ? done : failed;
  }
  if (op == "click") return click(w, value, cancel);
  return failed;
}

int ui_job_start(const std::string& op, const std::string& target, const std::string& value) {
  auto job = std::make_shared<Job>();
  int id;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex);
    id = ++last_job;
    jobs[id] = job;
  }
  // A raw pointer on purpose: a shared one held by the thread could make it the last owner, and
  // ~Job would then join the thread from itself.
  Job* j = job.get();
  try {
    job->thread = std::thread([j, op, target, value] {
      j->code = ui_job(op, target, value, j->cancel);
      j->ended = true;
    });
  } catch (...) {
    // The thread did not start, so the entry is withdrawn and 0 returned; real ids begin at 1.
    take(id);
    return 0;
  }
  return id;
}

std::optional<int> ui_job_poll(int id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex);
    auto it = jobs.find(id);
    // An unknown id, or one already collected, answers failed rather than nothing, so a caller
    // polling in a loop stops.
    if (it == jobs.end()) return failed;
    if (!it->second->ended) return std::nullopt;
    // Kept past the lock's scope, so the join in ~Job does not run with jobs_mutex held. The code
    // is final, being written before `ended`.
    job = it->second;
    jobs.erase(it);
  }
  return job->code.load();
}

// Blocks until the job's thread has returned; an unknown id is ignored.
void ui_job_kill(int id) {
  if (auto job = take(id)) {
    g_cancellable_cancel(job->cancel);  // every pending request ends at once
    if (job->thread.joinable()) job->thread.join();
  }
}

bool open_in_browser(const std::string& url) {
  GError* err = nullptr;
  bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
  g_clear_error(&err);
  return ok;
}

}  // namespace platform::x11
