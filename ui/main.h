#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "io/NativePath.h"
#include "ui/LogView.h"
#include "ui/RunReporter.h"
#include "ui/win32/Form.h"
#include "ui/win32/OpenDialog.h"
#include "ui/win32/Taskbar.h"

namespace kvfs {

// The main window: the Unpack command, the log and progress bar through
// which a run reports (TRunReporter), the option that keeps existing files,
// and the About command; archives given to the program or dropped on the
// window wait in a list and are unpacked in turn.
class TfrmMain : public win32::TForm {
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
  // Memo1 as a run fills it.
  TLogView Log{Memo1};

  void btnUnpackClick();
  void btnAboutClick();
  void FormResize() override;
  // The width the new density's layout was made for becomes the reference
  // of FormResize, which then fits it to the width the window took.
  void FormDensityChanged(int laidOutWidth) override;

  // Archives to unpack one after the other, as if each were chosen in the
  // dialog: the program's arguments and files dropped on the window. They
  // wait in one list, worked through in order once no run is going on; a
  // relative path is made full at once.
  void OpenArchives(const std::vector<NativeString>& paths);
  void FormDropFiles(const std::vector<std::wstring>& paths) override;
  // The close box, Alt+F4, WM_CLOSE, the end of the session: a run going on
  // stops at its next step (StopRequested), a box or the dialog that is up
  // is ended by the quit message, and the program ends.
  void FormClose() override;
  bool Closing() const { return closed_; }
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The reporting operations of a run in this window.
  TRunReporter RunReporter();

  bool ResizeInProgress = false;
  int LastFormWidth = kDesignedOuterWidth;

 private:
  // The run of one archive and what it ends in: one box about the files
  // whose data lay past the end of the archive, then the error box of a
  // failure, which names `shownArchive` too unless it is empty.
  void RunArchive(const NativeString& path, const std::string& shownArchive);
  // The error box, shown on the taskbar button too.
  void ShowFailure(const std::string& text);
  // A command that may run an archive; the waiting archives stay waiting
  // while any such command is going on.
  void RunCommand(const std::function<void()>& command);
  // Works through the waiting archives unless a command is going on; a
  // failing run shows its box and the next archive follows.
  void UnpackWaitingArchives();
  // An archive of the list, and whether others were given with it (several
  // arguments, several files dropped at once): its box then names it.
  struct WaitingArchive {
    NativeString path;
    bool givenWithOthers;
  };
  void UnpackWaitingArchive(const WaitingArchive& archive);

  // The run's progress and boxes, also on the taskbar button.
  win32::TTaskbarProgress taskbar_;
  std::deque<WaitingArchive> waitingArchives_;
  int commandDepth_ = 0;
  bool closed_ = false;
};

extern TfrmMain* frmMain;

}  // namespace kvfs
