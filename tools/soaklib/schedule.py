"""The seeded schedule of faults: the same seed gives the same faults at the same moments."""

import random

from . import daemon, definitions, po, rest_faults

REST = tuple(rest_faults.ACTIONS)
KINDS = (
    (0.35, REST),
    (0.25, tuple(po.FAULTS)),
    (0.2, definitions.FAULTS),
    (0.2, daemon.FAULTS),
)


def build(seed, seconds, extra_daemon_faults=(), extra_rest_faults=()):
    """[(seconds into the run, fault kind, its own seed, how long it holds)], in time order."""
    rng = random.Random(seed)
    extra = {REST: tuple(extra_rest_faults), daemon.FAULTS: tuple(extra_daemon_faults)}
    kinds = [(share, names + extra.get(names, ())) for share, names in KINDS]
    events = []
    at = 2.0
    while True:
        at += rng.uniform(0.5, 3.0)
        if at >= seconds:
            return events
        for _ in range(rng.choice((1, 1, 1, 2, 2, 3))):
            names = rng.choices([n for _, n in kinds], weights=[s for s, _ in kinds])[0]
            events.append((round(at, 2), rng.choice(names), rng.randrange(1 << 30), round(rng.uniform(0.5, 6.0), 2)))
