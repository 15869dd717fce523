/*
 * Implements the Desktop interface for Linux, mostly by passing each request to the X11, opener,
 * process and accessibility helpers. Two questions are answered here: where the user's known
 * folders are, and whether music is playing. The music check lists the names on the session bus,
 * keeps the media players that report "Playing", and judges each by its name and, failing that, by
 * its track's metadata. It runs on a detached thread while the caller waits for a limited time, so
 * the two share only reference-counted objects.
 */
#include "platform/linux/linux_desktop.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <future>
#include <regex>
#include <thread>

#include "platform/linux/atspi.h"
#include "platform/linux/opener.h"
#include "platform/linux/process.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/x11_ui.h"

namespace platform {

// Searches anywhere in the name and ignores case, so "org.gnome.Rhythmbox3" matches through
// rhythmbox. A short word added to the list will also match longer names that contain it.
bool music_player_name(const std::string& name) {
  static const std::regex pattern(
      "Spotify|YandexMusic|Yandex[ ._-]?Music|AppleMusic|ZuneMusic|rhythmbox|lollypop|clementine|strawberry|"
      "audacious|amarok|elisa|quodlibet|quod libet|deadbeef|cmus|mpd|cantata|gnome-music|juk|exaile|guayadeque|"
      "amberol|tauon|sayonara|museeks|harmonoid|g4music|gapless|vlc-music|moc|ncspot|spotifyd|psst",
      std::regex::icase);
  return std::regex_search(name, pattern);
}

// Tells a song from other media, such as a video in a browser, when the player's name says
// nothing. One artist or an album that is not blank is enough; the address is looked at only when
// both are missing.
bool song_track(const std::vector<std::string>& artists, const std::string& album, const std::string& url) {
  for (const auto& a : artists)
    if (a.find_first_not_of(" \t") != std::string::npos) return true;
  if (album.find_first_not_of(" \t") != std::string::npos) return true;
  static const std::regex audio("\\.(mp3|flac|ogg|oga|opus|m4a|aac|wav|wma|ape|aiff?|mka|alac|wv|mpc|mid|midi)$",
                                std::regex::icase);
  // The query and fragment are cut off because the pattern is anchored at the end: "a.mp3?t=5" is
  // tested as "a.mp3". Without either mark the whole address is kept.
  std::string path = url.substr(0, url.find_first_of("?#"));
  return std::regex_search(path, audio);
}

namespace {

// The player's current track from its Metadata: artists, album, address.
bool playing_a_song(GDBusConnection* bus, const char* name, int timeout_ms) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, name, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "Metadata"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (!r) {
    g_clear_error(&err);
    return false;
  }
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::vector<std::string> artists;
  std::string album, url;
  // Metadata of another type leaves all three values empty, and song_track() then answers false.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARDICT)) {
    if (GVariant* a = g_variant_lookup_value(v, "xesam:artist", G_VARIANT_TYPE_STRING_ARRAY)) {
      gsize n = 0;
      // Only the array is allocated here; the strings belong to a. Hence g_free rather than
      // g_strfreev, and the copies are made before a is released.
      const gchar** list = g_variant_get_strv(a, &n);
      for (gsize i = 0; i < n; ++i) artists.emplace_back(list[i]);
      g_free(list);
      g_variant_unref(a);
    }
    const char* s = nullptr;
    // A key that is missing or holds another type fails the lookup and leaves the string empty. s
    // points into v, so it is copied before v goes.
    if (g_variant_lookup(v, "xesam:album", "&s", &s)) album = s;
    if (g_variant_lookup(v, "xesam:url", "&s", &s)) url = s;
  }
  g_variant_unref(v);
  g_variant_unref(r);
  return song_track(artists, album, url);
}

std::string property(GDBusConnection* bus, const char* name, const char* iface, const char* prop, int timeout_ms) {
  return bus_string_property(bus, name, "/org/mpris/MediaPlayer2", iface, prop, timeout_ms,
                             nullptr);  // bounded by its timeout
}

