"""The installer under Wine: a silent install sets up the service "corvantis" and starts it, the
service reports what is missing until the administrator has written settings.xml; only
administrators may write its data folder, and what someone planted there loses its rights; a
data folder someone else owns fails the install; an upgrade keeps the settings and secures the
folder again, a repair does not run the setup, a rebuild of the same version replaces the installed
product, a lower version is refused; an uninstall removes the service and the program and keeps
settings, definitions and log."""

import hashlib
import os
import re
import struct
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from harness import FakePlatform, Service, settings_xml, wait_until  # noqa: E402
from wine import BUILD, PREFIX, ROOT, ServiceControl, Wine, everyone_may_write, file_rights, windows_path  # noqa: E402

NAME = "corvantis"
DATA_WINDOWS = "C:\\ProgramData\\corvantis"
DATA = PREFIX / "drive_c" / "ProgramData" / "corvantis"
PROGRAM = PREFIX / "drive_c" / "Program Files" / "corvantis" / "corvantis.exe"
SERVICE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\corvantis"
RUNNING, STOPPED = 4, 1
FAILED_STATUS = (0x10, STOPPED, 0, 1066, 1, 0, 0)  # ERROR_SERVICE_SPECIFIC_ERROR, exit code 1
SERVICE_DOES_NOT_EXIST = 1060
INSTALL_FAILURE = 1603
WINE_TIMEOUT = 60.0
OTHER_ACCOUNT = 65534  # a Unix user other than Wine's: ANONYMOUS LOGON to Windows programs
SETUP_DONE = f"corvantis-setup: set the owner and access rights of {DATA_WINDOWS}\\log"


def build_msi(*version):
    """scripts/build-msi [VERSION]; gives the package's path and version."""
    result = subprocess.run(
        [ROOT / "scripts" / "build-msi", *version], cwd=ROOT, check=True, capture_output=True, text=True, timeout=120
    )
    msi = ROOT / result.stdout.strip().splitlines()[-1]
    return msi, re.fullmatch(r"corvantis-(.+)-x64\.msi", msi.name).group(1)


