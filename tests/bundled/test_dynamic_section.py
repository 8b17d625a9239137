"""The bundled build's daemon needs nothing from the host but glibc: its
dynamic section names only glibc's libraries, no search path, and it stays
a dynamically linked program, so that dlopen can load the vendors' HBA
libraries."""
import os
import re
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
AGENT = Path(os.environ.get("ZOG_BUNDLED_AGENT", REPO / "build-bundled" / "zoghelper"))
GLIBC = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
         "ld-linux-x86-64.so.2"}


def readelf(*options):
    if not AGENT.exists():
        pytest.fail(f"no bundled build at {AGENT} (tools/test-bundled makes it)")
    return subprocess.run(["readelf", "--wide", *options, str(AGENT)], capture_output=True,
                          text=True, check=True).stdout


def test_only_glibc_is_needed():
    dynamic = readelf("--dynamic")
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
    assert "libc.so.6" in needed
    assert needed - GLIBC == set()
    assert not re.search(r"\((RPATH|RUNPATH)\)", dynamic)


def test_it_stays_dynamically_linked():
    assert "Requesting program interpreter" in readelf("--program-headers")
