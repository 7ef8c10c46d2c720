"""Builds the Debian package with CPack from a build folder (CORVANTIS_BUILD_DIR)."""

import os
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("CORVANTIS_BUILD_DIR", ROOT / "build"))


def run(*command, cwd=None):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, "%s failed:\n%s%s" % (" ".join(map(str, command)), result.stdout, result.stderr)
    return result.stdout


def build_deb(out: Path) -> Path:
    """The package, made into the folder `out`."""
    run("cpack", "-G", "DEB", "--config", BUILD_DIR / "CPackConfig.cmake", "-B", out, cwd=BUILD_DIR)
    [deb] = out.glob("corvantis_*.deb")
    return deb


def private_mounts_missing():
    """Why this machine cannot give a test a private mount namespace (None when it can): such a
    test needs root, unshare, and a root folder that is a mount point (not so in a chroot)."""
    if os.geteuid() != 0:
        return "a private mount namespace needs root"
    if not shutil.which("unshare"):
        return "unshare is not installed (util-linux)"
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return "no private mount namespace here: " + (probe.stderr.strip() or f"unshare exited with {probe.returncode}")
    return None
