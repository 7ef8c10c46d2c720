"""The chaos soak's checks of the log's size and archive, of standard error and of thrown stops,
on doctored input; and runs that meet a signal in their first 100 ms, against the real binary and
against a start-up that a signal kills."""

import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
from unittest import mock
from pathlib import Path

import harness

TOOLS = Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
from soaklib import daemon, definitions, po, promises, stops  # noqa: E402
from soaklib.logcheck import SIZE_LIMIT, FEW, LogCheck, StandardErrorCheck, Windows  # noqa: E402
from test_chaos import Broken  # noqa: E402


class LogSizeTest(unittest.TestCase):
    """Sparse files stand in for a log of ten megabytes."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="chaos-logsize-")
        self.broken = Broken()
        self.check = LogCheck(self.folder, self.broken.broke, promises)
        self.addCleanup(shutil.rmtree, self.folder)
        self.addCleanup(self.check.close)

    def path(self, name="corvantis.log"):
        return os.path.join(self.folder, name)

    def make(self, size, name="corvantis.log", record=b""):
        with open(self.path(name), "wb") as f:
            f.write(record)
            f.truncate(size)

    def test_the_log_may_pass_its_limit_by_one_record_only(self):
        record = b"2026-12-18T03:00:00.000000+00:00 INFO corvantis::app - " + b"x" * 3000 + b"\r\n"
        for size, broken in ((SIZE_LIMIT, []), (SIZE_LIMIT + 3000, []), (SIZE_LIMIT + 3100 + 1024, [promises.LOG_SIZE])):
            with self.subTest(size=size):
                self.broken.items.clear()
                self.make(size, record=record)
                self.check.poll()
                self.assertEqual(self.broken.named(), broken, self.broken.items)

    def test_an_oversized_log_is_told_once_not_at_every_look(self):
        self.make(SIZE_LIMIT + 50_000)
        for _ in range(3):
            self.check.poll()
        self.assertEqual(self.broken.named(), [promises.LOG_SIZE])
        self.assertIn(f"holds {SIZE_LIMIT + 50_000} bytes", self.broken.items[0][1])

    def test_a_blocked_roll_over_excuses_the_size_until_the_retry_after_it_is_mended(self):
        self.make(SIZE_LIMIT + 50_000)
        now = time.monotonic()
        self.check.roll_blocked.add(now - 40, now - 30)  # mended 30 s ago: the retry may be 30 s away
        self.check.poll()
        self.assertEqual(self.broken.named(), [])
        self.check.roll_blocked.spans = [[now - 100, now - 70]]  # mended 70 s ago: a minute has passed
        self.check.looked_at = None
        self.check.poll()
        self.assertEqual(self.broken.named(), [promises.LOG_SIZE])

    def test_a_log_file_that_leaves_its_name_must_be_the_archive(self):
        def roll():
            os.replace(self.path(), self.path("corvantis1.log.old"))

        def delete():
            os.unlink(self.path())

        def swapped():  # the rename's two paths swapped: the old archive comes back as the log
            os.replace(self.path("corvantis1.log.old"), self.path())

        for change, broken in ((roll, []), (delete, [promises.LOG_SIZE]), (swapped, [promises.LOG_SIZE])):
            with self.subTest(change=change.__name__):
                self.broken.items.clear()
                self.make(100, "corvantis1.log.old")
                self.make(SIZE_LIMIT - 10)
                self.check.poll()
                change()
                with open(self.path(), "ab"):  # the next record makes a new file
                    pass
                self.check.poll()
                self.assertEqual(self.broken.named(), broken, self.broken.items)

    def test_a_fault_that_moves_the_log_is_no_roll_over(self):
        self.make(5000)
        self.check.poll()
        moved = self.check.moved_windows.open()
        os.replace(self.path(), self.path("corvantis.log.1"))
        self.check.moved_windows.close(moved)
        self.make(0)
        self.check.poll()
        self.assertEqual(self.broken.named(), [])

    def test_a_folder_at_the_archive_name_is_not_read_as_a_log(self):
        os.makedirs(os.path.join(self.path("corvantis1.log.old"), "kept"))
        self.make(100)
        self.check.poll()
        self.check.check(final=True)
        self.assertEqual(self.broken.named(), [])


class LogNoteOrderTest(unittest.TestCase):
    STAMP = b"2026-12-18T03:44:56.863105322+00:00"
    RECORD = STAMP + b" INFO corvantis::service::log - request = ApiAlarm { }"
    NOTE = STAMP + b" ERROR corvantis::logging - Failed to roll the log file over to \"x\": Is a directory (os error 21)"
    LATER = b"2026-12-18T03:44:56.900000000+00:00 INFO corvantis::app - New client (127.0.0.1:1) connected"

    def judged(self, console, file):
        folder = tempfile.mkdtemp(prefix="chaos-note-")
        self.addCleanup(shutil.rmtree, folder)
        broken = Broken()
        check = LogCheck(folder, broken.broke, promises)
        self.addCleanup(check.close)
        check.console(b"".join(line + b"\r\n" for line in console))
        with open(os.path.join(folder, "corvantis.log"), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in file))
        check.poll()
        check.check(final=True)
        return broken.named()

    def test_a_note_of_the_logging_may_stand_on_either_side_of_its_record_and_records_may_not(self):
        self.assertEqual(self.judged([self.NOTE, self.RECORD, self.LATER], [self.RECORD, self.NOTE, self.LATER]), [])
        self.assertEqual(self.judged([self.RECORD, self.LATER], [self.LATER, self.RECORD]), [promises.LOG_WHOLE])


class StandardErrorTest(unittest.TestCase):
    ROLL = b'corvantis log: failed to roll "/l/corvantis.log" over to "/l/corvantis1.log.old": Is a directory (os error 21)'
    TOO_LARGE = b'corvantis log: failed to write "/l/corvantis.log": File too large'

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="chaos-stderr-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.file = os.path.join(self.folder, "stderr")
        self.spans = []
        self.broken = Broken()
        self.check = StandardErrorCheck(self.file, self.broken.broke, promises, self.spans, threading.Lock())

    def episode(self, kind, ago, lasted):
        now = time.monotonic()
        self.spans.append([kind, now - ago, None if lasted is None else now - ago + lasted])

    def told(self, *lines):
        with open(self.file, "ab") as f:
            f.write(b"".join(line + b"\n" for line in lines))
        self.check.poll()
        return self.broken.named()

    def test_lines_a_fault_at_work_explains_hold(self):
        self.episode("daemon roll-over blocked", 2, None)
        self.episode("daemon file size limit", 5, 4.5)  # ended half a second ago
        self.assertEqual(self.told(self.ROLL, b"<3>" + self.TOO_LARGE), [])

    def test_a_line_no_fault_at_work_explains_breaks_the_promise(self):
        cases = [
            ("nothing at work", None, self.ROLL),
            ("another fault's text", "daemon roll-over blocked", self.TOO_LARGE),
            ("a fault that tells nothing there", "daemon SIGHUP", self.ROLL),
            ("not the log's own line", "daemon roll-over blocked", b"Is a directory"),
            ("an episode long over", "daemon file size limit (over)", self.TOO_LARGE),
        ]
        for what, kind, line in cases:
            with self.subTest(what):
                self.spans.clear()
                self.broken.items.clear()
                if kind and kind.endswith("(over)"):
                    self.episode(kind.split(" (")[0], 10, 2)
                elif kind:
                    self.episode(kind, 1, None)
                self.assertEqual(self.told(line), [promises.STDERR_EXPLAINED])

    def test_a_failure_told_per_record_is_a_flood(self):
        self.episode("daemon roll-over blocked", 2, None)
        self.assertEqual(self.told(*[self.ROLL] * FEW), [])
        self.assertEqual(self.told(*[self.ROLL] * 50), [promises.STDERR_EXPLAINED])
        self.assertIn("more than 3 lines in one episode", self.broken.items[0][1])

    def test_a_partial_line_waits_and_a_new_process_reads_its_file_from_the_start(self):
        self.episode("daemon file size limit", 1, None)
        with open(self.file, "wb") as f:
            f.write(self.TOO_LARGE[:20])
        self.check.poll()
        self.assertEqual((self.check.lines, self.broken.named()), (0, []))

        def start():  # the file made anew, as a service started again makes it
            with open(self.file, "wb") as f:
                f.write(b"Error: a new process's line\n")

        self.check.restarted(start)
        self.check.poll()
        self.assertEqual(self.check.lines, 1)  # the stopped process's cut line is not joined to the new file's
        self.assertEqual(self.broken.named(), [promises.STDERR_EXPLAINED])
        self.assertIn("a new process's line", self.broken.items[0][1])


class StopJudgementTest(unittest.TestCase):
    MESSAGE = "[ZEL RCVALARM,12,4,T,x,stop-7]"

    def test_a_thrown_stop_is_judged_by_its_reply_and_its_end(self):
        cases = [
            ("OK for a stored alarm", "OK", ["ok"], 0, 0.3, []),
            ("ERROR for an alarm the platform never saw", "ERROR", [], 0, 0.2, []),
            ("ERROR for an answer the stop cut off late", "ERROR", ["late"], 0, 2.5, []),
            ("no answer for an alarm never sent", None, [], 0, 0.1, []),
            ("no answer for an answer past the time-out", None, ["late"], 0, 5.2, []),
            ("OK for an alarm never sent", "OK", [], 0, 0.2, ["OK with 0 deliveries"]),
            ("OK for a call the stop cut", "OK", ["late"], 0, 1.0, ["OK with 0 deliveries"]),
            ("ERROR for a stored alarm", "ERROR", ["ok"], 0, 0.2, ["ERROR although delivered"]),
            ("no answer for a stored alarm", None, ["ok"], 0, 0.2, ["without an answer"]),
            ("death by a signal", "ERROR", [], -15, 0.1, ["signal 15"]),
            ("a failed status", None, [], 1, 0.1, ["status 1"]),
            ("a slow end", "ERROR", ["late"], 0, 6.4, ["after 6.40 s"]),
            ("still running", "ERROR", [], None, 6.0, ["still running"]),
        ]
        for what, reply, kinds, status, took, faults in cases:
            with self.subTest(what):
                found = stops.judge_stop(self.MESSAGE, reply, kinds, status, took)
                self.assertEqual(len(found), len(faults), found)
                for fault, text in zip(found, faults):
                    self.assertIn(text, fault)


class FakeLedger:
    def __init__(self):
        self.lock = threading.Lock()
        self.carried = {}  # alarm text -> kinds of the requests that carried it
        self.answers = []

    def sent(self):
        pass

    def answered(self, message, reply, sent_at, now):
        self.answers.append((message, reply))


class ThrownStopTest(unittest.TestCase):
    """A stop thrown during a REST call, the service's side played by a socket: its replies doctored."""

    def run_stop(self, reply, stored, exit_status=0):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        ledger = FakeLedger()
        broken = Broken()
        restarts = []
        # The process stopped: a short-lived child whose exit status is chosen.
        process = subprocess.Popen([sys.executable, "-c",
                                    "import signal,sys,time\n"
                                    f"signal.signal(signal.SIGTERM, lambda *a: sys.exit({exit_status}))\n"
                                    "print('ready', flush=True)\n"
                                    "time.sleep(30)\n"], stdout=subprocess.PIPE)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.kill)
        self.assertEqual(process.stdout.readline(), b"ready\n")  # its SIGTERM handler is in place
        service = type("Service", (), {"port": port, "process": process})()
        held = []

        def hold_calls(seconds, seed, text):
            held.append((seconds, text.startswith("stop-")))

        def platform():  # reads the probe, tells the ledger the platform read it, answers once stopped
            connection, _ = listener.accept()
            with connection:
                data = b""
                while not data.endswith(b"\r"):
                    data += connection.recv(100)
                message = data[:-1].decode()
                with ledger.lock:
                    ledger.carried[message.rsplit(",", 1)[1].rstrip("]")] = stored
                process.wait(10)
                if reply is not None:
                    connection.sendall(reply.encode() + b"\r")

        server = threading.Thread(target=platform, daemon=True)
        server.start()
        top = Path(tempfile.mkdtemp(prefix="chaos-stop-"))
        self.addCleanup(shutil.rmtree, top)
        thrower = stops.Stops(service, ledger, po.Messages(), broken.broke, promises, hold_calls,
                              lambda: restarts.append(True), top)
        thrower._start_again = lambda: restarts.append(True)
        thrower.fault("daemon stop during a REST call", random.Random(3), 1.0)
        server.join(10)
        self.assertEqual(held, [(stops.CARRIED_WAIT, True)])  # only the tool's own alarm is held
        self.assertEqual(restarts, [True])
        return broken.items, ledger.answers

    def test_a_stop_during_a_rest_call_is_judged_by_its_answer(self):
        cases = [
            ("ERROR for an answer held past the time-out", "ERROR", ["late"], 0, []),
            ("OK for an answer held past the time-out", "OK", ["late"], 0, ["OK with 0 deliveries"]),
            ("no answer for a stored alarm", None, ["ok"], 0, ["without an answer"]),
            ("a stop that fails", "ERROR", ["late"], 1, ["status 1"]),
        ]
        for what, reply, stored, status, faults in cases:
            with self.subTest(what):
                items, answers = self.run_stop(reply, stored, status)
                self.assertEqual([p for p, _ in items], [promises.STOP_TRUE] * len(faults), items)
                for (_, detail), text in zip(items, faults):
                    self.assertIn(text, detail)
                self.assertEqual([r for _, r in answers], [reply] if reply else [])


