"""What the PO side sent and was told, and what the REST API read, judged as they come in."""

import bisect
import threading
import time
from collections import Counter

from .accounting import UNKNOWABLE, alarm_text, judge_alarm, judge_kicks

REST_TIMEOUT = 5.0
SLACK = 1.0  # scheduling on a shared machine
KEEP_REQUESTS = 180.0  # longer than a sender awaits a reply
JUDGE_AFTER = 2.0  # seconds after its reply an alarm is judged: a late re-send shows by then


class Ledger:
    def __init__(self, promises, names, unseen_wait=lambda since, until: 0.0):
        self.promises = promises
        self.names = names
        # How long a call may have run between the moments unseen by the REST API (a slow name
        # look-up before it connects): such a call is seen only once it reaches the API.
        self.unseen_wait = unseen_wait
        self.lock = threading.Lock()
        self.requests = []  # monotonic start of every REST request, in order
        self.carried = {}  # alarm text -> kinds of the requests that carried it
        self.replied = []  # (time of reply, message, reply) not judged yet
        self.kicks = Counter()
        self.watchdog_oks = 0
        self.messages = 0
        self.figures = Counter()

    # --- from the fault server ---

    def request(self, path, method, message, action_kind):
        with self.lock:
            self.requests.append(time.monotonic())
            if method == "POST" and path == "/Categories/Alarm":
                self.carried.setdefault(message, []).append(action_kind)
            elif method == "POST" and path == "/Interface/Watchdog":
                self.kicks[action_kind] += 1

    # --- from the PO side ---

    def sent(self):
        with self.lock:
            self.messages += 1

    def reply_bound(self, sent_at, now):
        """How long a reply may take: 5 s for each REST call begun since the message went out,
        and for the one that may have been running then, and for one still unseen."""
        with self.lock:
            begun = len(self.requests) - bisect.bisect_left(self.requests, sent_at)
        return REST_TIMEOUT * (begun + 1) + SLACK + min(self.unseen_wait(sent_at, now), REST_TIMEOUT)

    def overdue(self, message, sent_at, now):
        """Reports a reply later than its bound; whether it is."""
        bound = self.reply_bound(sent_at, now)
        if now - sent_at <= bound:
            return False
        self.promises.broke(self.names.PROMPT_REPLY, f"{message}: no reply after {now - sent_at:.1f} s (bound {bound:.1f} s)")
        return True

    def answered(self, message, reply, sent_at, now, reported=False):
        if not reported:
            self.overdue(message, sent_at, now)
        with self.lock:
            self.figures[reply] += 1
            if message.startswith("[ZEL WD"):
                self.watchdog_oks += reply == "OK"
            else:
                self.replied.append((now, message, reply))

    # --- judging ---

    def judge(self, final=False):
        now = time.monotonic()
        with self.lock:
            due = [r for r in self.replied if final or now - r[0] > JUDGE_AFTER]
            self.replied = [r for r in self.replied if not (final or now - r[0] > JUDGE_AFTER)]
            cut = bisect.bisect_left(self.requests, now - KEEP_REQUESTS)
            del self.requests[:cut]  # no reply is awaited that long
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
