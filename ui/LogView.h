#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/win32/Controls.h"

namespace kvfs {

// The main window's log as a run fills it: lines that come within
// WaitMilliseconds of the last append wait and go into the text box
// together. Each append costs the edit control several milliseconds
// whatever its length (under Wine 10 to 25, more on a busy one), so a run
// of many small entries would otherwise spend most of its time in the log.
// Whoever adds lines also calls FlushIfDue while it processes messages, so
// none waits for long.
class TLogView {
 public:
  explicit TLogView(win32::TMemo& memo) : memo_(memo) {}

  void Clear();
  // Adds a line after the last one, which stays whatever it holds.
  void AddLine(const std::wstring& line);
  // Appends the lines still waiting.
  void Flush();
  // Appends the lines still waiting once WaitMilliseconds have passed
  // since the last append.
  void FlushIfDue();
  // kAppendCostFactor times as long as the last append took, at least
  // kBatchMilliseconds and at most kLongestWaitMilliseconds: each append
  // costs the control its share of a run's time however slow it is, and
  // the log still moves every second. The bound matters because an append
  // costs more the more lines it carries (under Wine some 0.05 to 0.1 ms a
  // line besides 10 to 25 ms for the append): unbounded, a wait that grows
  // with the last append lets more lines gather for the next, which takes
  // longer still.
  DWORD WaitMilliseconds() const {
    return std::clamp(kAppendCostFactor * lastAppendCost_, kBatchMilliseconds, kLongestWaitMilliseconds);
  }
  // The log's lines, those still waiting included (they are appended first).
  std::vector<std::wstring> Lines();
  // The control the lines go into, for drawing it at once.
  HWND Handle() const { return memo_.Handle(); }

  static constexpr DWORD kBatchMilliseconds = 250;
  static constexpr DWORD kAppendCostFactor = 40;
  static constexpr DWORD kLongestWaitMilliseconds = 1000;

 private:
  win32::TMemo& memo_;
  std::wstring pending_;  // whole lines, each ended by CR LF
  DWORD lastAppend_ = 0;
  DWORD lastAppendCost_ = 0;
  bool appendedOnce_ = false;
};

}  // namespace kvfs
