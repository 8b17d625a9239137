"""The virtual host's device nodes: one server, one handler per node.

A node is a listening SOCK_SEQPACKET socket at the device's path under the
host root. An open is a connection that first receives a 4-byte
little-endian errno: 0 opened, anything else refused (EBUSY held or in use,
ENODEV gone), and the connection is then closed. What an opened connection
carries is the handler's business: the management processor's channels take
one frame per message, storage nodes one request per message with one reply
(passthrough.py).

A handler answers the open and receives what the host sends:

    answer_open(node)                         -> (errno, reason); 0 opens
    opened(connection)                        after an accepted open
    refused(node, errno, reason)              after a refused one
    received(connection, message)             one message from the host
    closed(connection, reason, by, discarded) the connection has ended

`node.connections` lists the open connections, so an exclusive device
answers EBUSY while it has one and a shared one ignores them.

Paths of any length are bound: the socket is bound under a short name in
the node's directory (reached through a descriptor of it) and renamed to
its own name, so a long ESXi disk name works as well as a channel device.
"""
import collections
import errno
import os
import socket
import struct

OPEN_ANSWER = struct.Struct("<I")


def drain(sock):
    """Reads whatever is queued, so closing never resets the peer; returns the count."""
    count = 0
    while True:
        try:
            data = sock.recv(65536, socket.MSG_DONTWAIT)
        except (BlockingIOError, InterruptedError):
            return count
        except OSError:
            return count
        if not data:
            return count
        count += 1


def bind_node(path):
    """A listening SOCK_SEQPACKET socket bound at `path`, whatever its length."""
    directory, name = os.path.split(path)
    os.makedirs(directory, exist_ok=True)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    directory_fd = os.open(directory, os.O_PATH | os.O_DIRECTORY)
    temporary = f".bind-{os.getpid()}-{listener.fileno()}"
    try:
        if os.path.lexists(path):
            os.unlink(path)
        listener.bind(f"/proc/self/fd/{directory_fd}/{temporary}")
        os.rename(temporary, name, src_dir_fd=directory_fd, dst_dir_fd=directory_fd)
        os.chmod(name, 0o666, dir_fd=directory_fd)
    except OSError:
        listener.close()
        raise
    finally:
        os.close(directory_fd)
    listener.listen(16)
    listener.setblocking(False)
    return listener


class DeviceHandler:
    """A shared device that accepts every open and ignores what it receives."""

    # The longest message the device takes; a longer one is cut by the socket.
    max_message = 65536

    def answer_open(self, node):
        return 0, None

    def opened(self, connection):
        pass

    def refused(self, node, error, reason):
        pass

    def received(self, connection, message):
        pass

    def closed(self, connection, reason, by, discarded):
        pass


class Node:
    def __init__(self, path, handler, listener):
        self.path = path
        self.handler = handler
        self.listener = listener
        self.connections = []


class Connection:
    """One accepted open: the host's side of the device."""

    def __init__(self, server, node, sock):
        self.server = server
        self.node = node
        self.sock = sock
        self.outq = collections.deque()
        self.closed = False
        self.reading = True  # False: what the host writes stays unread (a stuck device)

    def send(self, data):
        """Queues one message; the connection closes itself when the host has gone."""
        if self.closed:
            return False
        self.outq.append(data)
        self._flush()
        return not self.closed

    def close(self, reason, by="sim"):
        self.server.close(self, reason, by)

    def set_reading(self, reading):
        """Stops (or resumes) reading what the host writes: its writes then
        pile up until the socket takes no more."""
        self.reading = reading
        if not self.closed:
            self.server.reactor.watch(self.sock, self._reader(), self._flush if self.outq else None)

    def _reader(self):
        return self._on_readable if self.reading else None

    def _flush(self):
        reactor = self.server.reactor
        while self.outq and not self.closed:
            try:
                self.sock.send(self.outq[0], socket.MSG_DONTWAIT)
            except BlockingIOError:
                reactor.watch(self.sock, self._reader(), self._flush)
                return
            except OSError as e:
                self.close(f"send-failed:{errno.errorcode.get(e.errno, e.errno)}", by="agent")
                return
            self.outq.popleft()
        if not self.closed:
            reactor.watch(self.sock, self._reader())

    def _on_readable(self):
        while not self.closed:
            try:
                message = self.sock.recv(self.node.handler.max_message, socket.MSG_DONTWAIT)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                message = b""
            if not message:
                self.close("channel-closed", by="agent")
                return
            self.node.handler.received(self, message)


class DeviceServer:
    def __init__(self, reactor):
        self.reactor = reactor
        self.nodes = {}

    def add(self, path, handler):
        """Serves `handler` at the node `path` (replacing a node already there)."""
        if path in self.nodes:
            self.remove(path)
        node = Node(path, handler, bind_node(path))
        self.nodes[path] = node
        self.reactor.watch(node.listener, lambda: self._on_open(node))
        return node

    def remove(self, path, reason="sim-stop"):
        node = self.nodes.pop(path, None)
        if node is None:
            return
        for connection in list(node.connections):
            self.close(connection, reason)
        self.reactor.forget(node.listener)
        node.listener.close()
        if os.path.lexists(path):
            os.unlink(path)

    def shutdown(self):
        for path in list(self.nodes):
            self.remove(path)

    def _on_open(self, node):
        try:
            sock, _ = node.listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        error, reason = node.handler.answer_open(node)
        try:
            sock.send(OPEN_ANSWER.pack(error))
        except OSError:
            error, reason = -1, "opener-gone"
        if error:
            drain(sock)
            sock.close()
            node.handler.refused(node, error, reason)
            return
        sock.setblocking(False)
        connection = Connection(self, node, sock)
        node.connections.append(connection)
        self.reactor.watch(sock, connection._on_readable)
        node.handler.opened(connection)

    def close(self, connection, reason, by="sim"):
        """Ends a connection; the device side reads what is queued first, so
        the host never loses data to a reset."""
        if connection.closed:
            return
        discarded = drain(connection.sock) if by == "sim" else 0
        connection.closed = True
        self.reactor.forget(connection.sock)
        connection.sock.close()
        if connection in connection.node.connections:
            connection.node.connections.remove(connection)
        connection.node.handler.closed(connection, reason, by, discarded)
