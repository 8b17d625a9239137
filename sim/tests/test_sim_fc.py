"""Fibre Channel on the virtual host: the library list, the FC ports' lines of
the storage adapter list, the control verbs, and the vendor libraries
answering the adapter file the renderer writes (loaded here through ctypes,
with the standard's record layouts written out by offset)."""
import ctypes
import os
import shutil
import struct
import subprocess
import sys

import pytest

from simtest import REPO, SIM
from zogsim.model import load_model
from zogsim.model_verbs import MODEL_VERBS
from zogsim.renderers import HOST_FILES, load_all, run

load_all()
SIM_LIBS = REPO / "build" / "sim-libs"

# HBA_ADAPTERATTRIBUTES: (offset, size) of the fields read back here.
ADAPTER_FIELDS = {"Manufacturer": (0, 64), "SerialNumber": (64, 64), "Model": (128, 256),
                  "NodeWWN": (640, 8), "FirmwareVersion": (1672, 256),
                  "NumberOfPorts": (1932, 4), "DriverName": (1936, 256)}
ADAPTER_SIZE = 2192
# HBA_PORTATTRIBUTES: PortWWN at 8, PortState at 24, PortSpeed at 612; 632 bytes in all.
PORT_SIZE = 632


def default_model():
    return load_model(SIM / "models" / "default.json")


def adapter_rows(model):
    out, _, status = run("localcli", model, ["storage", "core", "adapter", "list"])
    assert status == 0
    return {line.split()[0]: line.split() for line in out.splitlines()[2:]}


def test_the_library_list_names_every_library_in_model_order():
    text = HOST_FILES["/opt/fcen64/hba.conf"](default_model())
    lines = text.splitlines()
    assert lines[0].startswith("#")
    assert lines[1:] == ["qlogic\t/usr/lib/vmware/libqlfc.so", "emulex\t/usr/lib/vmware/libelxfc.so"]
    assert HOST_FILES["/opt/fcen64/hba.conf"]({"fc": None}) is None
    assert HOST_FILES["/var/run/hbavendor/adapters"]({}) is None


def test_fc_ports_in_the_adapter_list():
    rows = adapter_rows(default_model())
    assert rows["vmhba3"][:5] == ["vmhba3", "qlnativefc", "link-up",
                                  "fc.20000024ff8a1b2c:21000024ff8a1b2c", "Second"]
    assert rows["vmhba7"][:4] == ["vmhba7", "lpfc", "link-up",
                                  "fc.20000090fa9423b6:10000090fa9423b7"]
    assert " ".join(rows["vmhba6"][4:9]) == "Second Level Lun ID (0000:af:00.0)"


def test_port_and_call_verbs_change_the_library_and_the_listing():
    model = default_model()
    MODEL_VERBS["fc-port"](model, ["vmhba4", "linkdown"])
    MODEL_VERBS["fc-port"](model, ["10000090FA9423B6", "online", "link-down"])
    rows = adapter_rows(model)
    assert rows["vmhba4"][2] == "link-down" and rows["vmhba6"][2] == "link-down"
    adapters = HOST_FILES["/var/run/hbavendor/adapters"](model)
    assert "port.1.state=6\n" in adapters.split("[library /usr/lib/vmware/libelxfc.so]")[0]
    MODEL_VERBS["fc-port"](model, ["vmhba4", "online"])
    assert adapter_rows(model)["vmhba4"][2] == "link-up"

    MODEL_VERBS["fc-call"](model, ["emulex", "GetAdapterAttributes2", "fail"])
    MODEL_VERBS["fc-call"](model, ["emulex", "OpenAdapter", "fail"])
    MODEL_VERBS["fc-call"](model, ["emulex", "GetAdapterAttributes2", "ok"])
    assert model["fc"]["libraries"]["emulex"]["fail"] == ["OpenAdapter"]
    MODEL_VERBS["fc-call"](model, ["qlogic", "GetAdapterPortAttributes", "fail", "qlogic-qle2742-0"])
    adapters = HOST_FILES["/var/run/hbavendor/adapters"](model)
    qlogic = adapters.split("[library /usr/lib/vmware/libelxfc.so]")[0]
    assert "[adapter qlogic-qle2742-0]\n" in qlogic and "fail=GetAdapterPortAttributes\n" in qlogic
    assert "fail=" not in qlogic.split("[adapter")[0]  # not the whole library
    MODEL_VERBS["fc-call"](model, ["qlogic", "GetAdapterPortAttributes", "ok", "qlogic-qle2742-0"])
    assert "fail=" not in HOST_FILES["/var/run/hbavendor/adapters"](model).split(
        "[library /usr/lib/vmware/libelxfc.so]")[0]
    for verb, args in (("fc-port", ["vmhba99", "online"]), ("fc-port", ["vmhba4", "sleepy"]),
                       ("fc-port", ["vmhba4", "online", "link-n/a"]),
                       ("fc-call", ["nobody", "OpenAdapter", "fail"]),
                       ("fc-call", ["emulex", "Reboot", "fail"]),
                       ("fc-call", ["emulex", "OpenAdapter"]),
                       ("fc-call", ["emulex", "OpenAdapter", "fail", "qlogic-qle2742-0"])):
        with pytest.raises(ValueError):
            MODEL_VERBS[verb](model, args)


