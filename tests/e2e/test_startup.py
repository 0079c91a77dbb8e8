"""Start-up: the loader page, the hand-over to the web app, offline retries,
a single running instance, window geometry, and starting without a display."""

import json
import os
import shutil
import signal
import stat
import tempfile
import threading
import unittest
from urllib.parse import urlsplit, parse_qs

from harness import (CONFIG, NO_BUS, PROGRAM, ProgramTest, busy_factor, lines_of, pixels, portal_settings,
                     process_tree, screen_text, screenshot, wait_for, window_geometry, window_ids, window_region,
                     xdotool)

APP = "https://app.sorvanta.example"
# The loader's logo bar: the same in light and dark, so once it is on screen the page has painted.
LOGO = (0x63, 0x66, 0xF1)
# Room around the loader's centred content, large enough for the offline view.
CONTENT = (640, 400)


# Reports the page's width at load and after each resize: once it reports a width, the program has
# seen its window at that size (the X server's geometry can run ahead of the program's).
SIZED = br"""<!doctype html><meta charset="utf-8"><title>Sized</title><script src="/common.js"></script>
<script>
  var sized = function () { report("size", { width: window.innerWidth }); };
  addEventListener("resize", sized);
  sized();
</script>"""


def main_window():
    return wait_for(lambda: window_ids(), what="main window")[0]


def loader_painted(name):
    """Whether the loader has painted: its logo crosses the window's centre column."""
    x, y, _, h = window_region(main_window(), 1)
    return any(all(abs(a - b) <= 8 for a, b in zip(p, LOGO)) for p in pixels(screenshot(name, (x, y, 1, h))))


def loader_text(name):
    return screen_text(name, window_region(main_window(), *CONTENT))


def pings(webapp):
    return [parse_qs(urlsplit(r[2]).query).get("ping", [None])[0]
            for r in webapp.requests if r[2].startswith("/manifest.webmanifest")]


class HandOver(ProgramTest):
    def test_lands_on_dashboard_and_back_stays(self):
        p = self.launch()
        first = self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=30)
        self.assertEqual(first["href"], APP + "/dashboard")
        self.assertEqual(first["historyLength"], 1)
        self.assertEqual(first["shell"], {"appUrl": APP, "os": "linux", "version": "0.1.2"})
        self.webapp.wait_report(lambda r: r["event"] == "after-back", timeout=10)
        # Back did not return to the loader: no second check, no second landing.
        self.assertEqual(len(pings(self.webapp)), 1)
        # The connection to the web app is opened while the loader starts, and carries no request of its own:
        # the loader's check is the first request, and it finds the connection ready.
        self.assertTrue(self.webapp.requests[0][2].startswith("/manifest.webmanifest?ping="), self.webapp.requests)
        self.assertLess(self.webapp.connections[0] * 1000, int(pings(self.webapp)[0]))
        self.assertEqual(len([r for r in self.webapp.reports if r["event"] == "dashboard"]), 1)
        self.assertTrue(p.running())
        screenshot("dashboard")

    def test_reload_on_the_loader_checks_again(self):
        # The first check is held: the loader page stays until the reload.
        held = threading.Event()
        self.webapp.holds["/manifest.webmanifest"] = held
        self.addCleanup(held.set)
        self.launch()
        first = self.webapp.wait_requests("/manifest.webmanifest", 1, timeout=30)[0]
        wid = main_window()
        xdotool("windowactivate", "--sync", wid, check=False)
        g = window_geometry(wid)
        xdotool("mousemove", "--window", wid, str(g["WIDTH"] // 2), str(g["HEIGHT"] // 2), "click", "1")
        xdotool("key", "--clearmodifiers", "ctrl+r")
        second = self.webapp.wait_requests("/manifest.webmanifest", 2, timeout=30)[1]
        # Sooner than the page could check again by itself (its check is cut short after 8 s and the
        # next follows 5 s later): the second check is the reloaded page's.
        self.assertLess(second[0] - first[0], 13)
        self.assertNotEqual(first[2], second[2])
        held.set()
        landed = self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=30)
        self.assertEqual(landed["href"], APP + "/dashboard")
        self.assertEqual(landed["historyLength"], 1)

    def test_503_counts_as_reachable(self):
        self.webapp.manifest_status = 503
        self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=30)

    def test_loader_page_while_the_check_runs(self):
        self.webapp.mode = "hang"
        self.launch()
        self.webapp.wait_requests("/manifest.webmanifest", 1, timeout=30)
        wait_for(lambda: loader_painted("loader-painted"), timeout=30 * busy_factor(), interval=0.2,
                 what="the loader's first paint")
        # Read once more should the first reading miss a word: OCR of a fresh paint.
        wait_for(lambda: "Opening Sorvanta" in loader_text("loader"), timeout=30 * busy_factor(), interval=0.5,
                 what="Opening Sorvanta on screen")
        # The check is cut short after 8 s and the offline view follows; each reading takes seconds.
        text = wait_for(lambda: (lambda t: t if "offline" in t else None)(loader_text("offline-after-hang")),
                        timeout=30 * busy_factor(), interval=1, what="offline view")
        self.assertIn("Try again", text)


