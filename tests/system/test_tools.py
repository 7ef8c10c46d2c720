"""The operator tools: tools/rest-simulator as the service's REST platform, tools/po-send as its PO server."""

import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

from harness import TOKEN, Service, free_port, wait_until

TOOLS = Path(__file__).resolve().parents[2] / "tools"
SIMULATOR = str(TOOLS / "rest-simulator")
PO_SEND = str(TOOLS / "po-send")


class Simulator:
    """One tools/rest-simulator process on a port of its own choosing."""

    def __init__(self, *args, token=TOKEN):
        self.out = tempfile.NamedTemporaryFile(prefix="rest-simulator-", suffix=".out")
        env = dict(os.environ)
        env.pop("REST_SIMULATOR_TOKEN", None)
        if token is not None:
            env["REST_SIMULATOR_TOKEN"] = token
        self.process = subprocess.Popen([SIMULATOR, "--port", "0", *args], stdout=self.out,
                                        stderr=subprocess.STDOUT, env=env)
        first = wait_until(lambda: self.process.poll() is not None or "listening on" in self.output())
        assert first and self.process.poll() is None, self.output()
        self.url = self.output().split("listening on ", 1)[1].split()[0]

    def output(self):
        return Path(self.out.name).read_text(errors="replace")

    def call(self, method, path, body=None, token=TOKEN):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + path, data=data, method=method)
        if token is not None:
            request.add_header("Authorization", "Bearer " + token)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                status, text = reply.status, reply.read()
        except urllib.error.HTTPError as error:
            status, text = error.code, error.read()
        return status, (json.loads(text) if text else None)

    def requests(self):
        return self.call("GET", "/_requests", token=None)[1]["requests"]

    def writes(self):
        return [(r["method"], r["path"], r["status"], r["body"]) for r in self.requests() if r["method"] != "GET"]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.out.close()


def po_send(*args, stdin=None, timeout=60):
    return subprocess.run([PO_SEND, *args], input=stdin, capture_output=True, timeout=timeout)


def lines(completed):
    return completed.stdout.decode("utf-8").splitlines()


def start_service(simulator, writes=7):
    """The service against the simulator, after its first synchronisation has been written."""
    service = Service(rest_url=simulator.url).start_serving()
    if writes:
        assert wait_until(lambda: len(simulator.writes()) >= writes), (simulator.output(), service.log_text())
    return service


