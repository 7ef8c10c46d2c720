"""What an operator and the machine do to a running service: signals, a log file moved or removed,
logrotate, handles running out, a standard output nobody reads."""

import os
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

from harness import LINE, TIMEOUT, FakePlatform, Service, built_with_sanitizers, wait_until

WATCHDOG = b"[ZEL WD 5"
FILLER_START = "2026-01-01T00:00:00+00:00 INFO corvantis::filler - "
FILLER = FILLER_START + "x" * (10_000 - len(FILLER_START) - 2) + "\r\n"  # 10,000 bytes


def log_at_the_roll_over_limit(service, blocked):
    """A log file at the roll-over limit, which the first record passes; with `blocked`, a
    non-empty folder stands where the archive goes, so the roll-over fails."""
    service.log_dir.mkdir()
    (service.log_dir / "corvantis.log").write_text(FILLER * 1000)
    if blocked:
        (service.log_dir / "corvantis1.log.old" / "blocker").mkdir(parents=True)


def relay_seconds(service, count=500):
    """How long `count` watchdogs take, one after the other on one connection."""
    connection = service.connect()
    try:
        started = time.monotonic()
        for _ in range(count):
            assert connection.request(WATCHDOG) == b"ERROR\r"
        return time.monotonic() - started
    finally:
        connection.close()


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


def signals_held(process):
    """Whether the process holds back SIGHUP, SIGINT, SIGTERM, SIGUSR1 and SIGUSR2: true from the
    first instruction of its main on. Before that the dynamic loader maps its libraries, where
    nothing of the program runs and a signal's default action is not ours to change."""
    wanted = sum(1 << (number - 1) for number in
                 [signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2])
    try:
        status = Path(f"/proc/{process.pid}/status").read_text()
    except OSError:
        return False
    blocked = int(re.search(r"^SigBlk:\s*([0-9a-f]+)$", status, re.M).group(1), 16)
    return blocked & wanted == wanted


class EarlySignals(unittest.TestCase):
    """Signals a moment after the start, from a quick `systemctl reload` or logrotate: from the
    start of main up to the end of start-up."""

    PAUSES = [0, 0.001, 0.003, 0.01, 0.03, 0.06, 0.1]

    def started(self, pause):
        service = Service()
        self.addCleanup(service.remove)
        service.start()
        self.assertTrue(wait_until(lambda: signals_held(service.process), interval=0))
        time.sleep(pause)
        return service

    def test_early_sighup_is_a_reopen_or_nothing(self):
        for pause in self.PAUSES * 2:
            with self.subTest(pause=pause):
                service = self.started(pause)
                service.process.send_signal(signal.SIGHUP)
                self.assertTrue(wait_until(lambda: service.serving(0) or service.process.poll() is not None))
                self.assertIsNone(service.process.poll(), service.stderr())
                self.assertTrue(answers(service))
                self.assertLessEqual(service.messages().count("Received SIGHUP: log file reopened"), 1)
                self.assertEqual(service.stop(), 0)
                self.assertEqual(service.stderr(), "")
                service.remove()

    def test_early_sigterm_is_a_clean_stop(self):
        for pause in self.PAUSES * 2:
            with self.subTest(pause=pause):
                service = self.started(pause)
                service.process.send_signal(signal.SIGTERM)
                self.assertEqual(service.wait_exit(), 0, service.stderr())
                messages = service.messages()
                self.assertEqual(messages[:3], ["Registering event handler", "Initializing runtime",
                                                "Runtime initialized"])
                self.assertEqual(messages[-1], "Server shutting down")
                self.assertEqual(messages.count("Server shutting down"), 1)
                self.assertEqual(service.stderr(), "")
                service.remove()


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


