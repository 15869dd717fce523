/*
 * Reads the selected text of the focused element through the accessibility bus and supplies the
 * D-Bus helpers this takes. A client asks the session bus once for the accessibility bus's
 * address, drops that connection and sends its later requests over its own, with one deadline and
 * one cancellable shared between them. Failed calls shrink to null, false, 0 or an empty value, so
 * callers cannot tell a missing answer from a negative one. The text reader goes from the root to
 * applications, active windows and the focused element, then asks for role, selection count, range
 * and text, each only if the step before gave something.
 */
#include "platform/linux/atspi.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/x11_ui.h"

namespace platform {

namespace {

using Clock = AtspiClient::Clock;

using Node = AtspiNode;

// A connection made from a bare address needs both: the client side of the authentication, and the
// Hello call that earns a unique name, without which a message bus routes no calls.
const auto bus_flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// The focused element inside the active window of any application, breadth first.
std::optional<Node> focused(AtspiClient& at) {
  // Starting from active windows instead of the root keeps the 4000-node limit for trees that can
  // hold the focus.
  std::deque<Node> queue;
  for (auto& app : at.children(AtspiClient::root()))
    for (auto& win : at.children(app))
      if (at.has(win, ATSPI_STATE_ACTIVE)) queue.push_back(win);
  std::optional<Node> found;
  // Each visited node costs a GetState round trip, and one that does not match costs a GetChildren
  // as well, so the walk may end on the client's deadline long before 4000 nodes.
  at.walk(std::move(queue), 4000, [&](const Node& n) {
    if (at.has(n, ATSPI_STATE_FOCUSED)) found = n;
    return found.has_value();
  });
  return found;
}

}  // namespace

// The caller owns the result and must close and unref it. It is not GLib's shared connection, so
// closing it disturbs no other user of the bus.
GDBusConnection* session_bus(GCancellable* cancel) {
  const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return nullptr;
  GError* err = nullptr;
  GDBusConnection* s = g_dbus_connection_new_for_address_sync(session, bus_flags, nullptr, cancel, &err);
  if (!s) g_clear_error(&err);
  return s;
}

std::string bus_string_property(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                                const char* prop, int timeout_ms, GCancellable* cancel) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", iface, prop), G_VARIANT_TYPE("(v)"),
                                            G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancel, &err);
  if (!r) {
    g_clear_error(&err);
    return "";
  }
  // Get answers with a variant inside a tuple. Unpacking it yields a new reference, so inner and r
  // are each released, and the text is copied out before that because it points into inner.
  GVariant* inner = nullptr;
  g_variant_get(r, "(v)", &inner);
  std::string out = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr) : "";
  g_variant_unref(inner);
  g_variant_unref(r);
  return out;
}

// The accessibility bus's address comes from the session bus; the client keeps only the
// accessibility bus.
AtspiClient::AtspiClient(Clock::time_point deadline, int call_ms, GCancellable* cancel)
    : deadline_(deadline), call_ms_(call_ms), cancel_(cancel) {
  GDBusConnection* s = session_bus(cancel_);
  if (!s) return;
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(s, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout(), cancel_, &err);
  g_dbus_connection_close_sync(s, nullptr, nullptr);
  g_object_unref(s);
  if (!r) {
    g_clear_error(&err);
    return;
  }
  const char* address;
  // The address is borrowed from the reply, so r must live until the connection has been made.
  g_variant_get(r, "(&s)", &address);
  bus_ = g_dbus_connection_new_for_address_sync(address, bus_flags, nullptr, cancel_, &err);
  g_variant_unref(r);
  if (!bus_) g_clear_error(&err);
}

AtspiClient::~AtspiClient() {
  // bus_ stays null when a step of the constructor failed.
  if (!bus_) return;
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

// The time for one call: the smaller of what is left and call_ms_, but at least 1. With 300 ms
// left and call_ms_ 1000 it gives 300; 20 ms past the deadline it gives 1. A negative value must
// not get through, since GLib reads -1 as its own default timeout.
int AtspiClient::timeout() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  return int(std::max<long long>(std::min<long long>(ms, call_ms_), 1));
}

// A null cancel_ counts as not cancelled, which leaves the deadline as the only stop.
bool AtspiClient::stopped() const { return Clock::now() >= deadline_ || g_cancellable_is_cancelled(cancel_); }

// Needs connected() to be true. GLib checks the reply against `type` and turns a mismatch into an
// error, so a non-null reply can be unpacked with that format without another check. Floating args
// are consumed by the call.
GVariant* AtspiClient::call(const std::string& bus, const std::string& path, const char* iface, const char* method,
                            GVariant* args, const char* type) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus_, bus.c_str(), path.c_str(), iface, method, args, G_VARIANT_TYPE(type),
                                            G_DBUS_CALL_FLAGS_NONE, timeout(), cancel_, &err);
  if (!r) g_clear_error(&err);
  return r;
}

std::vector<Node> AtspiClient::children(const Node& n) {
  return atspi_children(call(n.bus, n.path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))"));
}

