"""The text a window shows, read from the screen with tesseract: what the user sees, whatever
drew it (the page, or a native bar above it)."""

import re
import subprocess
import tempfile
from pathlib import Path

from .waiting import wait_for


def window_text(screen, geometry):
    """The text drawn in `geometry` of the screen, as tesseract reads it, with white space
    folded to single spaces."""
    with tempfile.TemporaryDirectory(prefix="parvell-ocr-") as directory:
        shot = Path(directory) / "shot.png"
        screen.screenshot(shot)
        ready = Path(directory) / "ready.png"
        # Light text on a dark page reads best as dark text on light, twice as large.
        subprocess.run(["convert", str(shot), "-crop",
                        f"{geometry.width}x{geometry.height}+{geometry.x}+{geometry.y}",
                        "+repage", "-colorspace", "Gray", "-negate", "-resize", "200%",
                        str(ready)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=30)
        read = subprocess.run(["tesseract", str(ready), "-", "--psm", "3"], check=True,
                              capture_output=True, text=True, timeout=60)
    return re.sub(r"\s+", " ", read.stdout).strip()


def wait_for_text(screen, geometry, *parts, timeout=20.0):
    """Waits until the window's text holds every one of `parts` (case ignored) and returns it."""
    seen = []

    def probe():
        text = window_text(screen, geometry)
        seen[:] = [text]
        folded = text.lower()
        return text if all(part.lower() in folded for part in parts) else None

    try:
        return wait_for(probe, timeout, interval=0.5, what=f"the window to show {parts!r}")
    except Exception as error:
        raise AssertionError(f"{error}; the window showed: {seen[0] if seen else '(nothing)'}")
