"""The chaos soak's own checks: each promise's checker names its promise on doctored input, and
faults planted in a real run are caught and named."""

import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree
from collections import Counter
from datetime import datetime, timezone
from pathlib import Path

import harness

TOOLS = Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
from soaklib import promises, schedule  # noqa: E402
from soaklib.accounting import judge_alarm, judge_kicks  # noqa: E402
from soaklib.definitions import SAVE_STYLES, Definitions, platform_holds  # noqa: E402
from soaklib.ledger import Ledger  # noqa: E402
from soaklib.logcheck import LogCheck  # noqa: E402
from soaklib.slow_lookup import HOST, SlowLookup  # noqa: E402


class Broken:
    """Stands in for the run's record of broken promises."""

    def __init__(self):
        self.items = []

    def broke(self, promise, detail, moment=None):
        self.items.append((promise, detail))

    def named(self):
        return [promise for promise, _ in self.items]


def slow_lookup_or_skip(test):
    """A slow look-up in a folder of the test's own, and the environment that preloads it."""
    folder = tempfile.mkdtemp(prefix="chaos-lookup-")
    test.addCleanup(shutil.rmtree, folder)
    lookup = SlowLookup(folder)
    if not lookup.possible():
        test.skipTest(lookup.why_not())
    return lookup, dict(os.environ, **lookup.env())


def record(n, base):
    """Record n of a log written from `base` (seconds since the epoch) on, a millisecond apart."""
    moment = datetime.fromtimestamp(base + n / 1000, timezone.utc)
    return b"%s INFO corvantis::app - Updating zeldefs %d" % (moment.isoformat(timespec="microseconds").encode(), n)


class AccountingTest(unittest.TestCase):
    def test_each_reply_is_judged_against_the_requests_that_carried_it(self):
        cases = [
            ("OK", ["ok"], [], False),
            ("OK", ["body_later"], [], False),
            ("OK", ["redirect", "ok"], [], False),
            ("OK", [], ["OK with 0 deliveries"], False),
            ("OK", ["status"], ["OK with 0 deliveries"], False),
            ("OK", ["ok", "ok"], ["on the wire 2 times", "OK with 2 deliveries"], False),
            ("ERROR", ["ok"], ["ERROR although delivered"], False),
            ("ERROR", ["reset_unread", "reset_unread"], ["on the wire 2 times"], False),
            ("ERROR", ["reset_after_read"], [], True),
            ("ERROR", ["late"], [], True),
            ("ERROR", ["status"], [], False),
        ]
        for reply, kinds, faults, unknowable in cases:
            with self.subTest(reply=reply, kinds=kinds):
                found, unknown = judge_alarm("[ZEL RCVALARM,12,4,T,x,a-1]", reply, kinds)
                self.assertEqual(len(found), len(faults), found)
                for fault, text in zip(found, faults):
                    self.assertIn(text, fault)
                self.assertEqual(unknown, unknowable)

    def test_watchdog_kicks_match_in_total(self):
        self.assertEqual(judge_kicks(3, Counter(ok=2, body_later=1, status=4)), [])
        self.assertEqual(judge_kicks(2, Counter(ok=3)), ["watchdog: 2 OK for 3 kicks delivered"])


