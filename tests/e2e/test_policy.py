"""Where the main webview may go: foreign sites leave for the browser, the
maker's home page becomes the sign-in page, new windows to the web app become
in-app links, and a sign-on keeps the identity provider in the window."""

import json
import os
import subprocess
import threading
import time
import unittest

from harness import CONFIG, GRACE, ProgramTest, fill_up, wait_for, window_geometry, window_ids, xdotool

APP = "https://app.sorvanta.example"

# One link over the whole page, so that a click anywhere in the window follows it.
LINK_PAGE = """<!doctype html><meta charset="utf-8"><title>Links</title><script src="/common.js"></script>
<style>html, body { margin: 0; height: 100%%; } a { position: fixed; inset: 0; display: block; }</style>
<a id="link" href="%s"%s>link</a>
<script>
  var load = Number(sessionStorage.getItem("loads") || "0") + 1;
  sessionStorage.setItem("loads", String(load));
  window.SorvantaNative.onDeepLink(function (link) { report("deep-link", { link: link, load: load }); });
  document.getElementById("link").addEventListener("click", function () {
    // Only a document that is still here reports after the click.
    setTimeout(function () { report("still-here", { load: load }); }, 1500);
  });
  report("link-page", { load: load });
  reportShellReady({ load: load });
</script>"""

SCRIPT_PAGE = """<!doctype html><meta charset="utf-8"><script src="/common.js"></script>
<script>report(%s); %s</script>"""


def html(text):
    return (200, "text/html; charset=utf-8", text.encode())


class PolicyTest(ProgramTest):
    def reports(self, event):
        with self.webapp.lock:
            return [r for r in self.webapp.reports if r.get("event") == event]

    def requests_to(self, host):
        with self.webapp.lock:
            return [r for r in self.webapp.requests if r[1].split(":")[0] == host]

    def click_page(self):
        wid = wait_for(lambda: window_ids(), what="main window")[0]
        xdotool("windowactivate", "--sync", wid, check=False)
        g = window_geometry(wid)
        xdotool("mousemove", "--window", wid, str(g["WIDTH"] // 2), str(g["HEIGHT"] // 2), "click", "1")

    def link_page(self, href, attrs=""):
        self.webapp.routes["/dashboard"] = html(LINK_PAGE % (href, attrs))
        p = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "link-page", timeout=40)
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=30)
        return p


class Navigation(PolicyTest):
    def test_foreign_link_opens_in_the_browser_and_the_page_stays(self):
        p = self.link_page("https://other.example/elsewhere?q=1")
        self.click_page()
        wait_for(lambda: self.opened(), timeout=15, what="the browser")
        self.assertEqual(self.opened(), ["https://other.example/elsewhere?q=1"])
        self.webapp.wait_report(lambda r: r["event"] == "still-here", timeout=15)
        self.assertEqual(self.requests_to("other.example"), [])
        self.assertEqual(len(self.reports("link-page")), 1)
        self.assertTrue(p.running())


    def test_a_stuck_desktop_gives_the_line_and_the_page_goes_on(self):
        # Once /go answers, the page leaves by script (the bridge sends clicks on such links to the
        # browser itself), then makes a command, which only a free main thread answers.
        go = threading.Event()
        self.webapp.holds["/go"] = go
        self.addCleanup(go.set)
        self.webapp.routes["/dashboard"] = html(SCRIPT_PAGE % ('"leaving"', """
          fetch("/go").then(function () {
            location.href = "https://other.example/stuck";
            setTimeout(function () {
              var t = performance.now();
              window.__SHELL_IPC__.invoke("set_unread_count", { count: 1 }).then(function () {
                report("answered", { ms: performance.now() - t });
              });
            }, 300);
          });"""))
        p = self.launch()
        self.webapp.wait_requests("/go", 1, timeout=40)
        self.stick_the_desktop()
        go.set()
        # A round trip is a millisecond on a quiet machine; the open's limit is 5 s.
        self.assertLess(self.webapp.wait_report(lambda r: r["event"] == "answered", timeout=20)["ms"], 2000)
        line = "sorvanta: could not open https://other.example/stuck: Timeout was reached"
        wait_for(lambda: line in p.sorvanta_lines(), timeout=20, what="the line")
        self.assertEqual([l for l in p.sorvanta_lines() if "could not open" in l], [line])
        self.assertEqual(self.opened(), [])
        self.assertEqual(self.requests_to("other.example"), [])
        self.assertEqual(len(self.reports("leaving")), 1)
        self.assertTrue(p.running())


