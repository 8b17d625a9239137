"""The management processor's command channel: short questions the host asks
on a channel it opened for that exchange alone (no HELLO).

A request starts with an 8-byte little-endian header:

    total size u16 | 0xDEAD u16 | command u16 | 0 u16 | payload

Commands answered, from the model's `mpx_network` section:

* 0x0032, IPv4 settings, a 276-byte reply: the address at bytes 32..35 as a
  little-endian 32-bit number (byte 35 holds the first octet), netmask and
  gateway after it.
* 0x0120, IPv6 settings, a 512-byte reply: flags at byte 12 (bit 0: the
  addresses are valid), then twelve 20-byte entries from byte 20 on, each 16
  address bytes, a 16-bit prefix length, a selector byte (0 = in use, 0xFF =
  empty) and a pad byte.

Every reply repeats the request's header with the reply bit (0x8000) on the
command and carries a 32-bit status at byte 8 (0 = success).
"""
import ipaddress
import struct

from .model import read_live_model

REQUEST_HEADER = struct.Struct("<HHHH")
REQUEST_MARK = 0xDEAD
REPLY_BIT = 0x8000
CMD_IPV4 = 0x0032
CMD_IPV6 = 0x0120
IPV4_REPLY_SIZE = 276
IPV6_REPLY_SIZE = 512
IPV6_ENTRIES = 12
IPV6_ENTRY = struct.Struct("<16sHBB")
SELECTOR_IN_USE = 0
SELECTOR_EMPTY = 0xFF
SHORT_REPLY_SIZE = 8
ENOSYS = 38

# normal | silent (no reply) | short (8 bytes) | status N (the reply says N) | close (the
# channel is closed instead of answered)
MODES = ("normal", "silent", "short", "status", "close")


def is_command_request(message):
    return len(message) >= REQUEST_HEADER.size and \
        REQUEST_HEADER.unpack_from(message)[1] == REQUEST_MARK


def ipv4_reply(network, status=0):
    reply = bytearray(IPV4_REPLY_SIZE)
    struct.pack_into("<I", reply, 8, status)
    for offset, key in ((32, "ipv4"), (36, "ipv4_netmask"), (40, "ipv4_gateway")):
        struct.pack_into("<I", reply, offset, int(ipaddress.IPv4Address(network.get(key, "0.0.0.0"))))
    return reply


def _ipv6_entries(network):
    for item in network.get("ipv6", []):
        if isinstance(item, str):
            item = {"address": item}
        yield (ipaddress.IPv6Address(item["address"]).packed, int(item.get("prefix", 64)),
               int(item.get("selector", SELECTOR_IN_USE)))


def ipv6_reply(network, status=0):
    reply = bytearray(IPV6_REPLY_SIZE)
    struct.pack_into("<II", reply, 8, status, 1 if network.get("ipv6_enabled", True) else 0)
    entries = list(_ipv6_entries(network))[:IPV6_ENTRIES]
    entries += [(bytes(16), 0, SELECTOR_EMPTY)] * (IPV6_ENTRIES - len(entries))
    for i, (packed, prefix, selector) in enumerate(entries):
        IPV6_ENTRY.pack_into(reply, 20 + i * IPV6_ENTRY.size, packed, prefix, selector, 0)
    return reply


def check_network(network):
    """Raises ValueError when the model's mpx_network section cannot be encoded."""
    ipv4_reply(network)
    ipv6_reply(network)


class CommandChannel:
    def __init__(self, events, rundir):
        self.events = events
        self.rundir = rundir
        self.mode, self.status = "normal", 0

    def set_mode(self, mode, status=0):
        self.mode, self.status = mode, status
        self.events.emit("mpx-command-mode", mode=mode, status=status)

    def _network(self):
        return read_live_model(self.rundir.model).get("mpx_network", {})

    def _reply(self, command, request):
        size, _, _, _ = REQUEST_HEADER.unpack_from(request)
        status = self.status if self.mode == "status" else 0
        if command == CMD_IPV4:
            body = ipv4_reply(self._network(), status)
        elif command == CMD_IPV6:
            body = ipv6_reply(self._network(), status)
        else:
            body = bytearray(16)
            struct.pack_into("<I", body, 8, ENOSYS)
        REQUEST_HEADER.pack_into(body, 0, len(body), REQUEST_MARK, command | REPLY_BIT, 0)
        return bytes(body[:SHORT_REPLY_SIZE]) if self.mode == "short" else bytes(body)

    def answer(self, mpx, channel, message):
        """Answers one request on `channel` as the mode says."""
        size, _, command, _ = REQUEST_HEADER.unpack_from(message)
        self.events.emit("mpx-command", device=channel.device.index, cmd=command, size=size,
                         length=len(message), mode=self.mode)
        if self.mode == "silent":
            return
        if self.mode == "close":
            mpx.close_channel(channel, "mpx-command-close", by="sim")
            return
        try:
            reply = self._reply(command, message)
        except (ValueError, KeyError, TypeError) as e:
            self.events.emit("mpx-command-bad", device=channel.device.index, cmd=command,
                             reason=f"the model's mpx_network section: {e}")
            return
        self.events.emit("mpx-command-reply", device=channel.device.index, cmd=command | REPLY_BIT,
                         length=len(reply), status=struct.unpack_from("<I", reply, 8)[0]
                         if len(reply) >= 12 else None)
        channel.send(reply)
