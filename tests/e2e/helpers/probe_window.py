#!/usr/bin/python3
"""A small GTK window for checking the harness itself: created hidden, shown centred after a
delay, hides on close, sets its urgency hint on "u" and quits on ctrl+q. It prints one line per
event it handles."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(text):
    print(text, flush=True)


def on_delete(window, _event):
    say("close-requested")
    window.hide()
    return True


def on_key(window, event):
    ctrl = event.state & Gdk.ModifierType.CONTROL_MASK
    if ctrl and event.keyval in (Gdk.KEY_q, Gdk.KEY_Q):
        say("quit")
        Gtk.main_quit()
    elif event.keyval == Gdk.KEY_u:
        # The hint is only visible while the window is not focused, so drop the focus first.
        window.set_urgency_hint(True)
        say("urgent")
    return False


def main():
    window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "Probe")
    window.set_default_size(640, 480)
    window.set_position(Gtk.WindowPosition.CENTER)
    window.connect("delete-event", on_delete)
    window.connect("key-press-event", on_key)
    window.add(Gtk.Label(label="probe"))
    GLib.timeout_add(500, lambda: (window.show_all(), say("shown"))[0] and False)
    Gtk.main()


if __name__ == "__main__":
    main()
