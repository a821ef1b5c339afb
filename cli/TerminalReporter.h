#pragma once

#include "archive/Reporter.h"

namespace kvfs {

// Log lines to stdout, message boxes to stderr, and a progress bar on
// stderr when it is a terminal.
class TerminalReporter final : public Reporter {
 public:
  explicit TerminalReporter(bool keepExisting);
  ~TerminalReporter() override;

  void ClearLog() override {}
  void AddLine(const std::string& line) override;
  void SetProgressPosition(int position) override;
  void SetProgressMaximum(int maximum) override;
  void StepProgress() override;
  bool KeepExisting() override { return keepExisting_; }
  void ProcessMessages() override {}
  void ShowMessage(const std::string& text) override;

  bool MessageShown() const { return messageShown_; }

 private:
  void DrawProgress();
  void EraseProgress();

  bool keepExisting_;
  bool showProgress_;
  bool messageShown_ = false;
  bool progressDrawn_ = false;
  int position_ = 0;
  int maximum_ = 100;
  int drawnPercent_ = -1;
};

}  // namespace kvfs
