/*
 * Serves newline-separated JSON requests on a Unix socket and writes one line of JSON back for
 * each. A listener thread accepts clients and gives each its own thread, which cuts the byte
 * stream into lines and passes the parsed requests to test_control_answer. Queries read the shell
 * from that client thread, while window operations, tray clicks and hotkeys are posted to the main
 * thread and waited for. Answers have ok set to true with a value, or ok set to false with an
 * error text.
 */
#include "host/test_control.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "host/ops.h"
#include "host/tray.h"
#include "host/windows.h"
#include "services/files.h"
#include "services/screen.h"
#include "services/shared.h"

namespace host {

using nlohmann::json;

namespace {

json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }
json answer(json value) { return {{"ok", true}, {"value", std::move(value)}}; }

json window_json(const platform::WindowInfo& w) {
  return {{"label", w.label},
          {"exists", w.exists},
          {"visible", w.visible},
          {"focused", w.focused},
          {"minimized", w.minimized},
          {"x", w.outer.x},
          {"y", w.outer.y},
          {"width", w.outer.width},
          {"height", w.outer.height},
          {"keep_above", w.keep_above},
          {"decorated", w.decorated},
          {"skip_taskbar", w.skip_taskbar},
          {"url", w.url},
          {"title", w.title}};
}

// Runs a host operation on the main thread, as the tray and the hotkeys do, and waits.
void on_main(App& app, std::function<void()> body) {
  // The promise is held through a shared pointer because a std::function needs a copyable callable
  // and a promise can only be moved. The callers' lambdas capture locals by reference, and the
  // wait below keeps those alive until the body has run. Calling this from the main thread would
  // block the very loop that has to run the body.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  app.shell.post([body = std::move(body), done] {
    body();
    done->set_value();
  });
  finished.wait();
}

// Anything but a real JSON true gives false: a missing key, args that are not an object, or a
// value such as 1 or "true". The contains test has to come before the subscript, which needs an
// existing key on a const object.
bool flag(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// A successful answer carries null and says only that the operation was run, since the operations
// report no result of their own. For open_studio it can arrive before the window exists, because
// appearance does its work on another thread.
json call(App& app, const json& req) {
  std::string name = req.value("name", "");
  json args = req.contains("args") ? req["args"] : json::object();
  if (name == "reveal") on_main(app, [&] { reveal(app, flag(args, "centred")); });
  else if (name == "chat") on_main(app, [&] { chat(app, flag(args, "toggle")); });
  else if (name == "quick") on_main(app, [&] { quick(app, flag(args, "toggle")); });
  else if (name == "hide_panel") {
    if (!args.is_object() || !args.contains("label") || !args["label"].is_string()) return error("label required");
    std::string label = args["label"];
    on_main(app, [&] { hide_panel(app, label); });
  } else if (name == "open_studio") on_main(app, [&] { appearance(app); });
  else return error("unknown operation");
  return answer(nullptr);
}

}  // namespace

