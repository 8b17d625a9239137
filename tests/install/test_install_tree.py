"""The install tree: `cmake --install` of a build into an empty root gives
exactly the files a host needs, with their modes, and the manual page
matches the daemon it describes."""
import os
import re
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("ZOG_BUILD_DIR", REPO / "build"))
MIBS = sorted(p.name for p in (REPO / "mibs").glob("TVX-*-MIB.txt"))

# Every file of the tree and its mode.
EXPECTED = {
    "opt/zoghelpr/bin/zoghelper": 0o755,
    "opt/zoghelpr/data/pci.ids": 0o644,
    "opt/zoghelpr/data/intf-mgmt.py": 0o644,
    "opt/zoghelpr/man/man8/zoghelper.8": 0o644,
    "etc/init.d/zoghelper": 0o755,
    "etc/snmp/zoghelper.conf": 0o600,
    **{f"opt/zoghelpr/mibs/{name}": 0o644 for name in MIBS},
}


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    if not (BUILD_DIR / "CMakeCache.txt").exists():
        pytest.fail(f"no build in {BUILD_DIR} (set ZOG_BUILD_DIR)")
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["cmake", "--install", str(BUILD_DIR)], check=True, capture_output=True,
                   env=dict(os.environ, DESTDIR=str(root)))
    return root


def test_the_tree_holds_exactly_the_hosts_files_with_their_modes(tree):
    found = {str(p.relative_to(tree)): stat.S_IMODE(p.stat().st_mode)
             for p in tree.rglob("*") if not p.is_dir()}
    assert found == EXPECTED
    assert (tree / "opt/zoghelpr/bin/zoghelper").read_bytes() == \
        (BUILD_DIR / "zoghelper").read_bytes()
    for name in ("pci.ids", "intf-mgmt.py"):
        assert (tree / "opt/zoghelpr/data" / name).read_bytes() == \
            (REPO / "data" / name).read_bytes()
    for name in MIBS:
        assert (tree / "opt/zoghelpr/mibs" / name).read_bytes() == \
            (REPO / "mibs" / name).read_bytes()


def test_the_default_configuration_sets_nothing(tree):
    lines = (tree / "etc/snmp/zoghelper.conf").read_text().splitlines()
    assert [line for line in lines if line.strip() and not line.startswith("#")] == []
    # The community is shown as a commented example of the token, never live.
    assert "#entMibXmlCommunity corvan" in lines


@pytest.mark.parametrize("shell", ["dash", "busybox"])
def test_the_service_script_is_plain_posix_sh(tree, shell):
    program = shutil.which(shell)
    if program is None:
        pytest.fail(f"{shell} is not installed (tools/setup installs it)")
    argv = [program, "sh"] if shell == "busybox" else [program]
    checked = subprocess.run([*argv, "-n", str(tree / "etc/init.d/zoghelper")],
                             capture_output=True, text=True)
    assert checked.returncode == 0, checked.stderr
    assert (tree / "etc/init.d/zoghelper").read_text().startswith("#!/bin/sh\n")


def test_the_host_starts_the_service_at_boot(tree):
    """The header the host's chkconfig reads: on at boot, a start and a stop
    priority (as in w2c/letsencrypt-esxi's "# chkconfig: on 99 99")."""
    header = re.findall(r"^# chkconfig: (\S+) (\d+) (\d+)$",
                        (tree / "etc/init.d/zoghelper").read_text(), re.M)
    assert len(header) == 1
    state, start, stop = header[0]
    assert state == "on" and 0 <= int(start) <= 99 and 0 <= int(stop) <= 99


# ---- the manual page against the code it describes ---------------------------

def c_string_constant(path, name):
    """The text of `constexpr char name[] = "..." "...";` in a C++ source."""
    source = path.read_text()
    body = re.search(rf'{name}\[\]\s*=((?:\s*"(?:[^"\\]|\\.)*")+)\s*;', source).group(1)
    pieces = re.findall(r'"((?:[^"\\]|\\.)*)"', body)
    return "".join(pieces).encode().decode("unicode_escape")


def manual_text():
    rendered = subprocess.run(["groff", "-t", "-man", "-Tutf8", "-ww", "-P-c", "-P-b", "-P-u",
                               str(REPO / "docs" / "zoghelper.8")],
                              capture_output=True, text=True, check=True)
    assert rendered.stderr == "", rendered.stderr
    return rendered.stdout.replace("\u2010", "-").replace("\u2212", "-")


def test_the_manual_page_carries_the_usage_text_markers_and_files(tree):
    page = manual_text()
    source = (REPO / "docs" / "zoghelper.8").read_text()
    usage = c_string_constant(REPO / "main" / "options.cpp", "kUsageText").expandtabs(8)
    block = re.search(r"\.ft CW\n(.*?)\n\.ft\n", source, re.S).group(1).replace("\\-", "-")
    assert block.splitlines() == usage.splitlines()

    markers = set(re.findall(r'"(/tmp/\w+\.text)"', (REPO / "main" / "logging.cpp").read_text()))
    assert markers and all(marker in page for marker in markers)
    for path in EXPECTED:
        if "/mibs/" not in path and "/man/" not in path:
            assert "/" + path in page, path
    for token in ("entMibXmlCommunity", "ZOG_HOST_ROOT", *[m[:-4] for m in MIBS]):
        assert token in page, token
