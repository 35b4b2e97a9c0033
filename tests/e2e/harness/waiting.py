"""Polling waits. Tests wait for a condition, never for a fixed time."""

import time


class WaitTimeout(AssertionError):
    """Raised when a condition did not hold in time; an AssertionError so that unittest reports it
    as a failure with the description of what was awaited."""


def wait_for(predicate, timeout=10.0, interval=0.05, what=None):
    """Calls predicate until it returns a truthy value and returns that value.

    Exceptions raised by the predicate count as "not yet"; the last one is shown if time runs
    out, so a failure says why the condition never held.
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # noqa: BLE001 - any failure of a probe means "not yet"
            last_error = error
        if time.monotonic() >= deadline:
            label = what or getattr(predicate, "__name__", "condition")
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise WaitTimeout(f"timed out after {timeout:.1f}s waiting for {label}{detail}")
        time.sleep(interval)
