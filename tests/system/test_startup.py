import os
import re
import signal
import socket
import time
import unittest

from harness import SHELL_LINES, STEP_LINES, TIMEOUT, ZELDEF, FakePlatform, Service, free_port, settings_xml, wait_until

SHELL = [("INFO", "corvantis", line) for line in SHELL_LINES]
SHUTDOWN = ("INFO", "corvantis", "Server shutting down")


def steps(addr, upto=7):
    return [("INFO", "corvantis::app", s.format(addr=addr)) for s in STEP_LINES[:upto]]


class StartAndStop(unittest.TestCase):
    def test_steps_in_order_then_clean_stop_on_sigterm(self):
        platform = FakePlatform()
        self.addCleanup(platform.close)
        service = Service(rest_url=platform.url).start_serving()
        self.assertTrue(service.wait_for("Updating zeldefs"))
        records = service.records()
        addr = f"127.0.0.1:{service.port}"
        self.assertEqual(records[:10], SHELL + steps(addr))
        self.assertCountEqual(
            records[10:12],
            [("INFO", "corvantis::app", "starting accept loop"), ("INFO", "corvantis::app", "Updating zeldefs")],
        )
        started = time.monotonic()
        self.assertEqual(service.stop(), 0)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertEqual(service.records()[-1], SHUTDOWN)

    def test_sigint_is_a_stop_request_too(self):
        service = Service().start_serving()
        service.process.send_signal(signal.SIGINT)
        self.assertEqual(service.wait_exit(), 0)
        self.assertEqual(service.records()[-1], SHUTDOWN)

    def test_log_is_appended_across_restarts_and_lines_end_in_crlf(self):
        service = Service().start_serving()
        service.stop()
        first = service.log_text()
        service.start_serving()
        service.stop()
        text = service.log_text()
        self.assertTrue(text.startswith(first))
        self.assertEqual(service.messages().count("Registering event handler"), 2)
        self.assertTrue(text.endswith("\r\n"))
        self.assertEqual(len(service.records()), text.count("\r\n"))  # every line parses



def notified_service(test, **kwargs):
    """A service whose systemd notifications go to a socket of the test's."""
    service = Service(**kwargs)
    test.addCleanup(service.remove)
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind(str(service.dir / "notify.sock"))
    test.addCleanup(receiver.close)
    service.env["NOTIFY_SOCKET"] = str(service.dir / "notify.sock")
    return service, receiver


def pending(receiver):
    receiver.setblocking(False)
    datagrams = []
    try:
        while True:
            datagrams.append(receiver.recv(65536))
    except BlockingIOError:
        return datagrams


def states(datagrams):
    """The state changes among the notifications, without the status lines."""
    return [d for d in datagrams if not d.startswith(b"STATUS=")]


def next_state(receiver):
    receiver.settimeout(TIMEOUT)
    while (datagram := receiver.recv(65536)).startswith(b"STATUS="):
        pass
    return datagram


