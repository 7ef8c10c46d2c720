"""corvantis as the Windows service "corvantis" under Wine: installed, started, used from Linux,
stopped and deleted."""

import os
import shutil
import socket
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from harness import SHELL_LINES as SHELL, STEP_LINES as STEPS, ZELDEF, FakePlatform, Service, settings_xml, wait_until  # noqa: E402
from test_watch import LOST, FileTricks, definitions  # noqa: E402
from wine import BUILD, ServiceControl, Wine, windows_path  # noqa: E402

NAME = "corvantis"
EXE = BUILD / "corvantis.exe"
RUNNING, STOPPED = 4, 1
OWN_PROCESS = 0x10
RUNNING_STATUS = (OWN_PROCESS, RUNNING, 0x1, 0, 0, 0, 2000)
STOPPED_STATUS = (OWN_PROCESS, STOPPED, 0, 0, 0, 0, 0)
ERROR_SERVICE_SPECIFIC_ERROR = 1066
FAILED_STATUS = (OWN_PROCESS, STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1, 0, 0)
SERVICE_DOES_NOT_EXIST = 1060
WINE_TIMEOUT = 60.0


def setUpModule():
    """One folder with settings, definitions and log for the service, whose paths reach it
    through the machine's environment. Its name has characters outside every ANSI code page
    (Cyrillic beside CJK): the variables, the settings and definitions paths, the log folder and
    the watch must all keep them."""
    global wine, platform, service
    platform = FakePlatform()
    service = Service(rest_url=platform.url, folder=tempfile.mkdtemp(prefix="corvantis-Überwachung-Объект-監視-"))
    service.settings_file.write_text(
        settings_xml(f"127.0.0.1:{service.port}", platform.url, windows_path(service.zel_file))
    )
    wine = Wine()
    wine.start(
        {
            "CORVANTIS_CONFIG_FILE": windows_path(service.settings_file),
            "CORVANTIS_LOG_LOCATION": windows_path(service.log_dir),
        }
    )


def tearDownModule():
    wine.set_machine_environment({"CORVANTIS_CONFIG_FILE": None, "CORVANTIS_LOG_LOCATION": None})
    wine.stop()
    platform.close()
    shutil.rmtree(service.dir, ignore_errors=True)


