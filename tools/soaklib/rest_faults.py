"""The fault REST API's brain: a platform that keeps locations and categories, and episodes of
faults that hit a share of the requests while they last. Episodes overlap: each one in force
draws for every request in turn, the earliest first, and the first that hits decides it (a
large reply's episode first: it asked for the list read it takes)."""

import json
import random
import threading
import time
from collections import Counter

import harness

from . import large_reply
from .accounting import kind
from .daemon import PAUSE_WITHIN

LATE = 5.5  # past the service's 5 s time-out
LARGE_REPLY = "REST GET /Locations of 48-64 MiB"
LARGE_REPLY_READ = 6.0  # seconds after the reply went out within which the service has read it (5 s time-out)
# The update that read it holds the lists for its whole sync, which a busy machine may stretch.
LARGE_REPLY_UPDATE_ENDS = 60.0
LARGE_REPLY_WAIT = 20.0  # the longest a large-reply episode waits for the sync it asked for to read the list

# A reset discards what the client has not read yet: sooner after an answer than the service reads
# it on a busy machine (3 ms was, over TLS), it takes the answer with it, and the service's ERROR
# is then true although the platform acted.
IDLE_RESET_AFTER = 0.05
UNASKED = (b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
           b"HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
NOT_2XX = (b"HTTP/1.1  500 Internal Server Error",
           b"HTTP/2 65736 Nope",
           b"HTTP/1.1 %d Big" % (10 ** 19 + 7),
           b"HTTP/1.1 099 Low",
           b"HTTP/1.1 600 High")
ODD_KEEP_ALIVE = (b"Keep-Alive: timeout=0\r\n",
                  b"Keep-Alive: timeout=99999999999999999999999\r\n",
                  b"Keep-Alive: timeout=-5, max=100\r\n",
                  b"Keep-Alive: timeout=soon\r\n",
                  b"Keep-Alive: timeout=1, max=100\r\nKeep-Alive: max=5\r\n",
                  b"Keep-Alive: timeout=600\r\nKeep-Alive: timeout=0\r\n")

# Fault kind -> the fault server's action for one request.
ACTIONS = {
    "REST 5xx": lambda rng, url: ("status", rng.choice((500, 502, 503, 504))),
    "REST reset before reading": lambda rng, url: "reset_unread",
    "REST reset after reading": lambda rng, url: "reset_after_read",
    "REST answer past the time-out": lambda rng, url: ("late", LATE),
    "REST head without body": lambda rng, url: "body_later",
    "REST 3xx keeping the method": lambda rng, url: ("redirect", rng.choice((307, 308)), url),
    "REST 3xx changing the method": lambda rng, url: ("redirect", rng.choice((301, 302, 303)), url),
    # One in four comes with the answer, on a connection that was never idle: libcurl drops it as excess.
    # Two in three a 201: one the client takes for its answer breaks a promise, a 408 an ERROR that is true.
    "REST unasked reply on an idle connection": lambda rng, url: ("idle_then", 0 if rng.random() < 0.25 else
                                                                  rng.uniform(0.01, 0.2),
                                                                  rng.choice((UNASKED[0], UNASKED[0], UNASKED[1]))),
    "REST reset of an idle connection": lambda rng, url: ("idle_then", rng.uniform(IDLE_RESET_AFTER, 0.3), "reset"),
    "REST body a few ms after the head": lambda rng, url: ("body_after", rng.uniform(0.001, 0.05)),
    "REST status line not 2xx": lambda rng, url: ("status_line", rng.choice(NOT_2XX)),
    "REST odd Keep-Alive": lambda rng, url: ("with_headers", rng.choice(ODD_KEEP_ALIVE), None),
    LARGE_REPLY: None,  # made in place: it needs the platform's records
}
# Episodes other parts of the run start for their own ends, never dealt as faults of their own.
HELD = "REST answer held within the time-out"
HELD_FOR = (2.5, 4.0)  # seconds: a stop meets the call waiting, and its answer still comes in time
OWN_ACTIONS = {HELD: lambda rng, url: ("held", rng.uniform(*HELD_FOR))}
# Faults of a kept connection left idle, which the run's steady traffic would never leave so.
IDLE_FAULTS = ("REST unasked reply on an idle connection", "REST reset of an idle connection")
# An episode lasts past its hold until it has acted a few times, ACT_LONGEST in all at most: the
# service makes its REST calls on its one thread, so one that begins while a call is held (by a
# late answer, or a look-up that never returns) may otherwise end before a request comes.
ACTS = 2  # requests it decided
IDLE_ACTS = 4  # idle connections the server spoke on or reset, for an idle fault
ACT_LONGEST = 20.0  # seconds
APPLIED = ("ok", "late", "held", "reset_after_read", "body_later", "idle_then", "body_after", "with_headers")  # the platform acted
# What the ledger counts these as: each is answered 2xx with the whole reply in time.
ANSWERED_2XX = ("idle_then", "body_after", "with_headers", "held")
REDIRECTED_MARK = "?moved"


class Episode:
    def __init__(self, fault_kind, share, seed, seconds, only=None):
        self.kind = fault_kind
        self.share = share
        self.only = only  # the requests it may decide (a predicate), or None for all
        self.rng = random.Random(seed)
        self.end = time.monotonic() + seconds
        self.acted = 0  # requests it decided
        self.decided_at = None  # when it decided the last one
        self.unasked = 0  # unasked replies and resets the server sent on connections it left idle
        self.next_shape = None  # a large-reply episode: the shape the next list read gets


class RestFaults:
    def __init__(self, model, ledger, read_window=None, resave=None, update_ended=lambda moment: True):
        self.model = model
        self.ledger = ledger
        self.base_url = None
        self.read_window = read_window  # large_reply.ReadWindow, or None: no memory watch
        self.resave = resave  # saves the definitions, so that a sync reads the platform's lists
        self.update_ended = update_ended  # (moment) -> whether the update running then has ended, as its lines tell
        self.lock = threading.Lock()
        self.episodes = []  # in force, oldest first
        self.acted = Counter()  # fault kind -> episodes that decided at least one request
        self.never_acted = Counter()  # fault kind -> episodes over without deciding any
        self.large_sent = []  # when each large reply went out
        self.paused = lambda: False  # whether a stop has the service down

    def start(self, fault_kind, share, seconds, seed, only=None):
        episode = Episode(fault_kind, 1.0 if fault_kind == LARGE_REPLY else share, seed, seconds, only)
        with self.lock:
            self.episodes.append(episode)
        return episode

    def stop(self, episode):
        with self.lock:
            if episode in self.episodes:
                self.episodes.remove(episode)
                self._count(episode)

    def episode(self, fault_kind, rng, hold, seed):
        """One episode from start to end, on the caller's thread."""
        # A large-reply episode lasts until its syncs have read their lists, an idle fault until the
        # server found a connection idle a few times (a sync's calls, or alarms held by one, leave
        # none idle), any other until it decided a few requests; each ends itself.
        if fault_kind == LARGE_REPLY:
            lasts = len(large_reply.SHAPES) * (max(hold, LARGE_REPLY_WAIT) + LARGE_REPLY_READ + LARGE_REPLY_UPDATE_ENDS)
        else:
            lasts = max(hold, ACT_LONGEST)
        # Idle faults act on few requests however many they decide: only those after a pause.
        share = rng.uniform(0.5, 1.0) if fault_kind in IDLE_FAULTS else rng.uniform(0.05, 0.5)
        episode = self.start(fault_kind, share, lasts, seed)
        if fault_kind != LARGE_REPLY:
            time.sleep(hold)
            while not acted_enough(episode) and time.monotonic() < episode.end:
                time.sleep(0.05)
            self.stop(episode)
            return
        # Its window takes the size before from the running service: not while a stop has it down.
        harness.wait_until(lambda: not self.paused(), PAUSE_WITHIN, 0.05)
        if self.read_window:
            self.read_window.open()
        try:
            # Every shape in turn, each to a list read of its own: what one more copy of the body
            # costs depends on the shape.
            for shape in rng.sample(large_reply.SHAPES, len(large_reply.SHAPES)):
                sent = episode.acted
                with self.lock:
                    episode.next_shape = shape
                if self.resave:
                    self.resave(rng)
                waited = time.monotonic() + max(hold, LARGE_REPLY_WAIT)
                while episode.acted == sent and time.monotonic() < waited:
                    time.sleep(0.05)
                if episode.acted == sent:
                    break  # no sync came to read it
                time.sleep(LARGE_REPLY_READ)
                # Its memory is the read's until the update that read it has ended.
                ends = time.monotonic() + LARGE_REPLY_UPDATE_ENDS
                while not self.update_ended(episode.decided_at) and time.monotonic() < ends:
                    time.sleep(0.1)
            self.stop(episode)
        finally:
            if self.read_window:
                self.read_window.close()

    def heal(self):
        with self.lock:
            for episode in self.episodes:
                self._count(episode)
            self.episodes = []

    def _count(self, episode):
        (self.acted if episode.acted else self.never_acted)[episode.kind] += 1

    def large_sent_between(self, since, until):
        with self.lock:
            return any(since <= sent <= until for sent in self.large_sent)

    def unasked_sent(self, request):
        """The server spoke on (or reset) the idle connection of a request an episode decided."""
        with self.lock:
            episode = getattr(request, "episode", None)
            if episode:
                episode.unasked += 1

    def __call__(self, request):
        path = request.path.split("?")[0]
        crossed = getattr(request, "crossed", None)
        with self.lock:
            if getattr(request, "stale", None):
                action = ("status", 0)  # sent on a connection where an unasked reply waited: never read
            elif crossed:
                # It crossed an unasked reply on the wire, which the service takes for its answer:
                # the platform stored it if that was a 2xx.
                action = "ok" if crossed.split(b" ")[1].startswith(b"2") else ("status", 0)
                if action == "ok":
                    self.model.answer(request.method, path, request.body)
            else:
                action = self._fault(request, path)
                if kind(action) in APPLIED:
                    reply = self.model.answer(request.method, path, request.body)
                    if reply is not None:
                        action = _with_body(action, json.dumps(reply).encode())
        message = None
        if path == "/Categories/Alarm":
            try:
                message = json.loads(request.body)["message"]
            except (ValueError, KeyError, TypeError):
                message = request.body.decode(errors="replace")
        counted = kind(action)
        self.ledger.request(path, request.method, message, "ok" if counted in ("reply",) + ANSWERED_2XX else counted)
        return action

    def _fault(self, request, path):
        if REDIRECTED_MARK in request.path:
            return "ok"
        now = time.monotonic()
        # A large reply's episode asked for its list read: no other decides that one.
        for episode in sorted(self.episodes, key=lambda e: e.kind != LARGE_REPLY):
            if now > episode.end:
                self.episodes.remove(episode)
                self._count(episode)
                continue
            if episode.kind == LARGE_REPLY:
                if request.method != "GET" or path != "/Locations" or episode.next_shape is None:
                    continue
                shape, size = large_reply.draw(episode.rng, episode.next_shape,
                                               "gzip" in request.headers.get("Accept-Encoding", ""))
                episode.next_shape = None
                episode.decided_at = now
                self.large_sent.append(now)
                lines, body = large_reply.reply(shape, size, self.model.locations)
                if self.read_window:
                    self.read_window.sent(f"{shape} of {size / large_reply.MiB:.1f} MiB")
                episode.acted += 1
                return ("with_headers", lines, body)
            if episode.only and not episode.only(request):
                continue
            if episode.rng.random() >= episode.share:
                continue
            episode.acted += 1
            request.episode = episode
            act = ACTIONS.get(episode.kind) or OWN_ACTIONS[episode.kind]
            return act(episode.rng, self.base_url + request.path + REDIRECTED_MARK)
        return "ok"


def acted_enough(episode):
    return episode.unasked >= IDLE_ACTS if episode.kind in IDLE_FAULTS else episode.acted >= ACTS


def _with_body(action, body):
    """The action with the platform's reply as its body, for those that answer 2xx."""
    if action == "ok":
        return ("reply", body)
    if kind(action) == "idle_then" and len(action) == 3:
        return action + (body,)
    if kind(action) == "body_after" and len(action) == 2:
        return action + (body,)
    if kind(action) == "held" and len(action) == 2:
        return action + (body,)
    if kind(action) == "with_headers" and action[2] is None:
        return ("with_headers", action[1], body)
    return action
