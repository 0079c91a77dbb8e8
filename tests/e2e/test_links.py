"""sorvanta:// links: the desktop entry that makes the program their handler,
the link the program is started with, links of second launches, and a flood
of hostile second launches."""

import json
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest

from harness import PROGRAM, ProgramTest, bus_name_present, lines_of, wait_for, window_ids, xdotool

APP = "https://app.sorvanta.example"
PAGES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "webapp", "pages")
BUS_NAME = "example.sorvanta.desktop.SingleInstance"
FLOOD = os.environ.get("SORVANTA_DEEP_LINK_FLOOD") or os.path.join(
    os.path.dirname(PROGRAM), "tests", "shell", "deep_link", "deep_link_flood")
ENTRY = "sorvanta-handler.desktop"
FLOOD_KINDS = 8


def page(name):
    with open(os.path.join(PAGES, name), "rb") as f:
        return (200, "text/html; charset=utf-8", f.read())


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class LinkTest(ProgramTest):
    def reports(self, event):
        with self.webapp.lock:
            return [r for r in self.webapp.reports if r.get("event") == event]

    def entry_path(self):
        return os.path.join(self.home["XDG_DATA_HOME"], "applications", ENTRY)

    def xdg_default(self):
        r = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/sorvanta"], env=self.env,
                           capture_output=True, text=True, timeout=20)
        return r.stdout.strip()


class StartedWithLink(LinkTest):
    def test_first_handshake_takes_the_link_and_the_page_lands_on_it(self):
        self.webapp.routes["/dashboard"] = page("links.html")
        p = self.launch(["sorvanta://chat/123?x=1"])
        route = self.webapp.wait_report(lambda r: r["event"] == "route", timeout=40)
        self.assertEqual(route["path"], "/chat/123?x=1")
        self.assertEqual(route["href"], APP + "/chat/123?x=1")
        # One document, so the link came with its first handshake.
        self.assertEqual(len(self.reports("links-loaded")), 1)
        self.assertEqual(len(self.reports("route")), 1)
        self.assertTrue(p.running())

    def test_start_up_registers_the_scheme_handler(self):
        p = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=30)
        # The entry is written and made the default before the window is created.
        self.assertEqual(self.xdg_default(), ENTRY)
        with open(self.entry_path()) as f:
            text = f.read()
        exe = os.path.realpath(PROGRAM)
        self.assertEqual(text, "[Desktop Entry]\nType=Application\nName=Sorvanta\nExec=\"%s\" %%u\n"
                               "Terminal=false\nMimeType=x-scheme-handler/sorvanta\nNoDisplay=true\n" % exe)
        self.assertEqual([l for l in p.err().splitlines() if "could not register" in l], [])

    def test_existing_entry_keeps_its_other_lines(self):
        with open(self.entry_path(), "w") as f:
            f.write("# mine\n[Desktop Entry]\nType=Application\nName=Mine\nExec=/old %U\nIcon=x\n\n"
                    "[Desktop Action a]\nExec=/old --a\n")
        self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=30)
        self.assertEqual(self.xdg_default(), ENTRY)
        with open(self.entry_path()) as f:
            text = f.read()
        self.assertEqual(text, "# mine\n[Desktop Entry]\nType=Application\nName=Mine\nExec=\"%s\" %%u\nIcon=x\n"
                               "MimeType=x-scheme-handler/sorvanta\n\n[Desktop Action a]\nExec=/old --a\n"
                         % os.path.realpath(PROGRAM))

    def test_failing_tool_gives_one_line_and_start_up_goes_on(self):
        bin_dir = os.path.join(self.base, "bin")
        os.makedirs(bin_dir)
        tool = os.path.join(bin_dir, "update-desktop-database")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(tool, 0o755)
        p = self.launch(env={"PATH": bin_dir + ":" + self.env.get("PATH", "/usr/bin:/bin")})
        self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=30)
        # The tools ran before the window; xdg-mime still ran after the failure. (Without the
        # cache that update-desktop-database writes, xdg-mime's query finds no default: read its file.)
        with open(os.path.join(self.home["XDG_CONFIG_HOME"], "mimeapps.list")) as f:
            self.assertIn("x-scheme-handler/sorvanta=" + ENTRY, f.read().splitlines())
        lines = wait_for(lambda: [l for l in p.err().splitlines() if "register" in l], timeout=30, what="line")
        self.assertEqual(lines, ["sorvanta: could not register sorvanta:// links: "
                                 "update-desktop-database failed: Child process exited with code 1"])
        self.assertTrue(p.running())

    def test_a_tool_that_never_ends_is_stopped_and_the_window_comes(self):
        # xdg-mime edits mimeapps.list; as a FIFO it waits for a writer forever.
        self.stick_the_desktop()
        p = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=40)
        lines = wait_for(lambda: [l for l in p.err().splitlines() if "register" in l], timeout=30, what="line")
        self.assertEqual(lines, ["sorvanta: could not register sorvanta:// links: xdg-mime did not finish within 5 s"])
        self.assertTrue(p.running())


