"""The agent on the whole stack: its start-up announcement, event-log texts
from the management processor, orderly shutdown (also while a host command
hangs), the start-up gates and the command line."""
import os
import re
import signal
import subprocess
import time

import pytest

from zogtest import ENTERPRISE, agent_path, wait_for
from zogtest.snmp import SnmpError

COLD_START = "1.3.6.1.6.3.1.1.5.1"
OS_NAME = f"1.3.6.1.4.1.{ENTERPRISE}.11.2.2.1.0"
USAGE = (
    "usage: zoghelper [-D<tokens>] [-f] [-L]\n"
    "\t-f      Do not fork() from the calling shell.\n"
    "\t-DTOKEN[,TOKEN,...]\n"
    "\t\tTurn on debugging output for the given TOKEN(s).\n"
    "\t\tWithout any tokens specified, it defaults to printing\n"
    "\t\tall the tokens (which is equivalent to the keyword 'ALL').\n"
    "\t\tYou might want to try ALL for extremely verbose output.\n"
    "\t\tNote: You can't put a space between the -D and the TOKENs.\n"
    "\t-I<interval>\n"
    "\t\tThe <interval> parameter indicates how often performance data\n"
    "\t\twill be logged to Rudor Ivu:\n"
    "\t\t\t0 = do not log any performance counters (default)\n"
    "\t\t\t1 = log performance counters every minute\n"
    "\t\t\t2 = log performance counters every 10 minutes\n"
    "\t\t\t3 = log performance counters every hour\n"
    "\t-L\tDo not open a log file; print all messages to stderr."
)


def always_on_messages(entries, pid=None):
    """Texts of the agent's always-on logger: ident zoghelpr at daemon.info."""
    return [e.text for e in entries
            if (e.ident, e.facility, e.priority) == ("zoghelpr", "daemon", "info")
            and (pid is None or e.pid == pid)]


# ---- a running agent ---------------------------------------------------------

@pytest.mark.sanitizer_smoke
def test_cold_start_reaches_the_trap_receiver(stack):
    notify = stack.events.last("agentx-notify", trap_oid=COLD_START)
    assert notify, "no coldStart Notify from the agent crossed the bridge"
    result = wait_for(lambda: stack.events.last("agentx-notify-result", session=notify["session"]),
                      10, what="the master's answer to the coldStart")
    assert result["error"] == 0
    # The master announces each of its own starts with a coldStart as well.
    master_starts = len(stack.events.named("master-start"))
    wait_for(lambda: len([n for n in stack.traps() if n.trap_oid == COLD_START]) > master_starts,
             10, what="the agent's coldStart in the trap log")


@pytest.mark.sanitizer_smoke
def test_event_log_text_lands_in_syslog_and_is_acknowledged(stack):
    # Conversion characters in the text must come out as they went in.
    text = "Power supply 2: input lost 100% %s %n"
    mark = stack.events.mark()
    sent = stack.ctl("vrq-log", text)
    entry = wait_for(lambda: next((e for e in stack.syslog()
                                   if e.ident == "zoghelpr-VRQ" and e.text == text), None),
                     10, what="the event-log text in syslog")
    assert (entry.facility, entry.priority) == ("user", "alert")
    assert entry.pid == stack.agent_pid()
    ack = wait_for(lambda: stack.events.last("vrq-ack", mark), 10, what="the acknowledgement")
    assert (ack["cmd"], ack["pktsz"], ack["length"], ack["status"], ack["payload_length"]) == \
        (0x8095, 16, 16, 0, 0)
    assert ack["session"] == sent["session"]
    # An event-log frame is not a disconnect.
    assert stack.snmp.get_value(OS_NAME)
    assert not stack.events.named("session-end", mark)


@pytest.mark.sanitizer_smoke
@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_stop_signal_says_bye_cleans_up_and_exits_zero(bare_host, signum):
    host = bare_host()
    mark = host.events.mark()
    agent = host.start_agent()
    session = host.wait_started(mark)
    host.wait_serving(OS_NAME)
    tmp = host.host_path("/tmp")
    dumps = ["zog1.txt", "zogdump.txt"]
    unrelated = ["zog1.text", "azog.txt", "other.txt"]
    for name in dumps + unrelated:
        (tmp / name).write_text("left by an earlier run\n")

    assert agent.terminate(signum=signum) == 0

    bye = host.events.last("bye", mark)
    assert bye and bye["session"] == session
    assert host.events.last("session-end", mark, session=session)["reason"] == "bye"
    assert sorted(p.name for p in tmp.iterdir() if p.name in dumps + unrelated) == sorted(unrelated)
    assert host.host_path("/etc/config/ent_mib").is_dir()
    # The library's persistent state went to the host root, not this machine
    # (the folder is Debian's library's or the bundled build's).
    assert any(host.host_path(f"{folder}/zoghelper.conf").is_file()
               for folder in ("/var/lib/snmp", "/var/run/zoghelpr"))
    messages = always_on_messages(host.syslog(), agent.pid)
    assert f"zoghelper: SignalHandler: Received signal {int(signum)}." in messages
    shutdown_at = messages.index("performing shutdown...")
    assert any(re.fullmatch(r"zog ver \S+: zoghelper has shutdown\.", m)
               for m in messages[shutdown_at + 1:])


# ---- a host command that hangs -------------------------------------------------

HR_SW_RUN_NAME = "1.3.6.1.2.1.25.4.2.1.2"
TVX_HO_SW_RUNNING = f"1.3.6.1.4.1.{ENTERPRISE}.11.2.6.1"
COMMAND_DEADLINE = 30
KILLED_PS = "host command did not finish within its deadline, killed: ps -cCu"


