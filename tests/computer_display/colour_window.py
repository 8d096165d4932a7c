"""A GTK window of one colour: colour_window.py TITLE WM_CLASS X Y RRGGBB."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

title, wm_class, x, y, colour = sys.argv[1:6]
window = Gtk.Window(title=title)
window.set_wmclass(wm_class, wm_class)
window.set_default_size(320, 200)
window.move(int(x), int(y))
style = Gtk.CssProvider()
style.load_from_data(("window { background-color: #%s; }" % colour).encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), style, Gtk.STYLE_PROVIDER_PRIORITY_USER)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
