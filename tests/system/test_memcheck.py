"""A short workload under valgrind's memcheck: mismatched frees (such as Asio compiled under two
configurations in one program), invalid reads and uninitialised values fail it."""

import shutil
import unittest

from harness import FakePlatform, Service, built_with_sanitizers, wait_until

SLOW = 120.0  # valgrind runs the service some 30 times slower


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed (scripts/bootstrap installs it)")
@unittest.skipIf(built_with_sanitizers(), "valgrind cannot run a sanitizer build, which checks the same itself")
class Memcheck(unittest.TestCase):
    def test_workload_has_no_memory_errors(self):
        platform = FakePlatform()
        self.addCleanup(platform.close)
        service = Service(rest_url=platform.url)
        self.addCleanup(service.remove)
        report = service.dir / "memcheck.txt"
        # Few handles, so that the accept loop's back-off runs too; valgrind keeps its own above them.
        service.prefix = ["prlimit", "--nofile=60:60", "valgrind", "--tool=memcheck", "--leak-check=no", "--error-exitcode=99",
                           "--log-file=%s" % report]
        service.start()
        self.assertTrue(wait_until(lambda: len(platform.writes()) >= 7, timeout=SLOW), service.log_text())
        for _ in range(2):
            connection = service.connect()
            connection.sock.settimeout(SLOW)
            for message in [b"[ZEL WD 5", b"[ZEL RCVALARM,12,3,T,x,Fire]", b"[ZEL RCVALARM,12,3,R,x,Fire]", b"bad"]:
                connection.send(message + b"\r")
            self.assertEqual([connection.read_reply(SLOW) for _ in range(3)], [b"OK\r"] * 3)
            connection.close()
        flood = [service.connect() for _ in range(70)]
        self.assertTrue(service.wait_for_match(r"Error accepting connection: Too many open files .*\(repeated \d+ times.*",
                                               timeout=SLOW))
        for connection in flood:
            connection.close()
        service.zel_file.write_text(service.zel_file.read_text().replace("Office", "Back office"))
        self.assertTrue(wait_until(lambda: any(b"Back office" in body for (_, _, body) in platform.writes()), SLOW))
        self.assertEqual(service.stop(), 0, report.read_text())
        self.assertIn("ERROR SUMMARY: 0 errors", report.read_text())


if __name__ == "__main__":
    unittest.main()
