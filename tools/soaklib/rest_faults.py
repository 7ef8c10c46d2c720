"""The fault REST API's brain: a platform that keeps locations and categories, and episodes of
faults that hit a share of the requests while they last."""

import json
import random
import threading
import time

from .accounting import kind

LATE = 5.5  # past the service's 5 s time-out

# Fault kind -> the fault server's action for one request.
ACTIONS = {
    "REST 5xx": lambda rng, url: ("status", rng.choice((500, 502, 503, 504))),
    "REST reset before reading": lambda rng, url: "reset_unread",
    "REST reset after reading": lambda rng, url: "reset_after_read",
    "REST answer past the time-out": lambda rng, url: ("late", LATE),
    "REST head without body": lambda rng, url: "body_later",
    "REST 3xx keeping the method": lambda rng, url: ("redirect", rng.choice((307, 308)), url),
    "REST 3xx changing the method": lambda rng, url: ("redirect", rng.choice((301, 302, 303)), url),
}
APPLIED = ("ok", "late", "reset_after_read", "body_later")  # the platform acted on the request
REDIRECTED_MARK = "?moved"


class RestFaults:
    def __init__(self, model, ledger):
        self.model = model
        self.ledger = ledger
        self.base_url = None
        self.lock = threading.Lock()
        self.episode = None  # (fault kind, share of requests hit, rng, end)

    def start(self, fault_kind, share, seconds, seed):
        with self.lock:
            self.episode = (fault_kind, share, random.Random(seed), time.monotonic() + seconds)

    def heal(self):
        with self.lock:
            self.episode = None

    def __call__(self, request):
        path = request.path.split("?")[0]
        with self.lock:
            action = self._fault(request)
            if kind(action) in APPLIED:
                reply = self.model.answer(request.method, path, request.body)
                if action == "ok" and reply is not None:
                    action = ("reply", json.dumps(reply).encode())
        message = None
        if path == "/Categories/Alarm":
            try:
                message = json.loads(request.body)["message"]
            except (ValueError, KeyError, TypeError):
                message = request.body.decode(errors="replace")
        self.ledger.request(path, request.method, message, kind(action) if kind(action) != "reply" else "ok")
        return action

    def _fault(self, request):
        if self.episode is None or REDIRECTED_MARK in request.path:
            return "ok"
        fault_kind, share, rng, end = self.episode
        if time.monotonic() > end:
            self.episode = None
            return "ok"
        if rng.random() >= share:
            return "ok"
        return ACTIONS[fault_kind](rng, self.base_url + request.path + REDIRECTED_MARK)
