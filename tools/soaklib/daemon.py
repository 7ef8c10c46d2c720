"""Faults an operator, logrotate or the machine inflicts on the running process and its log."""

import fcntl
import os
import shutil
import signal
import stat
import struct
import subprocess
import termios
import threading
import time

import harness

from . import logcheck

LOG = "corvantis.log"
ARCHIVE = "corvantis1.log.old"
PAUSE_WITHIN = 60.0  # the longest a fault waits for a start after a thrown stop
ROLL_WAIT = 45.0  # seconds a blocked roll-over or a size limit waits for the log to reach it
NEAR_LIMIT = 200_000  # bytes short of its limit below which a blocked roll-over brings the log near it
MET_ROOM = 1024  # bytes under a size limit at which the log has met it: the next record may not fit
F_SETPIPE_SZ = 1031
F_GETPIPE_SZ = 1032


class Daemon:
    def __init__(self, process, log_dir, log_check, console_reader, small_disk):
        self.process = process
        self.small_disk = small_disk
        self.log_dir = log_dir
        self.log_check = log_check
        self.console_reader = console_reader
        self.lock = threading.Lock()  # faults on the log file, one at a time
        self.paused = lambda: False  # whether faults wait to begin (the service is being started again)

    def follow(self, process, console_reader):
        """The process started again after a stop, and the reader of its standard output."""
        self.process, self.console_reader = process, console_reader

    def _path(self, name=LOG):
        return os.path.join(self.log_dir, name)

    def fault(self, name, rng, hold):
        # A fault meant for the running service waits out a start after a thrown stop: the
        # process it would meet is gone, or not yet the one the run follows.
        harness.wait_until(lambda: not self.paused(), PAUSE_WITHIN, 0.05)
        if name == "daemon SIGHUP":
            self.process.send_signal(signal.SIGHUP)
        elif name == "daemon SIGUSR1":
            self.process.send_signal(signal.SIGUSR1)
        elif name == "daemon stdout stalled":
            gap = self.log_check.console_gaps.open()
            self.console_reader.pause(hold)
            self.log_check.console_gaps.close(gap)
        elif name == "daemon file size limit":
            self._size_limit(rng, hold)
        elif name == "daemon roll-over blocked":
            self._block_roll_over(hold)
        else:
            with self.lock:
                self.log_check.poll()
                if name == "daemon logrotate create":
                    self._rotate_create()
                elif name == "daemon logrotate copytruncate":
                    self._copytruncate()
                elif name == "daemon log folder removed":
                    moved = self.log_check.moved_windows.open()
                    shutil.rmtree(self.log_dir, ignore_errors=True)
                    self.log_check.poll()  # looked at while the move is excused, however late the next look
                    self.log_check.moved_windows.close(moved)
                elif name == "daemon log file system full":
                    self._fill(hold)

    def _rotate_create(self):
        """mv corvantis.log corvantis.log.1, then SIGHUP; the old .1 goes (its lines were read)."""
        if os.path.exists(self._path()):
            moved = self.log_check.moved_windows.open()
            os.replace(self._path(), self._path(LOG + ".1"))
            self.log_check.poll()  # looked at while the move is excused, however late the next look
            self.log_check.moved_windows.close(moved)
        self.process.send_signal(signal.SIGHUP)

    def _copytruncate(self):
        """cp corvantis.log, then truncate it: lines written in between are lost, and only those."""
        if not os.path.exists(self._path()):
            return
        window = self.log_check.loss_windows.open()
        copy = os.path.join(os.path.dirname(self.log_dir), "copytruncate.tmp")
        shutil.copyfile(self._path(), copy)
        os.truncate(self._path(), 0)
        self.log_check.loss_windows.close(window)
        self.log_check.read_copy(copy, self._path())
        self.log_check.truncated(self._path())
        os.unlink(copy)

    def _size_limit(self, rng, hold):
        """A file size limit a little over the log file's size, kept until the records meet it and a
        while longer: records that do not fit are lost (and must be taken back whole), and the
        process must live on. No other fault moves the log meanwhile: a fresh file under a limit
        set over an old one's size would never meet it."""
        with self.lock:
            pid = self.process.pid
            before = soft_file_size_limit(pid)
            window = self.log_check.loss_windows.open()
            try:
                self._limit_until_met(pid, rng)
                time.sleep(hold)
            finally:
                if self.process.pid == pid and self.process.poll() is None:  # else stopped meanwhile
                    set_soft_file_size_limit(pid, before)
                time.sleep(0.5)  # the next record finds room again
                self.log_check.loss_windows.close(window)

    def _limit_until_met(self, pid, rng):
        """Waits (ROLL_WAIT at most) until the log is within a record of the limit: traffic held up
        by another fault may leave it short for a while, and a roll-over meanwhile begins a fresh
        file, over whose size the limit is set again."""
        deadline = time.monotonic() + ROLL_WAIT
        limit = last = None
        while time.monotonic() < deadline and self.process.pid == pid and self.process.poll() is None:
            size = self._size()
            if limit is None or size < last:
                limit = size + rng.randint(1000, 100_000)
                set_soft_file_size_limit(pid, limit)
            elif size >= limit - MET_ROOM:
                return
            last = size
            time.sleep(0.05)

    def _block_roll_over(self, hold):
        """A non-empty folder at the archive's name until the log has passed its limit and a while
        longer: the failed roll-over must be told once, and done once the folder is gone. No other
        fault moves the log meanwhile, or it might never reach its limit."""
        archive = self._path(ARCHIVE)
        with self.lock:
            self.log_check.poll()  # the archive there now is read to its end through its descriptor
            window = self.log_check.roll_blocked.open()
            if os.path.isfile(archive):
                os.unlink(archive)
            os.makedirs(os.path.join(archive, "kept"), exist_ok=True)
            try:
                if self._size() < logcheck.SIZE_LIMIT - NEAR_LIMIT:
                    self._reopen_near_limit()
                deadline = time.monotonic() + ROLL_WAIT
                while time.monotonic() < deadline and self._size() <= logcheck.SIZE_LIMIT:
                    time.sleep(0.2)
                time.sleep(hold)
            finally:
                shutil.rmtree(archive, ignore_errors=True)
                self.log_check.roll_blocked.close(window)

    def _reopen_near_limit(self):
        """Puts in the log's place a file of its owner and mode that begins with a hole a little short
        of the limit (the log check skips it; the old file is read to its end through its
        descriptor). The service opens it on SIGHUP, and its next records meet the limit in
        seconds, where its traffic would take a minute or more."""
        log = self._path()
        try:
            old = os.stat(log)
        except FileNotFoundError:
            return
        moved = self.log_check.moved_windows.open()
        try:
            start = logcheck.SIZE_LIMIT - NEAR_LIMIT // 10
            made = self._path(LOG + ".new")  # a name no look opens, so none reads the hole
            descriptor = os.open(made, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, stat.S_IMODE(old.st_mode))
            try:
                os.fchown(descriptor, old.st_uid, old.st_gid)
                os.ftruncate(descriptor, start)
            finally:
                os.close(descriptor)
            self.log_check.begins_at(made, start)
            os.replace(made, log)
            self.process.send_signal(signal.SIGHUP)
            self.log_check.poll()  # looked at while the move is excused, however late the next look
        finally:
            self.log_check.moved_windows.close(moved)

    def _size(self):
        try:
            return os.stat(self._path()).st_size
        except OSError:
            return 0

    def _fill(self, hold):
        """Fills the log file system for a while; records written then may be lost."""
        window = self.log_check.loss_windows.open()
        self.small_disk.fill()
        time.sleep(hold)
        self.small_disk.free()
        time.sleep(0.5)  # the next record finds room again
        self.log_check.loss_windows.close(window)


