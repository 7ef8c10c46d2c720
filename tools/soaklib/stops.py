"""Stops thrown at the running service while a PO write is on the wire, each followed by a start
on the same folder and port, and short runs of their own that meet a signal while the libraries'
initialisers run, within 100 ms."""

import itertools
import queue
import shutil
import signal
import socket
import subprocess
import threading
import time
from collections import Counter

import harness

from . import po
from .accounting import DELIVERED, alarm_text, judge_alarm
from .daemon import ending, exit_told

INITIALISERS_HELD = 0.1  # seconds after the preloaded initialiser's mark within which the signal comes
# It holds the start longer, for the tool's own lateness on a busy machine; a signal that still
# came after the hold met no initialiser, and its run is tried again.
HOLD_SLACK_MS = 200
EARLY_TRIES = 3
STOP_WITHIN = 6.0  # an alarm on the wire may take its 5 s
CARRIED_WAIT = 8.0  # seconds REST calls are held for the stop to meet one
STOP_AFTER = (0.05, 1.5)  # seconds after the held call reached the API: its answer is still to come
START_WITHIN = 20.0
VERDICTS_WAIT = 20.0  # seconds a thrown stop waits for the saves before it to be judged
THROWN = ("daemon stop during traffic", "daemon stop during a REST call")
EARLY = ("daemon SIGHUP at start", "daemon SIGTERM at start")
FAULTS = THROWN + EARLY


INITIALISER = r"""
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* Runs among the libraries' initialisers, after the loader and before main: marks the moment in a
   file, holds the start there for a while, as slow initialisers on a busy machine do, and marks
   the end of the hold in a second file. */
static void touch(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

__attribute__((constructor)) static void chaos_initialiser(void) {
    const char *mark = getenv("CHAOS_INITIALISER_MARK");
    const char *held = getenv("CHAOS_INITIALISER_HELD_MARK");
    const char *hold = getenv("CHAOS_INITIALISER_HOLD_MS");
    if (!mark || !held || !hold) return;
    touch(mark);
    long ms = atol(hold);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {}
    touch(held);
}
"""


class InitialiserWait:
    """A library preloaded into a side run: built once, on first use, with the machine's C compiler."""

    def __init__(self, top):
        self.top = top
        self.library = None
        self.lock = threading.Lock()

    def env(self, mark, held):
        with self.lock:
            if self.library is None:
                self._build()
        return {"LD_PRELOAD": self.library, "CHAOS_INITIALISER_MARK": str(mark),
                "CHAOS_INITIALISER_HELD_MARK": str(held),
                "CHAOS_INITIALISER_HOLD_MS": str(int(INITIALISERS_HELD * 1000) + HOLD_SLACK_MS)}

    def _build(self):
        source = self.top / "initialiser.c"
        source.write_text(INITIALISER)
        compiler = shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            raise OSError("no C compiler to build the preloaded initialiser")
        library = self.top / "initialiser.so"
        subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source)], check=True,
                       capture_output=True, timeout=60)
        self.library = str(library)


def judge_stop(message, reply, kinds, status, took):
    """What went wrong with a thrown stop: the probe's reply (None when the connection ended without
    one) against the kinds of the requests that carried it, and how the process ended."""
    wrong = []
    if reply is None:
        if any(k in DELIVERED for k in kinds):
            wrong.append(f"{message}: stored by the platform, yet the connection ended without an answer")
    else:
        wrong += judge_alarm(message, reply, kinds)[0]
    if status is None:
        wrong.append(f"still running {STOP_WITHIN:.0f} s after SIGTERM")
    elif status != 0 or took > STOP_WITHIN:
        wrong.append(f"ended with {f'signal {-status}' if status < 0 else f'status {status}'} after {took:.2f} s")
    return wrong


