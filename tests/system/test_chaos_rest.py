"""The chaos soak's REST faults: each server action does what it says on the wire, episodes in
force together each take their share, large replies hold the platform's records, a hung name
look-up ends with its episode, and the thread and memory watches name their promises."""

import gzip
import json
import os
import random
import shutil
import socket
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
from fault_server import FaultServer

TOOLS = Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
from soaklib import large_reply, promises, rest_faults, slow_lookup, thread_count  # noqa: E402
from soaklib.slow_lookup import HOST, SlowLookup  # noqa: E402
from test_chaos import Broken, slow_lookup_or_skip  # noqa: E402

MiB = large_reply.MiB


class Wire:
    """One kept connection to the fault server, read byte by byte with the time each part came."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.data = b""

    def close(self):
        self.s.close()

    def send(self, path="/Categories/Alarm", body=b'{"message":"m"}'):
        self.s.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (path.encode(), len(body)) + body)

    def read_until(self, marker):
        while marker not in self.data:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError(self.data)
            self.data += chunk
        before, self.data = self.data.split(marker, 1)
        return before + marker

    def read(self, size):
        while len(self.data) < size:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError(self.data)
            self.data += chunk
        taken, self.data = self.data[:size], self.data[size:]
        return taken

    def rest(self):
        """All that comes until the server closes; the reset, if it reset."""
        try:
            while True:
                chunk = self.s.recv(65536)
                if not chunk:
                    return self.data, None
                self.data += chunk
        except ConnectionResetError as error:
            return self.data, error


def content_length(head):
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            return int(line.split(b":")[1])
    return 0


class Faults:
    """A fault function that also hears when the server found a connection idle."""

    def __init__(self, test):
        self.test = test
        self.seen = []
        self.idle_found = []

    def __call__(self, request):
        self.seen.append(request)
        return self.test.action

    def unasked_sent(self, request):
        self.idle_found.append(request)


class ServerActionTest(unittest.TestCase):
    def setUp(self):
        self.action = "ok"
        self.faults = Faults(self)
        self.server = FaultServer(fault=self.faults)
        self.addCleanup(self.server.close)

    def serve(self, action):
        """A fresh connection whose requests get `action`."""
        self.action = action
        wire = Wire(self.server.port)
        self.addCleanup(wire.close)
        return self.server, wire

    def test_an_unasked_reply_or_a_reset_follows_the_answer_on_the_idle_connection(self):
        for after, delay in ((rest_faults.UNASKED[0], 0.05), (rest_faults.UNASKED[1], 0.15), ("reset", 0.03)):
            with self.subTest(after=after):
                _, wire = self.serve(("idle_then", delay, after, b'{"locations":[]}'))
                wire.send()
                head = wire.read_until(b"\r\n\r\n")
                answered = time.monotonic()
                self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
                self.assertEqual(wire.read(content_length(head)), b'{"locations":[]}')
                unasked, reset = wire.rest()
                waited = time.monotonic() - answered
                self.assertGreaterEqual(waited, delay * 0.9)
                if after == "reset":
                    self.assertIsNotNone(reset)
                    self.assertEqual(unasked, b"")
                else:
                    self.assertIsNone(reset)
                    self.assertEqual(unasked, after)
                self.assertEqual(len(self.faults.idle_found), 1)
                self.faults.idle_found.clear()

    def test_an_unasked_reply_with_the_answer_leaves_a_later_request_unread(self):
        _, wire = self.serve(("idle_then", 0, rest_faults.UNASKED[0]))
        wire.send()
        head = wire.read_until(b"\r\n\r\n")
        self.assertEqual(wire.read(content_length(head)), b'{"ok":true}')
        self.assertEqual(wire.read(len(rest_faults.UNASKED[0])), rest_faults.UNASKED[0])
        wire.send(body=b'{"message":"late"}')  # as a client that does not look before it sends
        self.assertEqual(wire.rest(), (b"", None))  # never answered
        self.assertEqual([(r.body, r.stale) for r in self.faults.seen],
                         [(b'{"message":"m"}', None), (b'{"message":"late"}', rest_faults.UNASKED[0])])
        self.assertEqual(self.faults.idle_found, [])  # sent with the answer: the connection was never idle

    def test_a_connection_that_is_not_idle_gets_no_unasked_reply(self):
        for after in (rest_faults.UNASKED[0], "reset"):
            with self.subTest(after=after):
                _, wire = self.serve(("idle_then", 0.5, after))
                for _ in range(3):  # each request comes well within the idle time asked
                    wire.send()
                    head = wire.read_until(b"\r\n\r\n")
                    self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
                    self.assertEqual(wire.read(content_length(head)), b'{"ok":true}')
                    time.sleep(0.05)
                self.assertEqual(self.faults.idle_found, [])
                self.assertEqual(wire.rest()[0], b"" if after == "reset" else after)
                self.assertEqual(len(self.faults.idle_found), 1)  # idle at last, after the third
                self.faults.idle_found.clear()

    def test_the_body_comes_the_time_asked_after_the_head(self):
        for delay in (0.002, 0.05, 0.3):
            with self.subTest(delay=delay):
                _, wire = self.serve(("body_after", delay, b'{"x":1}'))
                wire.send()
                head = wire.read_until(b"\r\n\r\n")
                came = time.monotonic()
                self.assertEqual(content_length(head), 7)
                self.assertEqual(wire.read(7), b'{"x":1}')
                if delay >= 0.05:  # shorter ones are lost in scheduling
                    self.assertGreaterEqual(time.monotonic() - came, delay * 0.8)
                # The connection is kept: a second request is answered on it.
                wire.send()
                self.assertTrue(wire.read_until(b"\r\n\r\n").startswith(b"HTTP/1.1 200"))

    def test_a_held_answer_comes_whole_after_its_time_with_its_body(self):
        _, wire = self.serve(("held", 0.3, b'{"x":1}'))
        sent = time.monotonic()
        wire.send()
        head = wire.read_until(b"\r\n\r\n")
        self.assertGreaterEqual(time.monotonic() - sent, 0.25)
        self.assertTrue(head.startswith(b"HTTP/1.1 200"))
        self.assertEqual(wire.read(content_length(head)), b'{"x":1}')

    def test_status_lines_and_head_lines_go_out_as_they_stand(self):
        for line in rest_faults.NOT_2XX:
            with self.subTest(line=line):
                _, wire = self.serve(("status_line", line))
                wire.send()
                self.assertEqual(wire.read_until(b"\r\n"), line + b"\r\n")
        for lines in rest_faults.ODD_KEEP_ALIVE:
            with self.subTest(lines=lines):
                _, wire = self.serve(("with_headers", lines, b"[1]"))
                wire.send()
                head = wire.read_until(b"\r\n\r\n")
                self.assertIn(b"\r\n" + lines, head)
                self.assertEqual(wire.read(content_length(head)), b"[1]")

    def test_the_existing_forms_are_unchanged(self):
        _, wire = self.serve(("then", 0.01, b"HTTP/1.1 408 X\r\n\r\n"))
        wire.send()
        head = wire.read_until(b"\r\n\r\n")
        self.assertEqual(wire.read(content_length(head)), b'{"ok":true}')
        self.assertEqual(wire.rest(), (b"HTTP/1.1 408 X\r\n\r\n", None))


class Ledger:
    def __init__(self):
        self.seen = []

    def request(self, path, method, message, action_kind):
        self.seen.append((method, path, action_kind))


class Request:
    def __init__(self, method="POST", path="/Categories/Alarm", body=b'{"message":"m"}', headers=None):
        self.method, self.path, self.body, self.headers = method, path, body, headers or {}


class EpisodeTest(unittest.TestCase):
    def faults(self):
        model = harness.PlatformModel()
        model.locations = [{"custom_id": "12", "name": "Place 12"}]
        ledger = Ledger()
        faults = rest_faults.RestFaults(model, ledger)
        faults.base_url = "http://127.0.0.1:1"
        return faults, model, ledger

    def test_episodes_in_force_together_each_take_requests_and_those_that_took_none_are_told(self):
        faults, _, ledger = self.faults()
        first = faults.start("REST 5xx", 0.5, 0.6, 1)
        second = faults.start("REST status line not 2xx", 1.0, 0.6, 2)
        idle = faults.start("REST odd Keep-Alive", 0.0, 0.1, 3)
        kinds = [faults(Request())[0] for _ in range(200)]
        self.assertGreater(kinds.count("status"), 50)
        self.assertGreater(kinds.count("status_line"), 50)
        self.assertEqual(len(kinds), kinds.count("status") + kinds.count("status_line"))
        self.assertEqual(first.acted + second.acted, 200)
        time.sleep(0.7)
        self.assertEqual(faults(Request()), "ok")  # both are over
        faults.heal()
        self.assertEqual(faults.acted, {"REST 5xx": 1, "REST status line not 2xx": 1})
        self.assertEqual(faults.never_acted, {"REST odd Keep-Alive": 1})
        self.assertEqual(idle.acted, 0)
        self.assertEqual(faults.episodes, [])

    def test_a_later_episode_no_longer_replaces_an_earlier_one(self):
        faults, _, _ = self.faults()
        faults.start("REST 5xx", 1.0, 5, 1)
        faults.start("REST status line not 2xx", 1.0, 0.1, 2)
        self.assertEqual(faults(Request())[0], "status")
        time.sleep(0.2)
        self.assertEqual(faults(Request())[0], "status")  # the earlier one, still in force

    def test_the_platform_stores_what_is_answered_2xx_and_not_a_bad_status_line(self):
        cases = [
            ("REST unasked reply on an idle connection", "idle_then", 1),
            ("REST reset of an idle connection", "idle_then", 1),
            ("REST body a few ms after the head", "body_after", 1),
            ("REST odd Keep-Alive", "with_headers", 1),
            (rest_faults.HELD, "held", 1),  # a stop's held call: answered within the time-out
            ("REST status line not 2xx", "status_line", 0),
        ]
        for fault_kind, action_kind, stored in cases:
            with self.subTest(fault_kind):
                faults, model, ledger = self.faults()
                faults.start(fault_kind, 1.0, 5, 7)
                record = {"custom_id": "20", "name": "Place 20"}
                action = faults(Request("POST", "/Locations", json.dumps(record).encode()))
                self.assertEqual(action[0], action_kind)
                self.assertEqual(model.locations.count(record), stored)
                self.assertEqual(ledger.seen[-1][2], "ok" if stored else "status_line")
                # A read is answered with the platform's records, whatever the fault.
                action = faults(Request("GET", "/Locations", b""))
                if stored:
                    self.assertEqual(json.loads(action[-1])["locations"], model.locations)

    def test_a_request_that_crossed_an_unasked_reply_is_stored_only_if_that_was_a_2xx(self):
        for unasked, stored, counted in ((rest_faults.UNASKED[0], 1, "ok"), (rest_faults.UNASKED[1], 0, "status")):
            with self.subTest(unasked=unasked):
                faults, model, ledger = self.faults()
                faults.start("REST 5xx", 1.0, 5, 1)  # an episode in force decides nothing for it
                record = {"custom_id": "20", "name": "Place 20"}
                request = Request("POST", "/Locations", json.dumps(record).encode())
                request.crossed = unasked
                faults(request)
                self.assertEqual(model.locations.count(record), stored)
                self.assertEqual(ledger.seen, [("POST", "/Locations", counted)])
                self.assertEqual(faults.episodes[0].acted, 0)

    def test_a_request_sent_while_an_unasked_reply_waited_is_not_stored(self):
        faults, model, ledger = self.faults()
        request = Request("POST", "/Locations", json.dumps({"custom_id": "20", "name": "x"}).encode())
        request.stale = rest_faults.UNASKED[0]
        faults(request)
        self.assertEqual((model.locations[-1]["custom_id"], ledger.seen), ("12", [("POST", "/Locations", "status")]))

    def test_a_large_reply_episode_sends_each_shape_to_a_list_read_of_its_own(self):
        faults, model, ledger = self.faults()
        broken = Broken()
        window = large_reply.ReadWindow(os.getpid, broken.broke, promises.LARGE_READ, bound_over=None)
        faults.read_window = window
        sent = []

        def sync(rng):
            self.assertTrue(window.holding())
            for method, path in (("POST", "/Categories/Alarm"), ("GET", "/Categories"), ("GET", "/Locations"),
                                 ("GET", "/Locations")):
                sent.append(faults(Request(method, path, b"" if method == "GET" else b'{"message":"m"}',
                                           {"Accept-Encoding": "deflate, gzip"})))

        faults.resave = sync
        draw = large_reply.draw
        large_reply.draw = lambda rng, shape, accepts_gzip: (shape, MiB)
        self.addCleanup(setattr, large_reply, "draw", draw)
        original = rest_faults.LARGE_REPLY_READ
        rest_faults.LARGE_REPLY_READ = 0.01
        self.addCleanup(setattr, rest_faults, "LARGE_REPLY_READ", original)
        faults.episode(rest_faults.LARGE_REPLY, random.Random(3), 0.1, 3)
        self.assertFalse(window.holding())
        kinds = [action if action == "ok" else action[0] for action in sent]
        # Each sync's first list read only: the second is the platform's own.
        self.assertEqual(kinds, ["ok", "reply", "with_headers", "reply"] * len(large_reply.SHAPES))
        large = [sent[n] for n in range(2, len(sent), 4)]
        gzipped = [body for lines, body in (action[1:] for action in large) if b"Content-Encoding: gzip" in lines]
        self.assertEqual(len(gzipped), 1)
        self.assertEqual(json.loads(gzip.decompress(gzipped[0]))["locations"][-1], model.locations[-1])
        self.assertEqual(faults.acted, {rest_faults.LARGE_REPLY: 1})
        self.assertEqual(len(window.peaks), 1)  # one window for the episode, judged once
        shapes = window.peaks[0][0].split(", ")
        self.assertEqual(sorted(shape.split(" of ")[0] for shape in shapes), sorted(large_reply.SHAPES))

    def outlasting(self, faults, kind):
        """An episode of a 50 ms hold, on a thread of its own, still in force 300 ms later."""
        episode = threading.Thread(target=faults.episode, args=(kind, random.Random(1), 0.05, 1))
        episode.start()
        time.sleep(0.3)
        self.assertTrue(episode.is_alive())
        return episode

    def test_an_idle_fault_lasts_past_its_hold_until_the_server_found_a_few_connections_idle(self):
        # Held back by a sync's calls or the alarms one holds, an idle fault would otherwise end
        # without a connection left idle for it; requests it decided that came too soon do not count.
        faults, _, _ = self.faults()
        kind = "REST reset of an idle connection"
        episode = self.outlasting(faults, kind)
        decided = []
        for _ in range(200):
            request = Request()
            if faults(request)[0] == "idle_then":
                decided.append(request)
            if len(decided) == 2 * rest_faults.IDLE_ACTS:
                break
        time.sleep(0.3)
        self.assertTrue(episode.is_alive())  # none of them found idle yet
        for request in decided[:rest_faults.IDLE_ACTS]:
            faults.unasked_sent(request)
        episode.join(5)
        self.assertFalse(episode.is_alive())
        self.assertEqual(faults.acted, {kind: 1})

    def test_an_episode_lasts_past_its_hold_until_it_decided_a_few_requests(self):
        # One that began while a call was held (the service's calls run on its one thread) saw no
        # request: on a seed whose one late-answer episode never acted, an 8 s time-out was missed.
        faults, _, _ = self.faults()
        kind = "REST answer past the time-out"
        episode = self.outlasting(faults, kind)
        decided = 0
        while decided < rest_faults.ACTS:
            decided += faults(Request())[0] == "late"
        episode.join(5)
        self.assertFalse(episode.is_alive())
        self.assertEqual(faults.acted, {kind: 1})

    def test_an_episode_no_request_came_to_ends_after_the_longest_it_may_last(self):
        faults, _, _ = self.faults()
        with mock.patch.object(rest_faults, "ACT_LONGEST", 0.3):
            started = time.monotonic()
            faults.episode("REST 5xx", random.Random(1), 0.05, 1)
        self.assertLess(time.monotonic() - started, 2)
        self.assertEqual(faults.never_acted, {"REST 5xx": 1})

    def test_a_large_reply_episode_takes_the_size_before_only_once_a_stop_is_over(self):
        # Opened while a stop had the service down, the window had no size before to judge by.
        faults, _, _ = self.faults()
        opened = []
        faults.read_window = types.SimpleNamespace(open=lambda: opened.append(time.monotonic()), close=lambda: None)
        started = time.monotonic()
        faults.paused = lambda: time.monotonic() < started + 0.3
        with mock.patch.object(rest_faults, "LARGE_REPLY_WAIT", 0.05):
            faults.episode(rest_faults.LARGE_REPLY, random.Random(1), 0.05, 1)
        self.assertEqual(len(opened), 1)
        self.assertGreaterEqual(opened[0], started + 0.3)

    def test_the_read_window_stays_open_until_the_update_that_read_the_list_has_ended(self):
        # The update holds the lists it read for its whole sync: closing the window a fixed time
        # after the reply left the rest of that sync to the run's own, smaller bound.
        faults, _, _ = self.faults()
        window = large_reply.ReadWindow(os.getpid, Broken().broke, promises.LARGE_READ, bound_over=None)
        faults.read_window = window
        update_over = threading.Event()
        faults.update_ended = lambda moment: update_over.is_set()
        faults.resave = lambda rng: faults(Request("GET", "/Locations", b""))
        draw = large_reply.draw
        large_reply.draw = lambda rng, shape, accepts_gzip: (shape, MiB)
        self.addCleanup(setattr, large_reply, "draw", draw)
        self.addCleanup(setattr, rest_faults, "LARGE_REPLY_READ", rest_faults.LARGE_REPLY_READ)
        rest_faults.LARGE_REPLY_READ = 0.01
        episode = threading.Thread(target=faults.episode, args=(rest_faults.LARGE_REPLY, random.Random(3), 0.1, 3))
        episode.start()
        time.sleep(0.5)
        self.assertTrue(window.holding())
        self.assertEqual(faults.episodes[0].acted, 1)  # the next shape waits for that update's end
        update_over.set()
        episode.join(5)
        self.assertFalse(window.holding())
        self.assertEqual(len(window.peaks[0][0].split(", ")), len(large_reply.SHAPES))

    def test_a_large_reply_episode_outlasts_its_hold_and_takes_its_read_before_earlier_episodes(self):
        faults, _, _ = self.faults()
        draw = large_reply.draw
        large_reply.draw = lambda rng, shape, accepts_gzip: (shape, MiB)
        self.addCleanup(setattr, large_reply, "draw", draw)
        for name, value in (("LARGE_REPLY_READ", 0.01), ("LARGE_REPLY_WAIT", 1.0)):
            self.addCleanup(setattr, rest_faults, name, getattr(rest_faults, name))
            setattr(rest_faults, name, value)
        faults.start("REST 5xx", 1.0, 5, 1)
        episode = threading.Thread(target=faults.episode, args=(rest_faults.LARGE_REPLY, random.Random(3), 0.05, 3))
        episode.start()
        time.sleep(0.3)  # its sync comes later than its hold
        self.assertEqual(faults(Request("GET", "/Locations", b""))[0], "with_headers")
        time.sleep(0.005)
        self.assertEqual(faults(Request("POST", "/Locations", b"{}"))[0], "status")  # the earlier episode's
        episode.join(5)  # no read comes for the next shape: it gives up
        self.assertFalse(episode.is_alive())
        self.assertEqual(faults.acted, {rest_faults.LARGE_REPLY: 1})

    def test_a_large_reply_episode_without_a_list_read_never_acted(self):
        faults, _, _ = self.faults()
        original = rest_faults.LARGE_REPLY_WAIT
        rest_faults.LARGE_REPLY_WAIT = 0.1
        self.addCleanup(setattr, rest_faults, "LARGE_REPLY_WAIT", original)
        faults.episode(rest_faults.LARGE_REPLY, random.Random(3), 0.05, 3)
        self.assertEqual(faults.never_acted, {rest_faults.LARGE_REPLY: 1})


class LargeReplyTest(unittest.TestCase):
    def test_each_shape_is_its_size_and_ends_in_the_platforms_true_records(self):
        truth = [{"custom_id": "12", "name": "Place 12"}, {"custom_id": "9999", "name": "ZEL PO"}]
        for shape in ("one huge name", "many small records"):
            for locations in (truth, []):
                with self.subTest(shape=shape, locations=len(locations)):
                    data = large_reply.body(shape, 2 * MiB, locations)
                    self.assertLessEqual(abs(len(data) - 2 * MiB), 64)
                    records = json.loads(data)["locations"]
                    self.assertEqual(records[len(records) - len(locations):], locations)
                    filler = records[: len(records) - len(locations)]
                    # The last true record takes the filler's place in what the service compares.
                    self.assertEqual({r["custom_id"] for r in filler},
                                     {locations[-1]["custom_id"] if locations else large_reply.FILLER_ID})
                    self.assertEqual(len(filler) > 1000, shape == "many small records")

    def test_replies_are_48_to_64_mib_now_and_then_past_the_bound_and_gzip_only_when_asked(self):
        rng = random.Random(5)
        for accepts in (True, False):
            drawn = [large_reply.draw(rng, shape, accepts) for shape in large_reply.SHAPES * 100]
            shapes = {shape for shape, _ in drawn}
            self.assertEqual(shapes, set(large_reply.SHAPES if accepts else large_reply.SHAPES[:2]))
            sizes = [size for _, size in drawn]
            self.assertTrue(all(48 * MiB <= size <= large_reply.BODY_BOUND + MiB for size in sizes))
            small = [size for shape, size in drawn if shape == "many small records"]
            self.assertTrue(all(size <= 56 * MiB or size > large_reply.BODY_BOUND for size in small))
            self.assertTrue(20 < sum(size > large_reply.BODY_BOUND for size in sizes) < 120)

    def test_a_gzip_reply_says_so_and_holds_the_body_of_its_size(self):
        truth = [{"custom_id": "12", "name": "Place 12"}]
        for shape in large_reply.SHAPES:
            with self.subTest(shape=shape):
                lines, data = large_reply.reply(shape, 3 * MiB, truth)
                self.assertIn(b"Content-Type: application/json\r\n", lines)
                if shape == "gzip":
                    self.assertIn(b"Content-Encoding: gzip\r\n", lines)
                    self.assertLess(len(data), MiB)
                    data = gzip.decompress(data)
                else:
                    self.assertNotIn(b"Content-Encoding", lines)
                self.assertLessEqual(abs(len(data) - 3 * MiB), 64)
                self.assertEqual(json.loads(data)["locations"][-1], truth[0])


class WatchTest(unittest.TestCase):
    def test_the_thread_count_breaks_its_promise_over_the_bound_once_per_new_peak(self):
        broken = Broken()
        watch = thread_count.ThreadWatch(broken.broke, promises.THREADS, bound=5)
        for count in (3, 5, None, 6, 6, 5, 7, 4):
            watch.judge(count)
        self.assertEqual(broken.items, [(promises.THREADS, "6 threads, bound 5"),
                                        (promises.THREADS, "7 threads, bound 5")])
        self.assertEqual(watch.peak, 7)

    def test_the_thread_count_is_read_from_the_process(self):
        stop = threading.Event()
        extra = [threading.Thread(target=stop.wait) for _ in range(3)]
        before = thread_count.threads_of(os.getpid())
        for thread in extra:
            thread.start()
        try:
            self.assertEqual(thread_count.threads_of(os.getpid()), before + 3)
        finally:
            stop.set()
            for thread in extra:
                thread.join()
        self.assertIsNone(thread_count.threads_of(2**22 + 1))

    def test_the_peak_while_a_reply_is_read_is_held_to_its_bound(self):
        for bound, broke in ((20 * MiB, True), (400 * MiB, False)):
            with self.subTest(bound=bound):
                broken = Broken()
                window = large_reply.ReadWindow(os.getpid, broken.broke, promises.LARGE_READ, bound_over=bound)
                window.open()
                window.open()  # a second episode in the same window
                window.sent("one huge name")
                block = b"\x01" * (60 * MiB)
                del block
                window.close()
                self.assertEqual(broken.items, [])  # the window is open while an episode is
                window.sent("gzip")
                window.close()
                self.assertEqual(broken.named(), [promises.LARGE_READ] if broke else [])
                self.assertEqual([shape for shape, _ in window.peaks], ["one huge name, gzip"])
                self.assertGreater(window.peaks[0][1], 50 * MiB)
        # Closed, the peak starts afresh: the run's own bound goes on from the size now.
        self.assertLess(large_reply.status_field(os.getpid(), "VmHWM"), 200 * MiB)

    def test_a_stop_thrown_into_a_window_judges_what_the_stopped_process_read(self):
        # The window was not judged at all once a stop came into it: seed 2 missed a read without
        # its bound that way. The process started again is not judged in it: its peak counts from
        # its own start.
        pids = [os.getpid()]
        broken = Broken()
        window = large_reply.ReadWindow(lambda: pids[0], broken.broke, promises.LARGE_READ, bound_over=20 * MiB)
        window.open()
        window.sent("one huge name")
        block = b"\x01" * (60 * MiB)
        del block
        window.process_ending()
        self.assertEqual(broken.named(), [promises.LARGE_READ])
        self.assertIn("one huge name", broken.items[0][1])
        child = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)
        self.addCleanup(child.wait)
        self.addCleanup(child.stdin.close)
        pids[0] = child.pid  # started again
        window.sent("gzip")
        window.close()
        self.assertEqual([shape for shape, _ in window.peaks], ["one huge name"])
        self.assertEqual(len(broken.items), 1)
        # Judged, the peak starts afresh, so the run's own bound does not meet the read later.
        self.assertLess(large_reply.status_field(os.getpid(), "VmHWM"), 200 * MiB)


class HungLookupTest(unittest.TestCase):
    def test_a_hung_look_up_waits_for_the_whole_episode_and_ends_with_it(self):
        lookup, env = slow_lookup_or_skip(self)
        episode = threading.Thread(target=lookup.fault, args=(random.Random(1), 0.15, slow_lookup.HUNG))
        episode.start()
        self.addCleanup(episode.join)
        self.assertTrue(harness.wait_until(lambda: os.path.exists(lookup.delay_file)))
        started = time.monotonic()
        finder = subprocess.Popen(["getent", "ahostsv4", HOST], env=env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(finder.stdout.close)
        try:
            self.assertTrue(harness.wait_until(lambda: lookup.hung_count() == 1))
            time.sleep(0.3)
            self.assertIsNone(finder.poll())  # still hung while the episode holds
            out, _ = finder.communicate(timeout=5)
        finally:
            if finder.poll() is None:
                finder.kill()
                finder.wait()
        took = time.monotonic() - started
        self.assertIn("127.0.0.1", out)
        self.assertTrue(0.5 <= took < 4.0, took)  # 4 x 0.15 s after the look-up met the hang
        episode.join()
        self.assertFalse(os.path.exists(lookup.delay_file))
        self.assertEqual(lookup.never_acted, {})

    def test_a_hung_episode_no_look_up_met_is_told(self):
        folder = tempfile.mkdtemp(prefix="chaos-lookup-")
        self.addCleanup(shutil.rmtree, folder)
        lookup = SlowLookup(folder, wanted=False)
        original = slow_lookup.HUNG_WAIT
        slow_lookup.HUNG_WAIT = 0.1
        self.addCleanup(setattr, slow_lookup, "HUNG_WAIT", original)
        lookup.fault(random.Random(1), 0.05, slow_lookup.HUNG)
        self.assertEqual(lookup.never_acted, {slow_lookup.HUNG: 1})
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
