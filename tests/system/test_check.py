"""`corvantis --check`, `--version`, `--help` and bad arguments, through the real binary."""

import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

from harness import BINARY, TOKEN, ZELDEF, FakePlatform, Service, free_port, settings_xml, wait_until

NOBODY = 65534

# What the REST API holds once the service has synchronised ZELDEF.
SYNCED_LOCATIONS = [
    {"custom_id": "12", "name": "Hall"},
    {"custom_id": "20", "name": "Office"},
    {"custom_id": "9999", "name": "ZEL PO"},
]
SYNCED_CATEGORIES = [
    {"location_custom_id": "12", "topic": "3", "name": "Fire"},
    {"location_custom_id": "12", "topic": "4", "name": "Door open"},
    {"location_custom_id": "9999", "topic": "8", "name": "Connection to PO-server lost"},
    {"location_custom_id": "9999", "topic": "9", "name": "Unassigned alarms in ZEL-PO"},
]

# ZELDEF with category (12, 4) renamed and location 20 removed.
EDITED_ZELDEF = ZELDEF.replace("Door open", "Door ajar").replace("  <Location><Code>20</Code><Name>Office</Name></Location>\n", "")


class TokenCheckingPlatform(FakePlatform):
    """Refuses every request without the right bearer token, as the real platform does."""

    def _answer(self, method, path, headers, body):
        if headers.get("Authorization") != "Bearer " + TOKEN:
            with self.lock:
                self.requests.append((method, path, headers, body))
            return 401, None
        return super()._answer(method, path, headers, body)


