"""Exactly-once accounting: what the PO side was told against what the REST API read.

Each request the fault server saw is known by the kind of its fault action. A request read and
answered 2xx in time is a delivery; one read and then reset, or answered after the client's
time-out, is a delivery no client can know of; one answered with a redirect is followed by its
own repeat and so is not a second send.
"""

DELIVERED = ("ok", "body_later")
UNKNOWABLE = ("reset_after_read", "late")
REDIRECTED = ("redirect",)
QUICK = ("ok", "status", "reset_unread", "reset_after_read", "redirect")  # answered (or dropped) at once


def kind(action):
    return action[0] if isinstance(action, tuple) else action


def alarm_text(message):
    """The text of an alarm message, which the soaks keep unique per message."""
    return message.rsplit(",", 1)[1].rstrip("]")


def judge_alarm(message, reply, kinds):
    """The faults of one alarm given its reply and the kinds of the requests that carried it,
    and whether it is a delivery that no client can know of."""
    wrong = []
    sent = [k for k in kinds if k not in REDIRECTED]
    if len(sent) > 1:
        wrong.append(f"{message}: on the wire {len(sent)} times")
    delivered = sum(1 for k in kinds if k in DELIVERED)
    if reply == "OK" and delivered != 1:
        wrong.append(f"{message}: OK with {delivered} deliveries (requests: {', '.join(kinds) or 'none'})")
    if reply != "OK" and delivered:
        wrong.append(f"{message}: {reply} although delivered")
    return wrong, reply != "OK" and any(k in UNKNOWABLE for k in kinds)


def judge_kicks(watchdog_oks, kicks):
    """Watchdog kicks carry no text of their own: only their totals can be matched."""
    delivered = sum(kicks[k] for k in DELIVERED)
    if delivered != watchdog_oks:
        return [f"watchdog: {watchdog_oks} OK for {delivered} kicks delivered"]
    return []
