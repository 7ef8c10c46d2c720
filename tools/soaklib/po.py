"""The PO server's side: steady senders, and connections that misbehave on purpose."""

import contextlib
import itertools
import socket
import struct
import threading
import time

MAX_SEGMENT = 65536
ABANDON = 120.0  # seconds without a reply after which a connection is given up
PAIRS = ((12, 4), (20, 7), (31, 2), (77, 1))


class PoClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.data = b""

    def send(self, data):
        self.sock.sendall(data)

    def reply(self, timeout):
        """The next reply without its CR, or None when none came within `timeout`."""
        deadline = time.monotonic() + timeout
        while b"\r" not in self.data:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return None
            if not chunk:
                raise ConnectionError("closed by the service")
            self.data += chunk
        reply, self.data = self.data.split(b"\r", 1)
        return reply.decode(errors="replace")

    def close(self, reset=False):
        if reset:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


# Four senders pausing this long leave a kept connection idle for about 400 ms between requests:
# long enough, often, for a server's unasked reply and close (up to 300 ms after an answer) to
# come before the next request.
QUIET_PAUSE = (1.0, 2.0)


class Messages:
    """Alarm and watchdog messages; every alarm carries a text of its own."""

    def __init__(self):
        self.numbers = itertools.count()
        self.lock = threading.Lock()
        self.quieted = 0  # faults that ask the steady senders to pause between messages

    @contextlib.contextmanager
    def quiet(self):
        """Steady traffic leaves no kept REST connection idle: a fault that needs one asks for pauses."""
        with self.lock:
            self.quieted += 1
        try:
            yield
        finally:
            with self.lock:
                self.quieted -= 1

    def alarm(self, rng, tag):
        with self.lock:
            n = next(self.numbers)
        location, category = rng.choice(PAIRS)
        return f"[ZEL RCVALARM,{location},{category},{rng.choice('TAR')},x,{tag}-{n}]"

    def any(self, rng, tag):
        return f"[ZEL WD {rng.randint(1, 99)}" if rng.random() < 0.2 else self.alarm(rng, tag)


def await_replies(client, messages, sent_at, ledger):
    """Reads one reply per message in order; one still missing past its bound is reported at once."""
    for message in messages:
        late = False
        while True:
            reply = client.reply(1.0)
            now = time.monotonic()
            if reply is not None:
                ledger.answered(message, reply, sent_at, now, late)
                break
            if not late and ledger.overdue(message, sent_at, now):
                late = True
            if now - sent_at > ABANDON:
                raise ConnectionError(f"no reply to {message} in {ABANDON:.0f} s")


def exchange(port, ledger, messages, pieces=None, pause=0.0):
    """Sends messages on a fresh connection, each cut into `pieces` when given, and awaits every reply."""
    client = PoClient(port)
    try:
        for message in messages:
            ledger.sent()
        data = b"".join(m.encode() + b"\r" for m in messages)
        for piece in pieces(data) if pieces else [data]:
            client.send(piece)
            time.sleep(pause)
        await_replies(client, messages, time.monotonic(), ledger)
    finally:
        client.close()


class SteadySender(threading.Thread):
    """One PO connection sending without pause, each message awaited; reconnects when dropped."""

    def __init__(self, number, port, ledger, messages, rng, stop):
        super().__init__(daemon=True)
        self.number, self.port, self.ledger, self.messages, self.rng, self.stop = number, port, ledger, messages, rng, stop

    def run(self):
        while not self.stop.is_set():
            try:
                client = PoClient(self.port)
            except OSError:
                time.sleep(0.2)  # not listening (any more): tried again while the run lasts
                continue
            try:
                while not self.stop.is_set():
                    if self.messages.quieted:
                        time.sleep(self.rng.uniform(*QUIET_PAUSE))
                    message = self.messages.any(self.rng, f"s{self.number}")
                    self.ledger.sent()
                    client.send(message.encode() + b"\r")
                    await_replies(client, [message], time.monotonic(), self.ledger)
            except OSError:
                pass  # dropped: the next connection goes on
            finally:
                client.close()


# --- faults of the PO side, each on a connection of its own ---

def dropped_connection(ctx, rng):
    """Opened, perhaps half a message sent, then closed or reset."""
    client = PoClient(ctx.port)
    if rng.random() < 0.6:
        message = ctx.messages.alarm(rng, "drop").encode()
        client.send(message[: rng.randint(1, len(message) - 1)])
    time.sleep(rng.uniform(0, 1))
    client.close(reset=rng.random() < 0.5)


def slow_sender(ctx, rng):
    """A message trickling in byte by byte."""
    message = ctx.messages.alarm(rng, "slow")
    exchange(ctx.port, ctx.ledger, [message], pieces=lambda data: [data[i:i + 1] for i in range(len(data))],
             pause=rng.uniform(0.01, 0.1))


def cut_message(ctx, rng):
    """A message cut in two at the next position of a cycle through every byte."""
    message = ctx.messages.alarm(rng, "cut")
    at = next(ctx.cuts) % (len(message) + 1) or 1
    exchange(ctx.port, ctx.ledger, [message], pieces=lambda data: [data[:at], data[at:]], pause=rng.uniform(0.05, 0.5))


def long_line(ctx, rng):
    """More than a segment's cap without CR: no reply to it, and the connection goes on."""
    client = PoClient(ctx.port)
    try:
        client.send(b"[ZEL RCVALARM,12,4,T,x," + b"y" * (MAX_SEGMENT + rng.randint(1, 20000)))
        if rng.random() < 0.3:
            return  # dropped with the line unended
        client.send(b"\r")
        message = ctx.messages.alarm(rng, "after-long")
        ctx.ledger.sent()
        client.send(message.encode() + b"\r")
        await_replies(client, [message], time.monotonic(), ctx.ledger)
    finally:
        client.close()


def burst(ctx, rng):
    """Many messages in one write, their replies read afterwards."""
    messages = [ctx.messages.any(rng, "burst") for _ in range(rng.randint(10, 80))]
    exchange(ctx.port, ctx.ledger, messages)


FAULTS = {
    "PO connection opened and dropped": dropped_connection,
    "PO slow sender": slow_sender,
    "PO message cut": cut_message,
    "PO long line without CR": long_line,
    "PO burst": burst,
}
