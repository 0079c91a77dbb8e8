"""Page commands through the IPC layer: what each command answers, who may
call it, and how calls without the key or from the wrong page are refused."""

import json
import os
import signal
import threading
import time
import unittest

from harness import GRACE, ProgramTest, notification_daemon, signal_monitor, tree_rss_kib, wait_for, xdotool, window_ids

APP = "https://app.sorvanta.example"

# A page that runs the named probe and reports every answer.
PROBES = r"""
var probes = {
  each: async function () {
    var out = {};
    async function t(name, f) {
      try { out[name] = { ok: await f() }; } catch (e) { out[name] = { err: e, type: typeof e }; }
    }
    await t("ready", () => SorvantaNative && window.__SHELL_IPC__.invoke("bridge_ready"));
    await t("notify", () => SorvantaNative.notify("Hello", "World", { id: "n-1", route: "/chat/1", tag: "t" }));
    await t("notifyNoTitle", () => window.__SHELL_IPC__.invoke("notify", { title: null }));
    await t("count3", () => SorvantaNative.setUnreadCount(3));
    await t("countBad", () => window.__SHELL_IPC__.invoke("set_unread_count", { count: 2.5 }));
    await t("open", () => SorvantaNative.openExternal("HTTPS://Example.COM"));
    await t("mail", () => SorvantaNative.openExternal("mailto:someone@example.org"));
    for (const bad of ["file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "sorvanta://chat/1", "ftp://x.example/"])
      await t("bad:" + bad, () => window.__SHELL_IPC__.invoke("open_external", { url: bad }));
    await t("relative", () => window.__SHELL_IPC__.invoke("open_external", { url: "/help" }));
    await t("misspelt", () => window.__SHELL_IPC__.invoke("Notify", { title: "x" }));
    return out;
  },
  acl: async function () {
    var out = {};
    for (const c of ["bridge_ready", "notify", "open_external", "quit_app", "set_unread_count", "plugin:opener|open_url"]) {
      try { out[c] = { ok: await window.__SHELL_IPC__.invoke(c, { title: "x", url: "https://example.com/", count: 1 }) }; }
      catch (e) { out[c] = { err: e }; }
    }
    out.hasNative = typeof window.SorvantaNative;
    return out;
  },
  burst: async function () {
    var answers = await Promise.allSettled(Array.from({ length: 3000 }, (_, i) =>
      window.__SHELL_IPC__.invoke("set_unread_count", { count: i % 7 })));
    var odd = [
      { count: "3" }, { count: null }, { count: 4294967296 }, { count: -1 }, { count: 1e3 }, {},
      { count: [1] }, { count: { a: 1 } }, 7, "x", null,
    ];
    var oddAnswers = [];
    for (const a of odd) {
      try { oddAnswers.push({ ok: await window.__SHELL_IPC__.invoke("set_unread_count", a) }); }
      catch (e) { oddAnswers.push({ err: String(e) }); }
    }
    var deep = {}; var cur = deep;
    for (let i = 0; i < 20000; i++) { cur.a = {}; cur = cur.a; }
    var sparse = []; sparse.length = 1 << 24;
    var other = [];
    for (const args of [{ title: "x".repeat(1000000) }, { title: "x".repeat(8 << 20), body: "x" }, { title: sparse },
                        { title: "\ud800 lone", body: "\udfff" }, deep, { title: deep }]) {
      try { other.push({ ok: await window.__SHELL_IPC__.invoke("notify", args) }); }
      catch (e) { other.push({ err: String(e).slice(0, 200) }); }
    }
    // The command and its arguments' text at the limit and one over it; a command whose error
    // text holds a NUL.
    var edge = [];
    for (const [command, args] of [["notify", { title: "x".repeat((1 << 20) - 18) }],
                                   ["notify", { title: "x".repeat((1 << 20) - 17) }], ["no\u0000such", {}]]) {
      try { edge.push({ ok: await window.__SHELL_IPC__.invoke(command, args) }); }
      catch (e) { edge.push({ err: String(e).slice(0, 200) }); }
    }
    return {
      fulfilled: answers.filter(a => a.status === "fulfilled").length,
      rejected: answers.filter(a => a.status === "rejected").length,
      odd: oddAnswers, other: other, edge: edge,
    };
  },
};
"""


