"""The device server, the pass-through protocol and the placing of stand-in
libraries, without a running virtual host."""
import errno
import os
import socket
import struct
import threading

import pytest

import simtest  # noqa: F401 - import paths
from zogsim import hostroot, passthrough as pt
from zogsim.devices import DeviceHandler, DeviceServer
from zogsim.reactor import Reactor


class Exclusive(DeviceHandler):
    def __init__(self):
        self.received_messages = []
        self.closes = []

    def answer_open(self, node):
        return (errno.EBUSY, "in-use") if node.connections else (0, None)

    def received(self, connection, message):
        self.received_messages.append(message)
        connection.send(message[::-1])

    def closed(self, connection, reason, by, discarded):
        self.closes.append((reason, by))


@pytest.fixture
def server(tmp_path):
    reactor = Reactor()
    devices = DeviceServer(reactor)
    thread = threading.Thread(target=reactor.run)
    yield devices, tmp_path, thread
    reactor.stop()
    if thread.is_alive():
        thread.join(5)
    devices.shutdown()


def connect(path):
    """Opens a node as the agent does: through a descriptor of the node."""
    node = os.open(path, os.O_PATH)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(5)
    try:
        s.connect(f"/proc/self/fd/{node}")
    finally:
        os.close(node)
    return s, struct.unpack("<I", s.recv(4))[0]


def test_nodes_of_any_length_open_shared_or_exclusive(server):
    devices, tmp_path, thread = server
    long_name = "t10.ATA_____" + "ZOG_TEST_DISK" * 6 + "_____S45PNA0M512345"
    disk = str(tmp_path / "vmfs" / "devices" / "disks" / long_name)
    channel = str(tmp_path / "channel0")
    exclusive = Exclusive()
    devices.add(disk, DeviceHandler())
    devices.add(channel, exclusive)
    thread.start()
    assert len(disk.encode()) > 108

    first, second = connect(disk), connect(disk)
    assert (first[1], second[1]) == (0, 0)
    held, busy = connect(channel), connect(channel)
    assert (held[1], busy[1]) == (0, errno.EBUSY)
    held[0].send(b"frame")
    assert held[0].recv(64) == b"emarf"
    held[0].close()
    for s in (first[0], second[0], busy[0]):
        s.close()
    simtest.wait_for(lambda: exclusive.closes == [("channel-closed", "agent")], 5)


def scsi_request(tag, cdb, direction=pt.DIRECTION_FROM_DEVICE, data_length=36, max_sense=32,
                 data=b""):
    return struct.pack("<IIBBBBII", tag, 0x2285, direction, len(cdb), max_sense, 0, data_length,
                       60000) + cdb + data


def test_requests_decode_from_hand_made_bytes():
    command = pt.decode_request(scsi_request(7, bytes([0x2A] + [0] * 9), pt.DIRECTION_TO_DEVICE,
                                             4, data=b"abcd"))
    assert (command.tag, command.cdb[0], command.data_length, command.data) == (7, 0x2A, 4, b"abcd")
    ioctl = pt.decode_request(struct.pack("<III", 9, 0xCC770002, 3) + b"xyz")
    assert (ioctl.tag, ioctl.request, ioctl.buffer) == (9, 0xCC770002, b"xyz")
    for bad in (b"\x01\x00", scsi_request(1, b""), scsi_request(1, b"\x12", data=b"extra"),
                struct.pack("<III", 9, 1, 8) + b"short"):
        with pytest.raises(pt.ProtocolError):
            pt.decode_request(bad)


def test_replies_carry_status_sense_and_data_in_their_layout():
    request = pt.decode_request(scsi_request(5, bytes(6), data_length=36))
    sense = pt.fixed_sense(pt.ILLEGAL_REQUEST, 0x20, 0)
    reply = pt.encode_scsi_reply(request, pt.ScsiReply(status=2, sense=sense, data=b"ab"))
    assert struct.unpack_from("<IiIBBHHxxiI", reply) == (5, 0, 0, 2, 18, 0, 8, 34, 2)
    assert reply[28:46] == sense and reply[46:] == b"ab"
    assert pt.encode_ioctl_reply(9, pt.IoctlReply(-1, errno.ENOTTY)) == \
        struct.pack("<IiII", 9, -1, errno.ENOTTY, 0)


class Recorder:
    def __init__(self):
        self.sent = []

    def send(self, data):
        self.sent.append(data)


def test_a_device_answers_what_it_does_not_know_as_a_device_does():
    device, connection = pt.PassThroughDevice(), Recorder()
    device.received(connection, scsi_request(3, bytes([0x4D] + [0] * 9)))
    device.received(connection, struct.pack("<III", 4, 0x2276, 0))
    device.received(connection, struct.pack("<I", 6) + b"\xff" * 4)
    scsi, ioctl, bad = connection.sent
    assert struct.unpack_from("<IiIB", scsi) == (3, 0, 0, pt.CHECK_CONDITION)
    assert scsi[28 + 2] == pt.ILLEGAL_REQUEST and scsi[28 + 12] == 0x20
    assert struct.unpack_from("<IiI", ioctl) == (4, -1, errno.ENOTTY)
    assert struct.unpack_from("<IiI", bad) == (6, -1, errno.EINVAL) and len(bad) == 28


def test_stand_in_libraries_go_to_their_host_paths(tmp_path):
    libs, root = tmp_path / "sim-libs", tmp_path / "root"
    libs.mkdir()
    (libs / "libzog_fc.so").write_bytes(b"\x7fELF stand-in")
    hostroot.place_host_libraries(str(root), {"/usr/lib/vmware/libqlfc.so": "libzog_fc.so"},
                                  str(libs))
    placed = root / "usr/lib/vmware/libqlfc.so"
    assert placed.read_bytes() == b"\x7fELF stand-in"
    hostroot.place_host_libraries(str(root), {"/usr/lib/vmware/libqlfc.so": None}, str(libs))
    assert not placed.exists()
    for libraries in ({"/opt/lib/x.so": "libnot_built.so"}, {"relative/x.so": "libzog_fc.so"},
                      {"/opt/../etc/x.so": "libzog_fc.so"}, {"/opt/x.so": "../libzog_fc.so"}):
        with pytest.raises(ValueError):
            hostroot.place_host_libraries(str(root), libraries, str(libs))
