"""The README's commands as they stand in the file: the block of "Querying the
agent by hand" run line by line against a stack (a line that stops working
fails here), and its Prometheus configuration checked by promtool."""
import re
import shlex
import subprocess

import yaml

from zogtest import REPO

README = REPO / "README.md"
MARK = "@@ README line "


def section(title):
    text = README.read_text()
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end > 0 else None]


def indented_block(text):
    """The first block of lines indented by four spaces, continuation lines joined."""
    lines, block = text.splitlines(), []
    for line in lines:
        if line.startswith("    "):
            block.append(line[4:])
        elif block and line.strip():
            break
    commands = []
    for line in block:
        if commands and commands[-1].endswith("\\"):
            commands[-1] = commands[-1][:-1] + line
        else:
            commands.append(line)
    return commands


def run_block(commands, stack):
    """Runs the commands in one bash (so that what a line sets holds for the
    next), each announced on both outputs; {command: (stdout, stderr)}."""
    script = ["set -euo pipefail"]
    for number, command in enumerate(commands):
        script += [f"echo '{MARK}{number}'; echo '{MARK}{number}' >&2", command]
    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=REPO, capture_output=True,
                          text=True, timeout=300,
                          env={"PATH": "/usr/bin:/bin", "HOME": str(stack.dir),
                               "ZOG_DEMO_DIR": str(stack.dir)})
    assert done.returncode == 0, f"{done.stdout[-3000:]}\n{done.stderr[-3000:]}"

    def split(output):
        parts = re.split(rf"^{re.escape(MARK)}(\d+)\n", output, flags=re.M)
        return {int(n): body for n, body in zip(parts[1::2], parts[2::2])}
    out, err = split(done.stdout), split(done.stderr)
    return {commands[n]: (out.get(n, ""), err.get(n, "")) for n in range(len(commands))}


def test_the_query_lines_run_against_a_stack(stack):
    # The stack as tools/run-demo leaves it: zog-sim up's lines in DIR/env.
    (stack.dir / "env").write_text(
        "".join(f"{key}={shlex.quote(value)}\n" for key, value in stack.env.items()))
    commands = indented_block(section("Querying the agent by hand"))
    outputs = run_block(commands, stack)
    complaints = {c: err for c, (_, err) in outputs.items() if err.strip()}
    assert complaints == {}

    walk = next(out for c, (out, _) in outputs.items() if c.startswith("snmpwalk"))
    lines = walk.splitlines()
    assert "::tvxHostOs" in next(c for c in commands if c.startswith("snmpwalk"))
    assert any(l.startswith("TVX-HOST-MIB::tvxHoOsName.0 = STRING: ") for l in lines), walk
    assert "TVX-HOST-MIB::tvxHoMibCondition.0 = INTEGER: ok(2)" in lines
    # Every line a named varbind of the group, or the rest of a long hex string.
    others = [l for l in lines if not l.startswith("TVX-HOST-MIB::")
              and not re.fullmatch(r"([0-9A-F]{2} )+", l)]
    assert others == []

    tables = {c.split("::")[-1].split()[0]: out for c, (out, _) in outputs.items()
              if c.startswith("snmptable")}
    assert "SNMP table: TVX-SCSI-MIB::tvxSasPhyDrvTable" in tables["tvxSasPhyDrvTable"]
    assert "LocationString" in tables["tvxSasPhyDrvTable"]
    rows = [line.split() for line in tables["ifXTable"].splitlines()]
    assert any(row[:1] == ["vmnic6"] and "25000" in row for row in rows), tables["ifXTable"]


def test_the_fleet_scrape_configuration_passes_promtool(tmp_path):
    text = section("Monitoring with Prometheus")
    configuration = re.search(r"```yaml\n(.*?)```", text, re.S).group(1)
    assert yaml.safe_load(configuration)["scrape_configs"][0]["relabel_configs"]
    (tmp_path / "prometheus.yml").write_text(configuration)
    (tmp_path / "zoghelper-alerts.yml").write_text(
        (REPO / "prometheus" / "zoghelper-alerts.yml").read_text())
    done = subprocess.run(["promtool", "check", "config", str(tmp_path / "prometheus.yml")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
