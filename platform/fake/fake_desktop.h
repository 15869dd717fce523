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
    launches.push_back(std::string("known ") + (which == Known::notes ? "notes" : which == Known::calc ? "calc" : "files"));
    return launch_answer;
  }
  // --- end of files and applications ---

  // --- Shared folder, incoming files, office copies ---
  // --- end of shared folder ---
};

}  // namespace platform
