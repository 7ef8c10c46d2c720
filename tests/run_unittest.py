"""Runs one module of Python tests for CTest, from the module's folder: `run_unittest.py MODULE`.

Each skipped test gets a line `SKIPPED: MODULE.Class.test: reason`, which scripts/test gathers at the
end of a run. When every test of the module was skipped the exit status is 77, which CTest reports
as "Skipped" instead of "Passed"."""

import os
import sys
import unittest

EVERY_TEST_SKIPPED = 77


def main(module):
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    for test, reason in result.skipped:
        print(f"SKIPPED: {test.id()}: {reason}", flush=True)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return EVERY_TEST_SKIPPED
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: run_unittest.py MODULE")
    sys.exit(main(sys.argv[1]))
