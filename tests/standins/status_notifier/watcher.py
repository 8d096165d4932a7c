#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher for tray tests, on the session bus.

It takes the name org.kde.StatusNotifierWatcher, claims a host is there,
and for each item that registers prints one JSON line on stdout:
{"title": ..., "menu": [labels of the top-level menu items]}, read through the
item's properties and its dbusmenu layout. With --click LABEL it then sends
the dbusmenu "clicked" event to the item of that label.
Prints "watcher ready" once the name is owned.
"""
import argparse
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--click", default="")
    options = parser.parse_args()

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = []

    def get_property(connection, service, path, name):
        reply = connection.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                                     GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def inspect(connection, service, path):
        title = get_property(connection, service, path, "Title")
        menu_path = get_property(connection, service, path, "Menu")
        layout = connection.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])), None,
                                      Gio.DBusCallFlags.NONE, 5000, None).unpack()
        entries = []
        for child in layout[1][2]:
            item_id, props, _ = child
            if props.get("visible", True) and props.get("type", "standard") != "separator":
                entries.append((item_id, props.get("label", "")))
        print(json.dumps({"title": title, "menu": [label for _, label in entries]}), flush=True)
        for item_id, label in entries:
            if options.click and label == options.click:
                connection.call_sync(service, menu_path, "com.canonical.dbusmenu", "Event",
                                     GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)),
                                     None, Gio.DBusCallFlags.NONE, 5000, None)
        return False

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            given = params.unpack()[0]
            service, item_path = (sender, given) if given.startswith("/") else (given, "/StatusNotifierItem")
            items.append(service + item_path)
            invocation.return_value(None)
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + item_path,)))
            GLib.idle_add(inspect, connection, service, item_path)
        else:
            invocation.return_value(None)

    def on_get(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", info.interfaces[0], on_call, on_get, None)

    def on_acquired(*_):
        print("watcher ready", flush=True)

    def on_lost(*_):
        print("watcher could not own its name", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   on_acquired, on_lost)
    loop.run()


if __name__ == "__main__":
    main()
