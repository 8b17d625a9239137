"""Host commands and files of the virtual host, checked against the layouts
the agent's parsers rely on."""
import json
import subprocess
import time

import pytest

from simtest import SIM
from zogsim.model import load_model
from zogsim.renderers import run

MODELS = SIM / "models"


def pci_blocks(model_name="default.json"):
    out, err, status = run("localcli", load_model(MODELS / model_name), ["hardware", "pci", "list"])
    assert status == 0 and err == ""
    assert out.endswith("\n") and not out.endswith("\n\n")
    return [block.splitlines() for block in out.split("\n\n")]


def field(line):
    return line.split(": ", 1)[1]


def test_every_pci_block_has_the_fixed_line_positions():
    for block in pci_blocks():
        assert block[1] == f"   Address: {block[0]}"
        keys = [line.split(":", 1)[0] for line in block]
        assert len(block) - keys.index("   Device Class") - 1 == 19, block[0]
        assert len(block) - keys.index("   Slot Description") - 1 == 5, block[0]
        # Only the "   Address:" line and the first closing line mention "Address",
        # and the closing line is one the parser skips.
        assert [i for i, line in enumerate(block) if "Address" in line] == \
            [1, keys.index("   Slot Description") + 1]


def positional_records(blocks):
    """What a parser reading the fixed positions takes from each non-bridge block."""
    records = []
    for b in blocks:
        klass = int(field(b[15]), 16)
        if klass >> 8 == 0x06:
            continue
        assert b[2].startswith("   Segment:") and b[6].startswith("   VMkernel Name:")
        assert [line.split(":")[0].strip() for line in b[11:16]] == \
            ["Vendor ID", "Device ID", "SubVendor ID", "SubDevice ID", "Device Class"]
        records.append({
            "address": b[1].split()[1], "vmkernel_name": b[6][len("   VMkernel Name: "):],
            "device_name": field(b[8]),
            "ids": tuple(int(field(line), 16) for line in b[11:15]),
            "prog_if": int(field(b[17]), 16), "revision": int(field(b[18]), 16),
            "irq": int(field(b[20])), "module": field(b[26]),
            "physical_slot": int(field(b[28])), "slot_description": b[29][len("   Slot Description: "):],
        })
    return records


def test_positional_parse_gives_the_model_values():
    model = load_model(MODELS / "default.json")
    by_address = {d["address"]: d for d in model["pci"]["devices"].values()}
    records = positional_records(pci_blocks())
    assert [r["address"] for r in records] == sorted(r["address"] for r in records)
    for r in records:
        dev = by_address[r["address"]]
        assert r["ids"] == tuple(int(dev[k], 16) for k in
                                 ("vendor_id", "device_id", "subvendor_id", "subdevice_id"))
        assert r["vmkernel_name"] == dev.get("vmkernel_name", "")
        assert r["module"] == dev.get("module", "None")
        assert r["slot_description"] == dev.get("slot_description", "")
        assert r["physical_slot"] == dev.get("physical_slot", 255)
    kinds = {r["ids"][:2] for r in records}
    assert (0x1E9B, 0x7A01) in kinds and (0x1E9B, 0x7A10) in kinds
    nics = [r for r in records if r["vmkernel_name"].startswith("vmnic")]
    assert len(nics) == 8
    assert any(r["physical_slot"] == 255 and r["slot_description"].startswith("PCI-E Slot ")
               for r in records)


@pytest.mark.parametrize("model, subdevice", [("default.json", 0x7A02), ("unsupported.json", 0x7A03)])
def test_management_processor_function(model, subdevice):
    mpx = [r for r in positional_records(pci_blocks(model)) if r["ids"][:2] == (0x1E9B, 0x7A01)]
    assert [r["ids"][2:] for r in mpx] == [(0x1E9B, subdevice)]