class RelayThroughTheTools(unittest.TestCase):
    """po-send talks to the real service, which talks to the simulator."""

    @classmethod
    def setUpClass(cls):
        cls.simulator = Simulator()
        try:
            cls.service = start_service(cls.simulator)
        except BaseException:
            cls.simulator.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.simulator.stop()

    def setUp(self):
        self.simulator.call("DELETE", "/_requests", token=None)

    def alarms(self):
        return [r["body"] for r in self.simulator.requests() if r["path"] == "/Categories/Alarm"]

    def test_first_synchronisation_is_kept_by_the_simulator(self):
        status, locations = self.simulator.call("GET", "/Locations")
        self.assertEqual(status, 200)
        self.assertEqual(locations["locations"], [{"custom_id": "12", "name": "Hall"}, {"custom_id": "20", "name": "Office"},
                                                  {"custom_id": "9999", "name": "ZEL PO"}])
        status, categories = self.simulator.call("GET", "/Categories")
        self.assertEqual([(c["location_custom_id"], c["topic"], c["name"]) for c in categories["categories"]],
                         [("12", "3", "Fire"), ("12", "4", "Door open"), ("9999", "8", "Connection to PO-server lost"),
                          ("9999", "9", "Unassigned alarms in ZEL-PO")])
        self.assertNotIn(TOKEN, self.simulator.output())

    def test_replies_are_printed_per_message(self):
        # Whether po-send waits long or short depends on its own reading of the grammar: a wrong
        # reading shows here as "(no reply within ...)" or as a reply put on the wrong message.
        cases = [
            ("[ZEL WD 5", "OK"),
            ("[ZEL RCVALARM,12,4,T,x,Door - wing]", "OK"),
            ("hello", "(no reply)"),
            ("[ZEL RCVALARM,12,4,R,x,Door - wing]", "OK"),
            ("[ZEL WD", "(no reply)"),
            ("[ZEL WD 5]", "(no reply)"),
            ("[ZEL WD +05 extra", "OK"),
            ("[ZEL RCVALARM,12,,T", "(no reply)"),
            ("[ZEL RCVALARM,12,4,t,x,lower case kind]", "(no reply)"),
            ("[ZEL RCVALARM,77,5,A]", "OK"),
            ("[ZEL RCVALARM,9999,50,T,x,ignored]", "OK"),
        ]
        started = time.monotonic()
        result = po_send("--port", str(self.service.port), *[m for m, _ in cases])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(lines(result), ["%s  ->  %s" % case for case in cases])
        self.assertLess(time.monotonic() - started, 8, "waited for replies that were not due")
        self.assertEqual(
            [(a["location_custom_id"], a["category_topic"], a["message"], a["alarm_value"]) for a in self.alarms()],
            [("12", "4", "Door - wing", True), ("12", "4", "Door - wing", False), ("77", "5", "Onbekend categorie", True)])
        kicks = [r["body"] for r in self.simulator.requests() if r["path"] == "/Interface/Watchdog"]
        self.assertEqual(kicks, [{"next_kick_before_secs": 1200}] * 2)

    def test_messages_from_a_file_or_standard_input(self):
        content = b"# a comment line\n[ZEL WD 5\n\n[ZEL RCVALARM,20,1,A,x,From a file]\r\nnot a message\n"
        expected = ["[ZEL WD 5  ->  OK", "[ZEL RCVALARM,20,1,A,x,From a file]  ->  OK", "not a message  ->  (no reply)"]
        with tempfile.NamedTemporaryFile(suffix=".txt") as file:
            file.write(content)
            file.flush()
            for name, args, stdin in [("file", ["--file", file.name], None), ("dash", ["--file", "-"], content),
                                      ("standard input", [], content)]:
                with self.subTest(name):
                    result = po_send("--port", str(self.service.port), *args, stdin=stdin)
                    self.assertEqual((result.returncode, lines(result)), (0, expected), result.stderr)
        self.assertEqual([a["message"] for a in self.alarms()], ["From a file"] * 3)

    def test_text_goes_out_in_latin_1_like_the_po_server(self):
        result = po_send("--port", str(self.service.port), "[ZEL RCVALARM,12,4,A,x,Café]")
        self.assertEqual((result.returncode, lines(result)), (0, ["[ZEL RCVALARM,12,4,A,x,Café]  ->  OK"]))
        self.assertEqual([a["message"] for a in self.alarms()], ["Café"])

    def test_watchdog_every_interval_until_the_count(self):
        started = time.monotonic()
        result = po_send("--port", str(self.service.port), "--watchdog", "0.3", "--count", "3")
        self.assertEqual((result.returncode, lines(result)), (0, ["[ZEL WD 5  ->  OK"] * 3), result.stderr)
        self.assertGreaterEqual(time.monotonic() - started, 0.6)
        self.assertEqual([r["path"] for r in self.simulator.requests()], ["/Interface/Watchdog"] * 3)


