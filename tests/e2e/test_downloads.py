"""Downloads of the main window: the Downloads folder, names from the URL that
never replace a file, and the desktop notification at the end."""

import json
import os
import signal
import time
import unittest

from harness import GRACE, ProgramTest, notification_daemon, wait_for

REPORT = b"%PDF-1.4\n" + bytes(range(256)) * 64
ATTACHMENT = [("Content-Disposition", 'attachment; filename="server-says.pdf"')]

# Clicks the link once more each time /clicks counts higher, so the test
# decides when the next download starts.
PAGE = b"""<!doctype html><meta charset="utf-8"><script src="/common.js"></script>
<a id="dl" href="%s">file</a>
<script>
  var done = 0;
  async function tick() {
    try {
      var want = parseInt(await (await fetch("/clicks", { cache: "no-store" })).text(), 10);
      while (done < want) { done++; document.getElementById("dl").click(); report("clicked", { n: done }); }
    } catch (e) {}
    setTimeout(tick, 200);
  }
  tick();
</script>"""

# Clicks, in order, each link that /links lists beyond those already clicked.
LINKS_PAGE = b"""<!doctype html><meta charset="utf-8"><script src="/common.js"></script>
<script>
  var done = 0;
  async function tick() {
    try {
      var links = await (await fetch("/links", { cache: "no-store" })).json();
      while (done < links.length) {
        var a = document.createElement("a");
        a.href = links[done++];
        document.body.appendChild(a);
        a.click();
        report("clicked", { n: done });
      }
    } catch (e) {}
    setTimeout(tick, 200);
  }
  tick();
</script>"""

# Hostile last segments and the names they are saved under. A NUL once cut
# every path at the folder, so the free-name search never ended.
HOSTILE = [
    ("/files/%00", "_"),
    ("/files/report.pdf%00.exe", "report.pdf_.exe"),
    ("/files/a%01b%09c%0A%1Fd%7Fe", "a_b_c__d_e"),
    ("/files/%00", "_ (1)"),
    # 404 bytes, cut to leave room for WebKit's ".wkdownload" within 255
    ("/files/" + "%C3%A9" * 200 + ".txt", "\u00e9" * 120 + ".txt"),
    ("/files/%FF%FE.bin", "\ufffd\ufffd.bin"),
]


