"""End-to-end harness: the real program against the stand-in web app, inside
the namespace and desktop made by tests/harness/netns-run and desktop-run."""

import errno
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "webapp"))

from server import WebApp  # noqa: E402

PROGRAM = os.environ.get("SORVANTA_PROGRAM", os.path.join(ROOT, "build", "sorvanta"))
ARTIFACTS = os.environ.get("SORVANTA_ARTIFACTS", os.path.join(ROOT, "build", "e2e-artifacts"))
NO_BUS = "unix:path=/nonexistent"
with open(os.path.join(ROOT, "sorvanta.conf.json")) as _f:
    CONFIG = json.load(_f)


# Absence has no event to wait for: a check that something does NOT happen gives the program this
# long (room for a busy machine) to do it, after waiting for whatever later marker there is.
GRACE = 2


def wait_for(predicate, timeout=20, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def lines_of(path):
    """The file's lines; none while it does not exist."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def fill_up(folder):
    """Fills the file system that holds the folder (a small tmpfs) to the last block."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)


def make_home(base):
    """A fresh HOME with XDG folders, a Downloads folder, and a recording script
    as the default handler of http, https and mailto."""
    home = os.path.join(base, "home")
    config = os.path.join(home, ".config")
    data = os.path.join(home, ".local", "share")
    apps = os.path.join(data, "applications")
    for d in (config, apps, os.path.join(home, ".cache"), os.path.join(home, "Downloads")):
        os.makedirs(d, exist_ok=True)
    opened = os.path.join(base, "opened.txt")
    recorder = os.path.join(base, "record-open")
    with open(recorder, "w") as f:
        # Also what the opened program got of WebKit's compositing switch.
        f.write('#!/bin/sh\nprintf "%%s\\n" "${WEBKIT_DISABLE_COMPOSITING_MODE-unset}" >> "%s.compositing"\n'
                'printf "%%s\\n" "$1" >> "%s"\n' % (opened, opened))
    os.chmod(recorder, 0o755)
    with open(os.path.join(apps, "recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n" % recorder)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for scheme in ("http", "https", "mailto"):
            f.write("x-scheme-handler/%s=recorder.desktop\n" % scheme)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return {
        "HOME": home,
        "XDG_CONFIG_HOME": config,
        "XDG_DATA_HOME": data,
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "OPENED_LOG": opened,
    }


class Program:
    def __init__(self, env, args=(), name="sorvanta"):
        self.env, self.args, self.name = env, list(args), name
        self.proc = None
        self.base = env["SORVANTA_TEST_BASE"]

    def start(self):
        self.stdout = open(os.path.join(self.base, self.name + ".out"), "wb")
        self.stderr_path = os.path.join(self.base, self.name + ".err")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([PROGRAM] + self.args, env=self.env, stdout=self.stdout,
                                     stderr=self.stderr, stdin=subprocess.DEVNULL)
        return self

    def err(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def sorvanta_lines(self):
        return [l for l in self.err().splitlines() if l.startswith("sorvanta:")]

    def wait(self, timeout=20):
        return self.proc.wait(timeout)

    def running(self):
        return self.proc and self.proc.poll() is None

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def stop(self):
        if self.running():
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(10)
        for f in (self.stdout, self.stderr):
            f.close()


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=20)
    if check and r.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(args), r.stderr))
    return r.stdout.strip()


def window_ids(name="^Sorvanta$", only_visible=True):
    args = ["search"] + (["--onlyvisible"] if only_visible else []) + ["--name", name]
    out = xdotool(*args, check=False)
    return [w for w in out.split() if w]


def window_geometry(wid):
    out = xdotool("getwindowgeometry", "--shell", wid)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return {k: int(v) for k, v in values.items() if v.lstrip("-").isdigit()}


def busy_factor():
    """How much slower than a quiet machine this one runs now: the load per core (both of the
    whole machine), between 1 and 5. Time limits for work that needs CPU (OCR, image conversion,
    painting) are multiplied by it; the cap keeps a real failure from waiting for ever."""
    return min(5.0, max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1)))


