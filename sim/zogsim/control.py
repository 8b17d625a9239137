"""The control socket of a running virtual host: one JSON request line,
one JSON answer line per connection."""
import json
import os
import socket
import traceback

MAX_REQUEST = 1 << 20


class ControlError(Exception):
    pass


def request(path, verb, args, timeout=60.0):
    """Sends one request; returns its result or raises ControlError."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        try:
            s.connect(path)
        except OSError as e:
            raise ControlError(f"virtual host not running ({path}: {e.strerror})") from None
        s.sendall(json.dumps({"verb": verb, "args": list(args)}).encode() + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    try:
        answer = json.loads(data)
    except ValueError:
        raise ControlError("no answer from the virtual host") from None
    if not answer.get("ok"):
        raise ControlError(answer.get("error", "request failed"))
    return answer.get("result")


class ControlServer:
    """Serves requests with `handler(verb, args) -> result`; ValueError means bad request."""

    def __init__(self, reactor, path, handler):
        self.reactor, self.path, self.handler = reactor, path, handler
        if os.path.lexists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        os.chmod(path, 0o600)
        self.sock.listen(8)
        self.sock.setblocking(False)
        reactor.watch(self.sock, self._on_connect)

    def _on_connect(self):
        try:
            conn, _ = self.sock.accept()
        except BlockingIOError:
            return
        with conn:
            # Clients are local and send their line at once.
            conn.settimeout(5.0)
            try:
                answer = self._answer(self._read_line(conn))
                conn.sendall(json.dumps(answer).encode() + b"\n")
            except OSError:
                pass

    @staticmethod
    def _read_line(conn):
        data = b""
        while not data.endswith(b"\n") and len(data) < MAX_REQUEST:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        return data

    def _answer(self, line):
        try:
            req = json.loads(line)
            verb, args = req["verb"], req.get("args", [])
            if not isinstance(verb, str) or not isinstance(args, list) \
                    or not all(isinstance(a, str) for a in args):
                raise ValueError
        except (ValueError, KeyError, TypeError):
            return {"ok": False, "error": "malformed request"}
        try:
            return {"ok": True, "result": self.handler(verb, args)}
        except ValueError as e:
            return {"ok": False, "error": str(e)}
        except Exception as e:  # noqa: BLE001 - the client gets an answer either way
            traceback.print_exc()
            return {"ok": False, "error": f"internal error: {e!r}"}

    def close(self):
        self.reactor.forget(self.sock)
        self.sock.close()
        if os.path.lexists(self.path):
            os.unlink(self.path)
