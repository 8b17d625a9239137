"""The host OS group's memory scalars, file-system table and software
tables through snmpd, against the virtual host's model: values, types,
cache behaviour, edge models and faults of the host commands."""
import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from zogtest import ENTERPRISE, agent_path, wait_for

HOST = f"1.3.6.1.4.1.{ENTERPRISE}.11"
MEMORY = f"{HOST}.2.13"
FILESYS = f"{HOST}.2.4.1.1"
SW_RUNNING = f"{HOST}.2.6.1.1"
SW_VER = f"{HOST}.2.7.2.1"
HR_SW_RUN = "1.3.6.1.2.1.25.4.2.1"
HR_SW_INSTALLED = "1.3.6.1.2.1.25.6.3.1"


def table_rows(stack, entry_oid):
    """The varbinds of a table walk; an empty table gives none (snmpwalk then
    shows the GET of the table's root instead)."""
    return [vb for vb in stack.snmp.walk(entry_oid) if vb.oid.startswith(entry_oid + ".")]


def columns(stack, entry_oid):
    """{column: {index: varbind}} of one table walk."""
    table = {}
    for vb in table_rows(stack, entry_oid):
        column, _, index = vb.oid[len(entry_oid) + 1:].partition(".")
        table.setdefault(int(column), {})[index] = vb
    return table


def text(vb):
    """An octet string's text; the clients print an empty one as a bare \"\"."""
    return "" if vb.raw == '""' else vb.value


def model(stack, section):
    return stack.ctl("get", section)


def date_and_time(text):
    """The DateAndTime bytes of a release date, for the dates the model uses."""
    if not text:
        return bytes(8)
    date, _, clock = text.partition("T")
    year, month, day = (int(p) for p in date.split("-"))
    hour, minute, second = (int(p[:2]) for p in (clock or "00:00:00").split(":")[:3])
    return bytes([year >> 8, year & 0xFF, month, day, hour, minute, second, 0])


def live_worlds(stack):
    """(wid, world) of the model's user worlds that ps shows with a cartel."""
    worlds = [(int(wid), w) for wid, w in model(stack, "processes").items() if w]
    return sorted((wid, w) for wid, w in worlds if w["cid"] != 0)


# ---- the default model ------------------------------------------------------

