// A minimal StatusNotifierWatcher for tests: owns the watcher name on the session bus and
// prints "item SENDER PATH" for every item that registers.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

// Filled when an item registers and read when the property is asked for. Both callbacks run on the
// main loop's thread, so there is no lock.
std::vector<std::string> items;

// Handles both registration methods. A host's registration changes nothing and just gets the empty
// reply, which has to be sent once for each call or the caller waits until its timeout.
void call(GDBusConnection* c, const char* sender, const char*, const char*, const char* method, GVariant* params,
          GDBusMethodInvocation* inv, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service;
    // "&s" lends the string from the parameters, so it is not freed and must not be kept past this
    // call.
    g_variant_get(params, "(&s)", &service);
    // An item may register with an object path or with a bus name. The path "/a/b" from ":1.5"
    // becomes ":1.5/a/b", while a name is stored as it is and printed with the default path.
    std::string id = service[0] == '/' ? std::string(sender) + service : service;
    items.push_back(id);
    std::printf("item %s %s\n", sender, service[0] == '/' ? service : "/StatusNotifierItem");
    std::fflush(stdout);
    g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", id.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* get(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**, gpointer) {
  std::string p = prop;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  // The two other readable properties are answered above, so what is left is the list of items.
  // With none registered it is an empty array.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (auto& i : items) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

}  // namespace

int main() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable vtable = {call, get, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the object behind it.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        // Printed only once the bus has granted the name. The flush matters because standard
        // output to a pipe is held back in a buffer.
        std::printf("watching\n");
        std::fflush(stdout);
      },
      nullptr, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
