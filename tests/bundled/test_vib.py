"""The VIB of tools/make-vib, read without the tool's code: binutils' ar for
the members and their order, the descriptor's fields, the payload's size
and checksums against the payload, and the payload's paths, owners and
modes against the build's install tree."""
import gzip
import hashlib
import io
import os
import re
import stat
import subprocess
import tarfile
from pathlib import Path
from xml.etree import ElementTree as ET

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("ZOG_BUNDLED_BUILD", REPO / "build-bundled"))
MODES = {
    "opt/zoghelpr/bin/zoghelper": 0o755,
    "etc/init.d/zoghelper": 0o755,
    "etc/snmp/zoghelper.conf": 0o1600,   # sticky: configuration the host keeps
}
# What ESXi's installer reads from every descriptor.
REQUIRED = ["type", "name", "version", "vendor", "summary", "description", "release-date",
            "relationships", "system-requires", "file-list", "acceptance-level",
            "live-install-allowed", "live-remove-allowed", "stateless-ready", "payloads"]


@pytest.fixture(scope="module")
def vib(tmp_path_factory):
    if not (BUILD_DIR / "CMakeCache.txt").exists():
        pytest.fail(f"no bundled build in {BUILD_DIR} (tools/test-bundled makes it)")
    out = tmp_path_factory.mktemp("vib")
    made = subprocess.run([str(REPO / "tools" / "make-vib"), "--build", str(BUILD_DIR),
                           "--out", str(out)], capture_output=True, text=True, check=True)
    return Path(made.stdout.strip())


@pytest.fixture(scope="module")
def members(vib):
    names = subprocess.run(["ar", "t", str(vib)], capture_output=True, text=True,
                           check=True).stdout.split()
    return names, {n: subprocess.run(["ar", "p", str(vib), n], capture_output=True,
                                     check=True).stdout for n in names}


@pytest.fixture(scope="module")
def descriptor(members):
    return ET.fromstring(members[1]["descriptor.xml"])


@pytest.fixture(scope="module")
def payload(members, descriptor):
    name = descriptor.find("payloads/payload").get("name")
    return members[1][name]


def test_the_archive_holds_descriptor_signature_and_payload_in_order(vib, members, descriptor):
    names, data = members
    payload_name = descriptor.find("payloads/payload").get("name")
    assert names == ["descriptor.xml", "sig.pkcs7", payload_name]
    assert data["sig.pkcs7"] == b""
    assert len(payload_name) <= 8
    assert vib.read_bytes().startswith(b"!<arch>\n")
    version = re.search(r"^ZOG_AGENT_VERSION:STRING=(.+)$",
                        (BUILD_DIR / "CMakeCache.txt").read_text(), re.M).group(1)
    assert vib.name == f"zoghelper_bootbank_zoghelper_{version}.vib"


def test_the_descriptor_has_the_fields_the_installer_reads(descriptor):
    assert descriptor.tag == "vib" and descriptor.get("version") == "5.0"
    missing = [tag for tag in REQUIRED if descriptor.find(tag) is None]
    assert missing == []
    text = {tag: (descriptor.findtext(tag) or "").strip() for tag in REQUIRED}
    assert text["type"] == "bootbank" and text["name"] == "zoghelper"
    assert text["acceptance-level"] == "community"      # shown as CommunitySupported
    assert all(text[t] for t in ("version", "vendor", "summary", "description"))
    assert re.fullmatch(r"\d+(\.\d+)*-\d+", text["version"])
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", text["release-date"])


def test_the_payload_matches_its_size_and_checksums(descriptor, payload):
    entry = descriptor.find("payloads/payload")
    assert entry.get("type") == "tgz"
    assert int(entry.get("size")) == len(payload)
    sums = {(c.get("checksum-type"), c.get("verify-process")): c.text.strip()
            for c in entry.findall("checksum")}
    assert sums[("sha-256", None)] == hashlib.sha256(payload).hexdigest()
    assert sums[("sha-1", "gunzip")] == hashlib.sha1(gzip.decompress(payload)).hexdigest()


def test_the_payload_is_the_install_tree_under_the_hosts_root(descriptor, payload, tmp_path):
    with tarfile.open(fileobj=io.BytesIO(payload), mode="r:gz") as tar:
        entries = {m.name: m for m in tar.getmembers()}
        contents = {m.name: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
    assert all(not n.startswith("/") and ".." not in n.split("/") for n in entries)
    assert all((m.uid, m.gid) == (0, 0) and (m.isdir() or m.isfile()) for m in entries.values())
    # Every folder of a file is in the archive before it.
    names = list(entries)
    for name in names:
        parent = name.rpartition("/")[0]
        assert not parent or names.index(parent) < names.index(name), name

    files = sorted(contents)
    assert [f.text for f in descriptor.findall("file-list/file")] == files
    tree = tmp_path / "tree"
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--strip"], check=True,
                   capture_output=True, env=dict(os.environ, DESTDIR=str(tree)))
    installed = sorted(str(p.relative_to(tree)) for p in tree.rglob("*") if p.is_file())
    assert files == installed
    for name in files:
        assert contents[name] == (tree / name).read_bytes(), name
        expected = MODES.get(name, 0o644)
        assert stat.S_IMODE(entries[name].mode) == expected, name
    assert all(stat.S_IMODE(m.mode) == 0o755 for m in entries.values() if m.isdir())
    # The daemon in the package is the stripped bundled one.
    daemon = contents["opt/zoghelpr/bin/zoghelper"]
    assert daemon.startswith(b"\x7fELF") and b".symtab" not in daemon
