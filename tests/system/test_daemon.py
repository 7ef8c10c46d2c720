"""What an operator and the machine do to a running service: signals, a log file moved or removed,
logrotate, handles running out, a standard output nobody reads."""

import os
import re
import re
import shlex
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest
from pathlib import Path

from harness import LINE, TIMEOUT, Service, built_with_sanitizers, wait_until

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


class StopSignals(unittest.TestCase):
    def test_further_signals_after_the_first_stop_change_nothing(self):
        # A supervisor that escalates, an operator's reload in the moment of the exit.
        cases = [
            ("SIGTERM then SIGINT", [signal.SIGTERM, signal.SIGINT]),
            ("SIGINT then SIGTERM twice", [signal.SIGINT, signal.SIGTERM, signal.SIGTERM]),
            ("SIGTERM then SIGHUP and SIGUSR1", [signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2]),
        ]
        for name, signals in cases:
            for pause in [0, 0.001, 0.02]:
                with self.subTest(name, pause=pause):
                    service = Service()
                    self.addCleanup(service.remove)
                    service.start_serving()
                    for number in signals:
                        service.process.send_signal(number)
                        time.sleep(pause)
                    self.assertEqual(service.wait_exit(), 0)
                    self.assertEqual(service.messages().count("Server shutting down"), 1)


