"""The virtual host's readable trap log: snmptrapd names the traps and their
objects with the project's MIB modules, beside the numeric log the tests
read."""
from pathlib import Path

from zogtest import ENTERPRISE, SnmpError, wait_for

E = f"1.3.6.1.4.1.{ENTERPRISE}"
HEALTH_ARRAY = f"{E}.11.2.10.7.0"
NIC_CONDITION = f"{E}.18.1.3.0"
TRAP_DRIVE_STATUS = f"{E}.0.5022"


def test_traps_log_names_a_drive_trap_and_its_objects(clocked_stack_factory):
    host = clocked_stack_factory(ready=lambda h: h.wait_serving(HEALTH_ARRAY))
    since = len(host.traps())
    host.ctl("sas-drive", "sas-nl", "pull")
    host.move_clock(121)   # past the SAS drive check

    def drive_trap():
        found = [t for t in host.traps()[since:] if t.trap_oid == TRAP_DRIVE_STATUS]
        if not found:
            try:
                host.snmp.get(NIC_CONDITION, retries=0)   # turns the agent's main loop
            except SnmpError:
                pass
        return found
    wait_for(drive_trap, 90, interval=0.3, what="trap 5022 for the pulled drive")

    readable = Path(host.env["TRAP_LOG"])
    wait_for(lambda: "tvxSasPhyDrvStatusChange" in readable.read_text(), 10,
             what="the trap in traps.log")
    block = readable.read_text().split("NOTIFICATION")[-1]
    lines = block.splitlines()
    assert "SNMPv2-MIB::snmpTrapOID.0 = OID: TVX-SCSI-MIB::tvxSasPhyDrvStatusChange" in lines
    assert any(l.startswith("TVX-HOST-MIB::tvxHoTrapFlags.0 = INTEGER: ") for l in lines)
    assert any(l.startswith("TVX-SCSI-MIB::tvxSasPhyDrvStatus.") and
               l.endswith("INTEGER: missingWasOk(6)") for l in lines), lines
    numeric = [l for l in lines if l.startswith((".1.3.6", "iso.", "SNMPv2-SMI::enterprises"))]
    assert numeric == []
    complaints = (Path(host.dir) / "snmptrapd-names.out").read_text()
    assert "Cannot find module" not in complaints and "Unlinked OID" not in complaints
