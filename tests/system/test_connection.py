import socket
import struct
import time
import unittest

from harness import FakePlatform, Service, wait_until

WATCHDOG = b"[ZEL WD 5"
INVALID = "Failed to decode message: Received invalid input"


class Framing(unittest.TestCase):
    """Segments are cut at every carriage return; each decoded one gets its reply in order."""

    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.service = Service(rest_url=cls.platform.url).start_serving()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.platform.close()

    def setUp(self):
        self.connection = self.service.connect()
        self.addCleanup(self.connection.close)

    def test_several_segments_in_one_packet(self):
        self.connection.send(WATCHDOG + b"\r" + WATCHDOG + b"\r" + WATCHDOG + b"\r")
        self.assertEqual([self.connection.read_reply() for _ in range(3)], [b"OK\r"] * 3)

    def test_segment_split_over_packets(self):
        for piece in [b"[ZEL", b" WD", b" 5", b"\r"]:
            self.connection.send(piece)
            time.sleep(0.05)
        self.assertEqual(self.connection.read_reply(), b"OK\r")

    def test_undecodable_segments_get_no_reply_and_the_connection_goes_on(self):
        self.connection.send(b"\r" + b"hello\r" + WATCHDOG + b"\r")
        self.assertEqual(self.connection.read_reply(), b"OK\r")
        self.connection.expect_silence()

    def test_crlf_peer_gets_replies_for_its_first_message_only(self):
        # The line feed starts the next segment, which then does not decode.
        self.connection.send(WATCHDOG + b"\r\n" + WATCHDOG + b"\r\n")
        self.assertEqual(self.connection.read_reply(), b"OK\r")
        self.connection.expect_silence()

    def test_tail_without_carriage_return_is_handled_at_close(self):
        self.connection.send(WATCHDOG)
        self.connection.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(self.connection.read_reply(), b"OK\r")
        self.assertEqual(self.connection.sock.recv(10), b"")

    def test_oversized_segment_is_dropped_and_the_next_one_served(self):
        before = self.service.messages().count(INVALID)
        self.connection.send(b"[ZEL WD 5" + b"x" * 70000 + b"\r" + WATCHDOG + b"\r")
        self.assertEqual(self.connection.read_reply(), b"OK\r")
        self.connection.expect_silence()
        self.assertEqual(self.service.messages().count(INVALID), before + 1)

    def test_segment_of_exactly_the_limit_is_still_decoded(self):
        # 65536 bytes: a watchdog with trailing tokens is a valid watchdog.
        segment = WATCHDOG + b" " + b"y" * (65536 - len(WATCHDOG) - 1)
        self.assertEqual(len(segment), 65536)
        self.assertEqual(self.connection.request(segment), b"OK\r")

    def test_clean_close_is_logged_and_a_reset_is_not(self):
        closing = self.service.connect()
        port = closing.sock.getsockname()[1]
        closing.close()
        self.assertTrue(self.service.wait_for(f"client (127.0.0.1:{port}) disconnected"))

        resetting = self.service.connect()
        reset_port = resetting.sock.getsockname()[1]
        resetting.send(b"[ZEL WD")  # mid-segment
        time.sleep(0.1)
        resetting.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        resetting.close()
        self.assertEqual(self.connection.request(WATCHDOG), b"OK\r")  # the service lives on
        time.sleep(0.2)
        self.assertNotIn(f"client (127.0.0.1:{reset_port}) disconnected", self.service.messages())

    def test_many_connections_each_get_their_own_replies(self):
        connections = [self.service.connect() for _ in range(50)]
        for c in connections:
            c.send(WATCHDOG + b"\r" + b"[ZEL RCVALARM,1,2,A,x,t]\r")
        for c in connections:
            self.assertEqual(c.read_reply(), b"OK\r")
            self.assertEqual(c.read_reply(), b"OK\r")
            c.close()

    def test_accept_loop_lines(self):
        connection = self.service.connect()
        port = connection.sock.getsockname()[1]
        self.assertTrue(self.service.wait_for(f"New client (127.0.0.1:{port}) connected"))
        messages = self.service.messages("corvantis::app")
        index = messages.index(f"New client (127.0.0.1:{port}) connected")
        self.assertEqual(messages[index + 1 :][:1], ["starting accept loop"])
        connection.close()


class Flood(unittest.TestCase):
    def test_a_megabyte_without_carriage_return_is_dropped_once(self):
        service = Service().start_serving()
        self.addCleanup(service.stop)
        connection = service.connect()
        connection.send(b"A" * (1 << 20))
        connection.send(b"\r" + WATCHDOG + b"\r")
        # The watchdog fails against the unreachable REST API: ERROR, but a reply.
        self.assertEqual(connection.read_reply(), b"ERROR\r")
        self.assertEqual(service.messages().count(INVALID), 1)
        connection.close()


if __name__ == "__main__":
    unittest.main()
