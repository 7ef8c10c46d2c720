import json
import unittest

from harness import TOKEN, FakePlatform, Service, wait_until


class Relay(unittest.TestCase):
    """PO messages through the real binary to a fake REST platform."""

    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.service = Service(rest_url=cls.platform.url).start_serving()
        # The first synchronisation posts the definitions; wait until it is over.
        assert wait_until(lambda: len(cls.platform.locations) == 3), cls.service.log_text()
        assert wait_until(lambda: len(cls.platform.categories) == 4), cls.service.log_text()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.platform.close()

    def setUp(self):
        self.platform.clear()
        self.platform.fail.clear()
        self.connection = self.service.connect()
        self.addCleanup(self.connection.close)

    def posted_alarms(self):
        return [b for (m, p, b) in self.platform.writes() if (m, p) == ("POST", "/Categories/Alarm")]

    def test_watchdog_becomes_one_kick(self):
        self.assertEqual(self.connection.request(b"[ZEL WD 60"), b"OK\r")
        [(method, path, headers, body)] = self.platform.recorded()
        self.assertEqual((method, path, body), ("POST", "/Interface/Watchdog", b'{"next_kick_before_secs":1200}'))
        self.assertEqual(headers["Authorization"], "Bearer " + TOKEN)
        self.assertEqual(headers["Content-Type"], "application/json")
        url = self.platform.url + "/Interface/Watchdog"
        self.assertTrue(self.service.wait_for(f"response = Ok(Response[status: 200, status_text: OK, url: {url}])"))
        messages = self.service.messages()
        index = len(messages) - 1 - messages[::-1].index("Received from ZelPO: [ZEL WD 60")
        self.assertEqual(
            messages[index : index + 3],
            [
                "Received from ZelPO: [ZEL WD 60",
                "request = ApiWatchdog { next_kick_before_secs: 1200 }",
                f"response = Ok(Response[status: 200, status_text: OK, url: {url}])",
            ],
        )
        self.assertNotIn(TOKEN, self.service.log_text())

    def test_failing_rest_api_gives_error_and_the_next_message_is_served(self):
        self.platform.fail[("POST", "/Interface/Watchdog")] = 503
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"ERROR\r")
        url = self.platform.url + "/Interface/Watchdog"
        self.assertTrue(
            self.service.wait_for(
                f"response = Err(Status(503, Response[status: 503, status_text: Service Unavailable, url: {url}]))"
            )
        )
        self.platform.fail.clear()
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")

    def test_alarm_is_posted_with_exact_bytes(self):
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,4,T,x,Door - left, wing 2]"), b"OK\r")
        self.assertEqual(
            self.posted_alarms(),
            [
                b'{"alarm_value":true,"category_topic":"4","location_custom_id":"12",'
                b'"message":"Door - left wing 2","name":"Door - left wing 2","unique_id":"12Door___left_wing_2"}'
            ],
        )

    def test_alarm_without_text_under_unknown_category_and_recover(self):
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,77,5,R]"), b"OK\r")
        [body] = self.posted_alarms()
        self.assertEqual(
            json.loads(body),
            {
                "alarm_value": False,
                "category_topic": "5",
                "location_custom_id": "77",
                "message": "Onbekend categorie",
                "name": "Onbekend categorie",
                "unique_id": "77Onbekend_categorie",
            },
        )

    def test_latin1_text_is_decoded_byte_by_byte_and_not_logged_as_received(self):
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,4,A,x,Caf\xe9 \xab1\xbb]"), b"OK\r")
        [body] = self.posted_alarms()
        record = json.loads(body)
        self.assertEqual(record["message"], "Caf\u00e9 \u00ab1\u00bb")
        self.assertEqual(record["unique_id"], "12Caf___1_")
        self.assertTrue(self.service.wait_for_match(r'request = ApiAlarm \{ .*message: "Café «1»".*'))
        self.assertFalse(any(m.startswith("Received from ZelPO: [ZEL RCVALARM,12,4,A,x,Caf") for m in self.service.messages()))

    def test_alarm_50_of_location_9999_is_ignored(self):
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,9999,50,T,x,Lost]"), b"OK\r")
        self.assertEqual(self.platform.recorded(), [])
        self.assertTrue(self.service.wait_for("Ignoring alarm: Received alarm 50 location 9999"))

    def test_undecodable_messages_get_no_reply_and_log_their_reason(self):
        cases = [
            (b"[ZEL WD", "Failed to decode watchdog: WatchdogDecodeError"),
            (b"[ZEL RCVALARM,12,,T", "Failed to decode alarm: AlarmDecodeError"),
            (b"hello there", "Failed to decode message: Received invalid input"),
        ]
        for segment, error in cases:
            with self.subTest(segment):
                self.connection.send(segment + b"\r")
                self.connection.expect_silence()
                expected = error if error.startswith("Failed to decode message") else "Failed to decode message: " + error
                self.assertTrue(self.service.wait_for(expected))
                self.assertTrue(self.service.wait_for("Received from ZelPO: " + segment.decode()))
        self.assertEqual(self.platform.recorded(), [])

    def test_control_characters_are_escaped_in_the_received_line(self):
        self.connection.send(b"bad\tline\n\x01\r")
        self.connection.expect_silence()
        self.assertTrue(self.service.wait_for("Received from ZelPO: bad\\tline\\n\\u{1}"))

    def test_grouped_alarms_are_restored_by_the_recover(self):
        for text in [b"A1", b"A2"]:
            self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,T,x," + text + b"]"), b"OK\r")
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,R,x,R]"), b"OK\r")
        records = [json.loads(b) for b in self.posted_alarms()]
        self.assertEqual(
            [(r["message"], r["alarm_value"], r["unique_id"]) for r in records],
            [("A1", True, "12A1"), ("A2", True, "12A2"), ("A1", False, "12A1"), ("A2", False, "12A2")],
        )
        self.assertTrue(self.service.wait_for_match(r"location id=12 category id=3 restore: \[\n    AlarmInfo \{\n.*"))
        # Nothing is left: the next recover posts itself.
        self.platform.clear()
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,R,x,R]"), b"OK\r")
        self.assertEqual([json.loads(b)["message"] for b in self.posted_alarms()], ["R"])

    def test_failed_restores_are_kept_for_the_next_recover(self):
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,T,x,B1]"), b"OK\r")
        self.platform.fail[("POST", "/Categories/Alarm")] = 500
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,R,x,R]"), b"ERROR\r")
        self.platform.fail.clear()
        self.platform.clear()
        self.assertEqual(self.connection.request(b"[ZEL RCVALARM,12,3,R,x,R]"), b"OK\r")
        self.assertEqual([(json.loads(b)["message"], json.loads(b)["alarm_value"]) for b in self.posted_alarms()],
                         [("B1", False)])

    def test_ten_megabyte_text_field_is_dropped_without_harm(self):
        self.connection.send(b"[ZEL RCVALARM,12,4,T,x," + b"z" * (10 << 20) + b"]\r")
        self.assertEqual(self.connection.request(b"[ZEL WD 5"), b"OK\r")


class RestApiDown(unittest.TestCase):
    def test_watchdog_and_alarm_get_error_when_nothing_listens(self):
        service = Service(rest_url="http://127.0.0.1:9").start_serving()
        self.addCleanup(service.stop)
        connection = service.connect()
        self.addCleanup(connection.close)
        self.assertEqual(connection.request(b"[ZEL WD 5"), b"ERROR\r")
        self.assertEqual(connection.request(b"[ZEL RCVALARM,1,2,A,x,t]"), b"ERROR\r")
        self.assertTrue(service.wait_for_match(r"response = Err\(Transport\(Transport \{ kind: ConnectionFailed, .*"))


if __name__ == "__main__":
    unittest.main()
