"""A small REST API that misbehaves on purpose, plain or TLS, for the REST link's tests and soak.

Each request is read whole (head and Content-Length body), recorded, and then answered as the
`fault` function decides: `fault(request)` returns one of the actions below. Kept-alive
connections are closed after `idle_close` seconds without a request, as front ends do.

  "ok"                 200 with a short JSON body, connection kept alive
  ("status", code)     that status, connection kept alive
  ("reply", body)      200 with that body, connection kept alive
  "reset_unread"       reset the connection before the request counts as received
  "reset_after_read"   reset after the whole request was read (recorded, never answered)
  ("late", seconds)    answer 200 after that many seconds
  ("held", seconds[, body])
                       answer 200 (with that body) after that many seconds (within the client's
                       time-out: a call a stop meets while it waits)
  "body_later"         the 200 head at once, its 10-byte body 3 seconds later
  ("body_after", seconds)
                       the 200 head at once, its 10-byte body that many seconds later
  ("redirect", code, location)  that 3xx status with a Location header and no body
  "silent"             never answer (the connection stays open until the server closes)
  ("then", seconds, after)
                       200 at once; that many seconds later, while the connection is idle, the
                       bytes `after` unasked (a stale reply, a "408 Request Timeout") and a close,
                       or a reset when `after` is "reset"
  ("then", seconds, after, body)
                       the same with that body in the 200
  ("body_after", seconds, body)
                       the same as ("body_after", seconds) with that body
  ("idle_then", seconds, after[, body])
                       200 at once (with that body); when no request follows within that many
                       seconds, the bytes `after` unasked and a close, or a reset when `after` is
                       "reset". A request that comes sooner is served as usual; one that crosses
                       the unasked bytes on the wire is read, recorded with `crossed` set to them,
                       shown to `fault` (whose answer is not used) and never answered. With 0
                       seconds the unasked bytes go in the same write as the answer, so the client
                       has them before it could send again: a request that still comes is read,
                       recorded with `stale` set to them, shown to `fault` and never answered
  ("with_headers", lines, body)
                       200 with those extra head lines (bytes, each ending in CR LF) and that body
                       (the short JSON one when None), connection kept alive
  ("status_line", line)
                       that status line as it stands (odd spacing, codes out of range), with a
                       short body, connection kept alive
  ("redirect", code, location)
                       that status with that Location (none when None), its chunked body sent
                       0.2 seconds after the head, connection kept alive
"""

import select
import socket
import ssl
import struct
import threading
import time
from dataclasses import dataclass, field

BODY = b'{"ok":true}'
HELD_BODY = b'{"late":1}'
BODY_DELAY = 3.0
REDIRECT_BODY_DELAY = 0.2
CROSSING = 0.1  # seconds a request that crossed an unasked reply takes to come in


@dataclass
class Request:
    method: str
    path: str
    headers: dict
    body: bytes
    connection: int  # which connection of the server it came on
    index: int  # its place on that connection, from 0
    action: object = None
    answered: bool = False  # a reply went out, with the status in `status`
    status: int = 0
    crossed: bytes = None  # the unasked bytes it crossed on the wire, which the client takes for its answer
    stale: bytes = None  # the unasked bytes that waited on the connection, unread, when it was sent


