#!/usr/bin/python3
"""HTTP server for the sandbox: serves the files of DIR on 127.0.0.1.

    http_server.py DIR [--port PORT] [--log FILE] [--control FILE] [--foreground]

Single Range requests are answered with 206 and Content-Range. The control
file (JSON, read again for every request, so a test may change it while the
server runs) bends the answers:

    {"default": {OPTIONS}, "files": {"/Program.bin": {OPTIONS}}}

OPTIONS (a file's own options override the default ones):
    redirect      answer 302 with this Location
    status        answer with this status instead of the file (e.g. 404)
    body_size     size of the body sent with that status (default: a short text)
    stall_after   stop sending after this many body bytes (0: before the first) ...
    stall_seconds ... for this long (real seconds), then send the rest
    stalls        how many requests of a path stall (default 1)
    no_length     "close": no Content-Length, the end of the body is the end
                  of the connection; "chunked": chunked transfer coding
    no_range      true: ignore Range and always send the whole file (200)

Every request is one line in the log: METHOD, path, Range header ("-" when
none) and status, separated by tabs; a request the server cannot read as
HTTP is logged with METHOD "-" and its first line as the path. Without --foreground the server returns
once the port listens and keeps serving in a child process.
"""
import argparse
import ssl
import http.server
import json
import os
import posixpath
import re
import sys
import threading
import urllib.parse

import service

CHUNK = 64 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "sandbox-http"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def options(self, path):
        ctl = self.server.read_control()
        opts = dict(ctl.get("default", {}))
        opts.update(ctl.get("files", {}).get(path, {}))
        return opts

    def journal(self, status):
        # A request that is not HTTP (another protocol's greeting) has no
        # method and no headers: it is logged as "-" with its first line.
        headers = getattr(self, "headers", None)
        line = "\t".join([self.command or "-", getattr(self, "path", self.requestline),
                           headers.get("Range", "-") if headers else "-", str(status)])
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(line + "\n")

    def local_path(self, path):
        parts = [p for p in posixpath.normpath(path).split("/") if p]
        if any(p == ".." for p in parts):
            return None
        return os.path.join(self.server.root, *parts)

    def send_error(self, code, message=None, explain=None):
        self.journal(code)
        super().send_error(code, message, explain)

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        opts = self.options(path)
        if "redirect" in opts:
            self.send(302, b"", 0, 0, None, {}, send_body, location=opts["redirect"])
            return
        if "status" in opts:
            size = opts.get("body_size")
            body = (b"x" * int(size)) if size is not None else b"error %d\n" % int(opts["status"])
            self.send(int(opts["status"]), body, 0, len(body), None, opts, send_body)
            return
        local = self.local_path(path)
        if local is None or not os.path.isfile(local):
            self.send(404, b"not found\n", 0, 10, None, {}, send_body)
            return
        with open(local, "rb") as f:
            data = f.read()
        size = len(data)
        start, end, status = 0, size, 200
        rng = self.headers.get("Range")
        if rng and not opts.get("no_range"):
            m = re.fullmatch(r"bytes=(\d*)-(\d*)", rng.strip())
            if m and (m.group(1) or m.group(2)):
                if m.group(1):
                    start = int(m.group(1))
                    end = min(size, int(m.group(2)) + 1) if m.group(2) else size
                else:
                    start = max(0, size - int(m.group(2)))
                if start >= size or start >= end:
                    self.send(416, b"", 0, 0, "bytes */%d" % size, {}, send_body)
                    return
                status = 206
        content_range = "bytes %d-%d/%d" % (start, end - 1, size) if status == 206 else None
        self.send(status, data, start, end, content_range, opts, send_body, path)

    def send(self, status, data, start, end, content_range, opts, send_body, path=None, location=None):
        self.journal(status)
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Type", "application/octet-stream")
        if status in (200, 206) or content_range:
            self.send_header("Accept-Ranges", "bytes")
        if content_range:
            self.send_header("Content-Range", content_range)
        mode = opts.get("no_length")
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif mode == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(end - start))
        self.end_headers()
        if not send_body:
            return
        stall_at = None
        if path is not None and "stall_after" in opts and self.server.take_stall(path, int(opts.get("stalls", 1))):
            stall_at = start + int(opts["stall_after"])
        pos = start
        try:
            while pos < end:
                if stall_at is not None and pos >= stall_at:
                    self.wfile.flush()
                    # A real wait: the sandbox's time scale must not shorten it.
                    threading.Event().wait(float(opts.get("stall_seconds", 60)))
                    stall_at = None
                stop = min(end, pos + CHUNK)
                if stall_at is not None:
                    stop = min(stop, stall_at)
                self.write_body(data[pos:stop], mode)
                pos = stop
            if mode == "chunked":
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def write_body(self, block, mode):
        if not block:
            return
        if mode == "chunked":
            self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
        else:
            self.wfile.write(block)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, root, log_path, control_path):
        super().__init__(address, Handler)
        self.root = root
        self.log_path = log_path
        self.control_path = control_path
        self.log_lock = threading.Lock()
        self.stall_lock = threading.Lock()
        self.stalled = {}

    def read_control(self):
        if not self.control_path or not os.path.exists(self.control_path):
            return {}
        with open(self.control_path) as f:
            return json.load(f)

    def take_stall(self, path, allowed):
        with self.stall_lock:
            done = self.stalled.get(path, 0)
            if done >= allowed:
                return False
            self.stalled[path] = done + 1
            return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--control")
    parser.add_argument("--foreground", action="store_true")
    parser.add_argument("--cert", help="serve HTTPS with this certificate chain (PEM)")
    parser.add_argument("--key", help="private key of --cert (PEM)")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), os.path.abspath(args.root), args.log, args.control)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    if not args.foreground:
        service.detach()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