class StopAfterSavesTest(unittest.TestCase):
    def test_a_stop_waits_for_the_verdicts_of_the_saves_before_it(self):
        # A save a stop came after was judged only by what was due before the stop: on seed 2
        # each rename save met a stop within its allowance, and a watch blind to them passed.
        folder = tempfile.mkdtemp(prefix="chaos-stop-saves-")
        self.addCleanup(shutil.rmtree, folder)
        defs = definitions.Definitions(os.path.join(folder, "defs"))
        defs.await_judgement = lambda: True
        defs.unjudged = 1  # a save the check has not judged yet
        faults = stops.Stops(None, None, None, None, promises, None, None, Path(folder))
        faults.verdicts = lambda: defs.wait_judged(stops.VERDICTS_WAIT)
        thrown = []
        faults._throw = lambda name, rng: thrown.append(time.monotonic())
        judging = threading.Timer(0.3, defs.judged)
        judged_at = time.monotonic() + 0.3
        judging.start()
        self.addCleanup(judging.join)
        faults.fault("daemon stop during traffic", random.Random(1), 0)
        self.assertEqual(len(thrown), 1)
        self.assertGreaterEqual(thrown[0], judged_at)


class DaemonFaultPauseTest(unittest.TestCase):
    def test_a_fault_meant_for_the_running_service_waits_out_a_start_after_a_stop(self):
        # A size limit set on the stopped process failed ("could not be done") and the next start
        # was never met by it.
        signals = []
        process = type("Process", (), {"send_signal": lambda self, number: signals.append(time.monotonic())})()
        faults = daemon.Daemon(process, tempfile.gettempdir(), None, None, None)
        restarted = time.monotonic() + 0.3
        faults.paused = lambda: time.monotonic() < restarted
        faults.fault("daemon SIGUSR1", random.Random(1), 0)
        self.assertEqual(len(signals), 1)
        self.assertGreaterEqual(signals[0], restarted)


