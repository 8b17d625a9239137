"""net-snmp's own sub-agent tokens in the agent's configuration file take
effect, as the manual page says: a shorter agentxPingInterval brings the
agent back to a restarted master sooner than the built-in 15 s."""
import time


def test_agentx_ping_interval_sets_how_soon_a_lost_master_is_found_again(stack_factory):
    host = stack_factory(agent=False)
    configuration = host.host_path("/etc/snmp/zoghelper.conf")
    configuration.parent.mkdir(parents=True, exist_ok=True)
    configuration.write_text("agentxPingInterval 2\n")
    mark = host.events.mark()
    host.start_agent()
    host.wait_registered(mark)

    mark = host.events.mark()
    host.ctl("restart-master")
    restarted = time.monotonic()
    host.wait_registered(mark, timeout=30)
    assert time.monotonic() - restarted < 8, "registered again only after the built-in interval"
