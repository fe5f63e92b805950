#pragma once
// SIGTERM and SIGINT end the player within two seconds whatever it is doing
// (a frame that takes minutes, a UI that keeps growing, an import): a
// desktop closing its session, a service manager or a terminal's Ctrl-C
// must be able to end it. The first such signal closes the frame loop as a
// closed window does; a player that has not ended half a second later is ended
// by the thread that answers the signals. Either way the files being
// written end whole (through the file door, new or old) before the process
// ends, as the signal's own default would end it. A second signal ends it
// at once.
namespace vexmora_editor::app {

/// Installs the handlers and starts the thread that answers them; once per
/// process, before the window layer starts.
void install_stop_signals();

/// Called on the answering thread when the first signal arrives, to wake the
/// frame loop (which then closes as for a closed window).
void set_stop_wake(void (*wake)());

/// Whether a stop signal has arrived.
bool stop_signalled();

/// Ends the process as the stop signal that arrived ends it, once the writes
/// in progress are whole (at the latest two seconds after the signal).
[[noreturn]] void end_for_stop_signal();

}  // namespace vexmora_editor::app
