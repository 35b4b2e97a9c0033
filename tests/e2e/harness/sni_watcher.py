"""A StatusNotifierWatcher for tests: it owns org.kde.StatusNotifierWatcher on a session bus,
records every item that registers and every signal that items send (their launcher entry's
too), and drives the items the way a tray host would (properties, Activate, ContextMenu, the D-Bus menu's GetLayout and Event).

Needs only python3-gi (Debian's /usr/bin/python3). The watcher runs its own GLib main loop on a
thread, so the test's thread may block, poll and call into the items freely:

    with SniWatcher(address) as watcher:           # address: None for DBUS_SESSION_BUS_ADDRESS
        item = watcher.wait_for_item(timeout=10)
        assert item.get("ToolTip")[2] == "Parvell"
        item.activate(0, 0)
        entries = item.menu_entries()               # [MenuEntry(id=1, label="Open Parvell", ...)]
        item.menu_click(entries[0].id)
        item.wait_for_signal("NewToolTip")

The module has no imports from the rest of the harness, so it can also be loaded on its own.
"""

import threading
import time
from dataclasses import dataclass, field

from gi.repository import Gio, GLib

from .bus_service import CALL_TIMEOUT_MS, BusService

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_DEFAULT_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
# What docks and task managers read of an application's entry: its count and urgency.
LAUNCHER_INTERFACE = "com.canonical.Unity.LauncherEntry"

_WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    {host_property}
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""
_HOST_PROPERTY_XML = '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'


class WatcherTimeout(AssertionError):
    """A wait of the watcher ran out; an AssertionError so unittest reports it as a failure."""


def _wait(condition, predicate, timeout, what):
    # Called with the condition held.
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        left = deadline - time.monotonic()
        if left <= 0:
            raise WatcherTimeout(f"timed out after {timeout:.1f}s waiting for {what}")
        condition.wait(left)


@dataclass(frozen=True)
class Signal:
    """One signal that an item's connection sent, as the watcher received it."""
    sender: str       # unique bus name
    path: str
    interface: str
    member: str
    args: tuple
    time: float


@dataclass
class MenuEntry:
    """One node of a D-Bus menu layout."""
    id: int
    properties: dict
    children: list = field(default_factory=list)

    @property
    def label(self):
        return self.properties.get("label")

    @property
    def type(self):
        return self.properties.get("type", "standard")

    @property
    def enabled(self):
        return self.properties.get("enabled", True)


def _menu_entry(node):
    item_id, properties, children = node
    return MenuEntry(item_id, dict(properties), [_menu_entry(child) for child in children])


