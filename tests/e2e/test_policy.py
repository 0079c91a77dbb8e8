"""Where the main webview may go: foreign sites leave for the browser, the
maker's home page becomes the sign-in page, new windows to the web app become
in-app links, and a sign-on keeps the identity provider in the window."""

import time
import unittest

from harness import ProgramTest, wait_for, window_geometry, window_ids, xdotool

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
        # The handshake is answered just after the page's own script ran.
        time.sleep(1.5)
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

    def test_maker_home_page_lands_on_the_sign_in_page(self):
        self.webapp.routes["/dashboard"] = html(SCRIPT_PAGE % ('"leaving"', 'location.href = "https://sorvanta.example/";'))
        p = self.launch()
        login = self.webapp.wait_report(lambda r: r["event"] == "login", timeout=40)
        self.assertEqual(login["href"], APP + "/login")
        self.assertEqual([r for r in self.requests_to("sorvanta.example") if r[2] == "/"], [])
        self.assertEqual(self.opened(), [])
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
        time.sleep(1.5)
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


class SignOn(PolicyTest):
    def test_identity_provider_stays_in_the_window_until_the_web_app_is_back(self):
        self.webapp.routes["/dashboard"] = html(
            SCRIPT_PAGE % ('"leaving"', 'location.href = "https://api.sorvanta.example/sso/start";'))
        self.webapp.routes["/sso/start"] = html(SCRIPT_PAGE % ('"sso-start"', 'location.href = "https://idp.example/login";'))
        # The same path on two hosts: the identity provider's sign-in, and the web app's.
        self.webapp.routes["/login"] = html(SCRIPT_PAGE % (
            'location.host === "idp.example" ? "idp" : "login"',
            'if (location.host === "idp.example") location.href = "%s/sso/done";' % APP))
        self.webapp.routes["/sso/done"] = html(SCRIPT_PAGE % ('"back"', """
          setTimeout(function () {
            location.href = "https://idp.example/";
            setTimeout(function () { report("still-here"); }, 1500);
          }, 300);"""))
        p = self.launch()
        start = self.webapp.wait_report(lambda r: r["event"] == "sso-start", timeout=40)
        self.assertEqual(start["href"], "https://api.sorvanta.example/sso/start")
        idp = self.webapp.wait_report(lambda r: r["event"] == "idp", timeout=15)
        self.assertEqual(idp["href"], "https://idp.example/login")
        back = self.webapp.wait_report(lambda r: r["event"] == "back", timeout=15)
        self.assertEqual(back["href"], APP + "/sso/done")
        wait_for(lambda: self.opened(), timeout=15, what="the browser")
        self.assertEqual(self.opened(), ["https://idp.example/"])
        self.webapp.wait_report(lambda r: r["event"] == "still-here", timeout=15)
        paths = [r[2] for r in self.requests_to("idp.example")]
        self.assertIn("/login", paths)
        self.assertNotIn("/", paths)
        self.assertTrue(p.running())


if __name__ == "__main__":
    unittest.main()
