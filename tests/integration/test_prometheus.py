"""The snmp_exporter module of prometheus/ against the stack: Debian's
prometheus-snmp-exporter scrapes the agent through snmpd, and what people
chart (adapter links and conditions by name, group conditions, file-system
sizes, worlds) carries the host's values and follows a link going down."""
import json
import re
import socket
import subprocess
import time
import urllib.request

import pytest
import yaml

from zogtest import ENTERPRISE, REPO, SnmpError, wait_for
from zogtest.stack import MODELS

EXPORTER = "/usr/bin/prometheus-snmp-exporter"
SNMP_YML = REPO / "prometheus" / "snmp.yml"
STATES = {1: "other", 2: "ok", 3: "degraded", 4: "failed"}
PLACEHOLDER = re.compile(r"(Column|Reserved|Scalar)\d+$")

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
NICS = MODEL["network"]["nics"]


# ---- the generated module as a file ------------------------------------------

def module_metrics():
    return yaml.safe_load(SNMP_YML.read_text())["zoghelper"]["metrics"]


def test_every_enumeration_is_exported_by_name_and_no_placeholder_is_a_metric():
    metrics = module_metrics()
    unnamed = [m["name"] for m in metrics
               if m.get("enum_values") and not m["type"].startswith("EnumAs")]
    assert unnamed == []
    assert [m["name"] for m in metrics if PLACEHOLDER.search(m["name"])] == []


# ---- the exporter --------------------------------------------------------------

_SAMPLE = re.compile(r'^([A-Za-z_:][\w:]*)(?:\{(.*)\})? (\S+)$')
_LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)",?')


def parse_exposition(text):
    """[(name, {label: value}, float)] of Prometheus' text format."""
    samples = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = _SAMPLE.match(line)
        assert m, f"not a sample line: {line!r}"
        labels = {k: re.sub(r"\\(.)", lambda e: {"n": "\n"}.get(e.group(1), e.group(1)), v)
                  for k, v in _LABEL.findall(m.group(2) or "")}
        samples.append((m.group(1), labels, float(m.group(3))))
    return samples


class Exporter:
    """prometheus-snmp-exporter on a loopback port, with the module's
    community set to the stack's own."""

    def __init__(self, stack, directory):
        config = directory / "snmp.yml"
        config.write_text(SNMP_YML.read_text().replace(
            "community: public", f"community: {stack.env['SNMP_COMMUNITY']}"))
        self.target = stack.env["SNMP_AGENT"].removeprefix("udp:")
        self.log = open(directory / "exporter.log", "wb")
        for _ in range(5):
            self.port = free_loopback_port()
            self.proc = subprocess.Popen(
                [EXPORTER, f"--config.file={config}",
                 f"--web.listen-address=127.0.0.1:{self.port}"],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
            if self._wait_listening():
                return
            self.stop()
        raise RuntimeError(f"the exporter did not start (log: {directory / 'exporter.log'})")

    def _wait_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.1)
        return False

    def scrape(self):
        url = f"http://127.0.0.1:{self.port}/snmp?module=zoghelper&target={self.target}"
        with urllib.request.urlopen(url, timeout=120) as reply:
            return Scrape(parse_exposition(reply.read().decode("utf-8")))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def free_loopback_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Scrape:
    def __init__(self, samples):
        self.samples = samples

    def values(self, name, **labels):
        return [v for n, l, v in self.samples
                if n == name and all(l.get(k) == x for k, x in labels.items())]

    def value(self, name, **labels):
        found = self.values(name, **labels)
        assert len(found) == 1, f"{name} {labels}: {found}"
        return found[0]

    def state(self, name, **labels):
        """The current state of a state-set metric (the series at 1)."""
        current = [l[name] for n, l, v in self.samples if n == name and v == 1
                   and all(l.get(k) == x for k, x in labels.items())]
        assert len(current) == 1, f"{name} {labels}: {current}"
        return current[0]

    def labels(self, name):
        return [l for n, l, _ in self.samples if n == name]


@pytest.fixture
def exporter_for(tmp_path):
    started = []

    def start(stack):
        exporter = Exporter(stack, tmp_path)
        started.append(exporter)
        return exporter

    yield start
    for exporter in started:
        exporter.stop()


# ---- a scrape of the default host ----------------------------------------------

def adapter_labels(name):
    return {"tvxNicIfLogMapName": name,
            "tvxNicIfPhysAdapterMACAddress": NICS[name]["mac"].upper()}


def expected_link(name):
    # A port that was never up is "other"; every other port of the model is up.
    return "ok" if NICS[name].get("link", "up") == "up" else "other"