class Offline(ProgramTest):
    def test_closed_port_shows_offline_view(self):
        self.webapp.stop()
        self.launch()
        text = wait_for(lambda: (lambda t: t if "offline" in t else None)(loader_text("offline")),
                        timeout=30 * busy_factor(), interval=1, what="offline view")
        self.assertIn("You're offline", text.replace("’", "'"))
        # The paragraph wraps, so its words are read line by line.
        self.assertIn("Sorvanta will open as soon as you're back", text.replace("’", "'"))
        self.assertIn("online.", text)
        self.assertIn("Try again", text)

    def test_retries_every_five_seconds_with_new_ping(self):
        self.webapp.mode = "drop"
        self.launch()
        hits = self.webapp.wait_requests("/manifest.webmanifest", 4, timeout=40)
        gaps = [b[0] - a[0] for a, b in zip(hits, hits[1:])]
        for gap in gaps:
            self.assertGreater(gap, 4.0)
            self.assertLess(gap, 8.0)
        values = pings(self.webapp)
        self.assertEqual(len(set(values)), len(values))
        # Once the web app answers, the next retry hands over.
        self.webapp.mode = "serve"
        self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=15)


class SingleInstance(ProgramTest):
    def test_second_launch_exits_zero_and_first_runs_on(self):
        first = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=30)
        second = self.launch(["sorvanta://chat/1"])
        self.assertEqual(second.wait(20), 0)
        self.assertTrue(first.running())
        self.assertEqual(len(window_ids()), 1)

    def test_no_session_bus_runs_alone_quietly(self):
        self.webapp.routes["/dashboard"] = (200, "text/html", b"""<script src="/common.js"></script><script>
          SorvantaNative.notify("Hello", "World").then(() => report("notified", { ok: true }),
                                                       (e) => report("notified", { err: String(e) }));
        </script>""")
        p = self.launch(env={"DBUS_SESSION_BUS_ADDRESS": NO_BUS})
        r = self.webapp.wait_report(lambda r: r["event"] == "notified", timeout=30)
        self.assertTrue(p.running())
        lines = p.sorvanta_lines()
        clicks = [l for l in lines if l.startswith("sorvanta: notifications without clicks: ")]
        self.assertEqual(len(clicks), 1, lines)
        # The fallback is taken silently: no line about the bus call.
        self.assertFalse([l for l in lines if "D-Bus notification failed" in l], lines)
        self.assertIn("err", r)
        self.assertNotIn("instance", p.err())


