#!/usr/bin/python3
"""A bare WebKitGTK window titled "Parvell" that loads one URL (default: the web application).
It stands in for the program where the harness or the demo is checked on its own."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402


def main():
    url = sys.argv[1] if len(sys.argv) > 1 else "https://app.parvell.localhost/"
    window = Gtk.Window(title="Parvell")
    window.set_default_size(1280, 820)
    window.set_position(Gtk.WindowPosition.CENTER)
    view = WebKit2.WebView()
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    window.connect("key-press-event", lambda _w, e: (e.keyval == ord("q") and e.state & 4
                                                     and Gtk.main_quit()) or False)
    view.load_uri(url)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
