#pragma once
// An in-memory desktop: folders and media state as the test sets them.
#include <atomic>
#include <map>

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
};

}  // namespace platform
