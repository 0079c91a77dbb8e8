"""Clicks on the program's notifications, reported by the notification service
over the session bus: the window comes forward and the page hears of the click,
or, while the page is loading, the notification's route arrives as a link.
A service that never answers leaves the window working; a burst of 200 calls
settles each with its own answer, and so does a flood of 20,000 whose time
ran out while the program was stopped."""

import os
import re
import signal
import sys
import time
import unittest

from harness import (GRACE, ROOT, BusWatch, ProgramTest, bus_name_present, notification_daemon, wait_for, window_ids,
                     xdotool)

SILENT_NOTIFIER = os.path.join(ROOT, "tests", "support", "silent_notifier.py")

# Notifies on its first load, then reports; it can then step out to a page of
# the maker's site, where the bridge makes no handshake, so that for a while no
# ready page listens, and come back a few seconds later.
PAGE = r"""<!doctype html><meta charset="utf-8"><title>Notifications</title>
<script src="/common.js"></script><script>
  var load = Number(sessionStorage.getItem("loads") || "0") + 1;
  sessionStorage.setItem("loads", String(load));
  var chain = Promise.resolve();
  function send(event, extra) {
    chain = chain.then(function () { return report(event, Object.assign({ load: load }, extra)).catch(function () {}); });
    return chain;
  }
  SorvantaNative.onDeepLink(function (link) { send("deep-link", { link: link }); });
  if (load === 1) {
    SorvantaNative.notify("t", "b", { id: "n1", route: "/chat/42" })
      .then(function () {
        // A page Notification through the bridge, when the bridge provides one.
        var n = new Notification("probe", { body: "p" });
        n.onclick = function () { send("probe-clicked", {}); };
      })
      .catch(function (e) { send("probe-failed", { error: String(e) }); })
      .then(function () { return send("notified", {}); })
      .then(function () {
        if (%(away)s) setTimeout(function () { location.href = "https://www.sorvanta.example/away"; }, 1000);
      });
  } else {
    send("back", {});
  }
  reportShellReady({ load: load });
</script>"""


AWAY = b"""<!doctype html><meta charset="utf-8"><title>Away</title><script src="/common.js"></script><script>
  report("away", {}).then(function () {
    setTimeout(function () { location.href = "https://app.sorvanta.example/dashboard"; }, 4000);
  });
</script>"""


def mock_object():
    import dbus
    bus = dbus.SessionBus()
    return dbus.Interface(bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                          "org.freedesktop.DBus.Mock")


def emit(member, signature, args):
    mock_object().EmitSignal("org.freedesktop.Notifications", member, signature, args)


def click(dbus_id, action="default"):
    import dbus
    emit("ActionInvoked", "us", [dbus.UInt32(dbus_id), action])


def close(dbus_id, reason=2):
    import dbus
    emit("NotificationClosed", "uu", [dbus.UInt32(dbus_id), dbus.UInt32(reason)])


