"""Checks what an SNMP agent serves and sends against MIB modules.

The modules are read through libsmi (``smidump -f python``), which resolves
every type to its SMI base type with its ranges and enumerations. From that
we keep a map OID -> object (scalars and columns) and OID -> notification.

Two checks use the map:

- ``Mib.check_walk``: every varbind under a root (tvxEnterprise by default)
  must be an instance of a readable object of the modules, with a fitting
  instance identifier, a matching type and a value inside the object's
  range, size or enumeration.
- ``Mib.check_notification``: a received SNMPv2 notification must start with
  sysUpTime.0 and snmpTrapOID.0, name a NOTIFICATION-TYPE of the modules and
  carry its OBJECTS in order, with matching types and values; after them only
  the varbinds the agent library adds on its own may follow.

Walk and trap output is read as net-snmp's tools print it with numeric OIDs
(``-On``) and without MIBs (``-m ""``), so that no display hint or
enumeration label changes how a value is printed; ``-Ox``, ``-Oe`` and
``-Ot`` may be given or not.
"""
import ast
import os
import re
import subprocess
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Mapping, Optional, Sequence, Tuple, Union

REPO = Path(__file__).resolve().parents[2]
MIB_DIR = REPO / "mibs"
NET_SNMP_MIB_DIR = Path("/usr/share/snmp/mibs")

Oid = Tuple[int, ...]
Value = Union[int, bytes, Oid]

ENTERPRISE: Oid = (1, 3, 6, 1, 4, 1, 32473)
SYS_UPTIME_0: Oid = (1, 3, 6, 1, 2, 1, 1, 3, 0)
SNMP_TRAP_OID_0: Oid = (1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0)
# Varbinds net-snmp appends to a notification on its own (enterprise of a
# converted v1 trap; address and community of a forwarded one).
LIBRARY_TRAILING_VARBINDS = frozenset({
    (1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0),   # snmpTrapEnterprise.0
    (1, 3, 6, 1, 6, 3, 18, 1, 3, 0),     # snmpTrapAddress.0
    (1, 3, 6, 1, 6, 3, 18, 1, 4, 0),     # snmpTrapCommunity.0
})

# SMI types known by name without a typedef; SMIv1 names map to SMIv2 ones.
BUILTIN_TYPES = {
    "Integer32": "Integer32", "INTEGER": "Integer32", "Unsigned32": "Unsigned32",
    "Gauge32": "Gauge32", "Gauge": "Gauge32", "Counter32": "Counter32",
    "Counter": "Counter32", "Counter64": "Counter64", "TimeTicks": "TimeTicks",
    "IpAddress": "IpAddress", "NetworkAddress": "IpAddress", "Opaque": "Opaque",
    "OctetString": "OctetString", "OCTET STRING": "OctetString",
    "ObjectIdentifier": "ObjectIdentifier", "OBJECT IDENTIFIER": "ObjectIdentifier",
    "Bits": "Bits",
}
_U32 = ((0, 2**32 - 1),)
DEFAULT_RANGES = {
    "Integer32": ((-2**31, 2**31 - 1),), "Unsigned32": _U32, "Gauge32": _U32,
    "Counter32": _U32, "TimeTicks": _U32, "Counter64": ((0, 2**64 - 1),),
    "OctetString": ((0, 65535),), "IpAddress": ((4, 4),), "Opaque": ((0, 65535),),
    "Bits": ((0, 65535),),
}
# The type names net-snmp's tools print, and the base types each may carry.
WIRE_TYPES = {
    "INTEGER": {"Integer32", "Enumeration"},
    "Gauge32": {"Gauge32", "Unsigned32"},
    "Counter32": {"Counter32"},
    "Counter64": {"Counter64"},
    "Timeticks": {"TimeTicks"},
    "STRING": {"OctetString", "Bits"},
    "Hex-STRING": {"OctetString", "Bits"},
    "IpAddress": {"IpAddress"},
    "OID": {"ObjectIdentifier"},
    "Opaque": {"Opaque"},
}
INTEGER_BASETYPES = {"Integer32", "Enumeration", "Unsigned32", "Gauge32",
                     "Counter32", "Counter64", "TimeTicks"}
