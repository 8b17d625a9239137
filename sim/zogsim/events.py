"""The observable record of the virtual host: one JSON object per line."""
import json
import time


class EventLog:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")

    def emit(self, event, **fields):
        record = {"t": round(time.time(), 6), "event": event}
        record.update(fields)
        self._file.write(json.dumps(record, sort_keys=False) + "\n")
        self._file.flush()

    def close(self):
        self._file.close()
