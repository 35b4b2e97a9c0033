"""The life of a test service on a D-Bus bus: its own connection on a thread of its own with a
GLib main loop, a well-known name it takes (and gives up when stopped), and calls run on that
thread. NotificationServer, SniWatcher and SettingsPortal are such services.

A subclass sets THREAD_NAME, TIMEOUT_ERROR and DESCRIPTION, and registers what it serves in
_register(connection), on the service's thread.
"""

import os
import threading

from gi.repository import Gio, GLib

CALL_TIMEOUT_MS = 5000


class BusService:
    THREAD_NAME = "bus-service"
    TIMEOUT_ERROR = TimeoutError
    DESCRIPTION = "the bus service"

    def __init__(self, address=None):
        self.address = address or os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        if not self.address:
            raise RuntimeError("no session bus address")
        self._context = None
        self._loop = None
        self._thread = None
        self._startup_error = None
        self.connection = None

    # Life cycle.

    def start(self, timeout=10.0):
        ready = threading.Event()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._thread = threading.Thread(target=self._run, args=(ready,), daemon=True,
                                        name=self.THREAD_NAME)
        self._thread.start()
        if not ready.wait(timeout):
            raise self.TIMEOUT_ERROR(f"{self.DESCRIPTION} did not start")
        if self._startup_error is not None:
            self._thread.join()
            raise RuntimeError(f"{self.DESCRIPTION} could not start: {self._startup_error}")
        return self

    def stop(self):
        """Closes the service's connection, which gives up its name."""
        if self._thread is None:
            return
        self._invoke(self._shutdown)
        self._thread.join(10)
        self._thread = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # For subclasses.

    def _register(self, connection):
        raise NotImplementedError

    def _request_name(self, name):
        """Takes `name` on the bus, or fails when another connection has it."""
        do_not_queue = 4
        reply = self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (name, do_not_queue)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()
        if reply[0] != 1:
            raise RuntimeError(f"{name} is owned by someone else")

    def _invoke(self, function):
        """Runs `function` on the service's thread and waits until it has run."""
        done = threading.Event()

        def run(*_):
            try:
                function()
            finally:
                done.set()
            return GLib.SOURCE_REMOVE
        source = GLib.idle_source_new()
        source.set_callback(run)
        source.attach(self._context)
        if not done.wait(10):
            raise self.TIMEOUT_ERROR(f"{self.DESCRIPTION}'s thread did not answer")

    # The service's thread.

    def _run(self, ready):
        self._context.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self.connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None,
                                                                      None)
            self._register(self.connection)
        except Exception as error:  # noqa: BLE001 - reported to start()
            self._startup_error = error
            ready.set()
            self._context.pop_thread_default()
            return
        ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    def _shutdown(self):
        try:
            self.connection.close_sync(None)
        except GLib.Error as error:
            # A bus that was restarted has closed the connection already.
            if not error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CLOSED):
                raise
        finally:
            self._loop.quit()