class SniItem:
    """A registered item, seen from the watcher's connection."""

    def __init__(self, watcher, service, bus_name, unique_name, path):
        self._watcher = watcher
        self.service = service          # the string the item registered with
        self.bus_name = bus_name        # the name it is reached under
        self.unique_name = unique_name  # its connection's unique name (the sender of its signals)
        self.path = path

    def __repr__(self):
        return f"SniItem({self.bus_name}{self.path})"

    # Properties and methods of org.kde.StatusNotifierItem.

    def get(self, name):
        reply = self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (ITEM_INTERFACE, name)))
        return reply[0]

    def get_all(self):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_INTERFACE,)))[0]

    def icon_pixmaps(self):
        """IconPixmap as a list of (width, height, bytes)."""
        return [(w, h, bytes(data)) for w, h, data in self.get("IconPixmap")]

    def tooltip_text(self):
        return self.get("ToolTip")[2]

    def activate(self, x=0, y=0):
        self._call(self.path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def secondary_activate(self, x=0, y=0):
        self._call(self.path, ITEM_INTERFACE, "SecondaryActivate", GLib.Variant("(ii)", (x, y)))

    def context_menu(self, x=0, y=0):
        self._call(self.path, ITEM_INTERFACE, "ContextMenu", GLib.Variant("(ii)", (x, y)))

    def scroll(self, delta, orientation="vertical"):
        self._call(self.path, ITEM_INTERFACE, "Scroll",
                   GLib.Variant("(is)", (delta, orientation)))

    # The menu behind the Menu property (com.canonical.dbusmenu).

    def menu_path(self):
        return self.get("Menu")

    def menu_layout(self):
        """The whole menu as a MenuEntry tree rooted at id 0."""
        revision, root = self._call(self.menu_path(), MENU_INTERFACE, "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])))
        return _menu_entry(root)

    def menu_entries(self):
        """The top-level entries of the menu, in order."""
        return self.menu_layout().children

    def menu_event(self, item_id, event_id, data=None, timestamp=0):
        data = data if data is not None else GLib.Variant("i", 0)
        self._call(self.menu_path(), MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (item_id, event_id, data, timestamp)))

    def menu_click(self, item_id):
        """What a host sends when the user chooses an entry: AboutToShow on the root, then the
        "clicked" event on the entry."""
        self._call(self.menu_path(), MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (0,)))
        self.menu_event(item_id, "clicked")

    # Signals sent by the item's connection.

    def signals(self, member=None, interface=None):
        return self._watcher.signals(self.unique_name, member, interface)

    def wait_for_signal(self, member, count=1, timeout=10.0, interface=None):
        """Waits until the item has sent `member` at least `count` times; returns those signals."""
        return self._watcher.wait_for_signals(self.unique_name, member, count, timeout, interface)

    def launcher_updates(self):
        """The launcher entry's Update signals from the item's connection, as (app_uri,
        properties) pairs in order."""
        return [s.args for s in self.signals("Update", LAUNCHER_INTERFACE)]

    def query_launcher(self, path):
        """The launcher entry's Query answer at `path`: (app_uri, properties)."""
        return self._call(path, LAUNCHER_INTERFACE, "Query", None)

    def query_launcher_types(self, path):
        """The D-Bus type of each property of the launcher entry's Query answer at `path`, by
        name: a dock reads the count only as an int64 and count-visible as a boolean."""
        reply = self._watcher.connection.call_sync(
            self.bus_name, path, LAUNCHER_INTERFACE, "Query", None, None, Gio.DBusCallFlags.NONE,
            CALL_TIMEOUT_MS, None)
        properties = reply.get_child_value(1)
        return {properties.get_child_value(i).get_child_value(0).get_string():
                properties.get_child_value(i).get_child_value(1).get_variant().get_type_string()
                for i in range(properties.n_children())}

    def _call(self, path, interface, method, parameters):
        return self._watcher.connection.call_sync(
            self.bus_name, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE,
            CALL_TIMEOUT_MS, None).unpack()


