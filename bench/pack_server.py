#!/usr/bin/env python3
"""Loopback file server for bench/pack.sh: HTTP/1.1 with keep-alive, a thread per connection,
and a fixed wait before the first byte of every response, as a CDN some way off would have.
With RATE_MIB, all responses together are sent at no more than that many MiB per second, as a
player's line would let them through.

Usage: pack_server.py DIR DELAY_MS PORT_FILE [RATE_MIB]
  (writes the port the system picked to PORT_FILE)
"""
import http.server
import os
import sys
import threading
import time

root, delay = sys.argv[1], int(sys.argv[2]) / 1000.0
rate = float(sys.argv[4]) * 1024 * 1024 if len(sys.argv) > 4 else 0.0
CHUNK = 64 * 1024


class Line:
    """One shared line: each chunk of any response takes its turn at the rate."""

    def __init__(self, rate):
        self.rate, self.lock, self.free_at = rate, threading.Lock(), time.monotonic()

    def take(self, n):
        with self.lock:
            now = time.monotonic()
            self.free_at = max(self.free_at, now) + n / self.rate
            wait = self.free_at - n / self.rate - now
        if wait > 0:
            time.sleep(wait)


line = Line(rate) if rate > 0 else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        time.sleep(delay)
        path = os.path.join(root, os.path.basename(self.path))
        try:
            f = open(path, "rb")
        except OSError:
            self.send_error(404)
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            if line is None:
                self.connection.sendfile(f)
                return
            while True:
                data = f.read(CHUNK)
                if not data:
                    break
                line.take(len(data))
                self.connection.sendall(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(sys.argv[3] + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(sys.argv[3] + ".tmp", sys.argv[3])
server.serve_forever()
