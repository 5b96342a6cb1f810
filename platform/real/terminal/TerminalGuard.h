// The guard that puts the terminal back whatever way the program ends: what a
// signal handler needs (the normal modes and the leave sequence), the handlers
// themselves, and the wake pipe through which resize, stop and continue reach
// the main loop. A process has one terminal, so this is one static state.
#pragma once

#include <termios.h>

#include <string>

namespace mv::real::guard {

// Sets what putTerminalBack writes to `fd` and the modes it restores; only while disarmed.
void prepare(int fd, const termios& normal, const std::string& leave);
// The modes the terminal had before the program took it (set again after a stop).
termios& normalModes();
// From here on a signal (or putTerminalBack) puts the terminal back.
void arm();
bool armed();
// Writes the leave sequence and restores the modes once, if armed; async-signal-safe.
void putTerminalBack();

// Installs the handlers of ending, fault, resize, stop and continue signals
// (those not ignored; fault signals only where nobody else handles them);
// removeSignals puts the previous handlers back.
void installSignals();
void removeSignals();
// Takes the stop signal again after a stop that went through the guard.
void retakeSuspend();

// Opens the wake pipe (false when none could be made); closeWakePipe ends it.
bool openWakePipe();
void closeWakePipe();
// The pipe's end to wait on; -1 without a pipe.
int wakeFd();
struct Wakes {
    bool resized = false;
    bool continued = false;
};
// Takes every wake-up written since the last call.
Wakes takeWakes();

}  // namespace mv::real::guard
