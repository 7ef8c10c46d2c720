"""Peak resident size while the service reads one large GET /Locations reply.

A raw server holds the reply until the service's idle peak (VmHWM) is taken, then sends it;
/Categories answers 500 so that the sync ends right after the read and the peak measured is the
read's own."""

import gzip
import socket
import threading
import unittest

from harness import Service, built_with_sanitizers

MIB = 1 << 20
BODY_BOUND = 64 * MIB  # the largest reply body the service reads
# While one reply is read, the peak stays under idle + 2 x the bound whatever the body. Tighter:
# the body is resident as it arrives, and what is read from it is handed back as the reading goes
# on, so a long name copied out of it is not resident twice; a little more than the body itself.
READ_BOUND = 2 * BODY_BOUND / MIB
BODY_AND_STEPS = 16  # MiB: a step of the hand-back, the allocator's slack, the log


def big_name(size):
    """A Locations body of exactly `size` bytes: one record whose name fills it."""
    frame = b'{"locations":[{"custom_id":"1","name":"' + b'"}]}'
    return frame[:-4] + b"n" * (size - len(frame)) + frame[-4:]


def small_records(size):
    """About `size` bytes of short records, {"custom_id":"1000000","name":"n1000000"} each."""
    count = size // len(b'{"custom_id":"1000000","name":"n1000000"},')
    records = b",".join(b'{"custom_id":"%d","name":"n%d"}' % (i, i) for i in range(1000000, 1000000 + count))
    return b'{"locations":[' + records + b"]}", count


def whitespace(size):
    body = b'{"locations":[]}'
    return body[:-1] + b" " * (size - len(body)) + body[-1:]


def plain(body):
    return b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body), [body]


def chunked(body, chunk=256 * 1024):
    parts = [b"%x\r\n%s\r\n" % (len(body[i : i + chunk]), body[i : i + chunk]) for i in range(0, len(body), chunk)]
    return b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", parts + [
        b"0\r\n\r\n"
    ]


def gzipped(body):
    packed = gzip.compress(body, compresslevel=1)
    head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n"
    return head % len(packed), [packed]


class HeldReplyServer:
    """Answers GET /Locations with a prepared reply once released, anything else with 500."""

    def __init__(self, head, parts):
        self.head, self.parts = head, parts
        self.asked = threading.Event()
        self.release = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def url(self):
        return "http://127.0.0.1:%d" % self.listener.getsockname()[1]

    def close(self):
        self.release.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(10)

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _serve(self, connection):
        with connection:
            connection.settimeout(20)
            pending = b""
            try:
                while True:
                    while b"\r\n\r\n" not in pending:
                        data = connection.recv(65536)
                        if not data:
                            return
                        pending += data
                    head, pending = pending.split(b"\r\n\r\n", 1)
                    if head.startswith(b"GET /Locations "):
                        self.asked.set()
                        self.release.wait(20)
                        connection.sendall(self.head)
                        for part in self.parts:
                            connection.sendall(part)
                    else:
                        connection.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
            except OSError:
                return


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


@unittest.skipIf(built_with_sanitizers(), "a sanitizer's runtime has a resident size of its own")
class ReplyMemoryTest(unittest.TestCase):
    def read_reply(self, head, parts, failure="categories"):
        """The rise of the service's peak resident size while it reads the reply, in MiB; the
        sync must fail as `failure` says: at the categories after reading the locations, or at
        the locations."""
        server = HeldReplyServer(head, parts)
        self.addCleanup(server.close)
        service = Service(rest_url=server.url())
        self.addCleanup(service.remove)
        service.start()
        self.assertTrue(server.asked.wait(15), service.log_text())
        idle = peak_kib(service.process.pid)
        server.release.set()
        failed = service.wait_for_match(".*Failed to get (locations|categories).*", timeout=60)
        self.assertTrue(failed, service.log_text()[-3000:])
        rise = (peak_kib(service.process.pid) - idle) / 1024
        if failure == "categories":
            line = f"Updating zeldefs error: Failed to get categories: {server.url()}/Categories: status code 500"
            self.assertIn(line, service.messages(), service.log_text()[-2000:])
        else:
            start = 'Updating zeldefs error: Failed to get locations: Failed to read JSON: invalid type: string "ttt'
            end = '... (cut, %d bytes in all)", expected a sequence at line 1 column %d' % (60 * MIB, 60 * MIB + 15)
            lines = [m for m in service.messages() if m.startswith(start) and m.endswith(end)]
            self.assertTrue(lines, service.log_text()[-3000:])
        return rise

    def test_one_big_record_in_each_transfer_form(self):
        body = big_name(60 * MIB)
        for form, (head, parts) in [("plain", plain(body)), ("chunked", chunked(body)), ("gzip", gzipped(body))]:
            with self.subTest(form):
                rise = self.read_reply(head, parts)
                self.assertLess(rise, 60 + BODY_AND_STEPS, form)

    def test_a_body_of_exactly_the_bound_is_read(self):
        rise = self.read_reply(*plain(big_name(BODY_BOUND)))
        self.assertLess(rise, BODY_BOUND / MIB + BODY_AND_STEPS)

    def test_whitespace(self):
        rise = self.read_reply(*plain(whitespace(60 * MIB)))
        self.assertLess(rise, 60 + BODY_AND_STEPS)

    def test_a_long_text_where_the_list_should_be(self):
        # The failure quotes the start of the text: it is neither copied nor escaped whole.
        body = b'{"locations":"' + b"t" * (60 * MIB) + b'"}'
        rise = self.read_reply(*plain(body), failure="locations")
        self.assertLess(rise, 60 + BODY_AND_STEPS)

    def test_many_small_records(self):
        # The records alone take 64 bytes each (two short strings): 1.5 million of them are
        # 91 MiB, more than the body they come from, so here only the overall bound holds. They
        # are counted before they are read, so their list does not grow by doubling.
        body, count = small_records(60 * MIB)
        rise = self.read_reply(*plain(body))
        self.assertGreater(count, 1400000)
        self.assertLess(rise, READ_BOUND)


if __name__ == "__main__":
    unittest.main()