SIZED_BASETYPES = {"OctetString", "IpAddress", "Opaque", "Bits"}
READABLE_ACCESS = {"readonly", "readwrite", "readcreate"}


@dataclass(frozen=True)
class Syntax:
    basetype: str
    ranges: Tuple[Tuple[int, int], ...] = ()   # values, or sizes for strings
    enums: Mapping[int, str] = field(default_factory=dict)

    def effective_ranges(self):
        return self.ranges or DEFAULT_RANGES.get(self.basetype, ())


@dataclass(frozen=True)
class MibObject:
    name: str
    module: str
    oid: Oid
    kind: str                      # "scalar" or "column"
    access: str                    # smidump's spelling: "readonly", "notifyonly", ...
    syntax: Syntax
    index: Tuple["MibObject", ...] = ()   # index objects of the column's row


@dataclass(frozen=True)
class Notification:
    name: str
    module: str
    oid: Oid
    objects: Tuple[str, ...]       # object names, in varbind order


@dataclass(frozen=True)
class VarBind:
    oid: Oid
    type: str                      # as net-snmp prints it: "INTEGER", "Hex-STRING", ...
    value: Value


def oid_text(oid: Sequence[int]) -> str:
    return "." + ".".join(str(part) for part in oid)


def parse_oid(text: str) -> Oid:
    return tuple(int(part) for part in text.strip().strip(".").split(".") if part)


# --------------------------------------------------------------------------
# Loading modules


def default_search_path() -> Tuple[Path, ...]:
    """The base modules from tools/mib-setup, our modules, net-snmp's own."""
    setup = subprocess.run([str(REPO / "tools" / "mib-setup")], check=True,
                           capture_output=True, text=True)
    base = Path(setup.stdout.strip().splitlines()[-1])
    return (base, MIB_DIR, NET_SNMP_MIB_DIR)


def our_module_names() -> Tuple[str, ...]:
    header = re.compile(r"^\s*([A-Z][A-Za-z0-9-]*)\s+DEFINITIONS\s*::=\s*BEGIN", re.M)
    names = []
    for path in sorted(MIB_DIR.glob("*.txt")):
        found = header.search(path.read_text(errors="replace"))
        if found:
            names.append(found.group(1))
    return tuple(names)


def dump_module(name: str, search_path: Sequence[Path]) -> dict:
    """One module as smidump's python dump (a literal dict)."""
    env = dict(os.environ, SMIPATH=":".join(str(p) for p in search_path))
    result = subprocess.run(["smidump", "-k", "-f", "python", name],
                            capture_output=True, text=True, env=env)
    for statement in ast.parse(result.stdout or "").body:
        if isinstance(statement, ast.Assign) and \
                any(getattr(t, "id", None) == "MIB" for t in statement.targets):
            return ast.literal_eval(statement.value)
    raise RuntimeError(f"smidump could not read module {name}: {result.stderr.strip()}")


class _TypeResolver:
    def __init__(self, dumps: Mapping[str, dict]):
        self.dumps = dumps

    def resolve(self, spec: dict, module: str) -> Syntax:
        if "basetype" in spec:
            return self._from_definition(spec, module)
        name, where = spec["name"], spec.get("module") or module
        typedef = self.dumps.get(where, {}).get("typedefs", {}).get(name)
        if name in BUILTIN_TYPES and (typedef is None or where.endswith("-SMI")):
            return Syntax(BUILTIN_TYPES[name])
        if typedef is None:
            raise KeyError(f"type {where}::{name} is not defined in the loaded modules")
        return self._from_definition(typedef, where)

    def _from_definition(self, definition: dict, module: str) -> Syntax:
        basetype = BUILTIN_TYPES.get(definition["basetype"], definition["basetype"])
        ranges = tuple((int(r["min"]), int(r["max"])) for r in definition.get("ranges", ()))
        enums = {int(item["number"]): label for label, item in definition.items()
                 if isinstance(item, dict) and item.get("nodetype") == "namednumber"}
        parent = definition.get("parent module")
        if parent and (not ranges or (basetype == "Enumeration" and not enums)):
            inherited = self.resolve({"module": parent["name"], "name": parent["type"]}, module)
            ranges, enums = ranges or inherited.ranges, enums or inherited.enums
        return Syntax(basetype, ranges, enums)


