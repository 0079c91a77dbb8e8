"""The stand-in web app: a loopback HTTPS server that serves tests/webapp/pages
and records every request and every report that a test page sends."""

import json
import os
import socket
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


class _AcceptingServer(ThreadingHTTPServer):
    def __init__(self, address, handler, app):
        super().__init__(address, handler)
        self.app = app

    def get_request(self):
        # Returns once the TLS handshake is done: the time is that of a connection ready for requests.
        request = super().get_request()
        with self.app.lock:
            self.app.connections.append(time.time())
        return request


class WebApp:
    """mode: "serve" answers; "hang" reads the request and never answers;
    "drop" reads the request and closes the connection without an answer."""

    def __init__(self, cert, key, port=443, host="127.0.0.1"):
        self.cert, self.key, self.port, self.host = cert, key, port, host
        self.mode = "serve"
        self.manifest_status = 200
        self.requests = []  # (time, host, path)
        self.reports = []  # parsed JSON bodies posted to /report
        self.connections = []  # wall-clock time of each https connection, handshake done
        self.lock = threading.Condition()
        self.routes = {}  # path -> (status, content type, body bytes[, extra headers]), set by tests
        self.cut_short = {}  # route path -> bytes of its body sent before the connection closes
        self.delays = {}  # path -> seconds to wait before answering
        self.holds = {}  # path -> threading.Event: the answer waits until a test sets it
        self._server = None

    # -- test side -------------------------------------------------------
    def start(self):
        app = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self):
                with app.lock:
                    app.requests.append((time.monotonic(), self.headers.get("Host", ""), self.path))
                    app.lock.notify_all()

            def do_GET(self):
                self._record()
                if app.mode == "hang":
                    # The hang is the fault under test: a server that accepts and never answers.
                    time.sleep(3600)
                    return
                if app.mode == "drop":
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                app._serve(self)

            def do_POST(self):
                self._record()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path = urlsplit(self.path).path
                if path == "/report":
                    try:
                        data = json.loads(body or b"null")
                    except ValueError:
                        data = {"raw": body.decode("utf-8", "replace")}
                    with app.lock:
                        app.reports.append(data)
                        app.lock.notify_all()
                app._send(self, 204, "text/plain", b"")

            def do_OPTIONS(self):
                self._record()
                app._send(self, 204, "text/plain", b"")

        self._server = _AcceptingServer((self.host, self.port), Handler, self)
        self._server.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, self.key)
        self._server.socket = ctx.wrap_socket(self._server.socket, server_side=True)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        # The same pages over plain http, for tests of what http may not do.
        self._plain = None
        if self.port == 443:
            self._plain = ThreadingHTTPServer((self.host, 80), Handler)
            self._plain.daemon_threads = True
            threading.Thread(target=self._plain.serve_forever, daemon=True).start()
        return self

    def stop(self):
        for attr in ("_server", "_plain"):
            server = getattr(self, attr, None)
            if server:
                server.shutdown()
                server.server_close()
                setattr(self, attr, None)

    def wait_report(self, predicate, timeout=20):
        """The first report for which predicate holds, waiting for it."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for r in self.reports:
                    if predicate(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no such report within %ss; reports: %r" % (timeout, self.reports))
                self.lock.wait(left)

    def wait_requests(self, path_prefix, count, timeout=30):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                hits = [r for r in self.requests if r[2].startswith(path_prefix)]
                if len(hits) >= count:
                    return hits
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d of %d requests for %s within %ss" % (len(hits), count, path_prefix, timeout))
                self.lock.wait(left)

    # -- server side -----------------------------------------------------
    def _send(self, handler, status, ctype, body, extra=()):
        handler.send_response(status)
        handler.send_header("Content-Type", ctype)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Access-Control-Allow-Origin", "*")
        # A route may allow caching: a page that WebKit keeps for the way back must not say no-store.
        if not any(k.lower() == "cache-control" for k, _ in extra):
            handler.send_header("Cache-Control", "no-store")
        for k, v in extra:
            handler.send_header(k, v)
        handler.end_headers()
        if handler.command != "HEAD":
            handler.wfile.write(body)

    def _send_cut(self, handler, status, ctype, body, extra, sent):
        """Announces the whole body, sends its first bytes, then hangs up."""
        handler.send_response(status)
        handler.send_header("Content-Type", ctype)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Cache-Control", "no-store")
        for k, v in extra:
            handler.send_header(k, v)
        handler.end_headers()
        handler.wfile.write(body[:sent])
        handler.wfile.flush()
        # The pause is part of the fault: the client has the first bytes, a download under way,
        # before the connection drops (the client sends nothing to wait for).
        time.sleep(0.5)
        handler.close_connection = True
        handler.connection.shutdown(socket.SHUT_RDWR)

    def _serve(self, handler):
        parts = urlsplit(handler.path)
        path = parts.path
        if path in self.delays:
            time.sleep(self.delays[path])
        hold = self.holds.get(path)
        if hold is not None:
            hold.wait(120)
        if path in self.routes:
            status, ctype, body, *extra = self.routes[path]
            if path in self.cut_short:
                return self._send_cut(handler, status, ctype, body, extra[0] if extra else (), self.cut_short[path])
            return self._send(handler, status, ctype, body, extra[0] if extra else ())
        if path == "/manifest.webmanifest":
            body = json.dumps({"name": "Sorvanta", "start_url": "/dashboard"}).encode()
            return self._send(handler, self.manifest_status, "application/manifest+json", body)
        name = path.strip("/") or "index"
        for candidate in (name + ".html", name):
            file = os.path.normpath(os.path.join(PAGES, candidate))
            if file.startswith(PAGES + os.sep) and os.path.isfile(file):
                with open(file, "rb") as f:
                    body = f.read()
                ctype = "text/html; charset=utf-8" if file.endswith(".html") else "application/octet-stream"
                if file.endswith(".js"):
                    ctype = "text/javascript"
                return self._send(handler, 200, ctype, body)
        return self._send(handler, 404, "text/html", b"<h1>Not found</h1>")
