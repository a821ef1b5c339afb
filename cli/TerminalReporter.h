#pragma once

#include "archive/Reporter.h"

namespace kvfs {

// Log lines to stdout, message boxes to stderr, and a progress bar on
// stderr when it is a terminal.
class TerminalReporter final : public Reporter {
 public:
  // `messagePrefix` starts every message (the archive's path when a
  // command unpacks several).
  explicit TerminalReporter(bool keepExisting, std::string messagePrefix = {});
  ~TerminalReporter() override;

  void ClearLog() override {}
  void AddLine(const std::string& line) override;
  void SetProgressPosition(int position) override;
  void SetProgressMaximum(int maximum) override;
  void StepProgress() override;
  bool KeepExisting() override { return keepExisting_; }
  void ProcessMessages() override {}
  void ShowMessage(const std::string& text) override;
  // Said like a message, and so the exit status tells of it.
  void NoteSameNameIgnoringCase(const std::string& text) override { ShowMessage(text); }
  // One message for each such entry, as it comes.
  void NoteIncompleteEntry(const std::string& path, int64_t present, int64_t declared) override;

  bool MessageShown() const { return messageShown_; }

 private:
  // A line on stderr, with the bar erased for it and drawn again below.
  void ErrLine(const std::string& line);
  void DrawProgress();
  void EraseProgress();

  bool keepExisting_;
  std::string messagePrefix_;
  bool showProgress_;
  // stdout is a terminal too, taken for the same one: a log line would land
  // on the bar's line.
  bool linesOnTerminal_;
  bool messageShown_ = false;
  bool progressDrawn_ = false;
  int position_ = 0;
  int maximum_ = 100;
  int drawnPercent_ = -1;
};

}  // namespace kvfs
