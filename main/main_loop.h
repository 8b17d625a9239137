// The single-threaded service loop and its termination signals.
#pragma once

// Installs the SIGTERM/SIGINT handler.
void install_signal_handlers();

// Serves AgentX traffic and library timers, giving one periodic check its
// turn per pass, until a signal (or a failed wait) ends it.
void run_main_loop();

// The check of one pass (steps 0 to 6).
void run_periodic_step(int step);
inline constexpr int kPeriodicStepCount = 7;
