// Music detection against fake MPRIS players on a private session bus.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bus_service.h"
#include "platform/linux/linux_desktop.h"

namespace {

const char* const introspection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <property name="PlaybackStatus" type="s" access="read"/>
  </interface>
</node>)";

// One player: owns its bus name and answers property reads from its own thread.
class FakePlayer {
 public:
  FakePlayer(std::string bus_name, std::string identity, std::string status)
      : identity_(std::move(identity)),
        status_(std::move(status)),
        service_(std::move(bus_name), [this](GDBusConnection* bus) {
          GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
          static const GDBusInterfaceVTable vtable = {nullptr, &FakePlayer::get, nullptr, {}};
          for (int i = 0; i < 2; ++i)
            g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", info->interfaces[i], &vtable, this,
                                              nullptr, nullptr);
          g_dbus_node_info_unref(info);
        }) {}

 private:
  static GVariant* get(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**,
                       gpointer self) {
    auto* p = static_cast<FakePlayer*>(self);
    std::string v = std::string(prop) == "PlaybackStatus" ? p->status_
                    : std::string(prop) == "Identity"     ? p->identity_
                                                          : "";
    return g_variant_new_string(v.c_str());
  }
  std::string identity_, status_;
  BusService service_;  // last: it stops answering before the rest goes
};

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
  } cases[] = {
      {"Rhythmbox playing", "org.mpris.MediaPlayer2.rhythmbox", "Rhythmbox", "Playing", true},
      {"Spotify playing", "org.mpris.MediaPlayer2.spotify", "Spotify", "Playing", true},
      {"Yandex Music by its bus name", "org.mpris.MediaPlayer2.YandexMusic", "", "Playing", true},
      {"Rhythmbox paused", "org.mpris.MediaPlayer2.rhythmbox", "Rhythmbox", "Paused", false},
      {"a browser playing video", "org.mpris.MediaPlayer2.chromium.instance42", "Chromium", "Playing", false},
  };
  EXPECT_FALSE(platform::mpris_music_playing(std::chrono::milliseconds(2000))) << "no player";
  for (const auto& c : cases) {
    FakePlayer player(c.bus, c.identity, c.status);
    EXPECT_EQ(platform::mpris_music_playing(std::chrono::milliseconds(2000)), c.music) << c.name;
  }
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
  ASSERT_TRUE(g_socket_listen(silent, nullptr));
  std::string saved = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  for (std::string address : {std::string("unix:path=/nonexistent/bus"), std::string(""), "unix:path=" + path}) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    EXPECT_FALSE(platform::mpris_music_playing(std::chrono::milliseconds(300))) << address;
  }
  g_setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), TRUE);
  g_object_unref(silent);
  g_object_unref(addr);
  g_unlink(path.c_str());
  EXPECT_TRUE(platform::music_player_name("Strawberry"));
  EXPECT_FALSE(platform::music_player_name("Chromium"));
}
