import json
import os
import time
import unittest

from harness import ZELDEF, FakePlatform, Service, built_with_sanitizers, wait_until

BUILT_IN_LOCATION = {"custom_id": "9999", "name": "ZEL PO"}
BUILT_IN_CATEGORIES = [
    {"location_custom_id": "9999", "topic": "8", "name": "Connection to PO-server lost"},
    {"location_custom_id": "9999", "topic": "9", "name": "Unassigned alarms in ZEL-PO"},
]


def sync_done(service, count):
    """Waits for the `count`-th update to finish its writes (its last line is written)."""
    return wait_until(lambda: service.messages("corvantis::app").count("Updating zeldefs") >= count) and wait_until(
        lambda: len([m for m in service.messages() if m.startswith("new zeldefs: ") or m.startswith("Updating zeldefs error: ")])
        >= count
    )


class Synchronisation(unittest.TestCase):
    def setUp(self):
        self.platform = FakePlatform()
        self.addCleanup(self.platform.close)

    def start(self, zeldef=ZELDEF):
        service = Service(rest_url=self.platform.url, zeldef=zeldef).start_serving()
        self.addCleanup(service.stop)
        return service

    def wait_writes(self, count):
        self.assertTrue(wait_until(lambda: len(self.platform.writes()) >= count), self.platform.writes())
        return self.platform.writes()

    def test_first_sync_at_start_up_posts_everything_in_order(self):
        service = self.start()
        writes = self.wait_writes(7)
        self.assertEqual(
            [(m, p) for (m, p, h, b) in self.platform.recorded()[:2]], [("GET", "/Locations"), ("GET", "/Categories")]
        )
        self.assertEqual(
            writes,
            [
                ("POST", "/Locations", b'{"custom_id":"12","name":"Hall"}'),
                ("POST", "/Locations", b'{"custom_id":"20","name":"Office"}'),
                ("POST", "/Locations", b'{"custom_id":"9999","name":"ZEL PO"}'),
                ("POST", "/Categories", b'{"location_custom_id":"12","name":"Fire","topic":"3"}'),
                ("POST", "/Categories", b'{"location_custom_id":"12","name":"Door open","topic":"4"}'),
                ("POST", "/Categories", b'{"location_custom_id":"9999","name":"Connection to PO-server lost","topic":"8"}'),
                ("POST", "/Categories", b'{"location_custom_id":"9999","name":"Unassigned alarms in ZEL-PO","topic":"9"}'),
            ],
        )
        self.assertTrue(service.wait_for('Rest API post Location { custom_id: "12", name: "Hall" }'))
        # The platform sees a write a moment before its line is logged.
        service.wait_for("Rest API post success", 7)
        self.assertEqual(service.messages("corvantis::service::zeldef").count("Rest API post success"), 7)
        new = [m for m in service.messages() if m.startswith("new zeldefs: ")][0]
        self.assertTrue(
            new.startswith(
                "new zeldefs: ZelConfig {\n    locations: {\n        12: ZelLocation {\n            id: 12,\n"
                '            name: "Hall",\n        },\n'
            ),
            new,
        )
        self.assertIn(
            "    categories: {\n        (\n            12,\n            3,\n        ): ZelCategory {\n"
            "            location_id: 12,\n            id: 3,\n            name: \"Fire\",\n            group_delay: 30,\n",
            new,
        )

    def test_file_changes_are_mirrored(self):
        service = self.start()
        self.wait_writes(7)

        with self.subTest("edit in place renames a category: one PUT"):
            self.platform.clear()
            service.zel_file.write_text(ZELDEF.replace("Door open", "Door ajar"))
            self.assertTrue(sync_done(service, 2))
            self.assertEqual(
                self.wait_writes(1),
                [("PUT", "/Categories/Locations/CustomId/12/Topic/4",
                  b'{"location_custom_id":"12","name":"Door ajar","topic":"4"}')],
            )

        with self.subTest("save through a temporary file and rename"):
            self.platform.clear()
            temporary = service.dir / "zeldef.xml.tmp"
            temporary.write_text(ZELDEF.replace("<Name>Office</Name>", "<Name>Back office</Name>"))
            os.replace(temporary, service.zel_file)
            self.assertEqual(
                self.wait_writes(2),
                [("PUT", "/Locations/CustomId/20", b'{"custom_id":"20","name":"Back office"}'),
                 ("PUT", "/Categories/Locations/CustomId/12/Topic/4",
                  b'{"location_custom_id":"12","name":"Door open","topic":"4"}')],
            )

        with self.subTest("another file in the folder gives no update"):
            updates = service.messages().count("Updating zeldefs")
            (service.dir / "other.xml").write_text("<x/>")
            self.connection_roundtrip(service)
            self.assertEqual(service.messages().count("Updating zeldefs"), updates)

        with self.subTest("removal: the file is not found, nothing is written"):
            self.platform.clear()
            service.zel_file.unlink()
            error = f"Updating zeldefs error: The file '{service.zel_file}' could not be found"
            self.assertTrue(service.wait_for(error))
            self.assertEqual(self.platform.writes(), [])

        with self.subTest("re-created, then a malformed save keeps the definitions in force"):
            service.zel_file.write_text(ZELDEF)
            self.assertEqual(self.wait_writes(1), [("PUT", "/Locations/CustomId/20", b'{"custom_id":"20","name":"Office"}')])
            self.platform.clear()
            service.zel_file.write_text(ZELDEF.replace("<Code>12</Code>", "<Code>1x2</Code>"))
            error = "failed to deserialize zeldefs: ParseIntError: invalid digit found in string"
            self.assertTrue(service.wait_for("Updating zeldefs error: " + error))
            self.assertIn(("ERROR", "corvantis::zeldef::zeldef", error), service.records())
            self.assertEqual(self.platform.writes(), [])
            # Category (12, 3) is still grouped: an active alarm is remembered and restored.
            connection = service.connect()
            self.addCleanup(connection.close)
            self.assertEqual(connection.request(b"[ZEL RCVALARM,12,3,T,x,Smoke]"), b"OK\r")
            self.assertEqual(connection.request(b"[ZEL RCVALARM,12,3,R,x,]"), b"OK\r")
            alarms = [json.loads(b) for (m, p, b) in self.platform.writes() if p == "/Categories/Alarm"]
            self.assertEqual([(a["message"], a["alarm_value"]) for a in alarms], [("Smoke", True), ("Smoke", False)])

        with self.subTest("a file without locations deletes every location"):
            self.platform.clear()
            service.zel_file.write_text("<ZelDefs/>")
            writes = self.wait_writes(3)
            self.assertEqual(
                writes,
                [("DELETE", "/Locations/CustomId/12", b""), ("DELETE", "/Locations/CustomId/20", b""),
                 ("DELETE", "/Locations/CustomId/9999", b"")],
            )

    def connection_roundtrip(self, service):
        connection = service.connect()
        self.assertEqual(connection.request(b"[ZEL RCVALARM,9999,50,T]"), b"OK\r")
        connection.close()

    def test_platform_lists_with_duplicates_leading_zeros_and_bad_ids(self):
        self.platform.locations = [
            {"custom_id": "012", "name": "Old hall"},
            {"custom_id": "12", "name": "Hall", "extra": 5},
            {"custom_id": "0020", "name": "Office"},
            {"custom_id": "abc", "name": "Junk"},
            {"custom_id": "9999", "name": "ZEL PO"},
        ]
        self.platform.categories = [
            {"location_custom_id": "12", "topic": "03", "name": "Fire"},
            {"location_custom_id": "12", "topic": "4", "name": "Door open"},
            {"location_custom_id": "12", "topic": "7", "name": "Gone"},
        ] + BUILT_IN_CATEGORIES
        service = self.start()
        self.assertTrue(sync_done(service, 1))
        self.assertTrue(service.wait_for_match(r"Rest API delete success"))
        self.assertEqual(self.platform.writes(), [("DELETE", "/Categories/Locations/CustomId/12/Topic/7", b"")])
        self.assertIn(
            ("ERROR", "corvantis::service::zeldef",
             'Rest API entry without a numeric id left out: Location { custom_id: "abc", name: "Junk" }'),
            service.records(),
        )

    def test_long_platform_names_are_cut_in_log_lines(self):
        # The platform's names are its own and may be of any length; the log takes 1,000 bytes of each.
        long_name = "\u00e9" * 2500  # 5,000 bytes
        self.platform.locations = [
            {"custom_id": "12", "name": "Hall"},
            {"custom_id": "20", "name": "Office"},
            {"custom_id": "9999", "name": "ZEL PO"},
            {"custom_id": "77", "name": long_name},
            {"custom_id": "x7", "name": long_name},
        ]
        self.platform.categories = [
            {"location_custom_id": "12", "topic": "3", "name": "Fire"},
            {"location_custom_id": "12", "topic": "4", "name": "Door open"},
            {"location_custom_id": "12", "topic": "8", "name": long_name},
        ] + BUILT_IN_CATEGORIES
        service = self.start()
        self.assertTrue(sync_done(service, 1))
        self.assertTrue(service.wait_for_match(r"Rest API delete success"))
        cut = "\u00e9" * 500 + "... (cut, 5000 bytes in all)"
        records = service.records()
        for line in [
            ("INFO", f'Rest API delete Location {{ custom_id: "77", name: "{cut}" }}'),
            ("INFO", f'Rest API delete Category {{ location_custom_id: "12", topic: "8", name: "{cut}" }}'),
            ("ERROR", f'Rest API entry without a numeric id left out: Location {{ custom_id: "x7", name: "{cut}" }}'),
        ]:
            self.assertIn((line[0], "corvantis::service::zeldef", line[1]), records)
        self.assertFalse([m for (_, _, m) in records if len(m.encode()) > 1200], service.log_text())

    def test_failing_category_read_writes_nothing(self):
        self.platform.fail[("GET", "/Categories")] = 500
        service = self.start()
        url = self.platform.url + "/Categories"
        self.assertTrue(service.wait_for(f"Updating zeldefs error: Failed to get categories: {url}: status code 500"))
        self.assertEqual(self.platform.writes(), [])

    def test_single_write_failures_are_logged_and_the_run_goes_on(self):
        self.platform.fail[("POST", "/Locations")] = 409
        service = self.start()
        self.assertEqual(len(self.wait_writes(7)), 7)
        url = self.platform.url + "/Locations"
        self.assertTrue(service.wait_for_match(
            r"Rest API post failure: Status\(409, Response\[status: 409, status_text: Conflict, url: "
            + url.replace(".", r"\.") + r"\]\)"))
        service.wait_for("Rest API post success", 4)
        self.assertEqual(service.messages().count("Rest API post success"), 4)
        self.assertFalse(any(m.startswith("Updating zeldefs error") for m in service.messages()))


