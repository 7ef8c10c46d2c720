"""Checks the log file against the console copy of the same records.

Every record goes to the file and to standard output alike, so each whole line of every log
file (the current one, the archive, files rotated or removed meanwhile) must equal a console
line, in the console's order, and every console line must turn up in some file. Files are read
through descriptors kept open, so a file renamed or removed is still read to its end.
Windows are spans of time in which the check cannot hold: a stalled console drops lines
(`console_gaps`), a copytruncate or a full disk loses records (`loss_windows`).
"""

import os
import re
import threading
import time
from collections import deque

# A record's message may span lines (the multi-line diagnostic form); only CR LF ends it.
LINE = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d (ERROR|INFO) \S+ - .*", re.S)
LOG_NAMES = ("corvantis.log", "corvantis1.log.old")
SETTLE = 3.0  # seconds a line may wait for its other copy
LET_GO = 10.0


class Windows:
    def __init__(self, margin):
        self.margin = margin
        self.spans = []
        self.lock = threading.Lock()

    def open(self):
        with self.lock:
            self.spans.append([time.monotonic(), None])
            return self.spans[-1]

    def close(self, span):
        with self.lock:
            span[1] = time.monotonic()

    def add(self, start, end):
        with self.lock:
            self.spans.append([start, end])

    def covers(self, moment):
        with self.lock:
            return any(start - self.margin <= moment <= (end or float("inf")) + self.margin
                       for start, end in self.spans)


class _FileTail:
    def __init__(self, fd, name):
        self.fd = fd
        self.name = name
        self.offset = 0
        self.waiting = deque()  # whole lines not yet matched, with the time they were read
        self.last_seq = -1
        self.grew = time.monotonic()


class LogCheck:
    """Feed it with `console(data)` and `poll()`; `check()` reports through `broke(promise, detail)`."""

    def __init__(self, log_dir, broke, promises):
        self.log_dir = log_dir
        self.broke = broke
        self.promises = promises
        self.lock = threading.RLock()
        self.tails = {}  # inode -> _FileTail
        self.console_partial = b""
        self.console_seq = 0
        self.console_lines = {}  # line -> deque of (seq, time read)
        self.console_gaps = Windows(margin=1.0)
        self.loss_windows = Windows(margin=0.5)
        self.file_lines = 0

    # --- input ---

    def console(self, data):
        with self.lock:
            lines = (self.console_partial + data).split(b"\r\n")
            self.console_partial = lines.pop()
            now = time.monotonic()
            for line in lines:
                self.console_seq += 1
                self.console_lines.setdefault(line, deque()).append((self.console_seq, now))

    def poll(self):
        """Opens every log file not seen yet and reads what was added to each."""
        with self.lock:
            for name in LOG_NAMES:
                try:
                    fd = os.open(os.path.join(self.log_dir, name), os.O_RDONLY | os.O_NONBLOCK)
                except OSError:
                    continue
                inode = os.fstat(fd).st_ino
                if inode in self.tails:
                    os.close(fd)
                else:
                    self.tails[inode] = _FileTail(fd, name)
            for tail in self.tails.values():
                if tail.fd is not None:
                    self._read(tail)
                    self._let_go(tail)

    def _let_go(self, tail):
        """Closes a removed file once nothing has been added to it for a while: its space comes back."""
        if os.fstat(tail.fd).st_nlink == 0 and time.monotonic() - tail.grew > LET_GO:
            os.close(tail.fd)
            tail.fd = None

    def truncated(self, path):
        """Called at once after truncating `path` in place: its next record is at its start."""
        with self.lock:
            inode = os.stat(path).st_ino
            if inode in self.tails:
                self.tails[inode].offset = 0

    def read_copy(self, copy_path, original_path):
        """Reads a copy of `original_path` from where the original was read up to, as its own lines."""
        with self.lock:
            tail = self.tails.get(os.stat(original_path).st_ino)
            with open(copy_path, "rb") as copy:
                copy.seek(tail.offset if tail else 0)
                data = copy.read()
            end = data.rfind(b"\r\n")
            if tail and end >= 0:
                self._lines(tail, data[:end])

    def _read(self, tail):
        """Reads whole records only: the bytes of one not yet ended are read again next time, as a
        record the service takes back after a short write is overwritten by the next one."""
        while True:
            data = os.pread(tail.fd, 1 << 20, tail.offset)
            end = data.rfind(b"\r\n")
            if end < 0:
                return
            tail.offset += end + 2
            tail.grew = time.monotonic()
            self._lines(tail, data[:end])

    def _lines(self, tail, data):
        now = time.monotonic()
        for line in data.split(b"\r\n"):
            self.file_lines += 1
            if not LINE.fullmatch(line):
                self.broke(self.promises.LOG_WHOLE, f"{tail.name}: not a whole record: {line[:160]!r}")
            else:
                tail.waiting.append((line, now))

    # --- checks ---

    def check(self, final=False):
        """Matches what both sides have; reports lines left unmatched for longer than SETTLE."""
        with self.lock:
            now = time.monotonic()
            for tail in self.tails.values():
                while tail.waiting:
                    line, seen = tail.waiting[0]
                    copies = self.console_lines.get(line)
                    if copies:
                        seq, _ = copies.popleft()
                        if not copies:
                            del self.console_lines[line]
                        if seq < tail.last_seq:
                            self.broke(self.promises.LOG_WHOLE, f"{tail.name}: out of order: {line[:160]!r}")
                        tail.last_seq = seq
                    elif final or now - seen > SETTLE:
                        if not self.console_gaps.covers(seen):
                            self.broke(self.promises.LOG_WHOLE, f"{tail.name}: not in the console copy: {line[:160]!r}")
                    else:
                        break
                    tail.waiting.popleft()
            for line, copies in list(self.console_lines.items()):
                while copies and (final or now - copies[0][1] > SETTLE):
                    _, seen = copies.popleft()
                    if not self.loss_windows.covers(seen):
                        self.broke(self.promises.LOG_KEPT, f"record missing from every log file: {line[:160]!r}")
                if not copies:
                    del self.console_lines[line]

    def close(self):
        with self.lock:
            for tail in self.tails.values():
                if tail.fd is not None:
                    os.close(tail.fd)
            self.tails.clear()
