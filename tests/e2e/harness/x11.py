"""Finding, reading and driving X11 windows: python-xlib for reads, xdotool/wmctrl for input.

Each Screen holds its own X connection; use it from one thread.
"""

import array
import subprocess
from collections import Counter
from dataclasses import dataclass

from Xlib import X, Xatom, Xutil, display as xdisplay, error as xerror

from .waiting import wait_for

URGENCY_HINT = 1 << 8


@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int

    @property
    def center(self):
        return (self.x + self.width / 2, self.y + self.height / 2)


@dataclass(frozen=True)
class WindowInfo:
    id: int
    title: str
    pid: int
    viewable: bool
    geometry: Geometry        # the client area, in root coordinates
    frame: Geometry           # with the window manager's decorations
    states: frozenset         # _NET_WM_STATE atoms, short names such as "MAXIMIZED_VERT"
    urgent: bool              # urgency hint in WM_HINTS, or DEMANDS_ATTENTION
    iconic: bool              # WM_STATE says iconified (minimized)

    @property
    def maximized(self):
        return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= self.states

    def centred_on(self, width, height):
        """Whether the window sits in the middle of a width x height screen. The client placed
        itself there; the window manager's frame shifts the client area by at most the size
        of the decorations."""
        dx = abs(self.geometry.center[0] - width / 2)
        dy = abs(self.geometry.center[1] - height / 2)
        return (dx <= max(1, self.frame.width - self.geometry.width)
                and dy <= max(1, self.frame.height - self.geometry.height))

    @property
    def hidden(self):
        """Not visible to the user: unmapped, or minimized."""
        return not self.viewable or self.iconic or "HIDDEN" in self.states


