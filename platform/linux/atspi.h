#pragma once
// The accessibility tree of other applications through AT-SPI, over the accessibility bus:
// one client for reading the focused element's selection and for pressing a button.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

// One accessible: its bus name and object path.
struct AtspiNode {
  std::string bus, path;
};

// Readers of AT-SPI replies; each takes and frees the reply (null: none).
std::vector<AtspiNode> atspi_children(GVariant* reply);      // GetChildren, (a(so))
bool atspi_state_on(GVariant* reply, AtspiStateType state);  // GetState, (au)

// A private connection to the session bus, or null. Never starts a bus of its own.
GDBusConnection* session_bus(GCancellable* cancel);

// A string property read with org.freedesktop.DBus.Properties.Get; "" when there is none.
std::string bus_string_property(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                                const char* prop, int timeout_ms, GCancellable* cancel);

class AtspiClient {
 public:
  using Clock = std::chrono::steady_clock;

  // Every call, the bus's own bootstrap included, waits at most `call_ms` and never past
  // `deadline`; `cancel` (may be null) ends every pending call at once.
  AtspiClient(Clock::time_point deadline, int call_ms, GCancellable* cancel);
  ~AtspiClient();
  AtspiClient(const AtspiClient&) = delete;
  AtspiClient& operator=(const AtspiClient&) = delete;

  bool connected() const { return bus_ != nullptr; }
  bool stopped() const;  // past the deadline or cancelled

  // The reply, or null; the caller frees it.
  GVariant* call(const std::string& bus, const std::string& path, const char* iface, const char* method, GVariant* args,
                 const char* type);

  static AtspiNode root() { return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}; }
  std::vector<AtspiNode> children(const AtspiNode& n);
  bool has(const AtspiNode& n, AtspiStateType s);
  guint32 role(const AtspiNode& n);
  std::string name(const AtspiNode& n);
  bool acts(const AtspiNode& n);  // has the Action interface
  uint32_t pid(const AtspiNode& app);
  bool press(const AtspiNode& n);  // its first action

  // Breadth first from `from`, at most `most` nodes and only while not stopped; `visit`
  // returns true to end the walk there.
  void walk(std::deque<AtspiNode> from, int most, const std::function<bool(const AtspiNode&)>& visit);

 private:
  int timeout() const;

  Clock::time_point deadline_;
  int call_ms_;
  GCancellable* cancel_;
  GDBusConnection* bus_ = nullptr;
};

SelectedText atspi_selected_text(std::size_t limit, std::chrono::milliseconds budget);

}  // namespace platform