def test_a_scrape_carries_the_hosts_values_by_name(stack, exporter_for):
    scrape = exporter_for(stack).scrape()
    assert scrape.values("snmp_scrape_pdus_returned")[0] > 0

    for name in NICS:
        labels = adapter_labels(name)
        assert scrape.state("tvxNicIfPhysAdapterState", **labels) == expected_link(name), name
        assert scrape.state("tvxNicIfPhysAdapterCondition", **labels) == expected_link(name), name
        assert scrape.value("tvxNicIfPhysAdapterSpeedMbps", **labels) == \
            (NICS[name]["speed"] if expected_link(name) == "ok" else 0), name
        assert scrape.state("ifOperStatus", tvxNicIfLogMapName=name) == \
            ("up" if expected_link(name) == "ok" else "down"), name

    assert scrape.state("tvxNicMibCondition") == "ok"
    assert scrape.state("tvxHoMibCondition") == "ok"
    assert scrape.value("tvxHostMibHealthStatusArrayNetwork") == 2
    assert scrape.value("tvxHostMibStatusArrayNicCondition") == 2
    assert scrape.value("tvxHostMibStatusArrayHostOsCondition") == 2
    assert scrape.value("tvxHostMibHealthStatusArraySas") == 2
    assert scrape.value("tvxHostMibStatusArrayScsiCondition") == 2
    # SAS drives outside RAID sets by their ESXi names, with their controller's PCI address.
    for controller in MODEL["sas"]["controllers"].values():
        in_sets = {h for raid_set in (controller.get("raid") or {}).get("sets", [])
                   for h in raid_set["members"] + raid_set["spares"]}
        address = MODEL["pci"]["devices"][controller["pci"]]["address"]
        for handle in set(controller["drives"]) - in_sets:
            name = f"/vmfs/devices/disks/{MODEL['storage']['devices'][handle]['id']}"
            assert scrape.state("tvxSasPhyDrvCondition", tvxSasPhyDrvOsName=name,
                                tvxSasHbaPciAddress=address) == "ok", name

    for fs in filter(None, MODEL["filesystems"].values()):
        description = f"{fs['filesystem']} on {fs['mount']}"
        assert scrape.value("tvxHoFileSysSpaceTotal", tvxHoFileSysDesc=description) == \
            fs["bytes"] // 2**20, description
        assert scrape.value("tvxHoFileSysSpaceUsed", tvxHoFileSysDesc=description) == \
            fs["used"] // 2**20, description

    # A world's name is the first word of ps' "World Name" column.
    worlds = {(l["tvxHoSwRunningName"], l["tvxHoSwRunningWorldId"])
              for l in scrape.labels("tvxHoSwRunningWorldId")}
    assert worlds == {(p["name"].split()[0], wid) for wid, p in MODEL["processes"].items() if p}


# ---- a link going down ---------------------------------------------------------

E = f"1.3.6.1.4.1.{ENTERPRISE}"
PHYS_CONDITION = f"{E}.18.2.3.1.1.12"
NIC_CONDITION = f"{E}.18.1.3.0"
HEALTH_ARRAY = f"{E}.11.2.10.7.0"
TRAP_LOST = f"{E}.0.18012"


def answered(request):
    """None while the agent is busy refilling a table (the master answers genError)."""
    try:
        return request()
    except SnmpError:
        return None


def keep_loop_turning(host, done):
    """`done()`, after one request to the agent: each request turns its main
    loop one step, so the periodic checks come round."""
    result = done()
    if not result:
        answered(lambda: host.snmp.get(NIC_CONDITION, retries=0))
    return result


def test_a_link_taken_down_shows_in_the_next_scrape(clocked_stack_factory, exporter_for):
    host = clocked_stack_factory(ready=lambda h: h.wait_serving(HEALTH_ARRAY))
    exporter = exporter_for(host)
    name = next(n for n in sorted(NICS) if expected_link(n) == "ok")
    index = next(l["tvxNicIfPhysAdapterIndex"]
                 for l in exporter.scrape().labels("tvxNicIfPhysAdapterIndex")
                 if l["tvxNicIfLogMapName"] == name)

    since = len(host.traps())
    host.ctl("link", name, "down")
    host.move_clock(31)   # past the 30 s link check
    wait_for(lambda: keep_loop_turning(
        host, lambda: [t for t in host.traps()[since:] if t.trap_oid == TRAP_LOST]),
        60, interval=0.3, what=f"the link-lost trap for {name}")
    host.move_clock(61)   # past the tables' 60 s cache: the next request refills them
    wait_for(lambda: answered(lambda: host.snmp.get_value(f"{PHYS_CONDITION}.{index}",
                                                          retries=0)) == 4,
             30, interval=0.3, what=f"{name} failed in the adapter table")

    scrape = exporter.scrape()
    labels = adapter_labels(name)
    assert scrape.state("tvxNicIfPhysAdapterState", **labels) == "failed"
    assert scrape.state("tvxNicIfPhysAdapterCondition", **labels) == "failed"
    assert scrape.state("ifOperStatus", tvxNicIfLogMapName=name) == "down"
    assert scrape.state("tvxNicMibCondition") == "failed"
    assert scrape.value("tvxHostMibHealthStatusArrayNetwork") == 4
    others = [n for n in NICS if n != name and expected_link(n) == "ok"]
    assert {scrape.state("tvxNicIfPhysAdapterState", **adapter_labels(n)) for n in others} == \
        {"ok"}
