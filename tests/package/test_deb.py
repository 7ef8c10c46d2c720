"""Builds the Debian package from a build folder (CORVANTIS_BUILD_DIR) and checks what it holds."""

import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

from deb_build import ROOT, build_deb, private_mounts_missing, run


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="corvantis-deb-")
        out = Path(cls.folder.name)
        cls.deb = build_deb(out)
        # "-rw-r--r-- root/root 123 2024-01-01 00:00 ./usr/bin/corvantis" -> {path: (mode, owner)}
        cls.entries = {}
        for line in run("dpkg-deb", "-c", cls.deb).splitlines():
            mode, owner, *_, path = line.split()
            cls.entries[path.removeprefix(".")] = (mode, owner)
        cls.control = out / "control"
        run("dpkg-deb", "-e", cls.deb, cls.control)
        cls.files = out / "files"
        run("dpkg-deb", "-x", cls.deb, cls.files)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_files_in_their_places(self):
        expected = {
            "/usr/bin/corvantis": "-rwxr-xr-x",
            "/usr/lib/systemd/system/corvantis.service": "-rw-r--r--",
            "/usr/share/doc/corvantis/README.md": "-rw-r--r--",
            "/usr/share/doc/corvantis/examples/settings.xml": "-rw-r--r--",
            "/usr/share/doc/corvantis/examples/zeldef.xml": "-rw-r--r--",
            "/etc/corvantis/settings.xml": "-rw-r-----",  # the token: never readable by others
            "/etc/corvantis/zeldef.xml": "-rw-r--r--",
        }
        for path, mode in expected.items():
            with self.subTest(path):
                self.assertEqual(self.entries.get(path), (mode, "root/root"))
        files = {p for p, (mode, _) in self.entries.items() if not mode.startswith("d")}
        self.assertEqual(files, set(expected))

    def test_settings_is_a_conffile_and_gets_the_service_group(self):
        conffiles = (self.control / "conffiles").read_text().split()
        self.assertEqual(sorted(conffiles), ["/etc/corvantis/settings.xml", "/etc/corvantis/zeldef.xml"])
        postinst = self.control / "postinst"
        self.assertTrue(os.access(postinst, os.X_OK))
        script = postinst.read_text()
        self.assertIn("adduser --system", script)
        self.assertIn("chown root:corvantis /etc/corvantis/settings.xml", script)
        self.assertIn("chmod 0640 /etc/corvantis/settings.xml", script)
        for name in ["postinst", "prerm", "postrm"]:
            with self.subTest(name):
                run("sh", "-n", self.control / name)

    def test_packaged_files_name_the_packaged_paths(self):
        settings = (self.files / "etc/corvantis/settings.xml").read_text()
        self.assertIn("<ZelFile>/etc/corvantis/zeldef.xml</ZelFile>", settings)
        self.assertRegex(settings, r"<BearerToken>\s*</BearerToken>")  # no token ships with the package
        unit = (self.files / "usr/lib/systemd/system/corvantis.service").read_text()
        settings_of_unit = dict(re.findall(r"^(\w+)=(.*)$", unit, re.M))
        self.assertEqual(settings_of_unit["ExecStart"], "/usr/bin/corvantis")
        self.assertEqual(settings_of_unit["Type"], "notify")
        self.assertEqual(settings_of_unit["Restart"], "on-failure")
        self.assertEqual(settings_of_unit["User"], "corvantis")
        self.assertIn("Environment=CORVANTIS_CONFIG_FILE=/etc/corvantis/settings.xml", unit)
        self.assertIn("Environment=CORVANTIS_LOG_LOCATION=/var/log/corvantis", unit)

    def test_control_fields(self):
        fields = run("dpkg-deb", "-f", self.deb, "Package", "Architecture", "Depends")
        self.assertIn("Package: corvantis", fields)
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        for package in ["adduser", "ca-certificates", "libcurl4", "libexpat1"]:
            self.assertIn(package, depends)

    def test_unit_passes_systemd_verification(self):
        # The unit as installed, with ExecStart pointing at the packaged binary.
        unit = (self.files / "usr/lib/systemd/system/corvantis.service").read_text()
        copy = Path(self.folder.name) / "corvantis.service"
        copy.write_text(unit.replace("ExecStart=/usr/bin/corvantis", "ExecStart=%s" % (self.files / "usr/bin/corvantis")))
        result = subprocess.run(["systemd-analyze", "verify", copy], capture_output=True, text=True, timeout=60)
        problems = [line for line in result.stderr.splitlines() if "corvantis.service" in line]
        self.assertEqual(problems, [])


    @unittest.skipUnless(shutil.which("setpriv"), "installing needs setpriv (util-linux)")
    def test_installs_and_runs_as_its_own_user(self):
        missing = private_mounts_missing()
        if missing:
            self.skipTest(missing)
        token = secrets.token_hex(16)
        env = dict(os.environ, REST_SIMULATOR_TOKEN=token)
        with tempfile.TemporaryFile() as out:
            simulator = subprocess.Popen([ROOT / "tools" / "rest-simulator", "--port", "0"], stdout=out,
                                         stderr=subprocess.STDOUT, env=env)
            try:
                rest_url = self.wait_for_listening(simulator, out)
                with socket.socket() as s:
                    s.bind(("127.0.0.1", 0))
                    po_port = s.getsockname()[1]
                scratch = Path(self.folder.name) / "namespace"
                scratch.mkdir()
                result = subprocess.run(
                    ["unshare", "-m", "--propagation", "private", Path(__file__).with_name("install_in_namespace.sh")],
                    env=dict(os.environ, DEB=str(self.deb), SCRATCH=str(scratch), REST_URL=rest_url,
                             BEARER_TOKEN=token, PO_PORT=str(po_port), PO_SEND=str(ROOT / "tools" / "po-send")),
                    capture_output=True, text=True, timeout=120)
                with urllib.request.urlopen(rest_url + "/_requests", timeout=10) as reply:
                    requests = json.load(reply)["requests"]
            finally:
                simulator.terminate()
                simulator.wait(timeout=10)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "user: corvantis:/nonexistent:/usr/sbin/nologin",
            "settings: root:corvantis 640",
            "settings after editing: root:corvantis 640",
            "[ZEL WD 5  ->  OK",
            "service exit status: 0",
            "log owner: corvantis:corvantis",
            "log: Server shutting down",
            "after purge: ls: cannot access '/etc/corvantis': No such file or directory",
        ])
        # The installed service, as its user, synchronised the packaged definitions and kicked the watchdog.
        self.assertEqual(requests[0]["path"], "/Locations")
        self.assertIn({"custom_id": "9999", "name": "ZEL PO"}, [r["body"] for r in requests])
        self.assertEqual(requests[-1]["path"], "/Interface/Watchdog")
        self.assertTrue(all(r["status"] < 400 for r in requests), requests)
        self.assertIsNone(shutil.which("corvantis", path="/usr/bin"), "the install escaped its namespace")

    @staticmethod
    def wait_for_listening(process, out):
        for _ in range(100):
            out.seek(0)
            text = out.read().decode()
            if "listening on " in text:
                return text.split("listening on ", 1)[1].split()[0]
            assert process.poll() is None, text
            time.sleep(0.1)
        raise AssertionError("rest-simulator did not start")


if __name__ == "__main__":
    unittest.main()