# A page filled by one frame; after the frame has loaded, the main document goes
# to a foreign host by script, which must open the browser once: that opening
# is the mark after which nothing else may have been opened.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><title>Frames</title><script src="/common.js"></script>
<style>html, body { margin: 0; height: 100%%; } iframe { position: fixed; inset: 0; width: 100%%; height: 100%%; border: 0; }</style>
<iframe id="frame" src="%s"></iframe>
<script>
  var load = Number(sessionStorage.getItem("loads") || "0") + 1;
  sessionStorage.setItem("loads", String(load));
  window.SorvantaNative.onDeepLink(function (link) { report("deep-link", { link: link, load: load }); });
  window.addEventListener("message", function (event) {
    report("frame-says", { what: String(event.data), load: load });
    if (event.data === "done" && %s) {
      location.href = "https://other.example/marker";
      setTimeout(function () { report("still-here", { load: load }); }, 1500);
    }
  });
  report("frames-page", { load: load });
  reportShellReady({ load: load });
</script>"""

FRAMED = """<!doctype html><meta charset="utf-8"><script src="/common.js"></script>
<style>html, body { margin: 0; height: 100%%; } a { position: fixed; inset: 0; display: block; }</style>
<body><script>report("framed", { top: window !== top ? "frame" : "main" }); %s</script></body>"""

MARKER = "https://other.example/marker"


class Frames(PolicyTest):
    def frames_page(self, src, framed_script="parent.postMessage('done', '*');", mark=True):
        self.webapp.routes["/dashboard"] = html(FRAME_PAGE % (src, "true" if mark else "false"))
        self.webapp.routes["/framed"] = html(FRAMED % framed_script)
        self.webapp.routes["/sso/framed"] = html(FRAMED % framed_script)
        self.webapp.routes["/"] = html(FRAMED % "parent.postMessage('done', '*');")
        return self.launch()

    def marked(self, p):
        wait_for(lambda: self.opened(), timeout=20, what="the browser")
        self.webapp.wait_report(lambda r: r["event"] == "still-here", timeout=15)
        self.assertEqual(self.opened(), [MARKER])
        # The main document's way there was stopped before its request.
        self.assertNotIn("/marker", [r[2] for r in self.requests_to("other.example")])
        self.assertEqual([r["load"] for r in self.reports("frames-page")], [1])
        self.assertEqual([l for l in p.sorvanta_lines() if "could not open" in l], [])
        self.assertTrue(p.running())

    def test_foreign_frame_loads_in_its_frame_and_opens_nothing(self):
        p = self.frames_page("https://other.example/framed?v=1")
        framed = self.webapp.wait_report(lambda r: r["event"] == "framed", timeout=40)
        self.assertEqual(framed["href"], "https://other.example/framed?v=1")
        self.assertEqual(framed["top"], "frame")
        self.marked(p)

    def test_sign_on_frame_leaves_the_main_window_guarded(self):
        p = self.frames_page("https://api.sorvanta.example/sso/framed")
        framed = self.webapp.wait_report(lambda r: r["event"] == "framed", timeout=40)
        self.assertEqual(framed["href"], "https://api.sorvanta.example/sso/framed")
        self.assertEqual(framed["top"], "frame")
        self.marked(p)

    def test_frame_of_the_maker_home_page_does_not_move_the_window(self):
        p = self.frames_page("https://sorvanta.example/")
        framed = self.webapp.wait_report(lambda r: r["event"] == "framed", timeout=40)
        self.assertEqual(framed["href"], "https://sorvanta.example/")
        self.assertEqual(framed["top"], "frame")
        self.marked(p)
        self.assertEqual(self.reports("login"), [])

    def test_frame_looping_an_external_scheme_launches_nothing(self):
        p = self.frames_page("https://other.example/framed", """
          var n = 0;
          (function again() {
            if (n++ < 20) { location.href = "ssh://host.example/" + n; setTimeout(again, 50); }
            else parent.postMessage("done", "*");
          })();""")
        self.webapp.wait_report(lambda r: r.get("what") == "done", timeout=40)
        self.marked(p)

    def test_top_targeted_link_in_a_frame_is_the_main_document_s(self):
        p = self.frames_page("https://other.example/framed",
                             """document.body.innerHTML = '<a target="_top" href="https://other.example/elsewhere">out</a>';
                                parent.postMessage("ready", "*");""", mark=False)
        self.webapp.wait_report(lambda r: r.get("what") == "ready", timeout=40)
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=30)
        self.click_page()
        wait_for(lambda: self.opened(), timeout=20, what="the browser")
        self.assertEqual(self.opened(), ["https://other.example/elsewhere"])
        # The page is still there and ready: a link reaches it at once.
        self.assertEqual(self.launch(["sorvanta://chat/after"]).wait(20), 0)
        got = self.webapp.wait_report(lambda r: r["event"] == "deep-link", timeout=15)
        self.assertEqual((got["link"], got["load"]), ("sorvanta://chat/after", 1))
        self.assertEqual([r["load"] for r in self.reports("frames-page")], [1])
        self.assertTrue(p.running())


# The whole window is one element whose click sends the main document by script.
CLICK_PAGE = """<!doctype html><meta charset="utf-8"><title>Click</title><script src="/common.js"></script>
<style>html, body { margin: 0; height: 100%%; } div { position: fixed; inset: 0; }</style>
<div id="go"></div>
<script>
  document.getElementById("go").addEventListener("click", function () {
    location.href = %s;
    setTimeout(function () { report("still-here"); }, 1500);
  });
  report("link-page", { load: 1 });
  reportShellReady({ load: 1 });
