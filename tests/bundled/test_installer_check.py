"""The installer's checks of the VIB and the offline bundle of
tools/make-vib, made here since ESXi is not at hand, read without the
tool's code: the ar archive as binutils writes it, the descriptor's
elements in the shape of community VIBs that ESXi 8 installs, every
checksum recomputed, the size, the file list against the payload as
busybox's tar unpacks it, the payload's paths against the community-level
extensibility rules (community_paths.txt beside this file, with its
source), the bundle as a depot of the same VIB; then the package's life on
a virtual host: unpacked, started by the installer's calls to its service
script under busybox until the daemon answers a walk, upgraded, removed."""
import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import zipfile
from pathlib import Path
from xml.etree import ElementTree as ET

import pytest

from zogtest import ENTERPRISE, Stack
from zogtest.service import BUSYBOX, ServiceScript, host_applets

REPO = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("ZOG_BUNDLED_BUILD", REPO / "build-bundled"))
# The descriptor's elements, in order, as the community VIBs that install
# on ESXi 8 carry them (w2c/letsencrypt-esxi build/create_vib.sh,
# rgc2000/NutClient-ESXi data/descriptor.xml.template).
COMMUNITY_SHAPE = ["type", "name", "version", "vendor", "summary", "description",
                   "release-date", "urls", "relationships", "software-tags", "system-requires",
                   "file-list", "acceptance-level", "live-install-allowed",
                   "live-remove-allowed", "cimom-restart", "stateless-ready", "overlay",
                   "payloads"]
RELATIONSHIPS = ["depends", "conflicts", "replaces", "provides", "compatibleWith"]
# The checksums of a payload: ESXi 8 refuses a VIB without the SHA-256 of
# the unpacked payload (lamw/ghettoVCB #275, w2c/letsencrypt-esxi #6).
CHECKSUMS = {
    ("sha-256", "gunzip"): lambda tgz: hashlib.sha256(gzip.decompress(tgz)).hexdigest(),
    ("sha-256", None): lambda tgz: hashlib.sha256(tgz).hexdigest(),
    ("sha-1", "gunzip"): lambda tgz: hashlib.sha1(gzip.decompress(tgz)).hexdigest(),
}
MODES = {
    "opt/zoghelpr/bin/zoghelper": 0o755,
    "etc/init.d/zoghelper": 0o755,
    "etc/snmp/zoghelper.conf": 0o1600,   # sticky: configuration the host keeps
}
# Files outside the community-level folders, and why they cannot move: the
# install needs -f for them (the README says so).
OUTSIDE_THE_RULES = {
    "etc/init.d/zoghelper": "the host starts services at boot from /etc/init.d",
    "etc/snmp/zoghelper.conf": "the host keeps changed files over reboots only under /etc",
}


def community_folders():
    lines = (Path(__file__).with_name("community_paths.txt")).read_text().splitlines()
    return [line for line in lines if line and not line.startswith("#")]


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    if not (BUILD_DIR / "CMakeCache.txt").exists():
        pytest.fail(f"no bundled build in {BUILD_DIR} (tools/test-bundled makes it)")
    out = tmp_path_factory.mktemp("packages")
    made = subprocess.run([str(REPO / "tools" / "make-vib"), "--build", str(BUILD_DIR),
                           "--out", str(out)], capture_output=True, text=True, check=True)
    vib, bundle = (Path(line) for line in made.stdout.split())
    return vib, bundle


