"""Checks on the program's window shared by the tray and single-instance tests: whether it is at
the front, whether a condition keeps holding, and which X clients create windows."""

import sys
import time
from pathlib import Path

from Xlib import X, Xatom, display as xdisplay, error as xerror

from .waiting import wait_for

HERE = Path(__file__).resolve().parent.parent
PROBE = HERE / "helpers" / "probe_window.py"
OTHER_TITLE = "Other application"


def open_other_window(case):
    """Starts a small GTK window of another program on top of everything and waits until it has
    the focus. Answers its WindowInfo."""
    other = case.launch([PROBE, OTHER_TITLE], binary=sys.executable)
    window = case.screen.find_window(pid=other.pid, title=OTHER_TITLE,
                                     predicate=lambda w: w.viewable, timeout=15,
                                     what="the other program's window")
    wait_for(lambda: case.screen.focused_window() == window.id, 10,
             what="the other program's window to take the focus")
    return window


def stacking(screen_name):
    """The managed windows from bottom to top, as the window manager lists them."""
    connection = xdisplay.Display(screen_name)
    try:
        root = connection.screen().root
        prop = root.get_full_property(connection.intern_atom("_NET_CLIENT_LIST_STACKING"),
                                      Xatom.WINDOW)
        return [int(w) for w in prop.value] if prop is not None else []
    finally:
        connection.close()


def at_front(case, window_id):
    """The window is mapped, not minimized, on top of the stack and holds the focus."""
    info = case.screen.info(window_id)
    return (info.viewable and not info.iconic and "HIDDEN" not in info.states
            and case.screen.focused_window() == window_id
            and case.screen.active_window() == window_id
            and stacking(case.screen.name)[-1:] == [window_id])


def wait_at_front(case, window_id, timeout=10.0, what="the window to come to the front"):
    return wait_for(lambda: at_front(case, window_id), timeout, what=what)


def assert_keeps(case, predicate, seconds, what):
    """Fails as soon as `predicate` stops holding within `seconds`: for what must not happen."""
    deadline = time.monotonic() + seconds
    while True:
        case.assertTrue(predicate(), f"no longer true: {what}")
        if time.monotonic() >= deadline:
            return
        time.sleep(0.05)


class WindowCreations:
    """Watches the X server for windows created by clients that had no window when it started.

    An X client's resource ids share the client's resource base, so the base of a created
    window tells which connection made it. GTK creates a window as soon as it opens the display,
    so a program that never opens the display leaves no window of a new client behind.
    """

    def __init__(self, screen_name):
        self._display = xdisplay.Display(screen_name)
        self._mask = self._display.display.info.resource_id_mask
        root = self._display.screen().root
        self._known = {self._base(w.id) for w in self._tree(root)} | {self._base(root.id)}
        self._known.add(self._display.display.info.resource_id_base)
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._display.sync()
        self._created = []

    def _base(self, window_id):
        return window_id & ~self._mask

    @staticmethod
    def _tree(root):
        found, pending = [], [root]
        while pending:
            try:
                children = pending.pop().query_tree().children
            except xerror.XError:
                continue
            found.extend(children)
            pending.extend(children)
        return found

    def by_new_clients(self):
        """The top-level windows created since the start by clients unknown then, each as its id
        and what could be read of it (its class and pid, if it still exists)."""
        self._display.sync()
        while self._display.pending_events():
            event = self._display.next_event()
            if event.type == X.CreateNotify and self._base(event.window.id) not in self._known:
                self._created.append(self._describe(event.window))
        return list(self._created)

    def _describe(self, window):
        try:
            pid = window.get_full_property(self._display.intern_atom("_NET_WM_PID"),
                                           Xatom.CARDINAL)
            return (hex(window.id), window.get_wm_class(), list(pid.value) if pid else None)
        except xerror.XError:
            return (hex(window.id), "destroyed")

    def close(self):
        self._display.close()
