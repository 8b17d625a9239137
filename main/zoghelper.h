// Process-wide state of the daemon.
#pragma once

// 1 from just before the signal handlers are installed until a termination
// signal arrives; the main loop ends when it reads 0.
extern volatile int keep_running;