def ask_without_waiting(host, oid):
    """A request that makes the agent load a table; its answer is not awaited."""
    try:
        host.snmp.getnext(oid, timeout=1, retries=0)
    except SnmpError:
        pass


def killed_ps_lines(host, pid):
    return [e for e in host.syslog() if e.pid == pid and e.text == KILLED_PS]


def test_hung_command_is_killed_at_its_deadline_and_sigterm_ends_the_agent_at_once(bare_host):
    host = bare_host()
    host.ctl("command-sleep", "ps", "3600")
    try:
        mark = host.events.mark()
        agent = host.start_agent()
        host.wait_started(mark)
        host.wait_serving(OS_NAME)

        started = time.monotonic()
        ask_without_waiting(host, HR_SW_RUN_NAME)  # the table's load runs ps, which hangs
        killed = wait_for(lambda: killed_ps_lines(host, agent.pid), COMMAND_DEADLINE + 15,
                          what="the killed command in syslog")
        assert time.monotonic() - started >= COMMAND_DEADLINE - 2
        assert (killed[0].facility, killed[0].priority) == ("daemon", "warning")
        # Everything else is served again (the master may have had to take
        # the agent back in a new session meanwhile).
        host.wait_serving(OS_NAME, timeout=60)
        assert len(killed_ps_lines(host, agent.pid)) == 1

        # The other running-software table runs ps too; while it hangs,
        # SIGTERM ends the agent within seconds, with its goodbye.
        mark = host.events.mark()
        ask_without_waiting(host, TVX_HO_SW_RUNNING)
        time.sleep(1)
        stopping = time.monotonic()
        assert agent.terminate(timeout=20) == 0
        assert time.monotonic() - stopping < 8
        assert host.events.named("bye", mark), "no BYE at the shutdown"
        assert len(killed_ps_lines(host, agent.pid)) == 1, "a stop is no fault of the command"
    finally:
        host.ctl("command-sleep", "ps", "off")


# ---- gates and options: the agent run to its end by the test ---------------------

GATES = [
    ("no-driver.json", "zoghelper: ERROR: Missing mpx driver."),
    ("bad-component.json", "zoghelper: ERROR: Incompatible version of zogdComponent found. "
                           "Please upgrade to zogdComponent version 11.6.0 or newer."),
    ("unsupported.json", re.compile(r"mark5 zoghelper ver \S+: Server not supported\.")),
]


@pytest.mark.parametrize("model, message", GATES, ids=[g[0].split(".")[0] for g in GATES])
def test_failed_gate_exits_zero_with_its_message(bare_host, model, message):
    host = bare_host(model)
    mark, logged = host.events.mark(), len(host.syslog())
    matches = (lambda m: message.fullmatch(m)) if isinstance(message, re.Pattern) \
        else (lambda m: m == message)
    # Standard error is no terminal here: only -f has the reason printed there too.
    for args, on_stderr in (((), False), (("-f",), True)):
        done = host.run_agent(*args)
        assert done.returncode == 0, done.stderr
        assert matches(done.stderr.rstrip("\n")) if on_stderr else done.stderr == "", args
    messages = always_on_messages(host.syslog()[logged:])
    assert len([m for m in messages if matches(m)]) == 2, messages
    assert not host.events.named("open", mark), "a failed gate must not touch the channels"


def test_help_and_version_answer_before_any_platform_check(tmp_path):
    """A host root without anything of the platform: the answers come all the same."""
    run = lambda *args: subprocess.run([agent_path(), *args], capture_output=True, text=True,
                                       env=dict(os.environ, ZOG_HOST_ROOT=str(tmp_path)),
                                       timeout=30)
    for args in (["--help"], ["-h"], ["-f", "--help"]):
        done = run(*args)
        assert (done.returncode, done.stdout, done.stderr) == (0, USAGE + "\n", ""), args
    done = run("--version")
    assert done.returncode == 0 and done.stderr == ""
    assert re.fullmatch(r"zoghelper \S+\nnet-snmp 5\.\d+(\.\d+)*\S*\n", done.stdout), done.stdout
    assert list(tmp_path.iterdir()) == [], "the answers must not touch the host"


@pytest.mark.parametrize("model, status", [("default.json", 0), ("unsupported.json", 1)])
def test_supported_server_check_alone(bare_host, model, status):
    host = bare_host(model)
    mark, logged = host.events.mark(), len(host.syslog())
    # -I3 is accepted: the check still runs after it.
    done = host.run_agent("-I3", "-S")
    assert done.returncode == status, done.stdout + done.stderr
    assert "usage:" not in done.stdout
    assert any(re.fullmatch(r"zog ver \S+: Running check for supported server\.\.\.", m)
               for m in always_on_messages(host.syslog()[logged:]))
    assert not host.events.named("open", mark), "-S must not open the transport"


@pytest.mark.parametrize("args, complaint", [
    (["-I4"], None),
    (["-I-1"], None),
    (["-I"], None),
    (["-Ifoo"], None),
    (["-O"], "unknown option O\n"),
    (["-x"], "unknown option ?\n"),
], ids=["I4", "I-1", "I", "Ifoo", "O", "x"])
def test_bad_option_prints_usage_and_exits_zero(bare_host, args, complaint):
    done = bare_host().run_agent(*args)
    assert done.returncode == 0
    assert done.stdout == USAGE + "\n"
    if complaint:
        assert complaint in done.stderr


def test_start_up_logs_no_library_complaints(stack):
    # The agent reads no MIB files: a host without them gives no errors.
    complaints = [e.text for e in stack.syslog()
                  if e.pid == stack.agent_pid() and e.priority in ("err", "warning")]
    assert not complaints, complaints[:5]
