"""Everything the agent serves through the master, walked on every host
model that runs the agent and compared with the walk kept for that model in
tests/golden/<model>.walk, so that a wrong column number, type, index or
value of any table shows as a diff.

The walk covers each subtree the agent registered (the tvxEnterprise tree
whole), as `snmpwalk -On -Oe` prints it. Values that change between runs of
the same build are masked (zogtest/walks.py, VOLATILE); everything else the
virtual host serves comes from the model and stands as it is.

After an intended change of what the agent serves, rewrite the files and
review their diff:

    ZOG_UPDATE_GOLDEN=1 /usr/bin/python3 -m pytest -p no:cacheprovider \\
        tests/integration/test_golden_walks.py
"""
import difflib
import os
import re

import pytest

from zogtest import ENTERPRISE, REPO
from zogtest.stack import MODELS
from zogtest.walks import settled_walk

GOLDEN = REPO / "tests" / "golden"
HERE = "tests/integration/test_golden_walks.py"
# The enterprise number the golden files are written with (the build's default).
GOLDEN_ENTERPRISE = 32473
# Models whose agent exits at a start-up gate (nothing to walk), and the
# benchmarks' inputs (default.json over again, and a scaled-up copy of it).
NOT_WALKED = {"no-driver", "bad-component", "unsupported", "bench-1x", "bench-10x"}
WALKED = sorted(p.stem for p in MODELS.glob("*.json") if p.stem not in NOT_WALKED)


def served_walk(host):
    walk = settled_walk(host)
    if ENTERPRISE != GOLDEN_ENTERPRISE:
        walk = re.sub(rf"\.1\.3\.6\.1\.4\.1\.{ENTERPRISE}(?!\d)", f".1.3.6.1.4.1.{GOLDEN_ENTERPRISE}",
                      walk)
    return walk


def header(model):
    return (f"# snmpwalk -On -Oe of what zoghelper serves through the master on "
            f"sim/models/{model}.json.\n"
            f"# Written by tests/integration/test_golden_walks.py with ZOG_UPDATE_GOLDEN=1.\n")


def without_comments(text):
    return [line for line in text.splitlines() if not line.startswith("# ") or
            line.startswith("# walk of ")]


@pytest.mark.parametrize("model", [
    pytest.param(m, marks=pytest.mark.sanitizer_smoke) if m == "default" else m for m in WALKED])
def test_walk_matches_the_golden_file(stack_factory, model):
    walk = served_walk(stack_factory(model=f"{model}.json"))
    golden = GOLDEN / f"{model}.walk"
    if os.environ.get("ZOG_UPDATE_GOLDEN"):
        GOLDEN.mkdir(exist_ok=True)
        golden.write_text(header(model) + walk)
        return
    if not golden.exists():
        pytest.fail(f"no golden walk for {model}: write it with ZOG_UPDATE_GOLDEN=1 "
                    f"(see {HERE})", pytrace=False)
    expected, served = without_comments(golden.read_text()), without_comments(walk)
    if served != expected:
        diff = list(difflib.unified_diff(expected, served, f"tests/golden/{model}.walk",
                                         "served now", n=2, lineterm=""))
        shown = "\n".join(diff[:300]) + ("\n..." if len(diff) > 300 else "")
        pytest.fail(f"what the agent serves on {model}.json differs from its golden walk "
                    f"(after an intended change: ZOG_UPDATE_GOLDEN=1, see {HERE}):\n{shown}",
                    pytrace=False)