</script>"""


class ExternalSchemes(PolicyTest):
    def click_to(self, url, env=None):
        self.webapp.routes["/dashboard"] = html(CLICK_PAGE % json.dumps(url))
        p = self.launch(env=env)
        self.webapp.wait_report(lambda r: r["event"] == "link-page", timeout=40)
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=30)
        self.click_page()
        return p

    def test_mailto_navigation_goes_to_the_mail_handler(self):
        p = self.click_to("mailto:someone@example.org?subject=Hi")
        wait_for(lambda: self.opened(), timeout=15, what="the mail handler")
        self.assertEqual(self.opened(), ["mailto:someone@example.org?subject=Hi"])
        self.webapp.wait_report(lambda r: r["event"] == "still-here", timeout=15)
        self.assertEqual(len(self.reports("link-page")), 1)
        self.assertTrue(p.running())

    def test_file_navigation_is_stopped_by_the_webview_and_opens_nothing(self):
        # WebKit refuses a web page's way to a local file before any policy is asked,
        # even with a handler ready for it.
        doc = os.path.join(self.base, "notes.txt")
        with open(doc, "w") as f:
            f.write("some notes\n")
        apps = os.path.join(self.home["XDG_DATA_HOME"], "applications")
        with open(os.path.join(apps, "recorder.desktop")) as f:
            entry = f.read()
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write(entry.replace("MimeType=", "MimeType=text/plain;"))
        with open(os.path.join(self.home["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as f:
            f.write("text/plain=recorder.desktop\n")
        p = self.click_to("file://" + doc)
        self.webapp.wait_report(lambda r: r["event"] == "still-here", timeout=15)
        self.assertEqual(self.opened(), [])
        self.assertEqual(len(self.reports("link-page")), 1)
        self.assertEqual([l for l in p.sorvanta_lines() if "could not open" in l], [])
        self.assertTrue(p.running())

    def test_a_failing_handler_gives_one_line(self):
        p = self.click_to("ssh://nowhere.example/x")
        wait_for(lambda: [l for l in p.sorvanta_lines() if "could not open" in l], timeout=15, what="the line")
        lines = [l for l in p.sorvanta_lines() if "could not open" in l]
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("sorvanta: could not open ssh://nowhere.example/x: "), lines[0])
        self.assertGreater(len(lines[0]), len("sorvanta: could not open ssh://nowhere.example/x: "))
        self.webapp.wait_report(lambda r: r["event"] == "still-here", timeout=15)
        self.assertEqual(self.opened(), [])
        self.assertTrue(p.running())

    def test_script_without_a_gesture_launches_no_handler(self):
        self.webapp.routes["/dashboard"] = html(SCRIPT_PAGE % ('"leaving"', """
          location.href = "mailto:someone@example.org";
          setTimeout(function () { location.href = "https://other.example/marker"; }, 300);"""))
        p = self.launch()
        wait_for(lambda: self.opened(), timeout=40, what="the browser")
        self.assertEqual(self.opened(), [MARKER])
        self.assertTrue(p.running())


class NewWindow(PolicyTest):
    def test_blank_link_to_the_web_app_reaches_the_page_as_an_in_app_link(self):
        p = self.link_page(APP + "/chat/7?x=1#m2", ' target="_blank"')
        self.click_page()
        got = self.webapp.wait_report(lambda r: r["event"] == "deep-link", timeout=15)
        self.assertEqual(got["link"], "sorvanta://chat/7?x=1")
        self.assertEqual(got["load"], 1)
        self.webapp.wait_report(lambda r: r["event"] == "still-here", timeout=15)
        self.assertEqual(len(self.reports("deep-link")), 1)
        self.assertEqual(len(window_ids()), 1)
        self.assertEqual([r for r in self.webapp.requests if r[2].startswith("/chat/")], [])
        self.assertEqual(self.opened(), [])
        self.assertTrue(p.running())

    def test_script_opened_window_to_the_web_app_reaches_the_page(self):
        # A click runs window.open: a user gesture, so WebKit asks for a new view.
        p = self.link_page("#", ' onclick="window.open(\'%s/chat/8\'); return false"' % APP)
        self.click_page()
        got = self.webapp.wait_report(lambda r: r["event"] == "deep-link", timeout=15)
        self.assertEqual(got["link"], "sorvanta://chat/8")
        time.sleep(GRACE)
        self.assertEqual(len(self.reports("deep-link")), 1)
        self.assertEqual(len(window_ids()), 1)
        self.assertEqual(self.opened(), [])
        self.assertTrue(p.running())

    def test_blank_link_elsewhere_goes_to_the_browser(self):
        p = self.link_page("https://www.sorvanta.example/pricing", ' target="_blank"')
        self.click_page()
        wait_for(lambda: self.opened(), timeout=15, what="the browser")
        self.assertEqual(self.opened(), ["https://www.sorvanta.example/pricing"])
        self.webapp.wait_report(lambda r: r["event"] == "still-here", timeout=15)
        self.assertEqual(self.reports("deep-link"), [])
        self.assertEqual(self.requests_to("www.sorvanta.example"), [])
        self.assertEqual(len(window_ids()), 1)
        self.assertTrue(p.running())


# The web app's page after a sign-on: it leaves, by a link sorvanta://do/<way>, back the way
# it came or to the identity provider's home page.
BACK_PAGE = """<!doctype html><meta charset="utf-8"><script src="/common.js"></script>
<script>
  var ways = { back: function () { history.back(); }, home: function () { location.href = "https://idp.example/"; } };
  window.SorvantaNative.onDeepLink(function (link) {
    var way = link.replace("sorvanta://do/", "");
    report("doing", { what: way });
    ways[way]();
  });
  report("back");
  reportShellReady();
