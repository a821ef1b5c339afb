#pragma once

namespace kvfs {

// Makes Ctrl-C (and termination) remove the temporary file being written
// before the process ends, so an interrupted run leaves none behind.
void InstallInterruptCleanup();

// Removes every temporary file being written now, at once, as the interrupt
// does: for a program that the system may end at any moment from here on.
void RemoveTemporaryFiles();

}  // namespace kvfs