class LedgerTest(unittest.TestCase):
    def setUp(self):
        self.broken = Broken()
        self.ledger = Ledger(self.broken, promises)

    def test_an_ok_without_a_delivery_breaks_the_exactly_once_promise(self):
        now = time.monotonic()
        self.ledger.request("/Categories/Alarm", "POST", "a-1", "ok")
        self.ledger.answered("[ZEL RCVALARM,12,4,T,x,a-1]", "OK", now, now + 0.1)
        self.ledger.answered("[ZEL RCVALARM,12,4,T,x,a-2]", "OK", now, now + 0.1)  # planted: never posted
        self.ledger.judge(final=True)
        self.assertEqual(self.broken.named(), [promises.OK_MATCHED])
        self.assertIn("a-2]: OK with 0 deliveries", self.broken.items[0][1])

    def test_a_reply_may_take_5_s_for_each_rest_call_begun_while_it_waited(self):
        sent = time.monotonic()
        self.ledger.answered("[ZEL WD 1", "OK", sent, sent + 5.9)
        self.assertEqual(self.broken.named(), [])
        self.ledger.answered("[ZEL WD 2", "OK", sent, sent + 6.5)  # planted: one call, yet 6.5 s
        self.assertEqual(self.broken.named(), [promises.PROMPT_REPLY])
        self.ledger.requests = [sent + 1, sent + 2]
        self.ledger.answered("[ZEL WD 3", "OK", sent, sent + 15.5)
        self.assertEqual(len(self.broken.items), 1)

    def test_a_call_held_by_a_slow_look_up_before_the_api_sees_it_counts_too(self):
        sent = time.monotonic()
        ledger = Ledger(self.broken, promises, unseen_wait=lambda since, until: 2.5)
        ledger.answered("[ZEL WD 1", "OK", sent, sent + 8.4)
        self.assertEqual(self.broken.named(), [])
        ledger.answered("[ZEL WD 2", "OK", sent, sent + 12.5)  # beyond its allowance
        self.assertEqual(self.broken.named(), [promises.PROMPT_REPLY])

    def test_a_missing_reply_is_reported_while_it_is_awaited(self):
        sent = time.monotonic() - 7
        self.assertTrue(self.ledger.overdue("[ZEL WD 1", sent, time.monotonic()))
        self.assertEqual(self.broken.named(), [promises.PROMPT_REPLY])


