"""A tmpfs under the log folder whose size a fault can shrink to what it holds, so that it is
full at once and freed again by growing it back; only root can mount one."""

import os
import shutil
import subprocess

SIZE = 256 * 1024 * 1024  # room for the log, its archive and files rotated meanwhile
SLACK = 8192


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

    def fill(self):
        """Shrinks the file system to the space in use, so that the next record finds it full."""
        for _ in range(3):
            st = os.statvfs(self.folder)
            used = (st.f_blocks - st.f_bfree) * st.f_frsize
            if subprocess.run(["mount", "-o", f"remount,size={used + SLACK}", self.folder],
                              capture_output=True).returncode == 0:
                return

    def free(self):
        subprocess.run(["mount", "-o", f"remount,size={SIZE}", self.folder], check=True, capture_output=True)