class PlatformFailures(unittest.TestCase):
    def test_failing_and_slow_paths_give_error_replies_and_delays(self):
        simulator = Simulator("--fail-status", "503", "--fail-path", "/Categories/Alarm",
                              "--delay", "0.5", "--delay-path", "/Interface/Watchdog")
        self.addCleanup(simulator.stop)
        service = start_service(simulator)
        self.addCleanup(service.stop)
        started = time.monotonic()
        result = po_send("--port", str(service.port), "[ZEL WD 5", "[ZEL RCVALARM,12,4,T,x,Door]")
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(lines(result), ["[ZEL WD 5  ->  OK", "[ZEL RCVALARM,12,4,T,x,Door]  ->  ERROR"])
        self.assertEqual(simulator.writes()[-1][:3], ("POST", "/Categories/Alarm", 503))
        url = simulator.url + "/Categories/Alarm"
        self.assertTrue(service.wait_for(
            f"response = Err(Status(503, Response[status: 503, status_text: Service Unavailable, url: {url}]))"))

    def test_wrong_token_is_refused_and_recorded(self):
        simulator = Simulator(token="the-platform-token")
        self.addCleanup(simulator.stop)
        service = start_service(simulator, writes=0)  # the service presents harness.TOKEN
        self.addCleanup(service.stop)
        url = simulator.url + "/Locations"
        self.assertTrue(service.wait_for(f"Updating zeldefs error: Failed to get locations: {url}: status code 401"))
        self.assertEqual([(r["method"], r["path"], r["status"]) for r in simulator.requests()],
                         [("GET", "/Locations", 401)])
        result = po_send("--port", str(service.port), "[ZEL WD 5")
        self.assertEqual((result.returncode, lines(result)), (3, ["[ZEL WD 5  ->  ERROR"]))
        for secret in ["the-platform-token", TOKEN]:
            self.assertNotIn(secret, simulator.output())