@dataclass
class FaultServer:
    fault: object = lambda request: "ok"
    idle_close: float = None
    tls: ssl.SSLContext = None
    received: list = field(default_factory=list)

    def __post_init__(self):
        self.lock = threading.Lock()
        self.closing = threading.Event()
        self.connections = 0
        self.sockets = set()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.listener.getsockname()[1]

    def url(self, host="127.0.0.1"):
        return "%s://%s:%d" % ("https" if self.tls else "http", host, self.port)

    def recorded(self):
        with self.lock:
            return list(self.received)

    def close(self):
        self.closing.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept loop at once
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            for s in list(self.sockets):
                _reset(s)
        self.thread.join(5)

    def _accept(self):
        while not self.closing.is_set():
            try:
                s, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                number = self.connections
                self.sockets.add(s)
            threading.Thread(target=self._serve, args=(s, number), daemon=True).start()

    def _serve(self, s, number):
        try:
            if self.tls:
                s.settimeout(5)
                s = self.tls.wrap_socket(s, server_side=True)
            reader = _Reader(s, self.idle_close)
            index = 0
            while not self.closing.is_set():
                request = reader.request(number, index)
                if request is None:
                    break  # idle too long, closed by the client, or broken
                request.action = self.fault(request)
                if request.action == "reset_unread":
                    _reset(s)
                    return
                with self.lock:
                    self.received.append(request)
                if not self._answer(s, request, reader):
                    return
                index += 1
            if self.tls:
                s.settimeout(1)
                s = s.unwrap()  # close_notify first, as a TLS front end does
            _close(s)
        except (OSError, ssl.SSLError):
            pass
        finally:
            _close(s)
            with self.lock:
                self.sockets.discard(s)

    def _answer(self, s, request, reader=None):
        action = request.action
        if action == "reset_after_read":
            _reset(s)
            return False
        if action == "silent":
            self.closing.wait()
            return False
        if isinstance(action, tuple) and action[0] == "redirect":
            return self._redirect(s, request, action[1], action[2])
        status = action[1] if isinstance(action, tuple) and action[0] == "status" else 200
        if isinstance(action, tuple) and action[0] in ("late", "held"):
            if self.closing.wait(action[1]):
                return False
        if isinstance(action, tuple) and action[0] == "redirect":
            _, code, location = action
            s.sendall(b"HTTP/1.1 %d Moved\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % (code, location.encode()))
            request.answered, request.status = True, code
            return True
        head = b"HTTP/1.1 %d Fault\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
        if isinstance(action, tuple) and action[0] == "status_line":
            s.sendall(action[1] + b"\r\nContent-Length: %d\r\n\r\n" % len(BODY) + BODY)
            request.answered = True
            return True
        if isinstance(action, tuple) and action[0] == "then":
            body = action[3] if len(action) > 3 else BODY
            s.sendall(head % (200, len(body)) + body)
            request.answered, request.status = True, 200
            if self.closing.wait(action[1]):
                return False
            if action[2] == "reset":
                _reset(s)
            else:
                s.sendall(action[2])
            return False
        if isinstance(action, tuple) and action[0] == "idle_then":
            body = action[3] if len(action) > 3 else BODY
            request.answered, request.status = True, 200
            if action[1] == 0 and action[2] != "reset":
                s.sendall(head % (200, len(body)) + body + action[2])
                self._crossing(s, reader, request, action[2], "stale")
                return False
            s.sendall(head % (200, len(body)) + body)
            if self._request_follows(s, reader, action[1]):
                return True
            self._unasked(request)
            if action[2] == "reset":
                _reset(s)
                return False
            s.sendall(action[2])
            self._crossing(s, reader, request, action[2], "crossed")
            return False
        if action == "body_later" or isinstance(action, tuple) and action[0] == "body_after":
            held = action[2] if isinstance(action, tuple) and len(action) > 2 else HELD_BODY
            s.sendall(head % (status, len(held)))
            request.answered, request.status = True, status
            if self.closing.wait(BODY_DELAY if action == "body_later" else action[1]):
                return False
            s.sendall(held)
            return True
        if isinstance(action, tuple) and action[0] == "with_headers":
            body = BODY if action[2] is None else action[2]
            s.sendall(b"HTTP/1.1 200 Fault\r\n" + action[1] + b"Content-Length: %d\r\n\r\n" % len(body))
            s.sendall(body)
            request.answered, request.status = True, 200
            return True
        body = action[1] if isinstance(action, tuple) and action[0] == "reply" else BODY
        if isinstance(action, tuple) and action[0] == "held" and len(action) > 2:
            body = action[2]
        s.sendall(head % (status, len(body)) + body)
        request.answered, request.status = True, status
        return True


    def _unasked(self, request):
        """Tells `fault` (when it asks, with `unasked_sent`) that the connection was left idle and
        the unasked bytes or the reset follow."""
        told = getattr(self.fault, "unasked_sent", None)
        if told:
            told(request)

    def _request_follows(self, s, reader, seconds):
        """Whether the client sends (or closes) within that many seconds: the connection was not idle."""
        if reader.data or (self.tls and s.pending()):
            return True
        return bool(select.select([s], [], [], seconds)[0]) and not self.closing.is_set()

    def _crossing(self, s, reader, answered, unasked, how):
        """A request the client sent after the unasked bytes: while they were on their way
        ("crossed"), or although they had come ("stale")."""
        reader.idle = CROSSING
        late = reader.request(answered.connection, answered.index + 1)
        if late is None:
            return
        setattr(late, how, unasked)
        late.action = self.fault(late)
        with self.lock:
            self.received.append(late)

    def _redirect(self, s, request, status, location):
        """The head first, the body in a later write, as a front end streaming its page does."""
        head = b"HTTP/1.1 %d Moved\r\nTransfer-Encoding: chunked\r\n" % status
        if location is not None:
            head += b"Location: " + location.encode() + b"\r\n"
        s.sendall(head + b"\r\n")
        request.answered, request.status = True, status
        if self.closing.wait(REDIRECT_BODY_DELAY):
            return False
        s.sendall(b"5\r\nmoved\r\n0\r\n\r\n")
        return True


class _Reader:
    """Reads whole requests from one connection, giving up after `idle` seconds without one."""

    def __init__(self, s, idle):
        self.s = s
        self.idle = idle
        self.data = b""

    def request(self, connection, index):
        self.s.settimeout(self.idle if self.idle is not None else 30)
        while b"\r\n\r\n" not in self.data:
            if not self._more():
                return None
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, path, _ = lines[0].split(" ", 2)
        headers = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
        length = int(headers.get("Content-Length", "0"))
        self.s.settimeout(5)
        while len(self.data) < length:
            if not self._more():
                return None
        body, self.data = self.data[:length], self.data[length:]
        return Request(method, path, headers, body, connection, index)

    def _more(self):
        try:
            chunk = self.s.recv(65536)
        except (socket.timeout, OSError):
            return False
        self.data += chunk
        return bool(chunk)


def _reset(s):
    """Closes with a TCP reset instead of an orderly close."""
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    _close(s)


def _close(s):
    try:
        s.close()
    except OSError:
        pass
