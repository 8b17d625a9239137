"""Splitting master requests that one channel frame cannot carry (or whose
answer it cannot), and merging the answers: on hand-made PDUs against a fake
host, and through snmpd with mpx-probe as the sub-agent."""
import struct
import subprocess

import pytest

from simtest import wait_for
from zogsim import agentx, split

GET, GETNEXT, GETBULK, RESPONSE = 5, 6, 7, 18
NETWORK_ORDER, CONTEXT = 0x10, 0x08
TOO_BIG, GEN_ERR = 1, 5
SESSION, TRANSACTION = 41, 42
LIMIT = 300          # frame size of the bridge under test: a few varbinds each
BASE = "1.3.6.1.4.1.32473.99"


# ---- encoding and decoding, written from RFC 2741 for these tests --------

def encode_oid(order, text, include=0):
    subids = [int(s) for s in text.split(".")]
    prefix = 0
    if len(subids) > 4 and subids[:4] == [1, 3, 6, 1] and 0 < subids[4] < 256:
        prefix, subids = subids[4], subids[5:]
    return struct.pack(order + "BBBB", len(subids), prefix, include, 0) + \
        struct.pack(order + f"{len(subids)}I", *subids)


def decode_oid(order, data, pos):
    n, prefix, _, _ = struct.unpack_from("BBBB", data, pos)
    subids = list(struct.unpack_from(order + f"{n}I", data, pos + 4))
    if prefix:
        subids = [1, 3, 6, 1, prefix] + subids
    return ".".join(map(str, subids)), pos + 4 + 4 * n


def octets(order, data):
    return struct.pack(order + "I", len(data)) + data + bytes(-len(data) % 4)


def pdu(order, ptype, payload, packet_id, flags=0, session=SESSION):
    flags |= NETWORK_ORDER if order == ">" else 0
    return struct.pack(order + "BBBBIIII", 1, ptype, flags, 0, session, TRANSACTION, packet_id,
                       len(payload)) + payload


def request(oids, ptype=GET, order=">", packet_id=7, context=None, bulk=None):
    """A master request for `oids` (a GetBulk with bulk=(non_repeaters, max_repetitions))."""
    payload = octets(order, context) if context is not None else b""
    if bulk:
        payload += struct.pack(order + "HH", *bulk)
    for oid in oids:
        payload += encode_oid(order, oid) + encode_oid(order, f"{BASE}.9999")
    return agentx.PDU(pdu(order, ptype, payload, packet_id, CONTEXT if context is not None else 0))


def decode_request(raw):
    """(header fields, context, bulk counts or None, start OIDs) of a request."""
    order = ">" if raw[2] & NETWORK_ORDER else "<"
    _, ptype, flags, _, session, transaction, packet_id, length = \
        struct.unpack_from(order + "BBBBIIII", raw)
    pos, end, context, bulk = 20, 20 + length, None, None
    if flags & CONTEXT:
        (n,) = struct.unpack_from(order + "I", raw, pos)
        context, pos = raw[pos + 4:pos + 4 + n], pos + 4 + n + (-n % 4)
    if ptype == GETBULK:
        bulk, pos = struct.unpack_from(order + "HH", raw, pos), pos + 4
    starts = []
    while pos < end:
        start, pos = decode_oid(order, raw, pos)
        _, pos = decode_oid(order, raw, pos)
        starts.append(start)
    header = dict(type=ptype, session=session, transaction=transaction, packet_id=packet_id,
                  order=order)
    return header, context, bulk, starts


def decode_response(raw):
    """(packet id, error, index, [(name, value)]) of a Response with octet-string values."""
    order = ">" if raw[2] & NETWORK_ORDER else "<"
    _, ptype, flags, _, session, transaction, packet_id, length = \
        struct.unpack_from(order + "BBBBIIII", raw)
    assert (ptype, session, transaction, flags & CONTEXT) == (RESPONSE, SESSION, TRANSACTION, 0)
    _, error, index = struct.unpack_from(order + "IHH", raw, 20)
    pos, result = 28, []
    while pos < 20 + length:
        (vtype,) = struct.unpack_from(order + "H", raw, pos)
        name, pos = decode_oid(order, raw, pos + 4)
        assert vtype == 4
        (n,) = struct.unpack_from(order + "I", raw, pos)
        result.append((name, raw[pos + 4:pos + 4 + n].decode()))
        pos += 4 + n + (-n % 4)
    return packet_id, error, index, result


# ---- a fake host: answers like the agent, tooBig when it would not fit ----

def value_of(name):
    return "v" + name[len(BASE) + 1:]


