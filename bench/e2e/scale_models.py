#!/usr/bin/python3
"""Writes the scale models sim/models/bench-1x.json (the default host) and
bench-10x.json (ten times its processes, bulletins, file systems and
network adapters). Both inherit default.json; a model's objects merge key by
key, so the 10x model only adds entries, except for the bulletin list, which
a model replaces whole.

    bench/e2e/scale_models.py      # rewrites both files
"""
import copy
import json
from pathlib import Path

MODELS = Path(__file__).resolve().parents[2] / "sim" / "models"
FACTOR = 10
# The component gate looks for this word in bulletin file names; copies must
# not look like a second, different component.
GATE_WORD = "zogdComponent"
FIRST_COPY_WORLD = 3000000
FIRST_COPY_BUS = 0xE0


def copies(k):
    return range(1, k)


def scaled_processes(default):
    added = {}
    for n, (wid, world) in enumerate(default["processes"].items()):
        for k in copies(FACTOR):
            new_wid = FIRST_COPY_WORLD + k * 1000 + n
            added[str(new_wid)] = dict(world, cid=new_wid, name=f"{world['name']}-{k}",
                                       command=f"{world['command']} --copy {k}")
    return added


def scaled_bulletins(default):
    files, software = list(default["bulletins"]), {}
    for name in default["bulletins"]:
        for k in copies(FACTOR):
            new_name = f"bench{k}-{name.replace(GATE_WORD, 'benchComponent')}"
            files.append(new_name)
            if name in default["software"]:
                entry = dict(default["software"][name])
                entry["name"] = f"{entry['name'].replace(GATE_WORD, 'benchComponent')}-{k}"
                software[new_name] = entry
    return files, software


def scaled_filesystems(default):
    added = {}
    for handle, fs in default["filesystems"].items():
        if fs is None:
            continue
        for k in copies(FACTOR):
            added[f"{handle}-{k}"] = dict(fs, mount=f"{fs['mount']}-{k}")
    return added


def scaled_adapters(default):
    """New vmnics, each on a PCI function of its own copied from the original's."""
    nics, devices = {}, {}
    originals = default.get("network", {}).get("nics", {})
    serial = len(originals)
    for k in copies(FACTOR):
        for n, (name, nic) in enumerate(originals.items()):
            new_name = f"vmnic{serial}"
            handle = f"bench-{new_name}"
            device = copy.deepcopy(default["pci"]["devices"][nic["pci"]])
            bus, slot = FIRST_COPY_BUS + (serial // 32), serial % 32
            device.update(address=f"0000:{bus:02x}:{slot:02x}.0", vmkernel_name=new_name,
                          physical_slot=255, slot_description="")
            device.pop("parent", None)
            devices[handle] = device
            entry = copy.deepcopy(nic)
            mac = entry["mac"].split(":")
            entry.update(pci=handle, mac=":".join(mac[:4] + [f"{k:02x}", f"{n:02x}"]))
            nics[new_name] = entry
            serial += 1
    return nics, devices


def write(name, model):
    (MODELS / name).write_text(json.dumps(model, indent=1) + "\n")


def main():
    default = json.loads((MODELS / "default.json").read_text())
    write("bench-1x.json", {"base": "default.json"})
    files, software = scaled_bulletins(default)
    nics, devices = scaled_adapters(default)
    ten = {
        "base": "default.json",
        "processes": scaled_processes(default),
        "bulletins": files,
        "software": software,
        "filesystems": scaled_filesystems(default),
        "pci": {"devices": devices},
        "network": {"nics": nics},
    }
    write("bench-10x.json", ten)


if __name__ == "__main__":
    main()