def _dump_with_imports(modules, search_path):
    dumps, pending = {}, list(modules)
    while pending:
        name = pending.pop()
        if name not in dumps:
            dumps[name] = dump_module(name, search_path)
            pending.extend(i["module"] for i in dumps[name].get("imports", ()) if i["module"])
    return dumps


def _objects_of(dumps):
    """Scalars and columns of the dumped modules, columns with their row's index."""
    resolver = _TypeResolver(dumps)
    objects = {}
    for module, dump in dumps.items():
        for name, node in dump.get("nodes", {}).items():
            if node.get("nodetype") in ("scalar", "column") and "syntax" in node:
                objects[(module, name)] = MibObject(
                    name, module, parse_oid(node["oid"]), node["nodetype"],
                    node.get("access", ""), resolver.resolve(node["syntax"]["type"], module))
    index_of_row, augmenting, row_oids = {}, {}, {}
    for module, dump in dumps.items():
        for name, node in dump.get("nodes", {}).items():
            if node.get("nodetype") != "row":
                continue
            oid, linkage = parse_oid(node["oid"]), node.get("linkage", ())
            row_oids[name] = oid
            augmented = _augmented_row(linkage)
            if augmented:
                augmenting[oid] = augmented
            else:
                index_of_row[oid] = tuple(_index_object(e, module, objects) for e in linkage)
    # A row that AUGMENTS another has that row's index.
    for oid, augmented in augmenting.items():
        index_of_row[oid] = index_of_row[row_oids[augmented]]
    return [replace(obj, index=index_of_row.get(obj.oid[:-1], ())) if obj.kind == "column"
            else obj for obj in objects.values()]


def _augmented_row(linkage):
    """The row an AUGMENTS clause names, in smidump's linkage, or None."""
    for element in linkage:
        if isinstance(element, dict):
            detail = next(iter(element.values()))
            if isinstance(detail, dict) and detail.get("indexkind") == "augments":
                return detail["relatedNode"]
    return None


def _index_object(element, module, objects):
    """An INDEX element of smidump's linkage: a name, or {module: name}."""
    where, name = next(iter(element.items())) if isinstance(element, dict) else (module, element)
    found = objects.get((where, name)) or next(
        (obj for (_, other), obj in objects.items() if other == name), None)
    if found is None:
        raise KeyError(f"index object {name} of {module} is not loaded")
    return found


