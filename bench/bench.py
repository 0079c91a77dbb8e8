"""Sorvanta's benchmark: the floor (a bare GTK window with one WebKitWebView),
Sorvanta and, when installed, Chromium --app, alternated round by round on the
same page served over HTTPS inside the test namespace, each run with a fresh
HOME. Run through `make bench`, which puts it inside tests/harness/netns-run
and desktop-run."""

import argparse
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "webapp"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from server import WebApp  # noqa: E402
from harness import bus_name_present, make_home, process_tree  # noqa: E402

URL = "https://app.sorvanta.example/dashboard"
CHROMIUM = "/usr/bin/chromium"
IDLE_SECONDS = 3.0
SETTLE_SECONDS = 1.0
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class BenchApp(WebApp):
    """The stand-in web app with the bench page as /dashboard, a load beacon
    and a task queue that the page polls."""

    def __init__(self, cert, key):
        super().__init__(cert, key)
        with open(os.path.join(HERE, "page.html"), "rb") as f:
            self.page = f.read()
        self.isolated = True
        self.new_run()

    def new_run(self):
        with self.lock:
            self.reports.clear()
            self.requests.clear()
        self.tasks = queue.Queue()
        self.loaded = threading.Event()
        self.loaded_at = None

    def end_run(self):
        # A page that is still waiting for a task gets none.
        self.tasks.put("done")

    def _serve(self, handler):
        path = urlsplit(handler.path).path
        if path == "/dashboard":
            # Cross-origin isolation gives the page timers fine enough for sub-millisecond round trips.
            # It also makes WebKit give the page a web process of its own, a second one in every program.
            isolated = (("Cross-Origin-Opener-Policy", "same-origin"), ("Cross-Origin-Embedder-Policy", "require-corp"))
            return self._send(handler, 200, "text/html; charset=utf-8", self.page, isolated if self.isolated else ())
        if path == "/bench/loaded":
            if not self.loaded.is_set():
                self.loaded_at = time.monotonic()
                self.loaded.set()
            return self._send(handler, 200, "text/plain", b"")
        if path == "/bench/next":
            tasks = self.tasks
            return self._send(handler, 200, "text/plain", tasks.get().encode())
        return super()._serve(handler)

    def task(self, name, timeout):
        with self.lock:
            seen = len(self.reports)
        self.tasks.put(name)
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for r in self.reports[seen:]:
                    if r.get("event") == "bench" and r.get("task") == name:
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)


def cpu_seconds(pids):
    """Each process's user and system time so far, in seconds."""
    out = {}
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out[pid] = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime
    return out


def pss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total / 1024


class Daemon:
    """dbusmock's notification service on the bench's bus."""

    def __init__(self):
        self.proc = None

    def start(self):
        if self.proc:
            return
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not bus_name_present("org.freedesktop.Notifications"):
            if time.monotonic() > deadline:
                raise SystemExit("bench: the notification service did not start")
            time.sleep(0.1)

    def stop(self):
        if not self.proc:
            return
        self.proc.terminate()
        self.proc.wait(10)
        self.proc = None
        deadline = time.monotonic() + 10
        while bus_name_present("org.freedesktop.Notifications") and time.monotonic() < deadline:
            time.sleep(0.05)


