"""The promises a chaos run checks, and the record of those it saw broken."""

import sys
import threading
import time

OK_MATCHED = "every OK matched by exactly one delivery, every ERROR by none"
PROMPT_REPLY = "no reply slower than two syncs plus 5 s per REST call of the PO side queued before it"
ALIVE = "the process alive"
RESIDENT = "resident size bounded"
SYNC_EQUAL = "a sync that told of no failure leaves the platform equal to the file"
LOG_WHOLE = "every line of the log file whole and in order, equal to a line of the console copy"
LOG_KEPT = "no record lost except inside a copytruncate window"
PROMPT_STOP = "a final SIGTERM ends it with status 0 within 1 s"
TOLD_TRULY = "no error line that the faults cannot explain"
LOG_SIZE = "the log file within its size limit plus one record, the archive present after a roll-over"
STDERR_EXPLAINED = "standard error gets only lines the faults explain, a few per episode"
STOP_TRUE = "a stop with a PO write on the wire answers it truly and ends within 6 s with status 0"
EARLY_SIGNAL = "a SIGHUP in the first 100 ms of a run leaves it running, a SIGTERM ends it with status 0"
THREADS = "the thread count within its bound"
LARGE_READ = "peak resident size while a large reply is read under its resident size before plus 128 MiB"
UPDATE_AFTER_SAVE = "an update begins within seconds of every save"
UPDATES_MERGED = "at most three syncs begin after a burst's last event"

SHOWN = 3  # breaks of one promise printed one by one; later ones are only counted


class Promises:
    """Collects broken promises, printing each with the seed and the run's time as it is found."""

    def __init__(self, seed, out=sys.stdout, during=lambda moment: ""):
        self.seed = seed
        self.out = out
        self.during = during  # the faults at work at a moment (monotonic), as text
        self.started = time.monotonic()
        self.lock = threading.Lock()
        self.first_broken = None  # (seconds into the run, promise, detail)
        self.counts = {}  # promise -> times broken, in the order they first broke

    def elapsed(self):
        return time.monotonic() - self.started

    def broke(self, promise, detail, moment=None):
        """`moment`: when the fault showed, if earlier than now (monotonic)."""
        with self.lock:
            at = self.elapsed()
            self.first_broken = self.first_broken or (at, promise, detail)
            self.counts[promise] = self.counts.get(promise, 0) + 1
            if self.counts[promise] <= SHOWN:
                during = self.during(moment or time.monotonic())
                print(f"chaos: broken at {at:.1f} s, seed {self.seed}: {promise}: {detail}"
                      + (f" (during: {during})" if during else ""), file=self.out, flush=True)

    def first(self):
        with self.lock:
            return self.first_broken

    def tally(self):
        """How often each promise broke, in the order they first broke."""
        with self.lock:
            return dict(self.counts)

    def count(self):
        with self.lock:
            return sum(self.counts.values())
