"""The demo service: the dashboard at https://app.<domain>/ and the update endpoint.

Builds on the end-to-end harness's test service (TLS, routing, reports), so the demo and the
tests serve the program the same way.
"""

import json
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))

import fleet  # noqa: E402
from harness import names  # noqa: E402
from harness.service import Response, TestService  # noqa: E402

SITE = HERE / "site"
CAMERA_PATH = re.compile(r"^/camera/([a-z0-9]+)/(\d+)\.svg$")


def _static(name, content_type):
    body = (SITE / name).read_bytes()
    return lambda _request: Response(200, body, content_type)


def _camera(request):
    match = CAMERA_PATH.match(request.path)
    svg = match and fleet.camera_svg(match.group(1), int(match.group(2)))
    if not svg:
        return Response(404, "no such camera", "text/plain")
    return Response(200, svg, "image/svg+xml")


class DemoService(TestService):
    """A TestService whose routes are the demo's."""

    def __init__(self, pki, https_port=443, release=None):
        """`release`: a directory made by scripts/make-release.sh (its latest.json and package),
        offered at the update endpoint; without one the endpoint answers "no update"."""
        super().__init__(pki, https_port=https_port)
        self.route("/", handler=_static("index.html", "text/html; charset=utf-8"))
        self.route("/app.css", handler=_static("app.css", "text/css; charset=utf-8"))
        self.route("/app.js", handler=_static("app.js", "text/javascript; charset=utf-8"))
        self.route("/api/state", handler=lambda _r: Response(
            200, json.dumps(fleet.snapshot()), "application/json"))
        if release is None:
            self.route("/downloads/latest.json", status=204, host=names.DOMAIN)
        else:
            self.offer(Path(release))
        self.route_matching(CAMERA_PATH.pattern.strip("^$"), _camera)

    def offer(self, release):
        """Serves the manifest and the package of a release directory; the manifest names the
        package at https://downloads.<domain>/<file name>."""
        self.route("/downloads/latest.json", body=(release / "latest.json").read_bytes(),
                   content_type="application/json", host=names.DOMAIN)
        for package in release.glob("Parvell-*.tar.gz"):
            self.route("/" + package.name, body=package.read_bytes(),
                       content_type="application/octet-stream", host="downloads." + names.DOMAIN)