class LogFaultTest(unittest.TestCase):
    """The size limit and the blocked roll-over on a log file that a thread grows as records would."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="chaos-logfault-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.log = os.path.join(self.folder, daemon.LOG)
        self.signals = []
        process = types.SimpleNamespace(pid=1, poll=lambda: None, send_signal=self.signals.append)
        self.broken = Broken()
        self.check = LogCheck(self.folder, self.broken.broke, promises)
        self.addCleanup(self.check.close)
        self.faults = daemon.Daemon(process, self.folder, self.check, None, None)
        self.growing = threading.Event()

    RECORD = b"2026-12-18T03:00:00.000000+00:00 INFO corvantis::app - " + b"x" * 440 + b"\r\n"

    def grow(self, start, roll_at):
        """Appends a record every 10 ms after a hole of `start` bytes; at `roll_at` begins a fresh file,
        as a roll-over does."""
        with open(self.log, "wb") as log:
            log.truncate(start)
        self.check.begins_at(self.log, start)
        self.growing.set()
        thread = threading.Thread(target=self._grow, args=(roll_at,), daemon=True)
        thread.start()
        self.addCleanup(thread.join)
        self.addCleanup(self.growing.clear)

    def _grow(self, roll_at):
        while self.growing.is_set():
            if roll_at is not None and os.path.getsize(self.log) > roll_at:
                os.replace(self.log, self.log + ".rolled")
                roll_at = None
            with open(self.log, "ab") as log:
                log.write(self.RECORD)
            time.sleep(0.01)

    def test_a_size_limit_holds_until_the_log_meets_it_and_is_set_again_over_a_fresh_file(self):
        # It was set once over the size at its start and lifted after its hold: with traffic held
        # up meanwhile, or a roll-over just after, no record ever met it.
        limits = []
        self.grow(SIZE_LIMIT - 5000, roll_at=SIZE_LIMIT)
        with mock.patch.object(daemon, "soft_file_size_limit", return_value="unlimited"), \
                mock.patch.object(daemon, "set_soft_file_size_limit",
                                  side_effect=lambda pid, limit: limits.append((limit, os.path.getsize(self.log)))):
            self.faults.fault("daemon file size limit", random.Random(7), 0.1)
            final = os.path.getsize(self.log)
        (first, size_at_first), (second, size_at_second), (restored, _) = limits
        self.assertGreater(first - size_at_first, 5000, "the roll-over must come before the first limit is met")
        self.assertLess(size_at_second, 100_000, "set again over the fresh file")
        self.assertGreaterEqual(final, second - daemon.MET_ROOM)
        self.assertEqual(restored, "unlimited")

    def test_no_fault_moves_the_log_while_its_roll_over_is_blocked(self):
        # A logrotate before the log reached its limit left the blocked roll-over nothing to block.
        self.grow(SIZE_LIMIT - 20_000, roll_at=None)
        blocking = threading.Thread(target=self.faults.fault, args=("daemon roll-over blocked", random.Random(1), 0.2))
        blocking.start()
        self.addCleanup(blocking.join)
        harness.wait_until(lambda: os.path.isdir(os.path.join(self.folder, daemon.ARCHIVE)), 5, 0.01)
        self.faults.fault("daemon logrotate create", random.Random(2), 0)
        self.assertFalse(blocking.is_alive(), "the log moved while the roll-over was blocked")
        self.assertFalse(os.path.exists(os.path.join(self.folder, daemon.ARCHIVE)))
        self.assertGreater(os.path.getsize(self.log + ".1"), SIZE_LIMIT)

    def test_a_log_far_from_its_limit_is_reopened_near_it_and_read_past_the_hole(self):
        # A log a few megabytes short took the traffic of a minute or more to reach its limit, so
        # a short run met no blocked roll-over.
        self.grow(1_000_000, roll_at=None)
        self.check.poll()
        old = os.stat(self.log)
        self.faults.fault("daemon roll-over blocked", random.Random(1), 0.1)
        new = os.stat(self.log)
        self.assertNotEqual(new.st_ino, old.st_ino)
        self.assertEqual((new.st_uid, new.st_gid, new.st_mode), (old.st_uid, old.st_gid, old.st_mode))
        self.assertGreater(new.st_size, SIZE_LIMIT)
        self.assertEqual(self.signals, [signal.SIGHUP])
        self.check.poll()
        self.assertEqual(self.broken.named(), [], self.broken.items)
        self.assertEqual(self.check.longest, len(self.RECORD))
        self.assertGreater(self.check.file_lines, (new.st_size - SIZE_LIMIT) // len(self.RECORD))


@unittest.skipUnless(os.path.exists(harness.BINARY), "corvantis is not built")
class StartAfterStopTest(unittest.TestCase):
    def test_a_start_right_after_a_stop_with_clients_connected_binds_the_same_port(self):
        service = harness.Service()
        self.addCleanup(service.remove)
        service.start_serving()
        clients = [service.connect() for _ in range(3)]
        for client in clients:
            self.addCleanup(client.close)
            self.assertEqual(client.request(b"[ZEL WD 5"), b"ERROR\r")  # no REST API: told so
        self.assertEqual(service.stop(), 0)  # the service closed them: their ends wait on its port
        service.start_serving()
        self.assertNotIn("Failed to bind", service.log_text())
        self.assertEqual(service.stop(), 0)

    def test_a_port_another_process_listens_on_is_still_refused(self):
        with socket.create_server(("127.0.0.1", 0)) as taken:
            service = harness.Service(port=taken.getsockname()[1])
            self.addCleanup(service.remove)
            service.start()
            self.assertEqual(service.wait_exit(), 1)
            self.assertIn("Address already in use", service.log_text())


# A start-up that does not hold its signals while the libraries' initialisers run: the shell takes
# the preloaded initialiser too, and holds no signal.
PLANTED_START = """#!/bin/sh
exec {binary} "$@"
"""


class EarlySignalTest(unittest.TestCase):
    def early(self, name, binary):
        """The promises it broke, and the faults' object."""
        top = Path(tempfile.mkdtemp(prefix="chaos-early-"))
        self.addCleanup(shutil.rmtree, top)
        broken = Broken()
        faults = stops.Stops(None, None, None, broken.broke, promises, None, None, top)
        saved, harness.BINARY = harness.BINARY, binary
        try:
            faults.fault(name, random.Random(1), 0)
        finally:
            harness.BINARY = saved
        self.assertEqual(sorted(os.listdir(top)), ["initialiser.c", "initialiser.so"])  # its run's folder went
        return broken.items, faults

    def planted_start(self):
        folder = Path(tempfile.mkdtemp(prefix="chaos-early-plant-"))
        self.addCleanup(shutil.rmtree, folder)
        wrapper = folder / "corvantis"
        wrapper.write_text(PLANTED_START.format(binary=harness.BINARY))
        wrapper.chmod(stat.S_IRWXU)
        return str(wrapper)

    @unittest.skipUnless(os.path.exists(harness.BINARY), "corvantis is not built")
    @unittest.skipIf(harness.built_with_sanitizers(), "a preloaded library does not mix with the sanitizers' runtime")
    def test_the_service_as_built_takes_a_signal_in_its_first_100_ms(self):
        for name in stops.EARLY:
            with self.subTest(name):
                items, faults = self.early(name, harness.BINARY)
                self.assertEqual(items, [])
                self.assertEqual(faults.never_acted, {})

    def test_a_start_that_a_signal_kills_breaks_the_promise(self):
        wrapper = self.planted_start()
        for name, died in (("daemon SIGHUP at start", "died by signal 1"), ("daemon SIGTERM at start", "signal 15")):
            with self.subTest(name):
                items, _ = self.early(name, wrapper)
                self.assertEqual([p for p, _ in items], [promises.EARLY_SIGNAL], items)
                self.assertIn(died, items[0][1])

    def test_a_signal_that_came_after_the_initialisers_is_tried_again_and_never_taken_for_a_pass(self):
        # On a busy machine the tool saw the mark late and signalled a start whose initialisers
        # were done: the run passed, and a start that a signal kills went unseen.
        with mock.patch.object(stops, "HOLD_SLACK_MS", -int(stops.INITIALISERS_HELD * 1000)):  # no hold at all
            items, faults = self.early("daemon SIGHUP at start", self.planted_start())
        self.assertEqual(items, [])
        self.assertEqual(faults.early_late, stops.EARLY_TRIES)
        self.assertEqual(faults.never_acted, {"daemon SIGHUP at start": 1})


if __name__ == "__main__":
    unittest.main()
