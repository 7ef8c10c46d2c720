"""What an operator and the machine do to a running service: signals, a log file moved or removed,
logrotate, handles running out, a standard output nobody reads."""

import re
import shutil
import signal
import subprocess
import threading
import time
import unittest

from harness import TIMEOUT, Service, built_with_sanitizers, wait_until

WATCHDOG = b"[ZEL WD 5"


def serving_after_start_up(service):
    """Starts the service and waits until its first synchronisation (failing: no REST API) is over."""
    service.start_serving()
    assert service.wait_for_match("Updating zeldefs error: .*"), service.log_text()
    return service


def answers(service):
    """The service still serves: a watchdog gets its reply (ERROR: no REST API behind it), and the
    connection's end is logged before this returns."""
    connection = service.connect()
    port = connection.sock.getsockname()[1]
    try:
        replied = connection.request(WATCHDOG) == b"ERROR\r"
    finally:
        connection.close()
    return replied and service.wait_for(f"client (127.0.0.1:{port}) disconnected")


class RunningService(unittest.TestCase):
    """Each test gets its own service, past its start-up."""

    def setUp(self):
        self.service = Service()
        self.addCleanup(self.service.remove)
        serving_after_start_up(self.service)


class Signals(RunningService):
    def test_sighup_reopens_a_moved_log_file(self):
        log = self.service.log_dir / "corvantis.log"
        moved = self.service.log_dir / "corvantis.log.1"
        log.rename(moved)  # what logrotate's `create` does before its postrotate script
        self.service.process.send_signal(signal.SIGHUP)
        self.assertTrue(self.service.wait_for("Received SIGHUP: log file reopened"))
        self.assertTrue(answers(self.service))
        self.assertEqual(self.service.messages()[0], "Received SIGHUP: log file reopened")
        self.assertIn("starting accept loop", moved.read_text())
        self.assertEqual(self.service.stop(), 0)

    def test_user_signals_are_logged_and_change_nothing(self):
        for name in ["SIGUSR1", "SIGUSR2", "SIGUSR1"]:
            self.service.process.send_signal(getattr(signal, name))
            self.assertTrue(self.service.wait_for(f"Received {name}: nothing to do"))
        self.assertTrue(answers(self.service))
        self.assertEqual(self.service.stop(), 0)
        self.assertEqual(self.service.messages()[-1], "Server shutting down")


class LogFileRecovery(RunningService):
    def test_removed_log_folder_is_created_again_at_the_next_record(self):
        shutil.rmtree(self.service.log_dir)
        self.assertTrue(answers(self.service))
        messages = self.service.messages()
        self.assertTrue(messages[0].startswith("New client (127.0.0.1:"), messages)
        self.assertIn("Received from ZelPO: [ZEL WD 5", messages)

    @unittest.skipUnless(shutil.which("logrotate"), "logrotate is not installed (scripts/bootstrap installs it)")
    def test_logrotate_create_and_copytruncate(self):
        log = self.service.log_dir / "corvantis.log"
        cases = [
            ("create", f"create\n    postrotate\n        kill -HUP {self.service.process.pid}\n    endscript",
             ["Received SIGHUP: log file reopened"]),
            ("copytruncate", "copytruncate", []),
        ]
        for name, directive, first_lines in cases:
            with self.subTest(name):
                config = self.service.dir / "logrotate.conf"
                config.write_text(f"{log} {{\n    rotate 1\n    {directive}\n}}\n")
                before = self.service.log_text()
                subprocess.run(["logrotate", "--force", "--state", str(self.service.dir / "logrotate.state"),
                                str(config)], check=True, timeout=30)
                self.assertTrue(answers(self.service))
                self.assertEqual((self.service.log_dir / "corvantis.log.1").read_bytes().decode(), before)
                messages = self.service.messages()  # parses every line: no hole, no torn record
                self.assertEqual(messages[: len(first_lines) + 1][:-1], first_lines)
                self.assertTrue(messages[len(first_lines)].startswith("New client (127.0.0.1:"), messages)


class ResourcePressure(unittest.TestCase):
    # UBSan's vptr check reads memory through a pipe it cannot make without a free handle, and then
    # reports sound objects as broken; test_memcheck covers this path under valgrind instead.
    @unittest.skipIf(built_with_sanitizers(), "a sanitizer build cannot run out of file handles")
    def test_out_of_file_handles_backs_off_and_recovers(self):
        service = Service()
        self.addCleanup(service.remove)
        service.prefix = ["prlimit", "--nofile=40:40"]
        service.start_serving()
        connections = []
        self.addCleanup(lambda: [c.close() for c in connections])
        while len(connections) < 60:  # the backlog takes the connections the service cannot
            connections.append(service.connect())
        errors = re.compile(r"Error accepting connection: Too many open files \(os error 24\)"
                            r"( \(repeated [1-9]\d* times since the last line\))?")
        self.assertTrue(service.wait_for_match(errors.pattern))
        started = time.monotonic()
        time.sleep(3)
        seconds = time.monotonic() - started
        lines = [m for m in service.messages() if m.startswith("Error accepting connection")]
        self.assertTrue(all(errors.fullmatch(m) for m in lines), lines)
        # The first second holds the first line and one with the count; then about one a second.
        self.assertLessEqual(len(lines), 3 + seconds, lines[:5])
        self.assertLessEqual(service.messages().count("starting accept loop"), 60 + 12 + 2 * seconds)
        for connection in connections:
            connection.close()
        connections.clear()
        self.assertTrue(wait_until(lambda: answers(service)))
        self.assertEqual(service.stop(), 0)

    def test_unread_standard_output_does_not_hold_the_service(self):
        service = Service()
        self.addCleanup(service.remove)
        service.stdout = subprocess.PIPE  # read by nobody until the end
        service.start_serving()
        connection = service.connect()
        self.addCleanup(connection.close)
        for _ in range(2000):
            connection.send(WATCHDOG + b"\r")
            self.assertEqual(connection.read_reply(), b"ERROR\r")
        self.assertEqual(service.messages().count("Received from ZelPO: [ZEL WD 5"), 2000)

        printed = []
        reader = threading.Thread(target=lambda: printed.append(service.process.stdout.read()))
        reader.start()
        self.assertEqual(connection.request(WATCHDOG), b"ERROR\r")  # once read, the output takes lines again
        self.assertEqual(service.stop(), 0)
        reader.join(TIMEOUT)
        console = printed[0].decode(errors="replace").split("\r\n")
        notes = [line for line in console if " ERROR corvantis::logging - Standard output was blocked: " in line]
        self.assertEqual(len(notes), 1, console[-20:])
        self.assertRegex(notes[0], r" - Standard output was blocked: [1-9]\d* log lines dropped$")
        self.assertEqual(console[-2:], [console[-2], ""])
        self.assertTrue(console[-2].endswith(" INFO corvantis - Server shutting down"), console[-2])
        self.assertNotIn("Standard output was blocked", service.log_text())


if __name__ == "__main__":
    unittest.main()
