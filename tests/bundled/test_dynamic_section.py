"""The bundled build's daemon loads on ESXi's C library: it asks glibc for
no symbol version newer than 2.17 (ESXi 6.7 to 8.0; 2.12 for 5.5 and up,
what the build targets by default) nor newer than its build's ZOG_GLIBC,
needs no library but glibc's own (no C++ runtime among them), no search
path, and stays a dynamically linked program, so that dlopen can load the
vendors' HBA libraries."""
import os
import re
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
AGENT = Path(os.environ.get("ZOG_BUNDLED_AGENT", REPO / "build-bundled" / "zoghelper"))
# What ESXi 6.7 to 8.0 carry (community daemons built on glibc 2.17 run
# there: rgc2000/NutClient-ESXi issue #7).
NEWEST_ALLOWED = (2, 17)
GLIBC = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
         "ld-linux-x86-64.so.2"}
CXX_RUNTIMES = re.compile(r"libstdc\+\+|libc\+\+|libgcc_s|libunwind")


def binutils(tool, *options):
    if not AGENT.exists():
        pytest.fail(f"no bundled build at {AGENT} (tools/test-bundled makes it)")
    return subprocess.run([tool, *options, str(AGENT)], capture_output=True, text=True,
                          check=True).stdout


def version(text):
    return tuple(int(part) for part in text.split("."))


def build_target():
    cache = (AGENT.parent / "CMakeCache.txt").read_text()
    target = re.search(r"^ZOG_GLIBC:STRING=(.*)$", cache, re.M).group(1)
    if not re.fullmatch(r"2\.\d+", target):
        pytest.fail(f"{AGENT} is built for the glibc {target!r}, not for ESXi's")
    return version(target)


def test_no_symbol_version_is_newer_than_esxis_glibc():
    imports = re.findall(r"\((GLIBC_[0-9.]+)\)\s+(\S+)$", binutils("objdump", "-T"), re.M)
    assert imports, "objdump -T showed no versioned glibc symbol"
    newest = max(version(v.removeprefix("GLIBC_")) for v, _ in imports)
    target = build_target()
    too_new = sorted({f"{symbol}@{v}" for v, symbol in imports
                      if version(v.removeprefix("GLIBC_")) > min(NEWEST_ALLOWED, target)})
    assert too_new == [], f"newest {newest}, target {target}"
    # The C library's own dlopen, which loads the vendors' libraries.
    assert any(symbol == "dlopen" for _, symbol in imports)


def test_only_glibc_is_needed():
    dynamic = binutils("readelf", "--wide", "--dynamic")
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
    assert "libc.so.6" in needed
    assert [n for n in needed if CXX_RUNTIMES.search(n)] == []
    assert needed - GLIBC == set()
    assert not re.search(r"\((RPATH|RUNPATH)\)", dynamic)


def test_it_stays_dynamically_linked():
    assert "Requesting program interpreter" in binutils("readelf", "--wide", "--program-headers")


def test_failed_stat_calls_report_through_the_c_librarys_errno():
    """The stat family goes to glibc's versioned __xstat calls: zig's own
    stubs for old glibc targets keep an errno of their own (__libc_errno),
    so a failed stat() would read as success to its caller."""
    symbols = binutils("nm", "--defined-only")
    assert not re.search(r" __libc_errno$", symbols, re.M)
    imports = binutils("objdump", "-T")
    assert re.search(r"\(GLIBC_2\.2\.5\)\s+__xstat$", imports, re.M)
