"""The virtual syslog: a datagram socket at /dev/log of the host root.

Each datagram "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT" becomes one line
"<facility>.<priority> IDENT[PID]: TEXT" of the syslog file; a trailing
newline of the text is dropped and other newlines are written as #012.
"""
import os
import re
import socket

FACILITIES = {
    0: "kern", 1: "user", 2: "mail", 3: "daemon", 4: "auth", 5: "syslog", 6: "lpr",
    7: "news", 8: "uucp", 9: "cron", 10: "authpriv", 11: "ftp", 12: "ntp",
    13: "security", 14: "console", 15: "solaris-cron",
    16: "local0", 17: "local1", 18: "local2", 19: "local3", 20: "local4",
    21: "local5", 22: "local6", 23: "local7",
}
PRIORITIES = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"]

_PRI = re.compile(rb"^<(\d{1,3})>")
_TIMESTAMP = re.compile(rb"^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ")
_TAG = re.compile(rb"^([^\s\[\]:]+)(?:\[(\d+)\])?: ?", re.S)


def format_line(datagram):
    """The syslog file line (bytes, with its newline) for one datagram."""
    data = datagram
    pri = 13  # user.notice, as syslog daemons assume without a PRI part
    m = _PRI.match(data)
    if m:
        pri = int(m.group(1))
        data = data[m.end():]
    m = _TIMESTAMP.match(data)
    if m:
        data = data[m.end():]
    facility = FACILITIES.get(pri >> 3, str(pri >> 3))
    priority = PRIORITIES[pri & 7]
    m = _TAG.match(data)
    if m:
        tag = m.group(1) + (b"[" + m.group(2) + b"]" if m.group(2) else b"")
        text = data[m.end():]
    else:
        tag, text = b"-", data
    if text.endswith(b"\n"):
        text = text[:-1]
    text = text.replace(b"\n", b"#012").replace(b"\0", b"")
    return b"%s.%s %s: %s\n" % (facility.encode(), priority.encode(), tag, text)


class VirtualSyslog:
    def __init__(self, reactor, socket_path, log_path):
        self.socket_path = socket_path
        if os.path.lexists(socket_path):
            os.unlink(socket_path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(socket_path)
        os.chmod(socket_path, 0o666)
        self.sock.setblocking(False)
        self.log = open(log_path, "ab")
        self.reactor = reactor
        reactor.watch(self.sock, on_read=self._on_readable)

    def _on_readable(self):
        while True:
            try:
                datagram = self.sock.recv(65536)
            except BlockingIOError:
                break
            self.log.write(format_line(datagram))
        self.log.flush()

    def close(self):
        self.reactor.forget(self.sock)
        self.sock.close()
        self.log.close()
        if os.path.lexists(self.socket_path):
            os.unlink(self.socket_path)
