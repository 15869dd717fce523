#pragma once
// An in-memory desktop: folders and media state as the test sets them.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

class FakeDesktop : public Desktop {
 public:
  std::map<Folder, std::string> folders;
  bool playing = false;
  SelectedText selection;
  std::atomic<int> music_checks{0};

  std::optional<std::string> folder(Folder which) override {
    auto it = folders.find(which);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  bool music_playing(std::chrono::milliseconds) override {
    ++music_checks;
    return playing;
  }
  SelectedText selected_text(std::size_t) override { return selection; }

  std::map<std::string, std::string> programs;  // name -> path
  std::vector<std::vector<std::string>> runs;   // every argv run
  std::vector<std::string> inputs;              // and its input
  Run answer;                                   // what every run gives
  std::optional<std::string> find_program(const std::string& name) override {
    auto it = programs.find(name);
    if (it == programs.end()) return std::nullopt;
    return it->second;
  }
  Run run(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds) override {
    runs.push_back(argv);
    inputs.push_back(input);
    return answer;
  }

  // --- Screen, pointer, keys and UI automation ---
  // Every screen request in order: "capture", "type TEXT", "begin", "end", "move X,Y",
  // "overlay S", "draw X,Y", "press W", "open URL", "ui OP|TARGET|VALUE", "kill N".
  std::vector<std::string> screen_log;
  std::vector<std::string> screen_failing;  // "begin", "area", "cursor", "move", "overlay", "draw", "press"
  Reach reach = Reach::done;                // what capture and typing give
  std::string jpeg = "JPEG";
  Area area{0, 0, 1920, 1080};
  int dpi = 96;
  Pixel pointer{100, 100};
  bool escape = false;
  // The user's hand: at cursor read number `hand_at` (from 1) the pointer jumps to `hand`;
  // from read `escape_at` on Esc is down.
  int cursor_reads = 0, hand_at = -1, escape_at = -1;
  Pixel hand;
  std::vector<unsigned char> last_frame;
  bool display = true;
  bool address_opens = true;
  int ui_code = 0;
  int ui_running_polls = 0;  // polls that find the job still running
  bool ui_starts = true;
  int ui_polls = 0;

  void note(const std::string& e) { screen_log.push_back(e); }
  bool screen_fails(const char* what) {
    for (const auto& f : screen_failing)
      if (f == what) return true;
    return false;
  }
  static std::string at(Pixel p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

  Reach capture_screen(std::string& out) override {
    note("capture");
    if (reach == Reach::done) out = jpeg;
    return reach;
  }
  Reach type_text(const std::string& text) override {
    note("type " + text);
    return reach;
  }
  bool pointer_begin() override {
    note("begin");
    return !screen_fails("begin");
  }
  void pointer_end() override { note("end"); }
  std::optional<Area> primary_area() override {
    if (screen_fails("area")) return std::nullopt;
    return area;
  }
  int screen_dpi() override { return dpi; }
  std::optional<Pixel> cursor() override {
    ++cursor_reads;
    if (cursor_reads == hand_at) pointer = hand;
    if (cursor_reads == escape_at) escape = true;
    if (screen_fails("cursor")) return std::nullopt;
    return pointer;
  }
  bool escape_down() override { return escape; }
  bool move_cursor(Pixel to) override {
    note("move " + at(to));
    if (screen_fails("move")) return false;
    pointer = to;
    return true;
  }
  bool overlay_open(int side) override {
    note("overlay " + std::to_string(side));
    return !screen_fails("overlay");
  }
  bool overlay_draw(const std::vector<unsigned char>& bgra, int, Pixel top_left) override {
    note("draw " + at(top_left));
    last_frame = bgra;
    return !screen_fails("draw");
  }
  bool pointer_press(int wheel) override {
    note("press " + std::to_string(wheel));
    return !screen_fails("press");
  }
  bool ui_available() override { return display; }
  bool open_address(const std::string& url) override {
    note("open " + url);
    return address_opens;
  }
  int ui_start(const std::string& op, const std::string& target, const std::string& value) override {
    note("ui " + op + "|" + target + "|" + value);
    return ui_starts ? 7 : 0;
  }
  std::optional<int> ui_poll(int) override {
    ++ui_polls;
    if (ui_running_polls-- > 0) return std::nullopt;
    return ui_code;
  }
  void ui_kill(int job) override { note("kill " + std::to_string(job)); }
  // --- end of screen ---

  // --- Files and applications (catalog) ---
  AppEntries app_entries{{}, "desktop"};
  std::vector<std::string> launches;  // "open PATH", "open-app PATH", "show PATH", "known notes|calc|files"
  Launch launch_answer = Launch::started;
  AppEntries application_entries() override { return app_entries; }
  Launch open_item(const std::string& path, bool application) override {
    launches.push_back((application ? "open-app " : "open ") + path);
    return launch_answer;
  }
  Launch show_item(const std::string& path) override {
    launches.push_back("show " + path);
    return launch_answer;
  }
  Launch start_known(Known which) override {
    launches.push_back(std::string("known ") + (which == Known::notes  ? "notes"
                                                : which == Known::calc ? "calc"
                                                                       : "files"));
    return launch_answer;
  }
  // --- end of files and applications ---

  // --- Shared folder, incoming files, office copies ---
  // --- end of shared folder ---
};

}  // namespace platform
