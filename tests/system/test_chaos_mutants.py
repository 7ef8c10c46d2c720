"""The planted-defect check of the chaos soak: its patches apply to the tree and come off again,
the tool reads a chaos run's verdict right, and it leaves nothing behind."""

import importlib.machinery
import importlib.util
import os
import shutil
import stat
import subprocess
import tempfile
import textwrap
import types
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TOOL = ROOT / "tools" / "chaos-mutants"


def load_tool():
    loader = importlib.machinery.SourceFileLoader("chaos_mutants", str(TOOL))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


mutants = load_tool()


def git(*arguments, env=None, check=True):
    return subprocess.run(["git", "-C", str(ROOT)] + list(arguments), capture_output=True, text=True, check=check,
                          env=env)


def running(pid):
    """Whether the process lives (a zombie waiting for its parent does not)."""
    try:
        with open(f"/proc/{pid}/stat") as status:
            return status.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def in_git_checkout():
    return shutil.which("git") is not None and git("rev-parse", "HEAD", check=False).returncode == 0


@unittest.skipUnless(in_git_checkout(), "needs git and a git checkout")
class Patches(unittest.TestCase):
    def setUp(self):
        # An index of our own holding the last commit: the checkout's own index and files, where
        # others' work may be under way, stay untouched.
        self.folder = tempfile.mkdtemp(prefix="corvantis-mutants-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.env = dict(os.environ, GIT_INDEX_FILE=os.path.join(self.folder, "index"))
        git("read-tree", "HEAD", env=self.env)

    def test_each_patch_applies_to_the_last_commit_and_comes_off_again(self):
        every = mutants.patches([])
        self.assertGreaterEqual(len(every), 20)
        for patch in every:
            with self.subTest(patch.name):
                applied = git("apply", "--cached", str(patch), env=self.env, check=False)
                self.assertEqual(applied.returncode, 0, applied.stderr)
                self.assertNotEqual(git("write-tree", env=self.env).stdout, git("rev-parse", "HEAD^{tree}").stdout)
                taken_back = git("apply", "--cached", "-R", str(patch), env=self.env, check=False)
                self.assertEqual(taken_back.returncode, 0, taken_back.stderr)
                self.assertEqual(git("write-tree", env=self.env).stdout, git("rev-parse", "HEAD^{tree}").stdout)

    def test_each_patch_names_its_defect_and_changes_only_the_service(self):
        names = set()
        for patch in mutants.patches([]):
            with self.subTest(patch.name):
                text = patch.read_text()
                defect = mutants.description(patch)
                self.assertNotEqual(defect, patch.stem, "no comment line names the defect")
                names.add(defect)
                changed = [line.split()[2] for line in text.splitlines() if line.startswith("diff --git ")]
                self.assertTrue(changed)
                self.assertTrue(all(path.startswith("a/src/") for path in changed), changed)
        self.assertEqual(len(names), len(mutants.patches([])), "two patches name the same defect")


class Choosing(unittest.TestCase):
    def test_patches_are_chosen_by_number_or_name_in_the_order_asked(self):
        every = mutants.patches([])
        fourth, twelfth = every[3], every[11]
        self.assertEqual(mutants.patches(["12", "4"]), [twelfth, fourth])
        self.assertEqual(mutants.patches([fourth.stem, "04"]), [fourth])
        with self.assertRaises(SystemExit):
            mutants.patches(["99"])

    def test_the_first_broken_promise_is_read_from_a_runs_output(self):
        names = ["every OK matched by exactly one delivery, every ERROR by none", "the process alive",
                 "the process alive and well"]
        output = textwrap.dedent("""\
            chaos: seed 7, 60 s, /tmp/corvantis
            chaos: broken at 12.5 s, seed 7: every OK matched by exactly one delivery, every ERROR by none: [ZEL RCVALARM,1,2,A,x,s1-4]: OK with 0 deliveries (requests: status_line)
            chaos: broken at 13.0 s, seed 7: the process alive: exited with status -25
            chaos: 60 seconds, seed 7, 100 messages, 3 faults, 2 broken promises, first at 12.5 s: ...
            """)
        self.assertEqual(mutants.first_broken(output, names), (12.5, names[0]))
        # The longest name that fits wins; a name the list lacks is read up to its colon.
        self.assertEqual(mutants.first_broken("chaos: broken at 2.0 s, seed 1: the process alive and well: x", names),
                         (2.0, names[2]))
        self.assertEqual(mutants.first_broken("chaos: broken at 3.0 s, seed 1: a new promise: detail", names),
                         (3.0, "a new promise"))
        self.assertIsNone(mutants.first_broken("chaos: 60 seconds, seed 7, 0 broken promises\n", names))


class Runs(unittest.TestCase):
    """A chaos run stood in for by a small script, so that its verdict, status and time are ours."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="corvantis-mutants-test-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        (self.folder / "soaklib").mkdir()
        (self.folder / "soaklib" / "promises.py").write_text('ALIVE = "the process alive"\n')
        self.bench = mutants.Bench.__new__(mutants.Bench)
        self.bench.options = types.SimpleNamespace(seconds=1, verbose=False)
        self.bench.build = self.folder
        self.bench.chaos = None
        self.bench.chaos_tool = self.folder / "chaos"

    def fake_chaos(self, body):
        self.bench.chaos_tool.write_text("#!/bin/sh\n" + body)
        self.bench.chaos_tool.chmod(stat.S_IRWXU)

    def test_a_runs_verdict(self):
        cases = [
            ("echo 'chaos: broken at 4.5 s, seed 9: the process alive: exited'; exit 1", (4.5, "the process alive")),
            ("echo 'chaos: 1 seconds, seed 9, 0 broken promises'; exit 0", None),
            ("echo 'Traceback: oops'; exit 1", "the chaos run failed (status 1): Traceback: oops"),
            ("echo 'usage: chaos'; exit 2", "the chaos run failed (status 2): usage: chaos"),
        ]
        for script, verdict in cases:
            with self.subTest(script):
                self.fake_chaos(script + "\n")
                self.assertEqual(self.bench.soak(9), verdict)

    def test_a_run_that_does_not_end_is_ended_with_what_it_started(self):
        pid_file = self.folder / "child"
        # The run's child ignores SIGTERM as a stuck clean-up would: only the run's group kill ends it.
        self.fake_chaos(f"sh -c 'trap \"\" TERM; echo $$ > {pid_file}; exec sleep 300' &\nwait\n")
        spare = mutants.RUN_SPARE
        mutants.RUN_SPARE = 1
        try:
            self.assertEqual(self.bench.soak(9), "the chaos run did not end within 2 s")
        finally:
            mutants.RUN_SPARE = spare
        child = int(pid_file.read_text())
        for _ in range(100):
            if not running(child):
                break
            subprocess.run(["sleep", "0.05"])
        self.assertFalse(running(child))
        self.assertIsNone(self.bench.chaos)


@unittest.skipUnless(in_git_checkout(), "needs git and a git checkout")
class Checkout(unittest.TestCase):
    def test_a_worktree_made_for_the_run_is_patched_taken_back_and_removed(self):
        options = types.SimpleNamespace(tree=None, rev="HEAD", build=None, chaos=None)
        bench = mutants.Bench(options)
        tree, made = bench.tree, bench.made
        try:
            self.assertTrue(tree.is_dir())
            self.assertIn(str(tree), git("worktree", "list").stdout)
            patch = mutants.patches(["1"])[0]
            self.assertTrue(bench.apply(patch))
            self.assertTrue(subprocess.run(["git", "-C", str(tree), "diff", "--quiet"]).returncode)
            bench.take_back()
            self.assertEqual(subprocess.run(["git", "-C", str(tree), "diff", "--quiet"]).returncode, 0)
            self.assertTrue(bench.apply(patch))  # left applied: the close takes it back before removing
        finally:
            bench.close()
        self.assertFalse(made.exists())
        self.assertNotIn(str(tree), git("worktree", "list").stdout)

    def test_a_checkout_with_changes_of_its_own_is_refused(self):
        options = types.SimpleNamespace(tree=None, rev="HEAD", build=None, chaos=None)
        bench = mutants.Bench(options)
        try:
            (bench.tree / "README.md").write_text("changed\n")
            with self.assertRaises(SystemExit):
                mutants.Bench(types.SimpleNamespace(tree=str(bench.tree), rev="HEAD", build=None, chaos=None))
        finally:
            bench.close()
        self.assertFalse(bench.made.exists())


if __name__ == "__main__":
    unittest.main()
