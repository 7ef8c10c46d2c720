"""Windows calls of the service and its installer under Wine, each through a small test program:
what the Event Log entry passes to ReportEventW, a console copy that never waits for a pipe nobody
reads, and the setup's refusal of a data folder someone else prepared.

Wine shows owners and rights through the Unix files: a file of another Unix user is owned by
ANONYMOUS LOGON, and the rights Windows would store become mode bits, read back as entries for the
owner, SYSTEM and Everyone. It shows no junction (it follows a symbolic link) and cannot change a
file's owner: those parts of the setup are not shown here."""

import os
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from wine import BUILD, PREFIX, Wine, everyone_may_write, file_rights, windows_path

WINE_TIMEOUT = 60.0
TEXT_ONLY_EVENT = 3299  # netmsg.dll: "%1 %2 %3 %4 %5 %6 %7 %8 %9"
EVENTLOG_ERROR_TYPE = 1


def setUpModule():
    global wine
    wine = Wine()
    wine.start({})


def tearDownModule():
    wine.stop()


class EventLog(unittest.TestCase):
    def test_insertion_strings(self):
        """The reason first, eight empty strings after it; a fixed text when there is no reason."""
        result = wine.run(BUILD / "event_log_test.exe", timeout=WINE_TIMEOUT)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, b"insertion strings as expected"), result.stdout)

    def test_what_reaches_report_event(self):
        """Wine's trace of the call itself: the event, its type and all nine strings."""
        reason = "Failed to open config file: The system cannot find the file specified. (os error 2)"
        result = wine.run(
            BUILD / "event_log_test.exe", "report", reason, env={"WINEDEBUG": "fixme+advapi,err+eventlog"},
            timeout=WINE_TIMEOUT,
        )
        self.assertEqual(result.stdout.strip(), b"reported")
        trace = result.stderr.decode(errors="replace")
        call = re.search(r"ReportEventW \(\w+,0x(\w{4}),0x\w{4},0x(\w{8}),\w+,0x(\w{4}),", trace)
        self.assertIsNotNone(call, trace)
        self.assertEqual(
            tuple(int(field, 16) for field in call.groups()), (EVENTLOG_ERROR_TYPE, TEXT_ONLY_EVENT, 9), trace
        )
        strings = re.findall(r'eventlog:ReportEventW L"(.*)"', trace)
        self.assertEqual(strings, [reason] + [""] * 8, trace)


class ConsoleCopy(unittest.TestCase):
    def test_a_stalled_pipe_never_makes_it_wait(self):
        """Into a pipe nobody reads: every write returns at once, the pipe takes part, and what it
        took arrives whole and in order once the reader reads; a pipe without a reader takes
        nothing more. The old copy waited here for ever."""
        result = wine.run(BUILD / "console_output_test.exe", "stalled", timeout=WINE_TIMEOUT)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, b"never waited, nothing torn"), result.stdout)


OTHER_ACCOUNT = 65534  # a Unix user other than Wine's: ANONYMOUS LOGON to Windows programs
REFUSED_OWNER = (
    "refused: {} is owned by NT AUTHORITY\\ANONYMOUS LOGON, not by Administrators, SYSTEM or TrustedInstaller: "
    "someone else may have prepared it. Look at what it holds, remove it, and install again"
)


@unittest.skipUnless(os.geteuid() == 0, "needs root to give files to another Unix user")
class SetupProgram(unittest.TestCase):
    def setUp(self):
        programs = PREFIX / "drive_c" / "ProgramData"
        programs.mkdir(parents=True, exist_ok=True)
        self.root = Path(tempfile.mkdtemp(prefix="corvantis-setup-", dir=programs))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.data = self.root / "corvantis"

    def secure(self):
        result = wine.run(BUILD / "install_rights_test.exe", "secure", windows_path(self.data), timeout=WINE_TIMEOUT)
        return result.returncode, result.stdout.decode(errors="replace").replace("\r\n", "\n").splitlines()


    def test_a_folder_someone_else_owns_is_refused(self):
        """The data folder or its log folder owned by another account: the setup fails, naming
        the folder and why, and leaves what is inside as it was."""
        for prepared in (self.data, self.data / "log"):
            with self.subTest(prepared=prepared.name):
                shutil.rmtree(self.data, ignore_errors=True)
                prepared.mkdir(parents=True)
                planted = prepared / "settings.xml"
                planted.write_text("planted")
                os.chown(prepared, OTHER_ACCOUNT, -1)
                status, lines = self.secure()
                self.assertEqual(status, 1, lines)
                self.assertEqual(lines[-1], REFUSED_OWNER.format(windows_path(prepared)))
                self.assertEqual(planted.read_text(), "planted")
                self.assertEqual(prepared.stat().st_uid, OTHER_ACCOUNT)

    def test_what_was_planted_inside_loses_its_rights(self):
        """Files and folders someone put in the folder before the install, open to everyone, keep
        nothing of their own: afterwards only what the folder passes on holds, and Everyone has
        no entry on them."""
        nested = self.data / "old" / "notes.txt"
        nested.parent.mkdir(parents=True)
        nested.write_text("planted")
        planted = self.data / "settings.xml"
        planted.write_text("planted")
        for path in (planted, nested, nested.parent):
            path.chmod(0o777)
            os.chown(path, OTHER_ACCOUNT, -1)
        self.assertTrue(everyone_may_write(file_rights(wine, planted)["dacl"]))

        status, lines = self.secure()
        self.assertEqual((status, lines[-1]), (0, "secured"), lines)
        self.assertIn(f"reset the owner and access rights of 3 entries in {windows_path(self.data)}", lines)
        self.assertIn(f"created {windows_path(self.data / 'log')}", lines)
        for path in (planted, nested, nested.parent, self.data, self.data / "log"):
            with self.subTest(path=path.name):
                self.assertFalse(everyone_may_write(file_rights(wine, path)["dacl"]))
                self.assertEqual(path.stat().st_mode & 0o002, 0)
        for path in (planted, nested, nested.parent):  # what the folder passes on gives Everyone nothing
            self.assertNotIn(";;;WD)", file_rights(wine, path)["dacl"], path)


if __name__ == "__main__":
    unittest.main()
