#include "platform/linux/atspi.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <string>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

using Node = AtspiNode;

class Atspi {
 public:
  Atspi(GDBusConnection* c, Clock::time_point deadline) : c_(c), deadline_(deadline) {}

  int left() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return int(std::max<long long>(ms, 1));
  }
  bool late() const { return Clock::now() >= deadline_; }

  GVariant* call(const Node& n, const char* iface, const char* method, GVariant* args, const char* type) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c_, n.bus.c_str(), n.path.c_str(), iface, method, args,
                                              G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, left(), nullptr, &err);
    if (!r) g_clear_error(&err);
    return r;
  }

  std::vector<Node> children(const Node& n) {
    return atspi_children(call(n, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))"));
  }

  bool has(const Node& n, AtspiStateType s) {
    return atspi_state_on(call(n, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)"), s);
  }

  guint32 role(const Node& n) {
    GVariant* r = call(n, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
    guint32 v = 0;
    if (r) g_variant_get(r, "(u)", &v), g_variant_unref(r);
    return v;
  }

 private:
  GDBusConnection* c_;
  Clock::time_point deadline_;
};

GDBusConnection* a11y_bus(Clock::time_point deadline) {
  GError* err = nullptr;
  const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return nullptr;
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* s = g_dbus_connection_new_for_address_sync(session, flags, nullptr, nullptr, &err);
  if (!s) return g_clear_error(&err), nullptr;
  int ms = int(std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count(), 1));
  GVariant* r = g_dbus_connection_call_sync(s, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, ms, nullptr, &err);
  g_object_unref(s);
  if (!r) return g_clear_error(&err), nullptr;
  const char* address;
  g_variant_get(r, "(&s)", &address);
  GDBusConnection* a = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &err);
  g_variant_unref(r);
  if (!a) g_clear_error(&err);
  return a;
}

// The focused element inside the active window of any application, breadth first.
std::optional<Node> focused(Atspi& at) {
  Node root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  std::deque<Node> queue;
  for (auto& app : at.children(root))
    for (auto& win : at.children(app))
      if (at.has(win, ATSPI_STATE_ACTIVE)) queue.push_back(win);
  int visited = 0;
  while (!queue.empty() && !at.late() && visited++ < 4000) {
    Node n = queue.front();
    queue.pop_front();
    if (at.has(n, ATSPI_STATE_FOCUSED)) return n;
    for (auto& c : at.children(n)) queue.push_back(c);
  }
  return std::nullopt;
}

}  // namespace

std::vector<AtspiNode> atspi_children(GVariant* reply) {
  std::vector<AtspiNode> out;
  if (!reply) return out;
  GVariantIter* it;
  const char *bus, *path;
  g_variant_get(reply, "(a(so))", &it);
  while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out.push_back({bus, path});
  g_variant_iter_free(it);
  g_variant_unref(reply);
  return out;
}

bool atspi_state_on(GVariant* reply, AtspiStateType state) {
  if (!reply) return false;
  GVariantIter* it;
  guint32 word, i = 0;
  bool on = false;
  g_variant_get(reply, "(au)", &it);
  while (g_variant_iter_next(it, "u", &word)) {
    if (unsigned(state) / 32 == i) on = word & (1u << (unsigned(state) % 32));
    ++i;
  }
  g_variant_iter_free(it);
  g_variant_unref(reply);
  return on;
}

SelectedText atspi_selected_text(std::size_t limit, std::chrono::milliseconds budget) {
  auto deadline = Clock::now() + budget;
  GDBusConnection* bus = a11y_bus(deadline);
  if (!bus) {
    static std::once_flag told;
    std::call_once(told, [] {
      std::cerr << "tavi: шина специальных возможностей (AT-SPI) недоступна; текст берётся из выделения PRIMARY" << std::endl;
    });
    return {};
  }
  SelectedText out;
  Atspi at(bus, deadline);
  // The hotkey's own key grab takes the focus from the application in front until the keys
  // are released, and its window reports itself active again only then: look a few times.
  std::optional<Node> n;
  while (!(n = focused(at)) && !at.late()) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  if (n) {
    if (at.role(*n) == ATSPI_ROLE_PASSWORD_TEXT) {
      out.kind = SelectedText::password;
    } else if (GVariant* count = at.call(*n, "org.a11y.atspi.Text", "GetNSelections", nullptr, "(i)")) {
      gint32 k = 0;
      g_variant_get(count, "(i)", &k);
      g_variant_unref(count);
      if (k > 0) {
        if (GVariant* range = at.call(*n, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", 0), "(ii)")) {
          gint32 start = 0, end = 0;
          g_variant_get(range, "(ii)", &start, &end);
          g_variant_unref(range);
          if (end > start) {
            gint32 stop = end - start > gint32(limit) ? start + gint32(limit) : end;
            if (GVariant* t = at.call(*n, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", start, stop), "(s)")) {
              const char* s;
              g_variant_get(t, "(&s)", &s);
              out = {SelectedText::found, s};
              g_variant_unref(t);
            }
          }
        }
      }
    }
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return out;
}

}  // namespace platform
