"""The host's PCI ID files: the OEM, default and driver ID directories
("/usr/share/hwdata/{oem,default,driver}.pciids.d/") and VMware's
"/etc/vmware/pci.ids".

They are fixture files under sim/hostfiles/, written in the common pci.ids
format for the devices the models carry, with cases for the agent's naming
rules: a later file in a directory wins, names found in the directories get
the maker's mark, SATA and chipset functions ignore subsystem lines, and a
vendor named in a directory whose device is not falls through to VMware's
file. A model with "pci_ids": {"present": false} has none of them.
"""
import os

from ..rundir import SIM_DIR
from . import host_file

HOSTFILES_DIR = os.path.join(SIM_DIR, "hostfiles")
ID_DIRECTORIES = [f"/usr/share/hwdata/{kind}.pciids.d" for kind in ("oem", "default", "driver")]
VMWARE_PCI_IDS = "/etc/vmware/pci.ids"


def _fixture(host_path):
    source = os.path.join(HOSTFILES_DIR, host_path.lstrip("/"))

    def content(model):
        if not model.get("pci_ids", {}).get("present", True):
            return None
        with open(source, "rb") as f:
            return f.read()

    return content


def id_files():
    """Host paths of every fixture ID file."""
    paths = [VMWARE_PCI_IDS]
    for directory in ID_DIRECTORIES:
        local = os.path.join(HOSTFILES_DIR, directory.lstrip("/"))
        paths += [f"{directory}/{name}" for name in sorted(os.listdir(local))]
    return paths


for _path in id_files():
    host_file(_path)(_fixture(_path))