def screenshot(name, region=None):
    """The root window as a PNG; region (x, y, width, height) crops it."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    crop = ["-crop", "%dx%d+%d+%d" % (region[2], region[3], region[0], region[1]), "+repage"] if region else []
    subprocess.run(["import", "-window", "root"] + crop + [path], check=True, timeout=30 * busy_factor())
    return path


def window_region(wid, width=None, height=None, margin=0):
    """The region of a window, or a width x height part of it around its centre, grown by margin
    on every side: under a window manager xdotool may place a window off by its frame."""
    g = window_geometry(wid)
    w = min(width or g["WIDTH"], g["WIDTH"]) + 2 * margin
    h = min(height or g["HEIGHT"], g["HEIGHT"]) + 2 * margin
    x = max(0, g["X"] + (g["WIDTH"] - w) // 2)
    y = max(0, g["Y"] + (g["HEIGHT"] - h) // 2)
    return (x, y, w, h)


# One thread: tesseract otherwise starts a thread per core through OpenMP, and several suites at
# once then fight over every core.
OCR_ENV = dict(os.environ, OMP_THREAD_LIMIT="1")


def screen_text(name, region=None):
    """The words on the screen (or in region), read back with OCR: what a person would see.
    Two readings, since faint text needs a threshold that bold text does not. A small region
    keeps each reading to about a second on a quiet core."""
    path = screenshot(name, region)
    words = []
    # On a quiet machine a reading takes seconds; the limits leave room for a busy one.
    limit = 60 * busy_factor()
    for i, prep in enumerate((["-resize", "200%", "-colorspace", "Gray"],
                              ["-resize", "300%", "-colorspace", "Gray", "-threshold", "75%"])):
        big = "%s-ocr%d.png" % (path[:-4], i)
        subprocess.run(["convert", path] + prep + [big], check=True, timeout=limit, env=OCR_ENV)
        r = subprocess.run(["tesseract", big, "-", "--psm", "11"], capture_output=True, text=True,
                           timeout=2 * limit, env=OCR_ENV)
        words.append(" ".join(r.stdout.split()))
    return " | ".join(words)


class ProgramTest(unittest.TestCase):
    """A fresh home per test; the stand-in web app on 443 unless a test says not."""

    serve = True

    def setUp(self):
        if "HARNESS_CERT" not in os.environ or "DISPLAY" not in os.environ:
            self.skipTest("run through tests/harness/netns-run and desktop-run")
        self.base = tempfile.mkdtemp(prefix="sorvanta-e2e-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.home = make_home(self.base)
        self.env = dict(os.environ)
        self.env.update(self.home)
        self.env["SORVANTA_TEST_BASE"] = self.base
        self.env.pop("APPIMAGE", None)
        self.programs = []
        self.webapp = None
        if self.serve:
            self.webapp = WebApp(os.environ["HARNESS_CERT"], os.environ["HARNESS_KEY"]).start()
            self.addCleanup(self.webapp.stop)

    def tearDown(self):
        for p in self.programs:
            p.stop()

    def launch(self, args=(), env=None, name=None):
        e = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        p = Program(e, args, name or "sorvanta-%d" % len(self.programs)).start()
        self.programs.append(p)
        return p

    def opened(self):
        return lines_of(self.home["OPENED_LOG"])

    def stick_the_desktop(self):
        """A FIFO where GIO and xdg-mime read the desktop's defaults: whoever opens it waits for a
        writer that never comes."""
        mimeapps = os.path.join(self.home["XDG_CONFIG_HOME"], "mimeapps.list")
        os.remove(mimeapps)
        os.mkfifo(mimeapps)

    def state_file(self):
        return os.path.join(self.home["XDG_CONFIG_HOME"], CONFIG["identifier"], ".window-state.json")


class BusWatch:
    """Runs a session-bus helper for the length of a test: the notification
    service (dbusmock's notification_daemon) or a monitor of signals."""

    def __init__(self, base, argv, name):
        self.log = os.path.join(base, name + ".log")
        self._out = open(self.log, "wb")
        self.proc = subprocess.Popen(argv, stdout=self._out, stderr=subprocess.STDOUT, env=os.environ)

    def text(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self._out.close()


def process_tree(root):
    """root and every process below it, root first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def tree_rss_kib(root):
    """The resident memory of root and every process below it, in KiB."""
    total = 0
    for pid in process_tree(root):
        try:
            with open("/proc/%d/status" % pid) as f:
                total += next((int(l.split()[1]) for l in f if l.startswith("VmRSS:")), 0)
        except OSError:
            pass  # ended meanwhile
    return total


def bus_name_present(name):
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", "string:" + name], capture_output=True, text=True)
    return "boolean true" in r.stdout


def notification_daemon(test):
    """dbusmock's notification service on the test bus, logging every call."""
    log = os.path.join(test.base, "notifications.calls")
    w = BusWatch(test.base, ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log],
                 "notification-daemon")
    w.calls_log = log
    test.addCleanup(w.stop)
    wait_for(lambda: bus_name_present("org.freedesktop.Notifications"), timeout=20, what="notification service")
    return w


def signal_monitor(test, rule):
    w = BusWatch(test.base, ["dbus-monitor", "--session", rule], "monitor")
    test.addCleanup(w.stop)
    # dbus-monitor loses its own name when it becomes a monitor: from then on it sees every signal.
    wait_for(lambda: "member=NameLost" in w.text(), timeout=20, what="the bus monitor")
    return w


def pixel(path, x, y):
    """The (r, g, b) of one pixel of a screenshot."""
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True, timeout=30 * busy_factor()).stdout
    rgb = out.splitlines()[-1].split("(")[1].split(")")[0].split(",")[:3]
    return tuple(int(float(v)) for v in rgb)


def pixels(path):
    """Every (r, g, b) of a (small) screenshot, row by row."""
    out = subprocess.run(["convert", path, "-depth", "8", "txt:-"], capture_output=True, text=True, check=True,
                         timeout=30 * busy_factor()).stdout
    values = []
    for line in out.splitlines()[1:]:
        v = [int(float(c)) for c in line.split("(")[1].split(")")[0].split(",")]
        # A crop of one colour may be written as a grey image: one value (and alpha) a pixel.
        values.append(tuple(v[:3]) if len(v) >= 3 else (v[0],) * 3)
    return values


def portal_settings(test, scheme):
    """A desktop portal stand-in on the test bus that answers the colour scheme."""
    w = BusWatch(test.base, ["/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.portal.Desktop",
                             "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings"], "portal")
    test.addCleanup(w.stop)
    wait_for(lambda: bus_name_present("org.freedesktop.portal.Desktop"), timeout=20, what="portal")
    import dbus
    bus = dbus.SessionBus()
    mock = dbus.Interface(bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"),
                          "org.freedesktop.DBus.Mock")
    mock.AddMethod("org.freedesktop.portal.Settings", "ReadOne", "ss", "v",
                   "ret = dbus.UInt32(%d) if args == ['org.freedesktop.appearance', 'color-scheme'] else None" % scheme)

    def change(value):
        mock.EmitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv",
                        ["org.freedesktop.appearance", "color-scheme", dbus.UInt32(value, variant_level=1)])
    w.change = change
    return w
