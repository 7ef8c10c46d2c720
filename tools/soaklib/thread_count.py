"""The service's thread count, held to a bound as the run goes.

The bound: the service's own two threads (the main one, which runs the I/O loop, and the one
that waits for signals); one for a blocking job in passing (a definitions file read); one for
the REST API's name look-up, running or left behind by a call that gave up on it (at most one:
a later call waits for it instead of starting another); and one for libcurl's own resolver,
which the service does not use while it hands libcurl the addresses, but a redirect to another
host would. Measured on the final service under this soak: 2 most of the time, 3 at the peak of
a 90 s run of hung look-ups, TLS, resets and large replies (seed 5).
"""

from .proc_status import status_field

THREAD_BOUND = 5


def threads_of(pid):
    """The number of threads of the process, None when it is gone."""
    return status_field(pid, "Threads")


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