class Stops:
    """`hold_calls(seconds, seed, text)` holds the answer to the alarm of that text, still within
    the service's time-out, so that the platform stores the alarm a stop meets (held too, the
    steady traffic's calls would queue before it and keep it off the wire); `restart()` starts the
    service again and lets the run's readers follow it."""

    def __init__(self, service, ledger, messages, broke, names, hold_calls, restart, top):
        self.service, self.ledger, self.messages = service, ledger, messages
        self.broke, self.names, self.hold_calls, self.restart, self.top = broke, names, hold_calls, restart, top
        self.throwing = threading.Event()  # the process is down on purpose
        self.before_stop = lambda: None  # told just before a stop is thrown
        self.verdicts = lambda: None  # waits (VERDICTS_WAIT at most) for the saves made so far to be judged
        self.down = []  # [from SIGTERM, to the start again done (None meanwhile)], in order
        self.lock = threading.Lock()  # one thrown stop at a time
        self.early_runs = itertools.count()
        self.early_late = 0  # side runs whose signal came after the initialisers' hold, tried again
        self.never_acted = Counter()  # early-signal kind -> faults whose every try came too late
        self.answers = Counter()  # (thrown stop, what the alarm on the wire was told) -> times
        self.initialisers = InitialiserWait(top)
        # The service dies with the thread that started it (harness's parent-death signal): a fault's
        # thread ends with its episode, so starts are made on a thread that lasts as long as the run.
        self.starts = queue.Queue()
        threading.Thread(target=self._starter, daemon=True).start()

    def _starter(self):
        while True:
            start, done = self.starts.get()
            try:
                start()
            except BaseException as e:  # told to the thread that asked
                done.append(e)
            done.append(None)

    def _start_on_starter(self, start):
        done = []
        self.starts.put((start, done))
        while not done:
            time.sleep(0.01)
        if done[0] is not None:
            raise done[0]

    def fault(self, name, rng, hold):
        if name in EARLY:
            self._early(name, rng)
        else:
            # A save a stop comes after is judged only by what was due before the stop, so a
            # save whose update was never started could pass unseen.
            self.verdicts()
            with self.lock:
                self._throw(name, rng)

    # --- a stop thrown at the run's service ---

    def _throw(self, name, rng):
        process = self.service.process
        probe = po.PoClient(self.service.port)
        message = self.messages.alarm(rng, "stop")
        try:
            if name == "daemon stop during a REST call":
                self.hold_calls(CARRIED_WAIT, rng.randrange(1 << 30), alarm_text(message))
            self.ledger.sent()
            sent_at = time.monotonic()
            probe.send(message.encode() + b"\r")
            if name == "daemon stop during a REST call":
                harness.wait_until(lambda: self._kinds(message), CARRIED_WAIT, 0.01)
                time.sleep(rng.uniform(*STOP_AFTER))
            else:
                time.sleep(rng.uniform(0, 0.05))
            self.throwing.set()
            self.before_stop()
            self.down.append([time.monotonic(), None])
            stopped_at = time.monotonic()
            process.send_signal(signal.SIGTERM)
            reply = self._reply(probe, stopped_at + STOP_WITHIN + 1)
            if reply is not None:
                kinds = self._kinds(message)
                self.ledger.answered(message, reply, sent_at, time.monotonic())
            try:
                status = process.wait(max(0.0, stopped_at + STOP_WITHIN - time.monotonic()))
            except subprocess.TimeoutExpired:
                status = None
                process.kill()
                process.wait()
            took = time.monotonic() - stopped_at
            if reply is None:
                kinds = self._kinds(message)
            self.answers[(name, reply or "no answer")] += 1
            for wrong in judge_stop(message, reply, kinds, status, took):
                self.broke(self.names.STOP_TRUE, f"{name}: {wrong}", stopped_at)
        finally:
            probe.close()
            if self.throwing.is_set():
                self._start_again()

    def down_from(self, since, until):
        """The first moment between the two at which a thrown stop had the service down, or None."""
        return min((max(start, since) for start, end in list(self.down)
                    if start <= until and (end is None or end >= since)), default=None)

    def summary(self):
        """What the alarms on the wire were told, per kind of thrown stop."""
        return "; ".join(f"{name.removeprefix('daemon ')}: " + ", ".join(f"{n} {answer}" for (kind, answer), n in
                                                                          sorted(self.answers.items()) if kind == name)
                         for name in THROWN if any(kind == name for kind, _ in self.answers)) or "none"

    def _kinds(self, message):
        with self.ledger.lock:
            return list(self.ledger.carried.get(alarm_text(message), []))

    @staticmethod
    def _reply(probe, deadline):
        try:
            return probe.reply(max(0.0, deadline - time.monotonic()))
        except OSError:
            return None  # closed or reset by the stopping service

    def _start_again(self):
        """On the same folder and port; the senders reconnect by themselves."""
        try:
            self._start_on_starter(self.restart)
            if not harness.wait_until(self._listening, START_WITHIN, 0.05):
                self.broke(self.names.ALIVE, f"not listening {START_WITHIN:.0f} s after a start following a thrown stop")
            elif self.service.process.poll() is not None:
                # Told here too: the run may be ending, and its watch not look again.
                self.broke(self.names.ALIVE, f"started again after a thrown stop, it {exit_told(self.service)}")
        finally:
            self.down[-1][1] = time.monotonic()
            self.throwing.clear()

    def _listening(self):
        if self.service.process.poll() is not None:
            return True  # ended: the run's watch tells it
        try:
            socket.create_connection(("127.0.0.1", self.service.port), timeout=1).close()
            return True
        except OSError:
            return False

    # --- runs of their own ---

    def _early(self, name, rng):
        for _ in range(EARLY_TRIES):
            if self._early_run(name, rng):
                return
            self.early_late += 1
        self.never_acted[name] += 1

    def _early_run(self, name, rng):
        """A service on the side (its own folder and port, a REST API nobody serves) signalled within
        100 ms of its start: SIGHUP must leave it running, SIGTERM end it cleanly. False when the
        signal came too late to meet the initialisers.

        No program can hold a signal while the loader maps its libraries, before any code of its
        own runs; but once it runs, a signal must not kill it, also while the libraries' own
        initialisers run (tens of milliseconds on a busy machine). A library preloaded into this
        run marks that moment and stretches it past 100 ms; the signal comes within it."""
        folder = self.top / f"early-{next(self.early_runs)}"
        folder.mkdir()
        mark, held = folder / "initialisers", folder / "initialisers held"
        service = harness.Service(folder=folder, env=self.initialisers.env(mark, held))
        number = signal.SIGHUP if name == "daemon SIGHUP at start" else signal.SIGTERM
        try:
            service.start()
            started = time.monotonic()
            if not harness.wait_until(lambda: mark.exists() or service.process.poll() is not None, START_WITHIN,
                                      0.0005) or not mark.exists():
                raise OSError(f"the preloaded initialiser did not run ({service.stderr()[-200:]})")
            time.sleep(rng.uniform(0, INITIALISERS_HELD))
            what = f"{name} ({(time.monotonic() - started) * 1000:.0f} ms after the start, while initialisers run)"
            if held.exists():
                return False
            service.process.send_signal(number)
            if number == signal.SIGHUP:
                harness.wait_until(lambda: service.process.poll() is not None or service.serving(0), START_WITHIN)
                if service.process.poll() is not None:
                    self.broke(self.names.EARLY_SIGNAL, f"{what}: {ending(service.process.returncode)}")
                    return True
            service.process.send_signal(signal.SIGTERM)
            try:
                status = service.process.wait(STOP_WITHIN)
            except subprocess.TimeoutExpired:
                self.broke(self.names.EARLY_SIGNAL, f"{what}: still running {STOP_WITHIN:.0f} s after SIGTERM")
                return True
            if status != 0 or "Server shutting down" not in service.messages():
                self.broke(self.names.EARLY_SIGNAL, f"{what}: SIGTERM: {ending(status)}, the log's last "
                           f"lines {service.messages()[-2:]}")
        except AssertionError as e:  # a malformed log line
            self.broke(self.names.EARLY_SIGNAL, f"{name}: {e}")
        finally:
            service.remove()
            shutil.rmtree(folder, ignore_errors=True)
        return True
