"""The definitions file, saved in every style editors and deployment tools use, and faults on it.

Every fault leaves the file valid again before it ends, so that `expected()` says what the
platform must hold after the next sync with a healthy REST API. Every change of the file is
recorded with the moments it took and what the file then held (None while it is not valid), and
each save that must be followed by an update is handed to the save check.
"""

import os
import shutil
import subprocess
import threading
import time
from collections import namedtuple
from xml.sax.saxutils import escape

import harness

BUILT_IN = ({"9999": "ZEL PO"}, {("9999", "8"): "Connection to PO-server lost",
                                 ("9999", "9"): "Unassigned alarms in ZEL-PO"})
CAP = 64 * 1024 * 1024
BURST_SECONDS = 1.0
KEEP = 180.0
JUDGED_WITHIN = 60.0  # the longest a fault waits for the save check to judge its saves

# A change of the file: `begun` just before its last step, `done` after it; `state` what the file
# then holds, None while it is not valid; `how` the fault that made it.
Change = namedtuple("Change", "begun done state how")


def state(model):
    """The platform's locations and categories, comparable with `expected_state`."""
    return (sorted((l["custom_id"], l["name"]) for l in model.locations),
            sorted(((c["location_custom_id"], c["topic"]), c["name"]) for c in model.categories))


def expected_state(expected):
    locations, categories = expected
    return sorted(locations.items()), sorted(categories.items())


def platform_holds(model, expected):
    """Whether the platform holds exactly the expected locations and categories, each once."""
    return state(model) == expected_state(expected)