class LogFileRecovery(RunningService):
    def test_removed_log_folder_is_created_again_at_the_next_record(self):
        shutil.rmtree(self.service.log_dir)
        self.assertTrue(answers(self.service))
        messages = self.service.messages()
        self.assertTrue(messages[0].startswith("New client (127.0.0.1:"), messages)
        self.assertIn("Received from ZelPO: [ZEL WD 5", messages)

    def test_fifo_at_the_log_path_is_refused_and_the_service_goes_on(self):
        log = self.service.log_dir / "corvantis.log"
        log.unlink()
        os.mkfifo(log)
        connection = self.service.connect()
        self.addCleanup(connection.close)
        started = time.monotonic()
        self.assertEqual(connection.request(WATCHDOG), b"ERROR\r")
        self.assertEqual(connection.request(WATCHDOG), b"ERROR\r")
        answered = time.monotonic() - started
        self.assertLess(answered, 2.0)
        refusals = [l for l in self.service.stderr().splitlines() if "not a regular file (a FIFO)" in l]
        self.assertEqual(len(refusals), 1, self.service.stderr())

        log.unlink()  # retried like a deleted file: the next record creates it again
        self.assertEqual(connection.request(WATCHDOG), b"ERROR\r")
        self.assertTrue(self.service.wait_for("Received from ZelPO: [ZEL WD 5"))
        lost = self.service.records()[0]
        self.assertEqual(lost[:2], ("ERROR", "corvantis::logging"))
        self.assertRegex(lost[2], r"^[1-9]\d* log records could not be written: not a regular file \(a FIFO\)$")

        os.unlink(log)
        os.mkfifo(log)
        self.assertEqual(connection.request(WATCHDOG), b"ERROR\r")
        started = time.monotonic()
        self.assertEqual(self.service.stop(), 0)
        self.assertLess(time.monotonic() - started, 1.0)

    def test_re_pointed_log_folder_link_is_followed(self):
        service = Service()
        self.addCleanup(service.remove)
        first, second = service.dir / "log-a", service.dir / "log-b"
        first.mkdir()
        second.mkdir()
        service.log_dir.symlink_to(first)
        service.start_serving()
        staged = service.dir / "log-staged"
        staged.symlink_to(second)
        staged.rename(service.log_dir)  # the link re-pointed at once, as `ln -sfn` or a deployment does
        service.process.send_signal(signal.SIGUSR1)
        self.assertTrue(service.wait_for("Received SIGUSR1: nothing to do"))
        self.assertEqual(service.stop(), 0)
        self.assertNotIn("Received SIGUSR1", (first / "corvantis.log").read_text())
        self.assertEqual(service.messages()[-1], "Server shutting down")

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

    def test_full_disk_leaves_no_torn_record_and_counts_the_lost_ones(self):
        service = Service()
        self.addCleanup(service.remove)
        service.log_dir.mkdir()
        # A private mount, so nothing stays mounted whatever happens to the test.
        script = f'mount -t tmpfs -o size=1m tmpfs {shlex.quote(str(service.log_dir))} && exec "$0"'
        service.prefix = ["unshare", "-m", "sh", "-c", script]
        probe = subprocess.run(service.prefix + ["true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: " + probe.stderr.decode(errors="replace").strip())
        console = open(service.dir / "console", "wb")
        self.addCleanup(console.close)
        service.stdout = console
        service.start()
        # The log as the service sees it, inside its own mount.
        inside = Path(f"/proc/{service.process.pid}/root") / str(service.log_dir).lstrip("/")
        assert wait_until(lambda: "starting accept loop" in self.read(inside / "corvantis.log"))
        connection = service.connect()
        self.addCleanup(connection.close)
        for round_ in range(3):
            filler = inside / "filler"
            with open(filler, "wb", buffering=0) as out:
                try:
                    while True:
                        out.write(b"x" * 4096)
                except OSError:
                    pass
            for _ in range(20):  # answered while nothing can be logged
                self.assertEqual(connection.request(WATCHDOG + b" " * (round_ * 7)), b"ERROR\r")
            filler.unlink()
            self.assertEqual(connection.request(WATCHDOG), b"ERROR\r")
        assert wait_until(lambda: self.read(inside / "corvantis.log").count("log records could not be written") == 3)
        text = self.read(inside / "corvantis.log")
        self.assertEqual(service.stop(), 0)
        self.assertTrue(text.endswith("\r\n"))
        lines = text.split("\r\n")[:-1]
        self.assertTrue(all(LINE.fullmatch(line) for line in lines), [l for l in lines if not LINE.fullmatch(l)][:3])
        printed = set((service.dir / "console").read_bytes().decode().split("\r\n"))
        self.assertEqual([l for l in lines if l not in printed], [])
        notes = [l for l in lines if " log records could not be written: " in l]
        self.assertEqual(len(notes), 3)
        for note in notes:
            self.assertRegex(note, r" ERROR corvantis::logging - [1-9]\d* log records could not be written: "
                                   r"No space left on device$")

    @staticmethod
    def read(path):
        try:
            return path.read_bytes().decode(errors="replace")
        except OSError:
            return ""

    def test_standard_descriptors_closed_at_start(self):
        for closed in [">&-", "<&- >&- 2>&-"]:
            with self.subTest(closed):
                service = Service()
                self.addCleanup(service.remove)
                service.prefix = ["sh", "-c", f'exec "$0" {closed}']
                service.start_serving()
                self.assertTrue(answers(service))
                self.assertEqual(service.stop(), 0)
                lines = service.log_text().split("\r\n")[:-1]
                self.assertEqual(len(lines), len(set(lines)))  # each record once, not also through descriptor 1
                self.assertEqual(service.messages().count("Registering event handler"), 1)
                self.assertEqual(service.messages()[-1], "Server shutting down")

    def test_console_reader_that_keeps_up_gets_every_line_after_a_huge_record(self):
        locations = "".join(
            f"<Location><Code>{n}</Code><Name>Location number {n}</Name>"
            f"<Alarm><Code>1</Code><Name>Fire in location {n}</Name></Alarm></Location>"
            for n in range(1, 7001)
        )
        service = Service(zeldef=f"<ZelDefs>{locations}</ZelDefs>")
        self.addCleanup(service.remove)
        service.stdout = subprocess.PIPE
        service.start()
        printed = []
        reader = threading.Thread(target=lambda: printed.append(service.process.stdout.read()))
        reader.start()
        assert service.wait_for_match("Updating zeldefs error: .*"), service.log_text()[-500:]
        huge = max(len(line) for line in service.log_text().split("\r\n"))
        self.assertGreater(huge, 2_000_000)
        connection = service.connect()
        self.addCleanup(connection.close)
        for _ in range(400):
            connection.send(WATCHDOG + b"\r")
            time.sleep(0.005)
        for _ in range(400):
            self.assertEqual(connection.read_reply(), b"ERROR\r")
        self.assertEqual(service.stop(), 0)
        reader.join(TIMEOUT)
        console = printed[0].decode(errors="replace").split("\r\n")
        self.assertEqual(console.count(next(l for l in console if len(l) == huge)), 1)
        self.assertEqual(sum(l.endswith(" - Received from ZelPO: [ZEL WD 5") for l in console), 400)
        self.assertFalse([l for l in console if "Standard output was blocked" in l])
        self.assertTrue(console[-2].endswith(" INFO corvantis - Server shutting down"), console[-2])

    def test_unread_standard_output_does_not_hold_the_service(self):
        service = Service()
        self.addCleanup(service.remove)
        service.stdout = subprocess.PIPE  # read by nobody until the end
        service.start_serving()
        connection = service.connect()
        self.addCleanup(connection.close)
        for _ in range(5000):  # more than the console's backlog holds
            connection.send(WATCHDOG + b"\r")
            self.assertEqual(connection.read_reply(), b"ERROR\r")
        self.assertEqual(service.messages().count("Received from ZelPO: [ZEL WD 5"), 5000)

        printed = []
        reader = threading.Thread(target=lambda: printed.append(service.process.stdout.read()))
        reader.start()
        self.assertEqual(connection.request(WATCHDOG), b"ERROR\r")  # once read, the output takes lines again
        self.assertEqual(service.stop(), 0)
        reader.join(TIMEOUT)

        # Every line of the log file is on the console or counted as dropped, in order, and the
        # console ends with the last of them or with the count that includes it.
        console = printed[0].decode(errors="replace").split("\r\n")
        self.assertEqual(console[-1], "")
        note = re.compile(r".* ERROR corvantis::logging - Standard output was blocked: ([1-9]\d*) log lines dropped")
        dropped = [int(m.group(1)) for m in map(note.fullmatch, console) if m]
        kept = [line for line in console[:-1] if not note.fullmatch(line)]
        self.assertGreaterEqual(len(dropped), 1)
        file_lines = service.log_text().split("\r\n")[:-1]
        self.assertEqual(len(kept) + sum(dropped), len(file_lines))
        kept_set = set(kept)
        self.assertEqual(kept, [line for line in file_lines if line in kept_set])
        self.assertTrue(file_lines[-1].endswith(" INFO corvantis - Server shutting down"), file_lines[-1])
        self.assertTrue(console[-2] == file_lines[-1] or note.fullmatch(console[-2]), console[-2])
        self.assertNotIn("Standard output was blocked", service.log_text())

if __name__ == "__main__":
    unittest.main()