def read_ar(data):
    """[(header fields, data)] of an ar archive, read as strictly as a
    reader that knows only the common format: the magic, 60-byte headers
    ending in "`\\n", decimal sizes, members padded to an even length."""
    assert data.startswith(b"!<arch>\n")
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60].decode("ascii")
        assert len(header) == 60 and header.endswith("`\n"), header
        fields = {"name": header[0:16], "time": header[16:28], "owner": header[28:34],
                  "group": header[34:40], "mode": header[40:48], "size": header[48:58]}
        size = int(fields["size"])
        members.append((fields, data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    assert at == len(data)
    return members


@pytest.fixture(scope="module")
def members(packages):
    return read_ar(packages[0].read_bytes())


@pytest.fixture(scope="module")
def descriptor(members):
    return ET.fromstring(members[0][1])


@pytest.fixture(scope="module")
def payload(members):
    return members[2][1]


def test_the_vib_is_an_ar_archive_as_binutils_writes_it(packages, members, descriptor,
                                                        tmp_path):
    vib = packages[0]
    payload_name = descriptor.find("payloads/payload").get("name")
    names = [fields["name"].rstrip() for fields, _ in members]
    assert names == ["descriptor.xml/", "sig.pkcs7/", f"{payload_name}/"]
    assert members[1][1] == b"" and len(payload_name) <= 8
    # Byte for byte what GNU ar's deterministic mode makes of the same
    # members, as community VIBs are made (ar r, ar -qc).
    for name, (_, data) in zip(["descriptor.xml", "sig.pkcs7", payload_name], members):
        (tmp_path / name).write_bytes(data)
    subprocess.run(["ar", "rcD", "again.vib", "descriptor.xml", "sig.pkcs7", payload_name],
                   cwd=tmp_path, check=True)
    assert (tmp_path / "again.vib").read_bytes() == vib.read_bytes()
    version = re.search(r"^ZOG_AGENT_VERSION:STRING=(.+)$",
                        (BUILD_DIR / "CMakeCache.txt").read_text(), re.M).group(1)
    assert vib.name == f"zoghelper_bootbank_zoghelper_{version}.vib"


def test_the_descriptor_has_the_shape_and_fields_the_installer_reads(descriptor):
    assert descriptor.tag == "vib" and descriptor.get("version") == "5.0"
    assert [child.tag for child in descriptor] == COMMUNITY_SHAPE
    assert [child.tag for child in descriptor.find("relationships")] == RELATIONSHIPS
    text = {tag: (descriptor.findtext(tag) or "").strip() for tag in COMMUNITY_SHAPE}
    assert text["type"] == "bootbank" and text["name"] == "zoghelper"
    assert text["acceptance-level"] == "community"      # shown as CommunitySupported
    assert (text["live-install-allowed"], text["live-remove-allowed"]) == ("true", "true")
    assert descriptor.findtext("system-requires/maintenance-mode") == "false"
    assert all(text[t] for t in ("version", "vendor", "summary", "description"))
    assert re.fullmatch(r"\d+(\.\d+)*-\d+", text["version"])
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", text["release-date"])


def test_every_checksum_matches_the_payload(descriptor, payload):
    entry = descriptor.find("payloads/payload")
    assert entry.get("type") == "tgz" and int(entry.get("size")) == len(payload)
    listed = [(c.get("checksum-type"), c.get("verify-process"), c.text.strip())
              for c in entry.findall("checksum")]
    assert sorted((t, v or "") for t, v, _ in listed) == sorted((t, v or "") for t, v in CHECKSUMS)
    for kind_type, verify, digest in listed:
        assert digest == CHECKSUMS[(kind_type, verify)](payload), (kind_type, verify)
    # Installers before ESXi 8 keep the last SHA-256 of a payload and check
    # it against the payload as stored (w2c/letsencrypt-esxi #10, ghettoVCB
    # #299 and #311; rgc2000/NutClient-ESXi lists the stored one last).
    sha256s = [verify for kind_type, verify, _ in listed if kind_type == "sha-256"]
    assert sha256s[-1] is None


@pytest.fixture(scope="module")
def unpacked(payload, tmp_path_factory):
    """The payload as the host's busybox tar unpacks it."""
    root = tmp_path_factory.mktemp("unpacked")
    (root / "payload.tgz").write_bytes(payload)
    (root / "tree").mkdir()
    subprocess.run([BUSYBOX, "tar", "-xzf", str(root / "payload.tgz"), "-C", str(root / "tree")],
                   check=True)
    return root / "tree"


def test_the_file_list_is_the_payload_and_the_payload_the_install_tree(descriptor, payload,
                                                                       unpacked, tmp_path):
    files = sorted(str(p.relative_to(unpacked)) for p in unpacked.rglob("*") if not p.is_dir())
    assert [f.text for f in descriptor.findall("file-list/file")] == files
    with tarfile.open(fileobj=io.BytesIO(payload), mode="r:gz") as tar:
        entries = tar.getmembers()
    names = [m.name for m in entries]
    assert all(not n.startswith("/") and ".." not in n.split("/") for n in names)
    assert all((m.uid, m.gid) == (0, 0) and (m.isdir() or m.isfile()) for m in entries)
    for name in names:        # every folder before its files
        parent = name.rpartition("/")[0]
        assert not parent or names.index(parent) < names.index(name), name

    tree = tmp_path / "tree"
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--strip"], check=True,
                   capture_output=True, env=dict(os.environ, DESTDIR=str(tree)))
    assert files == sorted(str(p.relative_to(tree)) for p in tree.rglob("*") if p.is_file())
    for name in files:
        assert (unpacked / name).read_bytes() == (tree / name).read_bytes(), name
        assert stat.S_IMODE((unpacked / name).stat().st_mode) == MODES.get(name, 0o644), name
    assert all(stat.S_IMODE(p.stat().st_mode) == 0o755 for p in unpacked.rglob("*") if p.is_dir())
    daemon = (unpacked / "opt/zoghelpr/bin/zoghelper").read_bytes()
    assert daemon.startswith(b"\x7fELF") and b".symtab" not in daemon   # stripped


def test_only_the_service_script_and_configuration_break_the_community_rules(descriptor):
    folders = community_folders()
    outside = {f.text for f in descriptor.findall("file-list/file")
               if not any(f.text.startswith(folder) for folder in folders)}
    assert outside == set(OUTSIDE_THE_RULES)


def content(element):
    """An element's tags, attributes and texts, whatever its indentation."""
    return (element.tag, element.attrib, (element.text or "").strip(),
            [content(child) for child in element])


def zip_entry(data, name):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return archive.read(name)


def test_the_offline_bundle_is_a_depot_of_the_same_vib(packages, descriptor):
    vib, bundle = packages
    data = bundle.read_bytes()
    with zipfile.ZipFile(bundle) as archive:
        assert archive.testzip() is None
    # index.xml names the vendor's index, which names the metadata per platform.
    vendor = ET.fromstring(zip_entry(data, "index.xml")).find("vendor")
    assert vendor.findtext("content/type") == "http://www.vmware.com/depotmanagement/esx"
    metadata_list = ET.fromstring(zip_entry(data, vendor.findtext("indexfile")))
    urls = {m.findtext("url") for m in metadata_list.findall("metadata")}
    platforms = {m.findtext("version") for m in metadata_list.findall("metadata")}
    assert {m.findtext("productId") for m in metadata_list.findall("metadata")} == {"embeddedEsx"}
    assert {"6.*", "7.*", "8.*"} <= platforms and len(urls) == 1
    metadata = zip_entry(data, urls.pop())
    with zipfile.ZipFile(io.BytesIO(metadata)) as archive:
        names = archive.namelist()
    bulletins = [n for n in names if n.startswith("bulletins/")]
    vibs = [n for n in names if n.startswith("vibs/")]
    assert len(bulletins) == 1 and len(vibs) == 1

    vib_id = vib.name.removesuffix(".vib")
    bulletin = ET.fromstring(zip_entry(metadata, bulletins[0]))
    assert [v.text for v in bulletin.findall("vibList/vibID")] == [vib_id]
    assert {p.get("version") for p in bulletin.findall("platforms/softwarePlatform")} == platforms
    assert bulletin.find("componentNameSpec").get("name") == "zoghelper"
    assert bulletin.find("componentVersionSpec").get("version") == descriptor.findtext("version")

    # The depot's entry: the VIB's own descriptor, where the VIB lies, its
    # size and SHA-256, and there the same bytes as the VIB beside it.
    entry = ET.fromstring(zip_entry(metadata, vibs[0]))
    *own, path, size, checksum = list(entry)
    assert [path.tag, size.tag, checksum.tag] == ["relative-path", "packed-size", "checksum"]
    assert entry.attrib == descriptor.attrib
    assert [content(child) for child in own] == content(descriptor)[3]
    held = zip_entry(data, path.text)
    assert held == vib.read_bytes() and int(size.text) == len(held)
    assert checksum.get("checksum-type") == "sha-256"
    assert checksum.text == hashlib.sha256(held).hexdigest()


# ---- the package on a virtual host ----------------------------------------------

HOST_OS_GROUP = f"1.3.6.1.4.1.{ENTERPRISE}.11.2.2"


@pytest.fixture
def host():
    """A virtual host with its master and no agent: the package brings it."""
    # Unix socket paths must stay short: the run folder lives in /tmp.
    stack = Stack(tempfile.mkdtemp(prefix="zog-package-", dir="/tmp"), agent=False)
    try:
        yield stack.up()
    finally:
        stack.down()
        shutil.rmtree(stack.dir, ignore_errors=True)


def unpack(payload, root, scratch):
    """What installing the VIB lays under "/": its payload, by busybox tar."""
    (scratch / "payload.tgz").write_bytes(payload)
    subprocess.run([BUSYBOX, "tar", "-xzf", str(scratch / "payload.tgz"), "-C", str(root)],
                   check=True)


def remove(files, root):
    """What removing the VIB takes away: its files (its tardisk goes)."""
    for name in files:
        (root / name).unlink()


def answers_a_walk(host):
    walked = host.snmp.walk(HOST_OS_GROUP)
    return [vb for vb in walked if vb.oid.startswith(HOST_OS_GROUP)]


def test_the_package_installs_upgrades_and_goes_on_a_virtual_host(host, payload, descriptor,
                                                                  tmp_path):
    files = [f.text for f in descriptor.findall("file-list/file")]
    svc = ServiceScript(host, host_applets(tmp_path / "applets"))
    try:
        unpack(payload, host.host_root, tmp_path)
        since = host.events.mark()
        installed = svc.run("start", "install")
        assert installed.returncode == 0, installed.stdout + installed.stderr
        first = svc.recorded_pid()
        host.wait_started(since)
        assert answers_a_walk(host)

        since = host.events.mark()
        assert svc.run("stop", "upgrade").returncode == 0 and svc.daemons() == []
        remove(files, host.host_root)
        unpack(payload, host.host_root, tmp_path)
        upgraded = svc.run("start", "upgrade")
        assert upgraded.returncode == 0, upgraded.stdout + upgraded.stderr
        second = svc.recorded_pid()
        assert second != first and svc.daemons() == [second]
        assert svc.runs_the_installed_file(second)
        host.wait_started(since)
        assert answers_a_walk(host)

        removed = svc.run("stop", "remove")
        assert removed.returncode == 0 and svc.daemons() == []
        remove(files, host.host_root)
        assert not svc.pidfile.exists()
    finally:
        svc.stop_leftovers()
