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
    bool started = false;       // the program could be found and started
    bool input_failed = false;  // writing the input failed
    bool finished = false;      // it ended by itself (not killed at the limit)
    int exit_code = -1;
    std::string output;  // standard output
  };
  virtual std::optional<std::string> find_program(const std::string& name) = 0;
  virtual Run run(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit) = 0;

  // --- Screen, pointer, keys and UI automation ---
  // Physical pixels of the display's root window.
  struct Pixel {
    int x = 0, y = 0;
    bool operator==(const Pixel&) const = default;
  };
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // How a request to the screen went: `no_display` when there is none to reach,
  // `no_service` when it cannot be connected to, `failed` when the request itself failed.
  enum class Reach { done, no_display, no_service, failed };
  // The primary monitor's rectangle as a JPEG of its physical size.
  virtual Reach capture_screen(std::string& jpeg) = 0;
  // Types UTF-8 text into the window with the keyboard focus, each character taken by the
  // server before the next one is sent; every character arrives literally.
  virtual Reach type_text(const std::string& text) = 0;

  // One pointer step, all on the calling thread: begin reaches the display (false when it
  // cannot), end removes the overlay if any and lets the display go.
  virtual bool pointer_begin() = 0;
  virtual void pointer_end() = 0;
  virtual std::optional<Area> primary_area() = 0;
  // Horizontal dots per inch of the display; 0 when unknown.
  virtual int screen_dpi() = 0;
  virtual std::optional<Pixel> cursor() = 0;
  virtual bool escape_down() = 0;
  virtual bool move_cursor(Pixel to) = 0;
  // The click-through, always-on-top overlay of side x side pixels, not shown until drawn.
  virtual bool overlay_open(int side) = 0;
  // Shows side x side premultiplied BGRA pixels (rows top down) with their top-left at `at`.
  virtual bool overlay_draw(const std::vector<unsigned char>& bgra, int side, Pixel at) = 0;
  // A left click where the cursor is (wheel 0), else a wheel turn of `wheel` / 120 notches,
  // positive away from the user.
  virtual bool pointer_press(int wheel) = 0;

  // Whether the desktop can be reached at all (a display).
  virtual bool ui_available() = 0;
  // An https address in the default browser; false when nothing could be started.
  virtual bool open_address(const std::string& url) = 0;
  // A UI job: "click" presses the one enabled, showing, actionable element named exactly
  // `value` in the window in front or the one `target` names (process name or window
  // title); "nav" sends the browser chord for `value` to the browser in front. It runs by
  // itself: an id (0: it could not start), then its code (0 done, 2 not exactly one window
  // or element, 3 not a browser, 4 unknown chord or not in front, other: failed) once it
  // has ended. Kill stops it and waits; a polled code or a kill forgets the job.
  virtual int ui_start(const std::string& op, const std::string& target, const std::string& value) = 0;
  virtual std::optional<int> ui_poll(int job) = 0;
  virtual void ui_kill(int job) = 0;
  // --- end of screen ---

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
