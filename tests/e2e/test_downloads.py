"""Downloads of the main window: the Downloads folder, names from the URL that
never replace a file, and the desktop notification at the end."""

import os
import time
import unittest

from harness import ProgramTest, notification_daemon, wait_for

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
        time.sleep(1)
        self.assertNotIn("Download complete", self.calls(daemon))
        self.assertTrue(p.running())

    def test_without_a_downloads_folder_the_proposal_stands(self):
        daemon = notification_daemon(self)
        with open(os.path.join(self.home["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        self.webapp.routes["/files/data.csv"] = (200, "text/csv", b"a,b\n1,2\n", ATTACHMENT)
        self.serve_page("/files/data.csv")
        p = self.launch()
        self.notified(daemon, "Download complete", "server-says.pdf")
        self.assertEqual(self.read(os.path.join(self.home["HOME"], "server-says.pdf")), b"a,b\n1,2\n")
        self.assertEqual(os.listdir(self.downloads()), [])
        self.assertTrue(p.running())


if __name__ == "__main__":
    unittest.main()