class Clicks(ProgramTest):
    def reports(self, event):
        with self.webapp.lock:
            return [r for r in self.webapp.reports if r.get("event") == event]

    def notify_ids(self, daemon):
        """The ids the service gave, by title: it numbers its Notify calls from 1."""
        if not os.path.exists(daemon.calls_log):
            return {}
        with open(daemon.calls_log) as f:
            calls = [line for line in f if " Notify " in line]
        ids = {}
        for i, line in enumerate(calls):
            m = re.search(r'Notify "[^"]*" \d+ "[^"]*" "([^"]*)"', line)
            if m:
                ids.setdefault(m.group(1), i + 1)
        return ids

    def start(self, away):
        self.daemon = notification_daemon(self)
        self.webapp.routes["/dashboard"] = (200, "text/html; charset=utf-8",
                                            (PAGE % {"away": "true" if away else "false"}).encode())
        self.webapp.routes["/away"] = (200, "text/html; charset=utf-8", AWAY)
        p = self.launch()
        self.webapp.wait_report(lambda r: r["event"] == "notified", timeout=40)
        ids = wait_for(lambda: self.notify_ids(self.daemon).get("t") and self.notify_ids(self.daemon),
                       what="the page's notification at the service")
        self.wid = wait_for(lambda: window_ids(), what="main window")[0]
        return p, ids

    def hide_window(self):
        xdotool("windowunmap", self.wid)
        wait_for(lambda: not window_ids(), what="window hidden")

    def test_a_click_brings_the_hidden_window_forward_and_reaches_the_page(self):
        p, ids = self.start(away=False)
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=30)
        # The bridge's own Notification comes after the page's: at the service, or failed.
        wait_for(lambda: "probe" in self.notify_ids(self.daemon) or self.reports("probe-failed"), timeout=20,
                 what="the bridge's Notification")
        ids = self.notify_ids(self.daemon)
        self.hide_window()
        click(ids["t"])
        wait_for(lambda: window_ids(), timeout=10, what="window shown again")
        if "probe" in ids:
            # The bridge's own Notification: the click reaches its handler.
            click(ids["probe"])
            self.webapp.wait_report(lambda r: r["event"] == "probe-clicked", timeout=10)
            click(ids["probe"], "reply")
            close(ids["probe"])
            click(ids["probe"])
            time.sleep(GRACE)
            self.assertEqual(len(self.reports("probe-clicked")), 1)
        # A clicked route goes to the page itself, not through the link queue.
        time.sleep(GRACE)
        self.assertEqual(self.reports("deep-link"), [])
        self.assertEqual(self.reports("back"), [])
        self.assertTrue(p.running())
        self.assertEqual([l for l in p.sorvanta_lines() if "notification" in l], [])

    def test_other_keys_and_unknown_ids_do_nothing(self):
        p, ids = self.start(away=False)
        self.webapp.wait_report(lambda r: r["event"] == "shell-ready", timeout=30)
        self.hide_window()
        click(ids["t"], "reply")
        click(ids["t"] + 100)
        emit("ActionInvoked", "uu", [ids["t"], 0])
        time.sleep(GRACE)
        self.assertEqual(window_ids(), [])
        # Once closed, the notification is forgotten.
        close(ids["t"])
        click(ids["t"])
        time.sleep(GRACE)
        self.assertEqual(window_ids(), [])
        self.assertTrue(p.running())

    def test_while_no_page_listens_the_route_comes_as_a_link(self):
        p, ids = self.start(away=True)
        self.hide_window()
        self.webapp.wait_report(lambda r: r["event"] == "away", timeout=20)
        click(ids["t"])
        wait_for(lambda: window_ids(), timeout=10, what="window shown again")
        # Queued until the web app's next handshake, then handed to its link listener.
        got = self.webapp.wait_report(lambda r: r["event"] == "deep-link", timeout=30)
        self.assertEqual(got["link"], "sorvanta://chat/42")
        self.assertEqual(got["load"], 2)
        self.assertEqual(got["href"], "https://app.sorvanta.example/dashboard")
        time.sleep(GRACE)
        self.assertEqual([r["link"] for r in self.reports("deep-link")], ["sorvanta://chat/42"])
        self.assertTrue(p.running())


# A notify the service never answers, then a command round trip while it waits.
STUCK = br"""<!doctype html><meta charset="utf-8"><title>Stuck</title><script src="/common.js"></script><script>
  SorvantaNative.notify("stuck", "b", { id: "s1" }).then(
    function () { report("notify-settled", { ok: true }); },
    function (e) { report("notify-settled", { error: String(e) }); });
  setTimeout(function () {
    SorvantaNative.setUnreadCount(3).then(function () { report("round-trip", {}); });
  }, 0);
</script>"""

