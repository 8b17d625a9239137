// The agent's stop request. SIGTERM and SIGINT ask the agent to stop; from
// then on no wait of the host seam may hold the shutdown up: host commands
// are killed, sleeps end, and a device wait lasts at most a short grace
// (long enough for an answer already on its way, such as the reply to the
// goodbye of an orderly shutdown).
#pragma once

// Creates the wake-up pipe; called once before the signal handlers are
// installed (later calls do nothing).
void host_stop_init();

// Async-signal-safe: the signal handler's whole share of the work.
void host_request_stop();

bool host_stop_requested();

// Readable from the moment a stop is requested (never drained), so that a
// poll() or select() that watches it ends at once; -1 before
// host_stop_init().
int host_stop_fd();

// How long a device wait of `timeout_ms` (-1: none) may last now: unchanged
// while no stop was requested, afterwards at most what is left of the grace
// counted from the first wait that saw the request.
int host_stop_bounded_wait_ms(int timeout_ms);

// Starts the grace afresh once a stop was requested (nothing before): the
// orderly goodbye calls it as it is sent, so that waits earlier in the
// shutdown (a module's last command, the shutdown pause) cannot spend the
// time its answer needs.
void host_stop_restart_grace();

// Forgets a stop request (unit tests).
void host_stop_reset();
