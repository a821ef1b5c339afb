#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "archive/Reporter.h"
#include "io/NativePath.h"
#include "ui/win32/Form.h"
#include "ui/win32/OpenDialog.h"
#include "ui/win32/Taskbar.h"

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
  void BeforeEntryData(int64_t size) override;
  void NoteIncompleteEntry(const std::string& path, int64_t present, int64_t declared) override;
  bool StopRequested() override { return closed_; }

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
  void RunArchive(const NativeString& path);
  // A command that may run an archive, with the error box of its failure;
  // the waiting archives stay waiting while any such command is going on.
  void RunCommand(const std::function<void()>& command);
  // Works through the waiting archives unless a command is going on; a
  // failing run shows its box and the next archive follows.
  void UnpackWaitingArchives();
  // The run of one archive, and at its end (also when it fails) one box
  // about the files whose data lay past the end of the archive.
  void UnpackTellingIncompleteFiles(const NativeString& path);

  // The incomplete files of a run, for its box.
  struct IncompleteFiles {
    int count = 0;
    std::string named;  // the first few, a line each
  };
  void ShowIncompleteFiles(const IncompleteFiles& files);
  // An archive of the list, and whether others were given with it (several
  // arguments, several files dropped at once): its box then names it.
  struct WaitingArchive {
    NativeString path;
    bool givenWithOthers;
  };
  void UnpackWaitingArchive(const WaitingArchive& archive);
  // Shows what the log and the bar hold back: a run ends, a box comes, or
  // a large entry's copy keeps messages waiting.
  void ShowHeldBack();

  // The run's progress and boxes, also on the taskbar button.
  win32::TTaskbarProgress taskbar_;
  std::deque<WaitingArchive> waitingArchives_;
  int commandDepth_ = 0;
  bool closed_ = false;
  IncompleteFiles* incomplete_ = nullptr;  // of the innermost run going on
  // When ProcessMessages last processed them, last gave the bar its
  // position; 0: never.
  ULONGLONG messagesProcessed_ = 0;
  ULONGLONG barShown_ = 0;
};

extern TfrmMain* frmMain;

}  // namespace kvfs
