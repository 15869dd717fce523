#pragma once
// A test's own service on the session bus: its objects registered and its name owned from a
// thread of its own, which answers calls until the service is destroyed.
#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

class BusService {
 public:
  // `serve` registers the objects on the connection; the name is requested after it.
  BusService(std::string name, std::function<void(GDBusConnection*)> serve) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready, name = std::move(name), serve = std::move(serve)] {
      g_main_context_push_thread_default(ctx_);
      GDBusConnection* bus =
          g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
      serve(bus);
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      ready.set_value();
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_main_context_pop_thread_default(ctx_);
    });
    started.wait();
  }
  ~BusService() {
    g_main_context_invoke(
        ctx_,
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

 private:
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;
};