class FakeHost:
    """Answers each request in arrival order; every start OID gets its
    value_of() (padded to `value_size`), GetNext and GetBulk the OID after it.

    `fails` maps a start OID to an error the whole answer carries (index = its
    position); `order` forces the answers' byte order; `rows` cuts the
    repetitions of the first GetBulk short; `garble` spoils the first answer.
    Answers keep the request's context flag and context, as net-snmp's
    sub-agents do.
    """

    def __init__(self, limit=LIMIT, value_size=0, fails=None, order=None, rows=None,
                 garble=None):
        self.limit, self.value_size, self.fails = limit, value_size, fails or {}
        self.order, self.rows, self.garble = order, rows, garble
        self.requests = []

    def answer(self, raw):
        header, context, bulk, starts = decode_request(raw)
        self.requests.append((header, context, bulk, starts, len(raw)))
        order = self.order or header["order"]
        names = list(starts)
        if header["type"] != GET:
            names = [f"{s}.1" for s in starts]
        if bulk:
            non_repeaters, repetitions = bulk
            if self.rows is not None:
                repetitions, self.rows = min(repetitions, self.rows), None
            names = names[:non_repeaters] + [f"{s}.{row}" for row in range(1, repetitions + 1)
                                             for s in starts[non_repeaters:]]
        garble, self.garble = self.garble, None
        if garble == "missing-varbind":
            names = names[:-1]
        error = index = 0
        for at, start in enumerate(starts):
            if start in self.fails:
                error, index = self.fails[start], at + 1
                break
        body = b"" if error else b"".join(
            struct.pack(order + "HH", 4, 0) + encode_oid(order, name) +
            octets(order, value_of(name).ljust(self.value_size, ".").encode())
            for name in names)
        if 28 + len(body) > self.limit:
            error, index, body = TOO_BIG, 1, b""
        payload = (octets(order, context) if context is not None else b"") + \
            struct.pack(order + "IHH", 77, error, index) + body
        if garble == "unknown-type":
            payload = payload[:8] + struct.pack(order + "H", 99) + payload[10:]
        elif garble == "cut-short":
            payload = payload[:8 + 10]
        flags = CONTEXT if context is not None else 0
        return pdu(order, RESPONSE, payload, header["packet_id"], flags, header["session"])


class Bridge:
    """A Splitter between a recording master and a host; `run` delivers what
    waits for the host, one request at a time, until nothing is left."""

    def __init__(self, host, limit=LIMIT):
        self.host, self.to_host, self.to_master, self.events = host, [], [], []
        self.splitter = split.Splitter(
            to_host=lambda raw, split_of: self.to_host.append(raw),
            to_master=self.to_master.append,
            emit=lambda event, **fields: self.events.append((event, fields)), limit=limit)

    def send(self, pdu_from_master):
        """The master's request; True when the bridge took it over."""
        taken = self.splitter.on_request(pdu_from_master)
        if not taken:
            self.to_host.append(pdu_from_master.raw)
        return taken

    def run(self):
        """Delivers the host's answers; returns what the master received since."""
        received = len(self.to_master)
        while self.to_host:
            answer = agentx.PDU(self.host.answer(self.to_host.pop(0)))
            if not self.splitter.on_response(answer):
                self.to_master.append(answer.raw)
        return [decode_response(raw) for raw in self.to_master[received:]]

    def named(self, event):
        return [fields for name, fields in self.events if name == event]


def oids(count, first=1):
    return [f"{BASE}.{i}.0" for i in range(first, first + count)]


# ---- the codec and the bookkeeping on hand-made PDUs ----------------------

@pytest.mark.parametrize("order", [">", "<"])
@pytest.mark.parametrize("context", [None, b"ctx-b"])
@pytest.mark.parametrize("host_order", ["same", "other"])
def test_big_get_goes_in_frames_and_comes_back_merged_in_order(order, context, host_order):
    other = "<" if order == ">" else ">"
    host = FakeHost(limit=10_000, order=other if host_order == "other" else None)
    bridge = Bridge(host)
    assert bridge.send(request(oids(12), order=order, packet_id=7, context=context))
    [(packet_id, error, index, varbinds)] = bridge.run()
    assert (packet_id, error, index) == (7, 0, 0)
    assert varbinds == [(oid, value_of(oid)) for oid in oids(12)]
    assert bridge.to_master[0][2] & NETWORK_ORDER == (NETWORK_ORDER if order == ">" else 0)
    chunk_ids = [header["packet_id"] for header, *_ in host.requests]
    assert len(set(chunk_ids)) == len(chunk_ids) >= 2 and min(chunk_ids) >= 1 << 31
    for header, sent_context, _, _, length in host.requests:
        assert length <= LIMIT
        assert (header["session"], header["transaction"], header["type"]) == \
            (SESSION, TRANSACTION, GET)
        assert sent_context == context
    [started] = bridge.named("agentx-split")
    assert (started["reason"], started["varbinds"], started["chunks"]) == \
        ("request-too-big", 12, len(host.requests))
    [merged] = bridge.named("agentx-merge")
    assert (merged["packet_id"], merged["varbinds"], merged["error"]) == (7, 12, 0)
    assert not bridge.splitter.chunks and not bridge.splitter.passed


