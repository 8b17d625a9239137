"""The manual page renders without a warning from groff, man or mandoc."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

MANUAL = Path(__file__).resolve().parents[2] / "docs" / "zoghelper.8"

RENDERERS = [
    ["groff", "-ww", "-man", "-Tutf8", str(MANUAL)],
    ["man", "--warnings", "-l", str(MANUAL)],
    ["mandoc", "-T", "lint", str(MANUAL)],
]


@pytest.mark.parametrize("command", RENDERERS, ids=[c[0] for c in RENDERERS])
def test_the_manual_page_renders_without_warnings(command):
    if shutil.which(command[0]) is None:
        pytest.skip(f"{command[0]} is not installed (tools/setup installs it)")
    done = subprocess.run(command, capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, MANWIDTH="80"))
    assert done.returncode == 0 and done.stderr == "", done.stderr
    if command[0] == "mandoc":
        assert done.stdout == ""

