"""Records the activation requests (_NET_ACTIVE_WINDOW client messages) that programs send to
the root window of a display. A program asks the window manager for the focus this way; the
window manager then may or may not grant it. Listening for SubstructureNotify on the root
window receives these messages beside the window manager, which takes them through
SubstructureRedirect."""

import threading
import time

from Xlib import X, display as xdisplay

SOURCE_APPLICATION = 1


class ActivationRecorder:
    def __init__(self, display_name):
        self._display = xdisplay.Display(display_name)
        self._atom = self._display.intern_atom("_NET_ACTIVE_WINDOW")
        root = self._display.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._display.sync()
        self._lock = threading.Lock()
        self._requests = []  # (window id, source indication, monotonic time)
        self._stopping = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stopping:
            while self._display.pending_events():
                event = self._display.next_event()
                if event.type == X.ClientMessage and event.client_type == self._atom:
                    source = event.data[1][0]
                    with self._lock:
                        self._requests.append((event.window.id, source, time.monotonic()))
            time.sleep(0.01)

    def requests_for(self, window_id, since=0.0):
        """The application-sourced activation requests for the window since a moment."""
        with self._lock:
            return [r for r in self._requests
                    if r[0] == window_id and r[1] == SOURCE_APPLICATION and r[2] >= since]

    def stop(self):
        self._stopping = True
        self._thread.join(2)
        self._display.close()
