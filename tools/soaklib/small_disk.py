"""A small tmpfs under the log folder, so that a fault can fill it; only root can mount one."""

import os
import shutil
import subprocess

SIZE = "48m"


class SmallDisk:
    def __init__(self, folder):
        self.folder = folder
        self.mounted = False

    def why_not(self):
        if os.geteuid() != 0:
            return "needs root to mount a tmpfs"
        if not shutil.which("mount") or not shutil.which("umount"):
            return "needs mount and umount"
        return None

    def possible(self):
        return self.why_not() is None

    def mount(self, owner):
        if not self.possible():
            return
        os.makedirs(self.folder, exist_ok=True)
        options = f"size={SIZE},mode=0755" + (f",uid={owner}" if owner is not None else "")
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, "chaos-log", self.folder], check=True)
        self.mounted = True

    def unmount(self):
        if self.mounted:
            subprocess.run(["umount", "--lazy", self.folder], check=False)
            self.mounted = False
