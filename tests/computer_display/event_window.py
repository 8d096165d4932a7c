"""A GTK window that prints what reaches it, one line each, flushed.

event_window.py TITLE X Y WIDTH HEIGHT [--password]
  "mapped"                  once the window is shown
  "press BUTTON X Y"        a button press, window coordinates
  "release BUTTON"          a button release
  "scroll up|down|left|right"
  "text TEXT"               the first entry's text after each change
  "secret TEXT"             the password entry's text after each change (--password)
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

title, x, y, width, height = sys.argv[1:6]
with_password = "--password" in sys.argv[6:]


def say(line):
    print(line, flush=True)


window = Gtk.Window(title=title)
window.set_default_size(int(width), int(height))
window.move(int(x), int(y))
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK |
                  Gdk.EventMask.SCROLL_MASK)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
window.add(box)
if with_password:
    entry = Gtk.Entry()
    entry.connect("changed", lambda e: say("text " + e.get_text()))
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.connect("changed", lambda e: say("secret " + e.get_text()))
    box.pack_start(entry, False, False, 0)
    box.pack_start(secret, False, False, 0)
area = Gtk.EventBox()
area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK | Gdk.EventMask.SCROLL_MASK)
box.pack_start(area, True, True, 0)

names = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down",
         Gdk.ScrollDirection.LEFT: "left", Gdk.ScrollDirection.RIGHT: "right"}


def on_press(_widget, event):
    if event.type == Gdk.EventType.BUTTON_PRESS:
        say("press %d %d %d" % (event.button, int(event.x), int(event.y)))
    return False


def on_scroll(_widget, event):
    if event.direction in names:
        say("scroll " + names[event.direction])
    return True


area.connect("button-press-event", on_press)
area.connect("button-release-event", lambda w, e: say("release %d" % e.button) or False)
area.connect("scroll-event", on_scroll)
window.connect("map-event", lambda *a: say("mapped") or False)
window.connect("destroy", Gtk.main_quit)
window.show_all()
if with_password:
    entry.grab_focus()
Gtk.main()