class Geometry(ProgramTest):
    def page_widths(self):
        with self.webapp.lock:
            return [r["width"] for r in self.webapp.reports if r.get("event") == "size"]

    def test_default_size_then_restored_after_sigterm(self):
        self.webapp.routes["/dashboard"] = (200, "text/html; charset=utf-8", SIZED)
        p = self.launch()
        wid = wait_for(lambda: window_ids(), what="main window")[0]
        g = wait_for(lambda: (lambda g: g if g["WIDTH"] == 1280 else None)(window_geometry(wid)), what="1280 wide")
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (1280, 820))
        wait_for(lambda: self.page_widths(), what="the page's first size report")
        xdotool("windowsize", wid, "900", "700")
        wait_for(lambda: window_geometry(wid)["WIDTH"] == 900, what="resize")
        wait_for(lambda: 900 in self.page_widths(), timeout=20 * busy_factor(), what="the program sees 900 wide")
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(20), 0)
        with open(self.state_file()) as f:
            saved = json.load(f)
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (900, 700))

        self.launch()
        wid = wait_for(lambda: window_ids(), what="main window again")[0]
        g = wait_for(lambda: (lambda g: g if g["WIDTH"] == 900 else None)(window_geometry(wid)), what="restored")
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (900, 700))

    def test_corrupt_state_file_gives_default_geometry(self):
        os.makedirs(os.path.dirname(self.state_file()), exist_ok=True)
        for content in (b"{not json", b"\x00\xff" * 100, b'{"main": {"width": "wide", "height": -5}}', b"[]"):
            with open(self.state_file(), "wb") as f:
                f.write(content)
            p = self.launch()
            wid = wait_for(lambda: window_ids(), what="main window")[0]
            g = wait_for(lambda: (lambda g: g if g["WIDTH"] == 1280 else None)(window_geometry(wid)), what="default")
            self.assertEqual(g["HEIGHT"], 820)
            p.signal(signal.SIGTERM)
            self.assertEqual(p.wait(20), 0)


class ColourScheme(ProgramTest):
    def background(self, name):
        g = window_geometry(main_window())
        return pixels(screenshot(name, (g["X"] + 40, g["Y"] + g["HEIGHT"] - 40, 1, 1)))[0]

    def test_loader_follows_the_desktop_colour_scheme(self):
        portal = portal_settings(self, 1)
        self.webapp.mode = "hang"
        self.launch()
        self.webapp.wait_requests("/manifest.webmanifest", 1, timeout=30)
        wait_for(lambda: self.background("loader-dark") == (0x11, 0x11, 0x13), timeout=15 * busy_factor(),
                 interval=0.5, what="dark background")
        portal.change(2)
        wait_for(lambda: self.background("loader-light") == (0xfc, 0xfc, 0xfc), timeout=15 * busy_factor(),
                 interval=0.5, what="light background")

    def test_without_a_portal_the_light_default_stands(self):
        self.webapp.mode = "hang"
        self.launch()
        self.webapp.wait_requests("/manifest.webmanifest", 1, timeout=30)
        wait_for(lambda: loader_painted("loader-default-painted"), timeout=30 * busy_factor(), interval=0.2,
                 what="the loader's first paint")
        self.assertEqual(self.background("loader-default"), (0xfc, 0xfc, 0xfc))


def proc_file(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name), "rb") as f:
            return f.read()
    except OSError:
        return b""


class Compositing(ProgramTest):
    """This machine draws GL in software only, as any machine without a GPU: the program turns
    WebKit's compositing off through WebKit's own switch, which its web processes inherit."""

    def test_without_a_gpu_compositing_is_off_for_the_program_and_its_web_processes_only(self):
        self.webapp.routes["/dashboard"] = (200, "text/html", b"""<!doctype html><script src="/common.js"></script>
            <script>SorvantaNative.openExternal("https://example.com/").then(function () { report("opened", {}); });
            </script>""")
        switch = "WEBKIT_DISABLE_COMPOSITING_MODE"
        # The user's own variables; what the web processes get; what a program opened from a page gets.
        cases = (({}, "1", "unset"),
                 ({"WEBKIT_FORCE_COMPOSITING_MODE": "1"}, None, "unset"),
                 ({switch: "1"}, "1", "1"))
        def seen():
            return lines_of(self.home["OPENED_LOG"] + ".compositing")
        for given, web, opened in cases:
            with self.subTest(given=given):
                self.webapp.reports.clear()
                before = len(seen())
                env = {"WEBKIT_FORCE_COMPOSITING_MODE": None, switch: None}
                env.update(given)
                p = self.launch(env=env)
                self.addCleanup(p.stop)
                self.webapp.wait_report(lambda r: r["event"] == "opened", timeout=30)
                webs = [pid for pid in process_tree(p.proc.pid) if proc_file(pid, "comm").startswith(b"WebKitWebProc")]
                self.assertTrue(webs)
                for pid in webs:
                    environ = proc_file(pid, "environ").split(b"\0")
                    values = [e.split(b"=", 1)[1].decode() for e in environ if e.startswith(switch.encode() + b"=")]
                    self.assertEqual(values[-1] if values else None, web, pid)
                wait_for(lambda: len(seen()) > before, what="the opened link")
                self.assertEqual(seen()[-1], opened)
                p.stop()


