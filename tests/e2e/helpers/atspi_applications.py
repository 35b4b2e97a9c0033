"""Prints the applications that the AT-SPI registry of the session bus knows, as screen readers
see them: one JSON object a line with the process id and the application's accessible name.
Run with the session's DBUS_SESSION_BUS_ADDRESS."""

import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

desktop = Atspi.get_desktop(0)
for index in range(desktop.get_child_count()):
    application = desktop.get_child_at_index(index)
    if application is None:
        continue
    try:
        print(json.dumps({"pid": application.get_process_id(), "name": application.get_name()}))
    except Exception as error:  # noqa: BLE001 - an application that went away meanwhile
        print(json.dumps({"pid": None, "name": None, "error": str(error)}))
