"""A default browser of the test's own: a handler that records each address it is asked to
open, made the default for http and https through the test HOME's mimeapps.list (where GIO's
default-handler launch looks, as xdg-open does)."""

import textwrap


class TestBrowser:
    def __init__(self, home, schemes=("http", "https")):
        self.record = home.root / "opened.txt"
        handler = home.root / "test-browser"
        handler.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> {self.record}\n")
        handler.chmod(0o755)
        applications = home.data / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "test-browser.desktop").write_text(textwrap.dedent(f"""\
            [Desktop Entry]
            Type=Application
            Name=Test browser
            Exec={handler} %u
            MimeType={"".join(f"x-scheme-handler/{s};" for s in schemes)}
            NoDisplay=true
            """))
        (home.config / "mimeapps.list").write_text(
            "[Default Applications]\n"
            + "".join(f"x-scheme-handler/{s}=test-browser.desktop\n" for s in schemes))

    def opened(self):
        """The addresses opened so far, one per start of the handler."""
        return self.record.read_text().splitlines() if self.record.exists() else []
