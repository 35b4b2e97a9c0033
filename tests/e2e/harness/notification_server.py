"""A notification server for tests: it owns org.freedesktop.Notifications on a session bus,
records every Notify call with the time it arrived, and emits ActionInvoked and
NotificationClosed the way a desktop's server does when the user clicks.

Needs only python3-gi. The server runs its own GLib main loop on a thread, so the test's thread
may block and poll freely:

    with NotificationServer(address) as server:       # address: None for DBUS_SESSION_BUS_ADDRESS
        shown = server.wait_for_notification(lambda n: n.summary == "Door open")
        server.invoke_action(shown.id, "default")
        server.close(shown.id)

stop() gives the name up (the server "vanishes"); start() on a new instance brings one back.
"""

import threading
import time
from dataclasses import dataclass, field

from gi.repository import Gio, GLib

from .bus_service import BusService

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"

_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""

CLOSED_EXPIRED, CLOSED_DISMISSED, CLOSED_BY_CALL = 1, 2, 3


def _hints(variant):
    """The a{sv} hints as a dict of plain values. Image data keeps its pixels as bytes: unpacking
    them into a list of numbers would cost the server more than the whole rest of the call."""
    hints = {}
    for index in range(variant.n_children()):
        entry = variant.get_child_value(index)
        key = entry.get_child_value(0).get_string()
        value = entry.get_child_value(1).get_variant()
        if value.get_type_string() == "(iiibiiay)":
            fields = [value.get_child_value(i).unpack() for i in range(6)]
            hints[key] = (*fields, value.get_child_value(6).get_data_as_bytes().get_data())
        else:
            hints[key] = value.unpack()
    return hints


def _hint_types(variant):
    """The D-Bus type of each hint's value, by name: a server reads the urgency only as a byte."""
    types = {}
    for index in range(variant.n_children()):
        entry = variant.get_child_value(index)
        types[entry.get_child_value(0).get_string()] = \
            entry.get_child_value(1).get_variant().get_type_string()
    return types


class ServerTimeout(AssertionError):
    """A wait of the server ran out; an AssertionError so unittest reports it as a failure."""


@dataclass(frozen=True)
class Notification:
    """One Notify call as the server received it."""
    id: int
    sender: str
    app_name: str
    replaces_id: int
    app_icon: str
    summary: str
    body: str
    actions: tuple      # (key, label) pairs, in order
    hints: dict         # unpacked values
    expire_timeout: int
    time: float         # time.monotonic() when it arrived
    wall_time: float    # time.time() when it arrived, to compare with times taken elsewhere
    hint_types: dict = field(default_factory=dict)  # the D-Bus type of each hint, by name

    @property
    def action_keys(self):
        return [key for key, _ in self.actions]

    @property
    def buttons(self):
        """The actions other than the body's "default"."""
        return [(key, label) for key, label in self.actions if key != "default"]


class NotificationServer(BusService):
    THREAD_NAME = "notification-server"
    TIMEOUT_ERROR = ServerTimeout
    DESCRIPTION = "the notification server"

    # What GetCapabilities answers; a server that renders markup in bodies adds "body-markup".
    PLAIN_CAPABILITIES = ("actions", "body", "sound")

    def __init__(self, address=None, first_id=1, capabilities=PLAIN_CAPABILITIES):
        super().__init__(address)
        self.capabilities = list(capabilities)
        self._lock = threading.Condition()
        self._notifications = []
        self._closed_by_call = []
        self._next_id = first_id

    # What the test reads.

    @property
    def notifications(self):
        with self._lock:
            return list(self._notifications)

    @property
    def closed_by_call(self):
        with self._lock:
            return list(self._closed_by_call)

    def wait_for_notification(self, predicate=None, timeout=10.0):
        """Waits for a notification that satisfies `predicate` (any, if none) and returns it."""
        def match():
            return next((n for n in self._notifications if predicate is None or predicate(n)),
                        None)
        return self._wait(match, timeout, "a notification")

    def wait_for_count(self, count, timeout=10.0):
        return self._wait(lambda: self._notifications if len(self._notifications) >= count
                          else None, timeout, f"{count} notifications")

    def wait_for_close_call(self, notification_id, timeout=10.0):
        return self._wait(lambda: notification_id in self._closed_by_call, timeout,
                          f"CloseNotification({notification_id})")

    # What the user does.

    def invoke_action(self, notification_id, key):
        self._emit("ActionInvoked", GLib.Variant("(us)", (notification_id, key)))

    def close(self, notification_id, reason=CLOSED_DISMISSED):
        self._emit("NotificationClosed", GLib.Variant("(uu)", (notification_id, reason)))

    # The server's thread.

    def _wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ServerTimeout(f"timed out after {timeout:.1f}s waiting for {what}")
                self._lock.wait(left)

    def _emit(self, member, parameters):
        self._invoke(lambda: self.connection.emit_signal(None, PATH, INTERFACE, member,
                                                         parameters))

    def _register(self, connection):
        interface = Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0]
        connection.register_object(PATH, interface, self._on_method_call, None, None)
        self._request_name(NAME)

    def _on_method_call(self, connection, sender, path, interface, method, parameters,
                        invocation):
        if method == "Notify":
            received, received_wall = time.monotonic(), time.time()
            app_name, replaces_id, app_icon, summary, body, actions = (
                parameters.get_child_value(i).unpack() for i in range(6))
            hints = _hints(parameters.get_child_value(6))
            hint_types = _hint_types(parameters.get_child_value(6))
            expire = parameters.get_child_value(7).unpack()
            with self._lock:
                notification_id = replaces_id or self._next_id
                if not replaces_id:
                    self._next_id += 1
                pairs = tuple(zip(actions[0::2], actions[1::2]))
                self._notifications.append(Notification(
                    notification_id, sender, app_name, replaces_id, app_icon, summary, body,
                    pairs, hints, expire, received, received_wall, hint_types))
                self._lock.notify_all()
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        elif method == "CloseNotification":
            notification_id = parameters.unpack()[0]
            with self._lock:
                self._closed_by_call.append(notification_id)
                self._lock.notify_all()
            invocation.return_value(None)
            connection.emit_signal(None, PATH, INTERFACE, "NotificationClosed",
                                   GLib.Variant("(uu)", (notification_id, CLOSED_BY_CALL)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test-server", "parvell", "1", "1.2")))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
