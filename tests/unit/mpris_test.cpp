// Music detection against fake MPRIS players on a private session bus.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus_service.h"
#include "platform/linux/linux_desktop.h"

namespace {

// GDBus answers property reads only for what is declared here. The constructor picks the two
// interfaces by index, so adding one means changing its loop too.
const char* const introspection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
  </interface>
</node>)";

// One player: owns its bus name and answers property reads from its own thread.
class FakePlayer {
 public:
  // A track: its artist ("" none) and address.
  struct Track {
    std::string artist, url;
  };
  // The members are initialised in declaration order, so the strings and the track are ready
  // before service_ is given a callback that captures this.
  FakePlayer(std::string bus_name, std::string identity, std::string status, Track track = {})
      : identity_(std::move(identity)),
        status_(std::move(status)),
        track_(std::move(track)),
        service_(std::move(bus_name), [this](GDBusConnection* bus) {
          GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
          // Only the property getter is filled in: the interfaces declare no methods and no
          // writable properties.
          static const GDBusInterfaceVTable vtable = {nullptr, &FakePlayer::get, nullptr, {}};
          // A registration covers one interface, so the same object path is registered twice, each
          // time with this player as the user data.
          for (int i = 0; i < 2; ++i)
            g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", info->interfaces[i], &vtable, this,
                                              nullptr, nullptr);
          // Each registration holds its own reference to its interface description, so the parsed
          // tree can be released here.
          g_dbus_node_info_unref(info);
        }) {}

 private:
  // Serves both interfaces without looking at the interface name, which works because no property
  // name appears in both. The returned value is floating, and GDBus takes it over.
  static GVariant* get(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**,
                       gpointer self) {
    auto* p = static_cast<FakePlayer*>(self);
    if (std::string(prop) == "Metadata") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      // An empty artist or address leaves its key out altogether instead of sending an empty
      // value; with both empty the reply is an empty dictionary.
      if (!p->track_.artist.empty()) {
        const char* artists[] = {p->track_.artist.c_str(), nullptr};
        g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
      }
      if (!p->track_.url.empty())
        g_variant_builder_add(&b, "{sv}", "xesam:url", g_variant_new_string(p->track_.url.c_str()));
      return g_variant_builder_end(&b);
    }
    // Any other property, here DesktopEntry, reads as an empty string.
    std::string v = std::string(prop) == "PlaybackStatus" ? p->status_
                    : std::string(prop) == "Identity"     ? p->identity_
                                                          : "";
    return g_variant_new_string(v.c_str());
  }
  std::string identity_, status_;
  Track track_;
  BusService service_;  // last: it stops answering before the rest goes
};

// Gives each test its own bus daemon. g_test_dbus_up points DBUS_SESSION_BUS_ADDRESS at it, so the
// code under test and any child process find this bus and not the user's session. Players are
// locals of the test body, so they are gone before the daemon stops.
class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  GTestDBus* bus_;
};

}  // namespace

TEST_F(Bus, MusicIsPlayingOnlyWhenAMusicPlayerSaysPlaying) {
  struct Case {
    const char* name;
    const char* bus;
    const char* identity;
    const char* status;
    bool music;
    // Cases that omit this get two empty strings. The VLC address has percent-encoding, an
    // upper-case extension and a query, and must still count as music.
    FakePlayer::Track track;
  } cases[] = {
      {"Rhythmbox playing", "org.mpris.MediaPlayer2.rhythmbox", "Rhythmbox", "Playing", true},
      {"Spotify playing", "org.mpris.MediaPlayer2.spotify", "Spotify", "Playing", true},
      {"Yandex Music by its bus name", "org.mpris.MediaPlayer2.YandexMusic", "", "Playing", true},
      {"Rhythmbox paused", "org.mpris.MediaPlayer2.rhythmbox", "Rhythmbox", "Paused", false},
      {"a browser playing video", "org.mpris.MediaPlayer2.chromium.instance42", "Chromium", "Playing", false},
      {"mpv playing a song with an artist",
       "org.mpris.MediaPlayer2.mpv",
       "mpv Media Player",
       "Playing",
       true,
       {"Кино", "file:///home/u/Видео/clip.mkv"}},
      {"VLC playing a file of music",
       "org.mpris.MediaPlayer2.vlc",
       "VLC media player",
       "Playing",
       true,
       {"", "file:///home/u/%D0%9C%D1%83%D0%B7%D1%8B%D0%BA%D0%B0/track.FLAC?x=1"}},
      {"mpv playing a film",
       "org.mpris.MediaPlayer2.mpv",
       "mpv Media Player",
       "Playing",
       false,
       {"", "file:///home/u/film.mkv"}},
      {"mpv paused on a song", "org.mpris.MediaPlayer2.mpv", "mpv Media Player", "Paused", false, {"Кино", ""}},
  };
  EXPECT_FALSE(platform::mpris_music_playing(std::chrono::milliseconds(2000))) << "no player";
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so a playing player from one case cannot answer for the
    // next, and bus names can be reused.
    FakePlayer player(c.bus, c.identity, c.status, c.track);
    EXPECT_EQ(platform::mpris_music_playing(std::chrono::milliseconds(2000)), c.music) << c.name;
  }
  // Both players stay on the bus together: a playing browser must not end the search before the
  // music player is found.
  FakePlayer video("org.mpris.MediaPlayer2.firefox.instance1", "Mozilla Firefox", "Playing");
  FakePlayer music("org.mpris.MediaPlayer2.audacious", "Audacious", "Playing");
  EXPECT_TRUE(platform::mpris_music_playing(std::chrono::milliseconds(2000))) << "music among video";
}