class WindowsService(unittest.TestCase):
    def setUp(self):
        self.platform = platform
        self.service = service
        self.addr = f"127.0.0.1:{service.port}"
        self.scm = ServiceControl(wine, NAME)

    def sc(self, *args):
        result = wine.run("sc", *args)
        self.assertEqual(result.returncode, 0, (args, result.stdout, result.stderr))

    def install(self):
        wine.run("sc", "delete", NAME)  # left over from an interrupted run
        self.sc("create", NAME, "binPath=", windows_path(EXE), "start=", "demand")
        self.addCleanup(lambda: wine.run("sc", "delete", NAME))

    def wait_state(self, state):
        return wait_until(lambda: self.scm.state() == state, timeout=WINE_TIMEOUT, interval=0.5)

    def test_install_start_use_stop_delete(self):
        self.install()
        self.assertEqual(self.scm.state(), STOPPED)
        earlier = len(self.service.records())  # of other tests' runs
        updates = self.service.messages().count("Updating zeldefs")
        self.sc("start", NAME)
        self.assertTrue(self.wait_state(RUNNING), self.scm.status())
        self.assertEqual(self.scm.status(), RUNNING_STATUS)

        # Start-up: the shell's three lines, the seven steps, then the first definitions sync.
        self.assertTrue(
            self.service.wait_for("Updating zeldefs", count=updates + 1, timeout=WINE_TIMEOUT), self.service.log_text()
        )
        records = self.service.records()[earlier:]
        self.assertEqual(records[:3], [("INFO", "corvantis", m) for m in SHELL])
        self.assertEqual(records[3:10], [("INFO", "corvantis::app", s.format(addr=self.addr)) for s in STEPS])
        self.assertTrue(wait_until(lambda: len(self.platform.locations) == 3, timeout=WINE_TIMEOUT))
        self.assertTrue(wait_until(lambda: len(self.platform.categories) == 4, timeout=WINE_TIMEOUT))
        self.assertEqual(sorted(l["custom_id"] for l in self.platform.locations), ["12", "20", "9999"])

        with self.subTest("a watchdog and an alarm are relayed"):
            self.platform.clear()
            connection = self.service.connect()
            self.addCleanup(connection.close)
            self.assertEqual(connection.request(b"[ZEL WD 60"), b"OK\r")
            self.assertEqual(connection.request(b"[ZEL RCVALARM,12,4,T,x,Door open]"), b"OK\r")
            self.assertEqual(
                self.platform.writes(),
                [
                    ("POST", "/Interface/Watchdog", b'{"next_kick_before_secs":1200}'),
                    (
                        "POST",
                        "/Categories/Alarm",
                        b'{"alarm_value":true,"category_topic":"4","location_custom_id":"12",'
                        b'"message":"Door open","name":"Door open","unique_id":"12Door_open"}',
                    ),
                ],
            )

        with self.subTest("another file in the folder gives no update"):
            updates = self.service.messages().count("Updating zeldefs")
            (self.service.dir / "other.xml").write_text("<x/>")
            time.sleep(1.0)
            self.assertEqual(self.service.messages().count("Updating zeldefs"), updates)

        with self.subTest("an edit of the definitions file is mirrored"):
            self.platform.clear()
            self.service.zel_file.write_text(ZELDEF.replace("Door open", "Door ajar"))
            put = (
                "PUT",
                "/Categories/Locations/CustomId/12/Topic/4",
                b'{"location_custom_id":"12","name":"Door ajar","topic":"4"}',
            )
            self.assertTrue(wait_until(lambda: put in self.platform.writes(), timeout=WINE_TIMEOUT))
            self.assertEqual(set(self.platform.writes()), {put})

        with self.subTest("a file renamed onto the definitions file is mirrored"):
            self.platform.clear()
            temporary = self.service.dir / "zeldef.xml.tmp"
            temporary.write_text(ZELDEF.replace("<Name>Office</Name>", "<Name>Back office</Name>"))
            os.replace(temporary, self.service.zel_file)
            put = ("PUT", "/Locations/CustomId/20", b'{"custom_id":"20","name":"Back office"}')
            self.assertTrue(wait_until(lambda: put in self.platform.writes(), timeout=WINE_TIMEOUT))

        with self.subTest("interrogate and other controls change nothing"):
            # Wine's manager answers 0 for whatever reaches the handler; the handler's own answer
            # is checked by test_control_handler_answers.
            self.assertEqual(self.scm.control(4), 0)
            self.assertEqual(self.scm.control(128), 0)
            self.assertEqual(self.scm.status(), RUNNING_STATUS)
            self.assertEqual(connection.request(b"[ZEL WD 60"), b"OK\r")  # still serving

        self.sc("stop", NAME)
        self.assertTrue(self.wait_state(STOPPED), self.scm.status())
        self.assertEqual(self.scm.status(), STOPPED_STATUS)
        self.assertEqual(self.service.records()[-1], ("INFO", "corvantis", "Server shutting down"))

        self.sc("delete", NAME)
        self.assertEqual(self.scm.status(), ("error", SERVICE_DOES_NOT_EXIST))

    def test_a_run_that_ends_by_itself_is_a_failure(self):
        """A taken port ends the run by itself: the manager sees a service-specific exit code 1
        (sc.exe query shows the failure, recovery actions apply), unlike after a stop."""
        self.install()
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", self.service.port))
            taken.listen()
            ends = self.service.messages().count("Server shutting down")
            wine.run("sc", "start", NAME)  # may report the service gone by the time it looks
            self.assertTrue(self.service.wait_for("Server shutting down", count=ends + 1, timeout=WINE_TIMEOUT))
            self.assertTrue(
                wait_until(lambda: self.scm.status() == FAILED_STATUS, timeout=WINE_TIMEOUT), self.scm.status()
            )
        records = self.service.records()
        run = records[len(records) - records[::-1].index(("INFO", "corvantis", SHELL[-1])) :]
        self.assertEqual(run[3], ("INFO", "corvantis::app", STEPS[3].format(addr=self.addr)))
        self.assertEqual(run[-1], ("INFO", "corvantis", "Server shutting down"))
        # At most the reason's Error line between them; nothing that looks like serving.
        self.assertEqual([level for level, _, _ in run[4:-1]], ["ERROR"] * len(run[4:-1]))
        self.assertLessEqual(len(run[4:-1]), 1, run)

    def test_watch_follows_links_and_outlives_its_folder(self):
        """The definitions file behind links into other folders, re-pointed links, and a folder
        taken away and brought back, as on Linux. The service runs with other settings meanwhile."""
        settings = self.service.settings_file.read_text()
        self.addCleanup(self.service.settings_file.write_text, settings)
        styles = {
            "link_elsewhere": ["edit_link_target", "edit_link_target"],
            "kubernetes": ["swap_data_link", "swap_data_link"],
            "versions": ["ln_sfn", "edit_link_target", "ln_sfn"],
        }
        for layout, saves in styles.items():
            tricks, path = self.start_watching(layout)
            for number, save in enumerate(saves):
                with self.subTest(layout=layout, save=save):
                    office = getattr(tricks, save)(path, f"Office {number}")
                    self.assertTrue(self.wait_office(office), (self.office_name(), self.service.log_text()))
            self.stop_watching()
        self.assertFalse([m for m in self.service.messages() if m.startswith("Lost the watch")])

        tricks, path = self.start_watching("plain")
        folder = path.parent
        lost = LOST.format(windows_path(folder))
        for number, take_away in enumerate([shutil.rmtree, lambda f: f.rename(f.with_name("conf.old"))]):
            with self.subTest(take_away=number):
                take_away(folder)
                self.assertTrue(self.service.wait_for(lost, count=number + 1), self.service.log_text())
                shutil.rmtree(folder.with_name("conf.old"), ignore_errors=True)
                folder.mkdir()
                path.write_text(definitions(f"Back {number}"))
                self.assertTrue(self.wait_office(f"Back {number}"), self.service.log_text())
        self.assertEqual(self.service.messages().count(lost), 2)
        self.assertIn(("ERROR", "corvantis::app", lost), self.service.records())
        path.write_text(definitions("Watched again"))
        self.assertTrue(self.wait_office("Watched again"), self.service.log_text())
        self.stop_watching()

    def start_watching(self, layout):
        """Runs the service on a definitions file laid out by `layout` in a folder of its own."""
        folder = Path(tempfile.mkdtemp(prefix=f"{layout}-", dir=self.service.dir))
        tricks = FileTricks(folder)
        path = getattr(tricks, layout)(definitions("Office"))
        self.service.settings_file.write_text(
            settings_xml(self.addr, self.platform.url, windows_path(path, follow_links=False))
        )
        self.install()
        self.addCleanup(lambda: wine.run("sc", "stop", NAME))  # a failed check left it running
        self.sc("start", NAME)
        self.assertTrue(self.wait_state(RUNNING), self.scm.status())
        self.assertTrue(self.wait_office("Office"), self.service.log_text())
        return tricks, path

    def stop_watching(self):
        self.sc("stop", NAME)
        self.assertTrue(self.wait_state(STOPPED), self.scm.status())
        self.sc("delete", NAME)

    def office_name(self):
        with self.platform.lock:
            return [l["name"] for l in self.platform.locations if l["custom_id"] == "20"]

    def wait_office(self, office):
        return wait_until(lambda: self.office_name() == [office], timeout=WINE_TIMEOUT)

    def test_started_from_a_console_it_reports_the_error(self):
        result = wine.run(EXE, timeout=WINE_TIMEOUT)
        self.assertEqual(result.returncode, 1)
        stderr = result.stderr.decode(errors="replace").replace("\r\n", "\n")
        self.assertRegex(stderr, r"^Error: IO error in winapi call: .+ \(os error 1063\)\n$")
        self.assertTrue((self.service.log_dir / "corvantis.log").exists())  # logging was set up first

    def test_console_copy(self):
        """Run by hand, the log's copy on standard output keeps CR LF as it is; run without any
        standard handle, as a service is, it takes each line and drops it."""
        result = wine.run(BUILD / "console_output_test.exe", "child")
        self.assertEqual((result.returncode, result.stdout), (6, b"line\r\n"))
        result = wine.run(BUILD / "console_output_test.exe")
        self.assertEqual((result.returncode, result.stdout.strip()), (0, b"taken without a handle"))

    def test_control_handler_answers(self):
        """Stop: signal and 0; interrogate: 0; every other code: 120."""
        result = wine.run(BUILD / "service_control_test.exe")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.strip(), b"all answers as expected")


if __name__ == "__main__":
    unittest.main()
