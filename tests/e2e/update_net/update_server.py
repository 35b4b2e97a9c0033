#!/usr/bin/env python3
"""Test release server: HTTPS with the test CA's certificate on 443, plain HTTP on 80, and HTTPS
with an untrusted self-signed certificate on 4443. Serves the files of --root, plus:
  /status/<code>       an empty answer with that status
  /nolength/<file>     the file without Content-Length (the body ends when the connection does)
  /echo                the request's headers as a JSON object
  /stall/<file>        the head and half the file, then nothing more for 20 seconds
"""
import argparse
import json
import os
import shutil
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_handler(root):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path.startswith("/status/"):
                code = int(path[len("/status/"):])
                self.send_response(code)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path.startswith("/redirect/"):
                # /redirect/<scheme>/<path>: to the same host's <path> over <scheme>.
                scheme, _, rest = path[len("/redirect/"):].partition("/")
                self.send_response(302)
                self.send_header("Location", f"{scheme}://updates.parvell.test/{rest}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path == "/endless":
                # A manifest that never ends: "[" for ever, without a length.
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Connection", "close")
                self.close_connection = True
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b"[" * 65536)
                except OSError:
                    return
            if path == "/echo":
                body = json.dumps({k.lower(): v for k, v in self.headers.items()}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if path == "/huge-silent.tar.gz":
                # Declares a package far above any limit, then sends nothing, as a hostile or
                # broken server might: the length alone must end the transfer.
                self.send_response(200)
                self.send_header("Content-Length", str(64 << 30))
                self.end_headers()
                self.wfile.flush()
                time.sleep(40)
                self.close_connection = True
                return
            if path.startswith("/stall/"):
                data = open(os.path.join(root, os.path.basename(path)), "rb").read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                # Silent, as a dead link is: no close, no reset.
                time.sleep(20)
                self.close_connection = True
                return
            no_length = path.startswith("/nolength/")
            if no_length:
                path = path[len("/nolength"):]
            file = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not file.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(file):
                body = b"not found"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if no_length:
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(os.path.getsize(file)))
            self.end_headers()
            with open(file, "rb") as f:
                shutil.copyfileobj(f, self.wfile, 1 << 20)

    return Handler


def serve(port, handler, cert=None, key=None):
    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--rogue-cert", required=True)
    p.add_argument("--rogue-key", required=True)
    a = p.parse_args()
    handler = make_handler(a.root)
    serve(443, handler, a.cert, a.key)
    serve(80, handler)
    serve(4443, handler, a.rogue_cert, a.rogue_key)
    threading.Event().wait()


if __name__ == "__main__":
    main()