// A bus that accepts and then never says a word: the limit alone ends the check.
TEST(Mpris, NoBusOrASilentBusAnswersFalse) {
  std::string path = std::string(g_get_tmp_dir()) + "/tavi-silent-bus-" + std::to_string(::getpid());
  GSocketAddress* addr = g_unix_socket_address_new(path.c_str());
  GSocket* silent = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
  ASSERT_TRUE(g_socket_bind(silent, addr, TRUE, nullptr));
  // Nothing ever calls accept. The kernel completes connections from the listen queue, so a client
  // connects and then waits for a reply that never comes.
  ASSERT_TRUE(g_socket_listen(silent, nullptr));
  std::string saved = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  for (std::string address : {std::string("unix:path=/nonexistent/bus"), std::string(""), "unix:path=" + path}) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    EXPECT_FALSE(platform::mpris_music_playing(std::chrono::milliseconds(300))) << address;
  }
  g_setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), TRUE);
  g_object_unref(silent);
  g_object_unref(addr);
  // Closing a Unix socket leaves its file behind, so it is removed by name.
  g_unlink(path.c_str());
  EXPECT_TRUE(platform::music_player_name("Strawberry"));
  EXPECT_FALSE(platform::music_player_name("Chromium"));
}

TEST(Mpris, ASongIsAnArtistAnAlbumOrAnAudioFile) {
  struct Case {
    std::vector<std::string> artists;
    const char* album;
    const char* url;
    // A blank artist does not count. The extension is matched in any letter case with the fragment
    // cut off, so "a.Opus#t=3" is a song, while "a.wav.mkv" is judged by its last extension alone.
    bool song;
  } cases[] = {
      {{"Земфира"}, "", "", true},
      {{" "}, "", "https://video.example/watch?v=1", false},
      {{}, "Альбом", "", true},
      {{}, "", "file:///music/a.mp3", true},
      {{}, "", "file:///music/a.Opus#t=3", true},
      {{}, "", "file:///music/a.wav.mkv", false},
      {{}, "", "https://radio.example/stream", false},
      {{}, "", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::song_track(c.artists, c.album, c.url), c.song) << c.url;
}

// A real general player: mpv with its MPRIS plugin playing a generated WAV file.
TEST_F(Bus, MpvPlayingASongCountsAsMusic) {
  const char* plugin = "/usr/lib/mpv-mpris/mpris.so";
  gchar* mpv = g_find_program_in_path("mpv");
  if (!mpv || !g_file_test(plugin, G_FILE_TEST_EXISTS)) {
    // mpv may be null here when the program was not found; g_free accepts that.
    g_free(mpv);
    GTEST_SKIP() << "mpv and mpv-mpris are not installed (scripts/setup installs them)";
  }
  // One second of silence, 8 kHz mono 16-bit.
  std::string wav = std::string(g_get_tmp_dir()) + "/tavi-song-" + std::to_string(::getpid()) + ".wav";
  {
    const uint32_t rate = 8000, bytes = rate * 2;
    std::string h = "RIFF";
    // Appends the low n bytes of v, lowest first, as WAV requires: le(16000, 4) adds 80 3E 00 00
    // in hex.
    auto le = [&h](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) h += char((v >> (8 * i)) & 0xFF);
    };
    // The RIFF size leaves out the first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36, plus 16000 of samples.
    le(36 + bytes, 4);
    h += "WAVEfmt ";
    // Format chunk: 16 bytes long, PCM, one channel, 8000 samples and 16000 bytes a second, 2
    // bytes a frame, 16 bits a sample.
    le(16, 4), le(1, 2), le(1, 2), le(rate, 4), le(rate * 2, 4), le(2, 2), le(16, 2);
    h += "data";
    le(bytes, 4);
    h += std::string(bytes, '\0');
    ASSERT_TRUE(g_file_set_contents(wav.c_str(), h.data(), gssize(h.size()), nullptr));
  }
  std::string script = std::string("--script=") + plugin;
  // The null outputs need no sound device or display. Looping keeps the one-second file playing
  // for as long as the polling below takes.
  const char* argv[] = {mpv,         "--no-config",   script.c_str(),    "--ao=null",
                        "--vo=null", "--no-terminal", "--loop-file=inf", wav.c_str(),
                        nullptr};
  GPid pid = 0;
  // The child inherits the environment, and with it the private bus address. Without
  // G_SPAWN_DO_NOT_REAP_CHILD GLib reaps it, so no wait is needed here.
  ASSERT_TRUE(
      g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr));
  // mpv takes a moment to start, load the plugin and begin playing.
  bool music = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !music && std::chrono::steady_clock::now() < until;) {
    // False may only mean that mpv is not ready yet, so it is asked again until the deadline; the
    // first true ends the loop.
    music = platform::mpris_music_playing(std::chrono::milliseconds(2000));
    if (!music) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
  g_free(mpv);
  g_unlink(wav.c_str());
  EXPECT_TRUE(music);
}