bool AtspiClient::has(const Node& n, AtspiStateType s) {
  return atspi_state_on(call(n.bus, n.path, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)"), s);
}

guint32 AtspiClient::role(const Node& n) {
  GVariant* r = call(n.bus, n.path, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
  // 0 is also ATSPI_ROLE_INVALID, so a failed call reads as no usable role.
  guint32 v = 0;
  if (r) g_variant_get(r, "(u)", &v), g_variant_unref(r);
  return v;
}

std::string AtspiClient::name(const Node& n) {
  return bus_string_property(bus_, n.bus.c_str(), n.path.c_str(), "org.a11y.atspi.Accessible", "Name", timeout(),
                             cancel_);
}

bool AtspiClient::acts(const Node& n) {
  GVariant* r = call(n.bus, n.path, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, "(as)");
  if (!r) return false;
  GVariantIter* it;
  const char* iface;
  bool found = false;
  g_variant_get(r, "(as)", &it);
  while (g_variant_iter_next(it, "&s", &iface)) found = found || std::strcmp(iface, "org.a11y.atspi.Action") == 0;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

// Asks the bus daemon itself which process owns the application's bus name. It must be the
// accessibility bus's daemon, because the name is known there. 0 stands for failure and matches no
// real window's process.
uint32_t AtspiClient::pid(const Node& app) {
  GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", app.bus.c_str()), "(u)");
  guint32 v = 0;
  if (r) g_variant_get(r, "(u)", &v), g_variant_unref(r);
  return v;
}

// False does not prove that nothing happened: an application may still carry out an action whose
// reply came too late.
bool AtspiClient::press(const Node& n) {
  GVariant* r = call(n.bus, n.path, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0), "(b)");
  if (!r) return false;
  gboolean ok = FALSE;
  g_variant_get(r, "(b)", &ok);
  g_variant_unref(r);
  return ok;
}

// Visited nodes are not remembered, so one reached by two ways is visited twice, and `most` is
// what bounds a tree that loops back on itself.
void AtspiClient::walk(std::deque<Node> queue, int most, const std::function<bool(const Node&)>& visit) {
  int visited = 0;
  while (!queue.empty() && !stopped() && visited++ < most) {
    Node n = queue.front();
    queue.pop_front();
    // Visiting comes before asking for children, which saves the round trip on the node that ends
    // the walk.
    if (visit(n)) return;
    for (auto& c : children(n)) queue.push_back(c);
  }
}

std::vector<AtspiNode> atspi_children(GVariant* reply) {
  std::vector<AtspiNode> out;
  if (!reply) return out;
  GVariantIter* it;
  const char *bus, *path;
  // The strings from the iterator point into the reply; each node copies them before the reply is
  // released.
  g_variant_get(reply, "(a(so))", &it);
  while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out.push_back({bus, path});
  g_variant_iter_free(it);
  g_variant_unref(reply);
  return out;
}

// The states come as a bit set in 32-bit words, lowest first. State 35 is in word 35 / 32 = 1 at
// bit 35 % 32 = 3, so the mask is 8. A reply too short to hold that word leaves the answer false.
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
  AtspiClient at(Clock::now() + budget, INT_MAX, nullptr);
  if (!at.connected()) {
    // Told once per process, since each later request would otherwise repeat it.
    static std::once_flag told;
    std::call_once(told, [] {
      std::cerr << "tavi: шина специальных возможностей (AT-SPI) недоступна; текст берётся из выделения PRIMARY"
                << std::endl;
    });
    return {};
  }
  // An application in front that is not on the accessibility bus (Chromium by default) has no
  // selection to give here: the X selection is asked at once, not after the whole budget.
  if (auto front = x11::active_window_pid()) {
    // When the process in front is unknown, this check is skipped and the search runs anyway.
    bool listed = false;
    for (auto& app : at.children(AtspiClient::root()))
      if ((listed = at.pid(app) == *front)) break;
    if (!listed) return {};
  }
  SelectedText out;
  // The hotkey's own key grab takes the focus from the application in front until the keys
  // are released, and its window reports itself active again only then: look a few times.
  std::optional<Node> n;
  while (!(n = focused(at)) && !at.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  if (n) {
    // The role is checked before any Text call, so the contents of a password field are never
    // requested.
    if (at.role(*n) == ATSPI_ROLE_PASSWORD_TEXT) {
      out.kind = SelectedText::password;
    } else if (GVariant* count = at.call(n->bus, n->path, "org.a11y.atspi.Text", "GetNSelections", nullptr, "(i)")) {
      gint32 k = 0;
      g_variant_get(count, "(i)", &k);
      g_variant_unref(count);
      // With several selections only the first, index 0, is read.
      if (k > 0) {
        if (GVariant* range =
                at.call(n->bus, n->path, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", 0), "(ii)")) {
          gint32 start = 0, end = 0;
          g_variant_get(range, "(ii)", &start, &end);
          g_variant_unref(range);
          if (end > start) {
            // Offsets count characters, not bytes, so the limit does too. With limit 1000, a
            // selection from 50 to 5000 is read from 50 to 1050.
            gint32 stop = end - start > gint32(limit) ? start + gint32(limit) : end;
            if (GVariant* t = at.call(n->bus, n->path, "org.a11y.atspi.Text", "GetText",
                                      g_variant_new("(ii)", start, stop), "(s)")) {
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
  return out;
}

}  // namespace platform