@pytest.mark.parametrize("args, out", [
    (["-a"], "VMkernel esx01 7.0.3 #1 SMP Release build-19193900 Nov 26 2021 "
             "x86_64 x86_64 x86_64 ESXi\n"),
    ([], "VMkernel\n"),
    (["-rn"], "esx01 7.0.3\n"),
    (["-o", "-s"], "VMkernel ESXi\n"),
])
def test_uname(args, out):
    assert run("uname", load_model(MODELS / "default.json"), args) == (out, "", 0)


@pytest.mark.parametrize("command, args", [
    ("uname", ["-q"]), ("localcli", ["hardware", "pci", "lists"]), ("localcli", []),
    ("localcli", ["hardware", "pci", "list", "--bogus"]),
])
def test_bad_command_lines_fail_on_stderr(command, args):
    out, err, status = run(command, load_model(MODELS / "default.json"), args)
    assert (out, status) == ("", 1) and err.endswith("\n") and err.strip()


def test_host_root_files(host):
    root = host.host_root
    assert (root / "proc/sys/kernel/osrelease").read_text() == "7.0.3\n"
    assert (root / "proc/sys/kernel/hostname").read_text() == "esx01\n"
    assert (root / "var/run/vmkuser/system-version").read_text() == \
        "product=VMware ESXi\nversion=7.0.3\nupdate=3\npatch=55\nbuild=19193900\n"
    assert (root / "vmfs/devices/zqmpx-d0ccb0").is_file()
    assert any("zogdComponent" in p.name for p in (root / "var/db/esximg/bulletins").iterdir())
    for directory in ("tmp", "etc", "opt/zoghelpr/data"):
        assert (root / directory).is_dir()


def test_host_commands_follow_the_live_model(host):
    uname = host.host_root / "bin" / "uname"
    assert subprocess.run([uname, "-n"], capture_output=True, text=True).stdout == "esx01\n"
    host.ctl("set", "host.hostname", json.dumps("esx02"))
    try:
        assert subprocess.run([uname, "-n"], capture_output=True, text=True).stdout == "esx02\n"
        assert (host.host_root / "proc/sys/kernel/hostname").read_text() == "esx02\n"
    finally:
        host.ctl("set", "host.hostname", json.dumps("esx01"))


@pytest.mark.parametrize("args", [["bulletins", '["../escape"]'], ["host.hostname", "esx02"],
                                  ["host.hostname.deeper", '"x"'], ["a..b", "1"]])
def test_bad_set_is_refused_and_changes_nothing(host, args):
    before = host.ctl("get")
    with pytest.raises(RuntimeError):
        host.ctl("set", *args)
    assert host.ctl("get") == before


def test_model_inheritance_merges_objects_and_replaces_lists():
    base = load_model(MODELS / "default.json")
    bad = load_model(MODELS / "bad-component.json")
    assert bad["pci"] == base["pci"] and bad["uname"] == base["uname"]
    names = sorted(n for n in bad["bulletins"] if "zogdComponent" in n)
    assert "700.3.5" in names[0] and "700.3.5" not in names[1]
    assert load_model(MODELS / "no-driver.json")["mpx"]["driver_present"] is False


def test_host_commands_take_the_delay_and_the_longest_matching_sleep(host):
    uname = host.host_root / "bin" / "uname"
    host.ctl("command-delay", "0.3")
    host.ctl("command-sleep", "uname -n", "0.5")
    host.ctl("command-sleep", "uname", "3600")
    try:
        started = time.monotonic()
        done = subprocess.run([uname, "-n"], capture_output=True, text=True, timeout=10)
        assert done.stdout == "esx01\n"
        assert 0.8 <= time.monotonic() - started < 3
        with pytest.raises(subprocess.TimeoutExpired):
            subprocess.run([uname, "-s"], capture_output=True, timeout=2)
    finally:
        host.ctl("command-delay", "0")
        host.ctl("command-sleep", "uname", "off")
        host.ctl("command-sleep", "uname -n", "off")
    assert host.ctl("get", "host_commands") == {"delay": 0.0, "sleep": {}}
    with pytest.raises(RuntimeError):
        host.ctl("command-sleep", "uname", "forever")
