import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from fault_server import FaultServer
from harness import ZELDEF, FakePlatform, Service, built_with_sanitizers, free_port, wait_until

WATCHDOG = "/Interface/Watchdog"
EMPTY_LISTS = {"/Locations": b'{"locations":[]}', "/Categories": b'{"categories":[]}'}
NO_LOCATIONS = "<ZelDefs/>\n"


def platform_reads(request):
    """An empty platform for the synchronisation's two reads."""
    return ("reply", EMPTY_LISTS[request.path]) if request.method == "GET" else None


def watchdog_fault(action_for_watchdog):
    """The reads answered as an empty platform, every watchdog kick as `action_for_watchdog` says."""
    return lambda r: platform_reads(r) or (action_for_watchdog(r) if r.path == WATCHDOG else "ok")


ALARM_PATH = "/Categories/Alarm"
UNASKED_201 = b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"
UNASKED_408 = b"HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"


def serving(test, service):
    """Starts the service and opens a PO connection to it; both are undone after the test."""
    test.addCleanup(shutil.rmtree, service.dir, True)
    test.addCleanup(service.stop)
    service.start_serving()
    connection = service.connect()
    test.addCleanup(connection.close)
    return connection


class RestLink(unittest.TestCase):
    """The REST link against REST APIs that misbehave the way real ones and their front ends do."""

    secure = False

    def start(self, fault, zeldef=NO_LOCATIONS, idle_close=None, tls=None, prefix=()):
        self.server = FaultServer(fault=fault, idle_close=idle_close, tls=tls)
        self.addCleanup(self.server.close)
        url = self.server.url("localhost" if tls else "127.0.0.1")
        self.service = Service(rest_url=url, zeldef=zeldef)
        self.service.prefix = list(prefix)
        self.connection = serving(self, self.service)

    def kicks(self):
        return [r for r in self.server.recorded() if r.path == WATCHDOG]

    def wait_for_first_sync(self):
        self.assertTrue(self.service.wait_for("Updating zeldefs"), self.service.log_text())
        self.assertTrue(wait_until(lambda: len(self.server.recorded()) >= 2), self.service.log_text())

    def test_post_on_a_reset_connection_is_not_sent_again(self):
        # The second kick is read on the kept connection and then answered by a reset.
        kicks_seen = []
        self.start(watchdog_fault(lambda r: kicks_seen.append(r) or ("reset_after_read" if len(kicks_seen) == 2
                                                                      else "ok")))
        self.wait_for_first_sync()
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"ERROR\r")
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")
        kicks = self.kicks()
        self.assertEqual(len(kicks), 3, "a kick went on the wire twice")
        self.assertEqual(kicks[0].connection, kicks[1].connection)
        self.assertEqual(kicks[2].index, 0)

    def test_an_alarm_is_answered_ok_only_when_its_final_reply_is_2xx(self):
        target = FaultServer()
        self.addCleanup(target.close)
        elsewhere = target.url() + "/v2" + ALARM_PATH
        case = {}
        self.start(lambda r: platform_reads(r) or (case["action"] if r.path == ALARM_PATH else "ok"))
        self.wait_for_first_sync()
        # (status, Location, PO reply, requests that reach the target). Over https, a redirect to
        # plain http would carry the alarm in clear: refused.
        same_server = ("redirect", 307, "/v2" + ALARM_PATH)
        cases = [
            (301, elsewhere, b"ERROR\r", 0),
            (302, elsewhere, b"ERROR\r", 0),
            (303, elsewhere, b"ERROR\r", 0),
            (307, elsewhere, b"ERROR\r" if self.secure else b"OK\r", 0 if self.secure else 1),
            (308, elsewhere, b"ERROR\r" if self.secure else b"OK\r", 0 if self.secure else 1),
            (300, elsewhere, b"ERROR\r", 0),
            (302, None, b"ERROR\r", 0),
            (399, elsewhere, b"ERROR\r", 0),
        ]
        for status, location, reply, reaching in cases:
            with self.subTest(status=status, location=location):
                target.received.clear()
                case["action"] = ("redirect", status, location)
                before = len(self.server.recorded())
                self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,T,x,Fire]"), reply, self.service.log_text())
                sent = self.server.recorded()[before]
                followed = target.recorded()
                self.assertEqual(len(followed), reaching)
                for request in followed:
                    self.assertEqual((request.method, request.path, request.body), ("POST", "/v2" + ALARM_PATH,
                                                                                   sent.body))
                    self.assertNotIn("Authorization", request.headers)
                if reply == b"ERROR\r":
                    self.assert_refusal_logged(status, location)
        # On the same server, over http or https, a 307 is followed with the alarm.
        case["action"] = same_server
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,T,x,Fire]"), b"OK\r", self.service.log_text())
        first, second = self.server.recorded()[-2:]
        self.assertEqual((second.method, second.path, second.body), ("POST", "/v2" + ALARM_PATH, first.body))
        self.assertNotIn("Authorization", second.headers)

    def assert_refusal_logged(self, status, location):
        """The response line names the status and where the redirect pointed."""
        shown = 'Some("%s")' % location if location else "None"
        pattern = re.compile(r"response = Err\(Status\(%d, Response\[.*\], Redirect \{ location: %s, reason: .*"
                             % (status, re.escape(shown)))
        self.assertTrue(wait_until(lambda: any(pattern.fullmatch(m) for m in self.service.messages())),
                        self.service.log_text())

    def test_idle_closed_connections_give_no_error(self):
        self.start(watchdog_fault(lambda r: "ok"), idle_close=0.5)
        self.wait_for_first_sync()
        replies = []
        for gap in [0.45, 0.55] + [random.uniform(0.8, 1.2) for _ in range(18)]:
            time.sleep(gap)
            replies.append(self.connection.request(b"[ZEL WD 5"))
        self.assertEqual(replies, [b"OK\r"] * 20, self.service.log_text())
        self.assertEqual(len(self.kicks()), 20)

    def test_idle_connections_a_server_spoke_on_or_reset_are_not_reused(self):
        # The server answers, then, while the connection is idle, writes an unasked reply and
        # closes it, or resets it. Taken for alive, the next alarm went on the dead connection:
        # the stale reply was read as its answer (OK for an alarm that reached nobody) or the
        # reset failed it.
        cases = [
            ("unasked 201", 0.1, UNASKED_201, 0.3),
            ("unasked 408", 0.1, UNASKED_408, 0.3),
            ("reset", 0.05, "reset", 0.2),
        ]
        case = {}
        self.start(lambda r: platform_reads(r) or (case["action"] if r.path == ALARM_PATH else "ok"))
        self.wait_for_first_sync()
        for name, delay, after, gap in cases:
            with self.subTest(name):
                case["action"] = ("then", delay, after)
                before = len(self.server.recorded())
                replies = []
                for n in range(8):
                    time.sleep(gap)
                    replies.append(self.connection.request(b"[ZEL RCVALARM,12,3,T,x,Fire %d]" % n))
                self.assertEqual(replies, [b"OK\r"] * 8, self.service.log_text())
                delivered = [r.body for r in self.server.recorded()[before:] if r.path == ALARM_PATH]
                self.assertEqual(len(delivered), 8, "each alarm exactly once")
                self.assertEqual(len(set(delivered)), 8)

    def test_an_alarm_is_ok_only_when_the_server_read_it_whatever_idle_time_the_unasked_reply_comes_after(self):
        # Unasked replies after idle times the traffic meets (none: in the answer's own write)
        # and alarms at gaps around them. Whatever crosses on the wire, an OK must stand for a
        # request the server read and answered 2xx, or one that crossed an unasked 201.
        rng = random.Random(7)
        case = {}
        self.start(lambda r: platform_reads(r) or (case["action"] if r.path == ALARM_PATH else "ok"))
        self.wait_for_first_sync()
        replies = {}
        for n in range(24):
            case["action"] = ("idle_then", rng.choice((0, 0.02, 0.1)), rng.choice((UNASKED_201, UNASKED_408)))
            time.sleep(rng.choice((0.0, 0.01, 0.05, 0.15, 0.3)))
            text = b"Fire %d" % n
            replies[text] = self.connection.request(b"[ZEL RCVALARM,12,3,T,x," + text + b"]")
        time.sleep(0.3)  # the last crossing read in
        stored = set()
        for r in self.server.recorded():
            if r.path != ALARM_PATH or r.stale:
                continue
            if (r.crossed or b"HTTP/1.1 201")[:12] == b"HTTP/1.1 201":
                stored.add(re.search(rb"Fire \d+", r.body).group(0))
        wrong = {text: reply for text, reply in replies.items() if (reply == b"OK\r") != (text in stored)}
        self.assertEqual(wrong, {}, self.service.log_text())

    def test_the_status_is_libcurls_reading_of_the_status_line(self):
        case = {}
        self.start(watchdog_fault(lambda r: case["action"]))
        self.wait_for_first_sync()
        # (status line, reply, what the response line says)
        cases = [
            (b"HTTP/1.1  500 Internal Server Error", b"ERROR\r", r"response = Err\(Status\(500, .*"),
            (b"HTTP/2 65736 Nope", b"ERROR\r",
             r'.*kind: BadStatus, message: Some\("status code 65736 is outside 100-599"\).*'),
            (b"HTTP/1.1 700 Odd", b"ERROR\r", r'.*kind: BadStatus, message: Some\("status code 700 is outside 100-599"\).*'),
            (b"HTTP/1.1 99999999999999999999 Huge", b"ERROR\r", r".*kind: BadStatus.*"),
            (b"HTTP/1.1 204 No Content", b"OK\r", r"response = Ok\(Response\[status: 204, status_text: No Content, .*"),
            (b"HTTP/1.1 202", b"OK\r", r"response = Ok\(Response\[status: 202, status_text: , .*"),
        ]
        for line, reply, logged in cases:
            with self.subTest(line):
                case["action"] = ("status_line", line)
                self.assertEqual(self.connection.request(b"[ZEL WD 5"), reply, self.service.log_text())
                self.assertRegex(self.service.messages()[-1], logged)

    def test_a_stop_lets_an_alarm_on_the_wire_finish_and_answers_it_truly(self):
        self.start(lambda r: platform_reads(r) or (("late", 1.0) if r.path == ALARM_PATH else "ok"))
        self.wait_for_first_sync()
        self.connection.send(b"[ZEL RCVALARM,12,3,T,x,Fire]\r")
        self.assertTrue(wait_until(lambda: any(r.path == ALARM_PATH for r in self.server.recorded())))
        time.sleep(0.4)
        stopped = time.monotonic()
        self.service.process.send_signal(signal.SIGTERM)
        # The platform stores it at 1.0 s: the PO server hears OK, not an ERROR that makes it send again.
        self.assertEqual(self.connection.read_reply(), b"OK\r", self.service.log_text())
        self.assertEqual(self.service.wait_exit(), 0)
        self.assertLess(time.monotonic() - stopped, 6.0)
        self.assertEqual(self.service.messages()[-1], "Server shutting down")

    def test_each_call_starts_clean_after_connections_died_under_earlier_ones(self):
        # Every reused connection dies under its request; libcurl used to count these deaths
        # across calls, until a POST sent once read "tried 5 times" and a read was not sent again.
        self.start(lambda r: "reset_unread" if r.index > 0 else (platform_reads(r) or "ok"))
        self.wait_for_first_sync()
        replies = [self.connection.request(b"[ZEL WD 5") for _ in range(14)]
        self.assertEqual(replies.count(b"ERROR\r"), 7, replies)
        self.assertEqual(len(self.kicks()), 7, "a kick was sent twice")
        # Each death is told the same way: no call gives up early on a count of earlier calls.
        failures = [m for m in self.service.messages() if m.startswith("response = Err")]
        self.assertEqual(len(failures), 7)
        for failure in failures:
            self.assertIn("a POST is not sent twice", failure)
        Path(self.service.zel_file).write_text("<ZelDefs><Location><Code>1</Code><Name>A</Name></Location></ZelDefs>\n")
        self.assertTrue(self.service.wait_for_match(r"Rest API post Location .*"), self.service.log_text())
        messages = self.service.messages()
        self.assertFalse([m for m in messages if "tried" in m], self.service.log_text())
        self.assertFalse([m for m in messages if m.startswith("Failed to get")], self.service.log_text())

    def test_write_returns_when_the_head_is_in(self):
        self.start(watchdog_fault(lambda r: "body_later"))
        self.wait_for_first_sync()
        started = time.monotonic()
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")
        self.assertLess(time.monotonic() - started, 1.0)
        # The half-read connection is not reused: the next kick goes on a new one.
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")
        self.assertEqual(self.kicks()[-1].index, 0)

    def test_a_body_that_follows_the_head_soon_keeps_the_connection(self):
        # Answered at the head; the body, 5 ms later, is read before the next request.
        self.start(lambda r: platform_reads(r) or (("body_after", 0.005) if r.path == ALARM_PATH else "ok"))
        self.wait_for_first_sync()
        before = self.server.connections
        replies = [self.connection.request(b"[ZEL RCVALARM,12,3,T,x,Fire %d]" % n) for n in range(50)]
        self.assertEqual(replies, [b"OK\r"] * 50, self.service.log_text())
        alarms = [r for r in self.server.recorded() if r.path == ALARM_PATH]
        self.assertEqual(len(alarms), 50)
        print("\n50 alarms, each body 5 ms after its head: %d connections" % (self.server.connections - before))
        self.assertLessEqual(len({r.connection for r in alarms}), 2)

    def assert_prompt_stop(self, bound=1.0):
        stopped = time.monotonic()
        self.assertEqual(self.service.stop(), 0)
        self.assertLess(time.monotonic() - stopped, bound)
        self.assertEqual(self.service.messages()[-1], "Server shutting down")

    def test_a_stop_waits_for_a_kick_on_the_wire_no_longer_than_its_time(self):
        self.start(watchdog_fault(lambda r: "silent"))
        self.wait_for_first_sync()
        self.connection.send(b"[ZEL WD 5\r")
        self.assertTrue(wait_until(lambda: self.kicks()))
        self.assert_prompt_stop(bound=6.0)
        # No answer came within the kick's 5 s: whether it arrived is unknown, so it is no OK.
        self.assertEqual(self.connection.read_reply(), b"ERROR\r")

    def test_stop_during_a_slow_sync_starts_no_further_write(self):
        locations = "".join(f"<Location><Code>{n}</Code><Name>L{n}</Name></Location>" for n in range(1, 3001))
        self.start(lambda r: platform_reads(r) or ("late", 0.02), zeldef=f"<ZelDefs>{locations}</ZelDefs>")
        self.assertTrue(wait_until(lambda: len(self.server.recorded()) >= 20), self.service.log_text())
        self.assert_prompt_stop()
        writes = len(self.server.recorded())
        time.sleep(0.3)
        self.assertEqual(len(self.server.recorded()), writes)
        self.assertLess(writes, 1000)
        # The write cut short by the stop fails; no later one is even tried.
        failures = [m for m in self.service.messages() if m.startswith("Rest API post failure")]
        self.assertLessEqual(len(failures), 1, failures)


