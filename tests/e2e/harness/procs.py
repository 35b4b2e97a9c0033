"""Process trees and CPU times read from /proc."""

import os
from pathlib import Path

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name, counted from the state (field 3)
    as index 0; None when the process is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name is in parentheses and may hold blanks; the fields after it are fixed.
    return text[text.rindex(")") + 2:].split()


def cpu_seconds(fields):
    """User plus system time from stat_fields."""
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def process_tree(root):
    """The pid `root` and all its living descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (fields := stat_fields(entry)) is not None:
            children.setdefault(int(fields[1]), []).append(int(entry))
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def web_processes(root):
    """The engine's web content processes among `root` and its living descendants."""
    found = []
    for pid in process_tree(root):
        try:
            if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWebProces"):
                found.append(pid)
        except OSError:
            pass
    return found


def tree_cpu_seconds(root):
    """User and system time used so far by `root` and its living descendants."""
    total = 0.0
    for pid in process_tree(root):
        if (fields := stat_fields(pid)) is not None:
            total += cpu_seconds(fields)
    return total