# ---- the vendor library over the rendered file ---------------------------------

def place_library(tmp_path, build, host_path):
    source = SIM_LIBS / build
    if not source.exists():
        pytest.skip(f"{source} is not built")
    target = tmp_path / host_path.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)
    return target


class EntryPoints(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in (
        "GetVersion", "LoadLibrary", "FreeLibrary", "GetNumberOfAdapters", "GetAdapterName",
        "OpenAdapter", "CloseAdapter", "GetAdapterAttributes", "GetAdapterPortAttributes",
        *[f"unused{i}" for i in range(15)])]


def call(table, name, restype, *argtypes):
    return ctypes.CFUNCTYPE(restype, *argtypes)(getattr(table, name))


def field(buffer, name):
    offset, size = ADAPTER_FIELDS[name]
    raw = bytes(buffer[offset:offset + size])
    return raw.split(b"\0")[0].decode() if name not in ("NodeWWN", "NumberOfPorts") else raw


def test_the_vendor_library_answers_its_own_block(tmp_path, monkeypatch):
    model = default_model()
    MODEL_VERBS["fc-port"](model, ["vmhba7", "error"])
    (tmp_path / "var/run/hbavendor").mkdir(parents=True)
    (tmp_path / "var/run/hbavendor/adapters").write_text(
        HOST_FILES["/var/run/hbavendor/adapters"](model))
    monkeypatch.setenv("ZOG_HOST_ROOT", str(tmp_path))
    library = ctypes.CDLL(str(place_library(tmp_path, "libzog_hbavendor2.so",
                                            "/usr/lib/vmware/libelxfc.so")))
    table = EntryPoints()
    assert library.HBA_RegisterLibrary(ctypes.byref(table)) == 0
    assert call(table, "GetVersion", ctypes.c_uint32)() == 2
    assert call(table, "GetNumberOfAdapters", ctypes.c_uint32)() == 1
    name = ctypes.create_string_buffer(256)
    assert call(table, "GetAdapterName", ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p)(
        0, name) == 0
    assert name.value == b"emulex-lpe32002-0"
    handle = call(table, "OpenAdapter", ctypes.c_uint32, ctypes.c_char_p)(name)
    assert handle == 1

    attributes = (ctypes.c_ubyte * 2200)()
    assert call(table, "GetAdapterAttributes", ctypes.c_uint32, ctypes.c_uint32,
                ctypes.c_void_p)(handle, attributes) == 0
    assert field(attributes, "SerialNumber") == "FC81234567"
    assert field(attributes, "DriverName") == "lpfc"
    assert field(attributes, "NodeWWN") == bytes.fromhex("20000090fa9423b6")
    assert struct.unpack("<I", field(attributes, "NumberOfPorts")) == (2,)

    port = (ctypes.c_ubyte * PORT_SIZE)()
    get_port = call(table, "GetAdapterPortAttributes", ctypes.c_uint32, ctypes.c_uint32,
                    ctypes.c_uint32, ctypes.c_void_p)
    assert get_port(handle, 1, port) == 0
    assert bytes(port[8:16]) == bytes.fromhex("10000090fa9423b7")
    assert struct.unpack_from("<I", bytes(port), 24) == (7,)
    assert struct.unpack_from("<I", bytes(port), 612) == (0x40,)  # 32 Gbit/s
    assert get_port(handle, 2, port) == 6  # illegal index

    extended = (ctypes.c_ubyte * 2200)()
    assert library.TVXFC_GetAdapterAttributes2(handle, extended) == 0
    assert struct.unpack_from("<IBBB", bytes(extended), ADAPTER_SIZE) == (0x020410df, 0xaf, 0, 0)