def page(probe, after=""):
    return ("""<!doctype html><meta charset="utf-8"><script src="/common.js"></script><script>%s
      probes[%s]().then(function (r) { report(%s, { result: r }); %s });</script>"""
            % (PROBES, json.dumps(probe), json.dumps(probe), after)).encode()


class Commands(ProgramTest):
    def test_each_command_from_the_web_app(self):
        daemon = notification_daemon(self)
        badge = signal_monitor(self, "type='signal',interface='com.canonical.Unity.LauncherEntry'")
        self.webapp.routes["/dashboard"] = (200, "text/html", page("each"))
        p = self.launch()
        r = self.webapp.wait_report(lambda r: r["event"] == "each", timeout=30)["result"]
        self.assertEqual(r["ready"], {"ok": []})
        self.assertEqual(r["notify"], {"ok": None})
        self.assertIn("title", r["notifyNoTitle"]["err"])
        self.assertEqual(r["count3"], {"ok": None})
        self.assertIn("count", r["countBad"]["err"])
        self.assertEqual(r["open"], {"ok": None})
        self.assertEqual(r["mail"], {"ok": None})
        for bad in ("file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "sorvanta://chat/1", "ftp://x.example/"):
            self.assertEqual(r["bad:" + bad], {"err": "unsupported link", "type": "string"}, bad)
        self.assertEqual(r["relative"]["type"], "string")
        self.assertNotEqual(r["relative"]["err"], "unsupported link")
        self.assertEqual(r["misspelt"]["err"], "Command Notify not allowed by ACL")
        wait_for(lambda: len(self.opened()) >= 2, what="two opened links")
        self.assertEqual(self.opened(), ["https://example.com/", "mailto:someone@example.org"])
        wait_for(lambda: "Notify" in daemon.text() or os.path.exists(daemon.calls_log), what="notify call")
        with open(daemon.calls_log) as f:
            calls = f.read()
        self.assertIn('"Hello" "World"', calls)
        wait_for(lambda: "application://" in badge.text(), what="badge signal")
        self.assertIn("application://%s.desktop" % self.config_id(), badge.text())
        self.assertIn("int64 3", badge.text())
        self.assertTrue(p.running())

    def config_id(self):
        from harness import CONFIG
        return CONFIG["identifier"]

    def test_quit_app_exits_zero(self):
        self.webapp.routes["/dashboard"] = (200, "text/html",
                                            b"<script>__SHELL_IPC__.invoke('quit_app').then(()=>{})</script>")
        p = self.launch()
        self.assertEqual(p.wait(30), 0)

    def test_a_page_rewritten_with_document_open_still_reaches_the_shell(self):
        # document.open() takes every listener off the document.
        self.webapp.routes["/dashboard"] = (200, "text/html", b"""<script src="/common.js"></script><script>
          window.__SHELL_IPC__.invoke("set_unread_count", { count: 3 }).then(() => setTimeout(() => {
            document.open();
            document.write("<p>rewritten</p>");
            document.close();
            window.__SHELL_IPC__.invoke("set_unread_count", { count: 4 })
              .then((a) => report("rewritten", { answer: a }), (e) => report("rewritten", { error: String(e) }));
          }, 0));
        </script>""")
        p = self.launch()
        self.assertEqual(self.webapp.wait_report(lambda r: r["event"] == "rewritten", timeout=30).get("answer", "?"), None)
        self.assertTrue(p.running())

    def test_bad_input_answered_once_without_a_crash(self):
        notification_daemon(self)
        self.webapp.routes["/dashboard"] = (200, "text/html", page("burst"))
        p = self.launch()
        r = self.webapp.wait_report(lambda r: r["event"] == "burst", timeout=120)["result"]
        self.assertEqual(r["fulfilled"], 3000)
        self.assertEqual(r["rejected"], 0)
        oks = [a for a in r["odd"] if "ok" in a]
        self.assertEqual(oks, [{"ok": None}], r["odd"])  # only {count: 1000}
        self.assertTrue(all("count" in a["err"] for a in r["odd"] if "err" in a), r["odd"])
        within, big, sparse, lone, deep, deep_arg = r["other"]
        # The bound is far above any real command and refuses what lies beyond it, a keyed
        # sparse array too, whose text alone would be 80 MB.
        self.assertEqual(within, {"ok": None})
        self.assertEqual(big, {"err": "IPC message too large: more than 1048576 bytes"})
        self.assertEqual(sparse, {"err": "IPC message too large: more than 1048576 bytes"})
        self.assertEqual(lone, {"ok": None})
        self.assertEqual(deep, {"err": "invalid IPC message"})
        self.assertEqual(deep_arg, {"err": "invalid IPC message"})
        at_limit, over, nul = r["edge"]
        self.assertEqual(at_limit, {"ok": None})
        self.assertEqual(over, {"err": "IPC message too large: more than 1048576 bytes"})
        # The whole text reaches the page, the NUL made visible.
        self.assertEqual(nul, {"err": "Command no\ufffdsuch not allowed by ACL"})
        self.assertTrue(p.running())


# Once /go answers, the page asks to open a link and, while that is under way, makes another
# command; it reports both answers and how long each took.
OPEN_WHILE_STUCK = b"""<script src="/common.js"></script><script>
  fetch("/go").then(async function () {
    var t = performance.now(), took = null;
    var open = SorvantaNative.openExternal("https://example.com/while-stuck").then(
      function (v) { return { ok: v === undefined ? null : v }; }, function (e) { return { err: String(e) }; })
      .then(function (a) { took = performance.now() - t; return a; });
    var n = performance.now();
    await window.__SHELL_IPC__.invoke("set_unread_count", { count: 1 });
    var meanwhile = performance.now() - n;
    var answer = await open;
    n = performance.now();
    await window.__SHELL_IPC__.invoke("set_unread_count", { count: 2 });
    report("opened", { answer: answer, took: took, meanwhile: meanwhile, after: performance.now() - n });
  });
</script>"""


class StuckDesktop(ProgramTest):
    def test_an_open_that_never_ends_is_answered_with_a_time_out(self):
        # A FIFO where GIO reads the desktop's defaults: opening it waits for a writer that never comes.
        go = threading.Event()
        self.webapp.holds["/go"] = go
        self.addCleanup(go.set)
        self.webapp.routes["/dashboard"] = (200, "text/html", OPEN_WHILE_STUCK)
        p = self.launch()
        self.webapp.wait_requests("/go", 1, timeout=30)
        self.stick_the_desktop()
        go.set()
        r = self.webapp.wait_report(lambda r: r["event"] == "opened", timeout=60)
        self.assertEqual(r["answer"], {"err": "Timeout was reached"})
        # The limit is 5 s; the rest is room for a busy machine.
        self.assertGreaterEqual(r["took"], 4900)
        self.assertLess(r["took"], 10000)
        # Neither meanwhile nor after does the window wait for the desktop: a round trip is a
        # millisecond on a quiet machine.
        self.assertLess(r["meanwhile"], 1000)
        self.assertLess(r["after"], 1000)
        self.assertEqual(self.opened(), [])
        self.assertTrue(p.running())


# Messages straight to the shell's message handler, as any page or frame could
# post them; what each one got.
KEYLESS_POSTS = b"""
  async function posts() {
    var sparse = []; sparse.length = 1 << 24;
    var messages = { nokey: { cmd: "quit_app", args: {} }, badkey: { cmd: "quit_app", args: {}, key: "0".repeat(32) },
                     sparse: sparse };
    var out = { ipc: typeof window.__SHELL_IPC__ };
    for (const name in messages) {
      try {
        await window.webkit.messageHandlers.shell_ipc.postMessage(messages[name]);
        out[name] = "answered";
      } catch (e) {
        out[name] = !window.webkit && e instanceof TypeError ? "no handler" : String(e.message || e);
      }
    }
    return out;
  }
"""


class Refusals(ProgramTest):
    def test_other_hosts_are_refused_every_command(self):
        self.webapp.routes["/acl"] = (200, "text/html", page("acl"))
        for start in ("https://www.sorvanta.example/acl", "https://pay.checkout.example/acl", "https://api.sorvanta.example/acl",
                      "http://app.sorvanta.example/acl", "https://sub.app.sorvanta.example/acl"):
            with self.subTest(start=start):
                self.webapp.reports.clear()
                self.webapp.routes["/dashboard"] = (200, "text/html",
                                                    ("<script>location.replace(%s)</script>" % json.dumps(start)).encode())
                p = self.launch()
                r = self.webapp.wait_report(lambda r: r["event"] == "acl", timeout=30)
                self.assertTrue(r["href"].startswith(start.split("/acl")[0]))
                for c in ("bridge_ready", "notify", "open_external", "quit_app", "set_unread_count"):
                    self.assertEqual(r["result"][c], {"err": "Command %s not allowed by ACL" % c}, (start, c))
                self.assertEqual(r["result"]["plugin:opener|open_url"]["err"],
                                 "Command plugin:opener|open_url not allowed by ACL")
                self.assertTrue(p.running())
                self.assertEqual(self.opened(), [])
                p.signal(signal.SIGTERM)
                self.assertEqual(p.wait(20), 0)

    def test_posts_without_the_key_go_nowhere(self):
        # Once the test has taken the memory figure, the page posts straight to the
        # message handler, then its frame does, then the page makes a command.
        go = threading.Event()
        self.webapp.holds["/go"] = go
        self.webapp.routes["/frame"] = (200, "text/html", b"<script src='/common.js'></script><script>" +
                                        KEYLESS_POSTS + b"""
          posts().then((out) => report("frame-posts", { result: out })).then(() => parent.postMessage("done", "*"));
        </script>""")
        self.webapp.routes["/dashboard"] = (200, "text/html", b"<script src='/common.js'></script><script>" +
                                            KEYLESS_POSTS + b"""
          var frameDone = new Promise((r) => addEventListener("message", (e) => { if (e.data === "done") r(); }));
          fetch("/go").then(posts).then((out) => report("page-posts", { result: out })).then(() => {
            document.body.insertAdjacentHTML("beforeend", '<iframe src="https://pay.checkout.example/frame"></iframe>');
            return frameDone;
          }).then(() => window.__SHELL_IPC__.invoke("set_unread_count", { count: 2 }))
            .then((a) => report("next-command", { answer: a }), (e) => report("next-command", { error: String(e) }));
        </script>""")
        p = self.launch()
        self.webapp.wait_requests("/go", 1, timeout=30)
        before = tree_rss_kib(p.proc.pid)
        go.set()
        # A shell that reads such a message takes half a minute and more for each
        # sparse array; one that refuses it at once answers in well under a second.
        self.assertEqual(self.webapp.wait_report(lambda r: r["event"] == "next-command", timeout=20)["answer"], None)
        # Reading the array would cost hundreds of MB; a page's ordinary work is tens.
        self.assertLess(tree_rss_kib(p.proc.pid) - before, 100 * 1024)
        for where in ("page-posts", "frame-posts"):
            r = self.webapp.wait_report(lambda r: r["event"] == where)["result"]
            self.assertEqual(r, {"ipc": "undefined" if where == "frame-posts" else "object", "nokey": "no handler",
                                 "badkey": "no handler", "sparse": "no handler"}, where)
        self.assertTrue(p.running())

    def test_foreign_page_navigating_to_the_app_is_refused(self):
        daemon = notification_daemon(self)
        self.webapp.routes["/evil"] = (200, "text/html", b"""<script src="/common.js"></script><script>
          location.href = "https://app.sorvanta.example/slow";
          window.__SHELL_IPC__.invoke("notify", { title: "stolen" })
            .then(() => report("evil", { answer: "ok" }), (e) => report("evil", { answer: String(e) }));
        </script>""")
        self.webapp.routes["/dashboard"] = (200, "text/html", b'<script>location.replace("https://pay.checkout.example/evil")</script>')
        self.webapp.delays = {"/slow": 3}
        p = self.launch()
        r = self.webapp.wait_report(lambda r: r["event"] == "evil", timeout=30)
        self.assertEqual(r["answer"], "Command notify not allowed by ACL")
        time.sleep(GRACE)
        calls = ""
        if os.path.exists(daemon.calls_log):
            with open(daemon.calls_log) as f:
                calls = f.read()
        self.assertNotIn("stolen", calls)
        self.assertTrue(p.running())


# A page Notification with a close listener of each kind; it says when it is shown
# and when it is closed.
CLOSE_PAGE = b"""<!doctype html><meta charset="utf-8"><script src="/common.js"></script><script>
  var heard = [];
  var n = new Notification("Closing", { body: "soon", tag: "c" });
  n.addEventListener("close", function (e) { heard.push("listener:" + e.type); });
  n.onclose = function (e) {
    heard.push("onclose:" + e.type);
    setTimeout(function () { report("closed", { heard: heard }); }, 0);
  };
  n.addEventListener("show", function () { report("shown"); });
</script>"""


class NotificationClosed(ProgramTest):
    def test_close_from_the_service_reaches_the_page_s_close_listeners(self):
        import dbus
        daemon = notification_daemon(self)
        self.webapp.routes["/dashboard"] = (200, "text/html", CLOSE_PAGE)
        p = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "shown", timeout=40)
        def notify_calls():
            with open(daemon.calls_log) as f:
                return f.read().count(" Notify ")
        wait_for(lambda: notify_calls() == 1, timeout=10, what="the Notify call logged")
        # The service numbers its notifications from 1.
        service = dbus.Interface(dbus.SessionBus().get_object("org.freedesktop.Notifications",
                                                              "/org/freedesktop/Notifications"),
                                 "org.freedesktop.DBus.Mock")
        service.EmitSignal("org.freedesktop.Notifications", "NotificationClosed", "uu",
                           [dbus.UInt32(1), dbus.UInt32(2)])
        r = self.webapp.wait_report(lambda r: r["event"] == "closed", timeout=20)
        self.assertEqual(sorted(r["heard"]), ["listener:close", "onclose:close"])
        self.assertTrue(p.running())


class CtrlQ(ProgramTest):
    def _press_ctrl_q(self):
        wid = wait_for(lambda: window_ids(), what="main window")[0]
        xdotool("windowactivate", "--sync", wid, check=False)
        # The key goes to the window that has the focus: ours, once the window manager says so.
        wait_for(lambda: xdotool("getactivewindow", check=False) == wid, timeout=20, what="the window active")
        xdotool("key", "ctrl+q")

    def test_ctrl_q_on_the_web_app(self):
        p = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=30)
        self._press_ctrl_q()
        self.assertEqual(p.wait(20), 0)

    def test_ctrl_q_on_the_loader(self):
        self.webapp.mode = "hang"
        p = self.launch()
        self.webapp.wait_requests("/manifest.webmanifest", 1, timeout=30)
        self._press_ctrl_q()
        self.assertEqual(p.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
