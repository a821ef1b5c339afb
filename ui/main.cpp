#include "ui/main.h"

#include "archive/Unpack.h"
#include "ui/about.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs {

using win32::Application;
using win32::Wide;

TfrmMain* frmMain = nullptr;

TfrmMain::TfrmMain() {
  CreateForm({L"TfrmMain", L"Распаковщик для Кестрав", 688, 446, true, win32::TPosition::DesktopCenter}, nullptr);
  // Created in tab order.
  btnUnpack.Create(*this, {8, 8, 97, 25}, L"Распаковать");
  Memo1.Create(*this, {8, 56, 673, 385});
  pg1.Create(*this, {112, 8, 457, 25});
  btnAbout.Create(*this, {576, 8, 105, 25}, L"О программе");
  chbRewrite.Create(*this, {8, 38, 241, 17}, L"Не перезаписывать имеющиеся файлы");
  btnUnpack.OnClick = [this] { btnUnpackClick(); };
  btnAbout.OnClick = [this] { btnAboutClick(); };

  OpenDialog1.SetFilter(L"*.vfs|*.vfs|Все файлы|*.*");
  OpenDialog1.SetFilterIndex(1);

  ScaleForScreen();
  // Where the system's frame is not 3 pixels wide the window is not 694
  // wide; the reference starts at its real width, so the first size event
  // does not scale a window that did not change.
  const RECT outer = WindowRect();
  if (outer.right - outer.left != kDesignedOuterWidth) LastFormWidth = outer.right - outer.left;
  SetLoaded();
}

void TfrmMain::btnUnpackClick() {
  if (!OpenDialog1.Execute(Handle())) return;
  // The log's last lines are shown however the run ends, before any error box.
  struct ShowWaitingLines {
    win32::TMemo& log;
    ~ShowWaitingLines() { log.Flush(); }
  } showWaitingLines{Memo1};
  UnpackArchive(OpenDialog1.FileName(), *this);
}

void TfrmMain::btnAboutClick() { frmAbout->Show(); }

// Scales the controls and the font by the window's new width over the last
// one. The window's own client area is left to the system: it sets the
// maximised and the restored size itself.
void TfrmMain::FormResize() {
  if (ResizeInProgress) return;
  const RECT outer = WindowRect();
  const int width = outer.right - outer.left;
  struct InProgress {
    bool& flag;
    explicit InProgress(bool& f) : flag(f) { flag = true; }
    ~InProgress() { flag = false; }
  } inProgress(ResizeInProgress);
  if (width != LastFormWidth) ScaleControls(width, LastFormWidth);
  LastFormWidth = width;
}

void TfrmMain::ClearLog() { Memo1.Clear(); }

void TfrmMain::AddLine(const std::string& line) { Memo1.AddLine(Wide(line)); }

void TfrmMain::SetProgressPosition(int position) { pg1.SetPosition(position); }

void TfrmMain::SetProgressMaximum(int maximum) { pg1.SetMax(maximum); }

void TfrmMain::StepProgress() { pg1.StepIt(); }

bool TfrmMain::KeepExisting() { return chbRewrite.Checked(); }

void TfrmMain::ProcessMessages() { Application.ProcessMessages(); }

void TfrmMain::ShowMessage(const std::string& text) {
  Memo1.Flush();
  Application.ShowMessage(Wide(text));
}

}  // namespace kvfs