class CheckTest(unittest.TestCase):
    def setUp(self):
        self.platform = TokenCheckingPlatform()
        self.addCleanup(self.platform.close)
        self.platform.locations = [dict(l) for l in SYNCED_LOCATIONS]
        self.platform.categories = [dict(c) for c in SYNCED_CATEGORIES]

    def folder(self, rest_url=None, token=TOKEN, **kwargs):
        """A settings file, definitions and an unused log folder, removed after the test."""
        service = Service(rest_url=rest_url or self.platform.url, **kwargs)
        self.addCleanup(shutil.rmtree, service.dir, True)
        if token != TOKEN:
            service.settings_file.write_text(
                settings_xml(f"127.0.0.1:{service.port}", rest_url or self.platform.url, service.zel_file, token)
            )
        return service

    def corvantis(self, service, *arguments):
        """Runs corvantis to its end; checks that it wrote no log."""
        result = subprocess.run(
            [BINARY, *arguments], env=service.env, cwd=service.dir, capture_output=True, timeout=60
        )
        self.assertFalse(service.log_dir.exists(), "the log folder was created")
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def check(self, service, *options):
        return self.corvantis(service, "--check", *options)

    def assert_only_reads(self):
        requests = self.platform.recorded()
        self.assertEqual([(m, p) for (m, p, h, b) in requests], [("GET", "/Locations"), ("GET", "/Categories")])
        self.assertEqual({h.get("Authorization") for (m, p, h, b) in requests}, {"Bearer " + TOKEN})

    def test_sound_files_and_an_agreeing_api(self):
        service = self.folder()
        status, out, err = self.check(service)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(
            out,
            f"Settings {service.settings_file}: sound\n"
            f"Definitions {service.zel_file}: 3 locations, 4 categories\n"
            "REST API: 3 locations, 4 categories\n"
            "Plan: 0 deletes, 0 puts, 0 posts\n"
            "corvantis --check: settings, definitions and platform agree\n",
        )
        self.assert_only_reads()

    def test_an_edit_shows_the_writes_the_service_then_sends(self):
        service = self.folder(zeldef=EDITED_ZELDEF)
        status, out, err = self.check(service)
        self.assertEqual((status, err), (2, ""), out)
        plan = [
            'delete location {"custom_id":"20","name":"Office"}',
            'put category {"location_custom_id":"12","name":"Door ajar","topic":"4"}',
        ]
        self.assertEqual(out.splitlines()[-4:], plan + ["Plan: 1 delete, 1 put, 0 posts",
                                                        "corvantis --check: a synchronisation would write 2 changes"])
        self.assert_only_reads()

        # The service itself, started on the same files, sends exactly that.
        self.platform.clear()
        service.start_serving()
        self.addCleanup(service.stop)
        self.assertTrue(wait_until(lambda: len(self.platform.writes()) >= 2), self.platform.writes())
        self.assertTrue(service.wait_for("Rest API put success"))
        self.assertEqual(
            self.platform.writes(),
            [
                ("DELETE", "/Locations/CustomId/20", b""),
                ("PUT", "/Categories/Locations/CustomId/12/Topic/4", plan[1].split(" ", 2)[2].encode()),
            ],
        )

    def test_files_that_cannot_be_used(self):
        # The failure names the file, and the line and column where the reader knows them.
        no_key = "<Settings><ServerAddress>a:1</ServerAddress></Settings>"
        cases = [
            # A value that does not fit is placed where it ends, at its end tag.
            ("malformed definitions", {"zeldef": ZELDEF.replace("<Code>12</Code>", "<Code>1x2</Code>")}, (),
             r"{dir}/zeldef\.xml:3:22: failed to deserialize zeldefs: ParseIntError: invalid digit found in string"),
            ("truncated definitions", {"zeldef": ZELDEF[:120]}, (),
             r"{dir}/zeldef\.xml:(\d+):(\d+): failed to deserialize zeldefs: Syntax: \1:\2 .+"),
            ("missing definitions", {"zeldef": None}, (),
             r"{dir}/zeldef\.xml: The file '{dir}/zeldef\.xml' could not be found"),
            ("settings without a key", {"settings": no_key}, (),
             rf"{{dir}}/settings\.xml:1:{no_key.index('</Settings>') + 1}: "
             r"Failed to construct config from config file: custom: missing field `RestApiUrl`"),
            ("missing settings file", {}, ("--config", "nowhere.xml"),
             r"nowhere\.xml: Failed to open config file: No such file or directory \(os error 2\)"),
            ("no settings at all", {"env": {"CORVANTIS_CONFIG_FILE": None}}, (),
             r"Failed to open config file: environment variable CORVANTIS_CONFIG_FILE is not set"),
        ]
        for name, files, options, error in cases:
            with self.subTest(name):
                service = self.folder(**files)
                status, out, err = self.check(service, *options)
                self.assertEqual(status, 1, out)
                first, summary = err.splitlines()
                self.assertRegex(first, "^" + error.replace("{dir}", re.escape(str(service.dir))) + "$")
                self.assertEqual(summary, "corvantis --check: failed")
                self.assertNotIn("Plan:", out)
        self.assertEqual(self.platform.recorded(), [])

    def test_definitions_path_that_names_no_readable_file(self):
        # Each says what stands at the path; only a missing file is "could not be found".
        def folder(path):
            path.unlink()
            path.mkdir()

        def loop(path):
            path.unlink()
            path.symlink_to(path.name + ".other")
            path.with_name(path.name + ".other").symlink_to(path.name)

        cases = [
            ("a folder", folder, "is not a regular file \\(a folder\\)"),
            ("a link loop", loop, "could not be opened: Too many levels of symbolic links \\(os error 40\\)"),
            ("a dangling link", lambda p: (p.unlink(), p.symlink_to("nowhere.xml")), "could not be found"),
        ]
        for name, make, reason in cases:
            with self.subTest(name):
                service = self.folder()
                make(service.zel_file)
                status, out, err = self.check(service)
                self.assertEqual(status, 1, out)
                path = re.escape(str(service.zel_file))
                self.assertRegex(err, f"^{path}: The file '{path}' {reason}\ncorvantis --check: failed\n$")
        self.assertEqual(self.platform.recorded(), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the check as another user")
    def test_definitions_the_user_may_not_read(self):
        service = self.folder()
        service.user = NOBODY
        binary = service.binary()
        # The user may reach the folder and read the settings, not the definitions.
        service.dir.chmod(0o755)
        service.settings_file.chmod(0o644)
        service.zel_file.chmod(0o600)
        result = subprocess.run([binary, "--check", "--offline"], env=service.env, cwd=service.dir, user=NOBODY,
                                capture_output=True, timeout=60)
        path = str(service.zel_file)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stderr.decode(),
                         f"{path}: The file '{path}' could not be opened: Permission denied (os error 13)\n"
                         "corvantis --check: failed\n")

    def test_an_api_that_cannot_be_read(self):
        closed = f"http://127.0.0.1:{free_port()}"
        cases = [
            ("unreachable", {"rest_url": closed}, f"Failed to get locations: {closed}/Locations: Connection Failed"),
            ("wrong token", {"token": "wrong"},
             f"Failed to get locations: {self.platform.url}/Locations: status code 401\n"),
        ]
        for name, setup, error in cases:
            with self.subTest(name):
                service = self.folder(**setup)
                status, out, err = self.check(service)
                self.assertEqual(status, 1, out)
                self.assertTrue(err.startswith(error), err)
                self.assertTrue(err.endswith("\ncorvantis --check: failed\n"), err)
                self.assertNotIn("Plan:", out)
        self.assertEqual(self.platform.writes(), [])

    def test_offline_asks_nothing_of_the_api(self):
        service = self.folder(zeldef=EDITED_ZELDEF)
        status, out, err = self.check(service, "--offline")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[-2:], [
            "REST API: not asked (--offline)",
            "corvantis --check: settings and definitions are sound; the platform was not asked"])
        self.assertEqual(self.platform.recorded(), [])

    def test_config_option_wins_over_the_environment_and_no_log_location_is_needed(self):
        service = self.folder(env={"CORVANTIS_CONFIG_FILE": "/nonexistent/settings.xml", "CORVANTIS_LOG_LOCATION": None})
        status, out, err = self.check(service, "--config", str(service.settings_file))
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(out.startswith(f"Settings {service.settings_file}: sound\n"), out)


