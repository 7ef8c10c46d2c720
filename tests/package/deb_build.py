"""Builds the Debian package with CPack from a build folder (CORVANTIS_BUILD_DIR)."""

import os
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