class LogCheckTest(unittest.TestCase):
    """The console copy is the reference: every file line must be one of it, in its order."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="chaos-logcheck-")
        self.broken = Broken()
        self.base = time.time()
        self.check = LogCheck(self.folder, self.broken.broke, promises)
        self.addCleanup(shutil.rmtree, self.folder)
        self.addCleanup(self.check.close)

    def write(self, data, name="corvantis.log", mode="ab"):
        with open(os.path.join(self.folder, name), mode) as f:
            f.write(data)

    def lines(self, numbers):
        return b"".join(record(n, self.base) + b"\r\n" for n in numbers)

    def finish(self):
        self.check.poll()
        self.check.check(final=True)
        return self.broken.named()

    def test_the_same_records_on_both_sides_hold(self):
        self.check.console(self.lines(range(5)))
        self.write(self.lines(range(3)))
        self.check.poll()
        os.rename(os.path.join(self.folder, "corvantis.log"), os.path.join(self.folder, "corvantis.log.1"))
        self.write(self.lines([3]), name="corvantis.log.1")  # still written until reopened
        self.write(self.lines([4]))
        self.assertEqual(self.finish(), [])

    def test_a_record_missing_from_the_file_is_lost(self):
        self.check.console(self.lines(range(4)))
        self.write(self.lines([0, 1, 3]))  # planted: record 2 dropped
        self.assertEqual(self.finish(), [promises.LOG_KEPT])
        self.assertIn(record(2, self.base), self.broken.items[0][1].encode())

    def test_a_record_lost_inside_a_copytruncate_window_is_allowed(self):
        self.check.console(self.lines([0]))
        window = self.check.loss_windows.open()
        self.check.console(self.lines([1]))
        self.check.loss_windows.close(window)
        self.write(self.lines([0]))
        self.assertEqual(self.finish(), [])

    def test_torn_disordered_and_foreign_lines_break_the_whole_line_promise(self):
        cases = [
            ("torn", lambda: self.lines([0]) + b"2026-1\r\n" + self.lines([1]), "not a whole record"),
            ("out of order", lambda: self.lines([1, 0]), "out of order"),
            ("not in the console", lambda: self.lines([0, 7, 1]), "not in the console copy"),
        ]
        for name, data, detail in cases:
            with self.subTest(name):
                self.setUp()
                self.check.console(self.lines([0, 1]))
                self.write(data())
                self.assertEqual(self.finish(), [promises.LOG_WHOLE])
                self.assertIn(detail, self.broken.items[0][1])

    def test_a_line_the_stalled_console_dropped_is_not_held_against_the_file(self):
        self.check.console(self.lines([0]))
        self.check.console_gaps.add(time.monotonic() - 1, time.monotonic() + 1)
        self.write(self.lines([0, 1]))
        self.assertEqual(self.finish(), [])

    def test_the_consoles_note_of_lines_it_dropped_is_no_record_of_the_file(self):
        note = record(1, self.base).replace(b"INFO corvantis::app - Updating zeldefs 1",
                                            b"ERROR corvantis::logging - Standard output was blocked: 1 log lines dropped")
        self.check.console(self.lines([0]) + note + b"\r\n" + self.lines([2]))
        self.write(self.lines([0, 1, 2]))
        self.assertEqual(self.finish(), [])

    def test_a_lost_watch_not_told_as_a_folder_gone_is_unexplained(self):
        gone = b"the folder '/srv/defs' is gone; watching for it to come back"
        cases = [
            (gone, []),
            (b"the folder '/srv/defs' cannot be watched: No such file or directory (os error 2); trying again "
             b"every second", [promises.TOLD_TRULY]),
            (gone + b" (twice)", [promises.TOLD_TRULY]),
        ]
        for reason, expected in cases:
            with self.subTest(reason):
                self.setUp()
                line = record(0, self.base).replace(b"INFO corvantis::app - Updating zeldefs 0",
                                                    b"ERROR corvantis::app - Lost the watch of zeldefs: " + reason)
                self.check.console(line + b"\r\n")
                self.write(line + b"\r\n")
                self.assertEqual(self.finish(), expected)

    def test_a_record_taken_back_after_a_short_write_is_read_as_its_replacement(self):
        self.check.console(self.lines([0, 1]))
        self.write(self.lines([0]) + record(1, self.base)[:20])
        self.check.poll()
        with open(os.path.join(self.folder, "corvantis.log"), "r+b") as f:
            f.truncate(len(self.lines([0])))
        self.write(self.lines([1]))
        self.assertEqual(self.finish(), [])


class ScheduleTest(unittest.TestCase):
    def test_a_seed_replays_its_schedule(self):
        self.assertEqual(schedule.build(7, 120), schedule.build(7, 120))
        self.assertNotEqual(schedule.build(7, 120), schedule.build(8, 120))

    def test_every_family_of_faults_comes_up(self):
        names = {name for _, name, _, _ in schedule.build(3, 600)}
        for prefix in ("REST ", "PO ", "definitions ", "daemon "):
            self.assertTrue(any(n.startswith(prefix) for n in names), prefix)

    def test_faults_this_machine_allows_join_their_family(self):
        names = {name for _, name, _, _ in schedule.build(3, 600, ("daemon extra",), ("REST extra",))}
        self.assertLessEqual({"daemon extra", "REST extra"}, names)

    def test_every_kind_comes_round_before_any_comes_twice(self):
        every_kind = schedule.kinds(("daemon extra",), ("REST extra",))
        for seed in (1, 2, 3):
            names = [name for _, name, _, _ in schedule.build(seed, 600, ("daemon extra",), ("REST extra",))]
            self.assertGreater(len(names), 2 * len(every_kind))
            first_round = names[:len(every_kind)]
            self.assertEqual(sorted(first_round), sorted(every_kind), seed)


class SlowLookupTest(unittest.TestCase):
    def test_a_look_up_may_hold_a_call_within_its_episode_and_its_delay_after(self):
        lookup = SlowLookup.__new__(SlowLookup)
        lookup.episodes = [[10.0, 20.0, 3.0], [40.0, None, 7.0]]
        for since, until, wait in ((0.0, 9.0, 0.0), (5.0, 12.0, 3.0), (22.0, 30.0, 3.0), (24.0, 39.0, 0.0),
                                   (50.0, 60.0, 7.0)):
            with self.subTest(since=since, until=until):
                self.assertEqual(lookup.unseen_wait(since, until), wait)

    def test_overlapping_episodes_all_end_and_leave_no_file(self):
        folder = tempfile.mkdtemp(prefix="chaos-lookup-")
        self.addCleanup(shutil.rmtree, folder)
        lookup = SlowLookup(folder, wanted=False)
        errors = []

        def episode(seed, start):
            start.wait()
            try:
                lookup.fault(random.Random(seed), 0.002)
            except OSError as error:
                errors.append(error)

        for round_ in range(50):
            start = threading.Barrier(3)
            threads = [threading.Thread(target=episode, args=(round_ * 3 + n, start)) for n in range(3)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        self.assertEqual(errors, [])
        self.assertEqual([end for _, end, _ in lookup.episodes if end is None], [])
        self.assertEqual(os.listdir(folder), [])

    def test_the_host_is_found_on_loopback_after_the_delay_asked(self):
        lookup, env = slow_lookup_or_skip(self)
        for delay in (0.0, 0.6):
            with self.subTest(delay=delay):
                if delay:
                    with open(lookup.delay_file, "w") as f:
                        f.write(f"{delay}\n")
                started = time.monotonic()
                found = subprocess.run(["getent", "ahostsv4", HOST], env=env, capture_output=True, text=True)
                took = time.monotonic() - started
                self.assertEqual(found.stdout.split()[0], "127.0.0.1", found)
                self.assertGreaterEqual(took, delay)
                self.assertLess(took, delay + 0.5)


class DefinitionsTest(unittest.TestCase):
    def test_every_save_style_leaves_the_file_the_platform_is_compared_with(self):
        folder = tempfile.mkdtemp(prefix="chaos-defs-")
        self.addCleanup(shutil.rmtree, folder)
        defs = Definitions(os.path.join(folder, "defs"))
        rng = random.Random(4)
        for style in ("temp and rename",) + SAVE_STYLES:
            with self.subTest(style):
                defs.save(style, rng)
                root = ElementTree.parse(defs.path).getroot()
                locations = {l.findtext("Code"): l.findtext("Name") for l in root.iter("Location")}
                categories = {(l.findtext("Code"), a.findtext("Code")): a.findtext("Name")
                              for l in root.iter("Location") for a in l.iter("Alarm")}
                expected_locations, expected_categories = defs.expected()
                self.assertEqual(locations, {k: v for k, v in expected_locations.items() if k != "9999"})
                self.assertEqual(categories, {k: v for k, v in expected_categories.items() if k[0] != "9999"})

    def test_the_platform_must_hold_the_file_exactly(self):
        folder = tempfile.mkdtemp(prefix="chaos-defs-")
        self.addCleanup(shutil.rmtree, folder)
        defs = Definitions(os.path.join(folder, "defs"))
        defs.save("temp and rename", random.Random(5))
        expected = defs.expected()

        def synced():
            model = harness.PlatformModel()
            model.locations = [{"custom_id": k, "name": v} for k, v in expected[0].items()]
            model.categories = [{"location_custom_id": l, "topic": t, "name": n} for (l, t), n in expected[1].items()]
            return model

        self.assertTrue(platform_holds(synced(), expected))
        doctored = {
            "a location missing": lambda m: m.locations.pop(),
            "a location twice": lambda m: m.locations.append(dict(m.locations[0])),
            "a category renamed": lambda m: m.categories[0].update(name="old"),
            "a category too many": lambda m: m.categories.append({"location_custom_id": "1", "topic": "1", "name": "x"}),
        }
        for name, doctor in doctored.items():
            with self.subTest(name):
                model = synced()
                doctor(model)
                self.assertFalse(platform_holds(model, expected))


PLANTED = """#!/usr/bin/python3
# corvantis with a fault planted around it, chosen by CHAOS_PLANT.
import ctypes, os, signal, subprocess, sys, time
plant = os.environ["CHAOS_PLANT"]
child = subprocess.Popen([{binary!r}], preexec_fn=lambda: ctypes.CDLL(None).prctl(1, signal.SIGKILL),
                         stdout=subprocess.PIPE if plant == "console line dropped" else None)