class Mib:
    """Objects and notifications of a set of loaded modules."""

    def __init__(self, objects: Sequence[MibObject], notifications: Sequence[Notification]):
        self.objects = {}
        for obj in objects:
            known = self.objects.get(obj.oid)
            if known and known.name != obj.name and _starts_with(obj.oid, ENTERPRISE):
                raise ValueError(f"{oid_text(obj.oid)} is defined twice: "
                                 f"{known.module}::{known.name} and {obj.module}::{obj.name}")
            self.objects.setdefault(obj.oid, obj)
        self.notifications = {n.oid: n for n in notifications}
        self.by_name = {}
        for obj in objects:
            self.by_name.setdefault(obj.name, obj)
        self._oid_lengths = sorted({len(oid) for oid in self.objects}, reverse=True)

    @classmethod
    def load(cls, modules: Sequence[str], search_path: Sequence[Path],
             notification_modules: Sequence[str] = ()) -> "Mib":
        """Loads the modules and everything they import, and the bare
        notifications of notification_modules (modules whose imports may
        not be at hand, such as net-snmp's own)."""
        dumps = _dump_with_imports(modules, search_path)
        notification_dumps = {name: dump_module(name, search_path)
                              for name in notification_modules if name not in dumps}
        objects = _objects_of(dumps)
        notifications = [Notification(name, module, parse_oid(node["oid"]),
                                      tuple(node.get("objects", {})))
                         for module, dump in {**dumps, **notification_dumps}.items()
                         for name, node in dump.get("notifications", {}).items()]
        return cls(objects, notifications)

    def lookup(self, oid: Oid) -> Optional[Tuple[MibObject, Oid]]:
        """The object whose OID is the longest prefix of oid, and the rest."""
        for length in self._oid_lengths:
            if length <= len(oid) and oid[:length] in self.objects:
                return self.objects[oid[:length]], oid[length:]
        return None

    # ---------------------------------------------------------------------
    # Checks

    def check_walk(self, varbinds: Sequence[VarBind], root: Oid = ENTERPRISE):
        """Problems with the varbinds under root, one text per problem."""
        problems = []
        for varbind in varbinds:
            if not _starts_with(varbind.oid, root):
                continue
            found = self.lookup(varbind.oid)
            if found is None:
                problems.append(f"{oid_text(varbind.oid)}: no object of the loaded MIBs")
                continue
            obj, instance = found
            where = f"{oid_text(varbind.oid)} ({obj.name})"
            if obj.access not in READABLE_ACCESS:
                problems.append(f"{where}: served, but MAX-ACCESS is {obj.access}")
            problems += [f"{where}: {p}" for p in _instance_problems(obj, instance)]
            problems += [f"{where}: {p}" for p in value_problems(obj, varbind)]
        return problems

    def check_notification(self, varbinds: Sequence[VarBind]):
        """Problems with one received SNMPv2 notification.

        Each object is matched by its OID prefix; the instance is not held
        to the object's INDEX, since a notification may name an object
        under another instance (the link notifications give a PCI slot
        description by bus and device/function number)."""
        if len(varbinds) < 2 or varbinds[0].oid != SYS_UPTIME_0 \
                or varbinds[1].oid != SNMP_TRAP_OID_0 or varbinds[1].type != "OID":
            return ["does not start with sysUpTime.0 and snmpTrapOID.0"]
        trap_oid = varbinds[1].value
        notification = self.notifications.get(trap_oid)
        if notification is None:
            return [f"{oid_text(trap_oid)}: no NOTIFICATION-TYPE of the loaded MIBs"]
        label = f"{notification.name} ({oid_text(trap_oid)})"
        body = varbinds[2:]
        problems = []
        for position, name in enumerate(notification.objects, 1):
            obj = self.by_name.get(name)
            if position > len(body):
                problems.append(f"{label}: object {position} ({name}) is missing")
                continue
            varbind = body[position - 1]
            if obj is None or not _starts_with(varbind.oid, obj.oid):
                problems.append(f"{label}: varbind {position} is {oid_text(varbind.oid)}, "
                                f"expected an instance of {name}")
                continue
            problems += [f"{label}: varbind {position} ({name}): {p}"
                         for p in value_problems(obj, varbind)]
        for varbind in body[len(notification.objects):]:
            if varbind.oid not in LIBRARY_TRAILING_VARBINDS:
                problems.append(f"{label}: unexpected varbind {oid_text(varbind.oid)} "
                                f"after the notification's objects")
        return problems


def value_problems(obj: MibObject, varbind: VarBind):
    syntax = obj.syntax
    if syntax.basetype not in WIRE_TYPES.get(varbind.type, ()):
        return [f"type {varbind.type}, MIB says {syntax.basetype}"]
    value = varbind.value
    if syntax.basetype == "Enumeration":
        if value not in syntax.enums:
            labels = ", ".join(f"{label}({n})" for n, label in sorted(syntax.enums.items()))
            return [f"value {value} is not in the enumeration {{{labels}}}"]
    elif syntax.basetype in INTEGER_BASETYPES:
        if not _in_ranges(value, syntax.effective_ranges()):
            return [f"value {value} is outside {_ranges_text(syntax.effective_ranges())}"]
    elif syntax.basetype in SIZED_BASETYPES:
        if not _in_ranges(len(value), syntax.effective_ranges()):
            return [f"length {len(value)} is outside SIZE "
                    f"{_ranges_text(syntax.effective_ranges())}"]
    return []


