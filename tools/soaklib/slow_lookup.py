"""A slow name look-up of the REST API's host, by a library preloaded into the service: while a
fault holds, every look-up of the host waits as long as the fault says, then finds loopback."""

import os
import shutil
import subprocess
import threading
import time
from collections import Counter

import harness

HOST = "rest.chaos.invalid"
FAULT = "REST slow name look-up"
HUNG = "REST name look-up that never returns"
FAULTS = (FAULT, HUNG)
HANG = "hang"  # in the delay file: look-ups wait until the file says otherwise
HUNG_WAIT = 62.0  # the resolver keeps a name a minute: by then a look-up comes
HUNG_HOLDS = 6.0  # the service's 5 s time-out, and scheduling

SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Whether the delay file says that look-ups hang: they then wait until it no longer does. */
static int hangs(const char* path) {
    char word[8] = {0};
    FILE* file = path ? fopen(path, "r") : NULL;
    if (!file) return 0;
    int hung = fscanf(file, "%7s", word) == 1 && strcmp(word, "@HANG@") == 0;
    fclose(file);
    return hung;
}

/* The REST API's host is loopback, found after the delay its file holds (none without a file). */
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
    int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
        (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
    if (node == NULL || strcmp(node, "@HOST@") != 0) return real(node, service, hints, res);
    double delay = 0;
    const char* path = getenv("CHAOS_LOOKUP_DELAY");
    if (hangs(path)) {
        /* Told to the soak, which holds the episode until a look-up met it. */
        const char* seen = getenv("CHAOS_LOOKUP_HUNG");
        FILE* mark = seen ? fopen(seen, "a") : NULL;
        if (mark) {
            fputc('h', mark);
            fclose(mark);
        }
    }
    while (hangs(path)) {
        struct timespec step = {0, 20 * 1000 * 1000};
        nanosleep(&step, NULL);
    }
    FILE* file = path ? fopen(path, "r") : NULL;
    if (file) {
        if (fscanf(file, "%lf", &delay) != 1) delay = 0;
        fclose(file);
    }
    if (delay > 0) {
        struct timespec wait = {(time_t)delay, (long)((delay - (double)(time_t)delay) * 1e9)};
        nanosleep(&wait, NULL);
    }
    return real("127.0.0.1", service, hints, res);
}
"""


class SlowLookup:
    def __init__(self, folder, wanted=True):
        self.library = os.path.join(folder, "slow-lookup.so")
        self.delay_file = os.path.join(folder, "lookup-delay")
        self.hung_file = os.path.join(folder, "lookup-hung")  # a byte for each look-up that met a hang
        self.episodes = []  # (start, end or None, delay), monotonic
        self.never_acted = Counter()  # hung episodes that no look-up met
        self.why = self._build(folder) if wanted else "left out (--no-slow-lookup)"
        if self.why is None:
            with open(self.hung_file, "w"):
                pass
            os.chmod(self.hung_file, 0o666)  # the service may run as another user

    def _build(self, folder):
        if harness.built_with_sanitizers():
            return "a preloaded library does not mix with the sanitizers' runtime"
        compiler = shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            return "no C compiler to build the preloaded look-up"
        source = os.path.join(folder, "slow-lookup.c")
        with open(source, "w") as f:
            f.write(SOURCE.replace("@HOST@", HOST).replace("@HANG@", HANG))
        built = subprocess.run([compiler, "-shared", "-fPIC", "-o", self.library, source, "-ldl"],
                               capture_output=True, text=True)
        return None if built.returncode == 0 else f"the preloaded look-up does not build: {built.stderr.strip()}"

    def possible(self):
        return self.why is None

    def why_not(self):
        return self.why

    def env(self):
        if not self.possible():
            return {}
        return {"LD_PRELOAD": self.library, "CHAOS_LOOKUP_DELAY": self.delay_file, "CHAOS_LOOKUP_HUNG": self.hung_file}

    def host(self):
        return HOST if self.possible() else "127.0.0.1"

    def fault(self, rng, hold, kind=FAULT):
        """Look-ups slower than the service's 5 s time-out or a little under it, or (HUNG) that
        do not end while the episode lasts, far past every time-out. The resolver keeps a name
        for a minute, so the fault holds long enough to meet a fresh look-up now and then."""
        delay = rng.uniform(6.0, 9.0) if rng.random() < 0.5 else rng.uniform(1.0, 3.0)
        if kind == HUNG:
            delay = HUNG_HOLDS  # a call gives up on a hung look-up after its own time-out
        # Episodes overlap: each writes a file of its own, and the last renamed over sets the delay.
        temp = f"{self.delay_file}.{threading.get_ident()}.tmp"
        with open(temp, "w") as f:
            f.write(f"{HANG}\n" if kind == HUNG else f"{delay:.3f}\n")
        episode = [time.monotonic(), None, delay]
        self.episodes.append(episode)
        try:
            os.rename(temp, self.delay_file)
            if kind == HUNG:
                self._hang(hold)
            else:
                time.sleep(hold * 5)
        finally:
            # An episode left open would excuse slow replies for the rest of the run.
            self.heal()
            episode[1] = time.monotonic()

    def hung_count(self):
        try:
            return os.path.getsize(self.hung_file)
        except OSError:
            return 0

    def _hang(self, hold):
        """Holds until a look-up met the hang (a name is kept for a minute, so a look-up may come
        only that long after the episode began), then 4 x `hold` seconds more: up to 24 s, time
        for the calls that follow to meet the hung look-up, each within its own 5 s."""
        met = self.hung_count()
        deadline = time.monotonic() + HUNG_WAIT
        while self.hung_count() == met and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.hung_count() == met:
            self.never_acted[HUNG] += 1
        else:
            time.sleep(hold * 4)

    def unseen_wait(self, since, until):
        """The longest look-up that may have held a call between the two moments: a call is seen
        by the REST API only after its look-up, which may have begun before the first moment."""
        return max((delay for start, end, delay in list(self.episodes)
                    if start <= until and (end is None or end + delay >= since)), default=0.0)

    def heal(self):
        try:
            os.unlink(self.delay_file)
        except FileNotFoundError:
            pass