class SniWatcher(BusService):
    """org.kde.StatusNotifierWatcher on the bus at `address` (default: the session bus).

    host_registered: the value of IsStatusNotifierHostRegistered; set_host_registered() changes
    it later and emits the watcher's host signals.
    host_property: False leaves IsStatusNotifierHostRegistered out, as some watchers do.
    """

    THREAD_NAME = "sni-watcher"
    TIMEOUT_ERROR = WatcherTimeout
    DESCRIPTION = "the watcher"

    def __init__(self, address=None, host_registered=True, host_property=True):
        super().__init__(address)
        self._host_registered = host_registered
        self._host_property = host_property
        self._lock = threading.Condition()
        self._items = []             # SniItem, in order of registration, still present
        self._registrations = []     # every SniItem ever registered, repeats included
        self._unregistered = []      # SniItem whose name left the bus
        self._signals = []
        self._property_reads = []   # (sender, property name) of every Get on the watcher

    # What the test reads.

    @property
    def items(self):
        with self._lock:
            return list(self._items)

    def published(self):
        """The items that are still published, by id. An item registered by its path on a
        connection that publishes others too (a page's icon beside the program's) stays listed in
        `items` after it is gone, as a watcher keeps it until the connection goes."""
        found = {}
        for item in self.items:
            try:
                found[item.get("Id")] = item
            except GLib.Error:  # the object is no longer there
                pass
        return found

    @property
    def registrations(self):
        with self._lock:
            return list(self._registrations)

    @property
    def unregistered(self):
        with self._lock:
            return list(self._unregistered)

    def wait_for_item(self, timeout=10.0, bus_name=None):
        """Waits for an item (with this bus name, if given) to be registered and returns it."""
        def match():
            for item in self._items:
                if bus_name is None or bus_name in (item.bus_name, item.service):
                    return item
            return None
        with self._lock:
            return _wait(self._lock, match, timeout, f"an item {bus_name or ''} to register")

    def wait_for_unregistered(self, item, timeout=10.0):
        with self._lock:
            return _wait(self._lock, lambda: item in self._unregistered, timeout,
                         f"{item} to leave the bus")

    def signals(self, sender=None, member=None, interface=None):
        with self._lock:
            return [s for s in self._signals
                    if (sender is None or s.sender == sender)
                    and (member is None or s.member == member)
                    and (interface is None or s.interface == interface)]

    def wait_for_signals(self, sender, member, count=1, timeout=10.0, interface=None):
        def enough():
            found = [s for s in self._signals
                     if s.sender == sender and s.member == member
                     and (interface is None or s.interface == interface)]
            return found if len(found) >= count else None
        with self._lock:
            return _wait(self._lock, enough, timeout, f"{count} {member} signal(s) from {sender}")

    def property_reads(self, name=None):
        """The senders that read the watcher's properties, as (sender, name) pairs."""
        with self._lock:
            return [r for r in self._property_reads if name is None or r[1] == name]

    def wait_for_property_read(self, name, sender=None, timeout=10.0):
        def match():
            return any(n == name and (sender is None or s == sender)
                       for s, n in self._property_reads)
        with self._lock:
            return _wait(self._lock, match, timeout, f"a read of {name}")

    def set_host_registered(self, registered):
        """Changes IsStatusNotifierHostRegistered and announces the change as a watcher does."""
        def change():
            self._host_registered = registered
            member = "StatusNotifierHostRegistered" if registered else \
                "StatusNotifierHostUnregistered"
            self.connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE, member, None)
        self._invoke(change)

    # The watcher's thread.

    def _register(self, connection):
        xml = _WATCHER_XML.format(host_property=_HOST_PROPERTY_XML if self._host_property else "")
        interface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        connection.register_object(WATCHER_PATH, interface, self._on_method_call,
                                   self._on_get_property, None)
        # Items broadcast their signals; the watcher takes every signal on the bus (the bus's own
        # NameOwnerChanged included) and sorts them when it reads them.
        connection.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE,
                                    self._on_signal)
        self._request_name(WATCHER_NAME)

    def _owner_of(self, name):
        return self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(s)"),
            Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()[0]

    def _on_method_call(self, connection, sender, path, interface, method, parameters,
                        invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            if service.startswith("/"):
                bus_name, item_path = sender, service
            else:
                bus_name, item_path = service, ITEM_DEFAULT_PATH
            try:
                owner = self._owner_of(bus_name)
            except GLib.Error as error:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             f"{bus_name} has no owner: {error.message}")
                return
            # Like a careful watcher: a name is only accepted from the connection that owns it.
            if owner != sender:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             f"{bus_name} is not owned by {sender}")
                return
            item = SniItem(self, service, bus_name, owner, item_path)
            with self._lock:
                # An item is its connection's name and its object path: one connection may
                # publish several items, each registered by its own path.
                self._items = [i for i in self._items
                               if (i.bus_name, i.path) != (bus_name, item_path)]
                self._items.append(item)
                self._registrations.append(item)
                self._lock.notify_all()
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE,
                                   "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (bus_name + item_path,)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
            self._host_registered = True
            connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE,
                                   "StatusNotifierHostRegistered", None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_get_property(self, connection, sender, path, interface, name):
        with self._lock:
            self._property_reads.append((sender, name))
            self._lock.notify_all()
        if name == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [i.bus_name + i.path for i in self._items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self._host_registered)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _on_signal(self, connection, sender, path, interface, member, parameters):
        if interface == "org.freedesktop.DBus" and member == "NameOwnerChanged":
            name, old_owner, new_owner = parameters.unpack()
            if new_owner:
                return
            with self._lock:
                gone = [i for i in self._items if name in (i.bus_name, i.unique_name)]
                if not gone:
                    return
                self._items = [i for i in self._items if i not in gone]
                self._unregistered.extend(gone)
                self._lock.notify_all()
            for item in gone:
                connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE,
                                       "StatusNotifierItemUnregistered",
                                       GLib.Variant("(s)", (item.bus_name + item.path,)))
            return
        if interface not in (ITEM_INTERFACE, MENU_INTERFACE, LAUNCHER_INTERFACE):
            return
        args = tuple(parameters.unpack()) if parameters is not None else ()
        with self._lock:
            self._signals.append(Signal(sender, path, interface, member, args, time.monotonic()))
            self._lock.notify_all()
