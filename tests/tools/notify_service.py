#!/usr/bin/python3
# A desktop notification service for the test session bus: owns org.freedesktop.Notifications,
# writes every Notify call as one JSON line to the file given, and prints "ready" once the name
# is taken. A line "click ID" on standard input invokes the default action of that notification.
import json
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
<arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/><arg direction="in" type="a{sv}"/>
<arg direction="in" type="i"/><arg direction="out" type="u"/></method>
<method name="CloseNotification"><arg direction="in" type="u"/></method>
<method name="GetCapabilities"><arg direction="out" type="as"/></method>
<method name="GetServerInformation"><arg direction="out" type="s"/><arg direction="out" type="s"/>
<arg direction="out" type="s"/><arg direction="out" type="s"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""

log = open(sys.argv[1], "a", encoding="utf-8")
state = {"next": 0, "bus": None}
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"


def call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        state["next"] += 1
        nid = replaces or state["next"]
        log.write(json.dumps({"id": nid, "app": app, "summary": summary, "body": body, "actions": actions}, ensure_ascii=False) + "\n")
        log.flush()
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("tavi-test", "tavi", "1", "1.2")))


def acquired(conn, name):
    print("ready", flush=True)


def bus_ready(conn, name):
    state["bus"] = conn
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object(PATH, node.interfaces[0], call, None, None)


def command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    parts = line.split()
    if len(parts) == 2 and parts[0] == "click" and state["bus"]:
        state["bus"].emit_signal(None, PATH, IFACE, "ActionInvoked", GLib.Variant("(us)", (int(parts[1]), "default")))
    return True


Gio.bus_own_name(Gio.BusType.SESSION, IFACE, Gio.BusNameOwnerFlags.NONE, bus_ready, acquired, lambda *a: sys.exit(1))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, command)
loop = GLib.MainLoop()
loop.run()