</script>"""


class SignOn(PolicyTest):
    def test_identity_provider_stays_in_the_window_until_the_web_app_is_back(self):
        self.webapp.routes["/dashboard"] = html(
            SCRIPT_PAGE % ('"leaving"', 'location.href = "https://api.sorvanta.example/sso/start";'))
        # The API sends the window on to the identity provider at once, as sign-ons do.
        self.webapp.routes["/sso/start"] = (302, "text/plain", b"", [("Location", "https://idp.example/login")])
        # The identity provider sends the window back once its page has loaded, which leaves
        # the page in the history (a script's navigation during the load would take its place).
        # It may be cached, so WebKit could keep it for the way back.
        idp_page = SCRIPT_PAGE % ('"idp"', """
          addEventListener("load", function () {
            setTimeout(function () { location.href = "%s/sso/done"; }, 0);
          });""" % APP)
        self.webapp.routes["/login"] = (200, "text/html; charset=utf-8", idp_page.encode(),
                                        [("Cache-Control", "max-age=600")])
        self.webapp.routes["/sso/done"] = html(BACK_PAGE)
        self.webapp.routes["/"] = html(SCRIPT_PAGE % ('"idp-home"', ""))
        p = self.launch()
        idp = self.webapp.wait_report(lambda r: r["event"] == "idp", timeout=40)
        self.assertEqual(idp["href"], "https://idp.example/login")
        back = self.webapp.wait_report(lambda r: r["event"] == "back", timeout=15)
        self.assertEqual(back["href"], APP + "/sso/done")
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=15)
        # Once the sign-on has ended, neither the way back nor a link takes the window there.
        for way, url in (("back", "https://idp.example/login"), ("home", "https://idp.example/")):
            with self.subTest(way):
                self.assertEqual(self.launch(["sorvanta://do/" + way]).wait(20), 0)
                self.webapp.wait_report(lambda r: r["event"] == "doing" and r["what"] == way, timeout=15)
                wait_for(lambda: url in self.opened(), timeout=15, what="the browser")
        self.assertEqual(self.opened(), ["https://idp.example/login", "https://idp.example/"])
        self.assertEqual([r[2] for r in self.requests_to("api.sorvanta.example")], ["/sso/start"])
        pages = [r[2] for r in self.requests_to("idp.example") if r[2] not in ("/common.js", "/report")]
        self.assertEqual(pages, ["/login"])
        self.assertEqual(self.reports("idp-home"), [])
        self.assertEqual(len(self.reports("back")), 1)
        self.assertTrue(p.running())


# The web app's page that, for each link sorvanta://do/<way>, tries one way out of the window.
# A link reaches it only while it is ready, so each link also shows that it still is.
WAYS_PAGE = """<!doctype html><meta charset="utf-8"><title>Ways</title><script src="/common.js"></script>
<body><a id="unseen" href="https://other.example/unseen" onclick="event.stopPropagation()">unseen</a>
<script>
  var load = Number(sessionStorage.getItem("loads") || "0") + 1;
  sessionStorage.setItem("loads", String(load));
  function go(url) { return function () { location.href = url; }; }
  var ways = {
    script: go("https://other.example/script?x=1"),
    form: function () {
      var form = document.createElement("form");
      form.method = "POST";
      form.action = "https://other.example/form";
      form.innerHTML = '<input name="secret" value="s3cr3t">';
      document.body.appendChild(form);
      form.submit();
    },
    redirect: go("/go-away"),
    // The page keeps the click from the bridge's interception: only the shell sees it.
    unseen: function () { document.getElementById("unseen").click(); },
    longer: go("https://app.sorvanta.example.evil.test/longer"),
    userinfo: go("https://app.sorvanta.example:1@evil.test/userinfo"),
    "home-https": go("https://sorvanta.example/"),
    "home-www": go("https://www.sorvanta.example/?from=app"),
    "home-http": go("http://sorvanta.example"),
    "home-http-www": go("http://www.sorvanta.example:80/")
  };
  window.SorvantaNative.onDeepLink(function (link) {
    var way = link.replace("sorvanta://do/", "");
    report("doing", { what: way, load: load, page: location.pathname });
    if (ways[way]) ways[way]();
  });
  report("ways-page", { load: load });
  reportShellReady({ load: load });