def gone(pid):
    """Whether the process has ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class SigtermDuringTheRegistration(LinkTest):
    def test_sigterm_while_a_tool_never_ends_stops_it_and_ends_the_program(self):
        # The tool that hangs says that it started, then waits for a writer that never comes; the
        # other one is the real tool, and says that it ran.
        fifo = os.path.join(self.base, "never-written")
        os.mkfifo(fifo)
        real = {name: shutil.which(name) for name in ("update-desktop-database", "xdg-mime")}
        cases = [("update-desktop-database", ["update-desktop-database"]),
                 ("xdg-mime", ["update-desktop-database", "xdg-mime"])]
        for hangs, started in cases:
            with self.subTest(hangs):
                bin_dir = os.path.join(self.base, "bin-" + hangs)
                log = os.path.join(self.base, "started-" + hangs)
                os.makedirs(bin_dir)
                for name, path in real.items():
                    with open(os.path.join(bin_dir, name), "w") as f:
                        f.write('#!/bin/sh\necho "%s $$" >> "%s"\n' % (name, log))
                        f.write('read line < "%s"\n' % fifo if name == hangs else 'exec %s "$@"\n' % path)
                    os.chmod(os.path.join(bin_dir, name), 0o755)
                p = self.launch(env={"PATH": bin_dir + ":" + self.env.get("PATH", "/usr/bin:/bin")})
                try:
                    line = wait_for(lambda: [l for l in lines_of(log) if l.startswith(hangs + " ")], timeout=30,
                                    what=hangs + " under way")[0]
                    p.signal(signal.SIGTERM)
                    # Generous: the program then makes its window and saves its state; what shows that
                    # the tool's 5 s limit was not waited out is the line and the tool not started.
                    self.assertEqual(p.wait(20), 0)
                finally:
                    p.stop()
                self.assertEqual([l.split()[0] for l in lines_of(log)], started)
                self.assertEqual([l for l in p.err().splitlines() if "register" in l],
                                 ["sorvanta: could not register sorvanta:// links: "
                                  "%s was stopped: the program received SIGTERM" % hangs])
                wait_for(lambda: gone(int(line.split()[1])), timeout=10, what="the tool stopped")


class StartUp(LinkTest):
    def test_launch_while_the_program_starts_is_kept_for_the_page(self):
        # The scheme registration's tool waits for the test: the program has claimed
        # its bus name and is still far from listening for links.
        bin_dir = os.path.join(self.base, "bin")
        os.makedirs(bin_dir)
        started, release = os.path.join(self.base, "tool-started"), os.path.join(self.base, "tool-release")
        with open(os.path.join(bin_dir, "xdg-mime"), "w") as f:
            f.write('#!/bin/sh\n: > "%s"\nwhile [ ! -e "%s" ]; do sleep 0.05; done\nexec %s "$@"\n'
                    % (started, release, shutil.which("xdg-mime")))
        os.chmod(os.path.join(bin_dir, "xdg-mime"), 0o755)
        self.webapp.routes["/dashboard"] = page("links-listener.html")
        first = self.launch(env={"PATH": bin_dir + ":" + self.env.get("PATH", "/usr/bin:/bin")})
        self.addCleanup(lambda: open(release, "w").close())
        wait_for(lambda: bus_name_present(BUS_NAME), timeout=30, what="the bus name")
        wait_for(lambda: os.path.exists(started), timeout=30, what="the registration under way")
        self.assertEqual(self.launch(["sorvanta://chat/early"]).wait(20), 0)
        open(release, "w").close()
        got = self.webapp.wait_report(lambda r: r["event"] == "deep-link", timeout=40)
        self.assertEqual((got["link"], got["load"]), ("sorvanta://chat/early", 1))
        self.assertEqual(len(window_ids()), 1)
        self.assertTrue(first.running())


# The listener page, which also leaves for a foreign host or a download on a link.
def leaving_page():
    status, ctype, body = page("links-listener.html")
    hook = b'if (link === "sorvanta://reload")'
    extra = (b'if (link === "sorvanta://leave") chain.then(function () { location.href = "https://other.example/held"; });\n'
             b'    if (link === "sorvanta://download") chain.then(function () { location.href = "/file.bin"; });\n    ')
    assert hook in body
    return (status, ctype, body.replace(hook, extra + hook))


class LinksInFlight(LinkTest):
    def setUp(self):
        super().setUp()
        self.webapp.routes["/dashboard"] = leaving_page()
        self.webapp.routes["/file.bin"] = (200, "application/octet-stream", b"\0" * 1024,
                                           [("Content-Disposition", 'attachment; filename="file.bin"')])
        self.first = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "listener-loaded", timeout=40)
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=30)

    def second(self, args):
        self.assertEqual(self.launch(args).wait(20), 0)

    def hold(self, path):
        event = threading.Event()
        self.webapp.holds[path] = event
        self.addCleanup(event.set)
        return event

    def link(self, link):
        return self.webapp.wait_report(lambda r: r["event"] == "deep-link" and r["link"] == link, timeout=30)

    def test_link_during_a_reload_reaches_the_new_document(self):
        held = self.hold("/dashboard")
        before = len(self.webapp.wait_requests("/dashboard", 1))
        self.second(["sorvanta://reload"])
        self.webapp.wait_requests("/dashboard", before + 1)
        self.second(["sorvanta://chat/in-flight"])
        held.set()
        self.assertEqual(self.link("sorvanta://chat/in-flight")["load"], 2)
        self.webapp.wait_report(lambda r: r["event"] == "listener-loaded" and r["load"] == 2, timeout=30)
        self.assertTrue(self.first.running())

    def test_link_during_a_load_that_leaves_the_page_in_place_reaches_that_page(self):
        # Refused before its request: the browser gets it and the page, still ready, its link.
        self.second(["sorvanta://leave"])
        wait_for(lambda: self.opened(), timeout=20, what="the browser")
        self.second(["sorvanta://chat/after-refused"])
        self.assertEqual(self.opened(), ["https://other.example/held"])
        self.assertEqual(self.link("sorvanta://chat/after-refused")["load"], 1)
        self.assertEqual([r for r in self.webapp.requests if r[2] == "/held"], [])

        held = self.hold("/file.bin")
        self.second(["sorvanta://download"])
        self.webapp.wait_requests("/file.bin", 1)
        self.second(["sorvanta://chat/while-downloading"])
        held.set()
        self.assertEqual(self.link("sorvanta://chat/while-downloading")["load"], 1)
        # Ready again afterwards: the next link is handed over at once.
        self.second(["sorvanta://chat/after"])
        self.assertEqual(self.link("sorvanta://chat/after")["load"], 1)
        self.assertEqual([r["load"] for r in self.reports("listener-loaded")], [1])
        self.assertTrue(self.first.running())


class SecondLaunch(LinkTest):
    def setUp(self):
        super().setUp()
        self.webapp.routes["/dashboard"] = page("links-listener.html")
        self.first = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "listener-loaded", timeout=30)
        self.wid = wait_for(lambda: window_ids(), what="main window")[0]
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=30)

    def hide_window(self):
        xdotool("windowunmap", self.wid)
        wait_for(lambda: not window_ids(), what="window hidden")

    def links(self):
        return [r["link"] for r in self.reports("deep-link")]

    def second(self, args):
        p = self.launch(args)
        self.assertEqual(p.wait(20), 0)
        return p

    def test_link_reaches_the_ready_page_at_once_and_the_window_comes_back(self):
        self.hide_window()
        self.second(["sorvanta://chat/42?y=2"])
        gone = time.monotonic()
        got = self.webapp.wait_report(lambda r: r["event"] == "deep-link", timeout=10)
        self.assertLess(time.monotonic() - gone, 3.0)
        self.assertEqual(got["link"], "sorvanta://chat/42?y=2")
        self.assertEqual(got["load"], 1)
        wait_for(lambda: window_ids(), timeout=10, what="window shown again")
        self.assertTrue(self.first.running())

    def test_other_launches_only_bring_the_window_forward(self):
        for args in ([], ["sorvanta://chat/1", "sorvanta://chat/2"], ["https://app.sorvanta.example/chat/1"],
                     ["not a link"]):
            self.hide_window()
            self.second(args)
            wait_for(lambda: window_ids(), timeout=10, what="window shown again after %r" % (args,))
        # Deliveries keep their order, so anything sent before this would be here first.
        self.second(["sorvanta://marker"])
        self.webapp.wait_report(lambda r: r.get("link") == "sorvanta://marker", timeout=10)
        self.assertEqual(self.links(), ["sorvanta://marker"])
        self.assertEqual(len(self.reports("listener-loaded")), 1)

    def test_flood_of_hostile_second_launches(self):
        if not os.access(FLOOD, os.X_OK):
            self.skipTest("deep_link_flood is not built next to the program")
        # Eight kinds of launch, 32 of each, with junk of every length from 0 to 60 and every
        # ASCII character among them: what a few thousand would prove, at a fraction of the time.
        calls, expected = [], []
        for i in range(FLOOD_KINDS * 32):
            junk = "".join(chr((i * 37 + j * 11) % 0x80 or 1) for j in range(i % 61))
            kind = i % FLOOD_KINDS
            if kind == 0:
                link = "sorvanta://chat/%d" % i
                calls.append([PROGRAM, link])
                expected.append(link)
            elif kind == 1:
                calls.append([PROGRAM, junk])
            elif kind == 2:
                calls.append([PROGRAM, "javascript:report('pwned')//" + junk])
            elif kind == 3:
                calls.append([PROGRAM, "sorvanta://chat/%d" % i, junk])
            elif kind == 4:
                calls.append([PROGRAM, "https://app.sorvanta.example/chat/" + junk])
            elif kind == 5:
                calls.append([])
            elif kind == 6:
                calls.append([PROGRAM, "\x01\x02 sorvantA://c/\x03\x7f\"');report('x')//\u2028" + junk])
                expected.append(None)  # delivered in its parsed form, checked below
            else:
                calls.append([PROGRAM] + [junk] * (i % 5) + ["x" * ((i * 97) % 3000)])
        # The longest link a command line can hold; one byte more is refused, and nothing of it arrives.
        big = "sorvanta://chat/" + "b" * ((128 << 10) - 1 - len("sorvanta://chat/"))
        calls.append([PROGRAM, big])
        calls.append([PROGRAM, big + "c"])
        path = os.path.join(self.base, "calls.json")
        with open(path, "w") as f:
            json.dump(calls, f)
        before = rss_kib(self.first.proc.pid)

        # The limit comes from launches measured here and now, so that it holds on a busy machine;
        # twenty times their cost leaves room for the longest link and for the page's reports.
        sample = os.path.join(self.base, "sample.json")
        with open(sample, "w") as f:
            json.dump([[PROGRAM, "sorvanta://sample/%d" % k] for k in range(FLOOD_KINDS)], f)
        started = time.monotonic()
        r = subprocess.run([FLOOD, BUS_NAME, sample], env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, str(FLOOD_KINDS)), r.stderr)
        one = (time.monotonic() - started) / FLOOD_KINDS
        limit = max(60.0, 20 * one * len(calls))
        r = subprocess.run([FLOOD, BUS_NAME, path], env=self.env, capture_output=True, text=True, timeout=limit)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(int(r.stdout), len(calls) - 1)
        self.assertTrue(self.first.running())

        # A new document: its handshake takes whatever was queued, which must be nothing.
        self.second(["sorvanta://reload"])
        self.webapp.wait_report(lambda r: r["event"] == "listener-loaded" and r["load"] == 2, timeout=60)
        # Deliveries keep their order, so anything queued for the new document comes before this.
        self.second(["sorvanta://marker"])
        self.webapp.wait_report(lambda r: r.get("link") == "sorvanta://marker", timeout=20)
        got = [r for r in self.reports("deep-link") if r["link"] != "sorvanta://marker"]
        self.assertEqual([r for r in got if r["load"] == 2], [])
        links = [r["link"] for r in got]
        for link in links:
            self.assertTrue(link.startswith("sorvanta:"), link[:200])
        self.assertNotIn("pwned", [r.get("event") for r in self.webapp.reports])
        self.assertNotIn("x", [r.get("event") for r in self.webapp.reports])
        plain = sorted(l for l in links if l.startswith("sorvanta://chat/") and len(l) < 100)
        self.assertEqual(plain, sorted(e for e in expected if e))
        odd = [l for l in links if l.startswith("sorvanta://c/")]
        self.assertEqual(len(odd), expected.count(None))
        for l in odd:
            self.assertTrue(l.startswith("sorvanta://c/%03%7F%22');report('x')//%E2%80%A8"), l[:200])
        sizes = [r.get("length") for r in got if r["link"].startswith("sorvanta://chat/bbb")]
        self.assertEqual(sizes, [len(big)])
        self.assertIn("sorvanta://reload", links)
        self.assertLess(rss_kib(self.first.proc.pid) - before, 200 * 1024)
        self.assertTrue(self.first.running())


# A link listener that makes a command every 50 ms and keeps its longest round trip; the link
# sorvanta://latency has it reported, with what else came.
LATENCY_PAGE = b"""<!doctype html><meta charset="utf-8"><script src="/common.js"></script><script>
  var longest = 0, links = 0;
  function tick() {
    var t = performance.now();
    window.__SHELL_IPC__.invoke("set_unread_count", { count: 1 }).then(function () {
      longest = Math.max(longest, performance.now() - t);
      setTimeout(tick, 50);
    });
  }
  SorvantaNative.onDeepLink(function (link) {
    if (link !== "sorvanta://latency") { links++; return; }
    var t = performance.now();
    window.__SHELL_IPC__.invoke("set_unread_count", { count: 2 }).then(function () {
      report("latency", { longest: Math.round(Math.max(longest, performance.now() - t)), links: links });
      longest = 0;
    });
  });
  tick();
  reportShellReady({});
