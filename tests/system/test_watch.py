"""The definitions watch as operators meet it: editors, deploy tools, links, lost folders, hostile files."""

import os
import re
import shutil
import subprocess
import time
import unittest
from datetime import datetime
from pathlib import Path

from harness import LINE, ZELDEF, FakePlatform, Service, settings_xml, wait_until

NOT_FOUND = "Updating zeldefs error: The file '{}' could not be found"
NOBODY = 65534
LOST = "Lost the watch of zeldefs: the folder '{}' is gone; watching for it to come back"
POLLED = "Lost the watch of zeldefs: {}; trying again every second"
NO_WATCH_LEFT = "the folder '{}' cannot be watched: No space left on device (os error 28)"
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
        # One update per change event, none merged or lost, each run to its end.
        self.assertTrue(wait_until(lambda: self.updates_done(service) == 501, timeout=300))
        self.assertEqual(service.messages().count("Updating zeldefs"), 501)
        self.assertEqual(self.office_name(), ["Office 499"])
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
        self.assertTrue(service.wait_for(NOT_FOUND.format(path)), service.log_text())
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
        cases = [
            ("a FIFO renamed over it", lambda: os.replace(fifo, path), 1,
             f"Updating zeldefs error: The file '{path}' is not a regular file (a FIFO)"),
            ("a folder renamed onto its name", lambda: (path.unlink(), folder.rename(path)), 2, NOT_FOUND.format(path)),
        ]
        for name, trick, events, error in cases:
            with self.subTest(name):
                path.write_text(definitions("Office"))
                self.assertTrue(self.wait_office(service, "Office"))
                errors = service.messages().count(error)
                trick()
                self.assertTrue(service.wait_for(error, count=errors + events), service.log_text())
                started = time.monotonic()
                self.assertEqual(connection.request(b"[ZEL WD 5"), b"OK\r")
                self.assertLess(time.monotonic() - started, 1.0)
                self.assertEqual(self.office_name(), ["Office"])
                if path.is_dir():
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
