#!/usr/bin/env python3
"""Serves a modpack folder on 127.0.0.1 for the demo and the end-to-end tests.

In files ending in .json, "@BASE@" becomes this server's address and "@SHA256:path@"
the SHA-256 of that file of the pack, so the committed description stays valid whatever
port the system picks and whatever the build produced.

With --sign KEY, a request for NAME.json.sig that no file of the pack answers gets the
signature of NAME.json as served (base64 and a line end), made with the Ed25519 private key
in KEY by the openssl command, as `pemberoak-pack sign` would make it.
"""
import argparse
import base64
import hashlib
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", help="folder to serve")
    parser.add_argument("--port", type=int, default=0, help="0: the system picks")
    parser.add_argument("--port-file", help="write the chosen port here once listening")
    parser.add_argument("--stall", action="append", default=[],
                        help="path whose body stops after a few bytes and never ends")
    parser.add_argument("--hold", action="append", default=[], metavar="PATH=FILE",
                        help="a request for PATH waits until FILE exists, then is served as usual")
    parser.add_argument("--log", help="append one line per request here")
    parser.add_argument("--sign", metavar="KEY",
                        help="answer NAME.json.sig with the signature of NAME.json made with this private key")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    holds = {}
    for hold in args.hold:
        path, sep, flag = hold.partition("=")
        if not sep or not flag:
            parser.error("--hold takes PATH=FILE")
        holds[path.lstrip("/")] = flag

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            if args.log:
                with open(args.log, "a") as log:
                    log.write("%s %s\n" % (self.command, self.path))

        def do_GET(self):
            self.log_message("")
            # Addresses carry names percent-encoded ("oak%20works.jar"), as pemberoak-pack writes them.
            rel = urllib.parse.unquote(self.path.split("?", 1)[0]).lstrip("/")
            if rel in holds:
                while not os.path.exists(holds[rel]):
                    time.sleep(0.02)
            path = os.path.realpath(os.path.join(root, rel))
            if args.sign and rel.endswith(".json.sig") and not os.path.isfile(path):
                signed = os.path.realpath(os.path.join(root, rel[:-4]))
                if signed.startswith(root + os.sep) and os.path.isfile(signed):
                    with open(signed, "rb") as f:
                        body = expand(f.read(), root, self.server.server_address[1])
                    self.send_body(sign(body, args.sign))
                    return
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                body = b"<html><body>404 not found</body></html>"
                self.send_response(404)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(path, "rb") as f:
                body = f.read()
            if path.endswith(".json"):
                body = expand(body, root, self.server.server_address[1])
            if "/" + rel in args.stall or rel in args.stall:
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: min(16, len(body) // 2)])
                self.wfile.flush()
                while True:
                    time.sleep(3600)
            self.send_body(body)

        def send_body(self, body):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print("serving %s on http://127.0.0.1:%d/" % (root, port), file=sys.stderr, flush=True)
    server.serve_forever()


def sign(body, key):
    # openssl signs Ed25519 in one pass over a file (not a pipe) given with -rawin.
    with tempfile.NamedTemporaryFile() as message:
        message.write(body)
        message.flush()
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", message.name],
                                   check=True, capture_output=True).stdout
    return base64.b64encode(signature) + b"\n"


def expand(body, root, port):
    text = body.decode("utf-8").replace("@BASE@", "http://127.0.0.1:%d" % port)

    def digest(match):
        with open(os.path.join(root, match.group(1)), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    return re.sub(r"@SHA256:([^@]+)@", digest, text).encode("utf-8")


if __name__ == "__main__":
    main()
