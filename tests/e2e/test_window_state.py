"""The window-state file on a disk that refuses the write: the old file stays
whole and one line says why. The harness runs the tests in a private mount
namespace, so a small tmpfs is an honest full disk and a read-only bind mount
an honest read-only folder (root cannot write through either)."""

import json
import os
import shutil
import signal
import subprocess
import unittest

from harness import ProgramTest, fill_up, wait_for, window_geometry, window_ids, xdotool

OLD = json.dumps({"main": {"width": 900, "height": 700, "maximized": False, "visible": True,
                           "decorated": True, "fullscreen": False}}).encode()


class WindowStateOnAFailingDisk(ProgramTest):
    def folder(self):
        return os.path.dirname(self.state_file())

    def mount(self, *args):
        subprocess.run(["mount"] + list(args), check=True, timeout=20)

    def write_old(self):
        with open(self.state_file(), "wb") as f:
            f.write(OLD)

    def quit_after_a_resize(self):
        p = self.launch()
        wid = wait_for(lambda: window_ids(), what="main window")[0]
        # The old file is read: the window comes back at its size.
        wait_for(lambda: window_geometry(wid)["WIDTH"] == 900, what="restored size")
        xdotool("windowsize", wid, "1000", "760")
        wait_for(lambda: window_geometry(wid)["WIDTH"] == 1000, what="resize")
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(20), 0)
        return p

    def assert_old_kept(self, p, reason):
        with open(self.state_file(), "rb") as f:
            self.assertEqual(f.read(), OLD)
        self.assertFalse(os.path.exists(self.state_file() + ".tmp"))
        lines = p.sorvanta_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("sorvanta: could not save the window state: "), lines)
        self.assertIn(reason, lines[0])

    def test_full_disk_keeps_the_old_file(self):
        os.makedirs(self.folder())
        self.mount("-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", self.folder())
        self.addCleanup(subprocess.run, ["umount", self.folder()], timeout=20)
        self.write_old()
        fill_up(self.folder())
        p = self.quit_after_a_resize()
        self.assert_old_kept(p, "No space left on device")

    def test_read_only_folder_keeps_the_old_file(self):
        os.makedirs(self.folder())
        self.write_old()
        self.mount("--bind", self.folder(), self.folder())
        self.addCleanup(subprocess.run, ["umount", self.folder()], timeout=20)
        self.mount("-o", "remount,bind,ro", self.folder())
        p = self.quit_after_a_resize()
        self.assert_old_kept(p, "Read-only file system")

    def test_a_healthy_disk_gets_the_new_size(self):
        os.makedirs(self.folder())
        self.write_old()
        p = self.quit_after_a_resize()
        with open(self.state_file()) as f:
            saved = json.load(f)
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (1000, 760))
        self.assertFalse(os.path.exists(self.state_file() + ".tmp"))
        self.assertFalse([l for l in p.sorvanta_lines() if "window state" in l])


class WindowStateFromOddFiles(ProgramTest):
    def test_what_is_no_state_file_is_no_saved_state(self):
        # A FIFO blocks whoever opens it until the other end is opened too; the
        # link leads to a regular file that never ends.
        cases = [("a FIFO for the file", ".window-state.json", os.mkfifo),
                 ("a FIFO for the temporary file", ".window-state.json.tmp", os.mkfifo),
                 ("a link to a file that never ends", ".window-state.json",
                  lambda path: os.symlink("/proc/self/pagemap", path))]
        for what, name, make in cases:
            with self.subTest(what):
                folder = os.path.dirname(self.state_file())
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                make(os.path.join(folder, name))
                p = self.launch()
                # A program stuck on one case would take the next one's launch for a second instance.
                try:
                    wait_for(lambda: window_ids(), timeout=30, what="main window")
                    p.signal(signal.SIGTERM)
                    self.assertEqual(p.wait(20), 0)
                finally:
                    p.stop()
                # Saved as always, in its place or beside it.
                with open(self.state_file()) as f:
                    self.assertIn("width", json.load(f)["main"])
                self.assertFalse(os.path.exists(self.state_file() + ".tmp"))
                self.assertEqual([l for l in p.sorvanta_lines() if "window state" in l], [])


if __name__ == "__main__":
    unittest.main()
