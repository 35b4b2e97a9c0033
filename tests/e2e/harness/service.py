"""The test web service: HTTPS (and optionally plain HTTP) with routes that a test configures.

Every request is recorded. Test pages send what their scripts saw to POST /__report on any host
(JSON: {"name": ..., "data": ...}); a test waits for such a report by name. The service can be
stopped and started again on the same ports, for the "service is down, comes up later" cases.

Threads: the public methods may be called from any thread; handlers run on the service's
connection threads.
"""

import json
import mimetypes
import re
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from . import names
from .waiting import wait_for

ANY_HOST = "*"
REPORT_PATH = "/__report"


@dataclass
class Request:
    scheme: str
    method: str
    host: str
    path: str
    query: dict
    headers: list  # (name, value) pairs in the order received
    body: bytes
    time: float = field(default_factory=time.monotonic)

    def header(self, name, default=None):
        """The value of the header `name` (any case); None when absent."""
        values = self.header_values(name)
        return values[0] if values else default

    def header_values(self, name):
        lowered = name.lower()
        return [v for n, v in self.headers if n.lower() == lowered]

    def json(self):
        return json.loads(self.body.decode("utf-8"))


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    content_type: str = None
    headers: dict = field(default_factory=dict)


@dataclass
class Report:
    name: str
    data: object
    request: Request


@dataclass
class TlsFailure:
    """A handshake that failed: who tried, what went wrong, and when."""
    client: str
    error: str
    time: float = field(default_factory=time.monotonic)

    def __str__(self):
        return f"{self.client}: {self.error}"