class Definitions:
    def __init__(self, folder):
        self.folder = folder  # the folder watched, removed and made again
        self.path = os.path.join(folder, "zeldef.xml")
        self.versions = os.path.join(os.path.dirname(folder), "versions")  # link targets outside it
        self.lock = threading.Lock()
        self.version = 0
        self.content = {}  # location code -> (name, {category code: name})
        self.changes = []  # Change, in order
        self.saves = []  # Change: saves an update must follow, not yet taken by the save check
        self.changes_lock = threading.Lock()
        # With a save check at work, each fault holds the file until its saves are judged: a later
        # save's update must not stand in for a save the service never saw.
        self.await_judgement = lambda: False  # whether a save check is judging now
        self.paused = lambda: False  # whether faults wait to begin (the service is being started again)
        self.unjudged = 0
        self.judgement = threading.Condition(self.changes_lock)
        self.after_burst = None  # called with the burst's last write, the file still held
        os.makedirs(self.folder, exist_ok=True)
        os.makedirs(self.versions, exist_ok=True)

    # --- content ---

    def fresh(self, rng, places=None):
        """New content: a few of the locations the PO side sends alarms for, or `places` locations
        of a larger site."""
        self.version += 1
        codes = (rng.sample((12, 20, 31, 40, 55, 77), rng.randint(1, 5)) if places is None
                 else rng.sample(range(100, 1000), places))
        self.content = {
            str(code): (f"Place {code} v{self.version}",
                        {str(c): f"Alarm {c} at {code} v{self.version}" for c in rng.sample(range(1, 10), rng.randint(0, 3))})
            for code in codes
        }

    def text(self):
        locations = "".join(
            f"  <Location><Code>{code}</Code><Name>{escape(name)}</Name>"
            + "".join(f"<Alarm><Code>{c}</Code><Name>{escape(n)}</Name></Alarm>" for c, n in sorted(alarms.items()))
            + "</Location>\n"
            for code, (name, alarms) in sorted(self.content.items(), key=lambda item: int(item[0])))
        return f'<?xml version="1.0" encoding="utf-8"?>\n<ZelDefs>\n{locations}</ZelDefs>\n'

    def expected(self):
        """Locations and categories the platform must hold: the file's and the built-in ones."""
        locations = {code: name for code, (name, _) in self.content.items()}
        categories = {(code, c): n for code, (_, alarms) in self.content.items() for c, n in alarms.items()}
        if locations:
            locations.update(BUILT_IN[0])
            categories.update(BUILT_IN[1])
        return locations, categories

    # --- the record of changes ---

    def changed(self, begun, how, valid=True, update_follows=True):
        """Records a change that began its last step at `begun` and has just ended."""
        change = Change(begun, time.monotonic(), expected_state(self.expected()) if valid else None, how)
        with self.changes_lock:
            self.changes.append(change)
            if len(self.changes) > 1000:
                del self.changes[:len(self.changes) - 1000]
            if update_follows and valid:
                self.saves.append(change)
                self.unjudged += 1

    def take_saves(self):
        with self.changes_lock:
            saves, self.saves = self.saves, []
            return saves

    def judged(self):
        """The save check is done with one save."""
        with self.judgement:
            self.unjudged -= 1
            self.judgement.notify_all()

    def wait_judged(self, within=JUDGED_WITHIN):
        deadline = time.monotonic() + within
        with self.judgement:
            while self.unjudged > 0 and self.await_judgement() and time.monotonic() < deadline:
                self.judgement.wait(0.1)

    def could_hold(self, since, until):
        """What the file may have held at some moment between the two: what it held before, and
        every change made meanwhile; states that were not valid left out."""
        with self.changes_lock:
            before = [c.state for c in self.changes if c.begun < since][-1:]
            meanwhile = [c.state for c in self.changes if since <= c.done and c.begun <= until]
        return [state for state in before + meanwhile if state is not None]

    def broken_after(self, save, until):
        """Whether the file was made invalid or taken away after the save, before `until`."""
        with self.changes_lock:
            return any(c.state is None and save.begun < c.begun <= until for c in self.changes)

    # --- save styles ---

    def _temp_rename(self, data):
        temp = os.path.join(self.folder, ".zeldef.xml.tmp")
        with open(temp, "w") as f:
            f.write(data)
        begun = time.monotonic()
        os.rename(temp, self.path)
        return begun

    def save(self, style, rng, update_follows=True, valid=True):
        """Writes new content in the given style."""
        os.makedirs(self.folder, exist_ok=True)
        begun = time.monotonic()
        if style == "sed -i" and os.path.isfile(self.path) and self.content:
            old = self.version
            self.version += 1
            subprocess.run(["sed", "-i", f"s/ v{old}</ v{self.version}</g", self.path], check=True)
            self.content = {code: (name.replace(f" v{old}", f" v{self.version}"),
                                   {c: n.replace(f" v{old}", f" v{self.version}") for c, n in alarms.items()})
                            for code, (name, alarms) in self.content.items()}
        elif style == IN_PLACE_SAME_SIZE and os.path.isfile(self.path) and self.content:
            self._same_size()
        else:
            self.fresh(rng)
            data = self.text()
            if style == "in place" and os.path.isfile(self.path):
                with open(self.path, "w") as f:
                    f.write(data)
            elif style == "link re-pointed":
                target = os.path.join(self.versions, f"zeldef-{self.version}.xml")
                with open(target, "w") as f:
                    f.write(data)
                begun = time.monotonic()
                self._link(target, self.path)
            elif style == "..data swap":
                begun = self._data_swap(data)
            elif style == "git checkout":
                self._git_checkout(data)
            else:
                begun = self._temp_rename(data)
        self.changed(begun, SAVED + style, valid, update_follows)

    def _same_size(self):
        """Each location renamed to a name of the same length, written over the old bytes in place:
        the file is neither truncated nor replaced, and its size stays, so the only events are a
        write and the close after it."""
        with open(self.path, "rb") as f:
            old = f.read()
        swap = {"Place ": "Plaza ", "Plaza ": "Place "}
        self.content = {code: (swap[name[:6]] + name[6:], alarms) for code, (name, alarms) in self.content.items()}
        data = self.text().encode()
        if len(data) != len(old):
            raise OSError(f"the same-size save would change the size from {len(old)} to {len(data)} bytes")
        with open(self.path, "r+b") as f:
            f.write(data)

    def burst(self, rng):
        """20 to 100 events within a second, writes (each a close after writing) and times set in
        turn, the last one a write that leaves a valid file with a change. Each write is a site of
        200 to 400 locations, all new: a sync of it takes hundreds of REST calls."""
        count = rng.randint(20, 100)
        places = rng.randint(200, 400)
        started = time.monotonic()
        for n in range(count):
            time.sleep(max(0.0, started + n * BURST_SECONDS / count - time.monotonic()))
            begun = time.monotonic()
            if (count - 1 - n) % 2:
                os.utime(self.path)
                continue
            self.fresh(rng, places)
            with open(self.path, "w") as f:
                f.write(self.text())
            self.changed(begun, BURST, update_follows=n == count - 1)
        return count, time.monotonic() - started

    def _link(self, target, at):
        temp = at + ".link-tmp"
        if os.path.lexists(temp):
            os.unlink(temp)
        os.symlink(target, temp)
        os.rename(temp, at)

    def _git_checkout(self, data):
        """As a deployment from a repository: git removes the file and creates it anew."""
        env = dict(os.environ, GIT_DIR=os.path.join(self.versions, "git"), GIT_WORK_TREE=self.folder,
                   GIT_AUTHOR_NAME="chaos", GIT_AUTHOR_EMAIL="chaos@localhost",
                   GIT_COMMITTER_NAME="chaos", GIT_COMMITTER_EMAIL="chaos@localhost")

        def git(*args, given=None):
            return subprocess.run(["git", *args], input=given, env=env, check=True, capture_output=True,
                                  text=True).stdout.strip()

        if not os.path.isdir(env["GIT_DIR"]):
            git("init", "--quiet")
        blob = git("hash-object", "-w", "--stdin", given=data)
        tree = git("mktree", given=f"100644 blob {blob}\tzeldef.xml\n")
        commit = git("commit-tree", "-m", f"version {self.version}", tree)
        git("checkout", commit, "--", "zeldef.xml")

    def _data_swap(self, data):
        """As a mounted config map updates: a new time-stamped folder, then `..data` re-pointed at it."""
        data_link = os.path.join(self.folder, "..data")
        old = os.path.realpath(data_link) if os.path.islink(data_link) else None
        fresh = os.path.join(self.folder, f"..v{self.version}")
        os.makedirs(fresh)
        with open(os.path.join(fresh, "zeldef.xml"), "w") as f:
            f.write(data)
        begun = time.monotonic()
        self._link(os.path.basename(fresh), data_link)
        if os.path.realpath(self.path) != os.path.realpath(os.path.join(data_link, "zeldef.xml")):
            self._link("..data/zeldef.xml", self.path)
        if old and os.path.isdir(old):
            shutil.rmtree(old)
        return begun

    # --- faults: each breaks the file for a while and mends it ---

    def replace_with(self, make):
        if os.path.lexists(self.path):
            os.unlink(self.path)
        make(self.path)

    def fault(self, name, rng, hold):
        # Saves made while the service is down are read by its start and tell nothing of its
        # watch; the start waits for the file too, so faults wait without holding it.
        harness.wait_until(lambda: not self.paused(), JUDGED_WITHIN, 0.05)
        with self.lock:
            self._fault(name, rng, hold)
            self.wait_judged()
            if name == BURST and self.after_burst:
                with self.changes_lock:
                    last_write = self.changes[-1]
                self.after_burst(last_write)

    def _fault(self, name, rng, hold):
        if name.startswith(SAVED):
            self.save(name[len(SAVED):], rng)
            return
        if name == BURST:
            self.burst(rng)
            return
        begun = time.monotonic()
        if name == "definitions folder removed and made again":
            shutil.rmtree(self.folder)
            self.changed(begun, name, valid=False)
            time.sleep(hold)
            self.save("temp and rename", rng)
            return
        if name == "definitions permissions lost and mended":
            os.chmod(self.path, 0)
            self.changed(begun, name, valid=False)
            time.sleep(hold / 2)
            self.save("in place", rng, valid=False)  # an edit while it cannot be read
            time.sleep(hold / 2)
            begun = time.monotonic()
            os.chmod(self.path, 0o644)
            self.changed(begun, name)
            return
        if name == "definitions malformed":
            begun = self._temp_rename(self.text().replace("</ZelDefs>", "<Location><Code>1"))
        elif name == "definitions over the cap":
            temp = os.path.join(self.folder, ".big.tmp")
            with open(temp, "w") as f:
                f.write(self.text())
                f.truncate(CAP + 1)
            begun = time.monotonic()
            os.rename(temp, self.path)
        elif name == "definitions FIFO in its place":
            self.replace_with(os.mkfifo)
        self.changed(begun, name, valid=False)
        time.sleep(hold)
        begun = time.monotonic()
        self.replace_with(lambda path: None)
        self.changed(begun, name, valid=False)
        self.save(rng.choice(("temp and rename", "in place", "link re-pointed")), rng)


IN_PLACE_SAME_SIZE = "in place without truncating, same size"
SAVE_STYLES = ("in place", "temp and rename", "sed -i", "git checkout", "link re-pointed", "..data swap",
               IN_PLACE_SAME_SIZE)
SAVED = "definitions saved "
BURST = "definitions burst of writes and time sets"
FAULTS = tuple(SAVED + s for s in SAVE_STYLES) + (
    BURST,
    "definitions folder removed and made again",
    "definitions permissions lost and mended",
    "definitions malformed",
    "definitions over the cap",
    "definitions FIFO in its place",
)
