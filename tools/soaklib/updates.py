"""The service's definitions updates as its log lines and the REST API's requests show them, and
the promises about them: every save is followed within seconds by an update, and a sync that
told of no failure leaves the platform holding the file its update read (a failed call is tried
again only on the next change, so a sync that met a REST fault and said so is held to nothing).

An update starts with its "Updating zeldefs" line and reads the file then. Its sync holds the
definitions from its "new zeldefs" line until its last sign of life: a line of the sync or its
error, or the end of its last REST call. Lines are placed by their own time stamp, so a console
read late places them right; what they say is known up to the newest one read.
"""

import bisect
import re
import threading
import time
from collections import Counter

from .accounting import QUICK
from .logcheck import DROPPED_NOTE, written

REST_TIMEOUT = 5.0
UPDATE_STARTS = re.compile(rb"^\S+ INFO corvantis::app - Updating zeldefs$")
SYNC_STARTS = re.compile(rb"^\S+ INFO corvantis::service::zeldef - new zeldefs: ")
UPDATE_FAILS = re.compile(rb"^\S+ ERROR corvantis::app - Updating zeldefs error: ")
SYNC_GOES_ON = re.compile(rb"^\S+ (INFO|ERROR) corvantis::service::zeldef - |" + UPDATE_FAILS.pattern)
UPDATE_WITHIN = 3.0  # seconds from a save to its update's start, with nothing in its way
CALLS_AHEAD = 6  # PO-side calls that may run between an update's end and the start of the next: one per connection
# After a burst's last event: the sync of the update running then, the one waiting, and one more
# for events the service read after the waiting one had begun.
SYNCS_AFTER_BURST = 3
BURST_QUIET = 3.0  # seconds without a sync start that end the count after a burst
BURST_COUNT_WITHIN = 60.0
SLACK = 1.0  # scheduling on a shared machine
AFTERMATH = 10.0  # a REST fault's calls (5.5 s late answers, 9 s look-ups) may outlast its episode
READ_MARGIN = 0.2  # an update reads the file this soon after its line
CLOCKS = 0.05  # the service's time stamps against our own clock
KEEP = 180.0


def shown(state):
    locations, categories = state
    text = f"locations {locations}, categories {categories}"
    return text if len(text) < 400 else f"{len(locations)} locations, {len(categories)} categories ({text[:300]}...)"


class Sync:
    def __init__(self, start, read, since):
        self.start = start
        self.read = read  # when its update read the file, if one update alone can be its own
        self.since = since  # the start of the sync before it: its update's line came after that
        self.lines = []  # stamps of its lines after the first
        self.failed = False  # it told of a failure: a write left undone, or the whole sync
        self.calls = []  # (reached the API, ended at the latest, the platform's state then)
        self.judged = False

    @property
    def end(self):
        """The end of its last sign of life so far."""
        return max([self.start] + self.lines + [ended for _, ended, _ in self.calls])

    @property
    def platform(self):
        """The platform's state after its last REST call, or None without one."""
        return self.calls[-1][2] if self.calls else None


