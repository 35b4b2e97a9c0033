"""The settings portal of a desktop session, for tests: it owns org.freedesktop.portal.Desktop on
a session bus and answers org.freedesktop.portal.Settings with no settings at all, as a desktop
whose portal has nothing to say does. A Wayland session has one; toolkits in a sandboxed process
read their settings from it.

    portal = SettingsPortal(address).start()
    ...
    portal.stop()
"""

from gi.repository import Gio, GLib

from .bus_service import BusService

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


class SettingsPortal(BusService):
    THREAD_NAME = "settings-portal"
    DESCRIPTION = "the settings portal"

    def _register(self, connection):
        interface = Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0]
        connection.register_object(PATH, interface, self._on_call, self._on_get, None)
        self._request_name(NAME)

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
