"""The installed package under a real systemd: this machine's own system booted in a container
(systemd-nspawn over an overlay of /, loopback network only), driven through systemctl."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from deb_build import build_deb, private_mounts_missing

HERE = Path(__file__).resolve().parent

EXPECTED = [
    "booted: yes",
    "install: 0",
    "start: 0",
    "answers once started: ERROR",
    "status: listening on 127.0.0.1:5000; 0 PO connections; last sync HH:MM:SS failed: Failed to get locations: "
    "http://127.0.0.1:9/Locations: ...; edit or touch zeldef.xml to retry",
    "reload: 0",
    "reload lines: 1",
    "active after reload: active",
    "service can write /etc, /usr, its log folder: no, no, yes",
    "exposure below 2: yes",
    "restarted after SIGKILL: yes",
    "answers after restart: ERROR",
    "stop: 0",
    "exit status: 0",
    "last log line: Server shutting down",
    "start with the port taken: 1",
    "start with the definitions file missing: 1",
    "journal gives the reason as an error: yes",
]


@unittest.skipUnless(shutil.which("systemd-nspawn"), "booting a container needs systemd-nspawn (systemd-container)")
class UnderSystemd(unittest.TestCase):
    maxDiff = None

    def test_start_readiness_reload_restart_sandbox_and_stop(self):
        missing = private_mounts_missing()
        if missing:
            self.skipTest(missing)
        with tempfile.TemporaryDirectory(prefix="corvantis-nspawn-") as folder:
            scratch = Path(folder)
            deb = build_deb(scratch)
            result = subprocess.run(
                ["unshare", "-m", "--propagation", "private", HERE / "boot_in_container.sh"],
                env=dict(os.environ, DEB=str(deb), SCRATCH=str(scratch)), capture_output=True, text=True,
                timeout=300)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            out = scratch / "out"
            if not out.exists():
                console = (scratch / "console").read_text(errors="replace").strip().splitlines()
                self.skipTest("this machine cannot boot systemd in a container (%s; %s)"
                              % (result.stdout.strip(), console[-1] if console else "no console output"))
            self.assertEqual(out.read_text().splitlines(), EXPECTED)


if __name__ == "__main__":
    unittest.main()
