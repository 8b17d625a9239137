"""Several managers at once doing GETs and GETNEXTs for a bounded time, and
small-subtree walks in a row for the footprint."""
import random
import statistics
import threading
import time
from dataclasses import dataclass, field

from wire import GET, GETNEXT, Manager


@dataclass
class LoadResult:
    latencies: list = field(default_factory=list)   # seconds, every answered request
    errors: int = 0                                  # error answers
    timeouts: int = 0

    def percentile(self, p):
        ordered = sorted(self.latencies)
        return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))] if ordered else None


# Longer than any stall of the agent's loop short of a dropped session, so a
# stall shows as latency; a timeout is a request lost.
REQUEST_TIMEOUT = 10.0


def run_managers(address, community, oids, managers, seconds):
    """Each manager alternates GET of a served name and GETNEXT from one."""
    deadline = time.monotonic() + seconds
    results = [LoadResult() for _ in range(managers)]

    def manager(n):
        client = Manager(address, community, timeout=REQUEST_TIMEOUT)
        rng, result = random.Random(n), results[n]
        try:
            while time.monotonic() < deadline:
                kind = GET if len(result.latencies) % 2 == 0 else GETNEXT
                try:
                    elapsed, (status, _, _) = client.timed(kind, rng.choice(oids))
                except TimeoutError:
                    result.timeouts += 1
                    continue
                result.latencies.append(elapsed)
                result.errors += status != 0
        finally:
            client.close()

    threads = [threading.Thread(target=manager, args=(n,)) for n in range(managers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    total = LoadResult()
    for r in results:
        total.latencies += r.latencies
        total.errors += r.errors
        total.timeouts += r.timeouts
    return total


def repeated_walks(host, root, walks, reload_every, clock_step):
    """`walks` GETNEXT walks of `root`, the agent's clock moved past the cache
    time-outs every `reload_every` walks so the loads run again and again.
    Returns the median walk time in seconds."""
    client, times = Manager(host.address, host.community, timeout=10), []
    try:
        for n in range(walks):
            if n and n % reload_every == 0:
                host.move_clock(clock_step)
            start = time.perf_counter()
            if client.walk(root) == 0:
                raise RuntimeError(f"the walk of {root} found nothing")
            times.append(time.perf_counter() - start)
    finally:
        client.close()
    return statistics.median(times)
