"""Our MIB modules pass smilint and load into net-snmp without a warning."""
import subprocess

from mibcheck import REPO


def test_modules_lint_clean_and_load_into_net_snmp():
    result = subprocess.run([str(REPO / "tools" / "check-mibs")],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