class Readiness(unittest.TestCase):
    """READY=1 goes to systemd only once the PO port accepts: a start that fails never sends it."""

    def test_ready_once_the_port_accepts_then_stopping(self):
        service, receiver = notified_service(self)
        service.start()
        self.assertEqual(next_state(receiver), b"READY=1")
        service.connect().close()  # accepting at once, not only soon
        self.assertIn(STEP_LINES[6], service.messages())
        self.assertEqual(service.stop(), 0)
        self.assertEqual(next_state(receiver), b"STOPPING=1")

    def test_status_line_tells_where_it_listens_the_connections_and_the_last_sync(self):
        # Nothing listens at the REST API's address: the first sync fails.
        service, receiver = notified_service(self)
        service.start()
        address = f"127.0.0.1:{service.port}"
        failed = re.compile(rf"STATUS=listening on {re.escape(address)}; 0 PO connections; last sync \d\d:\d\d:\d\d "
                            r"failed: Failed to get locations: http://127\.0\.0\.1:9/Locations: .+; "
                            r"edit or touch zeldef\.xml to retry")
        seen = []

        def status_seen(matches):
            seen.extend(d.decode() for d in pending(receiver))
            return any(matches(s) for s in seen)

        self.assertTrue(wait_until(lambda: status_seen(failed.fullmatch)), seen)
        self.assertEqual(seen[0], f"STATUS=listening on {address}; 0 PO connections")
        connection = service.connect()
        one = f"STATUS=listening on {address}; 1 PO connection; last sync "
        self.assertTrue(wait_until(lambda: status_seen(lambda s: s.startswith(one))), seen)
        connection.close()
        self.assertEqual(service.stop(), 0)

    def test_a_run_that_ends_by_itself_says_why_and_is_never_ready(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        self.addCleanup(taken.close)
        taken_port = taken.getsockname()[1]

        def loop(service):
            service.zel_file.unlink()
            service.zel_file.symlink_to(service.zel_file)

        def dangling(service):
            service.zel_file.unlink()
            service.zel_file.symlink_to(service.dir / "gone.xml")

        watch_failure = "Failed to watch zeldef.xml file '{path}': "
        cases = [
            ("port taken", {"port": taken_port}, None, 4,
             f"Failed to bind the server on 127.0.0.1:{taken_port}: Address already in use (os error 98)"),
            ("file missing", {"zeldef": None}, None, 7, watch_failure + "No such file or directory (os error 2)"),
            ("link loop", {}, loop, 7, watch_failure + "Too many levels of symbolic links (os error 40)"),
            ("dangling link", {}, dangling, 7, watch_failure + "No such file or directory (os error 2)"),
        ]
        for name, arguments, prepare, last_step, error in cases:
            with self.subTest(name):
                service, receiver = notified_service(self, **arguments)
                if prepare:
                    prepare(service)
                service.start()
                self.assertEqual(service.wait_exit(), 1)
                self.assertEqual(states(pending(receiver)), [b"STOPPING=1"])
                records = service.records()
                addr = f"127.0.0.1:{service.port}"
                self.assertEqual(records[: 3 + last_step], SHELL + steps(addr, last_step))
                # Only the accept loop's first line may come between the last step and the reason.
                tail = [r for r in records[3 + last_step :] if r != ("INFO", "corvantis::app", "starting accept loop")]
                reason = ("ERROR", "corvantis::app", error.format(path=service.zel_file))
                self.assertEqual(tail, [reason, SHUTDOWN])


class SettingsFailures(unittest.TestCase):
    """Each failure gives its line, then "Server shutting down", and exit status 1."""

    def assert_run_ends(self, service, last_lines):
        service.start()
        self.assertEqual(service.wait_exit(), 1, service.stderr())
        records = service.records()
        self.assertEqual(records[:3], SHELL)
        self.assertEqual(records[3:], last_lines + [SHUTDOWN])

    def test_unreadable_settings(self):
        # Each makes the settings path name something else; none may block or fill memory.
        cases = [
            ("missing", lambda p: p.unlink(), "No such file or directory (os error 2)"),
            ("not utf-8", lambda p: p.write_bytes(b"<Settings ServerAddress='\xe9'/>"), "stream did not contain valid UTF-8"),
            ("a FIFO", lambda p: (p.unlink(), os.mkfifo(p)), "not a regular file (a FIFO)"),
            ("a link to /dev/zero", lambda p: (p.unlink(), p.symlink_to("/dev/zero")),
             "not a regular file (a character device)"),
            ("a folder", lambda p: (p.unlink(), p.mkdir()), "Is a directory (os error 21)"),
            ("over 1 MiB", lambda p: p.write_text(p.read_text() + " " * (1 << 20)),
             "larger than the limit of 1048576 bytes"),
        ]
        for name, make, error in cases:
            with self.subTest(name):
                service = Service()
                make(service.settings_file)
                self.assert_run_ends(
                    service, steps("", 1) + [("ERROR", "corvantis::app", "Failed to open config file: " + error)]
                )

    def test_unset_config_variable(self):
        service = Service(env={"CORVANTIS_CONFIG_FILE": None})
        error = "Failed to open config file: environment variable CORVANTIS_CONFIG_FILE is not set"
        self.assert_run_ends(service, steps("", 1) + [("ERROR", "corvantis::app", error)])

    def test_settings_that_do_not_parse(self):
        cases = [
            ("missing key", "<S><ServerAddress>a:1</ServerAddress><BearerToken>t</BearerToken></S>",
             "custom: missing field `RestApiUrl`"),
            ("duplicate key", "<S ServerAddress='a:1'><ServerAddress>b:2</ServerAddress></S>",
             "custom: duplicate field `ServerAddress`"),
        ]
        for name, content, error in cases:
            with self.subTest(name):
                service = Service(settings=content)
                line = ("ERROR", "corvantis::app", "Failed to construct config from config file: " + error)
                self.assert_run_ends(service, steps("", 2) + [line])

    def test_empty_settings_file_is_a_syntax_error(self):
        service = Service(settings="")
        service.start()
        self.assertEqual(service.wait_exit(), 1)
        level, target, message = service.records()[-2]
        self.assertEqual((level, target), ("ERROR", "corvantis::app"))
        self.assertTrue(message.startswith("Failed to construct config from config file: Syntax: "), message)

    def test_server_address_that_cannot_be_bound(self):
        cases = [
            ("127.0.0.1", "invalid socket address"),
            ("no-such-host.invalid:5000", "failed to lookup address information: .+"),
            ("127.0.0.1:99999", "invalid port value"),
        ]
        for addr, reason in cases:
            with self.subTest(addr):
                service = Service()
                service.settings_file.write_text(settings_xml(addr, "http://127.0.0.1:9", service.zel_file))
                service.start()
                self.assertEqual(service.wait_exit(), 1)
                records = service.records()
                self.assertEqual(records[3:-2], steps(addr, 4))
                self.assertEqual(records[-1], SHUTDOWN)
                level, target, message = records[-2]
                self.assertEqual((level, target), ("ERROR", "corvantis::app"))
                self.assertRegex(message, "^" + re.escape(f"Failed to bind the server on {addr}: ") + reason + "$")

    def test_host_name_is_resolved(self):
        # The first address the resolver gives is bound: ::1 before 127.0.0.1 on a stock Debian.
        port = free_port()
        family, kind, _, _, first = socket.getaddrinfo("localhost", port, type=socket.SOCK_STREAM)[0]
        service = Service(port=port)
        service.settings_file.write_text(settings_xml(f"localhost:{port}", "http://127.0.0.1:9", service.zel_file))
        service.start_serving()
        with socket.socket(family, kind) as connection:
            connection.settimeout(TIMEOUT)
            connection.connect(first)
        self.assertEqual(service.stop(), 0)

    def test_unset_log_location_fails_before_anything_runs(self):
        service = Service(env={"CORVANTIS_LOG_LOCATION": None}).start()
        self.assertEqual(service.wait_exit(), 1)
        self.assertEqual(
            service.stderr(), "Error: environment variable CORVANTIS_LOG_LOCATION is not set\n"
        )

    def test_log_file_that_cannot_be_opened(self):
        service = Service()
        service.log_dir.mkdir()
        (service.log_dir / "corvantis.log").mkdir()  # a folder where the file should be
        service.start()
        self.assertEqual(service.wait_exit(), 1)
        self.assertTrue(service.stderr().startswith("Error: "), service.stderr())


if __name__ == "__main__":
    unittest.main()
