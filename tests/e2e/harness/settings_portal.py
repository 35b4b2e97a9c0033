"""The settings portal of a desktop session, for tests: it owns org.freedesktop.portal.Desktop on
a session bus and answers org.freedesktop.portal.Settings with no settings at all, as a desktop
whose portal has nothing to say does. A Wayland session has one; toolkits in a sandboxed process
read their settings from it.

    portal = SettingsPortal(address).start()
    ...
    portal.stop()
"""

import threading

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"

_XML = """<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg name="namespaces" type="as" direction="in"/>
      <arg name="value" type="a{sa{sv}}" direction="out"/>
    </method>
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s"/><arg type="s"/><arg type="v"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""


class SettingsPortal:
    def __init__(self, address):
        self.address = address
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._thread = None
        self._ready = threading.Event()
        self._error = None
        self._connection = None

    def start(self):
        self._thread = threading.Thread(target=self._run, daemon=True, name="settings-portal")
        self._thread.start()
        if not self._ready.wait(10) or self._error is not None:
            raise RuntimeError(f"the settings portal did not start: {self._error}")
        return self

    def stop(self):
        if self._thread is None:
            return
        source = GLib.idle_source_new()
        source.set_callback(lambda *_: self._shutdown())
        source.attach(self._context)
        self._thread.join(10)
        self._thread = None

    def _shutdown(self):
        try:
            self._connection.close_sync(None)
        except GLib.Error:
            pass  # a bus that went away has closed it already
        self._loop.quit()
        return GLib.SOURCE_REMOVE

    def _run(self):
        self._context.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None,
                                                                        None)
            interface = Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0]
            self._connection.register_object(PATH, interface, self._on_call, self._on_get, None)
            reply = self._connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                Gio.DBusCallFlags.NONE, 5000, None).unpack()
            if reply[0] != 1:
                raise RuntimeError(f"{NAME} is owned by someone else")
        except Exception as error:  # noqa: BLE001 - reported to start()
            self._error = error
            self._ready.set()
            self._context.pop_thread_default()
            return
        self._ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    @staticmethod
    def _on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "ReadAll":
            invocation.return_value(GLib.Variant("(a{sa{sv}})", ({},)))
        else:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         "Requested setting not found")

    @staticmethod
    def _on_get(connection, sender, path, interface, name):
        return GLib.Variant("u", 1) if name == "version" else None
