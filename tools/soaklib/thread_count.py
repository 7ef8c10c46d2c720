"""The service's thread count, held to a bound as the run goes.

The bound, measured on the service under this soak (see docs/reliability.md): its own threads
(the main one, which runs the I/O loop, and one that writes the console copy), the name look-up's
thread while it runs and at most one look-up left behind by a call that gave up on it, the
resolver's own thread (glibc's getaddrinfo on a thread of libcurl's when the host is an address)
and libcurl's: THREAD_BOUND allows each of them once and one more in passing.
"""

THREAD_BOUND = 8


def threads_of(pid):
    """The number of threads of the process, None when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


class ThreadWatch:
    """Reports the first look that finds more threads than the bound, and then each new peak."""

    def __init__(self, broke, promise, bound=THREAD_BOUND):
        self.broke = broke
        self.promise = promise
        self.bound = bound
        self.peak = 0

    def look(self, pid):
        self.judge(threads_of(pid))

    def judge(self, count):
        if count is None:
            return
        if count > self.bound and count > self.peak:
            self.broke(self.promise, f"{count} threads, bound {self.bound}")
        self.peak = max(self.peak, count)
