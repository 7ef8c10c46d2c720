"""The definitions watch as operators meet it: editors, deploy tools, links, lost folders, hostile files."""

import os
import re
import shutil
import subprocess
import threading
import time
import unittest
from datetime import datetime
from pathlib import Path

from harness import LINE, ZELDEF, FakePlatform, Service, settings_xml, wait_until

NOT_FOUND = "Updating zeldefs error: The file '{}' could not be found"
NOBODY = 65534
LOST = "Lost the watch of zeldefs: the folder '{}' is gone; watching for it to come back"
POLLED = "Lost the watch of zeldefs: {}; trying again every second"
NO_WATCH_LEFT = ("the folder '{}' cannot be watched: the system's limit of inotify watches ran out "
                 "(sysctl fs.inotify.max_user_watches)")
BACK = "Regained the watch of zeldefs: the folder '{}' is back"
WATCHED_AGAIN = "Regained the watch of zeldefs: '{}' is watched again instead of looked at every second"
IN_CLOSE_WRITE, IN_ATTRIB = 0x8, 0x4


def inotify_masks(pid):
    """The inode and event mask of every inotify watch that process `pid` holds."""
    masks = {}
    for fd in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            text = Path(f"/proc/{pid}/fdinfo/{fd}").read_text()
        except OSError:
            continue
        for match in re.finditer(r"^inotify wd:\S+ ino:(\S+) sdev:\S+ mask:(\S+)", text, re.M):
            masks[int(match.group(1), 16)] = int(match.group(2), 16)
    return masks


def user_namespace_limits():
    """Whether inotify limits can be set in a user namespace of our own: the reason if not."""
    if not shutil.which("unshare") or not shutil.which("nsenter"):
        return "unshare or nsenter is missing"
    probe = subprocess.run(["unshare", "-U", "-r", "sh", "-c", "echo 0 > /proc/sys/user/max_inotify_watches"],
                           capture_output=True, timeout=30)
    return None if probe.returncode == 0 else "no user namespace with its own inotify limits: " + probe.stderr.decode()


def definitions(office):
    return ZELDEF.replace("<Name>Office</Name>", f"<Name>{office}</Name>")


def run(*command, cwd=None):
    subprocess.run(command, check=True, capture_output=True, timeout=30, cwd=cwd)


