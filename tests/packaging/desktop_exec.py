"""Prints the program that a desktop entry's Exec line starts, read as a desktop reads it: the
value unescaped as a string, split as a command line, then "%%" (the only field code in our
entries) turned into "%". With --all before the entry, every argument, one a line."""
import sys

from gi.repository import GLib

entry = GLib.KeyFile()
entry.load_from_file(sys.argv[-1], GLib.KeyFileFlags.NONE)
argv = GLib.shell_parse_argv(entry.get_string("Desktop Entry", "Exec"))[1]
print("\n".join(a.replace("%%", "%") for a in (argv if "--all" in sys.argv[1:-1] else argv[:1])))
