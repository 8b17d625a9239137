"""Master requests that one channel frame cannot carry, or whose answer it cannot.

snmpd puts every varbind of a manager's request into one AgentX Get or
GetNext, and AgentX spends four bytes on each sub-identifier, so a table row
of a few dozen columns outgrows the channel's 1472-byte frames on the way to
the host or on the way back. The bridge then carries the request to the host
in smaller requests under packet ids of its own, halves a chunk again
whenever its answer comes back tooBig, and gives the master one Response in
the original varbind order under the original ids. A request that fits is
passed on as it is and only remembered, in case its answer is tooBig.
"""
from . import agentx, frames

SPLITTABLE = frozenset({agentx.GET, agentx.GETNEXT, agentx.GETBULK})
# snmpd draws its packet ids below 2**31, so chunks numbered from 2**31 up
# can never be mistaken for a request of the master's.
CHUNK_IDS = range(1 << 31, 1 << 32)
BAD_DATA_SHOWN = 96  # bytes of an unreadable answer the event log keeps


class Chunk:
    """Varbinds first .. first + len(ranges) - 1 (from 0) of a split request,
    asked for in one request."""
    __slots__ = ("split", "first", "ranges", "answer")

    def __init__(self, split, first, ranges):
        self.split, self.first, self.ranges = split, first, ranges
        self.answer = None

    @property
    def non_repeaters(self):
        """How many of this chunk's ranges are non-repeaters of the GetBulk (0 otherwise)."""
        total = self.split.body.non_repeaters or 0
        return max(0, min(len(self.ranges), total - self.first))

    @property
    def repeaters(self):
        return len(self.ranges) - self.non_repeaters


