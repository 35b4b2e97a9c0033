#!/usr/bin/python3
"""Serves one file over HTTPS, slowly, for tests that cut the network in the middle of a
transfer.

    slow_server.py --cert C --key K --port P --file F --progress SENT [--rate BYTES_PER_SECOND]

Every GET is answered with the file (with its Content-Length), written in small pieces at about
--rate; after each piece the number of bytes written so far is put in the file SENT. SIGUSR1
shuts down the open connections while the server goes on listening; SIGKILL is the server dying.
"""
import argparse
import os
import signal
import socket
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PIECE = 8192

connections = set()
connections_lock = threading.Lock()


def note_progress(path, sent):
    temp = f"{path}.{threading.get_ident()}"
    with open(temp, "w") as out:
        out.write(str(sent))
    os.replace(temp, path)


def make_handler(data, rate, progress):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            sent = 0
            try:
                while sent < len(data):
                    self.wfile.write(data[sent:sent + PIECE])
                    self.wfile.flush()
                    sent += min(PIECE, len(data) - sent)
                    note_progress(progress, sent)
                    time.sleep(PIECE / rate)
            except OSError:
                pass

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def process_request_thread(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
            with connections_lock:
                connections.add(request)
            super().process_request_thread(request, client_address)
        except (ssl.SSLError, OSError):
            pass
        finally:
            with connections_lock:
                connections.discard(request)


def close_connections(*_):
    with connections_lock:
        for connection in list(connections):
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--progress", required=True)
    parser.add_argument("--rate", type=float, default=256 * 1024)
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        data = f.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    signal.signal(signal.SIGUSR1, close_connections)
    server = Server(("127.0.0.1", args.port), make_handler(data, args.rate, args.progress),
                    context)
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()
