"""The window's menus and shortcuts, close-to-hide, zoom, full screen, and the
tray icon over a StatusNotifierWatcher stand-in on the private bus."""

import json
import os
import subprocess
import sys
import time
import unittest

import dbus

from harness import (GRACE, NO_BUS, ProgramTest, bus_name_present, busy_factor, screen_text, screenshot, wait_for,
                     window_geometry, window_ids, window_region, xdotool)

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(os.path.dirname(HERE), "webapp", "pages", "menu.html")
CONFIG_FILE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "sorvanta.conf.json")
DOCS = "https://sorvanta.example/docs"
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
MOCK = "org.freedesktop.DBus.Mock"


class MenuTest(ProgramTest):
    def start(self, env=None):
        with open(PAGE, "rb") as f:
            self.webapp.routes["/dashboard"] = (200, "text/html; charset=utf-8", f.read())
        p = self.launch(env=env)
        self.webapp.wait_report(lambda r: r["event"] == "menu-page", timeout=30)
        self.wid = wait_for(lambda: window_ids(), what="main window")[0]
        xdotool("windowactivate", "--sync", self.wid, check=False)
        # The webview takes the focus, as it does when a person clicks into the page.
        g = window_geometry(self.wid)
        xdotool("mousemove", "--window", self.wid, str(g["WIDTH"] // 2), str(g["HEIGHT"] // 2), "click", "1")
        self.webapp.wait_report(lambda r: r["event"] == "text-focused", timeout=20)
        return p

    def key(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def reports(self, event):
        with self.webapp.lock:
            return [r for r in self.webapp.reports if r["event"] == event]

    def zooms(self):
        return [r["pageZoom"] for r in self.reports("zoom")]

    def fullscreen(self):
        out = subprocess.run(["xprop", "-id", self.wid, "_NET_WM_STATE"], capture_output=True, text=True).stdout
        return "_NET_WM_STATE_FULLSCREEN" in out

    def open_menu(self, moves, select):
        """F10 opens the menu bar on File; Left and Right move between menus,
        which open with no item selected: Down selects the first, Up the last.
        Each key waits for its menu's window, which holds the keyboard once shown."""
        def popups():
            out = xdotool("search", "--onlyvisible", "--class", ".", check=False)
            return set(out.split()) - {self.wid}

        before = popups()
        self.key("F10")
        shown = wait_for(lambda: popups() - before, what="the File menu")
        for move in moves:
            self.key(move)
            shown = wait_for(lambda: (popups() - before) - shown, what="the menu after " + move)
        self.key(select)


class Shortcuts(MenuTest):
    def test_ctrl_w_hides_the_window_and_the_program_runs_on(self):
        p = self.start()
        self.key("ctrl+w")
        wait_for(lambda: not window_ids(), what="window hidden")
        time.sleep(GRACE)
        self.assertTrue(p.running())
        self.assertEqual(window_ids(), [])

    def test_each_zoom_press_is_one_step(self):
        p = self.start()
        self.assertEqual(self.reports("menu-page")[0]["pageZoom"], 1.0)
        self.key("ctrl+equal")
        wait_for(lambda: self.zooms() == [1.1], what="zoom 1.1")
        time.sleep(GRACE)
        self.assertEqual(self.zooms(), [1.1])
        self.key("ctrl+equal")
        wait_for(lambda: len(self.zooms()) == 2, what="zoom 1.25")
        time.sleep(GRACE)
        self.assertEqual(self.zooms(), [1.1, 1.25])
        for want in ([1.1, 1.25, 1.1], [1.1, 1.25, 1.1, 1.0], [1.1, 1.25, 1.1, 1.0, 0.9]):
            self.key("ctrl+minus")
            wait_for(lambda: len(self.zooms()) == len(want), what="zoom %s" % want[-1])
            time.sleep(GRACE)
            self.assertEqual(self.zooms(), want)
        self.key("ctrl+0")
        wait_for(lambda: len(self.zooms()) == 6, what="actual size")
        self.assertEqual(self.zooms()[-1], 1.0)
        self.assertTrue(p.running())

    def test_f11_toggles_full_screen_once_per_press(self):
        self.start()
        self.assertFalse(self.fullscreen())
        self.key("F11")
        wait_for(self.fullscreen, what="full screen")
        time.sleep(GRACE)
        self.assertTrue(self.fullscreen())
        g = window_geometry(self.wid)
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (1920, 1080))
        screenshot("menu-fullscreen")
        self.key("F11")
        wait_for(lambda: not self.fullscreen(), what="back from full screen")
        time.sleep(GRACE)
        self.assertFalse(self.fullscreen())

    def test_ctrl_r_reloads_the_page(self):
        self.start()
        self.key("ctrl+r")
        wait_for(lambda: len(self.reports("menu-page")) == 2, what="second load")
        time.sleep(GRACE)
        self.assertEqual(len(self.reports("menu-page")), 2)

    def test_ctrl_q_quits_with_zero_and_saves_the_geometry(self):
        p = self.start()
        xdotool("windowsize", self.wid, "900", "700")
        wait_for(lambda: window_geometry(self.wid)["WIDTH"] == 900, what="resize")
        self.key("ctrl+q")
        self.assertEqual(p.wait(20), 0)
        with open(self.state_file()) as f:
            saved = json.load(f)
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (900, 700))


    def test_edit_shortcuts_act_on_the_page(self):
        self.start()
        values = lambda: [r["value"] for r in self.reports("text")]
        # The two commands reach the web process in order: the cut takes the whole selection.
        self.key("ctrl+a")
        self.key("ctrl+x")
        wait_for(lambda: values() == [""], what="cut")
        self.key("ctrl+v")
        wait_for(lambda: values() == ["", "hello menus"], what="paste")
        self.key("ctrl+z")
        wait_for(lambda: len(values()) == 3, what="undo")
        self.assertEqual(values()[-1], "")
        self.key("ctrl+shift+z")
        wait_for(lambda: len(values()) == 4, what="redo")
        self.assertEqual(values()[-1], "hello menus")


class MenuBar(MenuTest):
    def test_help_item_opens_the_documentation(self):
        self.start()
        screenshot("menu-window")
        self.open_menu(["Left"], "Down")
        screenshot("menu-help-open")
        self.key("Return")
        wait_for(lambda: DOCS in self.opened(), what="documentation opened")
        self.assertEqual(self.opened(), [DOCS])

    def test_help_item_with_a_stuck_desktop_leaves_the_window_free(self):
        p = self.start()
        self.stick_the_desktop()
        self.open_menu(["Left"], "Down")
        self.key("Return")
        started = time.monotonic()
        # The window goes on at once: the open waits on a thread of its own.
        self.key("ctrl+equal")
        wait_for(lambda: self.zooms() == [1.1], what="zoom 1.1")
        self.assertLess(time.monotonic() - started, 4.0)
        line = "sorvanta: could not open %s: Timeout was reached" % DOCS
        wait_for(lambda: line in p.sorvanta_lines(), timeout=20, what="the line")
        self.assertEqual([l for l in p.sorvanta_lines() if "could not open" in l], [line])
        self.assertEqual(self.opened(), [])
        self.assertTrue(p.running())

    def test_view_menu_items_act_like_their_shortcuts(self):
        self.start()
        # View is the third menu; its first item is Reload.
        self.open_menu(["Right", "Right"], "Down")
        screenshot("menu-view-open")
        self.key("Return")
        wait_for(lambda: len(self.reports("menu-page")) == 2, what="reload from the menu")

    def test_about_dialog(self):
        self.start()
        self.open_menu(["Left"], "Up")
        self.key("Return")
        about = wait_for(lambda: window_ids("^About Sorvanta$"), what="About dialog")[0]
        # The dialog is mapped before GTK has drawn it: the screenshot once its name reads.
        wait_for(lambda: "Sorvanta" in screen_text("menu-about-dialog", window_region(about)),
                 timeout=60 * busy_factor(), interval=0.5, what="the About dialog drawn")
        screenshot("menu-about")
        xdotool("windowactivate", "--sync", about, check=False)
        self.key("Escape")
        wait_for(lambda: not window_ids("^About Sorvanta$"), what="About dialog closed")


class Watcher:
    """dbusmock as org.kde.StatusNotifierWatcher on the test bus."""

    def __init__(self, test):
        self.log = open(os.path.join(test.base, "watcher.log"), "wb")
        self.proc = subprocess.Popen([sys.executable, "-m", "dbusmock", WATCHER, "/StatusNotifierWatcher", WATCHER],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        test.addCleanup(self.stop)
        wait_for(lambda: bus_name_present(WATCHER), what="watcher on the bus")
        self.bus = dbus.SessionBus()
        self.mock = dbus.Interface(self.bus.get_object(WATCHER, "/StatusNotifierWatcher"), MOCK)
        self.mock.AddMethod(WATCHER, "RegisterStatusNotifierItem", "s", "", "")
        self.mock.AddMethod(WATCHER, "RegisterStatusNotifierHost", "s", "", "")
        self.mock.AddProperties(WATCHER, {"IsStatusNotifierHostRegistered": True,
                                          "ProtocolVersion": dbus.Int32(0),
                                          "RegisteredStatusNotifierItems": dbus.Array([], signature="s")})

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.log.close()

    def registered(self):
        return [str(args[0]) for _, args in self.mock.GetMethodCalls("RegisterStatusNotifierItem")]

    def item(self, program):
        """The program's item: the connection of that process, at the path it registered."""
        try:
            return wait_for(lambda: self._item(program.proc.pid), timeout=15, what="the program's item")
        except AssertionError as e:
            # What the program said tells a tray it gave up from a launch that handed over and left.
            raise AssertionError("%s; the program %s; its standard error: %r"
                                 % (e, "runs" if program.running() else "has ended", program.err())) from None

    def _item(self, pid):
        paths = wait_for(self.registered, what="item registered")
        path = paths[0] if paths[0].startswith("/") else "/StatusNotifierItem"
        names = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        # The program has several connections (notifications keep a private one): take the one
        # that serves the item.
        for name in names.ListNames(dbus_interface="org.freedesktop.DBus"):
            if name.startswith(":") and names.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus") == pid:
                obj = self.bus.get_object(name, path)
                try:
                    obj.Get(ITEM, "Title", dbus_interface="org.freedesktop.DBus.Properties")
                except dbus.exceptions.DBusException:
                    continue
                return obj, name
        return None


class Tray(MenuTest):
    def title(self, item):
        return str(item.Get(ITEM, "Title", dbus_interface="org.freedesktop.DBus.Properties"))

    def click_menu(self, item, name, label):
        path = item.Get(ITEM, "Menu", dbus_interface="org.freedesktop.DBus.Properties")
        menu = dbus.Interface(self.watcher.bus.get_object(name, path), DBUSMENU)
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        ids = {str(c[1].get("label", "")): int(c[0]) for c in layout[2]}
        self.assertIn(label, ids, ids)
        menu.Event(ids[label], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        return ids

    def test_indicator_registers_and_its_title_follows_the_unread_count(self):
        self.watcher = Watcher(self)
        p = self.start()
        item, _ = self.watcher.item(p)
        self.assertEqual(self.title(item), "Sorvanta")
        self.assertEqual(str(item.Get(ITEM, "Status", dbus_interface="org.freedesktop.DBus.Properties")), "Active")
        icon = str(item.Get(ITEM, "IconName", dbus_interface="org.freedesktop.DBus.Properties"))
        self.assertTrue(icon.endswith(".png") and os.path.isfile(icon), icon)
        for count, text in ((1, "Sorvanta: 1 unread conversation"), (5, "Sorvanta: 5 unread conversations"),
                            (0, "Sorvanta")):
            self.webapp.routes["/unread"] = (200, "text/plain", str(count).encode())
            self.webapp.wait_report(lambda r: r["event"] == "unread-set" and r["count"] == count, timeout=10)
            # Whoever hears of the answer finds the tray already telling the new count.
            self.assertEqual(self.title(item), text)
        self.assertNotIn("tray unavailable", p.err())

    def test_open_shows_the_window_and_quit_ends_with_zero(self):
        self.watcher = Watcher(self)
        p = self.start()
        item, name = self.watcher.item(p)
        self.key("ctrl+w")
        wait_for(lambda: not window_ids(), what="window hidden")
        ids = self.click_menu(item, name, "Open Sorvanta")
        self.assertEqual(sorted(ids), ["", "Open Sorvanta", "Quit Sorvanta"])
        wait_for(lambda: window_ids(), what="window shown again")
        self.assertTrue(p.running())
        self.click_menu(item, name, "Quit Sorvanta")
        self.assertEqual(p.wait(20), 0)

    def test_middle_click_does_nothing(self):
        self.watcher = Watcher(self)
        p = self.start()
        item, name = self.watcher.item(p)
        self.key("ctrl+w")
        wait_for(lambda: not window_ids(), what="window hidden")
        item.SecondaryActivate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
        # Work queued on the main thread after the activation, seen through the title:
        # a window shown by the activation would be mapped by then.
        self.webapp.routes["/unread"] = (200, "text/plain", b"3")
        wait_for(lambda: self.title(item) == "Sorvanta: 3 unread conversations", timeout=15, what="title")
        xdotool("sync", check=False)
        self.assertEqual(window_ids(), [])
        # The menu's own Open still works.
        self.click_menu(item, name, "Open Sorvanta")
        wait_for(lambda: window_ids(), what="window shown again")
        self.assertTrue(p.running())

    def test_an_icon_that_cannot_be_written_leaves_a_tray_without_an_icon(self):
        self.watcher = Watcher(self)
        runtime = os.path.join(self.base, "runtime")
        os.makedirs(runtime, mode=0o700)
        # A file where the icon's folder would go: the folder cannot be made.
        with open(os.path.join(runtime, json.load(open(CONFIG_FILE))["identifier"]), "w") as f:
            f.write("in the way\n")
        p = self.start(env={"XDG_RUNTIME_DIR": runtime})
        item, name = self.watcher.item(p)
        self.assertEqual(self.title(item), "Sorvanta")
        self.assertEqual(str(item.Get(ITEM, "IconName", dbus_interface="org.freedesktop.DBus.Properties")), "")
        self.key("ctrl+w")
        wait_for(lambda: not window_ids(), what="window hidden")
        self.click_menu(item, name, "Open Sorvanta")
        wait_for(lambda: window_ids(), what="window shown again")
        self.assertNotIn("tray unavailable", p.err())

    def test_without_a_watcher_the_program_starts_all_the_same(self):
        p = self.start()
        time.sleep(GRACE)
        self.assertTrue(p.running())
        self.assertEqual(len(window_ids()), 1)
        self.assertEqual(p.sorvanta_lines(), [])

    def test_without_a_session_bus_the_program_starts_all_the_same(self):
        p = self.start(env={"DBUS_SESSION_BUS_ADDRESS": NO_BUS})
        wait_for(lambda: [l for l in p.sorvanta_lines() if "tray" in l], timeout=20, what="the tray's line")
        time.sleep(GRACE)
        self.assertTrue(p.running())
        self.assertEqual(len(window_ids()), 1)
        lines = [l for l in p.sorvanta_lines() if "tray" in l]
        self.assertEqual(len(lines), 1, p.err())
        self.assertTrue(lines[0].startswith("sorvanta: tray unavailable: no session bus: "), lines[0])
        self.assertNotIn("appindicator", p.err())


if __name__ == "__main__":
    unittest.main()