class Syncs:
    """What the service's updates did, fed with the console's bytes and the REST API's requests."""

    def __init__(self, platform_state):
        self.platform_state = platform_state  # the platform's state now, as `definitions.state` gives it
        self.lock = threading.Lock()
        self.update_starts = []
        self.update_errors = []  # stamps of "Updating zeldefs error" lines: an update's end
        self.syncs = []  # by start
        self.starts = []  # their starts, for bisect
        self.partial = b""
        self.newest = 0.0  # the stamp of the newest console line read (monotonic)
        self.gaps = None  # the console's gaps (logcheck.Windows): lines it may have dropped, by when read
        self.dropped = []  # (since, until) by the lines' own stamps: the service told of lines it dropped

    def console(self, data):
        lines = (self.partial + data).split(b"\r\n")
        self.partial = lines.pop()
        for line in lines:
            if b"zeldef" not in line:  # most lines, read thousands a second
                if b"log lines dropped" in line and DROPPED_NOTE.search(line):
                    with self.lock:
                        self.dropped.append((self.newest, written(line)))
                continue
            if UPDATE_STARTS.match(line):
                with self.lock:
                    self.update_starts.append(written(line))
            elif SYNC_STARTS.match(line):
                self.sync_started(written(line))
            elif SYNC_GOES_ON.match(line):
                if UPDATE_FAILS.match(line):
                    with self.lock:
                        self.update_errors.append(written(line))
                self.went_on(written(line), line.split(b" ", 2)[1:2] == [b"ERROR"])
        newest = next((written(line) for line in reversed(lines) if line[:1].isdigit()), None)
        if newest:
            with self.lock:
                self.newest = max(self.newest, newest)

    def sync_started(self, at):
        with self.lock:
            at = max([at] + self.starts[-1:])
            since = self.starts[-1] if self.starts else float("-inf")
            reads = self.update_starts[bisect.bisect_right(self.update_starts, since):]
            sync = Sync(at, reads[0] if len(reads) == 1 and reads[0] <= at else None, since)
            if self.syncs:
                # The REST API may have seen this sync's first calls before its line was read.
                before = self.syncs[-1]
                sync.calls = [call for call in before.calls if call[0] >= at]
                before.calls = before.calls[:len(before.calls) - len(sync.calls)]
            self.syncs.append(sync)
            self.starts.append(at)
            cut = bisect.bisect_left(self.starts, at - KEEP)
            del self.syncs[:cut], self.starts[:cut]
            del self.update_starts[:bisect.bisect_left(self.update_starts, at - KEEP)]
            del self.update_errors[:bisect.bisect_left(self.update_errors, at - KEEP)]
            self.dropped = [span for span in self.dropped if span[1] > at - KEEP]

    def went_on(self, at, failed=False):
        with self.lock:
            if self.syncs:
                self.syncs[-1].lines.append(at)
                self.syncs[-1].failed |= failed

    def request(self, at, kind):
        """A REST call of a sync (not of the PO side) that reached the API at `at`."""
        call = (at, at if kind in QUICK else at + REST_TIMEOUT, self.platform_state())
        with self.lock:
            if self.syncs:
                self.syncs[-1].calls.append(call)

    # --- what the ledger and the save check ask ---

    def known_until(self):
        """Up to when the console's lines are known."""
        with self.lock:
            return self.newest

    def in_gap(self, since, until):
        """Whether the console may have dropped lines between the two moments."""
        with self.lock:
            if any(start <= until and end >= since for start, end in self.dropped):
                return True
        gaps = self.gaps
        if gaps is None:
            return False
        with gaps.lock:
            return any(start - gaps.margin <= until and (end or float("inf")) + gaps.margin >= since
                       for start, end in gaps.spans)

    def overlapping(self, since, until):
        """The lengths of the syncs that ran in part between the two moments, longest first."""
        with self.lock:
            lengths = []
            for n in range(bisect.bisect_right(self.starts, until) - 1, -1, -1):
                sync = self.syncs[n]
                if sync.end < since:
                    break
                lengths.append(sync.end - sync.start)
            return sorted(lengths, reverse=True)

    def running_at(self, moment):
        """How much longer the sync running at the moment ran, if one was."""
        with self.lock:
            n = bisect.bisect_right(self.starts, moment)
            return max(self.syncs[n - 1].end - moment, 0.0) if n else 0.0

    def sync_starts(self, since):
        """The starts of the syncs that began after the moment, as far as the lines are read."""
        with self.lock:
            return self.starts[bisect.bisect_right(self.starts, since):]

    def update_began(self, moment):
        """When the update that began last before the moment began (-inf for none)."""
        with self.lock:
            n = bisect.bisect_left(self.update_starts, moment)
            return self.update_starts[n - 1] if n else float("-inf")

    def update_ended(self, moment):
        """When the update that began last before the moment ended, as its lines tell: its error
        line, or the end of its sync (a call may take its whole time-out without a line: a list
        read, or a sync with nothing to write) once a later update began or all was quiet long
        enough. None while it may still run: loading, waiting for the alarms in flight, or syncing."""
        with self.lock:
            n = bisect.bisect_left(self.update_starts, moment)
            if not n:
                return float("-inf")
            began = self.update_starts[n - 1]
            later = self.update_starts[n] if n < len(self.update_starts) else float("inf")
            failed = bisect.bisect_left(self.update_errors, began)
            if failed < len(self.update_errors) and self.update_errors[failed] < later:
                return self.update_errors[failed]
            k = bisect.bisect_left(self.starts, began)
            if k == len(self.starts) or self.starts[k] >= later:
                return None
            sync = self.syncs[k]
            end = max([sync.end] + [reached + REST_TIMEOUT for reached, _, _ in sync.calls])
            if later < float("inf"):
                return min(end, later)
            return end if self.newest - end > REST_TIMEOUT + SLACK else None

    def first_update_after(self, moment):
        with self.lock:
            n = bisect.bisect_left(self.update_starts, moment)
            return self.update_starts[n] if n < len(self.update_starts) else None

    def ended(self, now):
        """The syncs not judged yet that are over: a later one began, or all was quiet long enough."""
        with self.lock:
            over = [s for s in self.syncs[:-1] if not s.judged]
            last = self.syncs[-1] if self.syncs else None
            if last and not last.judged and min(now, self.newest) - last.end > REST_TIMEOUT + SLACK:
                over.append(last)
            return over


