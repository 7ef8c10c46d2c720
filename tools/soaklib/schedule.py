"""The seeded schedule of faults: the same seed gives the same faults at the same moments."""

import random

from . import daemon, definitions, po, rest_faults


def kinds(extra_daemon_faults=(), extra_rest_faults=()):
    """Every fault kind the run may throw, those this machine allows included."""
    return (tuple(rest_faults.ACTIONS) + tuple(extra_rest_faults) + tuple(po.FAULTS) + tuple(definitions.FAULTS)
            + tuple(daemon.FAULTS) + tuple(extra_daemon_faults))


def build(seed, seconds, extra_daemon_faults=(), extra_rest_faults=()):
    """[(seconds into the run, fault kind, its own seed, how long it holds)], in time order.

    Kinds are dealt from a shuffled deck, every kind once before any comes again, so a short
    run meets each of them: a defect that only one kind reveals is not left to the luck of a draw.
    """
    rng = random.Random(seed)
    every_kind = kinds(extra_daemon_faults, extra_rest_faults)
    deck = []
    events = []
    at = 2.0
    while True:
        at += rng.uniform(0.5, 3.0)
        if at >= seconds:
            return events
        for _ in range(rng.choice((1, 1, 1, 2, 2, 3))):
            if not deck:
                deck = list(every_kind)
                rng.shuffle(deck)
            events.append((round(at, 2), deck.pop(), rng.randrange(1 << 30), round(rng.uniform(0.5, 6.0), 2)))
