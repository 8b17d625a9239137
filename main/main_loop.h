// The single-threaded service loop and its termination signals.
#pragma once

// Installs the SIGTERM/SIGINT handler.
void install_signal_handlers();

// Serves AgentX traffic and library timers, giving one periodic step of the
// module registry its turn per pass, until a signal (or a failed wait) ends
// it. A pass ends at least once a second, so the checks keep their
// intervals on an idle agent.
void run_main_loop();