def higher(version):
    major, minor, patch = map(int, version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def lower(version):
    major, minor, patch = map(int, version.split("."))
    return f"{major}.{minor}.{patch - 1}" if patch else f"{major}.{minor - 1}.99" if minor else f"{major - 1}.99.99"


def products():
    """The DisplayNames "corvantis" among the installed products."""
    found = wine.run("reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s")
    return re.findall(r"DisplayName\s+REG_SZ\s+corvantis\s*$", found.stdout.decode(errors="replace"), re.M)


def setUpModule():
    """The paths that the package's Environment value names, as machine variables: Wine's
    service manager ignores a service's own Environment value."""
    global wine, platform
    shutil.rmtree(DATA, ignore_errors=True)  # left over from an interrupted run
    platform = FakePlatform()
    wine = Wine()
    wine.start(
        {
            "CORVANTIS_CONFIG_FILE": DATA_WINDOWS + "\\settings.xml",
            "CORVANTIS_LOG_LOCATION": DATA_WINDOWS + "\\log",
        }
    )


def tearDownModule():
    wine.set_machine_environment({"CORVANTIS_CONFIG_FILE": None, "CORVANTIS_LOG_LOCATION": None})
    wine.stop()
    platform.close()
    shutil.rmtree(DATA, ignore_errors=True)


class Installer(unittest.TestCase):
    def setUp(self):
        self.scm = ServiceControl(wine, NAME)
        self.msi, self.version = build_msi()
        self.upgrade_msi, _ = build_msi(higher(self.version))
        self.addCleanup(self.upgrade_msi.unlink, missing_ok=True)

    def msiexec(self, action, msi, *properties, status=0):
        """Runs msiexec silently with a verbose log; gives the log's text."""
        log = BUILD / f"{msi.stem}{action.replace('/', '-')}.log"
        self.addCleanup(log.unlink, missing_ok=True)
        result = wine.run(
            "msiexec", action, windows_path(msi), *properties, "/qn", "/l*v", windows_path(log), timeout=300
        )
        data = log.read_bytes() if log.exists() else b""
        text = data.decode("utf-16" if data.startswith(b"\xff\xfe") else "utf-8", errors="replace")
        self.assertEqual(result.returncode, status % 256, text[-3000:])  # Wine: modulo 256
        return text

    def wait_state(self, state):
        return wait_until(lambda: self.scm.state() == state, timeout=WINE_TIMEOUT, interval=0.5)

    def relays(self, service):
        platform.clear()
        connection = service.connect()
        self.addCleanup(connection.close)
        self.assertEqual(connection.request(b"[ZEL WD 60"), b"OK\r")
        self.assertEqual(connection.request(b"[ZEL RCVALARM,12,4,T,x,Door open]"), b"OK\r")
        self.assertEqual(
            [(method, path) for (method, path, _) in platform.writes()],
            [("POST", "/Interface/Watchdog"), ("POST", "/Categories/Alarm")],
        )
        connection.close()

    def test_install_configure_upgrade_uninstall(self):
        DATA.mkdir(parents=True, exist_ok=True)
        service = Service(rest_url=platform.url, folder=DATA)
        service.settings_file.write_text(
            settings_xml(f"127.0.0.1:{service.port}", platform.url, DATA_WINDOWS + "\\zeldef.xml")
        )
        settings = service.settings_file.read_bytes()
        service.settings_file.unlink()  # as on a machine that has never had corvantis
        planted = DATA / "planted.xml"  # open to everyone, by someone before the install
        planted.write_text("planted")
        planted.chmod(0o666)
        self.assertTrue(everyone_may_write(file_rights(wine, planted)["dacl"]))

        log = self.msiexec("/i", self.msi)
        for msi in (self.msi, self.upgrade_msi):  # whichever is still installed when a check fails
            self.addCleanup(wine.run, "msiexec", "/x", windows_path(msi), "/qn", timeout=300)

        with self.subTest("the install puts the program, the examples and the service in place"):
            self.assertTrue(PROGRAM.is_file())
            self.assertEqual(
                (DATA / "zeldef.example.xml").read_bytes(), (ROOT / "examples" / "zeldef.xml").read_bytes()
            )
            self.assertIn(b"<BearerToken></BearerToken>", (DATA / "settings.example.xml").read_bytes())
            key = wine.run("reg", "query", SERVICE_KEY).stdout.decode(errors="replace")
            self.assertRegex(key, r"Start\s+REG_DWORD\s+0x2\b")
            self.assertIn("NT SERVICE\\corvantis", key)
            self.assertIn(
                f"CORVANTIS_CONFIG_FILE={DATA_WINDOWS}\\settings.xml\\0CORVANTIS_LOG_LOCATION={DATA_WINDOWS}\\log",
                key,
            )

        with self.subTest("the setup secured the data folder, said so in the MSI log, and reset what was planted"):
            self.assertIn(SETUP_DONE, log)
            self.assertRegex(log, r"corvantis-setup: reset the owner and access rights of \d+ entr(y|ies) in C:\\ProgramData")
            # Wine keeps rights as mode bits: Everyone may change neither the folders nor the file.
            for path in (DATA, DATA / "log", planted):
                self.assertFalse(everyone_may_write(file_rights(wine, path)["dacl"]), path)
                self.assertEqual(path.stat().st_mode & 0o002, 0, path)

        with self.subTest("without settings.xml the service says so in its log and stops as failed"):
            self.assertTrue(service.wait_for("Server shutting down", timeout=WINE_TIMEOUT), service.log_text())
            self.assertTrue(
                any(re.fullmatch(r"Failed to open config file: .+ \(os error 2\)", m) for m in service.messages()),
                service.log_text(),
            )
            self.assertTrue(wait_until(lambda: self.scm.status() == FAILED_STATUS, timeout=WINE_TIMEOUT), self.scm.status())

        with self.subTest("with settings.xml written, a start serves"):
            service.settings_file.write_bytes(settings)
            self.assertEqual(wine.run("sc", "start", NAME).returncode, 0)
            self.assertTrue(self.wait_state(RUNNING), self.scm.status())
            self.assertTrue(wait_until(lambda: len(platform.locations) == 3, timeout=WINE_TIMEOUT), service.log_text())
            self.relays(service)

        with self.subTest("an upgrade keeps settings, definitions and log and starts the new version"):
            definitions = service.zel_file.read_bytes()
            starts = service.messages().count("Runtime initialized")
            self.assertIn(SETUP_DONE, self.msiexec("/i", self.upgrade_msi))
            self.assertTrue(self.wait_state(RUNNING), self.scm.status())
            self.assertEqual(service.settings_file.read_bytes(), settings)
            self.assertEqual(service.zel_file.read_bytes(), definitions)
            self.assertTrue(wait_until(lambda: service.serving(starts), timeout=WINE_TIMEOUT), service.log_text())
            self.assertEqual(service.messages().count("Runtime initialized"), starts + 1)
            self.relays(service)
            self.assertEqual(len(products()), 1)

        with self.subTest("a repair, which a standard user may start, does not run the setup"):
            # What "msiexec /fa" does; Wine's msiexec knows only this form of it.
            log = self.msiexec("/i", self.upgrade_msi, "REINSTALL=ALL", "REINSTALLMODE=vomus")
            self.assertIn("Property(S): Installed = 1", log)
            self.assertRegex(log, r"Action start [\d:]+: InstallFinalize\.")
            self.assertNotRegex(log, r"Action start [\d:]+: (SecureDataFolder|RestartOnFailure)\.")
            self.assertNotIn("corvantis-setup:", log)
            self.assertTrue(self.wait_state(RUNNING), self.scm.status())

        with self.subTest("a lower version is refused with a clear message and changes nothing"):
            older_msi, _ = build_msi(lower(self.version))
            self.addCleanup(older_msi.unlink, missing_ok=True)
            log = self.msiexec("/i", older_msi, status=INSTALL_FAILURE)
            self.assertRegex(log, r"WIX_DOWNGRADE_DETECTED = \{[0-9A-F-]+\}")
            # Windows shows and logs the launch condition's message; Wine's log leaves it out.
            self.assertIn(b"A newer version of corvantis is already installed", older_msi.read_bytes())
            self.assertEqual(len(products()), 1)
            self.assertTrue(self.wait_state(RUNNING), self.scm.status())

        with self.subTest("a rebuild of the installed version replaces it: one product"):
            starts = service.messages().count("Runtime initialized")
            rebuilt_msi, _ = build_msi(higher(self.version))  # a new ProductCode, the same version
            self.msiexec("/i", rebuilt_msi)
            self.assertEqual(len(products()), 1)
            self.assertTrue(self.wait_state(RUNNING), self.scm.status())
            self.assertTrue(wait_until(lambda: service.serving(starts), timeout=WINE_TIMEOUT), service.log_text())
            self.assertEqual(service.settings_file.read_bytes(), settings)
            self.relays(service)

        with self.subTest("an uninstall removes service and program and keeps settings, definitions and log"):
            self.msiexec("/x", self.upgrade_msi)
            self.assertEqual(self.scm.status(), ("error", SERVICE_DOES_NOT_EXIST))
            self.assertFalse(PROGRAM.exists())
            self.assertEqual(service.settings_file.read_bytes(), settings)
            self.assertEqual(service.zel_file.read_bytes(), definitions)
            self.assertEqual(service.messages()[-1], "Server shutting down")



    @unittest.skipUnless(os.geteuid() == 0, "needs root to give the folder to another Unix user")
    def test_a_data_folder_someone_else_owns_fails_the_install(self):
        """Prepared by another account before the install: the install fails, its log says which
        folder and why, and nothing is installed."""
        shutil.rmtree(DATA, ignore_errors=True)
        DATA.mkdir(parents=True)
        self.addCleanup(shutil.rmtree, DATA, ignore_errors=True)
        os.chown(DATA, OTHER_ACCOUNT, -1)
        self.addCleanup(wine.run, "msiexec", "/x", windows_path(self.msi), "/qn", timeout=300)
        log = self.msiexec("/i", self.msi, status=INSTALL_FAILURE)
        self.assertIn(
            f"corvantis-setup: {DATA_WINDOWS} is owned by NT AUTHORITY\\ANONYMOUS LOGON, not by Administrators, "
            "SYSTEM or TrustedInstaller: someone else may have prepared it. Look at what it holds, remove it, and "
            "install again",
            log,
        )
        self.assertEqual(products(), [])
        self.assertFalse(PROGRAM.exists())
        self.assertEqual(self.scm.status(), ("error", SERVICE_DOES_NOT_EXIST))


class DataFolderRights(unittest.TestCase):
    def test_only_administrators_and_system_write_the_service_reads(self):
        """Owner Administrators, no inheritance from ProgramData (where Users may create files),
        Administrators and SYSTEM full control, "NT SERVICE\\corvantis" read (the log folder:
        modify), nobody else anything. That account's SID is S-1-5-80 and the SHA-1 of the
        upper-case service name in UTF-16LE."""
        digest = hashlib.sha1(NAME.upper().encode("utf-16-le")).digest()
        service_sid = "S-1-5-80-" + "-".join(str(part) for part in struct.unpack("<5I", digest))
        result = wine.run(BUILD / "install_rights_test.exe", service_sid)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.strip(), b"all rights as expected")


if __name__ == "__main__":
    unittest.main()