STALLING_LOOKUP = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

/* A name server that never answers, for names under stall.invalid; the rest as usual. */
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
    static const char suffix[] = ".stall.invalid";
    const size_t n = node ? strlen(node) : 0;
    if (n >= sizeof suffix - 1 && strcmp(node + n - (sizeof suffix - 1), suffix) == 0) {
        for (;;) pause();
    }
    int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
        (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
    return real(node, service, hints, res);
}
"""


class RestLinkSilentNameServer(unittest.TestCase):
    """A name server that never answers: each call ends by its time-out, a stop at once."""

    def setUp(self):
        compiler = shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            self.skipTest("no C compiler to build the stalling look-up")
        if built_with_sanitizers():
            self.skipTest("a preloaded library does not mix with the sanitizers' runtime")
        folder = Path(tempfile.mkdtemp(prefix="corvantis-stall-"))
        self.addCleanup(shutil.rmtree, folder, True)
        (folder / "stall.c").write_text(STALLING_LOOKUP)
        subprocess.run([compiler, "-shared", "-fPIC", "-o", str(folder / "stall.so"), str(folder / "stall.c"), "-ldl"],
                       check=True, capture_output=True)
        self.service = Service(rest_url="http://api.stall.invalid:8080", zeldef=NO_LOCATIONS,
                               env={"LD_PRELOAD": str(folder / "stall.so")})
        self.connection = serving(self, self.service)

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.service.process.pid))

    def test_a_look_up_that_hangs_leaves_one_thread_behind(self):
        # The synchronisation's read waits its 5 s for the name and fails; its look-up goes on, and
        # each later call waits for that one within its own 5 s instead of starting another.
        self.assertTrue(self.service.wait_for_match(r"Updating zeldefs error: .*Dns Failed.*"), self.service.log_text())
        after_one = self.threads()
        for _ in range(4):
            started = time.monotonic()
            self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"ERROR\r")
            self.assertLess(time.monotonic() - started, 7.0, "the look-up held the call beyond its 5 s")
        self.assertTrue(self.service.wait_for_match(r".*kind: Dns.*that an earlier call gave up on has not ended yet.*"),
                        self.service.log_text())
        print("\nThreads with a look-up that hangs: %d after the first failed call, %d after five"
              % (after_one, self.threads()))
        self.assertEqual(self.threads(), after_one)
        self.connection.send(b"[ZEL WD 5\r")
        time.sleep(0.5)
        stopped = time.monotonic()
        self.assertEqual(self.service.stop(), 0)
        print("A stop with a look-up hanging: %.2f s" % (time.monotonic() - stopped))
        self.assertLess(time.monotonic() - stopped, 1.0)

    def test_a_stop_during_the_look_up_ends_the_call_at_once(self):
        self.assertTrue(self.service.wait_for("Updating zeldefs"), self.service.log_text())
        time.sleep(1.0)
        stopped = time.monotonic()
        self.assertEqual(self.service.stop(), 0)
        self.assertLess(time.monotonic() - stopped, 1.0)
        self.assertEqual(self.service.messages()[-1], "Server shutting down")


class RestSoak(unittest.TestCase):
    def test_short_soak_accounts_for_every_message(self):
        soak = Path(__file__).resolve().parents[2] / "tools" / "rest-soak"
        run = subprocess.run([str(soak), "--count", "400", "--connections", "3"], capture_output=True, text=True,
                             timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("accounting faults: 0", run.stdout)


class RestLinkTls(RestLink):
    """The same over TLS, with a CA made here and trusted only inside the service's own mount namespace."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("unshare") is None or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
            raise unittest.SkipTest("no private mount namespaces here")
        cls.pki = Path(tempfile.mkdtemp(prefix="corvantis-pki-"))
        make_certificates(cls.pki)
        cls.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        cls.context.load_cert_chain(cls.pki / "server.pem", cls.pki / "server.key")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, ignore_errors=True)

    secure = True

    def start(self, fault, **options):
        super().start(fault, tls=self.context, prefix=trusting(self.pki / "bundle.pem"), **options)

    def test_a_fresh_connection_costs_little_cpu(self):
        if built_with_sanitizers():
            self.skipTest("the sanitizers' own cost would be measured")
        # The server closes each connection 50 ms after its reply: every alarm has a new handshake.
        self.start(lambda r: platform_reads(r) or "ok", idle_close=0.05)
        self.wait_for_first_sync()
        time.sleep(0.4)
        count = 20
        connections = self.server.connections
        before = cpu_seconds(self.service.process.pid)
        for _ in range(count):
            self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,T,x,Fire]"), b"OK\r", self.service.log_text())
            time.sleep(0.4)
        per_alarm = (cpu_seconds(self.service.process.pid) - before) / count
        self.assertEqual(self.server.connections - connections, count)
        print("\nCPU per alarm on a fresh TLS connection: %.1f ms" % (per_alarm * 1000))
        # Reading the system's CA folder for each connection cost 30-40 ms here.
        self.assertLess(per_alarm, 0.015)


