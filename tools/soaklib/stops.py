"""Stops thrown at the running service while a PO write is on the wire, each followed by a start
on the same folder and port, and short runs of their own that meet a signal in their first 100 ms."""

import itertools
import shutil
import signal
import socket
import subprocess
import threading
import time

import harness

from . import po
from .accounting import DELIVERED, alarm_text, judge_alarm

EARLY_WITHIN = 0.1  # seconds after the start within which the signal comes
STOP_WITHIN = 6.0  # an alarm on the wire may take its 5 s
CARRIED_WAIT = 8.0  # seconds a REST call is held for the stop to meet it
START_WITHIN = 20.0
THROWN = ("daemon stop during traffic", "daemon stop during a REST call")
EARLY = ("daemon SIGHUP at start", "daemon SIGTERM at start")
FAULTS = THROWN + EARLY


def holds(pid, number):
    """Whether the process blocks, catches or ignores the signal (from /proc; False once it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            masks = [int(line.split()[1], 16) for line in status if line.startswith(("SigBlk:", "SigIgn:", "SigCgt:"))]
    except (OSError, ValueError):
        return False
    return any(mask >> (number - 1) & 1 for mask in masks)


def held_by(pid, number, until):
    """Whether the process holds the signal before the moment (monotonic): seen at two looks 2 ms
    apart, as a shell blocks every signal for a moment around a fork."""
    while time.monotonic() < until:
        if holds(pid, number):
            time.sleep(0.002)
            if holds(pid, number):
                return True
        time.sleep(0.0005)
    return False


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
    """`hold_calls(seconds, seed)` makes every REST answer late for a while; `restart()` starts the
    service again and lets the run's readers follow it."""

    def __init__(self, service, ledger, messages, broke, names, hold_calls, restart, top):
        self.service, self.ledger, self.messages = service, ledger, messages
        self.broke, self.names, self.hold_calls, self.restart, self.top = broke, names, hold_calls, restart, top
        self.throwing = threading.Event()  # the process is down on purpose
        self.lock = threading.Lock()  # one thrown stop at a time
        self.early_runs = itertools.count()

    def fault(self, name, rng, hold):
        if name in EARLY:
            self._early(name, rng)
        else:
            with self.lock:
                self._throw(name, rng)

    # --- a stop thrown at the run's service ---

    def _throw(self, name, rng):
        process = self.service.process
        probe = po.PoClient(self.service.port)
        message = self.messages.alarm(rng, "stop")
        try:
            if name == "daemon stop during a REST call":
                self.hold_calls(CARRIED_WAIT, rng.randrange(1 << 30))
            self.ledger.sent()
            sent_at = time.monotonic()
            probe.send(message.encode() + b"\r")
            if name == "daemon stop during a REST call":
                harness.wait_until(lambda: self._kinds(message), CARRIED_WAIT, 0.01)
                time.sleep(rng.uniform(0.05, 3.0))
            else:
                time.sleep(rng.uniform(0, 0.05))
            self.throwing.set()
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
            for wrong in judge_stop(message, reply, kinds, status, took):
                self.broke(self.names.STOP_TRUE, f"{name}: {wrong}", stopped_at)
        finally:
            probe.close()
            if self.throwing.is_set():
                self._start_again()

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
        self.restart()
        if not harness.wait_until(self._listening, START_WITHIN, 0.05):
            self.broke(self.names.ALIVE, f"not listening {START_WITHIN:.0f} s after a start following a thrown stop")
        elif self.service.process.poll() is not None:
            # Told here too: the run may be ending, and its watch not look again.
            self.broke(self.names.ALIVE, f"started again after a thrown stop, it exited with status "
                       f"{self.service.process.returncode}")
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
        """A service on the side (its own folder and port, a REST API nobody serves) signalled within
        100 ms of its start: SIGHUP must leave it running, SIGTERM end it cleanly.

        The loader maps the libraries before any code of the program runs, so no program can hold a
        signal from the exec on: the signal goes at the moment drawn or, when the program does not
        hold it yet, as soon as it does; one not held 100 ms after the start breaks the promise."""
        folder = self.top / f"early-{next(self.early_runs)}"
        folder.mkdir()
        service = harness.Service(folder=folder)
        number = signal.SIGHUP if name == "daemon SIGHUP at start" else signal.SIGTERM
        try:
            service.start()
            started = time.monotonic()
            drawn = started + rng.uniform(0, EARLY_WITHIN)
            if not held_by(service.process.pid, number, started + EARLY_WITHIN):
                self.broke(self.names.EARLY_SIGNAL, f"{name}: {number.name} not held {EARLY_WITHIN * 1000:.0f} ms after the "
                           f"start ({self._ending(service.process.returncode) if service.process.poll() is not None else 'running'})")
                return
            time.sleep(max(0.0, drawn - time.monotonic()))
            what = f"{name} ({(time.monotonic() - started) * 1000:.0f} ms after the start)"
            service.process.send_signal(number)
            if number == signal.SIGHUP:
                harness.wait_until(lambda: service.process.poll() is not None or service.serving(0), START_WITHIN)
                if service.process.poll() is not None:
                    self.broke(self.names.EARLY_SIGNAL, f"{what}: {self._ending(service.process.returncode)}")
                    return
            service.process.send_signal(signal.SIGTERM)
            try:
                status = service.process.wait(STOP_WITHIN)
            except subprocess.TimeoutExpired:
                self.broke(self.names.EARLY_SIGNAL, f"{what}: still running {STOP_WITHIN:.0f} s after SIGTERM")
                return
            if status != 0 or "Server shutting down" not in service.messages():
                self.broke(self.names.EARLY_SIGNAL, f"{what}: SIGTERM: {self._ending(status)}, the log's last "
                           f"lines {service.messages()[-2:]}")
        except AssertionError as e:  # a malformed log line
            self.broke(self.names.EARLY_SIGNAL, f"{name}: {e}")
        finally:
            service.remove()
            shutil.rmtree(folder, ignore_errors=True)

    @staticmethod
    def _ending(status):
        return f"died by signal {-status}" if status < 0 else f"exited with status {status}"
