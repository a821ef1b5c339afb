#pragma once

#include <string>

#include "archive/Reporter.h"
#include "ui/win32/Form.h"
#include "ui/win32/OpenDialog.h"

namespace kvfs {

// The main window: the Unpack command, the log and progress bar through
// which a run reports, the option that keeps existing files, and the About
// command. It provides the run's reporting operations.
class TfrmMain : public win32::TForm, public Reporter {
 public:
  // The outer width the layout was designed at: 688 client pixels and the
  // single fixed frame.
  static constexpr int kDesignedOuterWidth = 694;

  TfrmMain();

  win32::TButton btnUnpack;
  win32::TOpenDialog OpenDialog1;
  win32::TMemo Memo1;
  win32::TProgressBar pg1;
  win32::TButton btnAbout;
  win32::TCheckBox chbRewrite;

  void btnUnpackClick();
  void btnAboutClick();
  void FormResize() override;

  bool ResizeInProgress = false;
  int LastFormWidth = kDesignedOuterWidth;

  // Reporter
  void ClearLog() override;
  void AddLine(const std::string& line) override;
  void SetProgressPosition(int position) override;
  void SetProgressMaximum(int maximum) override;
  void StepProgress() override;
  bool KeepExisting() override;
  void ProcessMessages() override;
  void ShowMessage(const std::string& text) override;
};

extern TfrmMain* frmMain;

}  // namespace kvfs
