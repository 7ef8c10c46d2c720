"""Prints one line per test that did not run, with its reason, from CTest's LastTest.log files:
`skipped_tests.py LABEL=LOG...`. Python tests say `SKIPPED: name: reason` themselves; a GoogleTest
skip shows as `file:line: Skipped`, its reason on the lines after, then `[  SKIPPED ] name`."""

import re
import sys

BLOCK = re.compile(r'^\d+/\d+ Test: (?P<test>\S+)\n(?P<body>.*?)^"(?P=test)" end time', re.M | re.S)


def skips(log_text):
    for block in BLOCK.finditer(log_text):
        test, body = block["test"], block["body"]
        for line in body.splitlines():
            if line.startswith("SKIPPED: "):
                yield line.removeprefix("SKIPPED: ")
        gtest = re.search(r": Skipped\n(?P<reason>.*?)\n\[  SKIPPED \]", body, re.S)
        if gtest:
            yield f"{test}: {' '.join(gtest['reason'].split())}"


def main(arguments):
    for argument in arguments:
        label, _, path = argument.partition("=")
        try:
            with open(path, encoding="utf-8", errors="replace") as log:
                text = log.read()
        except OSError:
            continue
        for line in skips(text):
            print(f"SKIPPED ({label}): {line}")


if __name__ == "__main__":
    main(sys.argv[1:])