def test_a_library_placed_elsewhere_has_no_adapters(tmp_path, monkeypatch):
    (tmp_path / "var/run/hbavendor").mkdir(parents=True)
    (tmp_path / "var/run/hbavendor/adapters").write_text(
        HOST_FILES["/var/run/hbavendor/adapters"](default_model()))
    monkeypatch.setenv("ZOG_HOST_ROOT", str(tmp_path))
    library = ctypes.CDLL(str(place_library(tmp_path, "libzog_hbavendor_nocall.so",
                                            "/opt/other/libhba.so")))
    table = EntryPoints()
    assert library.HBA_RegisterLibrary(ctypes.byref(table)) == 0
    assert call(table, "GetNumberOfAdapters", ctypes.c_uint32)() == 0
    assert not hasattr(library, "TVXFC_GetAdapterAttributes2")
    assert os.path.exists(tmp_path / "opt/other/libhba.so")


def test_calls_set_to_hang_or_crash_do_so_and_a_broken_port_count_is_answered(tmp_path):
    """Each case in a process of its own, as the agent's HBA child calls the library."""
    model = default_model()
    MODEL_VERBS["fc-call"](model, ["emulex", "GetAdapterAttributes", "hang"])
    MODEL_VERBS["fc-call"](model, ["emulex", "GetAdapterPortAttributes", "crash",
                                   "emulex-lpe32002-0"])
    model["fc"]["libraries"]["emulex"]["adapters"]["emulex-lpe32002-0"]["reported_ports"] = 930
    adapters = HOST_FILES["/var/run/hbavendor/adapters"](model)
    emulex = adapters.split("[library /usr/lib/vmware/libelxfc.so]")[1]
    assert emulex.startswith("\nhang=GetAdapterAttributes\n")
    assert "crash=GetAdapterPortAttributes\nports=2\nreported_ports=930\n" in emulex
    MODEL_VERBS["fc-call"](model, ["emulex", "GetAdapterAttributes", "ok"])
    assert model["fc"]["libraries"]["emulex"]["hang"] == []

    (tmp_path / "var/run/hbavendor").mkdir(parents=True)
    (tmp_path / "var/run/hbavendor/adapters").write_text(adapters)
    library = place_library(tmp_path, "libzog_hbavendor2.so", "/usr/lib/vmware/libelxfc.so")
    script = f"""
import ctypes, struct, sys
sys.path.insert(0, {str(SIM / "tests")!r})
from test_sim_fc import EntryPoints, call
table = EntryPoints()
ctypes.CDLL({str(library)!r}).HBA_RegisterLibrary(ctypes.byref(table))
name = ctypes.create_string_buffer(b"emulex-lpe32002-0")
handle = call(table, "OpenAdapter", ctypes.c_uint32, ctypes.c_char_p)(name)
record = (ctypes.c_ubyte * 4096)()
what = sys.argv[1]
if what == "attributes":
    call(table, "GetAdapterAttributes", ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p)(
        handle, record)
else:
    call(table, "GetAdapterPortAttributes", ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
         ctypes.c_void_p)(handle, 0, record)
"""
    env = dict(os.environ, ZOG_HOST_ROOT=str(tmp_path))
    with pytest.raises(subprocess.TimeoutExpired):
        subprocess.run([sys.executable, "-c", script, "attributes"], env=env, timeout=2)
    crashed = subprocess.run([sys.executable, "-c", script, "port"], env=env, timeout=30)
    assert crashed.returncode == -11  # SIGSEGV
