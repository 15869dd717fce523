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
  // --- end of files and applications ---

  // --- Shared folder, incoming files, office copies ---
  // --- end of shared folder ---
};

}  // namespace platform
