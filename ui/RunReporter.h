#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "archive/Reporter.h"
#include "ui/LogView.h"
#include "ui/win32/Controls.h"
#include "ui/win32/Taskbar.h"

namespace kvfs {

// What a run reports to in the main window: the log, the progress bar
// (also on the taskbar button), the option and the boxes. It paces the
// processing of messages and what the log and the bar show, and keeps the
// files that the archive holds only in part for one box at the run's end.
// One for each run: a run started inside another (a second Unpack) keeps
// its files apart.
class TRunReporter final : public Reporter {
 public:
  // `stopRequested` tells whether the window was closed.
  TRunReporter(TLogView& log, win32::TProgressBar& bar, const win32::TCheckBox& keepExisting,
               win32::TTaskbarProgress& taskbar, std::function<bool()> stopRequested);

  void ClearLog() override;
  void AddLine(const std::string& line) override;
  void SetProgressPosition(int position) override;
  void SetProgressMaximum(int maximum) override;
  void StepProgress() override;
  bool KeepExisting() override;
  void ProcessMessages() override;
  // A box, once what the log and the bar hold back is shown; none once the
  // window is closed: nobody is there to read it.
  void ShowMessage(const std::string& text) override;
  void BeforeEntryData(int64_t size) override;
  void NoteIncompleteEntry(const std::string& path, int64_t present, int64_t declared) override;
  bool StopRequested() override { return stopRequested_(); }

  // Shows what the log and the bar hold back: a run ends, a box comes, or
  // a large entry's copy keeps messages waiting.
  void ShowHeldBack();
  // One box for any number of incomplete files noted so far.
  void ShowIncompleteFiles();

  // The incomplete files a box names at the end of a run; it counts the rest.
  static constexpr int kIncompleteFilesNamed = 5;
  // Larger entries take long enough to copy that the lines still waiting
  // are shown before them.
  static constexpr int64_t kFlushBeforeEntriesAbove = 64 * 1024;
  // A run asks to process pending messages after every entry; they are
  // processed, and the log's waiting lines and the bar's position shown,
  // only when this much time has passed since they last were. Each
  // processing asks the system for its queue, a round trip to the server
  // under Wine, which would cost more than many a small entry's file; the
  // window still answers within this time and an entry's.
  static constexpr ULONGLONG kMessageMilliseconds = 30;
  // The bar is given its position at most this often while messages are
  // processed: under Wine each change repaints it at once (1.5 ms or so),
  // and five moves a second look as smooth as twenty-five.
  static constexpr ULONGLONG kBarMilliseconds = 200;

 private:
  TLogView& log_;
  win32::TProgressBar& bar_;
  const win32::TCheckBox& keepExisting_;
  win32::TTaskbarProgress& taskbar_;
  std::function<bool()> stopRequested_;
  // When ProcessMessages last processed them, last gave the bar its
  // position; 0: never.
  ULONGLONG messagesProcessed_ = 0;
  ULONGLONG barShown_ = 0;
  int incompleteCount_ = 0;
  std::string incompleteNamed_;  // the first few, a line each
};

}  // namespace kvfs
