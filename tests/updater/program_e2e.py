"""The real program's update loop with its own delays (20 s to the first check):
a copy of the program linked with a key from a key pair made in the build folder,
the manifest and the new release served next to the stand-in web app. Runs
inside netns-run and desktop-run (see program-e2e.sh)."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import busy_factor, make_home, screen_text, wait_for, window_ids, window_region, xdotool  # noqa: E402
from server import WebApp  # noqa: E402

UPDATE_PROGRAM = os.environ.get("SORVANTA_UPDATE_PROGRAM", "")
PRODUCTION_PROGRAM = os.environ.get("SORVANTA_PROGRAM", "")
KEYS = os.environ.get("SORVANTA_UPDATE_KEYS", "")
SESSION_CONF = os.path.join(HERE, "..", "harness", "session.conf")

ENDPOINT = urlsplit(os.environ.get("SORVANTA_UPDATE_ENDPOINT", "https://downloads.sorvanta.example/linux/latest.json"))
MANIFEST = ENDPOINT.path
DOWNLOAD = "/new.AppImage"
HOST = ENDPOINT.hostname
LINE = "sorvanta: update check failed: "
TITLE = "^Update available$"
ARGS = ["--flag-x", "two words"]
FIRST_DELAY = 20
# What must not happen (a download, an exit) would follow an answer within milliseconds; nothing
# marks that it did not, so the checks for it come after this grace.
GRACE = 2

OLD_APPIMAGE = b"#!/bin/sh\n# old release\necho old >> \"$UPDATE_RECORD.old\"\nexit 0\n"
# $0 is the path exec'd and $$ the pid, so the record shows where the restart went and that it
# replaced the old process rather than starting a new one.
NEW_APPIMAGE = (b"#!/bin/sh\n# new release\nprintf '%s\\n' \"$0\" \"$@\" > \"$UPDATE_RECORD\"\n"
                b"echo $$ > \"$UPDATE_RECORD.pid\"\nexit 0\n")


def sign(data, work):
    path = os.path.join(work, "release")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "sec"), "-m", path, "-t", "trusted comment"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def manifest(signature):
    return json.dumps({
        "version": "0.2.0", "notes": "Faster start", "pub_date": "2024-05-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": f"https://{HOST}{DOWNLOAD}", "signature": signature}},
    }).encode()


def dialogs():
    return window_ids(TITLE)


class Instance:
    """One program with its own home, runtime folder and AppImage folder, and
    optionally a session bus of its own so that two can run side by side."""

    def __init__(self, test, name, program, appimage=True, own_bus=False):
        self.base = os.path.join(test.base, name)
        os.makedirs(self.base)
        env = dict(os.environ)
        env.update(make_home(self.base))
        runtime = os.path.join(self.base, "runtime")
        os.mkdir(runtime, 0o700)
        env["XDG_RUNTIME_DIR"] = runtime
        self.record = os.path.join(self.base, "record")
        env["UPDATE_RECORD"] = self.record
        self.folder = os.path.join(self.base, "apps")
        os.mkdir(self.folder)
        self.appimage = os.path.join(self.folder, "Sorvanta.AppImage")
        with open(self.appimage, "wb") as f:
            f.write(OLD_APPIMAGE)
        os.chmod(self.appimage, 0o755)
        if appimage:
            env["APPIMAGE"] = self.appimage
        else:
            env.pop("APPIMAGE", None)
        self.bus = None
        if own_bus:
            with open(os.path.join(self.base, "bus.log"), "wb") as log:
                self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + SESSION_CONF, "--nofork",
                                             "--print-address=1"], stdout=subprocess.PIPE, stderr=log, text=True)
            test.addCleanup(self._stop_bus)
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.stderr_path = os.path.join(self.base, "stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program] + ARGS, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self._stderr)
        test.addCleanup(self.stop)

    def err(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def lines(self):
        return [l for l in self.err().splitlines() if l.startswith(LINE)]

    def running(self):
        return self.proc.poll() is None

    def sleep_until(self, seconds_after_start):
        left = self.started + seconds_after_start - time.monotonic()
        if left > 0:
            time.sleep(left)

    def assert_untouched(self, test):
        with open(self.appimage, "rb") as f:
            test.assertEqual(f.read(), OLD_APPIMAGE, "the old AppImage changed")
        test.assertEqual(os.stat(self.appimage).st_mode & 0o777, 0o755)
        test.assertEqual(os.listdir(self.folder), ["Sorvanta.AppImage"])
        test.assertFalse(os.path.exists(self.record), "the new release ran")

    def stop(self):
        if self.running():
            self.proc.kill()
            self.proc.wait(10)
        self._stderr.close()

    def _stop_bus(self):
        if self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait(10)
        self.bus.stdout.close()


class UpdateLoop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if "HARNESS_CERT" not in os.environ or "DISPLAY" not in os.environ:
            raise unittest.SkipTest("run through tests/updater/program-e2e.sh")
        cls.work = tempfile.mkdtemp(prefix="sorvanta-upd-e2e-")
        cls.good_signature = sign(NEW_APPIMAGE, cls.work)
        tampered = bytearray(NEW_APPIMAGE)
        tampered[NEW_APPIMAGE.index(b"new release")] ^= 0x20
        cls.tampered = bytes(tampered)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="sorvanta-upd-case-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.webapp = WebApp(os.environ["HARNESS_CERT"], os.environ["HARNESS_KEY"]).start()
        self.addCleanup(self.webapp.stop)
        self.serve(200, manifest(self.good_signature), NEW_APPIMAGE)

    def serve(self, status, manifest_body, release):
        self.webapp.routes[MANIFEST] = (status, "application/json", manifest_body)
        self.webapp.routes[DOWNLOAD] = (200, "application/octet-stream", release)

    def requests(self, path):
        with self.webapp.lock:
            return [r for r in self.webapp.requests if r[2].split("?")[0] == path]

    def landed(self, count=1):
        self.webapp.wait_report(lambda r: r.get("event") == "dashboard", timeout=30)
        if count > 1:
            wait_for(lambda: len([r for r in self.webapp.reports if r.get("event") == "dashboard"]) >= count,
                     timeout=30, what="every window on the dashboard")

    def wait_dialog(self, p):
        def one():
            self.assertTrue(p.running(), "the program exited: " + p.err()[-2000:])
            return dialogs()
        wins = wait_for(one, timeout=FIRST_DELAY + 20, interval=0.2, what="the update dialog")
        self.assertEqual(len(wins), 1, "dialogs: %r" % wins)
        # Not before the first delay: the loop waits 20 s before checking.
        self.assertGreater(time.monotonic() - p.started, FIRST_DELAY - 1)
        self.assertEqual(xdotool("getwindowname", wins[0]), "Update available")
        return wins[0]

    def answer(self, win, *keys):
        xdotool("windowactivate", "--sync", win, check=False)
        time.sleep(0.3)
        xdotool("key", "--clearmodifiers", *keys)

    def test_accept_installs_and_restarts_with_the_original_arguments(self):
        p = Instance(self, "accept", UPDATE_PROGRAM)
        self.landed()
        win = self.wait_dialog(p)
        words = ("Sorvanta 0.2.0 is available", "(you have 0.1.2).", "Install and restart", "Later")
        # The dialog is mapped before GTK has drawn it: read it until every line is there.
        readings = []
        def read():
            readings.append(screen_text("update-dialog", window_region(win, margin=80)).replace("\u2019", "'"))
            return all(w in readings[-1] for w in words)
        try:
            wait_for(read, timeout=30 * busy_factor(), interval=0.5, what="the dialog's text")
        except AssertionError:
            self.fail("the dialog reads %r" % readings[-1:])
        self.assertEqual(len(self.requests(DOWNLOAD)), 0, "downloaded before the answer")
        self.answer(win, "Return")
        try:
            code = p.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("the program did not restart: " + p.err()[-2000:])
        self.assertEqual(code, 0, p.err()[-2000:])
        with open(p.appimage, "rb") as f:
            self.assertEqual(f.read(), NEW_APPIMAGE, "the new AppImage is not in place")
        self.assertTrue(os.access(p.appimage, os.X_OK))
        self.assertEqual(os.listdir(p.folder), ["Sorvanta.AppImage"])
        with open(p.record) as f:
            self.assertEqual(f.read().split("\n")[:-1], [p.appimage] + ARGS)
        with open(p.record + ".pid") as f:
            self.assertEqual(int(f.read()), p.proc.pid, "the restart was not an exec of the old process")
        self.assertEqual(p.lines(), [])
        manifests = self.requests(MANIFEST)
        self.assertEqual(len(manifests), 1)
        self.assertEqual(manifests[0][1], HOST)
        self.assertEqual(len(self.requests(DOWNLOAD)), 1)

    def test_later_installs_nothing_and_runs_on(self):
        p = Instance(self, "later", UPDATE_PROGRAM)
        self.landed()
        win = self.wait_dialog(p)
        self.answer(win, "shift+Tab", "Return")
        wait_for(lambda: not dialogs(), timeout=10, what="the dialog to close")
        time.sleep(GRACE)
        self.assertEqual(self.requests(DOWNLOAD), [])
        self.assertTrue(p.running(), p.err()[-2000:])
        self.assertEqual(p.lines(), [])
        p.assert_untouched(self)

    def test_bad_signature_reports_one_line_and_keeps_the_old_file(self):
        # The manifest is checked before asking and the signature after the download, so
        # the dialog still comes and accepting it must install nothing.
        self.serve(200, manifest(self.good_signature), self.tampered)
        p = Instance(self, "badsig", UPDATE_PROGRAM)
        self.landed()
        self.answer(self.wait_dialog(p), "Return")
        wait_for(lambda: p.lines() or not p.running(), timeout=20, what="the failure line")
        time.sleep(GRACE)
        self.assertTrue(p.running(), p.err()[-2000:])
        lines = p.lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("signature", lines[0])
        print("\n      " + lines[0], file=sys.stderr)
        self.assertEqual(len(self.requests(DOWNLOAD)), 1)
        self.assertEqual(dialogs(), [])
        p.assert_untouched(self)

    def test_no_content_means_no_dialog_and_no_line(self):
        self.serve(204, b"", NEW_APPIMAGE)
        p = Instance(self, "nocontent", UPDATE_PROGRAM)
        self.landed()
        self.webapp.wait_requests(MANIFEST, 1, timeout=FIRST_DELAY + 10)
        p.sleep_until(FIRST_DELAY + 5)
        self.assertEqual(dialogs(), [])
        self.assertTrue(p.running(), p.err()[-2000:])
        self.assertEqual(p.lines(), [])
        self.assertEqual(len(self.requests(MANIFEST)), 1)
        self.assertEqual(self.requests(DOWNLOAD), [])
        p.assert_untouched(self)

    def test_gate_placeholder_key_or_no_appimage_means_no_request(self):
        # Side by side, each on its own bus: on a shared one the second would hand over and exit.
        production = Instance(self, "production", PRODUCTION_PROGRAM, appimage=True, own_bus=True)
        no_appimage = Instance(self, "no-appimage", UPDATE_PROGRAM, appimage=False)
        self.landed(count=2)
        no_appimage.sleep_until(FIRST_DELAY + 5)
        self.assertEqual(self.requests(MANIFEST), [])
        self.assertEqual(dialogs(), [])
        for p in (production, no_appimage):
            self.assertTrue(p.running(), p.err()[-2000:])
            self.assertEqual(p.lines(), [])
            p.assert_untouched(self)


if __name__ == "__main__":
    unittest.main()
