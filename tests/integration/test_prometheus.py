"""The snmp_exporter configurations of prometheus/ against the stack: Debian
12's prometheus-snmp-exporter (0.21) with snmp.yml and Debian 13's (0.28)
with snmp-0.23.yml scrape the agent through snmpd, what people chart
(adapter links and conditions by name, group conditions, file-system sizes,
worlds, 64-bit interface counters) carries the host's values, readings the
agent cannot take give no sample, and the alerting rules, run by promtool
on series of real scrapes, fire for what is wrong and nothing else."""
import json
import re
import socket
import subprocess
import time
import urllib.request
from dataclasses import dataclass
from pathlib import Path

import pytest
import yaml

from zogtest import ENTERPRISE, REPO, SnmpError, wait_for
from zogtest.stack import MODELS

PROMETHEUS = REPO / "prometheus"
ALERTS = PROMETHEUS / "zoghelper-alerts.yml"
STATES = {1: "other", 2: "ok", 3: "degraded", 4: "failed"}
PLACEHOLDER = re.compile(r"(Column|Reserved|Scalar)\d+$")
NOT_AVAILABLE = 4294967295

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
NICS = MODEL["network"]["nics"]
DEVICES = MODEL["storage"]["devices"]


@dataclass(frozen=True)
class ExporterVersion:
    name: str
    configuration: Path
    separate_auths: bool   # 0.23 and later: a scrape names its auth

    def binary(self):
        if not self.separate_auths:
            return Path("/usr/bin/prometheus-snmp-exporter")
        done = subprocess.run([str(REPO / "tools" / "gen-snmp-exporter"), "--newer-exporter"],
                              capture_output=True, text=True, check=True)
        return Path(done.stdout.strip().splitlines()[-1]) / "prometheus-snmp-exporter"

    def module(self):
        config = yaml.safe_load(self.configuration.read_text())
        return (config["modules"] if self.separate_auths else config)["zoghelper"]


VERSIONS = [ExporterVersion("0.21", PROMETHEUS / "snmp.yml", False),
            ExporterVersion("0.28", PROMETHEUS / "snmp-0.23.yml", True)]
by_version = pytest.mark.parametrize("version", VERSIONS, ids=[v.name for v in VERSIONS])


# ---- the generated configurations as files --------------------------------------

@by_version
def test_every_enumeration_is_named_and_no_index_or_placeholder_is_a_metric(version):
    metrics = version.module()["metrics"]
    unnamed = [m["name"] for m in metrics
               if m.get("enum_values") and not m["type"].startswith("EnumAs")]
    assert unnamed == []
    assert [m["name"] for m in metrics if PLACEHOLDER.search(m["name"])] == []
    indexes = [m["name"] for m in metrics
               if m["name"] in {i["labelname"] for i in m.get("indexes", [])}]
    assert indexes == []
    assert "tvxHoGenericTrapData" not in {m["name"] for m in metrics}


def test_both_configurations_export_the_same_metrics():
    old, new = (v.module() for v in VERSIONS)
    assert [m["name"] for m in old["metrics"]] == [m["name"] for m in new["metrics"]]
    assert (old["auth"]["community"], new.get("auth")) == ("public", None)
    auths = yaml.safe_load(VERSIONS[1].configuration.read_text())["auths"]
    assert auths["zoghelper"]["community"] == "public"


READINGS = {
    "wear": (["tvxSasPhyDrvPowerOnHours", "tvxSasPhyDrvSsdWearUsed",
              "tvxSasPhyDrvSsdRemainingHours", "tvxIdeAtaDiskPowerOnHours",
              "tvxIdeAtaDiskSsdPercentUsed", "tvxIdeAtaDiskSsdRemainingHours"],
             {NOT_AVAILABLE}, [0, 1, 97, 9700, 1999999999, 4294967294]),
    "temperature": (["tvxSasPhyDrvCurrentTemperature", "tvxSasPhyDrvThresholdTemperature",
                     "tvxIdeAtaDiskCurrentTemperature", "tvxSePcieDiskTemperature",
                     "tvxSePcieDiskTemperatureThreshold"],
                    {0}, [1, 27, 70, 100, -5]),
}


