#!/usr/bin/python3
"""Reports the host's management interface addresses for zoghelper.

The management interface is vmk0 when the host has it, otherwise the first
VMkernel interface listed. Its addresses come from the host's own commands
("localcli network ip interface ipv4 get" and "... ipv6 address list"); the
agent, which has usually just read both, hands their output over instead
(--ipv4-get TEXT --ipv6-address-list TEXT), and the script then runs
neither. The output is three lines:

    Interface: vmk0
    IPv4: {'Address': u'192.0.2.10', 'Netmask': u'255.255.255.0', 'Type': u'STATIC'}
    IPv6: [{'Address': u'fe80::1', 'PrefixLength': 64, 'Type': u'STATIC'}, ...]

An interface without an IPv4 address prints "IPv4: {}", one without IPv6
addresses "IPv6: []". The agent reads the address that follows "Address" on
the IPv4 line, or else the first non-link-local one of the IPv6 line. A
command that fails or prints something unexpected counts as no address;
the script always exits 0, also when its reader stops reading early (it
has what it needs after the IPv4 line).
"""
import argparse
import ipaddress
import os
import subprocess
import sys

MANAGEMENT_INTERFACE = "vmk0"
COMMAND_TIMEOUT = 30
HEADING_LINES = 2
IPV4_WORDS = ("network", "ip", "interface", "ipv4", "get")
IPV6_WORDS = ("network", "ip", "interface", "ipv6", "address", "list")


def localcli_output(words):
    """What localcli prints for the words, or "" when it fails."""
    try:
        done = subprocess.run(["localcli"] + list(words), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT,
                              universal_newlines=True, errors="replace")
    except (OSError, subprocess.SubprocessError):
        return ""
    return done.stdout if done.returncode == 0 else ""


def table_rows(text):
    """The data lines of a localcli table's output as word lists."""
    return [line.split() for line in text.splitlines()[HEADING_LINES:] if line.strip()]


def ipv4_interfaces(text):
    """name -> (address, netmask, type), for rows with a usable address."""
    found = {}
    for row in table_rows(text):
        if len(row) < 5 or row[0] in found:
            continue
        try:
            address = ipaddress.IPv4Address(row[1])
            ipaddress.IPv4Address(row[2])
        except ValueError:
            found.setdefault(row[0], None)
            continue
        found[row[0]] = (str(address), row[2], row[4]) if not address.is_unspecified else None
    return found


def ipv6_addresses(text):
    """name -> [(address, prefix length, type)], in the order listed."""
    found = {}
    for row in table_rows(text):
        if len(row) < 4:
            continue
        try:
            address = ipaddress.IPv6Address(row[1].split("/")[0])
            prefix = int(row[2], 0)
        except ValueError:
            continue
        found.setdefault(row[0], []).append((str(address), prefix, row[3]))
    return found


def management_interface(ipv4, ipv6):
    names = list(ipv4) + [name for name in ipv6 if name not in ipv4]
    if MANAGEMENT_INTERFACE in names:
        return MANAGEMENT_INTERFACE
    return names[0] if names else None


def quoted(text):
    return "u'%s'" % text


def report(ipv4_text, ipv6_text, out=sys.stdout):
    ipv4, ipv6 = ipv4_interfaces(ipv4_text), ipv6_addresses(ipv6_text)
    name = management_interface(ipv4, ipv6)
    out.write("Interface: %s\n" % (name or "none"))
    settings = ipv4.get(name)
    if settings:
        out.write("IPv4: {'Address': %s, 'Netmask': %s, 'Type': %s}\n"
                  % (quoted(settings[0]), quoted(settings[1]), quoted(settings[2])))
    else:
        out.write("IPv4: {}\n")
    entries = ["{'Address': %s, 'PrefixLength': %d, 'Type': %s}" % (quoted(a), p, quoted(t))
               for a, p, t in ipv6.get(name, [])]
    out.write("IPv6: [%s]\n" % ", ".join(entries))


def listings(arguments):
    """The two listings' texts: as handed over, else from localcli."""
    parser = argparse.ArgumentParser(description="Reports the management interface's addresses.")
    parser.add_argument("--ipv4-get", metavar="TEXT",
                        help="the output of localcli " + " ".join(IPV4_WORDS))
    parser.add_argument("--ipv6-address-list", metavar="TEXT",
                        help="the output of localcli " + " ".join(IPV6_WORDS))
    given = parser.parse_args(arguments)
    ipv4 = given.ipv4_get if given.ipv4_get is not None else localcli_output(IPV4_WORDS)
    ipv6 = (given.ipv6_address_list if given.ipv6_address_list is not None
            else localcli_output(IPV6_WORDS))
    return ipv4, ipv6


def main(arguments):
    ipv4, ipv6 = listings(arguments)
    try:
        report(ipv4, ipv6)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader has gone: nothing is left to say, and no complaint
        # either (stdout is pointed at /dev/null, so the interpreter's own
        # last flush finds nothing to write).
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