class FileTricks:
    """Lays out a definitions file in a folder and saves it the ways editors and deploy tools do.

    A layout writes the first content and returns the path that the settings name. A save
    writes definitions naming location 20 `office` and returns the name in force afterwards.
    """

    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def temporary(self, content, folder=None):
        self.count += 1
        path = (folder or self.folder) / f"save-{self.count}.tmp"
        path.write_text(content)
        return path

    # Layouts

    def plain(self, content):
        path = self.folder / "conf" / "zeldef.xml"
        path.parent.mkdir()
        path.write_text(content)
        return path

    def link_elsewhere(self, content):
        """conf/zeldef.xml -> ../real/zeldef.xml: configuration management's way."""
        (self.folder / "real").mkdir()
        (self.folder / "real" / "zeldef.xml").write_text(content)
        path = self.plain(content)
        path.unlink()
        path.symlink_to("../real/zeldef.xml")
        return path

    def kubernetes(self, content):
        """zeldef.xml -> ..data/zeldef.xml, ..data -> ..v0: a mounted configuration map."""
        mount = self.folder / "mount"
        (mount / "..v0").mkdir(parents=True)
        (mount / "..v0" / "zeldef.xml").write_text(content)
        (mount / "..data").symlink_to("..v0")
        (mount / "zeldef.xml").symlink_to("..data/zeldef.xml")
        return mount / "zeldef.xml"

    def versions(self, content):
        """current.xml -> versions/v0.xml, re-pointed with ln -sfn."""
        (self.folder / "versions").mkdir()
        (self.folder / "versions" / "v0.xml").write_text(content)
        (self.folder / "current.xml").symlink_to("versions/v0.xml")
        return self.folder / "current.xml"

    # Saves

    def write_in_place(self, path, office):
        path.write_text(definitions(office))
        return office

    def sed_in_place(self, path, office):
        new = self.temporary(definitions(office))
        run("sed", "-i", "-e", f"$r {new}", "-e", "d", str(path))
        new.unlink()
        return office

    def cp_over(self, path, office):
        new = self.temporary(definitions(office))
        run("cp", str(new), str(path))
        new.unlink()
        return office

    def mv_temporary(self, path, office):
        os.replace(self.temporary(definitions(office), path.parent), path)
        return office

    def vim(self, path, office, how):
        new = self.temporary(definitions(office))
        run("vim", "-Nu", "NONE", "-i", "NONE", "-n", "-es", "-c", how, "-c", "%d", "-c", f"0r {new}", "-c", "wq",
            str(path))
        new.unlink()
        return office

    def vim_in_place(self, path, office):
        return self.vim(path, office, "set backupcopy=yes")

    def vim_by_rename(self, path, office):
        # backupskip: vim would otherwise write files under /tmp in place.
        return self.vim(path, office, "set backupcopy=no writebackup backupskip=")

    def git_checkout(self, path, office):
        if not (path.parent / ".git").exists():
            run("git", "init", "-q", cwd=path.parent)
        new = self.temporary(definitions(office))
        blob = subprocess.run(["git", "hash-object", "-w", str(new)], cwd=path.parent, check=True,
                              capture_output=True, text=True).stdout.strip()
        new.unlink()
        run("git", "update-index", "--add", "--cacheinfo", f"100644,{blob},{path.name}", cwd=path.parent)
        run("git", "checkout", "--", path.name, cwd=path.parent)
        return office

    def echo_append(self, path, office):
        """Text after the root is not read: the update runs and the names stay."""
        run("sh", "-c", 'echo "<!-- $1 -->" >> "$2"', "sh", office, str(path))
        return re.search(r"<Code>20</Code><Name>(.*?)</Name>", path.read_text()).group(1)

    def edit_link_target(self, path, office):
        return self.write_in_place(path.resolve(), office)

    def swap_data_link(self, path, office):
        mount = path.parent
        old = os.readlink(mount / "..data")
        self.count += 1
        version = f"..v{self.count}"
        (mount / version).mkdir()
        (mount / version / "zeldef.xml").write_text(definitions(office))
        (mount / "..data_tmp").symlink_to(version)
        os.replace(mount / "..data_tmp", mount / "..data")
        shutil.rmtree(mount / old)
        return office

    def ln_sfn(self, path, office):
        self.count += 1
        (self.folder / "versions" / f"v{self.count}.xml").write_text(definitions(office))
        run("ln", "-sfn", f"versions/v{self.count}.xml", str(path))
        return office


