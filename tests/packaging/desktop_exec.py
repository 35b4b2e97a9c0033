"""Prints the program that a desktop entry's Exec line starts, read as GLib reads it: the value
unescaped as a string, then split as a command line."""
import sys

from gi.repository import GLib

entry = GLib.KeyFile()
entry.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
print(GLib.shell_parse_argv(entry.get_string("Desktop Entry", "Exec"))[1][0])
