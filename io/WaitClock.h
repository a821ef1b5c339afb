#pragma once

#include <cstdint>

namespace kvfs {

// The clock by which the Windows file layer measures and pauses its waits
// for a file that another program holds (an antivirus reading a new file,
// the game holding its own). Tests put one in place that moves on by each
// pause at once, so that a limit of tens of seconds is checked without
// taking them.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual uint64_t Milliseconds() = 0;
  virtual void Pause(uint32_t milliseconds) = 0;
};

// Makes `clock` the one waits go by; nullptr gives back the system's.
void UseWaitClock(WaitClock* clock);

}  // namespace kvfs
