"""Windows calls of the service under Wine, each through a small test program: what the Event Log
entry passes to ReportEventW, and a console copy that never waits for a pipe nobody reads."""

import re
import unittest

from wine import BUILD, Wine

WINE_TIMEOUT = 60.0
TEXT_ONLY_EVENT = 3299  # netmsg.dll: "%1 %2 %3 %4 %5 %6 %7 %8 %9"
EVENTLOG_ERROR_TYPE = 1


def setUpModule():
    global wine
    wine = Wine()
    wine.start({})


def tearDownModule():
    wine.stop()


class EventLog(unittest.TestCase):
    def test_insertion_strings(self):
        """The reason first, eight empty strings after it; a fixed text when there is no reason."""
        result = wine.run(BUILD / "event_log_test.exe", timeout=WINE_TIMEOUT)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, b"insertion strings as expected"), result.stdout)

    def test_what_reaches_report_event(self):
        """Wine's trace of the call itself: the event, its type and all nine strings."""
        reason = "Failed to open config file: The system cannot find the file specified. (os error 2)"
        result = wine.run(
            BUILD / "event_log_test.exe", "report", reason, env={"WINEDEBUG": "fixme+advapi,err+eventlog"},
            timeout=WINE_TIMEOUT,
        )
        self.assertEqual(result.stdout.strip(), b"reported")
        trace = result.stderr.decode(errors="replace")
        call = re.search(r"ReportEventW \(\w+,0x(\w{4}),0x\w{4},0x(\w{8}),\w+,0x(\w{4}),", trace)
        self.assertIsNotNone(call, trace)
        self.assertEqual(
            tuple(int(field, 16) for field in call.groups()), (EVENTLOG_ERROR_TYPE, TEXT_ONLY_EVENT, 9), trace
        )
        strings = re.findall(r'eventlog:ReportEventW L"(.*)"', trace)
        self.assertEqual(strings, [reason] + [""] * 8, trace)


class ConsoleCopy(unittest.TestCase):
    def test_a_stalled_pipe_never_makes_it_wait(self):
        """Into a pipe nobody reads: every write returns at once, the pipe takes part, and what it
        took arrives whole and in order once the reader reads; a pipe without a reader takes
        nothing more. The old copy waited here for ever."""
        result = wine.run(BUILD / "console_output_test.exe", "stalled", timeout=WINE_TIMEOUT)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, b"never waited, nothing torn"), result.stdout)


if __name__ == "__main__":
    unittest.main()
