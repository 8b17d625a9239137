"""What the agent serves and sends through snmpd conforms to our MIB modules.

The walk covers whatever is served under tvxEnterprise, so the check grows
with every group the agent serves, and the interface tables of IF-MIB. Notifications are checked for the stack
of this module and, at the end of the run (after every worker of a parallel
run), for every stack the suite brought up and down (conftest.py).
"""
import subprocess

import pytest

import mibcheck
from zogtest.notifications import load_mib, notification_problems, served_varbinds


@pytest.fixture(scope="session")
def search_path():
    return mibcheck.default_search_path()


@pytest.fixture(scope="session")
def mib(search_path):
    return load_mib(search_path)


def test_everything_served_under_the_enterprise_conforms(stack, mib):
    walked = served_varbinds(stack.snmp.walk(mibcheck.oid_text(mibcheck.ENTERPRISE)))
    served_groups = sorted({vb.oid[len(mibcheck.ENTERPRISE)] for vb in walked})
    assert walked, "the agent serves nothing under tvxEnterprise"
    problems = mib.check_walk(walked)
    assert not problems, (f"{len(problems)} of {len(walked)} varbinds under groups "
                          f"{served_groups} do not match the MIBs:\n" + "\n".join(problems))


@pytest.mark.parametrize("root", [(1, 3, 6, 1, 2, 1, 2), (1, 3, 6, 1, 2, 1, 31, 1, 1)],
                         ids=["interfaces", "ifXTable"])
def test_interface_tables_conform_to_if_mib(stack, mib, root):
    walked = served_varbinds(stack.snmp.walk(mibcheck.oid_text(root)))
    assert walked, f"the agent serves nothing under {mibcheck.oid_text(root)}"
    problems = mib.check_walk(walked, root)
    assert not problems, "\n".join(problems)


def test_notifications_match_their_notification_types(stack, mib,
                                                     every_stacks_notifications_checked):
    """This stack's now; the whole run's at its end (every_stacks_notifications_checked)."""
    notifications = stack.traps()
    assert notifications, "no notification arrived (snmpd and the agent send coldStart at start-up)"
    problems = notification_problems(mib, notifications)
    assert not problems, "\n".join(problems)


def test_readme_walk_prints_symbolic_names(stack, search_path):
    base, ours = search_path[0], search_path[1]
    done = subprocess.run(
        ["snmpwalk", "-v2c", "-c", stack.env["SNMP_COMMUNITY"], "-M", f"{ours}:{base}",
         "-m", "ALL", stack.env["SNMP_AGENT"], "tvxHostOs"],
        capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and not done.stderr.strip(), done.stderr
    lines = done.stdout.splitlines()
    assert any(line.startswith("TVX-HOST-MIB::tvxHoOsName.0 = STRING: ") for line in lines)
    assert "TVX-HOST-MIB::tvxHoMibCondition.0 = INTEGER: ok(2)" in lines
    numeric = [line for line in lines if line.startswith((".1.3.6", "iso.", "SNMPv2-SMI::"))]
    assert not numeric, numeric
