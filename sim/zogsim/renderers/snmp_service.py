"""ESXi's own SNMP service, from the model's `snmp` section, and the host
side of the agent's installation.

* `localcli --formatter=xml system snmp get`: the service's settings in
  esxcli's XML form, one element per line.
* "/etc/vmware/snmp.xml": the service's saved configuration. Only its
  modification time matters to the agent, so it is written when the host
  root is laid out for the first time and again only by `ctl snmp-xml-touch`
  (which stands for the service saving a changed configuration).
* "/etc/snmp/zoghelper.conf": the agent's own net-snmp configuration, with
  the community it names in its entity XML (`mpx_network.community`).
* `python`: the host's Python, which runs the agent's companion script.
"""
import os
import time
from xml.sax.saxutils import escape

from . import command, host_file, localcli_command

SNMP_XML = "/etc/vmware/snmp.xml"
HOST_PYTHON = "/usr/bin/python3"
UNAVAILABLE_TEXT = "Unable to get the SNMP agent configuration: the agent is not responding\n"


def _field(name, kind, value):
    return [f'      <field name="{name}">', f"         <{kind}>{escape(str(value))}</{kind}>",
            "      </field>"]


def _list_field(name, values):
    return ([f'      <field name="{name}">', '         <list type="string">']
            + [f"            <string>{escape(str(v))}</string>" for v in values]
            + ["         </list>", "      </field>"])


def snmp_get_xml(settings):
    boolean = lambda flag: "true" if flag else "false"  # noqa: E731
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<output xmlns="http://www.vmware.com/Products/ESX/5.0/esxcli">', "<root>",
             '   <structure typeName="SnmpAgent">']
    lines += _field("authentication", "string", settings.get("authentication", ""))
    lines += _list_field("communities", settings.get("communities", []))
    lines += _field("enable", "boolean", boolean(settings.get("enabled", False)))
    lines += _field("engineid", "string", settings.get("engine_id", ""))
    lines += _field("hwsrc", "string", "indications")
    lines += _field("largestorage", "boolean", "true")
    lines += _field("loglevel", "string", "info")
    lines += _field("notraps", "string", "")
    lines += _field("port", "integer", settings.get("port", 161))
    lines += _field("privacy", "string", settings.get("privacy", ""))
    lines += _field("remoteusers", "string", "")
    lines += _field("syscontact", "string", settings.get("syscontact", ""))
    lines += _field("syslocation", "string", settings.get("syslocation", ""))
    lines += _list_field("targets", settings.get("targets", []))
    lines += _list_field("users", settings.get("users", []))
    lines += _list_field("v3targets", [])
    lines += ["   </structure>", "</root>", "</output>"]
    return "\n".join(lines) + "\n"


@localcli_command("system", "snmp", "get")
def system_snmp_get(model, args):
    settings = model.get("snmp", {})
    if settings.get("unavailable"):
        return UNAVAILABLE_TEXT
    return snmp_get_xml(settings)


def snmp_xml_text(model):
    settings = model.get("snmp", {})
    communities = ",".join(escape(str(c)) for c in settings.get("communities", []))
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<config>\n<snmpSettings>'
            f"<enable>{'true' if settings.get('enabled') else 'false'}</enable>"
            f"<port>{settings.get('port', 161)}</port><communities>{communities}</communities>"
            f"<engineid>{escape(str(settings.get('engine_id', '')))}</engineid>"
            "</snmpSettings>\n</config>\n")


def touch_snmp_xml(rundir, model):
    """Saves the service's configuration: the file's time moves on by at least a second."""
    path = rundir.host_path(SNMP_XML)
    previous = os.stat(path).st_mtime if os.path.exists(path) else 0
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(snmp_xml_text(model))
    os.replace(path + ".tmp", path)
    stamp = max(time.time(), previous + 1)
    os.utime(path, (stamp, stamp))
    return {"mtime": stamp}


def ensure_snmp_xml(rundir, model):
    if not os.path.exists(rundir.host_path(SNMP_XML)):
        touch_snmp_xml(rundir, model)


@host_file("/etc/snmp/zoghelper.conf")
def agent_configuration(model):
    community = model.get("mpx_network", {}).get("community")
    if community is None:
        return None
    return f"# The agent's own settings.\nentMibXmlCommunity {community}\n"


@command("python", "bin")
def python(model, args):
    os.execv(HOST_PYTHON, ["python"] + list(args))
