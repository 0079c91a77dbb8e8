"""The local demo: Sorvanta against the stand-in web app, in the test harness."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PROGRAM, WebApp, busy_factor, make_home, screen_text, wait_for, window_geometry, window_ids  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshot", help="write a screenshot here after the page has loaded, then stop")
    args = ap.parse_args()
    webapp = WebApp(os.environ["HARNESS_CERT"], os.environ["HARNESS_KEY"]).start()
    base = tempfile.mkdtemp(prefix="sorvanta-demo-")
    env = dict(os.environ)
    env.update(make_home(base))
    started = time.monotonic()
    proc = subprocess.Popen([PROGRAM], env=env)
    try:
        if args.screenshot:
            webapp.wait_report(lambda r: r["event"] == "dashboard", timeout=60)
            # The page has run its script before it is drawn: wait until its heading reads.
            wid = wait_for(lambda: window_ids(), what="main window")[0]
            g = window_geometry(wid)
            top = (g["X"], g["Y"], min(g["WIDTH"], 800), min(g["HEIGHT"], 200))
            wait_for(lambda: "dashboard" in screen_text("demo-window", top).lower(), timeout=60 * busy_factor(),
                     interval=0.5, what="the dashboard drawn")
            subprocess.run(["import", "-window", "root", args.screenshot], check=True)
            print("no display: screenshot written to %s, the program ran for %.0f s"
                  % (args.screenshot, time.monotonic() - started))
            proc.terminate()
        return proc.wait()
    finally:
        if proc.poll() is None:
            proc.kill()
        webapp.stop()


if __name__ == "__main__":
    sys.exit(main())
