"""The virtual management processor.

Sixteen channel devices served by the device server (devices.py), each
exclusive: an open while another client holds the device gets EBUSY, and
during a management-processor reset ENODEV. On an opened channel the host
says HELLO; a session then bridges AgentX PDUs between the channel and one
connection to the master's AgentX socket, and ends with BYE, with either
side closing, or on request. Everything observable goes to the event log.
"""
import errno
import socket
import time

from . import agentx, frames, split
from .devices import DeviceHandler
from .rundir import CHANNEL_COUNT
from .command_channel import CommandChannel, is_command_request

HELLO_MODES = ("normal", "silent", "stale", "status")
BYE_MODES = ("normal", "silent", "status")
INJECTIONS = ("short-pktsz", "unknown-cmd", "late-hello-reply", "truncated-pdu")
# The AgentX payload length a truncated PDU's header claims, and what follows it.
TRUNCATED_CLAIM = 64
TRUNCATED_CARRIED = 8
STALE_SEQ = 7
STALE_REPLIES = 3
UNKNOWN_CMD = 0x0042
# After the master went away the host is told so and normally says BYE and
# closes; a channel still open this much later is closed from this side.
MASTER_GONE_GRACE = 45.0
ENODEV_DEFAULT_SECONDS = 20.0


class Device(DeviceHandler):
    """One channel device: exclusive, held on request, gone during a reset."""

    def __init__(self, mpx, index, path):
        self.mpx = mpx
        self.index = index
        self.path = path
        self.held = False
        self.channel = None

    def answer_open(self, node):
        if time.monotonic() < self.mpx.enodev_until:
            return errno.ENODEV, "enodev"
        if self.held:
            return errno.EBUSY, "held"
        if self.channel is not None:
            return errno.EBUSY, "in-use"
        return 0, None

    def refused(self, node, error, reason):
        self.mpx.events.emit("open", device=self.index, result="refused", errno=error,
                             errno_name=errno.errorcode.get(error, ""), reason=reason)

    def opened(self, connection):
        self.channel = Channel(self.mpx, self, connection)
        self.mpx.events.emit("open", device=self.index, result="accepted", errno=0)

    def received(self, connection, message):
        self.mpx.on_message(self.channel, message)

    def closed(self, connection, reason, by, discarded):
        channel, self.channel = self.channel, None
        self.mpx.channel_closed(channel, reason, by, discarded)


class Channel:
    """One successful open: the connection the host talks through."""

    def __init__(self, mpx, device, connection):
        self.mpx = mpx
        self.device = device
        self.connection = connection
        self.session = None
        self.grace_timer = None

    @property
    def closed(self):
        return self.connection.closed

    def send(self, data):
        """Sends one message; False when the host has gone."""
        return self.connection.send(data)


class MasterLink:
    """The session's own connection to the master's AgentX socket."""

    def __init__(self, mpx, session, sock):
        self.mpx = mpx
        self.session = session
        self.sock = sock
        self.inbuf = bytearray()
        self.outbuf = bytearray()
        self.closed = False
        mpx.reactor.watch(sock, self._on_readable)

    def send(self, data):
        if self.closed:
            return
        self.outbuf += data
        self._flush()

    def _flush(self):
        while self.outbuf and not self.closed:
            try:
                sent = self.sock.send(self.outbuf)
            except BlockingIOError:
                self.mpx.reactor.watch(self.sock, self._on_readable, self._flush)
                return
            except OSError:
                self.mpx.master_lost(self.session, "master-closed")
                return
            del self.outbuf[:sent]
        if not self.closed:
            self.mpx.reactor.watch(self.sock, self._on_readable)

    def _on_readable(self):
        try:
            data = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.mpx.master_lost(self.session, "master-closed")
            return
        self.inbuf += data
        try:
            for pdu in agentx.split_pdus(self.inbuf):
                self.mpx.from_master(self.session, pdu)
                if self.closed:
                    return
        except agentx.AgentXError as e:
            self.mpx.events.emit("agentx-bad", session=self.session.number, reason=str(e))
            self.mpx.master_lost(self.session, "master-protocol-error")

    def close(self):
        if not self.closed:
            self.closed = True
            self.mpx.reactor.forget(self.sock)
            self.sock.close()


