// The signals that ask a job to stop: SIGTERM (a file manager quitting), SIGHUP (a terminal
// closing) and SIGINT (an interrupt key). A job that must not leave half its work behind catches
// them and stops at its next safe point, as if the user had cancelled it.
#pragma once

namespace tw::platform {

// From now on SIGTERM, SIGHUP and SIGINT no longer end the process: their arrival is noted for
// stopRequested(). Interrupted system calls are restarted.
void catchStopSignals();

// In the calling thread only: the stop signals are left to the other threads (a thread that only
// reads or helps calls this, so that the signal reaches the thread that acts on it).
void leaveStopSignalsToOthers();

// True once one of those signals arrived after catchStopSignals(). Safe from any thread.
bool stopRequested();

}  // namespace tw::platform