@pytest.mark.sanitizer_smoke
def test_memory_scalars_are_the_host_figures_in_megabytes(stack):
    memory = model(stack, "memory")
    values = [vb for vb in stack.snmp.walk(MEMORY)]
    assert [vb.oid for vb in values] == [f"{MEMORY}.{n}.0" for n in (1, 2, 3, 4)]
    assert all(vb.type == "INTEGER" for vb in values)
    assert [vb.value for vb in values] == [
        memory["physical_kb"] // 1024, memory["free_kb"] // 1024,
        memory["reserved_kb"] // 1024, memory["available_kb"] // 1024]


def test_file_system_rows_follow_df(stack):
    table = columns(stack, FILESYS)
    filesystems = [fs for fs in model(stack, "filesystems").values() if fs]
    assert sorted(table[1], key=int) == [str(i) for i in range(len(filesystems))]
    for i, fs in enumerate(filesystems):
        row = {column: cells[str(i)] for column, cells in table.items()}
        description = f"{fs['filesystem']} on {fs['mount']}"
        size = fs["bytes"] // 1048576
        assert row[1].value == i
        assert (row[2].type, row[2].value) == ("STRING", description)
        assert row[3].value == size and row[4].value == fs["used"] // 1048576
        percent = -(-fs["used"] * 100 // fs["bytes"]) if fs["bytes"] else 0
        assert row[5].value == (percent if size else 0), description
        assert (row[6].value, row[7].value, row[8].value) == (-1, -1, 2)
        assert row[9].value == description
    tiny = next(i for i, fs in enumerate(filesystems) if fs["bytes"] < 1048576)
    assert table[3][str(tiny)].value == 0 and table[5][str(tiny)].value == 0


def test_hr_sw_run_rows_are_the_worlds_by_world_id(stack):
    table = columns(stack, HR_SW_RUN)
    worlds = live_worlds(stack)
    assert sorted(table[1], key=int) == [str(wid) for wid, _ in worlds]
    for wid, world in worlds:
        row = {column: cells[str(wid)] for column, cells in table.items()}
        assert row[1].value == wid
        assert row[2].value == world["name"].split()[0]
        assert (row[3].type, row[3].value) == ("OID", "0.0")
        assert row[4].value == world["command"].split(" ")[0]
        assert (row[6].value, row[7].value) == (4, 1)
    sh = next(wid for wid, w in worlds if w["command"] == "/bin/sh -c  sleep 5")
    assert (table[4][str(sh)].value, table[5][str(sh)].value) == ("/bin/sh", "-c")
    init = next(wid for wid, w in worlds if w["command"] == "/bin/init")
    assert text(table[5][str(init)]) == ""
    vpxa = next(wid for wid, w in worlds if w["name"] == "vpxa-worker")
    assert table[5][str(vpxa)].value == "++min=0,swapscope=system -D /etc/vmware/vpxa"


def test_sw_running_rows_are_numbered_in_ps_order(stack):
    table = columns(stack, SW_RUNNING)
    worlds = live_worlds(stack)
    assert sorted(table[1], key=int) == [str(i) for i in range(1, len(worlds) + 1)]
    for position, (wid, world) in enumerate(worlds, start=1):
        row = {column: cells[str(position)] for column, cells in table.items()}
        assert row[1].value == position
        assert row[2].value == world["name"].split()[0]
        assert row[14].value == str(wid)
        assert [row[c].value for c in (6, 7, 8, 9, 10, 12, 13, 15)] == [1, 2, 1, 1, 1, 2, 1, 1]
        assert all(text(row[c]) == "" for c in (3, 4, 5, 11))


def installed_components(stack):
    """The model's described bulletins as the agent lists them: by file name,
    without hidden files or paths that say "unstable"."""
    software = model(stack, "software")
    names = sorted(n for n in model(stack, "bulletins") if not n.startswith("."))
    return [software[n] for n in names if "unstable" not in n and n in software]


def maker(component):
    return component["vendor"] in ("ZQE", "Zenquill Enterprise")


def test_hr_sw_installed_rows_come_from_the_bulletins(stack):
    table = columns(stack, HR_SW_INSTALLED)
    components = installed_components(stack)
    assert sorted(table[1], key=int) == [str(i) for i in range(1, len(components) + 1)]
    by_name = {}
    for i, component in enumerate(components, start=1):
        row = {column: cells[str(i)] for column, cells in table.items()}
        assert row[2].value == component["name"].split()[0]
        assert (row[3].type, row[3].value) == ("OID", "0.0")
        assert row[5].value == date_and_time(component["release_date"])
        by_name[component["name"]] = row[4].value
    assert by_name["zogdComponent"] == 4 and by_name["qdxUtil"] == 4
    assert by_name["vlkDriver"] == 3 and by_name["zqmpx"] == 3 and by_name["mrkConfig"] == 4
    assert all(by_name[c["name"]] == 3 for c in components if not maker(c))
    assert not any("unstable" in c for c in by_name)
    zogd = next(i for i, c in enumerate(components, start=1) if c["name"] == "zogdComponent")
    assert table[5][str(zogd)].value == bytes([0x07, 0xE3, 0x0B, 0x05, 0x08, 0x1E, 0x0F, 0x00])


def test_sw_ver_rows_carry_kind_location_and_loaded_modules(stack):
    table = columns(stack, SW_VER)
    excluded = ("Cisco", "Micron", "dell", "Solarflare", "Broadcom-lsi-msg", "lenovo")
    components = [c for c in installed_components(stack)
                  if not any(part in c["name"] for part in excluded)]
    assert sorted(table[1], key=int) == [str(i) for i in range(1, len(components) + 1)]
    rows = {}
    for i, component in enumerate(components, start=1):
        row = {column: cells[str(i)] for column, cells in table.items()}
        assert row[4].value == component["name"]
        assert row[5].value == component["summary"]
        assert row[6].value == date_and_time(component["release_date"])
        assert row[8].value == row[9].value == component["version"]
        rows[component["name"]] = (row[2].value, row[3].value, row[7].value)
    vmkmod, lib64 = "/usr/lib/vmware/vmkmod", "/usr/lib64/vmware"
    assert rows["zogdComponent"] == (2, 3, "/opt")
    assert rows["qdxUtil"] == (2, 3, "/opt")
    assert rows["zqmpx"] == (2, 2, vmkmod)
    assert rows["vlkDriver"] == (2, 2, vmkmod)
    assert rows["mrkConfig"] == (2, 5, "/opt")
    assert rows["vsan-plugin"] == (3, 5, lib64)
    assert rows["libelxima-8.0"] == (3, 5, lib64)
    assert rows["ESXi"] == (3, 2, vmkmod)
    assert rows["vmw_ahci"] == (2, 2, vmkmod)  # another vendor's loaded module
    assert not any(name.startswith("Cisco") for name in rows)


@pytest.mark.parametrize("entry", [SW_RUNNING, SW_VER])
def test_a_direct_get_of_a_cell_answers_what_the_walk_shows(stack, entry):
    walked = table_rows(stack, entry)
    assert walked
    for vb in (walked[0], walked[len(walked) // 2], walked[-1]):
        got = stack.snmp.get(vb.oid)[0]
        assert (got.oid, got.type, got.raw) == (vb.oid, vb.type, vb.raw)


def test_columns_outside_a_table_are_no_such_object(stack):
    for table, column in ((FILESYS, 10), (HR_SW_RUN, 8), (SW_RUNNING, 16),
                          (HR_SW_INSTALLED, 6), (SW_VER, 10)):
        vb = stack.snmp.get(f"{table}.{column}.1")[0]
        assert vb.type in ("noSuchObject", "noSuchInstance"), table


# ---- cache time-out: the agent's clock moved on with libfaketime --------------

def start_agent_serving(host):
    """Starts the agent on a stack brought up without one and waits until the
    host tables answer (the session registers one table after another)."""
    since = host.events.mark()
    host.start_agent()
    host.wait_started(since)
    wait_tables_serve(host)


def wait_tables_serve(host):
    for table in (HR_SW_RUN, FILESYS):
        wait_for(lambda: table_rows(host, table), 60, interval=0.5, what=f"rows of {table}")


@pytest.fixture
def clocked_stack(clocked_stack_factory):
    """A stack whose agent runs on a clock the test can move forward."""
    return clocked_stack_factory(ready=wait_tables_serve)


def test_changes_on_the_host_show_after_the_cache_time_out(clocked_stack):
    host = clocked_stack
    before_runs = set(columns(host, HR_SW_RUN)[1])
    before_filesystems = len(columns(host, FILESYS)[1])
    before_positions = len(columns(host, SW_RUNNING)[1])

    host.ctl("set", "processes.2100001",
             json.dumps({"cid": 2100001, "name": "newworld", "command": "/bin/newworld -x"}))
    host.ctl("set", "filesystems.scratch", json.dumps(
        {"filesystem": "VMFS-6", "bytes": 1 << 30, "used": 1 << 29,
         "mount": "/vmfs/volumes/scratch"}))
    # Within the 120 s of the caches the host is not asked again.
    assert set(columns(host, HR_SW_RUN)[1]) == before_runs
    assert len(columns(host, FILESYS)[1]) == before_filesystems

    host.move_clock(125)
    runs = wait_for(lambda: (lambda t: t if "2100001" in t.get(1, {}) else None)(
        columns(host, HR_SW_RUN)), 30, what="the new world in hrSWRunTable")
    assert runs[2]["2100001"].value == "newworld" and runs[5]["2100001"].value == "-x"
    filesystems = columns(host, FILESYS)
    assert len(filesystems[1]) == before_filesystems + 1
    new = str(before_filesystems)
    assert filesystems[2][new].value == "VMFS-6 on /vmfs/volumes/scratch"
    assert (filesystems[3][new].value, filesystems[4][new].value,
            filesystems[5][new].value) == (1024, 512, 50)
    positions = columns(host, SW_RUNNING)
    assert len(positions[1]) == before_positions + 1
    assert positions[14][str(before_positions + 1)].value == "2100001"


# ---- edge models --------------------------------------------------------------

def test_edge_models(stack_factory):
    header_only = stack_factory(model="df-header-only.json")
    assert table_rows(header_only, FILESYS) == []
    assert table_rows(header_only, HR_SW_RUN)  # the rest serves as before

    zero_cid = stack_factory(model="ps-zero-cid.json")
    run_rows = columns(zero_cid, HR_SW_RUN)
    assert "2097152" not in run_rows[1] and "2097600" not in run_rows[1]
    assert len(columns(zero_cid, SW_RUNNING)[1]) == len(run_rows[1])

    no_date = stack_factory(model="no-release-date.json")
    components = installed_components(no_date)
    table = columns(no_date, HR_SW_INSTALLED)
    dates = {c["name"]: table[5][str(i)].value for i, c in enumerate(components, start=1)}
    assert dates["zogdComponent"] == bytes(8)
    assert dates["VMware-VM-Tools"] == bytes([0x07, 0xE5, 11, 26, 0, 0, 0, 0])


# ---- faults of the host commands ------------------------------------------------

def replace_command(host, name, script):
    path = Path(host.host_path(f"/bin/{name}"))
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)


def refused_layouts(host):
    return [e.text for e in host.syslog() if e.pid == host.agent_pid() and "printed a layout" in e.text]


def test_broken_host_commands_give_empty_tables_and_the_agent_serves_on(stack_factory):
    host = stack_factory()
    # Layouts the parsers do not read: refused, each with one log line.
    replace_command(host, "ps", 'echo "  PID TTY          TIME CMD"\necho "    1 ?        00:00:01 init"\n')
    replace_command(host, "df", 'echo "Filesystem      Size  Used Avail Use% Mounted on"\n'
                                'echo "VMFS-6          1.8T  493G  1.3T  26% /vmfs/volumes/ds1"\n')
    (Path(host.host_path("/sbin/localcli"))).write_text("#!/bin/sh\nexit 127\n")

    assert table_rows(host, HR_SW_RUN) == []
    assert table_rows(host, SW_RUNNING) == []
    assert table_rows(host, FILESYS) == []
    assert sorted(refused_layouts(host)) == [
        'tvxHost: "df" printed a layout the agent does not read; its table stays empty.',
        'tvxHost: "ps -cCu" printed a layout the agent does not read; its table stays empty.',
    ]
    sw_ver = columns(host, SW_VER)
    assert sw_ver[1]  # the bulletins still give rows, only no module is marked
    names = {vb.value: index for index, vb in sw_ver[4].items()}
    assert sw_ver[2][names["vmw_ahci"]].value == 3
    assert host.snmp.get_value(f"{HOST}.2.2.1.0") == "VMware ESXi"


def test_a_fifo_among_the_bulletins_is_passed_over(stack_factory):
    host = stack_factory(agent=False)
    bulletins = Path(host.host_path("/var/db/esximg/bulletins"))
    # Sorted first, so it would be the first file read; nobody ever writes it.
    os.mkfifo(bulletins / "0-stuck-pipe.xml")
    start_agent_serving(host)
    components = installed_components(host)
    assert len(columns(host, HR_SW_INSTALLED)[1]) == len(components)


def test_overlong_host_fields_are_cut(stack_factory):
    host = stack_factory(agent=False)
    long_command = "/bin/" + "p" * 200 + " " + "a" * 300
    host.ctl("set", "processes.2100002",
             json.dumps({"cid": 2100002, "name": "n" * 38, "command": long_command}))
    host.ctl("set", "filesystems.long", json.dumps(
        {"filesystem": "VMFS-6", "bytes": 1 << 30, "used": 0, "mount": "/" + "m" * 2000}))
    start_agent_serving(host)
    runs = columns(host, HR_SW_RUN)
    assert runs[4]["2100002"].value == ("/bin/" + "p" * 200)[:127]
    assert runs[5]["2100002"].value == "a" * 127
    descriptions = [vb.value for vb in columns(host, FILESYS)[2].values()]
    long_one = next(d for d in descriptions if "/mmm" in d)
    assert len(long_one) == 254 and long_one.startswith("VMFS-6 on /mmm")


# ---- the recipe's trap path, with a table of the test build only -------------

RECIPE_TABLE = f"1.3.6.1.4.1.{ENTERPRISE}.99.1.1"
RECIPE_TRAP = f"1.3.6.1.4.1.{ENTERPRISE}.0.99001"
TRAP_FLAGS = f"1.3.6.1.4.1.{ENTERPRISE}.11.2.11.1.0"


def recipe_subagent():
    """The test build's sub-agent beside the agent binary, if it was built."""
    path = Path(agent_path()).parent / "tests" / "unit" / "common" / "zog_recipe_subagent"
    return path if path.exists() else None


def test_a_changed_row_state_sends_one_trap_through_the_master(stack_factory):
    binary = recipe_subagent()
    if binary is None:
        pytest.skip("zog_recipe_subagent is not built beside the agent")
    # Its trap belongs to the test build, not to the agent's MIBs.
    host = stack_factory(agent=False, serves_our_mibs=False)
    rows = Path(host.host_path("/tmp/zogrecipe-rows"))
    rows.write_text("1 2\n2 2\n")
    since = host.events.mark()
    with open(host.dir / "recipe-subagent.log", "wb") as log:
        subagent = subprocess.Popen(
            [str(binary)], env=host.agent_environment(), stdout=log, stderr=log,
            cwd=host.dir, start_new_session=True)
    try:
        host.wait_registered(since)
        host.wait_serving(f"{RECIPE_TABLE}.2.2")

        def recipe_traps():
            return [n for n in host.traps() if n.trap_oid == RECIPE_TRAP]

        rows.write_text("1 2\n2 4\n")
        trap = wait_for(recipe_traps, 30, what="the recipe's trap at snmptrapd")[0]
        names = [vb.oid for vb in trap.varbinds]
        assert names.index("1.3.6.1.2.1.1.5.0") < names.index(TRAP_FLAGS) < \
            names.index(f"{RECIPE_TABLE}.1.2") < names.index(f"{RECIPE_TABLE}.2.2")
        assert trap.value("1.3.6.1.2.1.1.5.0") == model(host, "host")["hostname"]
        assert trap.value(TRAP_FLAGS) == 4 * 4
        assert trap.value(f"{RECIPE_TABLE}.1.2") == 2
        assert trap.value(f"{RECIPE_TABLE}.2.2") == 4
        assert host.snmp.get_value(f"{RECIPE_TABLE}.2.2") == 4

        # The same state at the following loads (one a second): no trap.
        time.sleep(4)
        assert len(recipe_traps()) == 1
    finally:
        subagent.terminate()
        subagent.wait(60)