class Split:
    """One master request on its way to the host in chunks."""

    def __init__(self, request, body):
        self.request, self.body = request, body
        self.answered = []
        self.waiting = 0
        self.sent = 0

    def merged(self):
        """(Response-PDU for the master, error, index, varbinds in it)."""
        chunks = sorted(self.answered, key=lambda c: c.first)
        uptime = chunks[0].answer.uptime
        failed = next((c for c in chunks if c.answer.error), None)
        if failed is not None:
            error, index = failed.answer.error, failed.answer.index
            # A tooBig reaches the master only from a single varbind; it must
            # name it, since snmpd makes an error without an index genError.
            if error == agentx.ERROR_TOO_BIG:
                index = max(index, 1)
            index = failed.first + index if index else 0
            return agentx.response(self.request, uptime, error, index), error, index, 0
        varbinds = (self._bulk_varbinds(chunks) if self.request.type == agentx.GETBULK
                    else self._plain_varbinds(chunks))
        return agentx.response(self.request, uptime, 0, 0, varbinds), 0, 0, len(varbinds)

    @staticmethod
    def _plain_varbinds(chunks):
        for chunk in chunks:
            if len(chunk.answer.varbinds) != len(chunk.ranges):
                raise agentx.AgentXError(
                    f"{len(chunk.answer.varbinds)} varbinds answer {len(chunk.ranges)}")
        return [vb for chunk in chunks for vb in chunk.answer.varbinds]

    @staticmethod
    def _bulk_varbinds(chunks):
        """Non-repeaters first, then the repetitions row by row, as one GetBulk answers.

        A sub-agent may stop repeating early; the merged answer has as many
        whole rows as the shortest chunk.
        """
        rows = []
        for chunk in chunks:
            repeated = len(chunk.answer.varbinds) - chunk.non_repeaters
            if repeated < 0:
                raise agentx.AgentXError(f"{len(chunk.answer.varbinds)} varbinds answer "
                                         f"{chunk.non_repeaters} non-repeaters")
            if chunk.repeaters:
                rows.append(repeated // chunk.repeaters)
        merged = [vb for chunk in chunks for vb in chunk.answer.varbinds[:chunk.non_repeaters]]
        for row in range(min(rows, default=0)):
            for chunk in chunks:
                start = chunk.non_repeaters + row * chunk.repeaters
                merged += chunk.answer.varbinds[start:start + chunk.repeaters]
        return merged


class Splitter:
    """The master's Get, GetNext and GetBulk requests of one session in flight to the host.

    `to_host(pdu bytes, packet id of the master's request)` sends a chunk to
    the host, `to_master(pdu bytes)` answers the master, `emit(event, **fields)`
    records an event.
    """

    def __init__(self, to_host, to_master, emit, limit=frames.MAX_PAYLOAD):
        self.to_host, self.to_master, self.emit = to_host, to_master, emit
        self.limit = limit
        self.passed = {}  # packet id -> request passed on whole, until its answer
        self.chunks = {}  # packet id of a chunk -> Chunk awaiting its answer
        self._next_id = CHUNK_IDS.start

    def on_request(self, request):
        """Takes a request from the master; False when it goes to the host as it is."""
        if len(request.raw) <= self.limit:
            self.passed[request.packet_id] = request
            return False
        try:
            body = agentx.request_body(request)
        except agentx.AgentXError as e:
            self.emit("agentx-bad", type=request.type, packet_id=request.packet_id, reason=str(e))
            self._refuse(request, 1)
            return True
        room = self.limit - body.fixed_size
        misfit = next((at for at, encoded in enumerate(body.ranges) if len(encoded) > room), None)
        if not body.ranges:
            self._refuse(request, 1)  # all context: nothing to split
        elif misfit is not None:
            self._refuse(request, misfit + 1)
        else:
            self._start(request, body, _fitting_groups(body.ranges, room), "request-too-big")
        return True

    def on_response(self, response):
        """Takes a Response from the host; False when it goes to the master as it is."""
        chunk = self.chunks.pop(response.packet_id, None)
        if chunk is not None:
            self._chunk_answered(chunk, response)
            return True
        request = self.passed.pop(response.packet_id, None)
        if request is None or not _is_too_big(response):
            return False
        try:
            body = agentx.request_body(request)
        except agentx.AgentXError:
            return False  # the host could not read it either: its tooBig stands
        if len(body.ranges) < 2:
            return False  # one varbind whose answer does not fit: an honest tooBig
        self._start(request, body, _halves(0, body.ranges), "answer-too-big")
        return True

    def split_of(self, packet_id):
        """The master's packet id of the request a chunk's packet id belongs to, or None."""
        chunk = self.chunks.get(packet_id)
        return chunk.split.request.packet_id if chunk else None

    # ---- inside ------------------------------------------------------------

    def _refuse(self, request, index):
        self.to_master(agentx.too_big_response(request, index))
        self.emit("agentx-too-big", type=request.type, type_name=request.type_name,
                  packet_id=request.packet_id, length=len(request.raw), index=index)

    def _start(self, request, body, groups, reason):
        split = Split(request, body)
        self.emit("agentx-split", type=request.type, type_name=request.type_name,
                  packet_id=request.packet_id, length=len(request.raw),
                  varbinds=len(body.ranges), chunks=len(groups), reason=reason)
        self._send(split, groups)

    def _send(self, split, groups):
        for first, ranges in groups:
            chunk = Chunk(split, first, ranges)
            packet_id = self._new_packet_id()
            self.chunks[packet_id] = chunk
            split.waiting += 1
            split.sent += 1
            self.to_host(agentx.chunk_request(split.request, split.body, packet_id, ranges,
                                              chunk.non_repeaters), split.request.packet_id)

    def _new_packet_id(self):
        while True:
            packet_id = self._next_id
            self._next_id = packet_id + 1 if packet_id + 1 < CHUNK_IDS.stop else CHUNK_IDS.start
            if packet_id not in self.chunks:
                return packet_id

    def _chunk_answered(self, chunk, response):
        split = chunk.split
        split.waiting -= 1
        try:
            chunk.answer = agentx.response_body(response, split.request.order)
        except agentx.AgentXError as e:
            self._bad_answer(split, response.packet_id, str(e), response.raw)
            chunk.answer = agentx.ResponseBody(0, agentx.ERROR_PROCESSING, 0, [])
        if chunk.answer.error == agentx.ERROR_TOO_BIG and len(chunk.ranges) > 1:
            self.emit("agentx-halve", packet_id=split.request.packet_id,
                      chunk_packet_id=response.packet_id, first_index=chunk.first + 1,
                      varbinds=len(chunk.ranges))
            self._send(split, _halves(chunk.first, chunk.ranges))
            return
        split.answered.append(chunk)
        if not split.waiting:
            self._finish(split)

    def _bad_answer(self, split, packet_id, reason, raw=b""):
        self.emit("agentx-bad", type=agentx.RESPONSE, packet_id=packet_id,
                  split_of=split.request.packet_id, reason=reason, data=raw[:BAD_DATA_SHOWN].hex())

    def _finish(self, split):
        try:
            data, error, index, count = split.merged()
        except agentx.AgentXError as e:
            self._bad_answer(split, None, str(e))
            error, index, count = agentx.ERROR_PROCESSING, 0, 0
            data = agentx.response(split.request, 0, error, index)
        self.to_master(data)
        self.emit("agentx-merge", type=split.request.type, type_name=split.request.type_name,
                  packet_id=split.request.packet_id, length=len(data), varbinds=count,
                  chunks=split.sent, error=error,
                  error_name=agentx.ERROR_NAMES.get(error, str(error)), index=index)


def _fitting_groups(ranges, room):
    """(first, ranges) groups in order, each within `room` bytes (every range is)."""
    groups, first, size = [], 0, 0
    for at, encoded in enumerate(ranges):
        if size + len(encoded) > room:
            groups.append((first, ranges[first:at]))
            first, size = at, 0
        size += len(encoded)
    groups.append((first, ranges[first:]))
    return groups


def _halves(first, ranges):
    half = len(ranges) // 2
    return [(first, ranges[:half]), (first + half, ranges[half:])]


def _is_too_big(response):
    try:
        return agentx.response_error(response)[0] == agentx.ERROR_TOO_BIG
    except agentx.AgentXError:
        return False
