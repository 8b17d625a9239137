"""The host OS commands and bulletin files of the virtual host (vsish, ps,
df, localcli system module list, the bulletin XML), checked against the
line layouts the agent's loaders rely on."""
import re

from simtest import SIM
from zogsim.model import load_model
from zogsim.renderers import run
from zogsim.renderers.bulletins import bulletin_text

MODELS = SIM / "models"


def output(command, args, model="default.json"):
    out, err, status = run(command, load_model(MODELS / model), args)
    assert status == 0 and err == "", err
    return out.splitlines()


def keyed(lines, key):
    """Values of lines that start (after blanks) with `key`, as the agent reads them."""
    pattern = re.compile(r"^\s*" + re.escape(key) + r"\s*(-?\d+)")
    return [int(m.group(1)) for m in map(pattern.match, lines) if m]


def test_vsish_memory_nodes_carry_each_key_once_at_a_line_start():
    memory = load_model(MODELS / "default.json")["memory"]
    comprehensive = output("vsish", ["-e", "get", "/memory/comprehensive"])
    assert keyed(comprehensive, "Physical memory estimate:") == [memory["physical_kb"]]
    assert keyed(comprehensive, "Free:") == [memory["free_kb"]]
    assert any("Free:" in line and not line.strip().startswith("Free:") for line in comprehensive)

    stats = [line for line in output("vsish", ["-e", "cat", "/sched/globalStats/memory/memStats"])
             if "memory" in line]
    assert keyed(stats, "reserved-memory:") == [memory["reserved_kb"]]
    assert keyed(stats, "available-memory:") == [memory["available_kb"]]
    assert any("unreserved-memory:" in line for line in stats)


def test_vsish_refuses_other_nodes():
    _, err, status = run("vsish", load_model(MODELS / "default.json"), ["-e", "get", "/nope"])
    assert status == 1 and err


def test_ps_commands_start_at_the_command_heading():
    lines = output("ps", ["-cCu"])
    offset = lines[0].index("Command")
    assert "WID" in lines[0]
    processes = load_model(MODELS / "default.json")["processes"]
    assert len(lines) - 1 == len(processes)
    for line in lines[1:]:
        wid, cid, name = line.split()[:3]
        world = processes[wid]
        assert int(cid) == world["cid"] and world["name"].startswith(name)
        assert line[offset:] == world["command"]
    assert [int(line.split()[0]) for line in lines[1:]] == sorted(map(int, processes))


def test_ps_lists_kernel_worlds_with_a_zero_cartel():
    lines = output("ps", ["-cCu"], "ps-zero-cid.json")
    assert [line.split()[1] for line in lines[1:3]] == ["0", "0"]


def test_df_prints_bytes_in_six_fields():
    lines = output("df", [])
    assert lines[0].split()[:2] == ["Filesystem", "Bytes"]
    filesystems = list(load_model(MODELS / "default.json")["filesystems"].values())
    assert len(lines) - 1 == len(filesystems)
    for line, fs in zip(lines[1:], filesystems):
        fields = line.split()
        assert len(fields) == 6
        assert fields[0] == fs["filesystem"] and fields[5] == fs["mount"]
        assert int(fields[1]) == fs["bytes"] and int(fields[2]) == fs["used"]
        assert re.fullmatch(r"\d{1,3}%", fields[4])


def test_df_of_the_header_only_model():
    assert len(output("df", [], "df-header-only.json")) == 1


def test_module_list_names_each_loaded_module_first():
    lines = output("localcli", ["system", "module", "list"])
    modules = load_model(MODELS / "default.json")["modules"]
    assert [line.split()[0] for line in lines[2:]] == list(modules)


def test_bulletins_carry_the_markers_on_single_lines():
    model = load_model(MODELS / "default.json")
    for file_name, component in model["software"].items():
        lines = bulletin_text(model, file_name).splitlines()
        name_line = next(line for line in lines if "<componentNameSpec" in line)
        assert f'name="{component["name"]}"' in name_line
        assert any(f'version="{component["version"]}"' in line
                   for line in lines if "<componentVersionSpec" in line)
        for tag, key in (("releaseDate", "release_date"), ("vendor", "vendor"),
                         ("summary", "summary"), ("description", "description")):
            assert f"<{tag}>{component[key]}</{tag}>" in lines[[f"<{tag}>" in line
                                                               for line in lines].index(True)]
    assert bulletin_text(model, "not-described.xml") == ""
    assert any("unstable" in name for name in model["bulletins"])
