#!/usr/bin/env python3
"""HTTPS file server for the update tests, on 127.0.0.1 at a free port.

Serves the files of --root. A file "<path>.status" beside a path answers that
path with the status code it holds and an empty body. Bodies go out in 64 KiB
chunks, announced by Content-Length; with a file "<path>.unannounced" beside
the path, without it (the connection then closes after the body); with a file
"<path>.trickle" holding a number of milliseconds, one byte per such interval
(a slow or stalled server). Every request is appended to --log as
"<path> <Accept header>" when it arrives. The chosen port is written to
--port-file once the server listens.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--log", required=True)
args = parser.parse_args()
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *rest):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with log_lock, open(args.log, "a") as log:
            log.write("%s %s\n" % (path, self.headers.get("Accept", "")))
        local = os.path.normpath(os.path.join(args.root, path.lstrip("/")))
        if not local.startswith(os.path.abspath(args.root)):
            return self.reply_status(403)
        if os.path.isfile(local + ".status"):
            with open(local + ".status") as f:
                return self.reply_status(int(f.read().strip()))
        if not os.path.isfile(local):
            return self.reply_status(404)
        size = os.path.getsize(local)
        chunk_size, interval = 65536, 0.0
        if os.path.isfile(local + ".trickle"):
            with open(local + ".trickle") as f:
                chunk_size, interval = 1, int(f.read().strip()) / 1000.0
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if os.path.isfile(local + ".unannounced"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            with open(local, "rb") as f:
                while True:
                    chunk = f.read(chunk_size)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    if interval:
                        time.sleep(interval)
        except (OSError, ssl.SSLError):
            # The client gave up on a slow body.
            self.close_connection = True

    def reply_status(self, status):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Length", "0")
        self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
args.root = os.path.abspath(args.root)
tmp = args.port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, args.port_file)
sys.stdout.close()
server.serve_forever()
