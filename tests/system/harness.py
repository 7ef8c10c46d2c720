"""Drives the real corvantis binary: temporary settings, a fake REST platform, PO connections."""

import atexit
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

BINARY = os.environ.get("CORVANTIS_BINARY", str(Path(__file__).resolve().parents[2] / "build" / "corvantis"))
TOKEN = "test-token-5f2a"
TIMEOUT = 15.0


def built_with_sanitizers():
    return "libasan" in subprocess.run(["ldd", BINARY], capture_output=True, text=True).stdout


def wait_until(predicate, timeout=TIMEOUT, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PlatformModel:
    """The locations and categories a REST platform holds, changed by the service's sync calls."""

    def __init__(self):
        self.locations = []  # [{"custom_id": ..., "name": ...}] in platform order
        self.categories = []

    def answer(self, method, path, body):
        """The JSON reply to one request, after applying it (None for a write)."""
        if method == "GET" and path == "/Locations":
            return {"locations": list(self.locations)}
        if method == "GET" and path == "/Categories":
            return {"categories": list(self.categories)}
        record = json.loads(body) if body else None
        parts = path.split("/")
        if method == "POST" and path == "/Locations":
            self.locations.append(record)
        elif method == "POST" and path == "/Categories":
            self.categories.append(record)
        elif path.startswith("/Locations/CustomId/"):
            custom_id = parts[3]
            self.locations = [l for l in self.locations if l["custom_id"] != custom_id]
            if method == "PUT":
                self.locations.append(record)
            else:
                self.categories = [c for c in self.categories if c["location_custom_id"] != custom_id]
        elif path.startswith("/Categories/Locations/CustomId/"):
            key = (parts[4], parts[6])
            self.categories = [c for c in self.categories if (c["location_custom_id"], c["topic"]) != key]
            if method == "PUT":
                self.categories.append(record)
        return None


class FakePlatform(PlatformModel):
    """A REST platform that keeps locations and categories and records every request.

    `fail[(method, path)] = status` answers that request with an error status instead.
    """

    def __init__(self):
        super().__init__()
        self.requests = []
        self.fail = {}
        self.delay = 0.0  # seconds before each answer, as a slow platform takes
        self.lock = threading.Lock()
        platform = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                status, reply = platform._answer(self.command, self.path, dict(self.headers.items()), body)
                time.sleep(platform.delay)
                data = json.dumps(reply).encode() if reply is not None else b""
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_DELETE = _handle

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def clear(self):
        with self.lock:
            self.requests.clear()

    def writes(self):
        return [(m, p, b) for (m, p, h, b) in self.recorded() if m != "GET"]

    def _answer(self, method, path, headers, body):
        with self.lock:
            self.requests.append((method, path, headers, body))
            if (method, path) in self.fail:
                return self.fail[(method, path)], None
            return 200, self.answer(method, path, body)


# The service shell's lines and the start-up steps, in the order they are logged.
SHELL_LINES = ["Registering event handler", "Initializing runtime", "Runtime initialized"]
STEP_LINES = [
    "Step 1/7: Opening and reading configuration file (settings.xml)",
    "Step 2/7: Parsing configuration file (settings.xml) for settings",
    "Step 3/7: Setting up message handlers",
    "Step 4/7: Binding the server on {addr}",
    "Step 5/7: Running message handlers",
    "Step 6/7: Setting up zeldef.xml file watcher",
    "Step 7/7: Running zeldef.xml file watcher",
]


ZELDEF = """<?xml version="1.0" encoding="utf-8"?>
<ZelDefs>
  <Location><Code>12</Code><Name>Hall</Name>
    <Alarm><Code>3</Code><Name>Fire</Name><GroupDelay>30</GroupDelay></Alarm>
    <Alarm><Code>4</Code><Name>Door open</Name></Alarm>
  </Location>
  <Location><Code>20</Code><Name>Office</Name></Location>
</ZelDefs>
"""


def settings_xml(server_address, rest_url, zel_file, token=TOKEN):
    return (
        "<Settings>\n"
        f"  <ServerAddress>{server_address}</ServerAddress>\n"
        f"  <RestApiUrl>{rest_url}</RestApiUrl>\n"
        f"  <BearerToken>{token}</BearerToken>\n"
        f"  <ZelFile>{zel_file}</ZelFile>\n"
        "</Settings>\n"
    )


_prctl = ctypes.CDLL(None).prctl
PR_SET_PDEATHSIG = 1


def _die_with_the_test():
    """Run in the child before exec: the kernel kills it when the test process ends, however that ends."""
    _prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


_services = []


@atexit.register
def _remove_every_service():
    """Whatever a test left behind, also when it failed: no process keeps running, no folder stays."""
    for service in _services:
        service.remove()


class Service:
    """One corvantis process with its own folder, settings and log.

    Its process is stopped and its folder removed when the test run ends, or earlier by remove().
    """

    def __init__(self, rest_url="http://127.0.0.1:9", zeldef=ZELDEF, settings=None, env=None, port=None, folder=None):
        # A folder the caller names stays theirs; a temporary one goes with the service.
        self.owns_dir = folder is None
        self.dir = Path(folder) if folder else Path(tempfile.mkdtemp(prefix="corvantis-test-"))
        _services.append(self)
        self.stdout = subprocess.DEVNULL
        self.port = port or free_port()
        self.zel_file = self.dir / "zeldef.xml"
        if zeldef is not None:
            self.zel_file.write_text(zeldef)
        self.settings_file = self.dir / "settings.xml"
        self.settings_file.write_text(
            settings if settings is not None else settings_xml(f"127.0.0.1:{self.port}", rest_url, self.zel_file)
        )
        self.log_dir = self.dir / "log"
        self.env = dict(os.environ)
        self.env.pop("NOTIFY_SOCKET", None)
        self.env["CORVANTIS_CONFIG_FILE"] = str(self.settings_file)
        self.env["CORVANTIS_LOG_LOCATION"] = str(self.log_dir)
        for key, value in (env or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.process = None
        self.user = None  # a user id to run as, instead of the test's own
        self.prefix = []  # a command that execs the binary in a prepared setting (a namespace, say)

    def binary(self):
        """The binary to run: for another user, a copy in the service's folder, since the build
        folder may lie where only its owner can reach (a checkout under /root, say)."""
        if self.user is None:
            return BINARY
        copy = self.dir / "corvantis"
        if not copy.exists():
            shutil.copy2(BINARY, copy)
            os.chown(copy, self.user, -1)
        return str(copy)

    def start(self):
        with open(self.dir / "stderr", "wb") as stderr:
            self.process = subprocess.Popen(
                self.prefix + [self.binary()],
                env=self.env,
                stdout=self.stdout,
                stderr=stderr,
                cwd=self.dir,
                user=self.user,
                preexec_fn=_die_with_the_test,
            )
        return self

    def start_serving(self):
        """Starts and waits until the accept loop runs."""
        runs = self.messages().count("Runtime initialized")
        self.start()
        assert wait_until(lambda: self.serving(runs)), self.log_text()
        return self

    def serving(self, earlier_runs):
        """Whether the run after `earlier_runs` runs has reached its accept loop."""
        messages = self.messages()
        starts = [i for i, m in enumerate(messages) if m == "Runtime initialized"]
        return len(starts) > earlier_runs and "starting accept loop" in messages[starts[earlier_runs] :]

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.wait_exit()

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("corvantis did not end in time")

    def remove(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def stderr(self):
        return (self.dir / "stderr").read_bytes().decode(errors="replace")

    def log_text(self):
        path = self.log_dir / "corvantis.log"
        return path.read_bytes().decode("utf-8", errors="replace") if path.exists() else ""

    def records(self):
        """Log lines as (level, target, message); every line must end in CR LF."""
        text = self.log_text()
        if self.process is not None and self.process.poll() is None:
            # A line still being written is read next time.
            text = text[: text.rfind("\r\n") + 2] if "\r\n" in text else ""
        assert text == "" or text.endswith("\r\n"), repr(text[-80:])
        result = []
        for line in text.split("\r\n")[:-1]:
            match = LINE.match(line)
            assert match, "malformed log line: %r" % line
            result.append((match.group("level"), match.group("target"), match.group("message")))
        return result

    def messages(self, target=None):
        return [m for (_, t, m) in self.records() if target is None or t == target]

    def wait_for(self, message, count=1, timeout=TIMEOUT):
        return wait_until(lambda: self.messages().count(message) >= count, timeout)

    def wait_for_match(self, pattern, timeout=TIMEOUT):
        regex = re.compile(pattern, re.S)
        return wait_until(lambda: any(regex.fullmatch(m) for m in self.messages()), timeout)

    def connect(self):
        return PoConnection(self.port)


LINE = re.compile(
    r"(?P<time>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d) "
    r"(?P<level>ERROR|WARN|INFO|DEBUG|TRACE) (?P<target>\S+) - (?P<message>.*)",
    re.S,
)


class PoConnection:
    """A PO server's side of one connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)

    def send(self, data: bytes):
        self.sock.sendall(data)

    def read_reply(self, timeout=TIMEOUT):
        """Reads one reply up to and including its carriage return."""
        self.sock.settimeout(timeout)
        data = b""
        while not data.endswith(b"\r"):
            chunk = self.sock.recv(1)
            if not chunk:
                raise AssertionError("connection closed after %r" % data)
            data += chunk
        return data

    def request(self, message: bytes):
        self.send(message + b"\r")
        return self.read_reply()

    def expect_silence(self, seconds=0.3):
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(100)
        except socket.timeout:
            return True
        raise AssertionError("unexpected reply %r" % data)

    def close(self):
        self.sock.close()