class Screen:
    def __init__(self, display_name, env):
        self.name = display_name
        self._env = env
        self._display = xdisplay.Display(display_name)
        self.root = self._display.screen().root
        self._atoms = {}

    def close(self):
        self._display.close()

    # Reading --------------------------------------------------------------------------------

    def _atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self._display.intern_atom(name)
        return self._atoms[name]

    def transient_for(self, window_id):
        """The window that `window_id` is transient for (WM_TRANSIENT_FOR), or None."""
        owner = self._display.create_resource_object("window", window_id).get_wm_transient_for()
        return owner.id if owner is not None else None

    def cardinals(self, window_id, name):
        """The window's property `name` as a list of CARDINALs (empty when it has none)."""
        window = self._display.create_resource_object("window", window_id)
        value = self._property(window, name, Xatom.CARDINAL)
        return [] if value is None else list(value)

    def _property(self, window, name, kind=X.AnyPropertyType):
        prop = window.get_full_property(self._atom(name), kind)
        return None if prop is None else prop.value

    def _title(self, window):
        value = self._property(window, "_NET_WM_NAME", self._atom("UTF8_STRING"))
        if value is None:
            value = self._property(window, "WM_NAME")
        if value is None:
            return ""
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def _all_windows(self):
        found, pending = [], [self.root]
        while pending:
            window = pending.pop()
            try:
                children = window.query_tree().children
            except xerror.XError:
                continue
            found.extend(children)
            pending.extend(children)
        return found

    def _frame_of(self, window):
        current = window
        while True:
            parent = current.query_tree().parent
            if parent is None or parent.id == self.root.id:
                return current
            current = parent

    def _geometry(self, window):
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return Geometry(-origin.x, -origin.y, geometry.width, geometry.height)

    def info(self, window):
        if isinstance(window, int):
            window = self._display.create_resource_object("window", window)
        pid = self._property(window, "_NET_WM_PID", Xatom.CARDINAL)
        states = self._property(window, "_NET_WM_STATE", Xatom.ATOM)
        state_names = frozenset(self._display.get_atom_name(a).replace("_NET_WM_STATE_", "")
                                for a in (states if states is not None else []))
        hints = window.get_wm_hints()
        wm_state = window.get_wm_state()
        return WindowInfo(
            id=window.id,
            title=self._title(window),
            pid=int(pid[0]) if pid is not None and len(pid) else 0,
            viewable=window.get_attributes().map_state == X.IsViewable,
            geometry=self._geometry(window),
            frame=self._geometry(self._frame_of(window)),
            states=state_names,
            urgent=bool(hints and hints.flags & URGENCY_HINT) or "DEMANDS_ATTENTION" in state_names,
            iconic=bool(wm_state and wm_state.state == Xutil.IconicState),
        )

    def wm_class(self, window_id):
        """The window's WM_CLASS as (instance, class), or None when it has none."""
        window = self._display.create_resource_object("window", window_id)
        return window.get_wm_class()

    def windows(self, pid=None, title=None):
        """Top-level client windows (those that carry a title or a pid) that match."""
        self._display.sync()
        result = []
        for window in self._all_windows():
            try:
                info = self.info(window)
            except xerror.XError:
                continue  # destroyed while we looked
            if not info.title and not info.pid:
                continue
            if pid is not None and info.pid != pid:
                continue
            if title is not None and info.title != title:
                continue
            result.append(info)
        return result

    def find_window(self, pid=None, title=None, predicate=None, timeout=10.0, what=None):
        """Waits for one window that matches and returns its WindowInfo."""
        def probe():
            for info in self.windows(pid, title):
                if predicate is None or predicate(info):
                    return info
            return None
        return wait_for(probe, timeout, what=what or f"a window (pid={pid}, title={title!r})")

    def wait_until(self, window_id, predicate, timeout=10.0, what="the window's state"):
        """Polls a window until predicate(info) holds; returns the info."""
        def probe():
            info = self.info(window_id)
            return info if predicate(info) else None
        return wait_for(probe, timeout, what=what)

    def focused_window(self):
        """The top-level window that holds the keyboard focus, or 0."""
        focus = self._display.get_input_focus().focus
        if isinstance(focus, int) or focus is None:
            return 0
        return self._client_of(focus)

    def active_window(self):
        value = self._property(self.root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
        return int(value[0]) if value is not None and len(value) else 0

    def _client_of(self, window):
        # GTK may focus a child of its toplevel; walk up to the window with a pid or title.
        current = window
        while current is not None and current.id != self.root.id:
            try:
                if self._property(current, "_NET_WM_PID", Xatom.CARDINAL) is not None:
                    return current.id
                current = current.query_tree().parent
            except xerror.XError:
                return 0
        return 0

    def pixels(self, geometry):
        """Colour counts ("#rrggbb" -> count) of a screen region."""
        image = self.root.get_image(geometry.x, geometry.y, geometry.width, geometry.height,
                                    X.ZPixmap, 0xFFFFFFFF)
        # 24-bit visuals store each pixel as a little-endian 32-bit XRGB word; counting the
        # words in C keeps a full-window count well under a second.
        words = array.array("I")
        words.frombytes(image.data)
        counts = Counter()
        for word, count in Counter(words).items():
            counts[f"#{word & 0xFFFFFF:06x}"] += count
        return counts

    # Driving ----------------------------------------------------------------------------------

    def _tool(self, *argv):
        subprocess.run([str(a) for a in argv], env=self._env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)

    def request_close(self, window_id):
        """Asks the window manager to close the window, as the title bar's close button does
        (the client gets WM_DELETE_WINDOW; nothing is destroyed by force)."""
        self._tool("wmctrl", "-i", "-c", hex(window_id))

    def activate(self, window_id):
        self._tool("xdotool", "windowactivate", "--sync", window_id)

    def minimize(self, window_id):
        self._tool("xdotool", "windowminimize", "--sync", window_id)

    def set_maximized(self, window_id, maximized=True):
        action = "add" if maximized else "remove"
        self._tool("wmctrl", "-i", "-r", hex(window_id), "-b", f"{action},maximized_vert,maximized_horz")

    def move_resize(self, window_id, x, y, width, height):
        self._tool("wmctrl", "-i", "-r", hex(window_id), "-e", f"0,{x},{y},{width},{height}")

    def press(self, keys, window_id=None):
        """Types a key combination such as "ctrl+q" as real input (XTEST) into the focused
        window, after focusing `window_id` when given."""
        if window_id is not None:
            self.activate(window_id)
        self._tool("xdotool", "key", "--clearmodifiers", keys)

    def click(self, x, y, button=1):
        self._tool("xdotool", "mousemove", "--sync", x, y, "click", button)

    def screenshot(self, path):
        self._tool("import", "-window", "root", str(path))
        return path