</script>"""


class Refusals(PolicyTest):
    def ways_page(self):
        self.webapp.routes["/dashboard"] = html(WAYS_PAGE)
        self.webapp.routes["/login"] = html(WAYS_PAGE)
        self.webapp.routes["/go-away"] = (302, "text/plain", b"", [("Location", "https://other.example/redirected")])
        self.webapp.routes["/"] = html(SCRIPT_PAGE % ('"home"', ""))
        p = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=40)
        return p

    def take(self, way):
        self.assertEqual(self.launch(["sorvanta://do/" + way]).wait(20), 0)
        return self.webapp.wait_report(lambda r: r["event"] == "doing" and r["what"] == way, timeout=15)

    def test_a_refused_page_gets_no_request_and_opens_once_in_the_browser(self):
        p = self.ways_page()
        expected = []
        for way, url in (("script", "https://other.example/script?x=1"), ("form", "https://other.example/form"),
                         ("redirect", "https://other.example/redirected"), ("unseen", "https://other.example/unseen"),
                         ("longer", "https://app.sorvanta.example.evil.test/longer"),
                         ("userinfo", "https://app.sorvanta.example:1@evil.test/userinfo")):
            with self.subTest(way):
                doing = self.take(way)
                # Every way starts from the first document, still there and ready.
                self.assertEqual((doing["load"], doing["page"]), (1, "/dashboard"))
                expected.append(url)
                wait_for(lambda: len(self.opened()) >= len(expected), timeout=15, what="the browser")
                self.assertEqual(self.opened(), expected)
        self.take("nothing")
        for host in ("other.example", "evil.test", "app.sorvanta.example.evil.test"):
            self.assertEqual(self.requests_to(host), [])
        self.assertEqual([r[2] for r in self.requests_to("app.sorvanta.example") if r[2] == "/go-away"], ["/go-away"])
        self.assertEqual(len(self.reports("ways-page")), 1)
        self.assertEqual([l for l in p.sorvanta_lines() if "could not open" in l or "filter" in l], [])
        # The compiled filters are kept for the next start, one for each state of the sign-on.
        self.assertEqual(len(os.listdir(self.filter_store(self.home["XDG_CACHE_HOME"]))), 2)
        self.assertTrue(p.running())

    def filter_store(self, root):
        return os.path.join(root, CONFIG["identifier"], "content-filters")

    def test_a_full_cache_folder_still_guards_the_window(self):
        # The harness runs each suite in a mount namespace of its own: a full tmpfs is a full disk.
        folder = os.path.join(self.home["XDG_CACHE_HOME"], CONFIG["identifier"])
        os.makedirs(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k,mode=0700", "tmpfs", folder], check=True, timeout=20)
        self.addCleanup(subprocess.run, ["umount", folder], timeout=20)
        fill_up(folder)
        p = self.ways_page()
        self.take("script")
        wait_for(lambda: self.opened(), timeout=15, what="the browser")
        self.assertEqual(self.opened(), ["https://other.example/script?x=1"])
        self.take("nothing")
        self.assertEqual(self.requests_to("other.example"), [])
        self.assertEqual([l for l in p.sorvanta_lines() if "filter" in l], [])
        # This run's filters live in the session's runtime folder.
        self.assertEqual(len(os.listdir(self.filter_store(os.environ["XDG_RUNTIME_DIR"]))), 2)

    def test_the_maker_home_page_is_never_asked_for_and_the_sign_in_page_loads(self):
        p = self.ways_page()
        ways = ("home-https", "home-www", "home-http", "home-http-www")
        for load, way in enumerate(ways, start=2):
            with self.subTest(way):
                self.take(way)
                page = self.webapp.wait_report(lambda r: r["event"] == "ways-page" and r["load"] == load, timeout=15)
                self.assertEqual(page["href"], APP + "/login")
                self.webapp.wait_report(lambda r: r["event"] == "shell-ready" and r["load"] == load, timeout=15)
        self.assertEqual(self.requests_to("sorvanta.example") + self.requests_to("www.sorvanta.example"), [])
        logins = [r for r in self.requests_to("app.sorvanta.example") if r[2] == "/login"]
        self.assertEqual(len(logins), len(ways))
        self.assertEqual(self.reports("home"), [])
        self.assertEqual(self.opened(), [])
        self.assertTrue(p.running())


if __name__ == "__main__":
    unittest.main()