class SaveCheck:
    """After every save an update starts within seconds; after every sync that told of no failure
    the platform holds the file that its update read."""

    def __init__(self, definitions, syncs, ledger, broke, names, rest_troubled, service_down=lambda since, until: None,
                 platform_misread=lambda since, until: False, lookup_hung=lambda since, until: False,
                 large_read=lambda since, until: False):
        self.definitions = definitions
        self.syncs = syncs
        self.ledger = ledger  # what the PO side's calls kept the service busy with
        self.broke = broke
        self.names = names
        self.rest_troubled = rest_troubled  # (since, until) -> whether a REST fault was in force then
        self.service_down = service_down  # (since, until) -> the first moment the service was stopped then, or None
        self.platform_misread = platform_misread  # (since, until) -> whether the API's lists were not the platform's
        # (since, until) -> whether a look-up that never returns was at work: the update running at
        # a save then waits 5 s for each of its calls, as many as its sync makes
        self.lookup_hung = lookup_hung
        # (since, until) -> whether a large reply went out then: its parse and the sync after it
        # may outlast every sign of life of the update that read it
        self.large_read = large_read
        self.waiting = []  # saves whose update has not been seen yet
        self.figures = Counter()

    def judge(self, now=None):
        now = time.monotonic() if now is None else now
        self.waiting += self.definitions.take_saves()
        known = self.syncs.known_until()
        for save in list(self.waiting):
            started = self.syncs.first_update_after(save.begun - CLOCKS)
            until = max(started, save.begun) if started is not None else min(now, known)
            if started is None and until <= save.begun:
                continue  # the service's lines of that time are not read yet
            allowed, told = self.allowance(save.begun, until)
            if started is None and until - save.begun <= allowed:
                continue
            self.waiting.remove(save)
            self.definitions.judged()
            down = self.service_down(save.begun, until)
            if down is not None and (started is None or started > down):
                # A stop came before any update: the start's own update reads the file, so the save
                # is judged only by what was due before the stop.
                due, told = self.allowance(save.begun, down)
                if down - save.begun <= due or self.definitions.broken_after(save, down):
                    self.figures["saves a stop came after"] += 1
                elif not self.excused(save, None, down, told):
                    self.broke(self.names.UPDATE_AFTER_SAVE, f"{save.how}: no update began in the "
                               f"{down - save.begun:.1f} s before a stop (allowed {due:.1f} s)", save.begun)
            elif started is not None and until - save.begun <= allowed:
                self.figures["saves followed by an update"] += 1
            elif not self.definitions.broken_after(save, until) and not self.excused(save, started, until, told):
                seen = "no update began" if started is None else f"the update began {until - save.begun:.1f} s after"
                self.broke(self.names.UPDATE_AFTER_SAVE, f"{save.how}: {seen} (allowed {allowed:.1f} s)", save.begun)
        for sync in self.syncs.ended(now):
            sync.judged = True
            self.judge_sync(sync)

    def allowance(self, since, until):
        """What an update may wait for, and whether the lines told it: the update running at the
        save, whose end its lines tell, and the PO-side calls that a fault made slow or a look-up
        held after that; while they do not tell it yet, or that update read a large reply, a
        bound: the sync running at the save, the calls of the PO side that a fault made slow, and
        the moments a look-up held a call unseen."""
        # A large reply's parse may hold the service for seconds after the last sign of life of the
        # update that read it, or of the one before.
        began = min(self.syncs.update_began(since - CLOCKS), since - AFTERMATH)
        running_until = None if self.large_read(began, until) else self.syncs.update_ended(since - CLOCKS)
        if running_until is not None:
            # The service makes its REST calls on its one thread: the PO-side calls it took up
            # before the waiting update, one per connection at most, go first; one that reached
            # the platform up to a time-out before may still hold the thread.
            after = max(running_until, since)
            ahead = (min(self.ledger.busy(after - REST_TIMEOUT, until), REST_TIMEOUT * CALLS_AHEAD)
                     if until > after else 0.0)
            return UPDATE_WITHIN + SLACK + max(running_until - since, 0.0) + ahead, True
        return (UPDATE_WITHIN + SLACK + self.syncs.running_at(since) + self.ledger.busy(since, until)
                + (REST_TIMEOUT if self.rest_troubled(since - AFTERMATH, until) else 0.0)), False

    def excused(self, save, started, until, told):
        """Counts a late update that the run, not the service, may explain: a look-up that never
        returns held the update running at the save (only a bound knew its end), or the console
        may have dropped the line of its start."""
        if not told and self.lookup_hung(save.begun - AFTERMATH, until):
            self.figures["saves a hung look-up held"] += 1
        elif started is None and self.syncs.in_gap(save.begun, until):
            self.figures["saves whose update's line the console may have dropped"] += 1
        else:
            return False
        return True

    def burst_merged(self, last_write, now=time.monotonic, sleep=time.sleep):
        """Counts the syncs that begin after a burst's last event until they stop coming, the file
        held meanwhile: a burst costs a few updates, however many events it made."""
        deadline = now() + BURST_COUNT_WITHIN
        while True:
            starts = self.syncs.sync_starts(last_write.begun)
            if len(starts) > SYNCS_AFTER_BURST:
                if self.service_down(last_write.begun, starts[-1]) is None:
                    self.broke(self.names.UPDATES_MERGED, f"{len(starts)} syncs began after the last event of a "
                               f"burst (bound {SYNCS_AFTER_BURST})", last_write.begun)
                return
            if known_quiet := self.syncs.known_until() - max(starts[-1:] + [last_write.done]) >= BURST_QUIET:
                self.figures["bursts that cost a few syncs"] += 1
            if known_quiet or now() >= deadline or not self.definitions.await_judgement():
                return  # quiet, or the service stopped: its start-up update would count
            sleep(0.1)

    def wait_healthy(self):
        """Waits until no REST fault can still be at work: their slow calls and look-ups outlast them."""
        deadline = time.monotonic() + AFTERMATH + SLACK
        while time.monotonic() < deadline and self.rest_troubled(time.monotonic() - AFTERMATH, time.monotonic()):
            time.sleep(0.1)

    def judge_sync(self, sync):
        if sync.read is None or sync.platform is None or sync.failed:
            return  # its update's start is not known for sure; it did not reach the API; a failed call waits for the next change
        if (self.syncs.in_gap(sync.since, sync.end) or self.service_down(sync.read, sync.end) is not None
                or self.platform_misread(sync.read, sync.end)):
            return  # a failure line may be lost; a stop ends a sync silently; it worked from lists that were not the platform's
        # The update reads the file just after its line; our record of a change ends a little
        # after the change itself, which the service may have seen already.
        could_hold = self.definitions.could_hold(sync.read - CLOCKS, sync.read + READ_MARGIN)
        if not could_hold:
            return
        self.figures["syncs that told of no failure held to the file"] += 1
        if sync.platform not in could_hold:
            self.broke(self.names.SYNC_EQUAL, f"a sync that told of no failure left the platform holding "
                       f"{shown(sync.platform)}, the file {shown(could_hold[-1])}"
                       + (f" or one of {len(could_hold) - 1} states before" if len(could_hold) > 1 else ""), sync.end)


def spans_overlap(spans, lock, wanted):
    """(since, until) -> whether a fault whose kind `wanted` picks was at work between the moments."""
    def overlap(since, until):
        with lock:
            return any(wanted(name) and start <= until and (end is None or end >= since) for name, start, end in spans)
    return overlap


class ConsoleTee:
    """Stands in for the log check before the console reader: the syncs' view reads the same bytes."""

    def __init__(self, log_check, syncs):
        self.log_check, self.syncs = log_check, syncs
        syncs.gaps = log_check.console_gaps

    def __getattr__(self, name):
        return getattr(self.log_check, name)

    def console(self, data):
        self.log_check.console(data)
        self.syncs.console(data)