# 200 notify calls at once, tags alternating, some refused by the service; the
# longest gap between animation frames from the burst's start to the first
# frame after its last answer is reported with the outcomes (a figure, never a
# pass mark).
BURST = br"""<!doctype html><meta charset="utf-8"><title>Burst</title><script src="/common.js"></script>
<div id="box" style="width:100px;height:100px;background:#36c"></div><script>
  var N = 200, outcomes = new Array(N), answered = 0, last = 0, longest = 0, measuring = false, started = 0;
  // Each frame moves the box, so each one must be painted and shown: a frame
  // comes only once the window has taken the one before.
  function frame(t) {
    if (measuring && last) longest = Math.max(longest, t - last);
    last = t;
    // The first frame after the last answer closes the gap that spans it.
    if (measuring && answered === N) {
      measuring = false;
      report("burst", { outcomes: outcomes, longestGap: longest, took: performance.now() - started });
    }
    document.getElementById("box").style.transform = "translateX(" + Math.round(t / 16) % 200 + "px)";
    requestAnimationFrame(frame);
  }
  function burst() {
    measuring = true;
    started = performance.now();
    for (var i = 0; i < N; i++) (function (i) {
      var tag = ["a", "b", null][i % 3];
      var title = (i % 5 === 4 ? "fail" : "burst") + i;
      var answer = function (outcome) {
        outcomes[i] = (outcomes[i] ? outcomes[i] + "," : "") + outcome;
        ++answered;
      };
      SorvantaNative.notify(title, "b", { id: "p" + i, tag: tag }).then(
        function () { answer("ok"); }, function (e) { answer("error"); });
    })(i);
  }
  requestAnimationFrame(function (t) {
    last = t;
    requestAnimationFrame(frame);
    // A second of frames first, so that the gap measured is the burst's.
    setTimeout(burst, 1000);
  });
</script>"""

# 20,000 notify calls, none awaited; then a command whose answer means the
# shell has taken every one of them (it handles a page's calls in order).
FLOOD = br"""<!doctype html><meta charset="utf-8"><title>Flood</title><script src="/common.js"></script><script>
  var N = 20000, ok = 0, errors = {}, settled = 0;
  function done() {
    if (++settled === N) report("flood-settled", { ok: ok, errors: errors });
  }
  for (var i = 0; i < N; i++)
    SorvantaNative.notify("flood" + i, "b", { id: "f" + i }).then(
      function () { ++ok; done(); },
      function (e) { errors[String(e)] = (errors[String(e)] || 0) + 1; done(); });
  SorvantaNative.setUnreadCount(1).then(function () { report("flood-queued", {}); });
</script>"""

REFUSE_FAIL = """if args[3].startswith('fail'):
    raise dbus.exceptions.DBusException('refused', name='org.example.Refused')
if args[1]:
    ret = args[1]
else:
    ret = self.next_id
    self.next_id += 1
"""