def tree(folder):
    """What the folder holds, below it too: each path's kind and, for a file, its bytes."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                out[path] = "link to " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[path] = f.read()
            else:
                out[path] = "folder"
    return out


class OddFilesAtStartUp(ProgramTest):
    """What start-up reads and writes in the user's folders, each time something else under its
    name: the window and the web app still come, SIGTERM still ends the program, and nothing
    outside the folders is written through a link."""

    def test_odd_files_neither_keep_the_window_away_nor_are_written_through(self):
        entry = os.path.join(self.home["XDG_DATA_HOME"], "applications", "sorvanta-handler.desktop")
        outside = os.path.join(self.base, "outside")
        victim = os.path.join(outside, "victim")

        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(256 << 20)

        def to_victim(path):
            os.symlink(victim, path)

        def dangling(path):
            os.symlink(os.path.join(outside, "made-through-a-link"), path)

        # The icon is written under the runtime folder, as tray-main.png through a temporary file;
        # ".partial" was the temporary's name before.
        cases = [
            ("the desktop entry is a FIFO", "entry", os.mkfifo),
            ("the desktop entry is a link to /dev/zero", "entry", lambda path: os.symlink("/dev/zero", path)),
            ("the desktop entry is a 256 MiB file", "entry", sparse),
            ("the desktop entry is a dangling link to outside", "entry", dangling),
            ("the icon's old temporary file is a FIFO", "tray-main.png.partial", os.mkfifo),
            ("the icon's old temporary file is a link to a file outside", "tray-main.png.partial", to_victim),
            ("the icon's old temporary file is a dangling link to outside", "tray-main.png.partial", dangling),
            ("the icon's temporary file is a FIFO", "tray-main.png.tmp", os.mkfifo),
            ("the icon is a link to a file outside", "tray-main.png", to_victim),
        ]
        template = ("[Desktop Entry]\nType=Application\nName=Sorvanta\nExec=\"%s\" %%u\nTerminal=false\n"
                    "MimeType=x-scheme-handler/sorvanta\nNoDisplay=true\n" % os.path.realpath(PROGRAM))
        for what, name, make in cases:
            with self.subTest(what):
                runtime = tempfile.mkdtemp(prefix="runtime-", dir=self.base)
                tray = os.path.join(runtime, CONFIG["identifier"], "tray")
                os.makedirs(tray)
                if os.path.lexists(entry):
                    os.remove(entry)
                shutil.rmtree(outside, ignore_errors=True)
                os.makedirs(outside)
                with open(victim, "w") as f:
                    f.write("precious\n")
                make(entry if name == "entry" else os.path.join(tray, name))
                before = tree(outside)
                with self.webapp.lock:
                    self.webapp.reports.clear()
                p = self.launch(env={"XDG_RUNTIME_DIR": runtime})
                # A program stuck on one case would take the next one's launch for a second instance.
                try:
                    self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=40)
                    p.signal(signal.SIGTERM)
                    self.assertEqual(p.wait(20), 0)
                finally:
                    p.stop()
                self.assertEqual(tree(outside), before)
                self.assertTrue(stat.S_ISREG(os.lstat(entry).st_mode))
                with open(entry) as f:
                    self.assertEqual(f.read(), template)
                icon = os.path.join(tray, "tray-main.png")
                self.assertTrue(stat.S_ISREG(os.lstat(icon).st_mode))
                with open(icon, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                self.assertEqual([l for l in p.sorvanta_lines() if "register" in l or "tray" in l], [])


class NoDisplay(ProgramTest):
    serve = False

    def test_ends_with_gtk_message_and_writes_nothing(self):
        p = self.launch(env={"DISPLAY": None, "WAYLAND_DISPLAY": None})
        code = p.wait(20)
        self.assertEqual(code, -signal.SIGABRT)
        self.assertIn("Failed to initialize gtk backend!", p.err())
        self.assertFalse(os.path.exists(self.state_file()))
        apps = os.path.join(self.home["XDG_DATA_HOME"], "applications")
        self.assertEqual(sorted(os.listdir(apps)), ["recorder.desktop"])


if __name__ == "__main__":
    unittest.main()
