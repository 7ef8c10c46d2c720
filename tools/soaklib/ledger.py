"""What the PO side sent and was told, and what the REST API read, judged as they come in.

A reply may take 5 s for each REST call of the PO side (alarm posts, watchdog kicks, group
restores) begun while it waited, and for the one that may have been running then, plus the time
of the two longest syncs that ran meanwhile: a sync's own calls are its time, so a queue of syncs
breaks the bound. A call that a slow name look-up held never reaches the REST API; while a
look-up fault may have held calls, each ERROR given meanwhile may be such a call, and each is
allowed the look-up's delay (at most its 5 s).
"""

import bisect
import threading
import time
from collections import Counter

from .accounting import QUICK, UNKNOWABLE, alarm_text, judge_alarm, judge_kicks

REST_TIMEOUT = 5.0
SLACK = 1.0  # scheduling on a shared machine
KEEP_REQUESTS = 180.0  # longer than a sender awaits a reply
JUDGE_AFTER = 2.0  # seconds after its reply an alarm is judged: a late re-send shows by then
LINES_LAG = 10.0  # the longest the service's lines may be read late (a stalled console) before a reply is judged
PO_SIDE = (("POST", "/Categories/Alarm"), ("POST", "/Interface/Watchdog"))


class Ledger:
    def __init__(self, promises, names, unseen_wait=lambda since, until: 0.0, syncs=None):
        self.promises = promises
        self.names = names
        # How long a call may have run between the moments unseen by the REST API (a slow name
        # look-up before it connects): such a call is seen only once it reaches the API.
        self.unseen_wait = unseen_wait
        self.syncs = syncs  # updates.Syncs: the syncs the service ran; none, none ran
        self.lock = threading.Lock()
        self.requests = []  # monotonic start of every REST request of the PO side, in order
        self.slow_requests = []  # those a fault kept from being answered at once
        self.errors = []  # when each ERROR was given
        self.awaiting_bound = []  # (message, sent, replied): replies judged once the service's lines are in
        self.carried = {}  # alarm text -> kinds of the requests that carried it
        self.replied = []  # (time of reply, message, reply) not judged yet
        self.kicks = Counter()
        self.watchdog_oks = 0
        self.messages = 0
        self.figures = Counter()

    # --- from the fault server ---

    def request(self, path, method, message, action_kind):
        now = time.monotonic()
        if (method, path) not in PO_SIDE:
            if self.syncs:
                self.syncs.request(now, action_kind)
            return
        with self.lock:
            self.requests.append(now)
            if action_kind not in QUICK:
                self.slow_requests.append(now)
            if path == "/Categories/Alarm":
                self.carried.setdefault(message, []).append(action_kind)
            else:
                self.kicks[action_kind] += 1

    # --- from the PO side ---

    def sent(self):
        with self.lock:
            self.messages += 1

    def reply_bound(self, sent_at, now):
        """How long a reply may take: 5 s for each call of the PO side begun since the message went
        out and for the one that may have been running then, the two longest syncs meanwhile, and
        the calls a slow look-up may have held unseen."""
        with self.lock:
            begun = _between(self.requests, sent_at, now)
        syncs = sum(self.syncs.overlapping(sent_at, now)[:2]) if self.syncs else 0.0
        return REST_TIMEOUT * (begun + 1) + syncs + self.held_unseen(sent_at, now) + SLACK

    def held_unseen(self, since, until):
        """The time calls held by a slow look-up may have taken between the moments: each ERROR
        given meanwhile, the reply's own call, and a sync's first call (whose lines a stalled
        console may have dropped)."""
        wait = min(self.unseen_wait(since, until), REST_TIMEOUT)
        if not wait:
            return 0.0
        with self.lock:
            given = bisect.bisect_left(self.errors, until) - bisect.bisect_left(self.errors, since)  # not its own
            return wait * (given + 2)

    def busy(self, since, until):
        """How long calls of the PO side that a fault made slow, or a look-up held, kept the
        service between the moments."""
        with self.lock:
            slow = _between(self.slow_requests, since, until)
        return REST_TIMEOUT * slow + self.held_unseen(since, until)

    def lines_known(self, moment):
        return self.syncs is None or self.syncs.known_until() >= moment

    def overdue(self, message, sent_at, now):
        """Reports a reply later than its bound; whether it is. The service's lines read late may
        still tell of a sync it waited for: without them a report waits a while longer."""
        bound = self.reply_bound(sent_at, now)
        if now - sent_at <= bound or (not self.lines_known(now - SLACK) and now - sent_at <= bound + LINES_LAG):
            return False
        self.promises.broke(self.names.PROMPT_REPLY, f"{message}: no reply after {now - sent_at:.1f} s (bound {bound:.1f} s)")
        return True

    def answered(self, message, reply, sent_at, now, reported=False):
        with self.lock:
            self.figures[reply] += 1
            if reply == "ERROR":
                self.errors.append(now)
            if message.startswith("[ZEL WD"):
                self.watchdog_oks += reply == "OK"
            else:
                self.replied.append((now, message, reply))
        if not reported:
            if self.lines_known(now):
                self.judge_bound(message, sent_at, now)
            else:
                with self.lock:
                    self.awaiting_bound.append((message, sent_at, now))

    def judge_bound(self, message, sent_at, replied):
        bound = self.reply_bound(sent_at, replied)
        if replied - sent_at > bound:
            self.promises.broke(self.names.PROMPT_REPLY,
                                f"{message}: replied after {replied - sent_at:.1f} s (bound {bound:.1f} s)", replied)

    def judge_bounds(self, now):
        """Judges the replies whose time the service's lines are in for, or that waited long enough."""
        with self.lock:
            waiting, self.awaiting_bound = self.awaiting_bound, []
        for reply in waiting:
            if self.lines_known(reply[2]) or now - reply[2] > LINES_LAG:
                self.judge_bound(*reply)
            else:
                with self.lock:
                    self.awaiting_bound.append(reply)

    # --- judging ---

    def judge(self, final=False):
        now = time.monotonic()
        self.judge_bounds(now + (LINES_LAG + 1 if final else 0))
        with self.lock:
            due = [r for r in self.replied if final or now - r[0] > JUDGE_AFTER]
            self.replied = [r for r in self.replied if not (final or now - r[0] > JUDGE_AFTER)]
            for moments in (self.requests, self.slow_requests, self.errors):
                del moments[:bisect.bisect_left(moments, now - KEEP_REQUESTS)]  # no reply is awaited that long
        for replied_at, message, reply in due:
            with self.lock:
                kinds = self.carried.pop(alarm_text(message), [])
            faults, unknowable = judge_alarm(message, reply, kinds)
            self.figures["unknowable"] += unknowable
            for fault in faults:
                self.promises.broke(self.names.OK_MATCHED, fault, replied_at)
        if final:
            with self.lock:
                faults = judge_kicks(self.watchdog_oks, self.kicks)
                self.figures["unknowable"] += sum(self.kicks[k] for k in UNKNOWABLE)
            for fault in faults:
                self.promises.broke(self.names.OK_MATCHED, fault)


def _between(moments, since, until):
    return bisect.bisect_right(moments, until) - bisect.bisect_left(moments, since)
