"""The chaos soak's definitions faults and reply-time bound: the bound on doctored input, the
promises about saves, and what the new faults do to the file as inotify sees it."""

import ctypes
import os
import random
import shutil
import struct
import sys
import tempfile
import threading
import time
import unittest
from datetime import datetime, timezone
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
from soaklib import promises  # noqa: E402
from soaklib.definitions import BURST, IN_PLACE_SAME_SIZE, SAVED, Definitions  # noqa: E402
from soaklib.ledger import Ledger  # noqa: E402
from soaklib.updates import SaveCheck, Syncs  # noqa: E402
from test_chaos import Broken  # noqa: E402

IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE = 0x2, 0x4, 0x8
IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200
CHANGES = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE


def line(at, text):
    """A console record of the service stamped at the monotonic moment `at`, in nanoseconds as the
    service writes them (a level looked for at a fixed width once missed every ERROR)."""
    moment = datetime.fromtimestamp(time.time() - (time.monotonic() - at), timezone.utc)
    stamp = moment.isoformat(timespec="microseconds").replace("+00:00", "000+00:00")
    return f"{stamp} {text}\r\n".encode()


def sync_lines(start, length, calls=3):
    """An update and its sync from `start` on, `length` seconds long, with `calls` REST calls."""
    return [(start, "INFO corvantis::app - Updating zeldefs"),
            (start + 0.001, "INFO corvantis::service::zeldef - new zeldefs: {}")] + \
           [(start + length * (n + 1) / calls, "INFO corvantis::service::zeldef - Rest API put success")
            for n in range(calls)]


class Inotify:
    """The events of one folder's entries, read with the C library's inotify calls."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, os.fsencode(folder), CHANGES) < 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def events(self, name):
        """(mask, time read) of every event of `name` queued so far."""
        found = []
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return found
            now = time.monotonic()
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                entry = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                if entry == name:
                    found.append((mask, now))

    def close(self):
        os.close(self.fd)


class ReplyBoundTest(unittest.TestCase):
    """A reply may wait for two syncs and 5 s per call of the PO side, and for every call a slow
    look-up held; a sync's own calls excuse nothing."""

    def ledger(self, unseen_wait=0.0):
        self.broken = Broken()
        self.syncs = Syncs(lambda: ([], []))
        return Ledger(self.broken, promises, lambda since, until: unseen_wait, self.syncs)

    def feed(self, records):
        self.syncs.console(b"".join(line(at, text) for at, text in records))

    def test_two_syncs_are_allowed_and_a_queue_of_them_is_not(self):
        cases = [
            ("no sync", 0, 5.9, False),
            ("no sync, too slow", 0, 6.5, True),
            ("two syncs of 2 s", 2, 9.5, False),
            ("five syncs of 2 s", 5, 10.9, True),
        ]
        for name, count, replied_after, broken in cases:
            with self.subTest(name):
                ledger = self.ledger()
                sent = time.monotonic() - 30
                records = []
                for n in range(count):
                    records += sync_lines(sent + 0.1 + 2.1 * n, 2.0)
                for n in range(count):  # each sync's calls, as the REST API saw them: they excuse nothing
                    for call in range(10):
                        ledger.request("/Locations/CustomId/12", "PUT", None, "ok")
                self.feed(records + [(sent + replied_after + 0.1, "INFO corvantis::app - later")])
                ledger.answered("[ZEL WD 1", "OK", sent, sent + replied_after)
                self.assertEqual(self.broken.named(), [promises.PROMPT_REPLY] if broken else [])

    def test_a_reply_waits_to_be_judged_until_the_syncs_lines_are_read(self):
        ledger = self.ledger()
        sent = time.monotonic() - 20
        ledger.answered("[ZEL WD 1", "OK", sent, sent + 8.0)  # behind a sync whose lines the console holds back
        self.assertEqual(self.broken.named(), [])
        self.feed(sync_lines(sent + 0.5, 3.0) + [(sent + 10.5, "INFO corvantis::app - later")])
        ledger.judge()
        self.assertEqual(self.broken.named(), [])
        ledger.answered("[ZEL WD 2", "OK", sent, sent + 10.0)  # beyond even that sync
        self.assertEqual(self.broken.named(), [promises.PROMPT_REPLY])

    def test_every_call_a_slow_look_up_held_counts(self):
        # Three alarms sent at once while every look-up takes 6.5 s: each call ends at its 5 s
        # without reaching the REST API, so they are answered ERROR at 5, 10 and 15 s.
        ledger = self.ledger(unseen_wait=6.5)
        sent = time.monotonic() - 40
        self.feed([(sent + 30, "INFO corvantis::app - later")])
        self.assertFalse(ledger.overdue("[ZEL RCVALARM,12,4,T,x,a-3]", sent, sent + 11.0))
        for n in (1, 2, 3):
            ledger.answered(f"[ZEL RCVALARM,12,4,T,x,a-{n}]", "ERROR", sent, sent + 5.0 * n)
        self.assertEqual(self.broken.named(), [])
        # One held call does not excuse the time of three.
        alone = self.ledger(unseen_wait=6.5)
        self.syncs.console(line(sent + 30, "INFO corvantis::app - later"))
        alone.answered("[ZEL RCVALARM,12,4,T,x,b-1]", "ERROR", sent, sent + 21.0)
        self.assertEqual(self.broken.named(), [promises.PROMPT_REPLY])