// True as soon as one player is found to be playing music. It blocks, and is meant for the thread
// started by mpris_music_playing().
bool check(std::chrono::steady_clock::time_point deadline, GCancellable* cancel) {
  // Worked out anew before each call, so all calls share one time limit instead of each getting
  // the full one. It never falls below 1, as GLib gives a negative timeout another meaning.
  auto left = [&] {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return int(std::max<long long>(ms, 1));
  };
  // Connecting takes no timeout, so the cancellable is what ends a wait here; the method calls
  // below are bounded by left().
  GDBusConnection* bus = session_bus(cancel);
  if (!bus) return false;
  GError* err = nullptr;
  bool playing = false;
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, left(), nullptr, &err);
  if (names) {
    GVariantIter* it = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &it);
    while (!playing && g_variant_iter_next(it, "&s", &name)) {
      if (!g_str_has_prefix(name, "org.mpris.MediaPlayer2.")) continue;
      // Needed because left() still grants 1 ms after the deadline, and a long list of players
      // would go on using it up one by one.
      if (std::chrono::steady_clock::now() >= deadline) break;
      // Paused and stopped players drop out here, as do those that give no answer, before any
      // further question is put to them.
      if (property(bus, name, "org.mpris.MediaPlayer2.Player", "PlaybackStatus", left()) != "Playing") continue;
      std::string id = property(bus, name, "org.mpris.MediaPlayer2", "Identity", left());
      std::string entry = property(bus, name, "org.mpris.MediaPlayer2", "DesktopEntry", left());
      // The names are tried first because they are already at hand; the metadata costs another
      // call and is asked for only when none matches. The third name is the bus name without its
      // fixed part: "org.mpris.MediaPlayer2.spotify" is tested as "spotify".
      playing = music_player_name(id) || music_player_name(entry) ||
                music_player_name(name + std::string("org.mpris.MediaPlayer2.").size()) ||
                playing_a_song(bus, name, left());
    }
    g_variant_iter_free(it);
    g_variant_unref(names);
  } else {
    g_clear_error(&err);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return playing;
}

// GLib's null and an empty string both become "no folder".
std::optional<std::string> named(const char* dir) {
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

}  // namespace