NGINX_CONF = """
worker_processes 1;
daemon off;
user root;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format connections '$connection $request';
    access_log {dir}/access.log connections;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    keepalive_timeout {keepalive};
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {pki}/server.pem;
        ssl_certificate_key {pki}/server.key;
        location / {{ proxy_pass {upstream}; proxy_http_version 1.1; }}
    }}
}}
"""


class RestLinkBehindNginx(unittest.TestCase):
    """nginx as the TLS front end of the platform: connections are kept as long as nginx keeps them."""

    def setUp(self):
        if shutil.which("nginx") is None and not Path("/usr/sbin/nginx").exists():
            self.skipTest("nginx is not installed (scripts/bootstrap installs it)")
        RestLinkTls.setUpClass()
        self.addCleanup(RestLinkTls.tearDownClass)
        self.platform = FakePlatform()
        self.addCleanup(self.platform.close)
        self.port = free_port()
        self.folder = Path(tempfile.mkdtemp(prefix="corvantis-nginx-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, keepalive):
        """nginx closing connections idle for `keepalive`, and the service behind it, synchronised."""
        conf = NGINX_CONF.format(dir=self.folder, port=self.port, pki=RestLinkTls.pki, upstream=self.platform.url,
                                 keepalive=keepalive)
        (self.folder / "nginx.conf").write_text(conf)
        nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-c", str(self.folder / "nginx.conf")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(nginx.wait, 10)
        self.addCleanup(nginx.terminate)
        self.assertTrue(wait_until(lambda: port_open(self.port), 10), "nginx did not start")
        service = Service(rest_url=f"https://localhost:{self.port}")
        service.prefix = trusting(RestLinkTls.pki / "bundle.pem")
        self.addCleanup(shutil.rmtree, service.dir, True)
        self.addCleanup(service.stop)
        service.start_serving()
        self.assertTrue(wait_until(lambda: len(self.platform.locations) == 3), service.log_text())
        connection = service.connect()
        self.addCleanup(connection.close)
        return service, connection

    def alarms(self, connection, gaps):
        replies = []
        for gap in gaps:
            time.sleep(gap)
            replies.append(connection.request(b"[ZEL RCVALARM,12,4,T,x,Door]"))
        return replies

    def connections(self):
        return len({line.split()[0] for line in (self.folder / "access.log").read_text().splitlines()})

    def test_a_sync_and_alarms_share_connections_nginx_keeps(self):
        service, connection = self.start("60s")
        self.assertEqual(self.alarms(connection, [2.0] * 10), [b"OK\r"] * 10, service.log_text())
        print("\nnginx keepalive 60s, a sync and 10 alarms 2 s apart: %d connections" % self.connections())
        self.assertLessEqual(self.connections(), 3)

    def test_alarms_spaced_beyond_the_idle_time_all_succeed(self):
        service, connection = self.start("1s")
        # Gaps right at the keep-alive time race nginx's close on a loaded machine, as they would for
        # any client; those are the 250 ms case's business below.
        replies = self.alarms(connection, [1.5] * 8 + [0.2] * 4)
        self.assertEqual(replies, [b"OK\r"] * 12, service.log_text())
        time.sleep(1.5)
        service.zel_file.write_text(ZELDEF.replace("Office", "Back office"))
        self.assertTrue(service.wait_for("Rest API put success"), service.log_text())
        self.assertNotIn("ERROR", [level for (level, _, _) in service.records()])

    def test_alarms_spaced_around_a_short_idle_time(self):
        service, connection = self.start("250ms")
        replies = self.alarms(connection, [random.uniform(0.25, 0.28) for _ in range(40)])
        print("\nnginx keepalive 250ms, 40 alarms 0.25-0.28 s apart: %d ERROR" % replies.count(b"ERROR\r"))
        self.assertLessEqual(replies.count(b"ERROR\r"), 1, service.log_text())
        self.assertEqual(replies.count(b"OK\r") + replies.count(b"ERROR\r"), 40)


def cpu_seconds(pid):
    """User and system CPU time of a process so far."""
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def trusting(ca):
    """Runs the service in a mount namespace of its own whose system CA bundle is `ca`."""
    script = 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"'
    return ["unshare", "-m", "sh", "-c", script, "sh", str(ca)]


def make_certificates(folder):
    """A CA and a certificate for localhost signed by it; bundle.pem is the system's CA bundle with
    the CA added, so that TLS costs what it costs with the real bundle."""

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=corvantis test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
            "-out", "server.csr")
    (folder / "ext").write_text("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "ext", "-out", "server.pem")
    system = Path("/etc/ssl/certs/ca-certificates.crt")
    system_bundle = system.read_bytes() if system.exists() else b""
    (folder / "bundle.pem").write_bytes(system_bundle + (folder / "ca.pem").read_bytes())


if __name__ == "__main__":
    unittest.main()
