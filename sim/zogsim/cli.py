"""Command line of zog-sim."""
import argparse
import json
import sys

from . import control
from .model import ModelError
from .rundir import RunDir
from .stack import StackError, down, up


def _parser():
    parser = argparse.ArgumentParser(
        prog="zog-sim", description="Virtual ESXi host and management processor for zoghelper.")
    commands = parser.add_subparsers(dest="command", required=True)

    p = commands.add_parser("up", help="start the virtual host, the master and the agent")
    p.add_argument("--dir", required=True, help="run directory (created if missing)")
    p.add_argument("--model", help="host model file (default: models/default.json)")
    p.add_argument("--agent", help="agent binary, or 'none' (default: <repo>/build/zoghelper)")
    p.add_argument("--agent-arg", action="append", default=[], metavar="ARG",
                   help="one argument for the agent (repeatable)")
    p.add_argument("--sim-libs", metavar="DIR",
                   help="the build's stand-in libraries (default: sim-libs/ beside the agent, "
                        "<repo>/build/sim-libs with --agent none)")

    p = commands.add_parser("down", help="stop what 'up' started")
    p.add_argument("--dir", required=True)

    p = commands.add_parser(
        "ctl", help="change the live model or the management processor's behaviour",
        description="verbs: hold N... | release [N...] | hello normal|silent|stale|status N | "
                    "bye normal|silent|status N | inject short-pktsz|unknown-cmd|"
                    "late-hello-reply [STATUS]|truncated-pdu | drop-channel | enodev [SECONDS] | "
                    "vrq-log TEXT | vrq-flood COUNT TEXT | reading stop|resume | restart-master | "
                    "command-delay SECONDS | command-sleep PREFIX SECONDS|off | set KEY.PATH JSON | get [KEY.PATH] | status")
    p.add_argument("--dir", required=True)
    p.add_argument("verb")
    p.add_argument("args", nargs=argparse.REMAINDER)

    p = commands.add_parser("serve", help=argparse.SUPPRESS)
    p.add_argument("--dir", required=True)
    return parser


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        if args.command == "up":
            up(args.dir, args.model, args.agent, args.agent_arg, sim_libs=args.sim_libs)
        elif args.command == "down":
            down(args.dir)
        elif args.command == "ctl":
            result = control.request(RunDir(args.dir).control, args.verb, args.args)
            if result is not None:
                print(json.dumps(result, indent=1))
        else:
            from .server import VirtualHost
            VirtualHost(RunDir(args.dir)).run()
    except (StackError, control.ControlError, ModelError, ValueError) as e:
        sys.stderr.write(f"zog-sim {args.command}: {e}\n")
        return 1
    return 0