class SimulatorAlone(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator()
        self.addCleanup(self.simulator.stop)

    def test_locations_and_categories_are_kept_under_the_service_paths(self):
        location = {"custom_id": "7", "name": "Hall"}
        category = {"location_custom_id": "7", "topic": "12", "name": "Brand"}
        steps = [
            ("POST", "/Locations", location, 201),
            ("POST", "/Locations", location, 409),
            ("POST", "/Locations", {"custom_id": "8", "name": "Office"}, 201),
            ("POST", "/Categories", category, 201),
            ("POST", "/Categories", {**category, "topic": "13"}, 201),
            ("POST", "/Categories", {"location_custom_id": "8", "topic": "1", "name": "Smoke"}, 201),
            ("PUT", "/Locations/CustomId/8", {"custom_id": "8", "name": "Back office"}, 200),
            ("PUT", "/Locations/CustomId/9", {"custom_id": "9", "name": "Nowhere"}, 404),
            ("PUT", "/Locations/CustomId/8", {"custom_id": "7", "name": "Mismatch"}, 400),
            ("PUT", "/Categories/Locations/CustomId/7/Topic/12", {**category, "name": "Fire"}, 200),
            ("DELETE", "/Categories/Locations/CustomId/7/Topic/13", None, 200),
            ("DELETE", "/Categories/Locations/CustomId/7/Topic/13", None, 404),
            ("DELETE", "/Locations/CustomId/8", None, 200),  # takes category (8, 1) along
            ("POST", "/Locations", {"custom_id": "9"}, 400),
            ("POST", "/Categories/Alarm", {"alarm_value": True, "category_topic": "12", "location_custom_id": "7",
                                           "message": "m", "name": "n", "unique_id": "7m"}, 200),
            ("POST", "/Interface/Watchdog", {"next_kick_before_secs": 1200}, 200),
            ("GET", "/Categories/Alarm", None, 405),
            ("GET", "/Nowhere", None, 404),
        ]
        for method, path, body, status in steps:
            with self.subTest(f"{method} {path} {body}"):
                self.assertEqual(self.simulator.call(method, path, body)[0], status)
        self.assertEqual(self.simulator.call("GET", "/Locations"), (200, {"locations": [location]}))
        self.assertEqual(self.simulator.call("GET", "/Categories"), (200, {"categories": [{**category, "name": "Fire"}]}))
        self.assertEqual([(r["method"], r["path"], r["status"]) for r in self.simulator.requests()][:len(steps)],
                         [(m, p, s) for (m, p, _, s) in steps])
        printed = self.simulator.output().splitlines()
        self.assertEqual(len(printed), 1 + len(steps) + 2)  # the "listening" line, then one line per request
        self.assertRegex(printed[1], r'^\d\d:\d\d:\d\d POST   /Locations -> 201  \{"custom_id": "7", "name": "Hall"\}$')

    def test_bearer_token_is_checked(self):
        cases = [("missing", None, 401), ("wrong", "guess", 401), ("longer", TOKEN + "x", 401),
                 ("other case", TOKEN.upper(), 401), ("right", TOKEN, 200)]
        for name, token, status in cases:
            with self.subTest(name):
                self.assertEqual(self.simulator.call("GET", "/Locations", token=token)[0], status)
        # A refused write changes nothing.
        self.assertEqual(self.simulator.call("POST", "/Locations", {"custom_id": "1", "name": "x"}, token="guess")[0], 401)
        self.assertEqual(self.simulator.call("GET", "/Locations")[1], {"locations": []})
        self.assertNotIn(TOKEN, self.simulator.output())

    def test_record_file_holds_every_request(self):
        with tempfile.TemporaryDirectory() as folder:
            record = Path(folder) / "requests.jsonl"
            simulator = Simulator("--record", str(record))
            self.addCleanup(simulator.stop)
            simulator.call("POST", "/Interface/Watchdog", {"next_kick_before_secs": 1200})
            simulator.call("GET", "/Locations", token="wrong")
            recorded = simulator.requests()
            self.assertEqual(simulator.stop(), 0)
            self.assertEqual([json.loads(line) for line in record.read_text().splitlines()], recorded)
            self.assertEqual([(r["path"], r["status"]) for r in recorded], [("/Interface/Watchdog", 200), ("/Locations", 401)])

    def test_ctrl_c_stops_it_cleanly(self):
        self.simulator.process.send_signal(signal.SIGINT)
        self.assertEqual(self.simulator.process.wait(timeout=10), 0)
        self.assertTrue(self.simulator.output().rstrip().endswith("rest-simulator stopped"))
        self.assertNotIn("Traceback", self.simulator.output())


class StartFailures(unittest.TestCase):
    """Each tool ends with one clear line and a non-zero status, without a traceback."""

    def assert_fails(self, command, message, env=None):
        result = subprocess.run(command, capture_output=True, timeout=30, env=env)
        stderr = result.stderr.decode()
        self.assertEqual(result.returncode, 1, stderr)
        self.assertIn(message, stderr)
        self.assertNotIn("Traceback", stderr)

    def test_simulator_on_a_taken_port(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        self.addCleanup(taken.close)
        port = taken.getsockname()[1]
        env = dict(os.environ, REST_SIMULATOR_TOKEN=TOKEN)
        self.assert_fails([SIMULATOR, "--port", str(port)],
                          f"rest-simulator: cannot listen on 127.0.0.1:{port}: Address already in use", env)

    def test_simulator_without_a_token(self):
        env = {k: v for k, v in os.environ.items() if k != "REST_SIMULATOR_TOKEN"}
        self.assert_fails([SIMULATOR, "--port", "0"], "no bearer token", env)
        self.assert_fails([SIMULATOR, "--port", "0", "--token-file", "/nonexistent/token"],
                          "cannot read the token file /nonexistent/token", env)

    def test_po_send_when_nothing_listens(self):
        port = free_port()
        self.assert_fails([PO_SEND, "--port", str(port), "[ZEL WD 5"],
                          f"po-send: cannot connect to 127.0.0.1:{port}: connection refused")

    def test_po_send_with_unreadable_messages(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [("missing", folder + "/none.txt", "No such file or directory"),
                     ("a folder", folder, "Is a directory")]
            for name, path, reason in cases:
                with self.subTest(name):
                    self.assert_fails([PO_SEND, "--port", "1", "--file", path],
                                      f"po-send: cannot read the message file {path}: {reason}")
        self.assert_fails([PO_SEND, "--port", "1", "[ZEL RCVALARM,1,2,T,x,5 €]"], "cannot be written in latin-1: '€'")


if __name__ == "__main__":
    unittest.main()