class HungService(ProgramTest):
    def test_the_window_keeps_working_while_the_service_never_answers(self):
        silent = BusWatch(self.base, ["/usr/bin/python3", SILENT_NOTIFIER], "silent-notifier")
        self.addCleanup(silent.stop)
        wait_for(lambda: bus_name_present("org.freedesktop.Notifications"), what="silent service")
        self.webapp.routes["/dashboard"] = (200, "text/html; charset=utf-8", STUCK)
        p = self.launch()
        # Another command is answered while the notification still waits.
        self.webapp.wait_report(lambda r: r["event"] == "round-trip", timeout=40)
        with self.webapp.lock:
            self.assertEqual([r for r in self.webapp.reports if r["event"] == "notify-settled"], [])
        # SIGTERM ends the program at once, the notification still unanswered.
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(15), 0)
        self.assertEqual(self.reports_of("notify-settled"), [])

    def test_a_stuck_notification_is_answered_with_the_time_out(self):
        silent = BusWatch(self.base, ["/usr/bin/python3", SILENT_NOTIFIER], "silent-notifier")
        self.addCleanup(silent.stop)
        wait_for(lambda: bus_name_present("org.freedesktop.Notifications"), what="silent service")
        self.webapp.routes["/dashboard"] = (200, "text/html; charset=utf-8", STUCK)
        p = self.launch()
        got = self.webapp.wait_report(lambda r: r["event"] == "notify-settled", timeout=60)
        self.assertEqual(got.get("error"), "Timeout was reached")
        self.assertEqual([l for l in p.sorvanta_lines() if "notification" in l],
                         ["sorvanta: D-Bus notification failed: Timeout was reached"])
        self.assertTrue(p.running())

    def test_a_flood_whose_time_ran_out_while_stopped_settles_every_call(self):
        silent = BusWatch(self.base, ["/usr/bin/python3", SILENT_NOTIFIER], "silent-notifier")
        self.addCleanup(silent.stop)
        wait_for(lambda: bus_name_present("org.freedesktop.Notifications"), what="silent service")
        self.webapp.routes["/dashboard"] = (200, "text/html; charset=utf-8", FLOOD)
        p = self.launch()
        # Taking 20,000 calls costs the shell a few seconds on a quiet machine.
        self.webapp.wait_report(lambda r: r["event"] == "flood-queued", timeout=120)
        # The fault under test: the main thread stopped for longer than the
        # send limit (5 s), so that every queued send's time has run out.
        p.signal(signal.SIGSTOP)
        # A stopped process gives no event: the stop itself must outlast the 5 s limit.
        time.sleep(7)
        p.signal(signal.SIGCONT)
        settled = wait_for(lambda: self.reports_of("flood-settled") or not p.running(), timeout=180,
                           what="every call settled")
        self.assertTrue(p.running(), "the program ended with %s" % p.proc.returncode)
        self.assertEqual((settled[0]["ok"], settled[0]["errors"]), (0, {"Timeout was reached": 20000}))

    def reports_of(self, event):
        with self.webapp.lock:
            return [r for r in self.webapp.reports if r.get("event") == event]


class Burst(ProgramTest):
    def run_burst(self, name):
        self.webapp.routes["/dashboard"] = (200, "text/html; charset=utf-8", BURST)
        p = self.launch()
        got = self.webapp.wait_report(lambda r: r["event"] == "burst", timeout=120)
        # A figure for whoever reads the log; the benchmark is where it is judged.
        print("%s: longest frame gap during a burst of 200 notify calls: %.1f ms (burst %.0f ms)"
              % (name, got["longestGap"], got["took"]), file=sys.stderr)
        return p, got["outcomes"]

    def test_with_a_service_each_call_gets_its_own_answer_and_tags_replace_in_order(self):
        daemon = notification_daemon(self)
        mock_object().AddMethod("org.freedesktop.Notifications", "Notify", "susssasa{sv}i", "u", REFUSE_FAIL)
        p, outcomes = self.run_burst("service")
        self.assertEqual(outcomes, ["error" if i % 5 == 4 else "ok" for i in range(200)])
        self.assertTrue(p.running())
        # Per tag, the service saw the calls in the page's order, the first new
        # and every later one replacing the first one's id.
        with open(daemon.calls_log) as f:
            calls = [re.search(r'Notify "[^"]*" (\d+) "[^"]*" "(\w+?)(\d+)"', line) for line in f
                     if " Notify " in line and "default" in line]
        for tag in ("a", "b"):
            mine = [(int(m.group(1)), int(m.group(3))) for m in calls if m and ["a", "b", None][int(m.group(3)) % 3] == tag]
            self.assertEqual([n for _, n in mine], [n for n in range(200) if n % 3 == ("a", "b").index(tag)])
            self.assertEqual(mine[0][0], 0)
            self.assertEqual(len({r for r, _ in mine[1:]}), 1)
            self.assertNotEqual(mine[1][0], 0)

    def test_without_a_service_each_call_is_refused(self):
        p, outcomes = self.run_burst("no service")
        self.assertEqual(outcomes, ["error"] * 200)
        self.assertTrue(p.running())


if __name__ == "__main__":
    unittest.main()