def ending(status):
    return f"died by signal {-status}" if status < 0 else f"exited with status {status}"


def exit_told(service):
    """How the process ended, with the last line it wrote to standard error (its reason, if any)."""
    status = service.process.returncode
    try:
        last = [line for line in service.stderr().splitlines() if line.strip()][-1:]
    except OSError:
        last = []
    return ending(status) + (f"; standard error ends: {last[0][:300]}" if last else "")


def soft_file_size_limit(pid):
    """The process's soft limit of file size, as prlimit takes it ("unlimited" or bytes)."""
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max file size"):
                return line.split()[3]
    raise OSError(f"no file size limit in /proc/{pid}/limits")


def set_soft_file_size_limit(pid, limit):
    """Run as the process's owner, who may change its soft limit up to the hard one (root may not
    touch another user's limits without CAP_SYS_RESOURCE, which a container may lack)."""
    subprocess.run(["prlimit", "--pid", str(pid), f"--fsize={limit}:"], user=os.stat(f"/proc/{pid}").st_uid,
                   check=True, capture_output=True, timeout=10)


FAULTS = (
    "daemon SIGHUP",
    "daemon SIGUSR1",
    "daemon logrotate create",
    "daemon logrotate copytruncate",
    "daemon log folder removed",
    "daemon stdout stalled",
    "daemon file size limit",
    "daemon roll-over blocked",
)
SMALL_DISK = "daemon log file system full"


class ConsoleReader(threading.Thread):
    """Reads the service's standard output into the log check; can stop reading for a while.

    The service drops console lines rather than wait when the pipe is full, so every moment the
    reader finds the pipe (nearly) full is a gap in the console copy, stalled on purpose or not.
    """

    PIPE_SIZE = 1 << 20

    def __init__(self, pipe, log_check, copy=None):
        super().__init__(daemon=True)
        self.fd = pipe.fileno()
        self.log_check = log_check
        self.copy = copy  # a file that gets every byte read, when given
        self.resume = threading.Event()
        self.resume.set()
        try:
            self.capacity = fcntl.fcntl(self.fd, F_SETPIPE_SZ, self.PIPE_SIZE)
        except OSError:
            self.capacity = fcntl.fcntl(self.fd, F_GETPIPE_SZ)

    def pause(self, seconds):
        self.resume.clear()
        time.sleep(seconds)
        self.resume.set()

    def run(self):
        last_read = time.monotonic()
        while True:
            self.resume.wait()
            queued = struct.unpack("i", fcntl.ioctl(self.fd, termios.FIONREAD, b"\0\0\0\0"))[0]
            if queued >= self.capacity - 4096:
                self.log_check.console_gaps.add(last_read, time.monotonic())
            data = os.read(self.fd, 1 << 20)
            last_read = time.monotonic()
            if not data:
                return
            if self.copy:
                self.copy.write(data)
            self.log_check.console(data)
