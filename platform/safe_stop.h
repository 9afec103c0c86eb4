// Stops at a safe point. While work runs that must not end in the middle
// (a sequence of writes to a gauge), the signals that would end the
// program (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break and the
// console window being closed) and an output that can no longer be
// written only ask for a stop: the work looks at the request between its
// steps, finishes the step it is in and stops there. A second signal is
// told that the stop is under way; it is never needed.
#pragma once
#include <cstdint>

namespace zl {

enum class StopCause : uint8_t {
  kNone,
  kInterrupt,     // Ctrl-C (SIGINT), or Ctrl-Break on Windows
  kTerminate,     // SIGTERM
  kHangUp,        // SIGHUP: the terminal or the ssh session went away
  kWindowClosed,  // Windows: the console window is being closed
  kOutputLost,    // standard output or the log could no longer be written
};

// From now on the signals above only ask for a stop, and SIGPIPE is
// ignored (a closed pipe shows as a failed write). Signals already ignored
// when the program started (nohup) stay ignored.
void safe_stops_begin();

// The signals end the program again, as before safe_stops_begin. A request
// already made stays readable.
void safe_stops_end();

// Whether safe stops are on.
bool safe_stops_active();

// The first stop asked for since safe_stops_begin, or kNone.
StopCause stop_requested();

// Asks for a stop from the program itself (an output that failed).
void request_stop(StopCause cause);

// The work reached its safe point and told its account: on Windows a
// console being closed may now end the program (it waits up to the few
// seconds the system gives).
void safe_stop_reached();

// How the account names the cause: "Ctrl-C (SIGINT) asked to stop".
const char* stop_cause_text(StopCause cause);

}  // namespace zl
