"""Checks the log file against the console copy of the same records.

Every record goes to the file and to standard output alike, so each whole line of every log
file (the current one, the archive, files rotated or removed meanwhile) must equal a console
line, in the console's order, and every console line must turn up in some file. Files are read
through descriptors kept open, so a file renamed or removed is still read to its end.
Windows are spans of time in which the check cannot hold: a stalled console drops lines
(`console_gaps`), a copytruncate or a full disk loses records (`loss_windows`).

At every look the log file is within its size limit plus one record (except while a roll-over is
kept from happening, and for the minute the service waits before it tries again), and a file
that left the log's name without a fault moving it is the archive now.
"""

import os
from datetime import datetime
import re
import stat
import threading
import time
from collections import Counter, deque

# A record's message may span lines (the multi-line diagnostic form); only CR LF ends it.
LINE = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d (ERROR|INFO) \S+ - .*", re.S)
LOG_NAMES = ("corvantis.log", "corvantis1.log.old")
SIZE_LIMIT = 10_000_000
ROLL_RETRY = 60.0  # seconds the service waits after a failed roll-over before it tries again
NOTE_ROOM = 1024  # a note of the logging's own (records lost) may go before the record that crosses the limit
# The logging's own notes (records lost, a failed roll-over) bear the time of the record they come
# with: the file has a roll-over's note after that record, the console before it.
LOGGING_NOTE = re.compile(rb"^\S+ ERROR corvantis::logging - ")
DROPPED_NOTE = re.compile(rb"^\S+ ERROR corvantis::logging - Standard output was blocked: \d+ log lines dropped$")
# Error lines no fault of a run can cause. Nothing keeps a definitions folder from being watched,
# so a lost watch is always a folder taken away and must be told as one.
UNEXPLAINED = re.compile(rb"^\S+ ERROR corvantis::app - Lost the watch of zeldefs: "
                         rb"(?!the folder '[^']*' is gone; watching for it to come back$)")
SETTLE = 3.0  # seconds a console line may wait for its copy in a file
AHEAD = 1.0  # seconds of records the console must have read past a file line that it lacks
LET_GO = 10.0


def stamp(line):
    """A record's time stamp as (date, seconds into the day), to compare records by."""
    date, time_of_day = line[:10], line[11:].split(b" ", 1)[0]
    clock = re.split(rb"[+-]", time_of_day, maxsplit=1)[0]
    hours, minutes, seconds = clock.split(b":")
    return date, int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def shown(line):
    return repr(line) if len(line) <= 200 else f"{line[:140]!r} ... {line[-50:]!r}"


def written(line):
    """When a record was written, on the monotonic clock, from its own time stamp."""
    match = re.match(rb"([^ .+]+)(\.\d+)?([+-]\d\d:\d\d) ", line)
    if not match:
        return None
    fraction = (match.group(2) or b".0")[:7]
    moment = datetime.fromisoformat((match.group(1) + fraction + match.group(3)).decode())
    return time.monotonic() - (time.time() - moment.timestamp())