@pytest.mark.parametrize("count, value_size, reason, halvings", [
    (12, 40, "request-too-big", 2),  # split for the request, both chunks halved for the answers
    (5, 30, "answer-too-big", 0),    # the request fits, its answer does not
    (3, 150, "answer-too-big", 1),   # halved down to single varbinds
])
def test_too_big_answers_are_halved_until_they_fit(count, value_size, reason, halvings):
    host = FakeHost(value_size=value_size)
    bridge = Bridge(host)
    bridge.send(request(oids(count)))
    [(packet_id, error, index, varbinds)] = bridge.run()
    assert (error, index) == (0, 0)
    assert [name for name, _ in varbinds] == oids(count)
    assert all(value.startswith(value_of(name)) for name, value in varbinds)
    assert bridge.named("agentx-split")[0]["reason"] == reason
    assert len(bridge.named("agentx-halve")) == halvings
    chunks = len(host.requests) - (reason == "answer-too-big")  # not the request passed whole
    assert bridge.named("agentx-merge")[0]["chunks"] == chunks


def test_request_that_fits_passes_untouched_and_so_does_its_answer():
    host = FakeHost()
    bridge = Bridge(host)
    small = request(oids(2), packet_id=11)
    assert not bridge.send(small)
    assert host.requests == [] and bridge.to_host == [small.raw]
    assert bridge.run() == [(11, 0, 0, [(oid, value_of(oid)) for oid in oids(2)])]
    assert bridge.events == [] and not bridge.splitter.passed
    # A Response the bridge knows nothing of goes on as it is.
    stray = agentx.PDU(host.answer(request(oids(1), packet_id=12).raw))
    assert not bridge.splitter.on_response(stray)


def test_one_varbind_that_does_not_fit_stays_an_honest_too_big():
    host = FakeHost(value_size=400)
    bridge = Bridge(host)
    assert not bridge.send(request(oids(1), packet_id=3))
    assert bridge.run() == [(3, TOO_BIG, 1, [])]
    # Within a split request, tooBig names the varbind's own position.
    bridge.send(request(oids(9), packet_id=4))
    assert bridge.run() == [(4, TOO_BIG, 1, [])]
    bridge.host = FakeHost(fails={oids(1, 6)[0]: TOO_BIG})
    bridge.send(request(oids(9), packet_id=5))
    assert bridge.run() == [(5, TOO_BIG, 6, [])]


@pytest.mark.parametrize("fails, error, index", [
    ({8: GEN_ERR}, GEN_ERR, 8),             # in the second chunk
    ({8: GEN_ERR, 6: 2}, 2, 6),             # the first failing varbind in the request wins
    ({9: 2, 8: GEN_ERR}, GEN_ERR, 8),
])
def test_error_of_a_chunk_is_reported_at_its_original_position(fails, error, index):
    requested = oids(9)
    host = FakeHost(fails={requested[at - 1]: code for at, code in fails.items()})
    bridge = Bridge(host)
    bridge.send(request(requested, packet_id=8))
    assert bridge.run() == [(8, error, index, [])]
    assert bridge.named("agentx-merge")[0]["index"] == index


@pytest.mark.parametrize("requested, context, index", [
    (oids(2) + [BASE + ".1" * 70 + ".0"], None, 3),  # one range fills a frame alone
    ([], b"c" * LIMIT, 1),                            # nothing but context
])
def test_request_the_bridge_cannot_split_is_answered_too_big(requested, context, index):
    bridge = Bridge(FakeHost())
    assert bridge.send(request(requested, packet_id=9, context=context))
    assert bridge.to_host == []
    assert [decode_response(raw) for raw in bridge.to_master] == [(9, TOO_BIG, index, [])]
    assert bridge.named("agentx-too-big")[0]["index"] == index


