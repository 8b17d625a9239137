"""Helpers for the integration tests: the virtual host stack, net-snmp's
clients, and readers for what the stack records."""
from .logs import Notification, SyslogEntry, MpxEvents, read_syslog, read_traps
from .snmp import SnmpError, Varbind, parse_varbinds
from .stack import ENTERPRISE, REPO, Stack, agent_path
from .wait import wait_for

__all__ = [
    "ENTERPRISE", "REPO", "MpxEvents", "Notification", "SnmpError", "Stack", "SyslogEntry",
    "Varbind", "agent_path", "parse_varbinds", "read_syslog", "read_traps", "wait_for",
]
