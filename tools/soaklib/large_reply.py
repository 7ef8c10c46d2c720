"""GET /Locations replies of 48-64 MiB, and the watch on the service's memory while it reads one.

A reply holds the platform's true records last and its filler carries the id of the last of
them, so that the records the service compares with its file are the true ones (a later record
of the same id wins) and the sync that follows writes nothing for the filler. (A filler of an id
no file holds is deleted by the sync, which then holds the huge name in its plan as well.)
"""

import gzip
import json
import threading

from .proc_status import status_field

MiB = 1024 * 1024
BODY_BOUND = 64 * MiB  # the REST link reads no reply body larger than this
# While one reply is read the service may hold its block of the body bound and as much again
# in what it makes of it: the records, a name copied out.
READ_OVER_IDLE = 2 * BODY_BOUND
FILLER_ID = "4000000001"  # when the platform holds no records: a number no definitions file of the run holds
SHAPES = ("one huge name", "many small records", "gzip")


def body(shape, size, locations):
    """A JSON reply of `size` bytes (before any compression) ending in the true `locations`."""
    tail = b"".join(b"," + json.dumps(location).encode() for location in locations) + b"]}"
    head = b'{"locations":['
    filler_id = (locations[-1]["custom_id"] if locations else FILLER_ID).encode()
    if shape == "many small records":
        record = b'{"custom_id":"%s","name":"x"},' % filler_id
        count = max(1, (size - len(head) - len(tail)) // len(record))
        filler = record * count
        filler = filler[:-1]  # the last comma comes with the tail, or goes when the tail is empty
    else:
        wrap = b'{"custom_id":"%s","name":"' % filler_id
        filler = wrap + b"N" * max(1, size - len(head) - len(tail) - len(wrap) - 2) + b'"}'
    return head + filler + (tail if locations else b"]}")


# From 48 MiB on, one more copy of the body passes the bound in every shape. Many small records
# stop at 56 MiB: the window holds the sync that plans with them too, which cost the service
# +121 MiB at 56.5 MiB (the read alone: +93 MiB at 60 MiB), so near 64 MiB they alone would pass.
SMALLEST = 48 * MiB
LARGEST = {"many small records": 56 * MiB}


def draw(rng, shape, accepts_gzip):
    """The shape and size of one large reply: gzip only when the service asks for it, and now
    and then one past the bound, which the service must refuse."""
    if shape == "gzip" and not accepts_gzip:
        shape = "one huge name"
    if rng.random() < 0.2:
        return shape, BODY_BOUND + rng.randint(1, MiB)
    return shape, rng.randint(SMALLEST, LARGEST.get(shape, BODY_BOUND))


def reply(shape, size, locations):
    """The head lines and the body of one large reply."""
    data = body("one huge name" if shape == "gzip" else shape, size, locations)
    lines = b"Content-Type: application/json\r\n"
    if shape == "gzip":
        data = gzip.compress(data, compresslevel=1)
        lines += b"Content-Encoding: gzip\r\n"
    return lines, data


def reset_peak(pid):
    """Starts the process's peak resident size afresh from its present size."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


class ReadWindow:
    """The time a large reply may be read in: its peak resident size is held to the resident
    size before it plus READ_OVER_IDLE; outside, the run's own resident bound holds. Windows of
    episodes that overlap make one window. A stop thrown into a window judges what the stopped
    process read; the process started again is not judged in it (its peak counts from its own
    start: on one clean run +127.9 MiB for a 64 MiB gzip reply, at the bound)."""

    def __init__(self, pid_of, broke, promise, bound_over=READ_OVER_IDLE):
        self.pid_of = pid_of  # the service's pid now
        self.broke = broke
        self.promise = promise
        self.bound_over = bound_over  # None: not held (a sanitizer build)
        self.lock = threading.Lock()
        self.open_count = 0
        self.idle = None  # the size before, or None: not known (no window judged)
        self.pid = None  # the process the size before was taken of
        self.shapes = []  # the replies sent to the process judged next
        self.peaks = []  # (shapes, peak above idle) of each part of a window judged

    def holding(self):
        with self.lock:
            return self.open_count > 0

    def open(self):
        with self.lock:
            self.open_count += 1
            if self.open_count > 1:
                return
            self.pid = self.pid_of()
            self.idle = status_field(self.pid, "VmRSS")
            reset_peak(self.pid)

    def sent(self, shape):
        with self.lock:
            self.shapes.append(shape)

    def process_ending(self):
        """Called just before a stop of the service: what it read so far is judged."""
        with self.lock:
            if self.open_count > 0:
                self._judge()
                self.pid = None

    def close(self):
        with self.lock:
            self.open_count -= 1
            if self.open_count == 0:
                self._judge()

    def _judge(self):
        """The peak since the window opened against the size before it; the run's own bound goes on
        from the size now."""
        pid = self.pid_of()
        peak = status_field(pid, "VmHWM")
        shapes, self.shapes = self.shapes, []
        if pid != self.pid:  # started after a stop came into the window
            reset_peak(pid)
            return
        if peak is None or self.idle is None:
            return
        above = peak - self.idle
        if shapes:
            self.peaks.append((", ".join(shapes), above))
        if shapes and self.bound_over is not None and above > self.bound_over:
            self.broke(self.promise, f"{peak / MiB:.1f} MiB resident at its peak while reading "
                       f"{', '.join(shapes)}: {above / MiB:.1f} MiB above the {self.idle / MiB:.1f} MiB before, "
                       f"bound {self.bound_over // MiB} MiB above")
        reset_peak(pid)
