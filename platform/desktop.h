#pragma once
// What the host needs from the desktop besides windows, in the host's own words.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class Folder { home, desktop, documents, downloads, pictures, music, videos };

// The text selected in the focused element of the application in front.
struct SelectedText {
  enum Kind { none, password, found } kind = none;  // none: no accessible selection
  std::string text;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The user's folder of that kind, or nothing when it cannot be resolved.
  virtual std::optional<std::string> folder(Folder which) = 0;
  // Whether a music player is playing right now; false when it cannot tell within `limit`.
  virtual bool music_playing(std::chrono::milliseconds limit) = 0;
  // Reads at most `limit` characters of the focused element's first selection.
  virtual SelectedText selected_text(std::size_t limit) = 0;

  // A program found on the search path, run with `input` on its standard input; never a shell.
  struct Run {
    bool started = false;      // the program could be found and started
    bool input_failed = false;  // writing the input failed
    bool finished = false;      // it ended by itself (not killed at the limit)
    int exit_code = -1;
    std::string output;  // standard output
  };
  virtual std::optional<std::string> find_program(const std::string& name) = 0;
  virtual Run run(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit) = 0;

  // --- Files and applications (catalog) ---
  // The folders holding application entries, in search order, and the extension those
  // entries carry ("desktop" for desktop entries).
  struct AppEntries {
    std::vector<std::string> folders;
    std::string extension;
  };
  virtual AppEntries application_entries() = 0;
  // What became of a request to start something for the user: `unavailable` when the
  // desktop itself is missing (no display), `failed` when nothing could be started.
  enum class Launch { started, unavailable, failed };
  // A file with its default program, or an application entry started by itself.
  virtual Launch open_item(const std::string& path, bool application) = 0;
  // The file shown selected in the file manager, else its folder opened.
  virtual Launch show_item(const std::string& path) = 0;
  // The text editor, the calculator, or the file manager on the home folder; no arguments.
  enum class Known { notes, calc, files };
  virtual Launch start_known(Known which) = 0;
  // --- end of files and applications ---

  // --- Shared folder, incoming files, office copies ---
  // --- end of shared folder ---
};

}  // namespace platform
