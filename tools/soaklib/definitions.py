"""The definitions file, saved in every style editors and deployment tools use, and faults on it.

Every fault leaves the file valid again before it ends, so that `expected()` says what the
platform must hold after the next sync with a healthy REST API.
"""

import os
import shutil
import subprocess
import threading
import time
from xml.sax.saxutils import escape

BUILT_IN = ({"9999": "ZEL PO"}, {("9999", "8"): "Connection to PO-server lost",
                                 ("9999", "9"): "Unassigned alarms in ZEL-PO"})
CAP = 64 * 1024 * 1024


def platform_holds(model, expected):
    """Whether the platform holds exactly the expected locations and categories, each once."""
    locations, categories = expected
    have_locations = [(l["custom_id"], l["name"]) for l in model.locations]
    have_categories = [((c["location_custom_id"], c["topic"]), c["name"]) for c in model.categories]
    return sorted(have_locations) == sorted(locations.items()) and sorted(have_categories) == sorted(categories.items())


class Definitions:
    def __init__(self, folder):
        self.folder = folder  # the folder watched, removed and made again
        self.path = os.path.join(folder, "zeldef.xml")
        self.versions = os.path.join(os.path.dirname(folder), "versions")  # link targets outside it
        self.lock = threading.Lock()
        self.version = 0
        self.content = {}  # location code -> (name, {category code: name})
        os.makedirs(self.folder, exist_ok=True)
        os.makedirs(self.versions, exist_ok=True)

    # --- content ---

    def fresh(self, rng):
        self.version += 1
        codes = rng.sample((12, 20, 31, 40, 55, 77), rng.randint(1, 5))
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

    # --- save styles ---

    def _temp_rename(self, data):
        temp = os.path.join(self.folder, ".zeldef.xml.tmp")
        with open(temp, "w") as f:
            f.write(data)
        os.rename(temp, self.path)

    def save(self, style, rng):
        """Writes new content in the given style."""
        os.makedirs(self.folder, exist_ok=True)
        if style == "sed -i" and os.path.isfile(self.path) and self.content:
            old = self.version
            self.version += 1
            subprocess.run(["sed", "-i", f"s/ v{old}</ v{self.version}</g", self.path], check=True)
            self.content = {code: (name.replace(f" v{old}", f" v{self.version}"),
                                   {c: n.replace(f" v{old}", f" v{self.version}") for c, n in alarms.items()})
                            for code, (name, alarms) in self.content.items()}
            return
        self.fresh(rng)
        data = self.text()
        if style == "in place" and os.path.isfile(self.path):
            with open(self.path, "w") as f:
                f.write(data)
        elif style == "link re-pointed":
            target = os.path.join(self.versions, f"zeldef-{self.version}.xml")
            with open(target, "w") as f:
                f.write(data)
            self._link(target, self.path)
        elif style == "..data swap":
            self._data_swap(data)
        elif style == "git checkout":
            self._git_checkout(data)
        else:
            self._temp_rename(data)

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
        self._link(os.path.basename(fresh), data_link)
        if os.path.realpath(self.path) != os.path.realpath(os.path.join(data_link, "zeldef.xml")):
            self._link("..data/zeldef.xml", self.path)
        if old and os.path.isdir(old):
            shutil.rmtree(old)

    # --- faults: each breaks the file for a while and mends it ---

    def replace_with(self, make):
        if os.path.lexists(self.path):
            os.unlink(self.path)
        make(self.path)

    def fault(self, name, rng, hold):
        with self.lock:
            if name.startswith(SAVED):
                self.save(name[len(SAVED):], rng)
                return
            if name == "definitions folder removed and made again":
                shutil.rmtree(self.folder)
                time.sleep(hold)
                self.save("temp and rename", rng)
                return
            if name == "definitions permissions lost and mended":
                os.chmod(self.path, 0)
                time.sleep(hold / 2)
                self.save("in place", rng)  # an edit while it cannot be read
                time.sleep(hold / 2)
                os.chmod(self.path, 0o644)
                return
            if name == "definitions malformed":
                self._temp_rename(self.text().replace("</ZelDefs>", "<Location><Code>1"))
            elif name == "definitions over the cap":
                temp = os.path.join(self.folder, ".big.tmp")
                with open(temp, "w") as f:
                    f.write(self.text())
                    f.truncate(CAP + 1)
                os.rename(temp, self.path)
            elif name == "definitions FIFO in its place":
                self.replace_with(os.mkfifo)
            time.sleep(hold)
            self.replace_with(lambda path: None)
            self.save(rng.choice(("temp and rename", "in place", "link re-pointed")), rng)


SAVE_STYLES = ("in place", "temp and rename", "sed -i", "git checkout", "link re-pointed", "..data swap")
SAVED = "definitions saved "
FAULTS = tuple(SAVED + s for s in SAVE_STYLES) + (
    "definitions folder removed and made again",
    "definitions permissions lost and mended",
    "definitions malformed",
    "definitions over the cap",
    "definitions FIFO in its place",
)
