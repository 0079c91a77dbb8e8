#!/usr/bin/python3
"""The update loop end to end: a real GTK app (under Xvfb) against a loopback
HTTPS server in a private network namespace, the dialog answered with xdotool.

  integration.py DRIVER            run every case (needs root: exit 77 otherwise)
  integration.py --inside DRIVER   what runs inside the namespace
"""
import base64
import hashlib
import http.client
import http.server
import json
import os
import resource
import signal
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "harness")
HOST = "downloads.sorvanta.example"
BASE = f"https://{HOST}"
PLAIN = f"http://{HOST}"
LINE = "sorvanta: update check failed: "
STALE = ".Sorvanta.AppImage.update-0123456789ab"
TITLE = "^Update available$"
# Absence has no event to wait for: a check that something does NOT happen (a download, a dialog,
# a second line) gives the program this long, room for a busy machine, to do it.
GRACE = 2

OLD_APPIMAGE = b"#!/bin/sh\necho 'old release' >> \"$UPDATE_RECORD.old\"\n"
NEW_APPIMAGE = (b"#!/bin/sh\n# new release\nprintf '%s\\n' \"$0\" \"$@\" > \"$UPDATE_RECORD\"\n"
                + b"#" * 20000 + b"\n")


def outer(driver):
    if os.geteuid() != 0:
        print("update_integration: SKIPPED: needs root for a private network namespace")
        return 77
    probe = subprocess.run(["unshare", "-m", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        print("update_integration: SKIPPED: unshare -m -n failed: " + probe.stderr.decode(errors="replace"))
        return 77
    for tool in ("minisign", "xdotool", "Xvfb", "openbox"):
        if not shutil.which(tool):
            print(f"update_integration: FAILED: {tool} is not installed")
            return 1
    cmd = [os.path.join(HARNESS, "netns-run"), "--hosts", f"{HOST} other.example", "--",
           os.path.join(HARNESS, "desktop-run"), "--", sys.executable, os.path.abspath(__file__), "--inside", driver]
    return subprocess.run(cmd).returncode


class State:
    lock = threading.Lock()
    requests = []
    plain_requests = []
    files = {}
    manifests = {}
    redirects = {}        # path on the https server: (status, Location)
    plain_redirects = {}  # path on the plain-http server: (status, Location)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, status, location):
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        with State.lock:
            State.requests.append(self.path)
        path = self.path
        if path in State.redirects:
            return self.redirect(*State.redirects[path])
        if path.endswith("/latest.json"):
            case = path.split("/")[1]
            status, body = State.manifests.get(case, (404, b"no such case"))
            if status == 204:
                self.send_response(204)
                self.end_headers()
                return
            return self.send_body(status, body, "application/json")
        if path == "/files/missing":
            return self.send_body(404, b"not here", "text/plain")
        if path in State.files:
            return self.send_body(200, State.files[path])
        if path == "/files/half":
            self.send_response(200)
            self.send_header("Content-Length", str(len(NEW_APPIMAGE)))
            self.end_headers()
            self.wfile.write(NEW_APPIMAGE[: len(NEW_APPIMAGE) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if path == "/files/stall":
            self.send_response(200)
            self.send_header("Content-Length", str(len(NEW_APPIMAGE)))
            self.end_headers()
            self.wfile.write(NEW_APPIMAGE[:100])
            self.wfile.flush()
            # The stall is what is tested: the program must give up on its idle limit (2 s).
            time.sleep(30)
            return
        if path == "/files/drip":
            self.send_response(200)
            self.send_header("Content-Length", str(len(NEW_APPIMAGE)))
            self.end_headers()
            for i in range(len(NEW_APPIMAGE)):
                try:
                    self.wfile.write(NEW_APPIMAGE[i:i + 1])
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(0.25)
            return
        self.send_body(404, b"unknown", "text/plain")


class PlainHandler(Handler):
    """The plain-http hop of a redirect chain: whoever sits here could choose what follows."""

    def do_GET(self):
        with State.lock:
            State.plain_requests.append(self.path)
        if self.path in State.plain_redirects:
            return self.redirect(*State.plain_redirects[self.path])
        self.send_body(404, b"unknown", "text/plain")


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up on purpose (size and time limits) are expected here


def start_server():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.environ["HARNESS_CERT"], os.environ["HARNESS_KEY"])
    server = QuietServer(("127.0.0.1", 443), Handler)
    server.daemon_threads = True
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_plain_server():
    server = QuietServer(("127.0.0.1", 80), PlainHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The hop is real: a client that follows plain http would get the chain's next step.
    conn = http.client.HTTPConnection(HOST, 80, timeout=30)
    conn.request("GET", "/hop/redirhttp")
    answer = conn.getresponse()
    check(answer.status == 302 and answer.getheader("Location") == f"{BASE}/redirhttp-final/latest.json",
          f"the plain-http listener answers {answer.status} {answer.getheader('Location')}")
    conn.close()
    with State.lock:
        State.plain_requests.clear()
    return server


def minisign_setup(work):
    subprocess.run(["minisign", "-G", "-W", "-p", f"{work}/key.pub", "-s", f"{work}/key.sec"], check=True,
                   capture_output=True)
    with open(f"{work}/key.pub", "rb") as f:
        pub = base64.b64encode(f.read()).decode()
    with open(f"{work}/pubkey.b64", "w") as f:
        f.write(pub + "\n")

    def sign(data, legacy=False):
        with open(f"{work}/tosign", "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S"] + (["-l"] if legacy else []) +
                       ["-s", f"{work}/key.sec", "-m", f"{work}/tosign", "-x", f"{work}/tosign.minisig"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        with open(f"{work}/tosign.minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()
    return sign


def manifest(version, url, signature, **extra):
    body = {"version": version, "notes": "Better", "pub_date": "2024-05-01T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}
    body.update(extra)
    return 200, json.dumps(body).encode()


def xdotool(*args, timeout=20):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)


def dialog_windows():
    r = xdotool("search", "--onlyvisible", "--name", TITLE)
    return [w for w in r.stdout.split() if w]


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Run:
    def __init__(self, work, driver, case, expect_lines=None, extra_args=(), appimage_dir=None, mode=0o755,
                 preexec=None, stale=()):
        self.dir = appimage_dir or os.path.join(work, case)
        os.makedirs(self.dir, exist_ok=True)
        self.appimage = os.path.join(self.dir, "Sorvanta.AppImage")
        with open(self.appimage, "wb") as f:
            f.write(OLD_APPIMAGE)
        os.chmod(self.appimage, mode)
        self.mode = mode
        for name in stale:
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(NEW_APPIMAGE[:4096])
        self.record = os.path.join(work, case + ".record")
        self.stderr_path = os.path.join(work, case + ".stderr")
        self.args = [driver, "--endpoint", f"{BASE}/{case}/latest.json", "--pubkey-file", f"{work}/pubkey.b64",
                     "--version", "1.2.0", "--first-delay-ms", "100", *extra_args, "original arg", "--flag=1"]
        env = dict(os.environ, APPIMAGE=self.appimage, UPDATE_RECORD=self.record)
        env["ASAN_OPTIONS"] = "detect_leaks=0"  # a killed GTK app leaves its allocations behind
        with State.lock:
            State.requests.clear()
            State.plain_requests.clear()
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(self.args, env=env, stdout=subprocess.DEVNULL, stderr=self.stderr,
                                     preexec_fn=preexec)
        self.case = case

    def lines(self):
        with open(self.stderr_path, "rb") as f:
            return [l.decode(errors="replace") for l in f.read().splitlines() if l.startswith(LINE.encode())]

    def wait_lines(self, n, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if len(self.lines()) >= n:
                return self.lines()
            check(self.proc.poll() is None, f"driver exited early ({self.proc.returncode}): {self.log()}")
            time.sleep(0.05)
        raise Failure(f"no failure line after {timeout} s: {self.log()}")

    def wait_request(self, suffix, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with State.lock:
                if any(r.endswith(suffix) for r in State.requests):
                    return
            time.sleep(0.05)
        raise Failure(f"no request for {suffix}: {self.log()}")

    def wait_dialog(self, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            wins = dialog_windows()
            if wins:
                check(len(wins) == 1, f"{len(wins)} dialogs open")
                return wins[0]
            check(self.proc.poll() is None, f"driver exited early: {self.log()}")
            time.sleep(0.05)
        raise Failure("no dialog: " + self.log())

    def log(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")[-3000:]

    def unchanged(self):
        with open(self.appimage, "rb") as f:
            check(f.read() == OLD_APPIMAGE, "the old AppImage changed")
        check(os.stat(self.appimage).st_mode & 0o7777 == self.mode, "the old AppImage lost its mode")
        check(sorted(os.listdir(self.dir)) == ["Sorvanta.AppImage"], f"stray files: {os.listdir(self.dir)}")
        check(not os.path.exists(self.record), "the new release ran")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()


def answer(win, keys):
    xdotool("windowactivate", "--sync", win)
    time.sleep(0.2)
    xdotool("key", "--clearmodifiers", *keys)


def run_cases(driver):
    work = tempfile.mkdtemp(prefix="sorvanta-upd-", dir=os.environ.get("HARNESS_DIR"))
    sign = minisign_setup(work)
    good_sig = sign(NEW_APPIMAGE)
    legacy_sig = sign(NEW_APPIMAGE, legacy=True)
    tampered = bytearray(NEW_APPIMAGE)
    tampered[30] ^= 1
    State.files = {"/files/new.AppImage": NEW_APPIMAGE, "/files/tampered.AppImage": bytes(tampered)}
    new_url = f"{BASE}/files/new.AppImage"
    sig_b = base64.b64decode(good_sig).decode().split("\n")
    short = base64.b64encode(base64.b64decode(sig_b[1])[:73]).decode()
    wrong_len_sig = base64.b64encode("\n".join([sig_b[0], short, sig_b[2], sig_b[3], ""]).encode()).decode()
    M = State.manifests
    M.update({
        "accept": manifest("1.3.0", new_url, good_sig),
        "legacy": manifest("1.2.1-beta.1", new_url, legacy_sig),
        "later": manifest("1.3.0", new_url, good_sig),
        "escape": manifest("1.3.0", new_url, good_sig),
        "nocontent": (204, b""),
        "same": manifest("1.2.0", new_url, good_sig),
        "older": manifest("1.2.0-rc.1", new_url, good_sig),
        "dl404": manifest("1.3.0", f"{BASE}/files/missing", good_sig),
        "badsig": manifest("1.3.0", f"{BASE}/files/tampered.AppImage", good_sig),
        "readonly": manifest("1.3.0", new_url, good_sig),
        "half": manifest("1.3.0", f"{BASE}/files/half", good_sig),
        "stall": manifest("1.3.0", f"{BASE}/files/stall", good_sig),
        "drip": manifest("1.3.0", f"{BASE}/files/drip", good_sig),
        "m500": (500, b"oops"),
        "huge": (200, b'{"version": "1.3.0", "notes": "' + b"x" * (2 << 20) + b'"}'),
        "malformed": (200, b'{"version": "1.3.0", "platforms": {'),
        "badversion": manifest("1.3", new_url, good_sig),
        "vversion": manifest("v1.3.0", new_url, good_sig),
        "httpurl": manifest("1.3.0", f"http://{HOST}/files/new.AppImage", good_sig),
        "fileurl": manifest("1.3.0", "file:///bin/sh", good_sig),
        "wronglen": manifest("1.3.0", new_url, wrong_len_sig),
        "noplatform": (200, json.dumps({"version": "1.3.0", "platforms": {"darwin-x86_64": {}}}).encode()),
        "repeat": (404, b"gone"),
        "redirhttp-final": manifest("1.3.0", new_url, good_sig),
        "dlredirhttp": manifest("1.3.0", f"{BASE}/files/redir-http", good_sig),
        "redirhttps-final": manifest("1.3.0", f"{BASE}/files/redir-https", good_sig),
        "metadata": manifest("1.2.0+build.7", new_url, good_sig),
        "metanewer": manifest("1.2.0+build.10", new_url, good_sig),
        "metasame": manifest("1.2.0+build.7", new_url, good_sig),
        "mode0750": manifest("1.3.0", new_url, good_sig),
        "mode0700": manifest("1.3.0", new_url, good_sig),
        "leftover": manifest("1.2.0", new_url, good_sig),
        "killed": manifest("1.3.0", new_url, good_sig),
    })
    State.redirects = {
        "/redirhttp/latest.json": (302, f"{PLAIN}/hop/redirhttp"),
        "/files/redir-http": (301, f"{PLAIN}/hop/file"),
        "/redirhttps/latest.json": (302, "https://other.example/hop/redirhttps"),
        "/hop/redirhttps": (307, "/redirhttps-final/latest.json"),
        "/files/redir-https": (308, "https://other.example/files/redir-https-2"),
        "/files/redir-https-2": (303, "../files/new.AppImage"),
        "/redirloop/latest.json": (302, "/redirloop/latest.json"),
    }
    State.plain_redirects = {
        "/hop/redirhttp": (302, f"{BASE}/redirhttp-final/latest.json"),
        "/hop/file": (302, new_url),
    }
    server = start_server()
    plain_server = start_plain_server()
    results = []

    def case(name, fn):
        start = time.monotonic()
        try:
            fn(name)
            results.append((name, None))
            print(f"  ok   {name} ({time.monotonic() - start:.1f} s)", flush=True)
        except (Failure, subprocess.TimeoutExpired) as e:
            results.append((name, str(e)))
            print(f"  FAIL {name}: {e}", flush=True)

    def installed(name, mode=0o755):
        r = Run(work, driver, name, mode=mode)
        try:
            win = r.wait_dialog()
            title = xdotool("getwindowname", win).stdout.strip()
            check(title == "Update available", f"title {title!r}")
            answer(win, ["Return"])
            try:
                r.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                raise Failure("the app did not restart: " + r.log())
            with open(r.appimage, "rb") as f:
                check(f.read() == NEW_APPIMAGE, "the new AppImage is not in place")
            check(os.access(r.appimage, os.X_OK), "the new AppImage is not executable")
            got = os.stat(r.appimage).st_mode & 0o7777
            check(got == mode, f"the new AppImage has mode {got:o}, the old one had {mode:o}")
            check(sorted(os.listdir(r.dir)) == ["Sorvanta.AppImage"], f"stray files: {os.listdir(r.dir)}")
            with open(r.record) as f:
                ran = f.read().split("\n")[:-1]
            check(ran == [r.appimage] + r.args[1:], f"restarted with {ran}, expected {[r.appimage] + r.args[1:]}")
            check(r.lines() == [], f"failure lines: {r.lines()}")
        finally:
            r.stop()

    def declined(keys, extra=(), stale=(), appimage_dir=None):
        def run(name):
            r = Run(work, driver, name, extra_args=extra, stale=stale, appimage_dir=appimage_dir)
            try:
                win = r.wait_dialog()
                answer(win, keys)
                end = time.monotonic() + 10
                while dialog_windows() and time.monotonic() < end:
                    time.sleep(0.05)
                check(not dialog_windows(), "the dialog stayed open")
                time.sleep(GRACE)
                with State.lock:
                    check(not any("/files/" in p for p in State.requests), f"downloaded: {State.requests}")
                check(r.proc.poll() is None, "the app exited")
                check(r.lines() == [], f"failure lines: {r.lines()}")
                r.unchanged()
            finally:
                r.stop()
        return run

    def silent(name, extra=(), stale=()):
        r = Run(work, driver, name, extra_args=extra, stale=stale)
        try:
            r.wait_request(f"/{name}/latest.json")
            time.sleep(GRACE)
            check(not dialog_windows(), "a dialog opened")
            check(r.lines() == [], f"failure lines: {r.lines()}")
            check(r.proc.poll() is None, "the app exited")
            r.unchanged()
        finally:
            r.stop()

    def failing(fragment, accept=False, extra=(), readonly=False, exact=None):
        def run(name):
            r = Run(work, driver, name, extra_args=extra)
            mounted = False
            try:
                if readonly:
                    subprocess.run(["mount", "--bind", r.dir, r.dir], check=True)
                    mounted = True
                    subprocess.run(["mount", "-o", "remount,bind,ro", r.dir], check=True)
                if accept:
                    answer(r.wait_dialog(), ["Return"])
                lines = r.wait_lines(1, timeout=40)
                if not accept:
                    check(not dialog_windows(), "a dialog opened")
                time.sleep(GRACE)
                lines = r.lines()
                check(len(lines) == 1, f"expected one line, got {lines}")
                if exact is not None:
                    check(lines[0] == exact, f"line {lines[0]!r}, expected {exact!r}")
                check(fragment in lines[0], f"line {lines[0]!r} lacks {fragment!r}")
                print(f"       {lines[0]}")
                check(r.proc.poll() is None, "the app exited")
                r.unchanged()
                with State.lock:
                    check(State.plain_requests == [], f"plain-http requests: {State.plain_requests}")
            finally:
                r.stop()
                if mounted:
                    subprocess.run(["umount", r.dir])
        return run

    def repeat(name):
        r = Run(work, driver, name, extra_args=["--interval-ms", "700"])
        try:
            lines = r.wait_lines(3, timeout=15)
            check(all("404" in l for l in lines), f"lines {lines}")
            r.unchanged()
        finally:
            r.stop()

    case("accept", installed)
    case("legacy", installed)
    case("later", declined(["shift+Tab", "Return"]))
    case("escape", declined(["Escape"]))
    case("nocontent", silent)
    case("same", silent)
    case("older", silent)
    case("dl404", failing("404", accept=True,
                          exact=LINE + "`Download request failed with status: 404 Not Found`"))
    case("badsig", failing("signature does not match the file", accept=True))
    case("readonly", failing("Read-only file system", accept=True, readonly=True))
    case("half", failing("download", accept=True))
    case("stall", failing("download failed", accept=True, extra=["--idle-timeout-s", "2"]))
    case("drip", failing("download timed out after 3 s", accept=True, extra=["--download-timeout-ms", "3000"]))
    case("m500", failing("500 Internal Server Error"))
    case("huge", failing("larger than the limit of 1048576 bytes"))
    case("malformed", failing("not valid JSON"))
    case("badversion", failing("not a SemVer version"))
    case("vversion", failing("not a SemVer version"))
    case("httpurl", failing("not an https URL"))
    case("fileurl", failing("not an https URL"))
    case("wronglen", failing("has 73 bytes, expected 74"))
    case("noplatform", failing("no entry for platform \"linux-x86_64\""))
    case("repeat", repeat)

    # Every hop of a redirect chain is https; the plain one is refused before it is asked.
    case("redirhttp", failing("not https", exact=LINE + "manifest request refused a redirect to a URL that is not "
                              f"https: {PLAIN}/hop/redirhttp"))
    case("dlredirhttp", failing("not https", accept=True, exact=LINE + "download refused a redirect to a URL that "
                                f"is not https: {PLAIN}/hop/file"))
    case("redirhttps", installed)
    case("redirloop", failing("redirected more than 10 times"))

    # Build metadata counts, last: a new build of the same version is offered, the same build is not.
    case("metadata", declined(["Escape"]))
    case("metanewer", declined(["Escape"], extra=["--version", "1.2.0+build.9"]))
    case("metasame", lambda name: silent(name, extra=["--version", "1.2.0+build.7"]))

    # The mode of the replaced file stays.
    case("mode0750", lambda name: installed(name, mode=0o750))
    case("mode0700", lambda name: installed(name, mode=0o700))

    # What a killed install left is removed at the next attempt, even one that installs nothing.
    case("leftover", lambda name: silent(name, stale=[STALE]))

    def killed(name):
        # A file size limit smaller than the package stops the driver part-way through
        # writing it, as deterministically as a kill at that moment.
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(NEW_APPIMAGE) // 2, len(NEW_APPIMAGE) // 2))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        r = Run(work, driver, name, preexec=limit)
        try:
            answer(r.wait_dialog(), ["Return"])
            try:
                r.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                raise Failure("the install was not stopped: " + r.log())
            check(r.proc.returncode == -signal.SIGXFSZ, f"driver ended with {r.proc.returncode}: {r.log()}")
            left = sorted(os.listdir(r.dir))
            check(len(left) == 2 and left[0].startswith(".Sorvanta.AppImage.update-"), f"left behind: {left}")
            with open(r.appimage, "rb") as f:
                check(f.read() == OLD_APPIMAGE, "the old AppImage changed")
        finally:
            r.stop()
        # The next run: its first attempt clears the remains, though the user says "Later".
        declined(["Escape"], appimage_dir=r.dir)(name)

    case("killed", killed)

    server.shutdown()
    plain_server.shutdown()
    failed = [n for n, e in results if e]
    print(f"update_integration: {len(results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        sys.exit(run_cases(os.path.abspath(sys.argv[2])))
    if len(sys.argv) == 2:
        sys.exit(outer(os.path.abspath(sys.argv[1])))
    print(__doc__)
    sys.exit(2)
