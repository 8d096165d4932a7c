#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher for tray tests, on the session bus.

It takes the name org.kde.StatusNotifierWatcher, claims a host is there,
and for each item that registers prints one JSON line on stdout:
{"title": ..., "tooltip": ..., "menu": [labels of the top-level menu items]},
read through the item's properties and its dbusmenu layout. With --click
LABEL it then sends the dbusmenu "clicked" event to the menu entry of that
label. Prints "watcher ready" once the name is owned.

Later actions come as lines on the named pipe given by --actions, each
answered by a line "done <action>" on stdout:
  click LABEL          the dbusmenu "clicked" event on that menu entry
  secondary-activate   the item's SecondaryActivate (a middle click)
"""
import argparse
import json
import os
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
    parser.add_argument("--actions", default="")
    options = parser.parse_args()

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = []
    known = {}  # the last inspected item: connection, service, paths, entries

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
        try:
            tooltip = get_property(connection, service, path, "ToolTip")
        except GLib.Error:
            tooltip = None
        # ToolTip is (icon name, icon pixmaps, title, description); only the title is reported.
        tooltip_title = tooltip[2] if tooltip else None
        known.update(connection=connection, service=service, path=path, menu_path=menu_path, entries=entries)
        print(json.dumps({"title": title, "tooltip": tooltip_title, "menu": [label for _, label in entries]}),
              flush=True)
        if options.click:
            click(options.click)
        return False

    def click(label):
        for item_id, entry_label in known["entries"]:
            if entry_label == label:
                known["connection"].call_sync(known["service"], known["menu_path"], "com.canonical.dbusmenu", "Event",
                                              GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)),
                                              None, Gio.DBusCallFlags.NONE, 5000, None)

    def item_call(method):
        known["connection"].call_sync(known["service"], known["path"], "org.kde.StatusNotifierItem", method,
                                      GLib.Variant("(ii)", (0, 0)), None, Gio.DBusCallFlags.NONE, 5000, None)

    def on_action_line(line):
        action, _, argument = line.strip().partition(" ")
        if not action:
            return
        if not known:
            print("no item yet for " + action, flush=True)
            return
        try:
            if action == "click":
                click(argument)
            elif action == "secondary-activate":
                item_call("SecondaryActivate")
            else:
                print("unknown action " + action, flush=True)
                return
            print("done " + line.strip(), flush=True)
        except GLib.Error as error:
            print("failed " + line.strip() + ": " + error.message, flush=True)

    if options.actions:
        # Opened read-write so the pipe never reports an end while no writer is open.
        fd = os.open(options.actions, os.O_RDWR | os.O_NONBLOCK)
        pending = [b""]

        def on_readable(*_):
            pending[0] += os.read(fd, 4096)
            while b"\n" in pending[0]:
                line, pending[0] = pending[0].split(b"\n", 1)
                on_action_line(line.decode())
            return True

        GLib.io_add_watch(fd, GLib.PRIORITY_DEFAULT, GLib.IO_IN, on_readable)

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
