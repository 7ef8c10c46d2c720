"""Faults an operator, logrotate or the machine inflicts on the running process and its log."""

import fcntl
import os
import shutil
import signal
import struct
import termios
import threading
import time

LOG = "corvantis.log"
F_SETPIPE_SZ = 1031
F_GETPIPE_SZ = 1032


class Daemon:
    def __init__(self, process, log_dir, log_check, console_reader, small_disk):
        self.process = process
        self.small_disk = small_disk
        self.log_dir = log_dir
        self.log_check = log_check
        self.console_reader = console_reader
        self.lock = threading.Lock()

    def _path(self, name=LOG):
        return os.path.join(self.log_dir, name)

    def fault(self, name, rng, hold):
        if name == "daemon SIGHUP":
            self.process.send_signal(signal.SIGHUP)
        elif name == "daemon SIGUSR1":
            self.process.send_signal(signal.SIGUSR1)
        elif name == "daemon stdout stalled":
            gap = self.log_check.console_gaps.open()
            self.console_reader.pause(hold)
            self.log_check.console_gaps.close(gap)
        else:
            with self.lock:
                self.log_check.poll()
                if name == "daemon logrotate create":
                    self._rotate_create()
                elif name == "daemon logrotate copytruncate":
                    self._copytruncate()
                elif name == "daemon log folder removed":
                    shutil.rmtree(self.log_dir, ignore_errors=True)
                elif name == "daemon log file system full":
                    self._fill(hold)

    def _rotate_create(self):
        """mv corvantis.log corvantis.log.1, then SIGHUP; the old .1 goes (its lines were read)."""
        if os.path.exists(self._path()):
            os.replace(self._path(), self._path(LOG + ".1"))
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

    def _fill(self, hold):
        """Fills the log file system for a while; records written then may be lost."""
        window = self.log_check.loss_windows.open()
        self.small_disk.fill()
        time.sleep(hold)
        self.small_disk.free()
        time.sleep(0.5)  # the next record finds room again
        self.log_check.loss_windows.close(window)


FAULTS = (
    "daemon SIGHUP",
    "daemon SIGUSR1",
    "daemon logrotate create",
    "daemon logrotate copytruncate",
    "daemon log folder removed",
    "daemon stdout stalled",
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
