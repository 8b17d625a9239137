"""The long-running process of a virtual host: syslog, the device nodes
(management processor channels among them), the master and trap receiver,
and the control socket."""
import copy
import ipaddress
import json
import os
import signal
import socket

from . import hostroot
from .command_channel import MODES as MPX_COMMAND_MODES
from .control import ControlServer
from .devices import DeviceServer
from .events import EventLog
from .master import COMMUNITY, RW_COMMUNITY, SnmpMaster
from . import renderers
from .model import ModelError, get_key, read_live_model, save_model, set_key
from .model_verbs import MODEL_VERBS, verb_integer
from .mpx import BYE_MODES, ENODEV_DEFAULT_SECONDS, HELLO_MODES, INJECTIONS, ManagementProcessor
from .reactor import Reactor
from .renderers import snmp_service
from .rundir import CHANNEL_COUNT
from .syslogd import VirtualSyslog


def _device_indexes(args):
    return [verb_integer(a, "device index", 0, CHANNEL_COUNT - 1) for a in args]


def _mode_and_status(args, modes, what):
    if not args or args[0] not in modes:
        raise ValueError(f"{what} takes one of: {' | '.join(modes)}")
    if args[0] == "status":
        if len(args) != 2:
            raise ValueError(f"{what} status takes one number")
        return "status", verb_integer(args[1], "status", 0, 0xFFFFFFFF)
    if len(args) != 1:
        raise ValueError(f"{what} {args[0]} takes no more arguments")
    return args[0], 0