def _as_response(value, path):
    if isinstance(value, Response):
        response = value
    elif isinstance(value, tuple):
        response = Response(value[0], value[1] if len(value) > 1 else b"")
    else:
        response = Response(200, value)
    if isinstance(response.body, str):
        response.body = response.body.encode("utf-8")
    if response.body is None:
        response.body = b""
    if response.content_type is None:
        guessed, _ = mimetypes.guess_type(path)
        response.content_type = guessed or "text/html; charset=utf-8"
        if response.content_type.startswith("text/") and "charset" not in response.content_type:
            response.content_type += "; charset=utf-8"
    return response


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ParvellTestService/1"
    timeout = 30

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _dispatch(self):
        service = self.server.service
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = urlsplit(self.path)
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
        if host.startswith("["):
            host = self.headers.get("Host")
        request = Request(self.server.scheme, self.command, host, parts.path,
                          parse_qs(parts.query), list(self.headers.items()), body)
        response = _as_response(service._respond(request), request.path)
        self.send_response(response.status)
        headers = {"Content-Type": response.content_type, "Cache-Control": "no-store"}
        headers.update(response.headers)
        for name, value in headers.items():
            self.send_header(name, value)
        no_body = response.status in (204, 304) or 100 <= response.status < 200
        if not no_body:
            self.send_header("Content-Length", str(len(response.body)))
        self.end_headers()
        if not no_body and self.command != "HEAD":
            self.wfile.write(response.body)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = _dispatch


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, service, address, scheme, tls_context):
        self.service = service
        self.scheme = scheme
        self.tls_context = tls_context
        self.connections = set()
        self.connections_lock = threading.Lock()
        super().__init__(address, _Handler)

    def process_request_thread(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a slow or refusing
        # client never holds up the accept loop.
        raw = request
        with self.connections_lock:
            self.connections.add(raw)
        try:
            if self.tls_context is not None:
                request.settimeout(_Handler.timeout)
                try:
                    request = self.tls_context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError) as error:
                    self.service._note_tls_failure(client_address, error)
                    return
                # Wrapping takes the descriptor away from the plain socket: stop() must shut
                # the TLS socket down, or a kept-alive connection outlives the service.
                with self.connections_lock:
                    self.connections.discard(raw)
                    self.connections.add(request)
            super().process_request_thread(request, client_address)
        finally:
            with self.connections_lock:
                self.connections.discard(raw)
                self.connections.discard(request)

    def close_connections(self):
        with self.connections_lock:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class TestService:
    def __init__(self, pki, https_port=443, http_port=None, address="127.0.0.1"):
        self._pki = pki
        self._https_port = https_port
        self._http_port = http_port
        self._address = address
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._routes = {}
        self._pattern_routes = []
        self._requests = []
        self._reports = []
        self._errors = []
        self._tls_failures = []
        self._servers = []

    # Configuration ------------------------------------------------------------------------

    def route(self, path, body=b"", status=200, content_type=None, headers=None,
              host=names.APP_HOST, handler=None):
        """Serves `path` on `host` (ANY_HOST for every host) with a fixed answer, or with
        handler(request) returning a Response, a (status, body) tuple, str or bytes."""
        if handler is None:
            fixed = Response(status, body, content_type, dict(headers or {}))
            handler = lambda _request: Response(fixed.status, fixed.body, fixed.content_type,
                                                dict(fixed.headers))
        with self._lock:
            self._routes[(host.lower(), path)] = handler

    def route_matching(self, pattern, handler, host=names.APP_HOST):
        """Serves every path that the regular expression `pattern` matches in full with
        handler(request); exact routes take precedence."""
        with self._lock:
            self._pattern_routes.append((host.lower(), re.compile(pattern), handler))

    def unroute(self, path, host=names.APP_HOST):
        with self._lock:
            self._routes.pop((host.lower(), path), None)

    # Life cycle ---------------------------------------------------------------------------

    @property
    def running(self):
        return bool(self._servers)

    def start(self):
        if self._servers:
            return self
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(self._pki.server_cert), str(self._pki.server_key))
        servers = [_Server(self, (self._address, self._https_port), "https", context)]
        if self._http_port is not None:
            servers.append(_Server(self, (self._address, self._http_port), "http", None))
        for server in servers:
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                             name=f"service-{server.scheme}", daemon=True).start()
        self._servers = servers
        return self

    def stop(self):
        """Stops listening and drops every open connection, so that clients see the service
        down instead of reusing a kept-alive connection."""
        servers, self._servers = self._servers, []
        for server in servers:
            server.shutdown()
            server.server_close()
            server.close_connections()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # What happened ------------------------------------------------------------------------

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def errors(self):
        """Exceptions raised by route handlers, as text."""
        with self._lock:
            return list(self._errors)

    @property
    def tls_failures(self):
        with self._lock:
            return list(self._tls_failures)

    def find_requests(self, host=None, path=None, method=None):
        return [r for r in self.requests
                if (host is None or r.host == host) and (path is None or r.path == path)
                and (method is None or r.method == method)]

    def wait_for_request(self, host=names.APP_HOST, path="/", method="GET", timeout=20.0):
        """Waits for a request and returns the first that matches."""
        return wait_for(lambda: next(iter(self.find_requests(host, path, method)), None),
                        timeout, what=f"{method} {host}{path}")

    def reports(self, name=None):
        with self._lock:
            return [r for r in self._reports if name is None or r.name == name]

    def wait_for_report(self, name, timeout=20.0, count=1):
        """Waits until `count` reports named `name` have arrived and returns the data of the
        last of them."""
        found = wait_for(lambda: (lambda rs: rs if len(rs) >= count else None)(self.reports(name)),
                         timeout, what=f"report {name!r}")
        return found[count - 1].data

    def describe(self):
        """A short history for failure messages."""
        lines = [f"{r.scheme} {r.method} {r.host}{r.path}" for r in self.requests]
        lines += [f"handler error: {e}" for e in self.errors]
        lines += [f"TLS failure: {e}" for e in self.tls_failures]
        return "\n".join(lines) or "(no requests)"

    # Connection threads -------------------------------------------------------------------

    def _note_tls_failure(self, client, error):
        with self._lock:
            self._tls_failures.append(TlsFailure(str(client), str(error)))

    def _respond(self, request):
        with self._lock:
            self._requests.append(request)
            self._changed.notify_all()
        cors = {"Access-Control-Allow-Origin": "*",
                "Access-Control-Allow-Headers": "content-type",
                "Access-Control-Allow-Methods": "GET, POST, OPTIONS"}
        if request.path == REPORT_PATH:
            if request.method == "OPTIONS":
                return Response(204, b"", "text/plain", cors)
            try:
                message = request.json()
                report = Report(str(message["name"]), message.get("data"), request)
            except (ValueError, KeyError, TypeError) as error:
                return Response(400, f"bad report: {error}", "text/plain", cors)
            with self._lock:
                self._reports.append(report)
                self._changed.notify_all()
            return Response(204, b"", "text/plain", cors)
        with self._lock:
            handler = (self._routes.get((request.host, request.path))
                       or self._routes.get((ANY_HOST, request.path)))
            if handler is None:
                handler = next((h for host, pattern, h in self._pattern_routes
                                if host in (request.host, ANY_HOST)
                                and pattern.fullmatch(request.path)), None)
        if handler is None:
            return _as_response(Response(404, b"not found", "text/plain"), request.path)
        try:
            return _as_response(handler(request), request.path)
        except Exception as error:  # noqa: BLE001 - reported to the test, answered with 500
            with self._lock:
                self._errors.append(f"{request.method} {request.host}{request.path}: {error!r}")
            return Response(500, b"handler failed", "text/plain")


# Snippet for test pages: report(name, data) posts to the service of the page's own origin.
REPORT_SCRIPT = """
<script>
function report(name, data) {
  return fetch('/__report', {method: 'POST', headers: {'Content-Type': 'text/plain'},
                             body: JSON.stringify({name: name, data: data === undefined ? null : data})});
}
</script>
"""