for forwarded in (signal.SIGHUP, signal.SIGUSR1):  # the schedule's signals are the service's, not the wrapper's
    signal.signal(forwarded, lambda number, _: child.send_signal(number))
if plant == "console line dropped":
    signal.signal(signal.SIGTERM, lambda *_: child.terminate())
    for n, line in enumerate(iter(child.stdout.readline, b"")):
        if n != 300:
            os.write(1, line)
    sys.exit(child.wait())
if plant == "slow stop":
    signal.signal(signal.SIGTERM, lambda *_: (time.sleep(1.5), child.terminate()))
    sys.exit(child.wait())
if plant == "dies":
    signal.signal(signal.SIGTERM, lambda *_: (child.kill(), os._exit(9)))  # a stop meets the death early
    time.sleep(4)
    child.kill()
    sys.exit(9)
"""


@unittest.skipUnless(os.path.exists(harness.BINARY), "corvantis is not built")
class PlantedFaultTest(unittest.TestCase):
    """Runs the tool for a few seconds against the real binary with a fault planted around it."""

    def run_chaos(self, plant, seconds=6):
        folder = tempfile.mkdtemp(prefix="chaos-plant-")
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        # As root the tool runs the service as nobody, who may not reach the build folder (a
        # checkout under /root, say): the wrapper starts a copy that lies beside it.
        binary = Path(folder) / "corvantis-planted"
        shutil.copy2(harness.BINARY, binary)
        wrapper = Path(folder) / "corvantis"
        wrapper.write_text(PLANTED.format(binary=str(binary)))
        for path in (binary, wrapper):
            path.chmod(stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        started = time.monotonic()
        # The wrapper hides whether the binary takes a preloaded library (a sanitizer build does not).
        result = subprocess.run([str(TOOLS / "chaos"), "--seconds", str(seconds), "--seed", "5", "--bin", str(wrapper),
                                 "--no-slow-lookup"],
                                env=dict(os.environ, CHAOS_PLANT=plant), capture_output=True, text=True, timeout=300)
        return result, time.monotonic() - started

    def broken_at(self, result, promise):
        """When the promise is broken, in seconds from the start; a run that ended without its
        summary line shows why, in the tool's standard error."""
        lines = result.stdout.splitlines()
        self.assertTrue(lines and lines[-1].startswith("chaos: "),
                        f"no summary line\nstandard output:\n{result.stdout}\nstandard error:\n{result.stderr}")
        match = re.search(r"chaos: broken at ([\d.]+) s, seed 5: " + re.escape(promise), result.stdout)
        self.assertTrue(match, result.stdout + result.stderr)
        return float(match.group(1))

    def test_a_slow_stop_is_caught(self):
        result, _ = self.run_chaos("slow stop")
        self.broken_at(result, promises.PROMPT_STOP)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout.splitlines()[-1],
                         r"^chaos: 6 seconds, seed 5, \d+ messages, \d+ faults, \d+ broken promises, first at ")

    def test_a_log_line_missing_from_the_console_copy_is_caught(self):
        result, _ = self.run_chaos("console line dropped")
        self.broken_at(result, promises.LOG_WHOLE)
        self.assertIn("not in the console copy", result.stdout)

    def test_a_process_that_dies_is_caught_as_the_run_goes(self):
        # The wrapper kills it 4 s after its start and exits with status 9, which a sanitizer build
        # on a busy machine reaches seconds into the run; a death seen only by the end-of-run checks
        # comes after the 10 s schedule. The watch tells it, or a stop thrown before then, which the wrapper
        # answers by dying at once.
        result, _ = self.run_chaos("dies", seconds=10)
        deaths = [float(at) for at, text in re.findall(r"^chaos: broken at ([\d.]+) s, seed 5: (.*)$", result.stdout, re.M)
                  if "status 9" in text and (promises.ALIVE in text or promises.STOP_TRUE in text)]
        self.assertTrue(deaths and deaths[0] < 10, result.stdout)  # before the schedule ends
        self.assertEqual(result.returncode, 1)


@unittest.skipUnless(os.path.exists(harness.BINARY), "corvantis is not built")
class HealthyRunTest(unittest.TestCase):
    def test_the_service_as_built_keeps_every_promise(self):
        # A sanitizer build is past the resident bound within its first second: its runtime's
        # shadow memory and quarantine are not the service's, so it is not held to the bound.
        result = subprocess.run([str(TOOLS / "chaos"), "--seconds", "6", "--seed", "5", "--bin", harness.BINARY],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout.splitlines()[-1],
                         r"^chaos: 6 seconds, seed 5, \d+ messages, \d+ faults, 0 broken promises$")
        self.assertEqual("chaos: resident size bound skipped" in result.stdout, harness.built_with_sanitizers())


if __name__ == "__main__":
    unittest.main()