@by_version
@pytest.mark.parametrize("kind", READINGS)
def test_a_reading_not_available_gives_no_sample(version, kind):
    """As the exporter applies a metric's expressions: the first that matches
    the whole decimal text gives the value; none matching gives no sample."""
    names, sentinels, readings = READINGS[kind]
    metrics = {m["name"]: m for m in version.module()["metrics"]}
    for name in names:
        extracts = metrics[name]["regex_extracts"]
        assert list(extracts) == [""], name   # the sample keeps the metric's name
        expressions = [re.compile(e["regex"]) for e in extracts[""]]
        kept = [v for v in [*sentinels, *readings]
                if any(e.fullmatch(str(v)) for e in expressions)]
        assert kept == readings, name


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
    """prometheus-snmp-exporter of one version on a loopback port, with the
    module's community set to the stack's own."""

    def __init__(self, stack, directory, version):
        self.version = version
        config = directory / f"snmp-{version.name}.yml"
        config.write_text(version.configuration.read_text().replace(
            "community: public", f"community: {stack.env['SNMP_COMMUNITY']}"))
        self.target = stack.env["SNMP_AGENT"].removeprefix("udp:")
        self.log_path = directory / f"exporter-{version.name}.log"
        self.log = open(self.log_path, "wb")
        binary = version.binary()
        for _ in range(5):
            self.port = free_loopback_port()
            self.proc = subprocess.Popen(
                [str(binary), f"--config.file={config}",
                 f"--web.listen-address=127.0.0.1:{self.port}"],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
            if self._wait_listening():
                return
            self.stop()
        raise RuntimeError(f"the exporter did not start (log: {self.log_path})")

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
        auth = "&auth=zoghelper" if self.version.separate_auths else ""
        url = f"http://127.0.0.1:{self.port}/snmp?module=zoghelper{auth}&target={self.target}"
        with urllib.request.urlopen(url, timeout=120) as reply:
            assert reply.status == 200
            return Scrape(parse_exposition(reply.read().decode("utf-8")))

    def complaints(self):
        """The exporter's warning and error lines (0.21 and 0.28 spell the level
        differently)."""
        self.log.flush()
        return [line for line in self.log_path.read_text(errors="replace").splitlines()
                if re.search(r"level=(warn|error)", line, re.I)]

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

    def start(stack, version=VERSIONS[0]):
        exporter = Exporter(stack, tmp_path, version)
        started.append(exporter)
        return exporter

    yield start
    for exporter in started:
        exporter.stop()


# ---- alerting rules on series of a real scrape ------------------------------------

INSTANCE = "mp1.example"


def series_text(name, labels):
    quoted = ",".join(f'{k}="{json.dumps(v)[1:-1]}"' for k, v in sorted(labels.items()))
    return f"{name}{{{quoted}}}"


def number(value):
    return str(int(value)) if float(value).is_integer() else repr(value)


def rule_test_series(scrape):
    """The scrape as Prometheus keeps it (job and instance added, up 1), its
    values held for 20 minutes of one-minute samples; no scrape (None): the
    target did not answer at all, up 0."""
    target = {"job": "zoghelper", "instance": INSTANCE}
    samples = [("up", {}, 1.0 if scrape else 0.0), *(scrape.samples if scrape else [])]
    return [{"series": series_text(name, {**labels, **target}),
             "values": " ".join([number(value)] * 21)} for name, labels, value in samples]


RULES = {r["alert"]: r for g in yaml.safe_load(ALERTS.read_text())["groups"]
         for r in g["rules"]}


def expected_alerts(alertname, firing_labels):
    """promtool's expectation: each alert's labels (the series' own, the job's,
    the rule's) and its summary as the rule's template renders them."""
    rule, alerts = RULES[alertname], []
    for labels in firing_labels:
        labels = {**labels, "job": "zoghelper", "instance": INSTANCE, **rule["labels"]}
        summary = re.sub(r"\{\{ \$labels\.(\w+) \}\}", lambda m: labels.get(m.group(1), ""),
                         rule["annotations"]["summary"])
        alerts.append({"exp_labels": labels, "exp_annotations": {"summary": summary}})
    return {"alertname": alertname, "exp_alerts": alerts}


def check_alerts(tmp_path, scrape, firing):
    """promtool test rules over the scrape's series at 70 minutes (past every
    rule's "for"): exactly the alerts in `firing` ({alertname: [labels]}),
    every other alert of the file silent."""
    assert set(firing) <= set(RULES)
    test = {"rule_files": [str(ALERTS)], "evaluation_interval": "1m",
            "tests": [{"interval": "4m", "input_series": rule_test_series(scrape),
                       "alert_rule_test": [{"eval_time": "70m",
                                            **expected_alerts(name, firing.get(name, []))}
                                           for name in RULES]}]}
    path = tmp_path / f"rules-test-{len(list(tmp_path.glob('rules-test-*')))}.yml"
    path.write_text(yaml.safe_dump(test, sort_keys=False))
    done = subprocess.run(["promtool", "test", "rules", str(path)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stdout[-6000:] + done.stderr[-3000:]


def test_the_alerting_rules_pass_promtools_check():
    done = subprocess.run(["promtool", "check", "rules", str(ALERTS)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr


# ---- a scrape of the default host ----------------------------------------------

def adapter_labels(name):
    return {"tvxNicIfLogMapName": name,
            "tvxNicIfPhysAdapterMACAddress": NICS[name]["mac"].upper()}


def expected_link(name):
    # A port that was never up is "other"; every other port of the model is up.
    return "ok" if NICS[name].get("link", "up") == "up" else "other"


def disk_name(handle):
    return f"/vmfs/devices/disks/{DEVICES[handle]['id']}"


@pytest.fixture(scope="module")
def scrapes(stack):
    """One scrape of the default host by each exporter version, with what each
    exporter logged while it ran; the exporters are stopped afterwards."""
    taken = {}
    directory = Path(stack.dir) / "exporters"
    directory.mkdir(exist_ok=True)
    for version in VERSIONS:
        exporter = Exporter(stack, directory, version)
        try:
            taken[version.name] = (exporter.scrape(), exporter.complaints())
        finally:
            exporter.stop()
    return taken


@by_version
def test_a_scrape_carries_the_hosts_values_by_name(scrapes, version):
    scrape, complaints = scrapes[version.name]
    assert complaints == []
    assert scrape.values("snmp_scrape_pdus_returned")[0] > 0
    assert [l for _, l, _ in scrape.samples if any("\0" in v for v in l.values())] == []

    for name in NICS:
        labels = adapter_labels(name)
        up = expected_link(name) == "ok"
        assert scrape.state("tvxNicIfPhysAdapterState", **labels) == expected_link(name), name
        assert scrape.state("tvxNicIfPhysAdapterCondition", **labels) == expected_link(name), name
        assert scrape.value("tvxNicIfPhysAdapterSpeedMbps", **labels) == \
            (NICS[name]["speed"] if up else 0), name
        assert scrape.state("ifOperStatus", tvxNicIfLogMapName=name) == ("up" if up else "down")
        # ifXTable: the speed in Mbit/s and the 64-bit counters.
        assert scrape.value("ifHighSpeed", tvxNicIfLogMapName=name) == \
            (NICS[name]["speed"] if up else 0), name
        assert scrape.value("ifHCInOctets", tvxNicIfLogMapName=name) == \
            NICS[name].get("stats", {}).get("rx_bytes", 0), name
    assert scrape.values("ifInOctets") == scrape.values("ifSpeed") == []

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
            assert scrape.state("tvxSasPhyDrvCondition", tvxSasPhyDrvOsName=disk_name(handle),
                                tvxSasHbaPciAddress=address) == "ok", handle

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


def row_labels(scrape, state_set, name_label, handle):
    """The labels of a disk's rows (those of its state set's current state
    without the state), found by its ESXi name."""
    found = [{k: v for k, v in l.items() if k != state_set}
             for n, l, v in scrape.samples
             if n == state_set and v == 1 and l.get(name_label) == disk_name(handle)]
    assert len(found) == 1, (handle, found)
    return found[0]


def sas_drive_labels(scrape, handle):
    return row_labels(scrape, "tvxSasPhyDrvCondition", "tvxSasPhyDrvOsName", handle)


def ide_disk_labels(scrape, handle):
    return row_labels(scrape, "tvxIdeAtaDiskCondition", "tvxIdeAtaDiskOsName", handle)


@by_version
def test_only_worn_ssds_fire_on_a_healthy_host(scrapes, version, tmp_path):
    """The default host: an SSD on the SAS controller past 90 per cent of its
    endurance, the SATA controller's SSD well below it, hard disks whose wear
    reads "not available" beside them; nothing else is wrong."""
    scrape, _ = scrapes[version.name]
    hard_disks = [h for h in ("sas-nl", "cage-hdd-1") if not DEVICES[h]["is_ssd"]]
    assert len(hard_disks) == 2
    for handle in hard_disks:
        assert scrape.values("tvxSasPhyDrvSsdWearUsed", **sas_drive_labels(scrape, handle)) == []
    worn = "sas-ssd-2"
    assert DEVICES[worn]["ata"]["wear_log"]["used"] > 9000
    assert DEVICES[worn]["ata"]["percentage_used"] > 90
    assert scrape.values("tvxIdeAtaDiskSsdPercentUsed", **ide_disk_labels(scrape, "sata-ssd")) \
        == [DEVICES["sata-ssd"]["ata"]["percentage_used"]]
    check_alerts(tmp_path, scrape, {"ZoghelperSsdWearHigh": [sas_drive_labels(scrape, worn)]})


# ---- a host going wrong, then an agent gone --------------------------------------

E = f"1.3.6.1.4.1.{ENTERPRISE}"
PHYS_CONDITION = f"{E}.18.2.3.1.1.12"
NIC_CONDITION = f"{E}.18.1.3.0"
DRIVE_STATUS = f"{E}.5.5.2.1.1.5"
HEALTH_ARRAY = f"{E}.11.2.10.7.0"
TRAP_LOST = f"{E}.0.18012"
TRAP_DRIVE_STATUS = f"{E}.0.5022"
LINK_CHECK, DRIVE_CHECK, TABLE_CACHE = 30, 120, 60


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


def traps_of(host, since, trap_oid):
    return [t for t in host.traps()[since:] if t.trap_oid == trap_oid]


def test_a_failing_host_fires_its_alerts_and_a_silent_agent_fires_one(
        clocked_stack_factory, exporter_for, tmp_path):
    """A link lost, a SAS drive predicting its failure and another pulled; the
    next scrape's states and the alerts on them; then the agent stopped: the
    master still answers, without the agent's objects."""
    host = clocked_stack_factory(ready=lambda h: h.wait_serving(HEALTH_ARRAY))
    exporter = exporter_for(host, VERSIONS[1])
    healthy = exporter.scrape()
    name = next(n for n in sorted(NICS) if expected_link(n) == "ok")
    index = next(l["ifIndex"] for l in healthy.labels("ifOperStatus")
                 if l["tvxNicIfLogMapName"] == name)
    failing, pulled = "sas-nl", "sas-ssd-4"
    failing_labels, pulled_labels = (sas_drive_labels(healthy, h) for h in (failing, pulled))

    since = len(host.traps())
    host.ctl("link", name, "down")
    host.ctl("sas-predict", failing, "fail")
    host.ctl("sas-drive", pulled, "pull")
    host.move_clock(DRIVE_CHECK + 1)   # past the link and drive checks
    wait_for(lambda: keep_loop_turning(host, lambda: traps_of(host, since, TRAP_LOST) and
                                       len(traps_of(host, since, TRAP_DRIVE_STATUS)) == 2),
             90, interval=0.3, what="the link-lost trap and both drive traps")
    host.move_clock(TABLE_CACHE + 1)   # the next request refills the tables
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
    assert scrape.state("tvxSasPhyDrvStatus", **failing_labels) == "predictiveFailure"
    assert scrape.state("tvxSasPhyDrvStatus", **pulled_labels) == "missingWasOk"
    assert exporter.complaints() == []

    link = next(l for n, l, v in scrape.samples
                if n == "ifOperStatus" and v == 1 and l["ifIndex"] == index)
    check_alerts(tmp_path, scrape, {
        "ZoghelperLinkDown": [link],
        "ZoghelperDiskFailing": [{**failing_labels, "tvxSasPhyDrvStatus": "predictiveFailure"}],
        "ZoghelperDiskMissing": [{**pulled_labels, "tvxSasPhyDrvStatus": "missingWasOk"}],
        "ZoghelperSsdWearHigh": [sas_drive_labels(healthy, "sas-ssd-2")],
        "ZoghelperGroupConditionNotOk": [{"group": "Nic"}, {"group": "Scsi"}],
        "ZoghelperHealthArrayDegraded": [{"subsystem": "Network"}, {"subsystem": "Sas"}],
    })

    host.stop_agents()
    silent = exporter.scrape()
    assert silent.values("tvxHoMibCondition") == []
    check_alerts(tmp_path, silent, {"ZoghelperAgentUnreachable": [{}]})
    check_alerts(tmp_path, None, {"ZoghelperAgentUnreachable": [{}]})