std::optional<std::string> known_folder(Folder which) {
  struct Special {
    GUserDirectory kind;
    const char* fallback;  // beside the home folder
  };
  // Starts out as the desktop, which is why that case below only breaks.
  Special s{G_USER_DIRECTORY_DESKTOP, "Desktop"};
  switch (which) {
    case Folder::home: return named(g_get_home_dir());
    case Folder::desktop: break;
    case Folder::documents: s = {G_USER_DIRECTORY_DOCUMENTS, "Documents"}; break;
    case Folder::downloads: s = {G_USER_DIRECTORY_DOWNLOAD, "Downloads"}; break;
    case Folder::pictures: s = {G_USER_DIRECTORY_PICTURES, "Pictures"}; break;
    case Folder::music: s = {G_USER_DIRECTORY_MUSIC, "Music"}; break;
    case Folder::videos: s = {G_USER_DIRECTORY_VIDEOS, "Videos"}; break;
  }
  // A folder that GLib names is returned without a look at the disk, so a caller that needs it to
  // exist must check, as downloads_folder() does. Only the fallback below is checked here.
  if (auto dir = named(g_get_user_special_dir(s.kind))) return dir;
  // Without user-dirs.dirs GLib names none of these; the XDG default stands in, if it is there.
  auto home = named(g_get_home_dir());
  if (!home) return std::nullopt;
  // "/home/u" gives "/home/u/Music", and a home of "/" gives "/Music" without a doubled slash.
  std::string dir = *home + (home->back() == '/' ? "" : "/") + s.fallback;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

namespace {

// Holds no state but pointer_, which all the pointer, cursor and overlay methods share; the rest
// can be read as plain forwarding.
class LinuxDesktop : public Desktop {
 public:
  std::optional<std::string> folder(Folder which) override { return known_folder(which); }
  bool music_playing(std::chrono::milliseconds limit) override { return mpris_music_playing(limit); }
  SelectedText selected_text(std::size_t limit) override {
    // Two seconds for the whole reading, including the repeated looks for a focused element while
    // the hotkey is still held.
    return atspi_selected_text(limit, std::chrono::milliseconds(2000));
  }
  std::optional<std::string> find_program(const std::string& name) override { return platform::find_program(name); }
  Run run(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit) override {
    return run_program(argv, input, limit);
  }

  // --- Screen, pointer, keys and UI automation ---
  Reach capture_screen(std::string& jpeg) override { return x11::capture(jpeg); }
  Reach type_text(const std::string& text) override { return x11::type(text); }
  bool pointer_begin() override { return pointer_.begin(); }
  void pointer_end() override { pointer_.end(); }
  std::optional<Area> primary_area() override { return pointer_.area(); }
  int screen_dpi() override { return pointer_.dpi(); }
  std::optional<Pixel> cursor() override { return pointer_.cursor(); }
  bool escape_down() override { return pointer_.escape_down(); }
  bool move_cursor(Pixel to) override { return pointer_.move(to); }
  bool overlay_open(int side) override { return pointer_.overlay_open(side); }
  bool overlay_draw(const std::vector<unsigned char>& bgra, int side, Pixel at) override {
    return pointer_.overlay_draw(bgra, side, at);
  }
  bool pointer_press(int wheel) override { return pointer_.press(wheel); }
  bool ui_available() override { return opener::display_available(); }
  bool open_address(const std::string& url) override { return x11::open_in_browser(url); }
  int ui_start(const std::string& op, const std::string& target, const std::string& value) override {
    return x11::ui_job_start(op, target, value);
  }
  std::optional<int> ui_poll(int job) override { return x11::ui_job_poll(job); }
  void ui_kill(int job) override { x11::ui_job_kill(job); }
  // One pointer step at a time in the process: the step flag sees to that.
  x11::Pointer pointer_;
  // --- end of screen ---

  // --- Files and applications (catalog) ---
  AppEntries application_entries() override { return {opener::application_folders(), "desktop"}; }
  Launch open_item(const std::string& path, bool application) override {
    // Without a display nothing is tried, and the caller can tell that from a launch that failed.
    if (!opener::display_available()) return Launch::unavailable;
    return (application ? opener::launch_entry(path) : opener::open_default(path)) ? Launch::started : Launch::failed;
  }
  Launch show_item(const std::string& path) override {
    if (!opener::display_available()) return Launch::unavailable;
    return opener::show_selected(path) ? Launch::started : Launch::failed;
  }
  Launch start_known(Known which) override {
    if (!opener::display_available()) return Launch::unavailable;
    // Whatever is neither notes nor calc opens the file manager, so a value added to Known lands
    // there until it gets its own branch.
    bool ok = which == Known::notes  ? opener::start_text_editor()
              : which == Known::calc ? opener::start_calculator()
                                     : opener::start_file_manager();
    return ok ? Launch::started : Launch::failed;
  }
  // --- end of files and applications ---

  // --- Shared folder, incoming files, office copies ---
  // --- end of shared folder ---
};

}  // namespace

bool mpris_music_playing(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The check runs on its own thread, so a bus that never answers cannot hold the caller.
  // Past the limit it is cancelled, so a silent bus leaves no thread behind for long.
  GCancellable* cancel = g_cancellable_new();
  // Held by a shared pointer that the thread copies, so the task outlives this function when the
  // wait runs out. The lambda captures by value for the same reason: this stack frame may be gone
  // by then.
  auto task = std::make_shared<std::packaged_task<bool()>>([deadline, cancel] {
    bool r = check(deadline, cancel);
    g_object_unref(cancel);
    return r;
  });
  auto result = task->get_future();
  // Must come before the thread starts; a quick check could otherwise drop the last reference
  // while it is still needed here.
  g_object_ref(cancel);
  std::thread([task] { (*task)(); }).detach();
  // The extra 50 ms let a check that ends right at its deadline still deliver: with a limit of 300
  // the wait lasts at most about 350.
  bool in_time = result.wait_until(deadline + std::chrono::milliseconds(50)) == std::future_status::ready;
  // Does no harm when the check is already done, since the task keeps its result.
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  // get() would block on an unfinished task, so it is reached only when the result is ready. A
  // late answer counts as no music, and a packaged task's future does not wait when destroyed.
  return in_time && result.get();
}

std::unique_ptr<Desktop> make_linux_desktop() { return std::make_unique<LinuxDesktop>(); }

}  // namespace platform
