#!/usr/bin/env python3
"""Loopback content host for tests: serves a folder over HTTP(S), with a control API for failures.

    content_host.py --root DIR [--tls CERT KEY]      prints "PORT <n>" once it listens on 127.0.0.1

Paths:
  /<file>                  a file of the root (GET, HEAD)
  /echo                    POST: answers the request body; its content type comes back in X-Echo-Type
  /record/<path>           POST: answers 200 "ok"; the body is kept for /_control/posts
  /status/<code>           answers that status
  /redirect/<n>/<path>     redirects n times, then serves <path>
  /_control/mode           POST JSON {"mode": normal|500|hang|close|slow, "path": "/x" (all when absent),
                           "times": n (-1: always), "delay": seconds between chunks, "chunk": bytes}
  /_control/log            GET: JSON list of "METHOD /path" of every request outside /_control
  /_control/posts          GET: JSON list of {"path": "/x", "body": text, "type": content type} of every
                           POST outside /_control
  /_control/reset          POST: forgets modes and the log, and releases hanging requests
  /_control/release        POST: releases hanging requests
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

lock = threading.Lock()
modes = []  # dicts: mode, path, times, delay, chunk
request_log = []
posts = []
release = threading.Event()
stopping = threading.Event()


def take_mode(path):
    with lock:
        for m in modes:
            if m["times"] == 0:
                continue
            if m.get("path") and m["path"] != path:
                continue
            if m["times"] > 0:
                m["times"] -= 1
            return dict(m)
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, fmt, *args):
        pass

    def send_plain(self, code, text, headers=None):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def control(self, path):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path == "/_control/log":
            with lock:
                data = json.dumps(request_log)
            return self.send_plain(200, data)
        if path == "/_control/posts":
            with lock:
                data = json.dumps(posts)
            return self.send_plain(200, data)
        if path == "/_control/mode":
            m = json.loads(body or b"{}")
            m.setdefault("times", -1)
            m.setdefault("delay", 0.05)
            m.setdefault("chunk", 1024)
            with lock:
                modes.insert(0, m)
            return self.send_plain(200, "ok")
        if path == "/_control/reset":
            with lock:
                modes.clear()
                request_log.clear()
                posts.clear()
            release.set()
            return self.send_plain(200, "ok")
        if path == "/_control/release":
            release.set()
            return self.send_plain(200, "ok")
        return self.send_plain(404, "no such control")

    def handle_any(self):
        path = unquote(urlsplit(self.path).path)
        if path.startswith("/_control/"):
            return self.control(path)
        body = b""
        if self.command == "POST":
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
        with lock:
            request_log.append(self.command + " " + path)
            if self.command == "POST":
                posts.append({"path": path, "body": body.decode("utf-8", "replace"),
                              "type": self.headers.get("Content-Type", "")})
        mode = take_mode(path)
        if mode and mode["mode"] == "500":
            return self.send_plain(500, "injected server error")
        if mode and mode["mode"] == "hang":
            release.clear()
            while not release.wait(0.05):
                if stopping.is_set():
                    break
            self.close_connection = True
            return
        if path.startswith("/record/") and self.command == "POST":
            return self.send_plain(200, "ok")
        if path == "/echo" and self.command == "POST":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("X-Echo-Type", self.headers.get("Content-Type", ""))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path.startswith("/status/"):
            return self.send_plain(int(path.split("/")[2]), "status " + path.split("/")[2])
        if path.startswith("/redirect/"):
            parts = path.split("/", 3)
            n = int(parts[2])
            rest = "/" + (parts[3] if len(parts) > 3 else "")
            target = rest if n <= 1 else "/redirect/%d%s" % (n - 1, rest)
            return self.send_plain(302, "moved", {"Location": target})
        file = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not file.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(file):
            return self.send_plain(404, "not found: " + path)
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if mode and mode["mode"] == "close":
            # The announced length never arrives.
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if mode and mode["mode"] == "slow":
            chunk = max(1, int(mode["chunk"]))
            for i in range(0, len(data), chunk):
                self.wfile.write(data[i : i + chunk])
                self.wfile.flush()
                if stopping.wait(float(mode["delay"])):
                    break
            return
        self.wfile.write(data)

    do_GET = handle_any
    do_HEAD = handle_any
    do_POST = handle_any


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = ap.parse_args()
    Handler.root = args.root
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # The test closes our standard input when it is done with us.
    threading.Thread(target=lambda: (sys.stdin.read(), stopping.set(), server.shutdown()), daemon=True).start()
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()