def _instance_problems(obj: MibObject, instance: Oid):
    if obj.kind == "scalar":
        return [] if instance == (0,) else [f"scalar instance {oid_text(instance)}, expected .0"]
    rest, problems = instance, []
    for index in obj.index:
        length = _index_length(index.syntax, rest)
        if length is None or length > len(rest):
            return [f"instance {oid_text(instance)} does not fit INDEX "
                    f"{{ {', '.join(i.name for i in obj.index)} }}"]
        part, rest = rest[:length], rest[length:]
        if index.syntax.basetype in INTEGER_BASETYPES:
            allowed = [(n, n) for n in index.syntax.enums] or index.syntax.effective_ranges()
            if not _in_ranges(part[0], allowed):
                problems.append(f"index {index.name} = {part[0]} is outside its range")
    if rest:
        problems.append(f"instance {oid_text(instance)} has {len(rest)} sub-identifiers "
                        f"more than INDEX {{ {', '.join(i.name for i in obj.index)} }}")
    return problems


def _index_length(syntax: Syntax, rest: Oid) -> Optional[int]:
    """Sub-identifiers one index part takes from the start of rest."""
    if syntax.basetype in INTEGER_BASETYPES:
        return 1
    if syntax.basetype == "IpAddress":
        return 4
    ranges = syntax.effective_ranges()
    if syntax.basetype in SIZED_BASETYPES and len(ranges) == 1 and ranges[0][0] == ranges[0][1]:
        return ranges[0][0]
    return 1 + rest[0] if rest else None     # length-prefixed string or OID


def _in_ranges(value: int, ranges) -> bool:
    return any(low <= value <= high for low, high in ranges)


def _ranges_text(ranges) -> str:
    return "(" + " | ".join(str(lo) if lo == hi else f"{lo}..{hi}" for lo, hi in ranges) + ")"


def _starts_with(oid: Oid, prefix: Oid) -> bool:
    return oid[:len(prefix)] == prefix


# --------------------------------------------------------------------------
# Reading net-snmp tool output

# Answers that are not values: the walk reports them instead of a varbind.
_EXCEPTION_VALUES = ("No Such Object", "No Such Instance", "No more variables")
_VARBIND_LINE = re.compile(r"^(?P<oid>\.?\d+(?:\.\d+)*) = (?P<rest>.*)$")


def parse_walk(text: str):
    """Varbinds of snmpwalk/snmpget output (see the module's note on options).

    Hex strings longer than a line continue on the following lines; those
    lines do not start with an OID and are joined to the varbind before.
    """
    varbinds, current = [], None
    for line in text.splitlines():
        match = _VARBIND_LINE.match(line)
        if match:
            current = [match.group("oid"), match.group("rest")]
            varbinds.append(current)
        elif current is not None and line.strip():
            current[1] += " " + line.strip()
    parsed = []
    for oid, rest in varbinds:
        if rest.startswith(_EXCEPTION_VALUES):
            continue
        parsed.append(parse_varbind(oid, rest))
    return parsed


def parse_varbind(oid: str, rest: str) -> VarBind:
    """One varbind from its OID and the text after ' = '."""
    rest = rest.strip()
    if rest == '""':
        return VarBind(parse_oid(oid), "STRING", b"")
    type_name, _, text = rest.partition(": ")
    text = text.strip()
    return VarBind(parse_oid(oid), type_name, _parse_value(type_name, text))


def _parse_value(type_name: str, text: str) -> Value:
    if type_name == "Hex-STRING":
        return bytes.fromhex(text.replace(" ", ""))
    if type_name == "STRING":
        body = text[1:-1] if len(text) >= 2 and text[0] == text[-1] == '"' else text
        return re.sub(r'\\(["\\])', r"\1", body).encode("latin-1", "replace")
    if type_name == "OID":
        return parse_oid(text)
    if type_name == "IpAddress":
        return bytes(int(part) for part in text.split("."))
    if type_name in ("INTEGER", "Gauge32", "Counter32", "Counter64", "Timeticks"):
        # Without -Oe/-Ot net-snmp prints "up(1)" or "(123) 0:00:01.23".
        number = re.search(r"\((-?\d+)\)", text) or re.match(r"-?\d+", text)
        if number is None:
            raise ValueError(f"cannot read {type_name} value {text!r}")
        return int(number.group(1) if number.re.groups else number.group(0))
    return text.encode()