class Windows:
    def __init__(self, margin, after=None):
        self.margin = margin
        self.after = margin if after is None else after  # how long a span still counts once it closed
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
            return any(start - self.margin <= moment <= (end or float("inf")) + self.after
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
        self.console_newest = (b"", 0.0)  # the stamp of the last whole console record
        self.console_gaps = Windows(margin=1.0)
        self.loss_windows = Windows(margin=0.5)
        self.roll_blocked = Windows(margin=0.5, after=ROLL_RETRY + 3.0)
        self.moved_windows = Windows(margin=1.0)  # a fault renames or removes the log file itself
        self.longest = 0  # the longest record read from a file, with its CR LF
        self.looked_at = None  # (inode, size) of the log file at the last look
        self.roll_overs = 0  # seen: the log file found at the archive's name
        self.file_lines = 0
        self.unmatched = Counter()  # lines waiting in some file's queue

    # --- input ---

    def console(self, data):
        with self.lock:
            lines = (self.console_partial + data).split(b"\r\n")
            self.console_partial = lines.pop()
            now = time.monotonic()
            for line in lines:
                if DROPPED_NOTE.search(line):
                    # The console's own note of lines it dropped while blocked; the file lost none.
                    self.console_gaps.add(now - SETTLE, now)
                    continue
                if UNEXPLAINED.search(line):
                    self.broke(self.promises.TOLD_TRULY, shown(line))
                self.console_seq += 1
                self.console_lines.setdefault(line, deque()).append((self.console_seq, now))
            for line in reversed(lines):
                if LINE.fullmatch(line):
                    self.console_newest = max(self.console_newest, stamp(line))
                    break

    def poll(self):
        """Opens every log file not seen yet and reads what was added to each."""
        with self.lock:
            for name in LOG_NAMES:
                try:
                    fd = os.open(os.path.join(self.log_dir, name), os.O_RDONLY | os.O_NONBLOCK)
                except OSError:
                    continue
                status = os.fstat(fd)
                inode = status.st_ino
                if inode in self.tails or not stat.S_ISREG(status.st_mode):  # a folder in its place, say
                    os.close(fd)
                else:
                    self.tails[inode] = _FileTail(fd, name)
            for inode, tail in list(self.tails.items()):
                self._read(tail)
                self._let_go(inode, tail)
            self._look_at_size()

    def _look_at_size(self):
        now = time.monotonic()
        log, archive = (self._identity(name) for name in LOG_NAMES)
        if self.looked_at and (log is None or log[0] != self.looked_at[0]):
            if archive and archive[0] == self.looked_at[0]:
                self.roll_overs += 1
            elif not self.moved_windows.covers(now) and not self._elsewhere(self.looked_at[0]):
                self.broke(self.promises.LOG_SIZE, f"{LOG_NAMES[0]} left its name, yet {LOG_NAMES[1]} is not that "
                           f"file ({'missing' if archive is None else 'another one'})")
        bound = SIZE_LIMIT + self.longest + NOTE_ROOM
        if log and log[1] > bound and not self.roll_blocked.covers(now):
            if not (self.looked_at and self.looked_at[0] == log[0] and self.looked_at[1] > bound):
                self.broke(self.promises.LOG_SIZE, f"{LOG_NAMES[0]} holds {log[1]} bytes: past {SIZE_LIMIT} plus "
                           f"its longest record ({self.longest} bytes)")
        self.looked_at = log

    def _elsewhere(self, inode):
        """Whether the file is in the log folder under a name the service never gives it: moved
        there by another hand (logrotate's create, say)."""
        try:
            with os.scandir(self.log_dir) as entries:
                return any(entry.inode() == inode for entry in entries if entry.name not in LOG_NAMES)
        except OSError:
            return False

    def _identity(self, name):
        """(inode, size) of a regular file at that name of the log folder, or None."""
        try:
            status = os.stat(os.path.join(self.log_dir, name))
        except OSError:
            return None
        return (status.st_ino, status.st_size) if stat.S_ISREG(status.st_mode) else None

    def _let_go(self, inode, tail):
        """Forgets a removed file once it is read and nothing has been added to it for a while: its
        space comes back, and its inode number may be given to a new log file."""
        if os.fstat(tail.fd).st_nlink == 0 and time.monotonic() - tail.grew > LET_GO and not tail.waiting:
            os.close(tail.fd)
            del self.tails[inode]

    def truncated(self, path):
        """Called at once after truncating `path` in place: its next record is at its start."""
        with self.lock:
            inode = os.stat(path).st_ino
            if inode in self.tails:
                self.tails[inode].offset = 0

    def begins_at(self, path, offset):
        """A file a fault is about to put at the log's name, whose records begin at `offset`."""
        with self.lock:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            tail = _FileTail(fd, LOG_NAMES[0])
            tail.offset = offset
            self.tails[os.fstat(fd).st_ino] = tail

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
                self.broke(self.promises.LOG_WHOLE, f"{tail.name}: not a whole record: {shown(line)}", written(line))
            else:
                tail.waiting.append((line, now))
                self.unmatched[line] += 1
                self.longest = max(self.longest, len(line) + 2)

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
                        if LOGGING_NOTE.match(line):
                            pass  # told beside its record, on either side of it
                        elif seq < tail.last_seq:
                            self.broke(self.promises.LOG_WHOLE, f"{tail.name}: out of order: {shown(line)}")
                        else:
                            tail.last_seq = seq
                    elif final or self._console_past(line):
                        if not self.console_gaps.covers(written(line) or seen):
                            self.broke(self.promises.LOG_WHOLE, f"{tail.name}: not in the console copy: {shown(line)}",
                                       written(line))
                    else:
                        break
                    tail.waiting.popleft()
                    self.unmatched[line] -= 1
                    if not self.unmatched[line]:
                        del self.unmatched[line]
            for line, copies in list(self.console_lines.items()):
                if line in self.unmatched:
                    continue  # its file copy waits behind a line the console lacks
                while copies and (final or now - copies[0][1] > SETTLE):
                    _, seen = copies.popleft()
                    if not self.loss_windows.covers(written(line) or seen):
                        self.broke(self.promises.LOG_KEPT, f"record missing from every log file: {shown(line)}",
                                   written(line))
                if not copies:
                    del self.console_lines[line]

    def _console_past(self, line):
        """Whether the console has read records well after this one, so it will not bring it any more."""
        date, seconds = stamp(line)
        newest_date, newest_seconds = self.console_newest
        return newest_date > date or (newest_date == date and newest_seconds > seconds + AHEAD)

    def close(self):
        with self.lock:
            for tail in self.tails.values():
                os.close(tail.fd)
            self.tails.clear()


# What each fault may make the service say on standard error, where the log file cannot take it.
TOLD_ON_STANDARD_ERROR = {
    "daemon log file system full": re.compile(rb"No space left on device"),
    "daemon file size limit": re.compile(rb"File too large"),
    "daemon roll-over blocked": re.compile(rb"failed to roll .*: Is a directory"),
    "daemon log folder removed": re.compile(rb"No such file or directory"),
}
FEW = 3  # lines one episode may explain: told once, and once more by a process started again meanwhile
TOLD_MARGIN = 1.0  # seconds a line may be read before or after the episode that explains it


class StandardErrorCheck:
    """Reads the service's standard error (a file) as the run goes: each line must be one that a
    fault at work explains, and one episode explains only a few, so a failure told per record
    breaks the promise. `spans` are the run's [fault kind, start, end or None] under `lock`."""

    def __init__(self, path, broke, promises, spans, lock):
        self.path, self.broke, self.promises, self.spans, self.lock = path, broke, promises, spans, lock
        self.offset = 0
        self.partial = b""
        self.last_read = time.monotonic()
        self.told = Counter()  # id of the span -> lines it explained
        self.reading = threading.Lock()
        self.lines = 0

    def restarted(self, start):
        """Reads the stopped process's last lines, then `start()`s the next one, whose file is made anew."""
        with self.reading:
            self._poll()
            start()
            self.offset = 0
            self.partial = b""

    def poll(self):
        with self.reading:
            self._poll()

    def _poll(self):
        now = time.monotonic()
        try:
            with open(self.path, "rb") as stream:
                stream.seek(self.offset)
                data = stream.read()
        except OSError:
            return
        self.offset += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        for line in lines:
            self.judge(line, self.last_read, now)
        self.last_read = now

    def judge(self, line, since, until):
        """One line read between two moments (monotonic)."""
        self.lines += 1
        text = re.sub(rb"^<\d>", b"", line)  # the journal's priority, when standard error is its stream
        with self.lock:
            at_work = [span for span in self.spans
                       if span[1] - TOLD_MARGIN <= until and since <= (span[2] or float("inf")) + TOLD_MARGIN]
        for span in at_work:
            told = TOLD_ON_STANDARD_ERROR.get(span[0])
            if told and text.startswith(b"corvantis log: ") and told.search(text):
                self.told[id(span)] += 1
                if self.told[id(span)] == FEW + 1:
                    self.broke(self.promises.STDERR_EXPLAINED, f"more than {FEW} lines in one episode of "
                               f"{span[0]}, the last: {shown(line)}", until)
                return
        self.broke(self.promises.STDERR_EXPLAINED, f"no fault at work explains {shown(line)}", until)