class Watching(unittest.TestCase):
    def setUp(self):
        self.platform = FakePlatform()
        self.addCleanup(self.platform.close)

    def start(self, layout, user=None):
        """A service whose ZelFile is laid out by `layout`; returns it with its tricks and path."""
        service = Service(rest_url=self.platform.url, zeldef=None)
        self.addCleanup(shutil.rmtree, service.dir, True)
        tricks = FileTricks(service.dir)
        path = getattr(tricks, layout)(definitions("Office"))
        service.settings_file.write_text(settings_xml(f"127.0.0.1:{service.port}", self.platform.url, path))
        if user is not None:
            for folder, _, files in os.walk(service.dir):
                for name in [folder] + [os.path.join(folder, f) for f in files]:
                    os.chown(name, user, -1)
            service.user = user
        service.start_serving()
        self.addCleanup(service.stop)
        self.assertTrue(self.wait_office(service, "Office"), service.log_text())
        return service, tricks, path

    def office_name(self):
        with self.platform.lock:
            return [l["name"] for l in self.platform.locations if l["custom_id"] == "20"]

    def wait_office(self, service, office, timeout=15):
        """Waits until an update put `office` into force and mirrored it."""
        return wait_until(lambda: f'name: "{office}"' in self.last_definitions(service)
                          and self.office_name() == [office], timeout)

    def last_definitions(self, service):
        loaded = [m for m in service.messages() if m.startswith("new zeldefs: ")]
        return loaded[-1] if loaded else ""

    def loads(self, service):
        return sum(m.startswith("new zeldefs: ") for m in service.messages())

    def updates_done(self, service):
        """Updates that ended: the platform here never fails, so each loaded file ends one."""
        messages = service.messages()
        return sum(m.startswith("new zeldefs: ") or m.startswith("Updating zeldefs error: ") for m in messages)

    def assert_no_deletes(self):
        self.assertEqual([w for w in self.platform.writes() if w[0] == "DELETE"], [])

    def test_every_save_style_is_applied(self):
        styles = {
            "plain": ["write_in_place", "sed_in_place", "cp_over", "mv_temporary", "vim_in_place", "vim_by_rename",
                      "git_checkout", "echo_append"],
            "link_elsewhere": ["edit_link_target", "vim_in_place", "edit_link_target"],
            "kubernetes": ["swap_data_link", "swap_data_link"],
            "versions": ["ln_sfn", "edit_link_target", "ln_sfn"],
        }
        for layout, saves in styles.items():
            service, tricks, path = self.start(layout)
            for number, save in enumerate(saves):
                with self.subTest(layout=layout, save=save):
                    loads = self.loads(service)
                    office = getattr(tricks, save)(path, f"Office {number}")
                    self.assertTrue(wait_until(lambda: self.loads(service) > loads), save)
                    self.assertTrue(self.wait_office(service, office), self.office_name())
            self.assert_no_deletes()
            self.assertFalse([m for m in service.messages() if m.startswith("Lost the watch")])
            service.stop()

    def test_many_quick_saves_end_in_the_last_state(self):
        service, tricks, path = self.start("plain")
        saves = [tricks.mv_temporary, tricks.write_in_place]
        for number in range(500):
            saves[number % 2](path, f"Office {number}")
        # Saves made while an update runs are merged into the next one, which reads the file
        # when it starts: the last save is in force, and every update that started ended.
        self.assertTrue(self.wait_office(service, "Office 499", timeout=60), service.log_text())
        self.assertTrue(wait_until(lambda: self.updates_done(service) == service.messages().count("Updating zeldefs")))
        self.assertEqual(self.last_definitions(service).count("Office 499"), 1)
        self.assert_no_deletes()
        with self.platform.lock:
            self.assertEqual(len(self.platform.locations), 3)
            self.assertEqual(len(self.platform.categories), 4)

    def test_removed_or_moved_folder_is_watched_for_until_it_is_back(self):
        service, tricks, path = self.start("plain")
        folder = path.parent
        # Rounds, because the folder can go between a look-up and the watch that follows it.
        take_aways = [shutil.rmtree, lambda f: f.rename(f.with_name("conf.old"))] * 5
        for number, take_away in enumerate(take_aways):
            take_away(folder)
            self.assertTrue(service.wait_for(LOST.format(folder), count=number + 1),
                            f"round {number}: " + service.log_text())
            shutil.rmtree(folder.with_name("conf.old"), ignore_errors=True)
            folder.mkdir()
            path.write_text(definitions(f"Back {number}"))
            # Within a few seconds; generous on a loaded machine.
            self.assertTrue(self.wait_office(service, f"Back {number}", timeout=10),
                            f"round {number}: " + service.log_text())
        messages = service.messages()
        self.assertEqual(messages.count(LOST.format(folder)), len(take_aways))
        self.assertEqual([m for m in messages if m.startswith("Lost the watch") and m != LOST.format(folder)], [])
        self.assertIn(("ERROR", "corvantis::app", LOST.format(folder)), service.records())
        self.assertIn(NOT_FOUND.format(path), messages)
        # Each loss is told both ways, the return as progress.
        back = [r for r in service.records() if r[2].startswith("Regained the watch")]
        self.assertEqual(back, [("INFO", "corvantis::app", BACK.format(folder))] * len(take_aways))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the service as another user")
    def test_folder_that_cannot_be_watched_is_looked_at_every_second(self):
        service, tricks, path = self.start("plain", user=NOBODY)
        folder = path.parent
        shutil.rmtree(folder)
        self.assertTrue(service.wait_for(LOST.format(folder)), "not lost: " + service.log_text())
        folder.mkdir(mode=0o311)  # it may enter the folder, not list it: no watch
        folder.chmod(0o311)
        path.write_text(definitions("Polled"))
        path.chmod(0o644)
        unwatchable = (f"Lost the watch of zeldefs: the folder '{folder}' cannot be watched: Permission denied "
                       "(os error 13); trying again every second")
        self.assertTrue(service.wait_for(unwatchable), "no poll: " + service.log_text())
        folder.chmod(0o755)
        self.assertTrue(self.wait_office(service, "Polled"), "not back: " + service.log_text())
        self.assertEqual(service.messages().count(unwatchable), 1)
        self.assertTrue(service.wait_for(WATCHED_AGAIN.format(path)), service.log_text())
        path.write_text(definitions("Watched"))
        self.assertTrue(self.wait_office(service, "Watched"), "not watched again: " + service.log_text())

    def test_watch_masks_name_the_file_folder_alone_for_writes_and_attributes(self):
        service, tricks, path = self.start("link_elsewhere")
        masks = inotify_masks(service.process.pid)
        real = path.resolve().parent
        ancestors = [path.parent, service.dir, *service.dir.parents]
        self.assertEqual(masks[os.stat(real).st_ino] & (IN_CLOSE_WRITE | IN_ATTRIB), IN_CLOSE_WRITE | IN_ATTRIB)
        for folder in ancestors:
            with self.subTest(folder=str(folder)):
                self.assertEqual(masks[os.stat(folder).st_ino] & (IN_CLOSE_WRITE | IN_ATTRIB), 0)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the service as another user")
    def test_change_of_permissions_or_owner_starts_one_update(self):
        service, tricks, path = self.start("plain", user=NOBODY)
        source = tricks.temporary(definitions("Mended"))
        # Saved by root and unreadable for the service.
        run("install", "-m", "600", "-o", "root", str(source), str(path))
        source.unlink()
        refused = f"Updating zeldefs error: The file '{path}' could not be opened: Permission denied (os error 13)"
        self.assertTrue(service.wait_for(refused), service.log_text())
        for name, mend, office in [("chmod", lambda: path.chmod(0o644), "Mended"),
                                   ("chown", lambda: os.chown(path, NOBODY, -1), "Owned")]:
            with self.subTest(name):
                if name == "chown":
                    path.chmod(0o600)
                    path.write_text(definitions(office))
                # Let every update of the save end before counting.
                time.sleep(1.5)
                updates = service.messages().count("Updating zeldefs")
                mend()
                self.assertTrue(self.wait_office(service, office), service.log_text())
                time.sleep(1.0)
                self.assertEqual(service.messages().count("Updating zeldefs"), updates + 1)

    def test_relative_zel_file_survives_its_working_folder_replaced(self):
        service = Service(rest_url=self.platform.url, zeldef=None)
        self.addCleanup(shutil.rmtree, service.dir, True)
        working = service.dir / "conf"
        working.mkdir()
        path = working / "zeldef.xml"
        path.write_text(definitions("Office"))
        service.settings_file.write_text(settings_xml(f"127.0.0.1:{service.port}", self.platform.url, "zeldef.xml"))
        service.prefix = ["env", "-C", str(working)]
        service.start_serving()
        self.addCleanup(service.stop)
        self.assertTrue(self.wait_office(service, "Office"), service.log_text())
        shutil.rmtree(working)
        self.assertTrue(service.wait_for(LOST.format(working)), service.log_text())
        working.mkdir()
        path.write_text(definitions("Remade"))
        self.assertTrue(self.wait_office(service, "Remade"), service.log_text())
        path.write_text(definitions("Edited"))
        self.assertTrue(self.wait_office(service, "Edited"), service.log_text())
        self.assertNotIn(NOT_FOUND.format("zeldef.xml"), service.messages())

    def test_hostile_file_keeps_the_definitions_and_the_service_answering(self):
        service, tricks, path = self.start("plain")
        connection = service.connect()
        self.addCleanup(connection.close)
        fifo = path.with_name("fifo.tmp")
        os.mkfifo(fifo)
        folder = path.with_name("folder.tmp")
        folder.mkdir()
        loop = path.with_name("loop.tmp")
        loop.symlink_to(path.name)  # once renamed, a link to itself
        error = f"Updating zeldefs error: The file '{path}' "
        cases = [
            ("a FIFO renamed over it", lambda: os.replace(fifo, path), error + "is not a regular file (a FIFO)"),
            ("a folder renamed onto its name", lambda: (path.unlink(), folder.rename(path)),
             error + "is not a regular file (a folder)"),
            ("a link loop renamed onto its name", lambda: os.replace(loop, path),
             error + "could not be opened: Too many levels of symbolic links (os error 40)"),
        ]
        for name, trick, error in cases:
            with self.subTest(name):
                path.write_text(definitions("Office"))
                self.assertTrue(self.wait_office(service, "Office"))
                errors = service.messages().count(error)
                trick()
                self.assertTrue(service.wait_for(error, count=errors + 1), service.log_text())
                started = time.monotonic()
                self.assertEqual(connection.request(b"[ZEL WD 5"), b"OK\r")
                self.assertLess(time.monotonic() - started, 1.0)
                self.assertEqual(self.office_name(), ["Office"])
                if path.is_dir() and not path.is_symlink():
                    path.rmdir()
                else:
                    path.unlink()
        self.assert_no_deletes()

    def test_one_long_comment_loads_in_linear_time(self):
        """Fed in small chunks, expat scanned an unfinished token again per chunk: 12.8 s for 8 MB."""
        service, tricks, path = self.start("plain")
        size = 8 << 20
        lines = "a short line\n" * (size // 13)
        comment = "<!--" + "c" * size + "-->"
        seconds = {}
        for name, inside in [("lines", lines), ("comment", comment)]:
            path.write_text(definitions(name).replace("<ZelDefs>", "<ZelDefs>" + inside))
            self.assertTrue(self.wait_office(service, name), service.log_text())
            seconds[name] = self.last_load_seconds(service)
        self.assertLess(seconds["comment"], seconds["lines"], seconds)

    def last_load_seconds(self, service):
        """From the last update's start to its definitions loaded from the file, by the log's clock."""
        times = {}
        for line in service.log_text().split("\r\n"):
            match = LINE.match(line)
            if match and (match.group("message") == "Updating zeldefs" or match.group("message").startswith("new zeldefs")):
                stamp = match.group("time")
                times[match.group("message")[:11]] = datetime.fromisoformat(stamp[:26] + stamp[-6:])
        return (times["new zeldefs"] - times["Updating ze"]).total_seconds()

class SlowListsPlatform(FakePlatform):
    """Reads its lists slowly, as a platform with many entries does; answers writes at once."""

    def __init__(self):
        super().__init__()
        self.list_delay = 0.0

    def _answer(self, method, path, headers, body):
        answer = super()._answer(method, path, headers, body)
        if method == "GET":
            time.sleep(self.list_delay)
        return answer

    def list_reads(self):
        return [p for (m, p, h, b) in self.recorded() if (m, p) == ("GET", "/Locations")]


class BurstOfEvents(unittest.TestCase):
    """A burst of file events costs one update more, not one each, and alarms do not wait behind it."""

    LIST_DELAY = 1.0
    ALARM = b"[ZEL RCVALARM,12,4,T,x,Door]"

    def setUp(self):
        self.platform = SlowListsPlatform()
        self.addCleanup(self.platform.close)
        self.service = Service(rest_url=self.platform.url).start_serving()
        self.addCleanup(self.service.remove)
        self.addCleanup(self.service.stop)
        self.assertTrue(wait_until(lambda: self.office_name() == ["Office"]), self.service.log_text())
        self.assertTrue(self.service.wait_for("Rest API post success", 7))
        self.platform.list_delay = self.LIST_DELAY

    def office_name(self):
        with self.platform.lock:
            return [l["name"] for l in self.platform.locations if l["custom_id"] == "20"]

    def one_sync_seconds(self):
        """One update with the slow reads, from the save to its last write."""
        started = time.monotonic()
        self.service.zel_file.write_text(definitions("Single"))
        self.assertTrue(wait_until(lambda: self.office_name() == ["Single"]), self.service.log_text())
        return time.monotonic() - started

    def send_alarm(self, replies):
        """Sends one alarm on a connection of its own and notes its reply and how long it took."""
        connection = self.service.connect()
        try:
            sent = time.monotonic()
            replies.append((connection.request(self.ALARM), time.monotonic() - sent))
        finally:
            connection.close()

    def test_burst_of_alternating_events_costs_one_more_update(self):
        sync = self.one_sync_seconds()
        self.assertGreaterEqual(sync, 2 * self.LIST_DELAY)
        updates = self.service.messages().count("Updating zeldefs")
        self.platform.clear()

        # 100 saves in a second, each a write (close after writing) then a time set (attributes);
        # an alarm in the middle of the burst and one right after it.
        replies, alarms = [], []
        burst_started = time.monotonic()
        for number in range(100):
            self.service.zel_file.write_text(definitions(f"Burst {number}"))
            os.utime(self.service.zel_file)
            if number in (50, 99):
                alarms.append(threading.Thread(target=self.send_alarm, args=(replies,)))
                alarms[-1].start()
            time.sleep(max(0.0, burst_started + (number + 1) / 100 - time.monotonic()))
        for alarm in alarms:
            alarm.join(timeout=60)

        self.assertTrue(wait_until(lambda: self.office_name() == ["Burst 99"], timeout=30), self.service.log_text())
        time.sleep(2 * sync)  # an update that should not come would have started by now
        started = self.service.messages().count("Updating zeldefs") - updates
        # The first event's update, and one for all the events that came while it ran.
        self.assertLessEqual(started, 3, self.platform.list_reads())
        self.assertLessEqual(len(self.platform.list_reads()), 3)
        self.assertEqual(len(replies), 2)
        # An alarm waits for the update that runs and at most the one that waits; both run slower
        # than the quiet one measured above while the burst loads the machine (a sanitizer build
        # took 6.0 s against a quiet 2.2 s). A queue of updates would hold it for minutes.
        for reply, seconds in replies:
            self.assertEqual(reply, b"OK\r")
            self.assertLess(seconds, 3 * sync + 1.0, f"one update takes {sync:.1f} s")


def many_locations(count, categories=3):
    """Definitions of `count` locations with `categories` each, and the platform's lists that agree."""
    codes = [code for code in range(1, count + 2) if code != 9999]  # the PO server's own is built in
    locations = [{"custom_id": str(code), "name": f"Location {code}"} for code in codes]
    listed = [{"location_custom_id": str(code), "topic": str(topic), "name": f"Category {topic} of {code}"}
              for code in codes for topic in range(1, categories + 1)]
    file = ["<ZelDefs>"]
    for code in codes:
        alarms = "".join(f"<Alarm><Code>{topic}</Code><Name>Category {topic} of {code}</Name></Alarm>"
                         for topic in range(1, categories + 1))
        file.append(f"<Location><Code>{code}</Code><Name>Location {code}</Name>{alarms}</Location>")
    file.append("</ZelDefs>")
    built_in = ([{"custom_id": "9999", "name": "ZEL PO"}],
                [{"location_custom_id": "9999", "topic": "8", "name": "Connection to PO-server lost"},
                 {"location_custom_id": "9999", "topic": "9", "name": "Unassigned alarms in ZEL-PO"}])
    return "\n".join(file), locations + built_in[0], listed + built_in[1]


def logged_at(line):
    match = LINE.match(line)
    stamp = match.group("time")
    return datetime.fromisoformat(stamp[:26] + stamp[-6:]).timestamp(), match.group("message")


class StopDuringUpdates(unittest.TestCase):
    """A stop while a burst of events meets 10,000 locations: no update starts after it."""

    def test_stop_drops_the_waiting_update(self):
        platform = FakePlatform()
        self.addCleanup(platform.close)
        content, platform.locations, platform.categories = many_locations(10_000)
        service = Service(rest_url=platform.url, zeldef=content)
        self.addCleanup(service.remove)
        # Standard output to a file, which keeps every record.
        service.stdout = open(service.dir / "stdout", "wb")
        self.addCleanup(service.stdout.close)
        service.start_serving()
        self.assertTrue(wait_until(lambda: "Rest API" not in self.console(service)
                                   and self.console(service).count("new zeldefs: ") == 1, timeout=60))
        self.assertEqual(platform.writes(), [])
        for _ in range(20):
            os.utime(service.zel_file)
            time.sleep(0.1)
        time.sleep(1.6)
        stopped_at = time.time()
        service.process.terminate()
        self.assertEqual(service.wait_exit(timeout=60), 0)
        exit_seconds = time.time() - stopped_at

        records = [logged_at(line) for line in self.console(service).split("\r\n")[:-1]]
        late = [m for (t, m) in records if t > stopped_at + 0.05 and m == "Updating zeldefs"]
        self.assertEqual(late, [])
        updates = self.update_seconds(service)
        self.assertGreater(len(updates), 1, "the touches started no update")
        self.assertEqual(records[-1][1], "Server shutting down")
        # What may still run: the step of the update that the stop met, then the way out.
        self.assertLess(exit_seconds, max(updates) + 1.0, f"exit after {exit_seconds:.2f} s; updates took {updates}")

    def console(self, service):
        """Every record: the log file rolls over at each megabytes-long definitions line."""
        return (service.dir / "stdout").read_bytes().decode(errors="replace")

    def update_seconds(self, service):
        """How long each update took, from its start to its definitions logged."""
        seconds, started = [], None
        for line in self.console(service).split("\r\n")[:-1]:
            at, message = logged_at(line)
            if message == "Updating zeldefs":
                started = at
            elif message.startswith("new zeldefs: ") and started is not None:
                seconds.append(at - started)
        return seconds


class WatchShortage(unittest.TestCase):
    """No inotify watch or instance to spare: the file is looked at every second instead."""

    def setUp(self):
        reason = user_namespace_limits()
        if reason:
            self.skipTest(reason)
        self.platform = FakePlatform()
        self.addCleanup(self.platform.close)

    def start(self, limits):
        """A service in a user namespace of its own whose inotify limits are `limits` from the start."""
        service = Service(rest_url=self.platform.url)
        service.zel_file.unlink()
        self.addCleanup(shutil.rmtree, service.dir, True)
        path = FileTricks(service.dir).plain(definitions("Office"))
        service.settings_file.write_text(settings_xml(f"127.0.0.1:{service.port}", self.platform.url, path))
        setting = " && ".join(f"echo {value} > /proc/sys/user/max_inotify_{name}" for name, value in limits.items())
        service.prefix = ["unshare", "-U", "-r", "sh", "-c", f'{setting or "true"} && exec "$0"']
        service.start_serving()
        self.addCleanup(service.stop)
        self.assertTrue(wait_until(lambda: self.office_name() == ["Office"]), service.log_text())
        return service, FileTricks(service.dir), path

    def set_limit(self, service, name, value):
        run("nsenter", "-U", "-t", str(service.process.pid), "sh", "-c",
            f"echo {value} > /proc/sys/user/max_inotify_{name}")

    def office_name(self):
        with self.platform.lock:
            return [l["name"] for l in self.platform.locations if l["custom_id"] == "20"]

    def assert_every_save_applied_by_polling(self, service, tricks, path):
        saves = ["sed_in_place", "write_in_place", "vim_in_place", "mv_temporary", "cp_over"]
        for number, save in enumerate(saves):
            with self.subTest(save=save):
                started = time.monotonic()
                office = getattr(tricks, save)(path, f"Polled {number}")
                self.assertTrue(wait_until(lambda: self.office_name() == [office], timeout=2), service.log_text())
                self.assertLess(time.monotonic() - started, 2.0)

    def assert_watched_again(self, service, tricks, path):
        """Once watches can be had, the watch takes over: it holds one on the file's folder."""
        self.set_limit(service, "watches", 8192)
        self.set_limit(service, "instances", 128)
        folder = os.stat(path.parent).st_ino
        self.assertTrue(wait_until(lambda: folder in inotify_masks(service.process.pid), timeout=5),
                        service.log_text())
        # The watch's return is the last word on it, once.
        self.assertTrue(service.wait_for(WATCHED_AGAIN.format(path), timeout=3), service.log_text())
        told = [r for r in service.records() if "the watch of zeldefs" in r[2]]
        self.assertEqual(told[-1], ("INFO", "corvantis::app", WATCHED_AGAIN.format(path)))
        self.assertEqual(service.messages().count(WATCHED_AGAIN.format(path)), 1)
        office = tricks.write_in_place(path, "Watched")
        self.assertTrue(wait_until(lambda: self.office_name() == [office]), service.log_text())

    def test_shortage_at_start_polls_with_one_error_line(self):
        cases = [
            ("watches", NO_WATCH_LEFT.format("/")),
            ("instances", "inotify cannot be started: Too many open files (os error 24)"),
        ]
        for limit, cause in cases:
            with self.subTest(limit):
                service, tricks, path = self.start({limit: 0})
                self.assertTrue(service.wait_for(POLLED.format(cause)), service.log_text())
                self.assertEqual(service.messages().count("Updating zeldefs"), 1)
                self.assert_every_save_applied_by_polling(service, tricks, path)
                self.assert_watched_again(service, tricks, path)
                lost = [r for r in service.records() if r[2].startswith("Lost the watch")]
                self.assertEqual(lost, [("ERROR", "corvantis::app", POLLED.format(cause))])
                service.stop()

    def test_shortage_while_running_polls_until_watches_are_back(self):
        service, tricks, path = self.start({})
        self.set_limit(service, "watches", 0)
        # The folder comes back as a new one, which no watch is left for.
        shutil.rmtree(path.parent)
        path.parent.mkdir()
        path.write_text(definitions("Remade"))
        self.assertTrue(service.wait_for(POLLED.format(NO_WATCH_LEFT.format(path.parent))), service.log_text())
        self.assertTrue(wait_until(lambda: self.office_name() == ["Remade"], timeout=3), service.log_text())
        self.assert_every_save_applied_by_polling(service, tricks, path)
        path.chmod(0o600)  # permissions alone: the change time tells
        updates = service.messages().count("Updating zeldefs")
        self.assertTrue(wait_until(lambda: service.messages().count("Updating zeldefs") > updates, timeout=2))
        self.assert_watched_again(service, tricks, path)


if __name__ == "__main__":
    unittest.main()