class SaveCheckTest(unittest.TestCase):
    """After each save an update begins within seconds, and a healthy sync leaves the platform
    holding what its update read."""

    def setUp(self):
        folder = tempfile.mkdtemp(prefix="chaos-saves-")
        self.addCleanup(shutil.rmtree, folder)
        self.defs = Definitions(os.path.join(folder, "defs"))
        self.broken = Broken()
        self.platform = ([], [])
        self.syncs = Syncs(lambda: self.platform)
        self.ledger = Ledger(self.broken, promises, syncs=self.syncs)
        self.troubled = False
        self.check = SaveCheck(self.defs, self.syncs, self.ledger, self.broken.broke, promises,
                               lambda since, until: self.troubled)

    def save_and_sync(self, update_after, platform_right, told):
        """A save, and the update that follows it after `update_after` s (none for None); what
        the platform holds after the sync's call. The verdicts are asked for 20 s later."""
        self.defs.save("temp and rename", random.Random(1))
        saved = time.monotonic()
        wanted = self.defs.could_hold(saved, saved)[-1]
        self.platform = wanted if platform_right else (wanted[0][1:], wanted[1])
        later = saved + (update_after or 0) + 20
        if update_after is not None:
            records = sync_lines(saved + update_after, 0.2, 1)
            self.troubled = told == "REST fault"
            if told and not self.troubled:
                records.append((saved + update_after + 0.3, told))
            self.syncs.console(b"".join(line(at, text) for at, text in records))
            self.ledger.request("/Locations", "GET", None, "ok")
        self.syncs.console(line(later, "INFO corvantis::app - later"))
        self.check.judge(now=later)
        return self.broken.named()

    def test_saves_and_syncs_against_their_promises(self):
        cases = [
            ("update at once, platform right", 0.05, True, None, []),
            ("no update", None, True, None, [promises.UPDATE_AFTER_SAVE]),
            ("update 10 s late", 10.0, True, None, [promises.UPDATE_AFTER_SAVE]),
            ("platform wrong after a sync that told of no failure", 0.05, False, None, [promises.SYNC_EQUAL]),
            ("platform wrong after a sync that told of a failed write", 0.05, False,
             "ERROR corvantis::service::zeldef - Rest API put failure: 503", []),
            ("platform wrong with a REST fault near, no failure told", 0.05, False, "REST fault",
             [promises.SYNC_EQUAL]),
            ("platform wrong while the console dropped lines", 0.05, False,
             "ERROR corvantis::logging - Standard output was blocked: 12 log lines dropped", []),
        ]
        for name, update_after, platform_right, told, expected in cases:
            with self.subTest(name):
                self.setUp()
                self.assertEqual(self.save_and_sync(update_after, platform_right, told), expected)

    def test_a_save_a_stop_came_after_is_judged_by_what_was_due_before_the_stop(self):
        # The start after a stop reads the file with an update of its own, which must not count
        # for the save; an update due well before the stop must have begun.
        cases = [
            ("stop 1 s after the save, no update before it", 1.0, None, []),
            ("stop while the update running at the save waits for its last call", 2.0, "running", []),
            ("stop 10 s after the save, no update before it", 10.0, None, [promises.UPDATE_AFTER_SAVE]),
            ("stop 10 s after the save, an update at once", 10.0, 0.1, []),
        ]
        for name, stop_after, update_after, expected in cases:
            with self.subTest(name):
                self.setUp()
                self.defs.save("in place", random.Random(1))
                saved = time.monotonic()
                self.check.service_down = lambda since, until: (
                    max(since, saved + stop_after) if until >= saved + stop_after else None)
                records = [(saved + stop_after + 0.5, text) for _, text in sync_lines(0, 0.1, 1)]  # the start's
                if update_after == "running":
                    records = sync_lines(saved - 1.0, 0.1, 1) + records
                    self.syncs.request(saved - 0.5, "late")  # its call runs on past the stop
                    self.ledger.slow_requests += [saved + 2.2, saved + 2.3, saved + 2.4]  # seen before the reckoned end of that call
                elif update_after is not None:
                    records = sync_lines(saved + update_after, 0.1, 1) + records
                records.append((saved + 30, "INFO corvantis::app - later"))
                self.syncs.console(b"".join(line(at, text) for at, text in sorted(records)))
                self.check.judge(now=saved + 30)
                self.assertEqual(self.broken.named(), expected)

    def test_an_update_stamped_just_before_the_save_judges_it_at_once(self):
        # The service's stamps and our clock differ by a few ms: an update stamped before the save
        # took its last step is still its own, and the save must not wait (holding the next
        # definitions fault) until the record of that update is gone.
        self.defs.save("in place", random.Random(1))
        saved = self.defs.changes[-1].begun
        self.syncs.console(b"".join(line(at, text) for at, text in sync_lines(saved - 0.02, 0.1, 1)))
        self.syncs.console(line(saved + 1, "INFO corvantis::app - later"))
        self.check.judge(now=saved + 1)
        self.assertEqual((self.defs.unjudged, self.check.figures["saves followed by an update"]), (0, 1))
        self.assertEqual(self.broken.named(), [])

    def test_an_update_is_due_once_the_one_running_at_the_save_has_ended(self):
        # A watch blind to a save makes no update at all: with a REST fault in force and the PO
        # side's calls slow, a bound over every such call keeps growing while the fault lasts,
        # long enough for a stop or the run's end to come first. The running update's own lines
        # tell its end; after it only the calls the service took up before the next update count.
        # A look-up that never returns excuses only an update whose end no line told.
        cases = [
            # name, the update before the save (start, length, sync seen), the save's update (after the save),
            # a hung look-up, broken
            ("none running, none follows", (-30.0, 1.0, True), None, False, True),
            ("none running, one follows at once", (-30.0, 1.0, True), 0.2, False, False),
            ("one running 20 s more, the next follows it", (-1.0, 21.0, True), 20.5, False, False),
            ("one running 20 s more, none follows", (-1.0, 21.0, True), None, False, True),
            ("one waiting for alarms in flight, nothing told yet", (-1.0, 0.0, False), None, False, False),
            ("one failed to load just before the save, none follows", (-1.0, -0.5, False), None, False, True),
            ("none running, none follows, a look-up hung", (-30.0, 1.0, True), None, True, True),
            ("one whose end nothing told, none follows, a look-up hung", (-1.0, 0.0, False), None, True, False),
        ]
        for name, (before, length, synced), follows, hung, broken in cases:
            with self.subTest(name):
                self.setUp()
                self.troubled = True
                self.check.lookup_hung = lambda since, until: hung
                self.defs.save("in place", random.Random(1))
                saved = time.monotonic()
                self.ledger.slow_requests += [saved + 3.0 * n for n in range(12)]  # a slow PO-side call every 3 s
                if synced:
                    records = sync_lines(saved + before, length)
                elif length < 0:
                    records = [(saved + before, "INFO corvantis::app - Updating zeldefs"),
                               (saved + before - length, "ERROR corvantis::app - Updating zeldefs error: no file")]
                else:
                    records = [(saved + before, "INFO corvantis::app - Updating zeldefs")]
                if follows is not None:
                    records += sync_lines(saved + follows, 0.2, 1)
                records.append((saved + 60, "INFO corvantis::app - later"))
                self.syncs.console(b"".join(line(at, text) for at, text in records))
                self.check.judge(now=saved + 60)
                self.assertEqual(self.broken.named(), [promises.UPDATE_AFTER_SAVE] if broken else [])

    def judged_behind_slow_calls(self, running, slow, next_update):
        """A save; the update running at it, from its start to its error line; PO-side calls a
        fault slowed, as they reached the API; the next update's start: each in seconds from the
        save. The promises its verdict broke."""
        self.setUp()
        self.defs.save("temp and rename", random.Random(1))
        saved = self.defs.changes[-1].begun
        self.ledger.slow_requests += [saved + at for at in slow]
        records = [(saved + running[0], "INFO corvantis::app - Updating zeldefs"),
                   (saved + running[1], "ERROR corvantis::app - Updating zeldefs error: Dns Failed")]
        records += sync_lines(saved + next_update, 0.1, 1) + [(saved + 30, "INFO corvantis::app - later")]
        self.syncs.console(b"".join(line(at, text) for at, text in records))
        self.check.judge(now=saved + 30)
        return self.broken.named()

    def test_alarms_the_service_took_up_after_the_running_update_go_before_the_next(self):
        # Its REST calls run on its one thread: two alarms taken up as an update ends, each held
        # 5 s by a fault, put the next update 10 s off.
        for slow_calls, expected in ((2, []), (0, [promises.UPDATE_AFTER_SAVE])):
            with self.subTest(slow_calls=slow_calls):
                slow = [0.3 + 5.0 * n for n in range(slow_calls)]
                self.assertEqual(self.judged_behind_slow_calls((-1.0, 0.2), slow, 10.2), expected)

    def test_a_slow_call_taken_up_just_before_the_save_goes_before_the_update(self):
        # A CI run broke here: an alarm whose answer came past the time-out reached the platform
        # 1 s before a save and held the service's one thread 4 s past it; the update began 4.6 s
        # after the save, allowed 4.0 s.
        for slow_calls, expected in ((1, []), (0, [promises.UPDATE_AFTER_SAVE])):
            with self.subTest(slow_calls=slow_calls):
                self.assertEqual(self.judged_behind_slow_calls((-3.0, -2.0), [-1.0] * slow_calls, 4.6), expected)

    def test_a_call_of_the_running_update_may_take_its_whole_time_out_without_a_line(self):
        # A list read, or a sync with nothing to write, ends silently: the next update may begin
        # up to 5 s after that call reached the API, however long ago its last line was.
        cases = [("the next begins as that call times out", 4.5, []),
                 ("the next begins 5 s later still", 10.0, [promises.UPDATE_AFTER_SAVE])]
        for name, follows, expected in cases:
            with self.subTest(name):
                self.setUp()
                self.defs.save("temp and rename", random.Random(1))
                saved = self.defs.changes[-1].begun
                self.syncs.console(b"".join(line(at, text) for at, text in sync_lines(saved - 1.0, 0.1, 1)))
                self.syncs.request(saved - 0.5, "ok")  # its list read, answered at once
                records = sync_lines(saved + follows, 0.1, 1) + [(saved + 30, "INFO corvantis::app - later")]
                self.syncs.console(b"".join(line(at, text) for at, text in records))
                self.check.judge(now=saved + 30)
                self.assertEqual(self.broken.named(), expected)

    def test_an_update_that_read_a_large_reply_is_held_only_to_the_bound(self):
        # Its parse and the sync after it may run on long after its last sign of life.
        for large, expected in ((False, [promises.UPDATE_AFTER_SAVE]), (True, [])):
            with self.subTest(large_reply_read=large):
                self.setUp()
                self.troubled = True
                self.check.large_read = lambda since, until: large
                self.defs.save("temp and rename", random.Random(1))
                saved = self.defs.changes[-1].begun
                self.ledger.slow_requests += [saved + 3.0 * n for n in range(12)]
                records = sync_lines(saved - 2.0, 0.1, 1) + [(saved + 40, "INFO corvantis::app - later")]
                self.syncs.console(b"".join(line(at, text) for at, text in records))
                self.check.judge(now=saved + 40)
                self.assertEqual(self.broken.named(), expected)

    def test_a_save_the_service_missed_is_judged_before_a_later_save_can_stand_in_for_it(self):
        # A watch blind to writes in place misses the save; the rename-save after it would make
        # an update that seems to follow both, so the next save waits for the first one's verdict.
        self.defs.await_judgement = lambda: True
        order = []
        first = threading.Thread(target=lambda: (self.defs.fault(SAVED + "in place", random.Random(1), 0),
                                                 order.append("in place judged")))
        second = threading.Thread(target=lambda: (self.defs.fault(SAVED + "temp and rename", random.Random(2), 0),
                                                  order.append("rename judged")))
        first.start()
        time.sleep(0.2)
        second.start()
        time.sleep(0.3)
        self.assertEqual(order, [])  # both held: the first by its verdict, the second by the first
        saved = time.monotonic()
        self.syncs.console(line(saved + 10, "INFO corvantis::app - later"))
        self.check.judge(now=saved + 10)
        first.join(5)
        self.assertEqual(order, ["in place judged"])
        self.assertEqual(self.broken.named(), [promises.UPDATE_AFTER_SAVE])
        deadline = time.monotonic() + 5
        while self.defs.changes[-1].how != SAVED + "temp and rename" and time.monotonic() < deadline:
            time.sleep(0.01)  # the second save, let go by the verdict
        self.syncs.console(b"".join(line(at, text) for at, text in sync_lines(time.monotonic(), 0.1, 1)))
        self.check.judge()
        second.join(5)
        self.assertEqual(order, ["in place judged", "rename judged"])
        self.assertEqual(self.broken.named(), [promises.UPDATE_AFTER_SAVE])

    def test_a_burst_costs_at_most_three_syncs_after_its_last_event(self):
        cases = [
            ("the running update's sync, the waiting one's and one more", 3, False, []),
            ("a queue of syncs", 12, False, [promises.UPDATES_MERGED]),
            ("a queue while the service was stopped and started", 12, True, []),
        ]
        for name, syncs_after, stopped, expected in cases:
            with self.subTest(name):
                self.setUp()
                self.check.service_down = lambda since, until: since if stopped else None
                last = self.defs.changed(time.monotonic() - 0.01, BURST) or self.defs.changes[-1]
                records = []
                for n in range(syncs_after):
                    records += sync_lines(last.done + 0.2 * (n + 1), 0.1, 1)
                records.append((last.done + 0.2 * syncs_after + 5, "INFO corvantis::app - later"))
                self.syncs.console(b"".join(line(at, text) for at, text in records))
                self.check.burst_merged(last, sleep=lambda seconds: self.fail("waited though all was read"))
                self.assertEqual(self.broken.named(), expected)


class DefinitionsFaultTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="chaos-defs-")
        self.addCleanup(shutil.rmtree, folder)
        self.defs = Definitions(os.path.join(folder, "defs"))
        self.defs.save("temp and rename", random.Random(2))
        self.watch = Inotify(self.defs.folder)
        self.addCleanup(self.watch.close)

    def test_each_save_makes_the_events_it_is_meant_to(self):
        # The same-size save must make only a write and its close; the others show the reader sees more.
        cases = [
            (IN_PLACE_SAME_SIZE, {IN_MODIFY, IN_CLOSE_WRITE}, True),
            ("in place", {IN_MODIFY, IN_CLOSE_WRITE}, False),
            ("temp and rename", {IN_MOVED_TO}, False),
        ]
        for style, events, same_file in cases:
            with self.subTest(style):
                before = os.stat(self.defs.path)
                self.watch.events("zeldef.xml")
                self.defs.save(style, random.Random(3))
                seen = {mask & CHANGES for mask, _ in self.watch.events("zeldef.xml")}
                after = os.stat(self.defs.path)
                self.assertEqual(seen, events)
                self.assertEqual((after.st_ino, after.st_size) == (before.st_ino, before.st_size), same_file)
                with open(self.defs.path) as f:
                    self.assertEqual(f.read(), self.defs.text())

    def test_a_burst_alternates_writes_and_time_sets_within_its_second(self):
        self.watch.events("zeldef.xml")
        started = time.monotonic()
        count, took = self.defs.burst(random.Random(4))
        events = [(mask, at) for mask, at in self.watch.events("zeldef.xml") if mask & (IN_CLOSE_WRITE | IN_ATTRIB)]
        kinds = [IN_CLOSE_WRITE if mask & IN_CLOSE_WRITE else IN_ATTRIB for mask, _ in events]
        self.assertTrue(20 <= count <= 100, count)
        self.assertEqual(len(kinds), count)
        self.assertEqual(kinds, [IN_CLOSE_WRITE if (count - 1 - n) % 2 == 0 else IN_ATTRIB for n in range(count)])
        # Paced over its second, not all at once, and not slower than it says.
        self.assertGreater(took, 0.8 * (count - 1) / count)
        self.assertLess(took, 1.5)
        self.assertLess(events[-1][1] - started, 2.0)
        with open(self.defs.path) as f:
            self.assertEqual(f.read(), self.defs.text())
        self.assertEqual([change.how for change in self.defs.take_saves()][-1:], [BURST])


if __name__ == "__main__":
    unittest.main()
