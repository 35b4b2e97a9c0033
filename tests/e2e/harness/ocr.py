"""The text a window shows, read from the screen with tesseract: what the user sees, whatever
drew it (the page, or a native bar above it)."""

import re
import subprocess
import tempfile
from pathlib import Path

from .waiting import wait_for


SCALE = 2


def _read(screen, geometry, *output, negate=True):
    with tempfile.TemporaryDirectory(prefix="parvell-ocr-") as directory:
        shot = Path(directory) / "shot.png"
        screen.screenshot(shot)
        ready = Path(directory) / "ready.png"
        # Light text on a dark page reads best as dark text on light, twice as large.
        subprocess.run(["convert", str(shot), "-crop",
                        f"{geometry.width}x{geometry.height}+{geometry.x}+{geometry.y}",
                        "+repage", "-colorspace", "Gray", *(["-negate"] if negate else []),
                        "-resize", f"{SCALE * 100}%", str(ready)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
        read = subprocess.run(["tesseract", str(ready), "-", "--psm", "3", *output], check=True,
                              capture_output=True, text=True, timeout=60)
    return read.stdout


def window_text(screen, geometry, negate=True):
    """The text drawn in `geometry` of the screen, as tesseract reads it, with white space
    folded to single spaces. `negate` for light text on a dark ground."""
    return re.sub(r"\s+", " ", _read(screen, geometry, negate=negate)).strip()


def word_position(screen, geometry, word, negate=False):
    """The screen position of the middle of the first `word` drawn in `geometry`, or None."""
    for line in _read(screen, geometry, "tsv", negate=negate).splitlines()[1:]:
        fields = line.split("\t")
        if len(fields) == 12 and fields[11].strip() == word:
            left, top, width, height = (int(v) for v in fields[6:10])
            return (geometry.x + (left + width / 2) / SCALE,
                    geometry.y + (top + height / 2) / SCALE)
    return None


def wait_for_text(screen, geometry, *parts, timeout=20.0, negate=True):
    """Waits until the window's text holds every one of `parts` (case ignored) and returns it."""
    seen = []

    def probe():
        text = window_text(screen, geometry, negate=negate)
        seen[:] = [text]
        folded = text.lower()
        return text if all(part.lower() in folded for part in parts) else None

    try:
        return wait_for(probe, timeout, interval=0.5, what=f"the window to show {parts!r}")
    except Exception as error:
        raise AssertionError(f"{error}; the window showed: {seen[0] if seen else '(nothing)'}")