json test_control_answer(App& app, const json& req, const TestControlExtensions& ext) {
  if (!req.is_object() || !req.contains("op") || !req["op"].is_string()) return error("unknown op");
  std::string op = req["op"];
  if (op == "windows") {
    json list = json::array();
    for (const char* label : {MASCOT, MAIN, QUICK, STUDIO}) list.push_back(window_json(app.shell.info(label)));
    return answer(list);
  }
  if (op == "eval") {
    if (!req.contains("window") || !req["window"].is_string() || !req.contains("script") || !req["script"].is_string())
      return error("window and script required");
    // After a timeout the script's callback may still fire, so it shares ownership of the promise
    // and can set it once this function has returned.
    auto done = std::make_shared<std::promise<platform::Result<std::string>>>();
    auto result = done->get_future();
    std::string data = req.contains("data") ? command::js_literal(req["data"]) : "null";
    app.shell.eval_value(req["window"], req["script"], data,
                         [done](platform::Result<std::string> r) { done->set_value(r); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return error("timed out");
    auto r = result.get();
    if (!platform::ok(r)) return error(platform::failure(r));
    // The script's result arrives as JSON text and is parsed without exceptions. The text 3
    // becomes the number 3, while text that is not JSON is answered as null, not as an error.
    auto v = json::parse(platform::value(r), nullptr, false);
    return answer(v.is_discarded() ? json(nullptr) : v);
  }
  if (op == "state") {
    json state = {{"pin", app.pin.load()},
                  {"remembered", files::remembered_count()},
                  {"screen_step", screen::screen_step_active()},
                  {"shared_folder", shared::shared_folder()},
                  {"incoming", shared::pending_file_name()},
                  {"scripts", json::object()}};
    for (const char* label : {MASCOT, MAIN, QUICK, STUDIO}) state["scripts"][label] = app.shell.scripts_run(label);
    // The extension runs last, so it sees the filled-in state and can add fields or replace them.
    if (ext.state) ext.state(state);
    return answer(state);
  }
  if (op == "call") return call(app, req);
  if (op == "tray") {
    if (!req.contains("id") || !req["id"].is_string()) return error("id required");
    bool found = false;
    std::string id = req["id"];
    on_main(app, [&] { found = app.shell.tray_click(id); });
    return found ? answer(nullptr) : error("no such item");
  }
  if (op == "tray-state") {
    json items = json::array();
    for (const auto& t : app.shell.tray_items()) {
      // The item's kind is the index into this array, so the names have to follow the order of the
      // enum, and a new kind needs a name here.
      static const char* kinds[] = {"item", "check", "submenu", "end"};
      items.push_back({{"id", t.id}, {"label", t.label}, {"kind", kinds[t.kind]}, {"checked", t.checked}});
    }
    return answer(items);
  }
  if (op == "hotkey") {
    // The accepted combinations repeat the hotkeys table in tray.cpp, so a change there has to be
    // made here as well. Only the press is simulated, as on_hotkey ignores releases.
    std::string combo = req.value("combo", "");
    if (combo != "Alt+Shift+X" && combo != "Alt+Space" && combo != "Alt+Shift+Space")
      return error("unknown combination");
    on_main(app, [&] { on_hotkey(app, combo, true); });
    return answer(nullptr);
  }
  json out;
  // Extension ops are tried after the built-in ones and so cannot replace them. Returning false
  // means the op is not theirs either.
  if (ext.op && ext.op(req, out)) return out;
  return error("unknown op");
}

namespace {

// Reads need not match lines, so the buffer keeps what follows the last newline for the next read:
// after one complete request and half of another, the first is answered and the half waits.
// Requests on one connection are answered in order, so a slow eval delays those behind it. An
// unfinished line at the end of the stream is dropped.
void serve_client(App& app, int fd, const TestControlExtensions& ext) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, size_t(n));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      auto req = json::parse(line, nullptr, false);
      json out = req.is_discarded() ? error("bad json") : test_control_answer(app, req, ext);
      // The compact form contains no line break of its own, which keeps the answer to one line.
      // Invalid UTF-8 in a title or a label is replaced, where the default handler would throw.
      std::string text = out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      // A write may take only part of the text, so the loop continues from the first unsent byte.
      for (size_t sent = 0; sent < text.size();) {
        ssize_t w = ::write(fd, text.data() + sent, text.size() - sent);
        if (w <= 0) {
          ::close(fd);
          return;
        }
        sent += size_t(w);
      }
    }
  }
  ::close(fd);
}

}  // namespace

bool start_test_control(App& app, const std::string& path, TestControlExtensions ext, std::string& err) {
  sockaddr_un addr{};
  // The terminating zero has to fit too, as the copy below takes size + 1 bytes. With the 108
  // bytes Linux gives sun_path, a path of 107 bytes passes and one of 108 is refused.
  if (path.size() >= sizeof addr.sun_path) {
    err = "socket path too long";
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = std::strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  // Owner-only from the first moment: the umask covers the window before chmod.
  mode_t old = ::umask(0177);
  int b = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (b != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    // The message is taken before close, which could overwrite errno.
    err = std::strerror(errno);
    ::close(fd);
    return false;
  }
  std::thread([&app, fd, ext = std::move(ext)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // A signal only interrupts the wait, so accepting goes on; another error ends the listener
        // thread.
        if (errno == EINTR) continue;
        return;
      }
      std::thread([&app, client, &ext] { serve_client(app, client, ext); }).detach();
    }
  }).detach();
  return true;
}

}  // namespace host
