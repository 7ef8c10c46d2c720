import random
import shutil
import signal
import ssl
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from fault_server import FaultServer
from harness import Service, wait_until

WATCHDOG = "/Interface/Watchdog"
EMPTY_LISTS = {"/Locations": b'{"locations":[]}', "/Categories": b'{"categories":[]}'}
NO_LOCATIONS = "<ZelDefs/>\n"


def platform_reads(request):
    """An empty platform for the synchronisation's two reads."""
    return ("reply", EMPTY_LISTS[request.path]) if request.method == "GET" else None


def watchdog_fault(action_for_watchdog):
    """The reads answered as an empty platform, every watchdog kick as `action_for_watchdog` says."""
    return lambda r: platform_reads(r) or (action_for_watchdog(r) if r.path == WATCHDOG else "ok")


class RestLink(unittest.TestCase):
    """The REST link against REST APIs that misbehave the way real ones and their front ends do."""

    def start(self, fault, zeldef=NO_LOCATIONS, idle_close=None, tls=None, prefix=()):
        self.server = FaultServer(fault=fault, idle_close=idle_close, tls=tls)
        self.addCleanup(self.server.close)
        url = self.server.url("localhost" if tls else "127.0.0.1")
        self.service = Service(rest_url=url, zeldef=zeldef)
        self.service.prefix = list(prefix)
        self.addCleanup(shutil.rmtree, self.service.dir, True)
        self.addCleanup(self.service.stop)
        self.service.start_serving()
        self.connection = self.service.connect()
        self.addCleanup(self.connection.close)

    def kicks(self):
        return [r for r in self.server.recorded() if r.path == WATCHDOG]

    def wait_for_first_sync(self):
        self.assertTrue(self.service.wait_for("Updating zeldefs"), self.service.log_text())
        self.assertTrue(wait_until(lambda: len(self.server.recorded()) >= 2), self.service.log_text())

    def test_post_on_a_reset_connection_is_not_sent_again(self):
        # The second request of every connection is read and then answered by a reset.
        self.start(watchdog_fault(lambda r: "reset_after_read" if r.index == 1 else "ok"))
        self.wait_for_first_sync()
        time.sleep(0.5)  # the next kick opens a fresh connection, the one after reuses it
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"ERROR\r")
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")
        kicks = self.kicks()
        self.assertEqual([r.index for r in kicks], [0, 1, 0], "a kick went on the wire twice")
        self.assertEqual(kicks[0].connection, kicks[1].connection)

    def test_idle_closed_connections_give_no_error(self):
        self.start(watchdog_fault(lambda r: "ok"), idle_close=0.5)
        self.wait_for_first_sync()
        replies = []
        for gap in [0.45, 0.55] + [random.uniform(0.8, 1.2) for _ in range(18)]:
            time.sleep(gap)
            replies.append(self.connection.request(b"[ZEL WD 5"))
        self.assertEqual(replies, [b"OK\r"] * 20, self.service.log_text())
        self.assertEqual(len(self.kicks()), 20)

    def test_write_returns_when_the_head_is_in(self):
        self.start(watchdog_fault(lambda r: "body_later"))
        self.wait_for_first_sync()
        started = time.monotonic()
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")
        self.assertLess(time.monotonic() - started, 1.0)
        # The half-read connection is not reused: the next kick goes on a new one.
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")
        self.assertEqual(self.kicks()[-1].index, 0)

    def assert_prompt_stop(self):
        stopped = time.monotonic()
        self.assertEqual(self.service.stop(), 0)
        self.assertLess(time.monotonic() - stopped, 1.0)
        self.assertEqual(self.service.messages()[-1], "Server shutting down")

    def test_stop_ends_a_hanging_call(self):
        self.start(watchdog_fault(lambda r: "silent"))
        self.wait_for_first_sync()
        self.connection.send(b"[ZEL WD 5\r")
        self.assertTrue(wait_until(lambda: self.kicks()))
        self.assert_prompt_stop()

    def test_stop_during_a_slow_sync_starts_no_further_write(self):
        locations = "".join(f"<Location><Code>{n}</Code><Name>L{n}</Name></Location>" for n in range(1, 3001))
        self.start(lambda r: platform_reads(r) or ("late", 0.02), zeldef=f"<ZelDefs>{locations}</ZelDefs>")
        self.assertTrue(wait_until(lambda: len(self.server.recorded()) >= 20), self.service.log_text())
        self.assert_prompt_stop()
        writes = len(self.server.recorded())
        time.sleep(0.3)
        self.assertEqual(len(self.server.recorded()), writes)
        self.assertLess(writes, 1000)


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

    def start(self, fault, **options):
        script = 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"'
        prefix = ["unshare", "-m", "sh", "-c", script, "sh", str(self.pki / "ca.pem")]
        super().start(fault, tls=self.context, prefix=prefix, **options)


def make_certificates(folder):
    """A CA and a certificate for localhost signed by it."""

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=corvantis test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
            "-out", "server.csr")
    (folder / "ext").write_text("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "ext", "-out", "server.pem")


if __name__ == "__main__":
    unittest.main()