class CommandLineTest(unittest.TestCase):
    def run_corvantis(self, *arguments):
        result = subprocess.run([BINARY, *arguments], capture_output=True, timeout=30, env={"PATH": "/usr/bin:/bin"})
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_version_names_corvantis_and_its_libraries(self):
        cmake = (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
        version = re.search(r"project\(corvantis VERSION (\S+)", cmake).group(1)
        status, out, err = self.run_corvantis("--version")
        self.assertEqual((status, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(len(lines), 4, out)
        self.assertEqual(lines[0], f"corvantis {version}")
        self.assertRegex(lines[1], r"^libcurl \d+\.\d+\.\d+")
        self.assertRegex(lines[2], r"^TLS (OpenSSL|GnuTLS|Schannel)\S*")
        self.assertRegex(lines[3], r"^expat \d+\.\d+\.\d+$")

    def test_help_names_commands_variables_and_exit_statuses(self):
        status, out, err = self.run_corvantis("--help")
        self.assertEqual((status, err), (0, ""))
        for text in ("--check", "--config FILE", "--offline", "--version", "CORVANTIS_CONFIG_FILE",
                     "CORVANTIS_LOG_LOCATION", "Exit status:", "\n  0  ", "\n  1  ", "\n  2  "):
            self.assertIn(text, out)

    def test_bad_arguments_are_refused(self):
        cases = [
            (["--chek"], "unknown argument '--chek'"),
            (["run"], "unknown argument 'run'"),
            (["--offline"], "--config and --offline go with --check only"),
            (["--check", "--config"], "--config needs a file name"),
        ]
        for arguments, error in cases:
            with self.subTest(arguments):
                self.assertEqual(
                    self.run_corvantis(*arguments), (1, "", f"corvantis: {error}\nTry 'corvantis --help'.\n")
                )


if __name__ == "__main__":
    unittest.main()