class Session:
    def __init__(self, number, channel):
        self.number = number
        self.channel = channel
        self.master = None
        self.seq = 0
        self.pending = {}  # AgentX packet id -> (kind, detail) awaiting the master's Response
        self.splitter = None  # the master's requests in flight to the host

    @property
    def device(self):
        return self.channel.device.index

    def next_seq(self):
        self.seq = (self.seq + 1) & 0xFFFF
        return self.seq


class ManagementProcessor:
    def __init__(self, reactor, events, rundir, device_server):
        self.reactor = reactor
        self.events = events
        self.rundir = rundir
        self.device_server = device_server
        self.devices = [Device(self, i, rundir.channel_path(i)) for i in range(CHANNEL_COUNT)]
        self.sessions = {}
        self.session_count = 0
        self.hello_mode, self.hello_status = "normal", 0
        self.bye_mode, self.bye_status = "normal", 0
        self.enodev_until = 0.0
        self.enodev_timer = None
        self.commands = CommandChannel(events, rundir)

    # ---- devices and opens ----------------------------------------------

    def start(self):
        for device in self.devices:
            self.device_server.add(device.path, device)

    def close_channel(self, channel, reason, by="sim"):
        channel.connection.close(reason, by)

    def channel_closed(self, channel, reason, by, discarded):
        if channel.session is not None:
            self.end_session(channel.session, reason)
        if channel.grace_timer:
            channel.grace_timer.cancel()
        self.events.emit("channel-close", device=channel.device.index, by=by, reason=reason,
                         discarded=discarded)

    # ---- frames from the host -------------------------------------------

    def on_message(self, channel, message):
        device = channel.device.index
        if channel.session is None and is_command_request(message):
            self.commands.answer(self, channel, message)
            return
        control = frames.parse_control(message)
        if control is not None:
            sub, param = control
            if sub == frames.HELLO_HELLO:
                self._on_hello(channel, param)
            elif sub == frames.HELLO_BYE:
                self._on_bye(channel, param)
            else:
                self.events.emit("frame-bad", device=device, reason="unknown control sub-command",
                                 sub_command=sub, length=len(message))
            return
        if len(message) < frames.HEADER_SIZE:
            self.events.emit("frame-bad", device=device, reason="short frame",
                             length=len(message), data=message.hex())
            return
        header = frames.Header(message)
        if header.cmd in (frames.CMD_AGENTX, frames.CMD_AGENTX_REPLY):
            self._agentx_from_host(channel, header, message)
        elif header.cmd == frames.CMD_VRQ_LOG_REPLY:
            self.events.emit("vrq-ack", device=device, session=self._number(channel),
                             cmd=header.cmd, seq=header.seq, pktsz=header.pktsz,
                             length=len(message), status=header.status,
                             payload_length=header.payload_length)
        else:
            self.events.emit("frame-bad", device=device, reason="unknown cmd", cmd=header.cmd,
                             seq=header.seq, pktsz=header.pktsz, length=len(message))

    @staticmethod
    def _number(channel):
        return channel.session.number if channel.session else None

    def _on_hello(self, channel, param):
        if channel.session is not None:
            self.end_session(channel.session, "hello-again")
        mode = self.hello_mode
        self.events.emit("hello", device=channel.device.index, hello_param=param, mode=mode,
                         status=self.hello_status if mode == "status" else 0)
        if mode == "silent":
            return
        if mode == "status":
            channel.send(frames.control_reply(0, self.hello_status))
            return
        master = self._connect_master()
        if master is None:
            channel.send(frames.control_reply(0, errno.ECONNREFUSED))
            return
        session = self._start_session(channel, master)
        if mode == "stale":
            for _ in range(STALE_REPLIES):
                channel.send(frames.control_reply(STALE_SEQ, 0))
        else:
            channel.send(frames.control_reply(0, 0))
        self.events.emit("hello-reply", device=channel.device.index, session=session.number,
                         replies=STALE_REPLIES if mode == "stale" else 1,
                         seq=STALE_SEQ if mode == "stale" else 0)

    def _on_bye(self, channel, param):
        self.events.emit("bye", device=channel.device.index, session=self._number(channel),
                         hello_param=param, mode=self.bye_mode)
        if channel.session is not None:
            self.end_session(channel.session, "bye")
        if self.bye_mode == "normal":
            channel.send(frames.control_reply(0, 0))
        elif self.bye_mode == "status":
            channel.send(frames.control_reply(0, self.bye_status))

    def _agentx_from_host(self, channel, header, message):
        session = channel.session
        payload = message[frames.HEADER_SIZE:frames.HEADER_SIZE + header.payload_length]
        fields = dict(device=channel.device.index, session=self._number(channel), cmd=header.cmd,
                      seq=header.seq, pktsz=header.pktsz, length=len(message),
                      payload_length=header.payload_length)
        problem = None
        if header.pktsz != len(message):
            problem = "pktsz differs from the bytes written"
        elif header.payload_length != len(message) - frames.HEADER_SIZE:
            problem = "payload length differs from the bytes written"
        elif header.payload_length > frames.MAX_PAYLOAD:
            problem = "payload above 1472 bytes"
        pdu = None
        if len(payload) >= agentx.HEADER_SIZE:
            pdu = agentx.PDU(payload)
            fields.update(type=pdu.type, type_name=pdu.type_name, packet_id=pdu.packet_id)
        if problem or session is None:
            fields["dropped"] = problem or "no session"
            self.events.emit("agentx-in", **fields)
            return
        if pdu is not None and pdu.type == agentx.RESPONSE:
            original = session.splitter.split_of(pdu.packet_id)
            if original is not None:
                fields["split_of"] = original
        self.events.emit("agentx-in", **fields)
        if pdu is not None and pdu.type == agentx.RESPONSE:
            if session.splitter.on_response(pdu):
                return
        elif pdu is not None:
            self._track_request(session, pdu)
        session.master.send(payload)

    def _track_request(self, session, pdu):
        try:
            if pdu.type in (agentx.REGISTER, agentx.UNREGISTER):
                kind = "register" if pdu.type == agentx.REGISTER else "unregister"
                subtree = agentx.register_subtree(pdu)
                session.pending[pdu.packet_id] = (kind, {"subtree": subtree})
                self.events.emit(f"agentx-{kind}", device=session.device, session=session.number,
                                 subtree=subtree, packet_id=pdu.packet_id)
            elif pdu.type == agentx.NOTIFY:
                trap_oid = agentx.notify_trap_oid(pdu)
                session.pending[pdu.packet_id] = ("notify", {"trap_oid": trap_oid})
                self.events.emit("agentx-notify", device=session.device, session=session.number,
                                 trap_oid=trap_oid, packet_id=pdu.packet_id)
            elif pdu.type == agentx.OPEN:
                session.pending[pdu.packet_id] = ("open", {})
        except agentx.AgentXError as e:
            self.events.emit("agentx-bad", device=session.device, session=session.number,
                             type=pdu.type, reason=str(e))

    # ---- the master side ------------------------------------------------

    def _connect_master(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(2.0)
        try:
            sock.connect(self.rundir.agentx)
        except OSError as e:
            sock.close()
            self.events.emit("master-connect", result="failed", error=str(e))
            return None
        sock.setblocking(False)
        return sock

    def _start_session(self, channel, master_sock):
        self.session_count += 1
        session = Session(self.session_count, channel)
        channel.session = session
        if channel.grace_timer:
            channel.grace_timer.cancel()
            channel.grace_timer = None
        session.master = MasterLink(self, session, master_sock)
        session.splitter = self._new_splitter(session)
        self.sessions[session.number] = session
        self.events.emit("session-start", device=channel.device.index, session=session.number)
        self.events.emit("master-connect", result="connected", device=channel.device.index,
                         session=session.number)
        return session

    def _new_splitter(self, session):
        def to_host(raw, split_of):
            self._to_host(session, agentx.PDU(raw), split_of=split_of)

        def emit(event, **fields):
            self.events.emit(event, device=session.device, session=session.number, **fields)

        return split.Splitter(to_host, session.master.send, emit)

    def end_session(self, session, reason):
        if self.sessions.pop(session.number, None) is None:
            return
        session.channel.session = None
        session.master.close()
        self.events.emit("master-disconnect", device=session.device, session=session.number,
                         by="master" if reason.startswith("master") else "bridge")
        self.events.emit("session-end", device=session.device, session=session.number,
                         reason=reason)

    def master_lost(self, session, reason):
        """The master closed the session's connection: the host must start over."""
        if session.number not in self.sessions:
            return
        channel = session.channel
        self.end_session(session, reason)
        # A late control reply with an error status makes the host drop the
        # session cleanly (BYE, close, new session at its next retry).
        channel.send(frames.control_reply(0, errno.ECONNRESET))
        self.events.emit("late-hello-reply", device=channel.device.index, status=errno.ECONNRESET,
                         why=reason)
        if not channel.closed:
            channel.grace_timer = self.reactor.call_later(
                MASTER_GONE_GRACE,
                lambda: channel.session is None and self.close_channel(channel, reason + "-grace"))

    def from_master(self, session, pdu):
        if pdu.type in split.SPLITTABLE and session.splitter.on_request(pdu):
            return
        if len(pdu.raw) > frames.MAX_PAYLOAD:
            fields = dict(device=session.device, session=session.number, type=pdu.type,
                          type_name=pdu.type_name, packet_id=pdu.packet_id, length=len(pdu.raw))
            if pdu.type in agentx.MASTER_REQUESTS:
                # A set is one transaction and cannot be carried in parts.
                session.master.send(agentx.too_big_response(pdu))
                self.events.emit("agentx-too-big", index=1, **fields)
            else:
                self.events.emit("agentx-out", dropped="too big for one frame", **fields)
            return
        if pdu.type == agentx.RESPONSE:
            self._track_response(session, pdu)
        self._to_host(session, pdu)

    def _to_host(self, session, pdu, **extra):
        cmd = frames.CMD_AGENTX_REPLY if pdu.type == agentx.RESPONSE else frames.CMD_AGENTX
        seq = session.next_seq()
        data = frames.frame(cmd, seq, pdu.raw)
        self.events.emit("agentx-out", device=session.device, session=session.number,
                         type=pdu.type, type_name=pdu.type_name, packet_id=pdu.packet_id,
                         length=len(pdu.raw), cmd=cmd, seq=seq, pktsz=len(data), **extra)
        session.channel.send(data)

    def _track_response(self, session, pdu):
        pending = session.pending.pop(pdu.packet_id, None)
        if pending is None:
            return
        kind, detail = pending
        try:
            error, index = agentx.response_error(pdu)
        except agentx.AgentXError as e:
            error, index = None, None
            detail["reason"] = str(e)
        self.events.emit(f"agentx-{kind}-result", device=session.device, session=session.number,
                         error=error, error_name=agentx.ERROR_NAMES.get(error, str(error)),
                         index=index, agentx_session=pdu.session_id, **detail)

    # ---- requests from the control socket -------------------------------

    def live_session(self):
        if not self.sessions:
            raise ValueError("no live session")
        return self.sessions[max(self.sessions)]

    def hold(self, indexes, held):
        for index in indexes:
            self.devices[index].held = held
        self.events.emit("hold" if held else "release", devices=sorted(indexes))

    def set_hello(self, mode, status=0):
        self.hello_mode, self.hello_status = mode, status
        self.events.emit("hello-mode", mode=mode, status=status)

    def set_bye(self, mode, status=0):
        self.bye_mode, self.bye_status = mode, status
        self.events.emit("bye-mode", mode=mode, status=status)

    def inject(self, kind, status=0):
        session = self.live_session()
        channel = session.channel
        if kind == "short-pktsz":
            # An AgentX header's worth of payload under a pktsz that promises more.
            payload = bytes(agentx.HEADER_SIZE)
            pktsz = frames.HEADER_SIZE + len(payload) + 64
            data = frames.frame(frames.CMD_AGENTX, session.next_seq(), payload, pktsz=pktsz)
        elif kind == "unknown-cmd":
            data = frames.frame(UNKNOWN_CMD, session.next_seq())
        elif kind == "truncated-pdu":
            # A whole frame whose AgentX header claims more than the frame carries.
            header = bytearray(agentx.HEADER_SIZE)
            header[0], header[1] = 1, 5  # a Get
            header[16:20] = TRUNCATED_CLAIM.to_bytes(4, "little")
            payload = bytes(header) + bytes(TRUNCATED_CARRIED)
            data = frames.frame(frames.CMD_AGENTX, session.next_seq(), payload)
        else:
            data = frames.control_reply(0, status)
        header = frames.Header(data)
        self.events.emit("inject", kind=kind, device=session.device, session=session.number,
                         cmd=header.cmd, seq=header.seq, pktsz=header.pktsz, length=len(data),
                         status=header.status)
        channel.send(data)
        return {"device": session.device, "session": session.number, "cmd": header.cmd,
                "pktsz": header.pktsz, "length": len(data)}

    def drop_channel(self, reason="drop-channel"):
        channel = self.live_session().channel
        self.close_channel(channel, reason, by="sim")
        return {"device": channel.device.index}

    def enodev(self, seconds):
        self.enodev_until = time.monotonic() + seconds
        if self.enodev_timer:
            self.enodev_timer.cancel()
        self.enodev_timer = self.reactor.call_later(
            seconds, lambda: self.events.emit("enodev-end"))
        self.events.emit("enodev", seconds=seconds)
        dropped = [s.channel for s in list(self.sessions.values())]
        for channel in dropped:
            self.close_channel(channel, "enodev", by="sim")
        return {"dropped": [c.device.index for c in dropped]}

    def vrq_log(self, text, count=1):
        """Pushes the event-log text `count` times into the live session
        (more than once: a flood, with one event for all of it)."""
        data = text.encode("utf-8")
        if len(data) > frames.MAX_PAYLOAD:
            raise ValueError(f"event-log text of {len(data)} bytes exceeds {frames.MAX_PAYLOAD}")
        session = self.live_session()
        for _ in range(count):
            seq = session.next_seq()
            message = frames.frame(frames.CMD_VRQ_LOG, seq, data, status=len(data) & 0xFFFF)
            session.channel.send(message)
        self.events.emit("vrq-log", device=session.device, session=session.number, seq=seq,
                         length=len(data), text=text, count=count)
        return {"device": session.device, "session": session.number, "seq": seq, "count": count}

    def set_reading(self, reading):
        """The live session's channel stops (or resumes) reading what the host writes."""
        session = self.live_session()
        session.channel.connection.set_reading(reading)
        self.events.emit("reading", device=session.device, session=session.number,
                         reading=reading)
        return {"device": session.device, "session": session.number, "reading": reading}

    def status(self):
        return {
            "hello": {"mode": self.hello_mode, "status": self.hello_status},
            "bye": {"mode": self.bye_mode, "status": self.bye_status},
            "held": [d.index for d in self.devices if d.held],
            "enodev_seconds_left": max(0.0, round(self.enodev_until - time.monotonic(), 1)),
            "channels": [d.index for d in self.devices if d.channel],
            "sessions": [{"session": s.number, "device": s.device} for s in self.sessions.values()],
        }

    def shutdown(self):
        for device in self.devices:
            self.device_server.remove(device.path, "sim-stop")