def resident_mb(pid, field="VmRSS"):
    """Resident size (or its peak, VmHWM) of process `pid` in MB, from /proc/PID/status."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise AssertionError(f"no {field} for {pid}")


def large_definitions(tag):
    """1,200 categories with 50 kB names: 60 MB."""
    locations = []
    for location in range(12):
        alarms = "".join(f"<Alarm><Code>{alarm}</Code><Name>{tag}-{location}-{alarm}-{'n' * 50_000}</Name></Alarm>"
                         for alarm in range(100))
        locations.append(f"<Location><Code>{100 + location}</Code><Name>L{location}</Name>{alarms}</Location>")
    return "<ZelDefs>" + "".join(locations) + "</ZelDefs>"


class MemoryGivenBack(unittest.TestCase):
    """What a large definitions file took goes back to the system once a small one replaces it."""

    SLACK_MB = 16

    def setUp(self):
        self.platform = FakePlatform()
        self.addCleanup(self.platform.close)
        # Categories are refused, so the platform never lists 60 MB back: every update still
        # builds, logs, installs and compares them and sends each one.
        self.platform.fail[("POST", "/Categories")] = 500
        self.service = Service(rest_url=self.platform.url)
        self.addCleanup(self.service.remove)
        self.addCleanup(self.service.stop)
        # Standard output to a file: a pipe nobody drains fast enough would keep the console's backlog.
        self.service.stdout = open(self.service.dir / "stdout", "wb")
        self.addCleanup(self.service.stdout.close)
        self.service.start_serving()
        self.pid = self.service.process.pid
        self.assertTrue(self.wait_synchronised({"12", "20", "9999"}))
        time.sleep(1)
        self.idle = resident_mb(self.pid)

    def wait_synchronised(self, locations):
        """Until the platform lists `locations` and the last write of an update, the post of the
        built-in category (9999, 9), was tried."""
        def done():
            with self.platform.lock:
                if not self.platform.requests:
                    return False
                method, path, _, body = self.platform.requests[-1]
                last = method == "POST" and path == "/Categories" and json.loads(body) == BUILT_IN_CATEGORIES[1]
                return last and {l["custom_id"] for l in self.platform.locations} == locations
        return wait_until(done, timeout=120)

    def log_tail(self):
        with open(self.service.log_dir / "corvantis.log", "rb") as log:
            log.seek(max(0, os.path.getsize(log.name) - 4096))
            return log.read().decode(errors="replace")

    def reset_peak(self):
        with open(f"/proc/{self.pid}/clear_refs", "w") as refs:
            refs.write("5")

    @unittest.skipIf(built_with_sanitizers(), "the sanitizer's allocator keeps freed memory in quarantine")
    def test_resident_size_goes_back_to_idle_after_every_large_file(self):
        bound = self.idle + self.SLACK_MB
        large = {str(100 + location) for location in range(12)} | {"9999"}
        for cycle in range(3):
            with self.subTest(cycle=cycle):
                self.service.zel_file.write_text(large_definitions(f"c{cycle}"))
                self.assertTrue(self.wait_synchronised(large), self.log_tail())
                self.service.zel_file.write_text(ZELDEF)
                self.assertTrue(self.wait_synchronised({"12", "20", "9999"}), self.log_tail())
                # The update's last step after its last write: give it a moment.
                wait_until(lambda: resident_mb(self.pid) <= bound, timeout=5)
                self.assertLessEqual(resident_mb(self.pid), bound, f"idle {self.idle:.1f} MB")

    def test_refused_file_costs_little_at_its_peak(self):
        self.reset_peak()
        with open(self.service.zel_file, "wb") as file:
            file.write(b"<ZelDefs>")
            file.truncate(100 << 20)
        refused = f"Updating zeldefs error: The file '{self.service.zel_file}' is larger than the limit of 67108864 bytes"
        self.assertTrue(wait_until(lambda: refused in self.log_tail()), self.log_tail())
        self.assertLessEqual(resident_mb(self.pid, "VmHWM"), self.idle + self.SLACK_MB, f"idle {self.idle:.1f} MB")


if __name__ == "__main__":
    unittest.main()
