"""A small single-threaded event loop: readiness callbacks and timers."""
import heapq
import itertools
import selectors
import sys
import time
import traceback


class Timer:
    __slots__ = ("when", "callback", "cancelled")

    def __init__(self, when, callback):
        self.when, self.callback, self.cancelled = when, callback, False

    def cancel(self):
        self.cancelled = True


class Reactor:
    def __init__(self, on_error=None):
        # A failing callback is reported and the loop goes on: one bad frame
        # or request must not take the whole virtual host down.
        self.on_error = on_error or (lambda text: None)
        self._selector = selectors.DefaultSelector()
        self._handlers = {}  # socket -> (on_read, on_write)
        self._timers = []
        self._order = itertools.count()
        self.running = False

    def watch(self, sock, on_read=None, on_write=None):
        """Sets the callbacks of `sock` (replacing earlier ones)."""
        events = (selectors.EVENT_READ if on_read else 0) | (selectors.EVENT_WRITE if on_write else 0)
        if not events:
            self.forget(sock)
            return
        if sock in self._handlers:
            self._selector.modify(sock, events)
        else:
            self._selector.register(sock, events)
        self._handlers[sock] = (on_read, on_write)

    def forget(self, sock):
        """Stops watching `sock`; call it before closing the socket."""
        if self._handlers.pop(sock, None) is not None:
            self._selector.unregister(sock)

    def call_later(self, delay, callback):
        timer = Timer(time.monotonic() + delay, callback)
        heapq.heappush(self._timers, (timer.when, next(self._order), timer))
        return timer

    def _next_timeout(self):
        while self._timers and self._timers[0][2].cancelled:
            heapq.heappop(self._timers)
        if not self._timers:
            return 1.0
        return max(0.0, min(1.0, self._timers[0][0] - time.monotonic()))

    def _run_due_timers(self):
        now = time.monotonic()
        while self._timers and self._timers[0][0] <= now:
            _, _, timer = heapq.heappop(self._timers)
            if not timer.cancelled:
                self._call(timer.callback)

    def run(self):
        self.running = True
        while self.running:
            for key, mask in self._selector.select(self._next_timeout()):
                # Each callback may change or drop the socket's handlers, so
                # look them up again before every call.
                handlers = self._handlers.get(key.fileobj)
                if handlers and mask & selectors.EVENT_READ and handlers[0]:
                    self._call(handlers[0])
                handlers = self._handlers.get(key.fileobj)
                if handlers and mask & selectors.EVENT_WRITE and handlers[1]:
                    self._call(handlers[1])
            self._run_due_timers()

    def _call(self, callback):
        try:
            callback()
        except Exception:  # noqa: BLE001 - reported, and the loop goes on
            text = traceback.format_exc()
            sys.stderr.write(text)
            sys.stderr.flush()
            self.on_error(text.strip().splitlines()[-1])

    def stop(self):
        self.running = False

    def close(self):
        self._selector.close()