class Downloads(ProgramTest):
    def downloads(self):
        return os.path.join(self.home["HOME"], "Downloads")

    def serve_page(self, link, clicks=1):
        self.webapp.routes["/dashboard"] = (200, "text/html", PAGE % link.encode())
        self.click(clicks)

    def click(self, count):
        self.webapp.routes["/clicks"] = (200, "text/plain", str(count).encode())

    def calls(self, daemon):
        if not os.path.exists(daemon.calls_log):
            return ""
        with open(daemon.calls_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def notified(self, daemon, title, body, count=1):
        text = '"%s" "%s"' % (title, body)
        wait_for(lambda: self.calls(daemon).count(text) >= count, timeout=30, what="notification " + text)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_names_from_the_url_never_over_a_file(self):
        daemon = notification_daemon(self)
        self.webapp.routes["/files/report%20Q1.pdf"] = (200, "application/pdf", REPORT, ATTACHMENT)
        self.serve_page("/files/report%20Q1.pdf?x=1#y")
        p = self.launch()
        first = os.path.join(self.downloads(), "report Q1.pdf")
        self.notified(daemon, "Download complete", "report Q1.pdf")
        self.assertEqual(self.read(first), REPORT)
        self.assertEqual(os.listdir(self.downloads()), ["report Q1.pdf"])
        hits = self.webapp.wait_requests("/files/", 1)
        self.assertEqual(hits[0][2], "/files/report%20Q1.pdf?x=1")

        with open(first, "wb") as f:
            f.write(b"mine")
        self.click(2)
        self.notified(daemon, "Download complete", "report Q1 (1).pdf")
        self.assertEqual(self.read(os.path.join(self.downloads(), "report Q1 (1).pdf")), REPORT)
        self.assertEqual(self.read(first), b"mine")
        self.assertEqual(sorted(os.listdir(self.downloads())), ["report Q1 (1).pdf", "report Q1.pdf"])
        self.assertIn('"Sorvanta"', self.calls(daemon))
        self.assertTrue(p.running())

    def test_a_download_cut_short_is_reported_failed(self):
        daemon = notification_daemon(self)
        self.webapp.routes["/files/big.bin"] = (200, "application/octet-stream", b"x" * 500000, ATTACHMENT)
        self.webapp.cut_short["/files/big.bin"] = 1000
        self.serve_page("/files/big.bin")
        p = self.launch()
        self.notified(daemon, "Download failed", "big.bin")
        time.sleep(GRACE)
        self.assertNotIn("Download complete", self.calls(daemon))
        self.assertTrue(p.running())

    def home_gets_the_url_name(self, user_dirs):
        """Without a Downloads folder the file goes to the home folder, but under
        the URL's name and never over a file: never the name the server chose.
        user_dirs is the settings' text, or makes what has their name."""
        daemon = notification_daemon(self)
        settings = os.path.join(self.home["XDG_CONFIG_HOME"], "user-dirs.dirs")
        if callable(user_dirs):
            os.remove(settings)
            user_dirs(settings)
        else:
            with open(settings, "w") as f:
                f.write(user_dirs)
        home = self.home["HOME"]
        with open(os.path.join(home, "data.csv"), "wb") as f:
            f.write(b"mine")
        self.webapp.routes["/files/data.csv"] = (200, "text/csv", b"a,b\n1,2\n", ATTACHMENT)
        self.serve_page("/files/data.csv")
        p = self.launch()
        self.notified(daemon, "Download complete", "data (1).csv")
        self.assertEqual(self.read(os.path.join(home, "data (1).csv")), b"a,b\n1,2\n")
        self.assertEqual(self.read(os.path.join(home, "data.csv")), b"mine")
        self.assertFalse(os.path.exists(os.path.join(home, "server-says.pdf")))
        self.assertEqual(os.listdir(self.downloads()), [])
        self.assertTrue(p.running())

    def test_without_a_downloads_folder_home_gets_the_url_name(self):
        self.home_gets_the_url_name('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')

    def test_a_switched_off_downloads_folder_gives_home_the_url_name(self):
        self.home_gets_the_url_name('XDG_DOWNLOAD_DIR="$HOME/"\n')

    # GLib reads the settings at the first download, whole: a FIFO would hold the main thread
    # and a link to /dev/zero fill the memory.
    def test_settings_that_are_a_fifo_name_no_downloads_folder(self):
        self.home_gets_the_url_name(os.mkfifo)

    def test_settings_that_are_a_link_to_dev_zero_name_no_downloads_folder(self):
        self.home_gets_the_url_name(lambda path: os.symlink("/dev/zero", path))

    def test_a_link_with_the_name_or_the_partial_files_name_takes_the_name(self):
        # The webview writes NAME.wkdownload first and follows a link there; a dangling link
        # would make a file wherever it points.
        daemon = notification_daemon(self)
        outside = os.path.join(self.base, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "precious"), "wb") as f:
            f.write(b"precious\n")
        cases = [("x.bin", "x.bin", "made-through-a-link"),
                 ("y.bin", "y.bin.wkdownload", "made-through-a-partial-link"),
                 ("z.bin", "z.bin.wkdownload", "precious")]
        for name, link, target in cases:
            os.symlink(os.path.join(outside, target), os.path.join(self.downloads(), link))
            self.webapp.routes["/files/" + name] = (200, "application/octet-stream", name.encode(), ATTACHMENT)
        self.webapp.routes["/dashboard"] = (200, "text/html", LINKS_PAGE)
        self.webapp.routes["/links"] = (200, "application/json", b"[]")
        p = self.launch()
        for n, (name, _, _) in enumerate(cases, 1):
            # One at a time: a click on the next link would cut the last one's navigation short.
            links = ["/files/" + c[0] for c in cases[:n]]
            self.webapp.routes["/links"] = (200, "application/json", json.dumps(links).encode())
            numbered = name.replace(".bin", " (1).bin")
            self.notified(daemon, "Download complete", numbered)
            self.assertEqual(self.read(os.path.join(self.downloads(), numbered)), name.encode())
        self.assertEqual(os.listdir(outside), ["precious"])
        self.assertEqual(self.read(os.path.join(outside, "precious")), b"precious\n")
        self.assertTrue(p.running())

    def test_no_hidden_file_in_the_home_folder(self):
        daemon = notification_daemon(self)
        with open(os.path.join(self.home["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/"\n')
        self.webapp.routes["/files/.bash_profile"] = (200, "text/plain", b"echo hi\n", ATTACHMENT)
        self.serve_page("/files/.bash_profile")
        self.launch()
        self.notified(daemon, "Download complete", "_bash_profile")
        self.assertEqual(self.read(os.path.join(self.home["HOME"], "_bash_profile")), b"echo hi\n")
        self.assertFalse(os.path.exists(os.path.join(self.home["HOME"], ".bash_profile")))

    def test_hostile_names_are_made_safe_and_the_window_stays_responsive(self):
        daemon = notification_daemon(self)
        bodies = {}
        for i, (path, _) in enumerate(HOSTILE):
            bodies[path] = b"file %d\n" % i
            self.webapp.routes[path] = (200, "application/octet-stream", bodies[path], ATTACHMENT)
        self.webapp.routes["/dashboard"] = (200, "text/html", LINKS_PAGE)
        self.webapp.routes["/links"] = (200, "application/json", b"[]")
        p = self.launch()
        for n, (path, name) in enumerate(HOSTILE, 1):
            self.webapp.routes["/links"] = (200, "application/json", json.dumps([h[0] for h in HOSTILE[:n]]).encode())
            # Each download ends before the next starts, so that the second %00
            # finds the first one's file.
            wait_for(lambda: self.calls(daemon).count('"Download complete"') >= n, timeout=30,
                     what="download of " + path)
            self.assertEqual(self.read(os.path.join(self.downloads(), name)), bodies[path], path)
        self.assertEqual(sorted(os.listdir(self.downloads())), sorted(h[1] for h in HOSTILE))
        for body in ("_", "report.pdf_.exe", "a_b_c__d_e", "_ (1)"):
            self.assertIn('"Download complete" "%s"' % body, self.calls(daemon))
        self.assertFalse([l for l in p.sorvanta_lines() if "download" in l], p.sorvanta_lines())
        # A frozen main loop would not get to its SIGTERM handler.
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(20), 0)

    def test_no_free_name_cancels_with_one_line(self):
        daemon = notification_daemon(self)
        taken = ["x.bin"] + ["x (%d).bin" % n for n in range(1, 10000)]
        for name in taken:
            open(os.path.join(self.downloads(), name), "wb").close()
        self.webapp.routes["/files/x.bin"] = (200, "application/octet-stream", b"new", ATTACHMENT)
        self.serve_page("/files/x.bin")
        p = self.launch()
        self.notified(daemon, "Download failed", "")
        line = "sorvanta: could not save download: no free name for x.bin in " + self.downloads()
        wait_for(lambda: line in p.sorvanta_lines(), what="the line")
        self.assertEqual(sorted(os.listdir(self.downloads())), sorted(taken))
        self.assertTrue(all(os.path.getsize(os.path.join(self.downloads(), n)) == 0 for n in taken))
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