def run_once(kind, argv, app, daemon, base, isolated=True):
    """One run: start-up, then, on the isolated page, idle CPU, PSS and Sorvanta's page tasks;
    on the page without isolation, start-up alone."""
    app.new_run()
    app.isolated = isolated
    home = make_home(tempfile.mkdtemp(prefix=kind + "-", dir=base))
    env = dict(os.environ)
    env.update({k: v for k, v in home.items() if k != "OPENED_LOG"})
    if kind == "chromium":
        argv = argv + ["--user-data-dir=" + os.path.join(home["HOME"], "chromium")]
    result = {}
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(home["HOME"], "stderr.txt"), "wb"))
    try:
        if not app.loaded.wait(60):
            result["error"] = "no load beacon within 60 s"
            return result
        result["startup_ms"] = (app.loaded_at - start) * 1000
        if not isolated:
            return {"startup_plain_ms": result["startup_ms"]}
        time.sleep(SETTLE_SECONDS)
        tree = process_tree(proc.pid)
        cpu0, t0 = cpu_seconds(tree), time.monotonic()
        time.sleep(IDLE_SECONDS)
        tree = process_tree(proc.pid)
        # A process that left during the window takes its time with it; one that came counts in full.
        used = sum(max(0.0, t - cpu0.get(pid, 0.0)) for pid, t in cpu_seconds(tree).items())
        result["idle_cpu_pct"] = used / (time.monotonic() - t0) * 100
        result["pss_mib"] = pss_mib(tree)
        if kind == "sorvanta":
            base = app.task("rtt_base", 120)
            if base and "p50" in base:
                result["base_p50"], result["base_p99"] = base["p50"], base["p99"]
            rtt = app.task("rtt", 120)
            if rtt and "p50" in rtt:
                result["rtt_p50"], result["rtt_p99"], result["clock_ms"] = rtt["p50"], rtt["p99"], rtt["clock"]
            with_service = app.task("burst", 120)
            if with_service and "gap" in with_service:
                result["gap_service"] = with_service["gap"]
                result["failed_service"] = with_service["failed"]
                result["settled_service"] = with_service["settled"]
            daemon.stop()
            without = app.task("burst", 240)
            daemon.start()
            if without and "gap" in without:
                result["gap_none"] = without["gap"]
                result["settled_none"] = without["settled"]
        return result
    finally:
        app.end_run()
        tree = process_tree(proc.pid)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)
        for pid in tree[1:]:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def build_floor(build):
    out = os.path.join(build, "bench", "floor")
    src = os.path.join(HERE, "floor.c")
    if os.path.exists(out) and os.path.getmtime(out) >= os.path.getmtime(src):
        return out
    os.makedirs(os.path.dirname(out), exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", out, src] + flags, check=True)
    return out


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def median(values):
    return statistics.median(values) if values else None


def table(runs, kinds, rounds, loads):
    names = {"floor": "floor", "sorvanta": "Sorvanta", "chromium": "Chromium --app"}

    def values(kind, key):
        return [r[key] for r in runs[kind] if key in r]

    def ratio(kind, key):
        # Against the floor of the same round.
        pairs = [(r.get(key), f.get(key)) for r, f in zip(runs[kind], runs["floor"])]
        return median([a / b for a, b in pairs if a is not None and b])

    def cell(kind, key, fmt, with_ratio):
        v = median(values(kind, key))
        if v is None:
            return "–"
        text = fmt % v
        if with_ratio:
            r = ratio(kind, key)
            if r is not None:
                text += " (%.2f×)" % r
        return text

    rows = [
        ("start-up, spawn to load beacon", "startup_ms", "%.0f ms", True),
        ("start-up, page without cross-origin isolation", "startup_plain_ms", "%.0f ms", True),
        ("PSS of the process tree", "pss_mib", "%.0f MiB", True),
        ("idle CPU, %g s after load" % IDLE_SECONDS, "idle_cpu_pct", "%.1f %%", False),
        ("bridge_ready round trip p50 (IPC alone)", "base_p50", "%.2f ms", False),
        ("bridge_ready round trip p99 (IPC alone)", "base_p99", "%.2f ms", False),
        ("setUnreadCount round trip p50", "rtt_p50", "%.2f ms", False),
        ("setUnreadCount round trip p99", "rtt_p99", "%.2f ms", False),
        ("longest frame gap, 200 notify, service", "gap_service", "%.0f ms", False),
        ("longest frame gap, 200 notify, no service", "gap_none", "%.0f ms", False),
        ("200 notify settled after, service", "settled_service", "%.0f ms", False),
        ("200 notify settled after, no service", "settled_none", "%.0f ms", False),
    ]
    lines = ["| median of %d rounds | %s |" % (rounds, " | ".join(names[k] for k in kinds)),
             "|---|" + "---|" * len(kinds)]
    for label, key, fmt, with_ratio in rows:
        lines.append("| %s | %s |" % (label, " | ".join(cell(k, key, fmt, with_ratio) for k in kinds)))
    errors = [(k, r["error"]) for k in kinds for r in runs[k] if "error" in r]
    lines.append("")
    clock = median(values("sorvanta", "clock_ms")) if "sorvanta" in runs else None
    if clock is not None:
        lines.append("The page's clock steps by %.3f ms." % clock)
    lines.append("Machine: %d cores, %s; load average (1, 5, 15 min) %s at the start, %s at the end."
                 % (os.cpu_count(), cpu_model(), loads[0], loads[1]))
    for k, e in errors:
        lines.append("%s: %s" % (names[k], e))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--sorvanta", help="the program to measure (default: BUILD/sorvanta)")
    parser.add_argument("--only", help="a comma-separated subset of floor,sorvanta,chromium")
    args = parser.parse_args()
    if "HARNESS_CERT" not in os.environ or "DISPLAY" not in os.environ:
        raise SystemExit("bench: run through make bench (tests/harness/netns-run and desktop-run)")
    build = os.path.abspath(args.build)
    programs = {
        "floor": [build_floor(build), URL],
        "sorvanta": [os.path.abspath(args.sorvanta) if args.sorvanta else os.path.join(build, "sorvanta")],
    }
    if os.access(CHROMIUM, os.X_OK):
        programs["chromium"] = [CHROMIUM, "--app=" + URL, "--no-first-run", "--no-default-browser-check",
                                "--ignore-certificate-errors"] + (["--no-sandbox"] if os.getuid() == 0 else [])
    if args.only:
        programs = {k: v for k, v in programs.items() if k in args.only.split(",")}
    if "floor" not in programs:
        raise SystemExit("bench: the floor is what the others are measured against")
    kinds = list(programs)
    app = BenchApp(os.environ["HARNESS_CERT"], os.environ["HARNESS_KEY"]).start()
    daemon = Daemon()
    daemon.start()
    base = tempfile.mkdtemp(prefix="sorvanta-bench-")
    runs = {k: [] for k in kinds}
    loads = [load_average()]
    try:
        for n in range(args.rounds):
            # Each program takes each place in the order in turn.
            order = kinds[n % len(kinds):] + kinds[:n % len(kinds)]
            for kind in order:
                r = run_once(kind, programs[kind], app, daemon, base)
                r.update(run_once(kind, programs[kind], app, daemon, base, isolated=False))
                runs[kind].append(r)
                print("round %d %-8s %s" % (n + 1, kind, " ".join("%s=%s" % (k, round(v, 2) if isinstance(v, float)
                                                                            else v) for k, v in r.items())),
                      flush=True)
    finally:
        daemon.stop()
        app.stop()
        shutil.rmtree(base, True)
    loads.append(load_average())
    text = table(runs, kinds, args.rounds, loads)
    if "chromium" not in programs:
        text += "\nChromium --app: not measured, %s is not installed." % CHROMIUM
    print()
    print(text)
    with open(os.path.join(build, "bench", "latest.md"), "w") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    main()
