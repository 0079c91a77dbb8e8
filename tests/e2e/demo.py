"""The local demo: Sorvanta against the stand-in web app, in the test harness."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PROGRAM, WebApp, make_home  # noqa: E402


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
            time.sleep(2)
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