def test_splits_in_flight_together_keep_their_own_answers():
    host = FakeHost(value_size=30)
    bridge = Bridge(host)
    bridge.send(request(oids(10, 1), packet_id=21))
    bridge.send(request(oids(1, 50), packet_id=22))
    bridge.send(request(oids(10, 100), ptype=GETNEXT, packet_id=23))
    answers = {packet_id: (error, varbinds) for packet_id, error, _, varbinds in bridge.run()}
    assert answers[21] == (0, [(o, value_of(o).ljust(30, ".")) for o in oids(10, 1)])
    assert answers[22] == (0, [(o, value_of(o).ljust(30, ".")) for o in oids(1, 50)])
    assert [name for name, _ in answers[23][1]] == [f"{o}.1" for o in oids(10, 100)]
    ids = [header["packet_id"] for header, *_ in host.requests]
    assert len(ids) == len(set(ids))


@pytest.mark.parametrize("rows, expected_rows", [(None, 3), (2, 2)])
def test_getbulk_merges_non_repeaters_then_whole_rows(rows, expected_rows):
    host = FakeHost(limit=10_000, rows=rows)
    bridge = Bridge(host, limit=200)
    starts = oids(7)
    bridge.send(request(starts, ptype=GETBULK, bulk=(3, 3), packet_id=31))
    [(_, error, _, varbinds)] = bridge.run()
    assert error == 0
    expected = [f"{s}.1" for s in starts[:3]] + \
        [f"{s}.{row}" for row in range(1, expected_rows + 1) for s in starts[3:]]
    assert [name for name, _ in varbinds] == expected
    non_repeaters = [bulk[0] for _, _, bulk, _, _ in host.requests]
    assert sum(non_repeaters) == 3 and len(host.requests) >= 2


@pytest.mark.parametrize("garble", ["unknown-type", "cut-short", "missing-varbind"])
def test_unreadable_answer_gives_the_master_an_error_and_the_session_goes_on(garble):
    bridge = Bridge(FakeHost(limit=10_000, garble=garble))
    bridge.send(request(oids(12), packet_id=41))
    [(packet_id, error, index, varbinds)] = bridge.run()
    assert (packet_id, error, varbinds) == (41, agentx.ERROR_PROCESSING, [])
    assert bridge.named("agentx-bad")
    bridge.send(request(oids(12), packet_id=42))
    assert bridge.run()[0][:2] == (42, 0)


# ---- through snmpd, with mpx-probe as the sub-agent ------------------------

PROBE_OID = f"{BASE}.1.0"


def test_wide_get_through_snmpd_is_split_and_the_session_kept(host, probe):
    p = probe()
    assert p.wait_ready()
    mark = host.events.mark()
    for count in (60, 40):   # the request too big; only the answer too big
        answer = host.snmp.get(*[PROBE_OID] * count, timeout=10, retries=0)
        assert [(vb.oid, vb.value) for vb in answer] == [(PROBE_OID, "mpx-probe")] * count
    reasons = [e["reason"] for e in host.events.named("agentx-split", mark)]
    assert reasons == ["request-too-big", "answer-too-big"]
    assert [(e["varbinds"], e["error"]) for e in host.events.named("agentx-merge", mark)] == \
        [(60, 0), (40, 0)]
    assert not host.events.named("session-start", mark)
    session = host.events.sessions()[-1]
    out = [e for e in host.events.named("agentx-out", session=session) if "seq" in e]
    assert [e["seq"] for e in out] == list(range(1, len(out) + 1))
    chunks = [e for e in out if "split_of" in e]
    assert chunks and all(e["length"] <= 1472 and e["packet_id"] >= 1 << 31 for e in chunks)


def test_concurrent_wide_and_small_requests_get_their_own_answers(host, probe):
    p = probe()
    assert p.wait_ready()
    mark = host.events.mark()
    snmp = host.snmp
    base = ["snmpget", "-v2c", "-c", snmp.community, "-On", "-t", "10", "-r", "0", snmp.agent]
    wide = [subprocess.Popen(base + [PROBE_OID] * 70, stdout=subprocess.PIPE, text=True)
            for _ in range(4)]
    small = [subprocess.Popen(base + [PROBE_OID], stdout=subprocess.PIPE, text=True)
             for _ in range(4)]
    outputs = [proc.communicate(timeout=60)[0] for proc in wide + small]
    assert [out.count('STRING: "mpx-probe"') for out in outputs] == [70] * 4 + [1] * 4
    wait_for(lambda: len(host.events.named("agentx-merge", mark)) == 4, 5, what="four merges")
    assert not host.events.named("session-start", mark)
