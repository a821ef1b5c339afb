#pragma once

namespace kvfs {

// Makes Ctrl-C (and termination) remove the temporary file being written
// before the process ends, so an interrupted run leaves none behind.
void InstallInterruptCleanup();

}  // namespace kvfs
