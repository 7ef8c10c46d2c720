"""The promises a chaos run checks, and the record of those it saw broken."""

import sys
import threading
import time

OK_MATCHED = "every OK matched by exactly one delivery, every ERROR by none"
PROMPT_REPLY = "no reply slower than 5 s plus the REST calls queued before it"
ALIVE = "the process alive"
RESIDENT = "resident size bounded"
SYNC_EQUAL = "a last edit's sync leaves the platform equal to the file"
LOG_WHOLE = "every line of the log file whole and in order, equal to a line of the console copy"
LOG_KEPT = "no record lost except inside a copytruncate window"
PROMPT_STOP = "a final SIGTERM ends it with status 0 within 1 s"

SHOWN = 3  # breaks of one promise printed one by one; later ones are only counted


class Promises:
    """Collects broken promises, printing each with the seed and the run's time as it is found."""

    def __init__(self, seed, out=sys.stdout, during=lambda moment: ""):
        self.seed = seed
        self.out = out
        self.during = during  # the faults at work at a moment (monotonic), as text
        self.started = time.monotonic()
        self.lock = threading.Lock()
        self.broken = []  # (seconds into the run, promise, detail)

    def elapsed(self):
        return time.monotonic() - self.started

    def broke(self, promise, detail, moment=None):
        """`moment`: when the fault showed, if earlier than now (monotonic)."""
        with self.lock:
            self.broken.append((self.elapsed(), promise, detail))
            if sum(1 for b in self.broken if b[1] == promise) <= SHOWN:
                during = self.during(moment or time.monotonic())
                print(f"chaos: broken at {self.broken[-1][0]:.1f} s, seed {self.seed}: {promise}: {detail}"
                      + (f" (during: {during})" if during else ""), file=self.out, flush=True)

    def first(self):
        with self.lock:
            return self.broken[0] if self.broken else None

    def tally(self):
        """How often each promise broke, in the order they first broke."""
        with self.lock:
            counts = {}
            for _, promise, _ in self.broken:
                counts[promise] = counts.get(promise, 0) + 1
            return counts

    def count(self):
        with self.lock:
            return len(self.broken)