class ServiceManagerView(unittest.TestCase):
    """What the journal and `systemctl status` get."""

    def test_standard_error_lines_carry_the_journal_priority_on_the_journals_stream(self):
        cases = [
            ("log location unset", {"CORVANTIS_LOG_LOCATION": None}, False,
             ["<3>Error: environment variable CORVANTIS_LOG_LOCATION is not set"]),
            ("log file is a folder", {}, False,
             ['<3>Error: failed to open log file "{log}/corvantis.log": not a regular file (a folder)']),
            ("roll-over blocked", {}, True,
             ['<3>corvantis log: failed to roll "{log}/corvantis.log" over to "{log}/corvantis1.log.old": '
              "Is a directory (os error 21)"]),
        ]
        for name, env, serves, expected in cases:
            with self.subTest(name):
                service = Service(env=env)
                self.addCleanup(service.remove)
                if name == "log file is a folder":
                    (service.log_dir / "corvantis.log").mkdir(parents=True)
                if serves:
                    log_at_the_roll_over_limit(service, blocked=True)
                ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
                self.addCleanup(ours.close)
                with theirs:
                    stream = os.fstat(theirs.fileno())
                    service.env["JOURNAL_STREAM"] = f"{stream.st_dev}:{stream.st_ino}"
                    service.stdout = theirs.fileno()
                    service.prefix = ["sh", "-c", 'exec "$0" 2>&1']  # standard error is the same stream
                    service.start()
                received = []
                reader = threading.Thread(target=lambda: received.append(self.read_all(ours)))
                reader.start()
                if serves:
                    self.assertTrue(wait_until(lambda: service.serving(0)))
                    self.assertEqual(service.stop(), 0)
                else:
                    self.assertEqual(service.wait_exit(), 1)
                reader.join(TIMEOUT)
                # Standard error's lines end in LF alone, standard output's records (some of
                # several lines) in CR LF.
                text = received[0].decode()
                told = re.compile(r"^<\d>(?:Error|corvantis log): [^\n]*\n", re.M)
                errors = [line[:-1] for line in told.findall(text)]
                self.assertEqual(errors, [e.format(log=service.log_dir) for e in expected])
                records = told.sub("", text).split("\r\n")
                self.assertEqual(records[-1], "")
                records = records[:-1]
                self.assertEqual(len(records) > 0, serves)
                for record in records:
                    priority = "<3>" if " ERROR " in record else "<6>"
                    self.assertTrue(record.startswith(priority) and LINE.fullmatch(record[3:]), record)
                if serves:
                    self.assertEqual(sum(" ERROR corvantis::logging - Failed to roll " in r for r in records), 1)

    @staticmethod
    def read_all(connection):
        chunks = []
        while chunk := connection.recv(65536):
            chunks.append(chunk)
        return b"".join(chunks)

    def test_status_goes_out_at_most_once_a_second_and_the_last_state_always(self):
        receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        service = Service()
        self.addCleanup(service.remove)
        notify = service.dir / "notify"
        receiver.bind(str(notify))
        receiver.settimeout(0.2)
        service.env["NOTIFY_SOCKET"] = str(notify)
        datagrams = []
        listening = threading.Event()
        done = threading.Event()

        def receive():
            while not done.is_set():
                try:
                    datagrams.append((time.monotonic(), receiver.recv(4096).decode()))
                except socket.timeout:
                    pass

        thread = threading.Thread(target=receive)
        thread.start()
        self.addCleanup(lambda: (done.set(), thread.join()))
        serving_after_start_up(service)
        time.sleep(1.2)  # the first sync's end is told
        started = time.monotonic()
        connections = 0
        while time.monotonic() - started < 3:  # about 1,000 connections a second, each opened and closed
            connection = socket.create_connection(("127.0.0.1", service.port))
            connection.close()
            connections += 1
            time.sleep(0.001)
        burst = time.monotonic() - started
        self.assertTrue(wait_until(lambda: service.messages().count("starting accept loop") >= connections + 1))
        time.sleep(1.5)
        self.assertEqual(service.stop(), 0)
        done.set()
        thread.join()

        statuses = [(t, d) for t, d in datagrams if d.startswith("STATUS=")]
        during = [t for t, _ in statuses if started <= t <= started + burst]
        self.assertGreater(connections, 1000)
        self.assertLessEqual(len(during), burst + 1, statuses[:5])
        gaps = [b - a for (a, _), (b, _) in zip(statuses, statuses[1:])]
        self.assertTrue(all(gap > 0.8 for gap in gaps), gaps)  # as received: the GIL may hold one back
        last = statuses[-1][1]
        self.assertRegex(last, rf"^STATUS=listening on 127\.0\.0\.1:{service.port}; 0 PO connections; last sync "
                               r"\d\d:\d\d:\d\d failed: ")
        self.assertIn("READY=1", [d for _, d in datagrams])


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

    @unittest.skipUnless(shutil.which("prlimit"), "prlimit is not installed (util-linux)")
    def test_file_size_limit_loses_records_whole_and_counts_them(self):
        platform = FakePlatform()
        self.addCleanup(platform.close)
        service = Service(rest_url=platform.url)
        self.addCleanup(service.remove)
        service.start_serving()
        self.assertTrue(service.wait_for("Rest API post success", count=7), service.log_text())  # the sync is over
        log = service.log_dir / "corvantis.log"
        pid = str(service.process.pid)
        connection = service.connect()
        self.addCleanup(connection.close)
        # The records one watchdog makes, counted on a first one.
        self.assertTrue(service.wait_for_match(r"New client \(127\.0\.0\.1:\d+\) connected"))
        before = len(service.records())
        self.assertEqual(connection.request(WATCHDOG), b"OK\r")
        self.assertTrue(wait_until(lambda: service.records()[-1][2].startswith("response = ")))
        per_watchdog = len(service.records()) - before
        before += per_watchdog

        # Room for a few records, then every write is refused (SIGXFSZ and EFBIG).
        subprocess.run(["prlimit", "--pid", pid, f"--fsize={log.stat().st_size + 3000}:"], check=True)
        for _ in range(300):
            self.assertEqual(connection.request(WATCHDOG), b"OK\r")
        self.assertIsNone(service.process.poll())
        subprocess.run(["prlimit", "--pid", pid, "--fsize=unlimited:"], check=True)
        self.assertEqual(connection.request(WATCHDOG + b" 6"), b"OK\r")
        self.assertTrue(service.wait_for("Received from ZelPO: [ZEL WD 5 6"))
        # Whole records only (records() parses every line); those lost are counted, once.
        records = service.records()
        notes = [i for i, (_, target, _) in enumerate(records) if target == "corvantis::logging"]
        self.assertEqual(len(notes), 1, [records[i] for i in notes])
        match = re.fullmatch(r"([1-9]\d*) log records could not be written: File too large", records[notes[0]][2])
        self.assertTrue(match, records[notes[0]])
        self.assertEqual(records[notes[0] + 1][2], "Received from ZelPO: [ZEL WD 5 6")
        written = notes[0] - before
        self.assertGreater(written, 0)
        self.assertEqual(written + int(match.group(1)), 300 * per_watchdog)
        connection.close()

        # A start with the file at its limit already serves, and a stop is still clean.
        self.assertEqual(service.stop(), 0)
        size = log.stat().st_size
        service.prefix = ["prlimit", f"--fsize={size}"]
        service.start()
        self.assertTrue(wait_until(lambda: self.request_answered(service)))
        self.assertEqual(service.stop(), 0)
        self.assertEqual(log.stat().st_size, size)
        self.assertEqual(service.stderr().count("File too large"), 1, service.stderr())

    @staticmethod
    def request_answered(service):
        try:
            connection = service.connect()
        except OSError:
            return False
        try:
            return connection.request(WATCHDOG) == b"OK\r"
        finally:
            connection.close()

    def test_blocked_roll_over_is_told_once_and_costs_what_a_record_costs(self):
        blocked = Service()
        self.addCleanup(blocked.remove)
        log_at_the_roll_over_limit(blocked, blocked=True)
        free = Service()
        self.addCleanup(free.remove)
        serving_after_start_up(blocked)
        serving_after_start_up(free)
        rounds = [(relay_seconds(free, 1000), relay_seconds(blocked, 1000)) for _ in range(3)]
        free_seconds = min(f for f, _ in rounds)
        blocked_seconds = min(b for _, b in rounds)
        self.assertLess(blocked_seconds, 1.5 * free_seconds, rounds)

        log = blocked.log_dir / "corvantis.log"
        archive = blocked.log_dir / "corvantis1.log.old"
        self.assertEqual(blocked.stderr(), f'corvantis log: failed to roll "{log}" over to "{archive}": '
                                           f"Is a directory (os error 21)\n")
        told = [r for r in blocked.records() if r[1] == "corvantis::logging"]
        self.assertEqual(told, [("ERROR", "corvantis::logging",
                                 f'Failed to roll the log file over to "{archive}": Is a directory (os error 21); the file grows '
                                 f"on past 10000000 bytes, and the roll-over is tried again once a minute and at "
                                 f"SIGHUP")])
        self.assertGreater(log.stat().st_size, 10_000_000)

        # Cleared, and a SIGHUP: its own record rolls the file over.
        shutil.rmtree(archive)
        blocked.process.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: archive.is_file()))
        self.assertTrue(answers(blocked))
        self.assertTrue(archive.read_bytes().endswith(b" INFO corvantis - Received SIGHUP: log file reopened\r\n"))
        self.assertTrue(blocked.messages()[0].startswith("New client (127.0.0.1:"))
        self.assertEqual(blocked.stop(), 0)
        self.assertEqual(blocked.stderr().count("\n"), 1)

    def test_roll_over_in_a_log_folder_the_service_may_not_write_is_told_once(self):
        service = Service()
        self.addCleanup(service.remove)
        log_at_the_roll_over_limit(service, blocked=False)
        nobody = 65534
        for folder, _, files in os.walk(service.dir):
            for name in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(name, nobody, -1)
        os.chown(service.log_dir, 0, -1)  # the file is the service's, the folder root's: no rename
        service.user = nobody
        serving_after_start_up(service)
        self.assertTrue(answers(service))
        self.assertEqual(service.stop(), 0)
        log, archive = service.log_dir / "corvantis.log", service.log_dir / "corvantis1.log.old"
        self.assertEqual(service.stderr(), f'corvantis log: failed to roll "{log}" over to "{archive}": '
                                           f"Permission denied (os error 13)\n")
        told = [m for m in service.messages("corvantis::logging")]
        self.assertEqual(len(told), 1, told)
        self.assertTrue(told[0].startswith(f'Failed to roll the log file over to "{archive}": Permission denied '
                                           f"(os error 13); "), told)
        self.assertFalse(archive.exists())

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
