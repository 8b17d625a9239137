"""net-snmp's command-line clients, with numeric output parsed into varbinds."""
import re
import subprocess
from dataclasses import dataclass

_VARBIND = re.compile(r"^(\.?[0-9]+(?:\.[0-9]+)*) = (.*)$")
_NO_VALUE = {
    "No Such Object available on this agent at this OID": "noSuchObject",
    "No Such Instance currently exists at this OID": "noSuchInstance",
    "No more variables left in this MIB View (It is past the end of the MIB tree)": "endOfMibView",
}


@dataclass
class Varbind:
    oid: str     # numeric, without the leading dot
    type: str    # "STRING", "INTEGER", "OID", "Timeticks", "noSuchInstance", ...
    value: object
    raw: str     # the value text as the client printed it

    def __iter__(self):
        return iter((self.oid, self.type, self.value))


def _unquote(text):
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return re.sub(r'\\(["\\])', r"\1", text[1:-1])
    return text


def _value(vtype, text):
    if vtype in ("STRING", "Opaque"):
        return _unquote(text)
    if vtype == "Hex-STRING":
        return bytes.fromhex(text.replace("\n", " "))
    if vtype == "Timeticks":
        m = re.match(r"\((\d+)\)", text)
        return int(m.group(1)) if m else text
    if vtype in ("INTEGER", "Counter32", "Counter64", "Gauge32", "UInteger32"):
        m = re.match(r"-?\d+", text.split("(")[-1])
        return int(m.group(0)) if m else text
    if vtype == "OID":
        return text.lstrip(".")
    return text


def string_is_open(text):
    """True while a quoted value has not reached its closing quote."""
    if not text.startswith('"'):
        return False
    body = re.sub(r"\\.", "", text[1:])
    return '"' not in body


def parse_varbinds(lines):
    """Varbinds from "OID = TYPE: VALUE" lines; values may run over several lines."""
    result, pending = [], None
    for line in lines:
        m = _VARBIND.match(line)
        if m and not (pending and string_is_open(pending[1].split(": ", 1)[-1])):
            if pending:
                result.append(pending)
            pending = [m.group(1), m.group(2)]
        elif pending:
            pending[1] += "\n" + line
    if pending:
        result.append(pending)
    varbinds = []
    for oid, rest in result:
        oid = oid.lstrip(".")
        if rest in _NO_VALUE:
            varbinds.append(Varbind(oid, _NO_VALUE[rest], None, rest))
            continue
        vtype, _, text = rest.partition(": ")
        if not _:
            vtype, text = "", rest
        text = text.rstrip() if vtype == "Hex-STRING" else text
        varbinds.append(Varbind(oid, vtype, _value(vtype, text), text))
    return varbinds


class SnmpError(Exception):
    def __init__(self, command, returncode, stdout, stderr):
        self.command, self.returncode, self.stdout, self.stderr = command, returncode, stdout, stderr
        super().__init__(f"{command[0]} failed ({returncode}): {(stderr or stdout).strip()}")

    @property
    def reason(self):
        """The error-status name in parentheses ("tooBig", "genError"...), or None."""
        m = re.search(r"Reason: \(?(\w+)", self.stdout + self.stderr)
        return m.group(1) if m else None

    @property
    def timed_out(self):
        return "Timeout" in self.stdout + self.stderr


class SnmpClient:
    """Clients bound to one agent address and its communities."""

    def __init__(self, agent, community, rw_community, mib_dirs=()):
        self.agent, self.community, self.rw_community = agent, community, rw_community
        self.mib_dirs = list(mib_dirs)

    def _run(self, tool, args, community=None, mibs=None, timeout=5, retries=1,
             output=("-On", "-Oe")):
        command = [tool, "-v2c", "-c", community or self.community, *output,
                   "-t", str(timeout), "-r", str(retries)]
        if mibs is None:
            command += ["-m", ""]
        else:
            command += ["-M", "+" + ":".join(self.mib_dirs), "-m", mibs]
        command += [self.agent] + [str(a) for a in args]
        budget = timeout * (retries + 1) * 4 + 30
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              timeout=budget)
        if done.returncode != 0 or "Error in packet" in done.stdout + done.stderr:
            raise SnmpError(command, done.returncode, done.stdout, done.stderr)
        return done.stdout

    def get(self, *oids, fix=False, **kw):
        """GET; without `fix`, an error answer is not retried without the failing varbind."""
        return parse_varbinds(self._run("snmpget", ([] if fix else ["-Cf"]) + list(oids),
                                        **kw).splitlines())

    def get_value(self, oid, **kw):
        return self.get(oid, **kw)[0].value

    def getnext(self, *oids, **kw):
        return parse_varbinds(self._run("snmpgetnext", list(oids), **kw).splitlines())

    def walk(self, oid, **kw):
        return parse_varbinds(self._run("snmpwalk", [oid], **kw).splitlines())

    def bulkwalk(self, oid, repetitions=None, **kw):
        """snmpbulkwalk; `repetitions` sets max-repetitions (-Cr)."""
        args = ([f"-Cr{repetitions}"] if repetitions else []) + [oid]
        return parse_varbinds(self._run("snmpbulkwalk", args, **kw).splitlines())

    def set(self, oid, vtype, value, **kw):
        kw.setdefault("community", self.rw_community)
        return parse_varbinds(self._run("snmpset", [oid, vtype, value], **kw).splitlines())

    def table(self, oid, mibs, **kw):
        """(column headings, rows) of snmptable; cells as printed.

        snmptable needs the table's MIB module (`mibs`, e.g. "TVX-HOST-MIB")
        and symbolic output to find the columns.
        """
        separator = "\x1f"
        out = self._run("snmptable", ["-Cf", separator, oid], mibs=mibs, output=("-Oe",), **kw)
        lines = [line for line in out.splitlines() if line.strip()]
        heading_at = next((i for i, line in enumerate(lines) if separator in line), None)
        if heading_at is None:
            return [], []
        headings = lines[heading_at].split(separator)
        rows = [line.split(separator) for line in lines[heading_at + 1:]]
        return headings, rows