</script>"""


class OversizedLaunches(LinkTest):
    def flood(self, args, repeat):
        path = os.path.join(self.base, "oversized.json")
        with open(path, "w") as f:
            json.dump([args], f)
        r = subprocess.run([FLOOD, BUS_NAME, path, str(repeat)], env=self.env, capture_output=True, text=True,
                           timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        return int(r.stdout)

    def test_links_longer_than_a_command_line_are_refused(self):
        if not os.access(FLOOD, os.X_OK):
            self.skipTest("deep_link_flood is not built next to the program")
        # No real launch can pass an argument of 128 KiB or more: a stranger on the bus can.
        held = threading.Event()
        self.webapp.holds["/dashboard"] = held
        self.addCleanup(held.set)
        self.webapp.routes["/dashboard"] = (200, "text/html", LATENCY_PAGE)
        first = self.launch()
        # The loader has gone for the web app, which is held: no page is ready, every link would wait.
        self.webapp.wait_requests("/dashboard", 1, timeout=60)
        before = rss_kib(first.proc.pid)
        self.assertEqual(self.flood([PROGRAM, "sorvanta://q/" + "q" * (1 << 20)], 200), 0)
        self.assertEqual(self.flood([PROGRAM, "sorvanta://chat/1", "a" * (256 << 10)], 20), 0)
        # Queued, 200 MiB of links would stay until the handshake.
        self.assertLess(rss_kib(first.proc.pid) - before, 64 * 1024)

        held.set()
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=60)
        big = [PROGRAM, "sorvanta://big/" + "b" * (20 << 20)]
        # The first few calls leave the bus connection's buffers and the allocator's free lists
        # grown to their size, some 40 MiB for good: the memory is what grows after them.
        self.assertEqual(self.flood(big, 3), 0)
        before = rss_kib(first.proc.pid)
        self.assertEqual(self.flood(big, 10), 0)
        self.assertEqual(self.launch(["sorvanta://latency"]).wait(20), 0)
        got = self.webapp.wait_report(lambda r: r["event"] == "latency", timeout=60)
        # Handed to the page, each such link holds the main thread for a second or more; a
        # command's round trip is a millisecond, and a busy machine's hundreds.
        self.assertLess(got["longest"], 1000)
        self.assertEqual(got["links"], 0)
        self.assertLess(rss_kib(first.proc.pid) - before, 64 * 1024)
        self.assertTrue(first.running())


if __name__ == "__main__":
    unittest.main()