class VirtualHost:
    def __init__(self, rundir):
        self.rundir = rundir
        self.model = read_live_model(rundir.model)
        self.events = EventLog(rundir.events)
        self.reactor = Reactor(on_error=lambda text: self.events.emit("sim-error", error=text))
        self.master = SnmpMaster(rundir, self.model.get("host", {}).get("hostname", "esx"))
        self.devices = DeviceServer(self.reactor)
        self.mpx = ManagementProcessor(self.reactor, self.events, rundir, self.devices)
        self.syslog = None
        self.control = None
        self.reported_exits = set()
        self.model_nodes = {}  # host path -> key of the model's device nodes being served

    # ---- life ---------------------------------------------------------------

    def run(self):
        wake_r, wake_w = socket.socketpair()
        wake_r.setblocking(False)
        wake_w.setblocking(False)
        signal.set_wakeup_fd(wake_w.fileno())
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, lambda *_: None)
        self.reactor.watch(wake_r, lambda: (wake_r.recv(64), self.reactor.stop()))
        try:
            self._start()
            self.reactor.run()
        finally:
            self._stop()
            signal.set_wakeup_fd(-1)
            wake_r.close()
            wake_w.close()

    def _start(self):
        self.events.emit("sim-start", pid=os.getpid(), dir=self.rundir.path)
        self.syslog = VirtualSyslog(self.reactor, self.rundir.host_path("/dev/log"),
                                    self.rundir.syslog)
        self.master.start()
        self.events.emit("master-start", pid=self.master.snmpd.pid, port=self.master.snmp_port,
                         trap_port=self.master.trap_port)
        if self.model.get("mpx", {}).get("driver_present", True):
            self.mpx.start()
        self._serve_model_nodes(self.model)
        self.control = ControlServer(self.reactor, self.rundir.control, self.handle)
        self._write_state()
        self._watch_daemons()

    def _stop(self):
        self.mpx.shutdown()
        self.devices.shutdown()
        if self.control:
            self.control.close()
        self.master.stop()
        self.events.emit("master-stop", why="sim-stop")
        if self.syslog:
            self.syslog.close()
        self.events.emit("sim-stop", pid=os.getpid())
        self.events.close()

    def _serve_model_nodes(self, model):
        """Brings the device nodes the model describes in line with it."""
        wanted = renderers.wanted_device_nodes(model)
        for path in [p for p, key in self.model_nodes.items() if wanted.get(p, (None,))[0] != key]:
            self.devices.remove(self.rundir.host_path(path), reason="model-changed")
            del self.model_nodes[path]
        for path, (key, factory) in wanted.items():
            if path not in self.model_nodes:
                handler = factory(lambda: self.model,
                                  lambda reason, path=path: self.events.emit(
                                      "device-bad-request", node=path, reason=reason))
                self.devices.add(self.rundir.host_path(path), handler)
                self.model_nodes[path] = key

    def _write_state(self):
        state = {
            "pid": os.getpid(),
            "snmp_port": self.master.snmp_port,
            "trap_port": self.master.trap_port,
            "community": COMMUNITY,
            "rw_community": RW_COMMUNITY,
            "snmpd_pid": self.master.snmpd.pid,
            "snmptrapd_pid": self.master.snmptrapd.pid,
            "snmptrapd_names_pid": self.master.snmptrapd_names.pid,
            "ready": True,
        }
        tmp = self.rundir.state + ".tmp"
        with open(tmp, "w") as f:
            json.dump(state, f, indent=1)
        os.replace(tmp, self.rundir.state)

    def _watch_daemons(self):
        for name in self.master.exited():
            if name not in self.reported_exits:
                self.reported_exits.add(name)
                process = getattr(self.master, name)
                self.events.emit("daemon-exit", name=name, pid=process.pid,
                                 status=process.returncode)
        self.reactor.call_later(1.0, self._watch_daemons)

    # ---- control verbs ------------------------------------------------------

    def handle(self, verb, args):
        method = getattr(self, "verb_" + verb.replace("-", "_"), None)
        if method is None:
            renderers.load_all()
            if verb not in MODEL_VERBS:
                raise ValueError(f"unknown verb {verb!r}")
            self.events.emit("ctl", verb=verb, args=args)
            return self._change_model(lambda model: MODEL_VERBS[verb](model, args))
        self.events.emit("ctl", verb=verb, args=args)
        return method(args)

    def _change_model(self, change):
        """Applies `change(model)` to a copy of the live model, lays the host
        root out from it and saves it; on ValueError nothing changes."""
        changed = copy.deepcopy(self.model)
        try:
            result = change(changed)
            hostroot.lay_out(self.rundir, changed)
            renderers.wanted_device_nodes(changed)
        except ValueError as e:  # ModelError included
            hostroot.lay_out(self.rundir, self.model)
            raise ValueError(str(e)) from None
        save_model(changed, self.rundir.model)
        self.model = changed
        self._serve_model_nodes(changed)
        return result

    def verb_hold(self, args):
        if not args:
            raise ValueError("hold takes device indexes")
        self.mpx.hold(_device_indexes(args), True)

    def verb_release(self, args):
        self.mpx.hold(_device_indexes(args) if args else range(CHANNEL_COUNT), False)

    def verb_hello(self, args):
        self.mpx.set_hello(*_mode_and_status(args, HELLO_MODES, "hello"))

    def verb_bye(self, args):
        self.mpx.set_bye(*_mode_and_status(args, BYE_MODES, "bye"))

    def verb_inject(self, args):
        if not args or args[0] not in INJECTIONS:
            raise ValueError(f"inject takes one of: {' | '.join(INJECTIONS)}")
        if len(args) > (2 if args[0] == "late-hello-reply" else 1):
            raise ValueError(f"too many arguments for inject {args[0]}")
        status = verb_integer(args[1], "status", 0, 0xFFFFFFFF) if len(args) > 1 else 0
        return self.mpx.inject(args[0], status)

    def verb_drop_channel(self, args):
        if args:
            raise ValueError("drop-channel takes no arguments")
        return self.mpx.drop_channel()

    def verb_enodev(self, args):
        if len(args) > 1:
            raise ValueError("enodev takes at most a number of seconds")
        seconds = float(verb_integer(args[0], "seconds", 1, 3600)) if args else ENODEV_DEFAULT_SECONDS
        return self.mpx.enodev(seconds)

    def verb_vrq_log(self, args):
        if not args:
            raise ValueError("vrq-log takes the event-log text")
        return self.mpx.vrq_log(" ".join(args))

    def verb_vrq_flood(self, args):
        if len(args) < 2:
            raise ValueError("vrq-flood takes COUNT and the event-log text")
        return self.mpx.vrq_log(" ".join(args[1:]), verb_integer(args[0], "count", 1, 100000))

    def verb_reading(self, args):
        if args not in (["stop"], ["resume"]):
            raise ValueError("reading takes stop|resume")
        return self.mpx.set_reading(args[0] == "resume")

    def verb_restart_master(self, args):
        if args:
            raise ValueError("restart-master takes no arguments")
        self.master.stop_snmpd()
        self.events.emit("master-stop", why="restart-master")
        self.reported_exits.discard("snmpd")
        try:
            self.master.start_snmpd()
        except RuntimeError as e:
            raise ValueError(str(e)) from None
        self.events.emit("master-start", pid=self.master.snmpd.pid, port=self.master.snmp_port,
                         trap_port=self.master.trap_port)
        self._write_state()
        return {"pid": self.master.snmpd.pid}

    def verb_set(self, args):
        if len(args) != 2:
            raise ValueError("set takes KEY.PATH and one JSON value")
        try:
            value = json.loads(args[1])
        except ValueError:
            raise ValueError(f"not a JSON value: {args[1]!r} (strings need quotes)") from None
        self._change_model(lambda changed: set_key(changed, args[0], value))
        self.events.emit("model-set", key=args[0], value=value)

    # ---- the command channel and the host's SNMP service --------------------

    def verb_mpx_command(self, args):
        self.mpx.commands.set_mode(*_mode_and_status(args, MPX_COMMAND_MODES, "mpx-command"))

    def verb_mpx_address(self, args):
        if not args or args[0] not in ("ipv4", "ipv6"):
            raise ValueError("mpx-address takes ipv4 ADDRESS or ipv6 [ADDRESS...]")
        family, addresses = args[0], args[1:]
        if family == "ipv4":
            if len(addresses) != 1:
                raise ValueError("mpx-address ipv4 takes one address")
            value = str(ipaddress.IPv4Address(addresses[0]))
        else:
            value = [str(ipaddress.IPv6Address(a)) for a in addresses]
        self.verb_set([f"mpx_network.{family}", json.dumps(value)])

    def verb_snmp_xml_touch(self, args):
        if args:
            raise ValueError("snmp-xml-touch takes no arguments")
        return snmp_service.touch_snmp_xml(self.rundir, self.model)

    def verb_get(self, args):
        if len(args) > 1:
            raise ValueError("get takes at most one KEY.PATH")
        try:
            return get_key(self.model, args[0]) if args else self.model
        except ModelError as e:
            raise ValueError(str(e)) from None

    def verb_status(self, args):
        status = self.mpx.status()
        status["master"] = {"snmpd_pid": self.master.snmpd.pid, "port": self.master.snmp_port,
                            "exited": self.master.exited()}
        return status
