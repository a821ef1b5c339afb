#include "ui/main.h"

#include <exception>
#include <optional>

#include "app/Version.h"
#include "archive/Unpack.h"
#include "archive/WriterPool.h"
#include "io/Error.h"
#include "io/FileSystem.h"
#include "io/Interrupt.h"
#include "ui/ScopeExit.h"
#include "ui/about.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs {

using win32::Application;

TfrmMain* frmMain = nullptr;

namespace {
// Posted by OpenArchives, so that archives given at start-up wait for the
// message loop and the window is drawn first.
constexpr UINT kUnpackWaitingArchives = WM_APP + 1;

// The error box's text of a run's failure: the path of the file that it
// concerns before the system's text, as kvfs writes it, and before both the
// archive's path when `archive` is given and is not that file.
std::string FailureBoxText(const std::exception& failure, const std::string& archive) {
  const auto* error = dynamic_cast<const Error*>(&failure);
  std::string text = Error::TextOf(failure);
  if (error != nullptr && !archive.empty() && archive != error->Path()) text = archive + ": " + text;
  return text;
}
}  // namespace

TfrmMain::TfrmMain() {
  CreateForm({L"TfrmMain", L"" KVFS_PRODUCT_NAME, 688, 446, true, win32::TPosition::DesktopCenter}, nullptr);
  // Created in tab order.
  btnUnpack.Create(*this, {8, 8, 97, 25}, L"Распаковать");
  Memo1.Create(*this, {8, 56, 673, 385});
  pg1.Create(*this, {112, 8, 457, 25});
  btnAbout.Create(*this, {576, 8, 105, 25}, L"О программе");
  chbRewrite.Create(*this, {8, 38, 241, 17}, L"Не перезаписывать имеющиеся файлы");
  taskbar_.Attach(Handle(), pg1);
  btnUnpack.OnClick = [this] {
    RunCommand([this] { btnUnpackClick(); });
    UnpackWaitingArchives();
  };
  btnAbout.OnClick = [this] { btnAboutClick(); };

  OpenDialog1.SetFilter(L"*.vfs|*.vfs|Все файлы|*.*");
  OpenDialog1.SetFilterIndex(1);

  AcceptDroppedFiles();

  ScaleForScreen();
  // Where the system's frame is not 3 pixels wide the window is not 694
  // wide; the reference starts at its real width, so the first size event
  // does not scale a window that did not change.
  const RECT outer = WindowRect();
  if (outer.right - outer.left != kDesignedOuterWidth) LastFormWidth = outer.right - outer.left;
  SetLoaded();
}

void TfrmMain::btnUnpackClick() {
  if (OpenDialog1.Execute(Handle())) RunArchive(OpenDialog1.FileName(), {});
}

TRunReporter TfrmMain::RunReporter() {
  return TRunReporter(Log, pg1, chbRewrite, taskbar_, [this] { return closed_; });
}

void TfrmMain::RunArchive(const NativeString& path, const std::string& shownArchive) {
  TRunReporter reporter = RunReporter();
  taskbar_.BeginRun();
  std::optional<std::string> failure;
  try {
    UnpackArchive(path, reporter, SystemFileSystem(), {}, nullptr, DefaultWriterCount());
  } catch (const std::exception& caught) {
    failure = FailureBoxText(caught, shownArchive);
  }
  // The files came before any failure; a failure leaves the taskbar button
  // to its error box; the log's last lines and the bar's last position are
  // shown however the run ended.
  reporter.ShowIncompleteFiles();
  taskbar_.EndRun(failure.has_value());
  reporter.ShowHeldBack();
  if (failure) ShowFailure(*failure);
}

void TfrmMain::ShowFailure(const std::string& text) {
  taskbar_.BeginBox();
  const ScopeExit boxClosed([this] { taskbar_.EndBox(); });
  Application.ShowException(text);
}

void TfrmMain::RunCommand(const std::function<void()>& command) {
  ++commandDepth_;
  const ScopeExit commandOver([this] { --commandDepth_; });
  Application.Dispatch(command);
  // A modal loop that met the quit message may have kept it.
  if (closed_) Application.Terminate();
}

void TfrmMain::OpenArchives(const std::vector<NativeString>& paths) {
  if (closed_) return;
  for (const NativeString& path : paths) {
    // Made full now: the dialog may change the current folder later. A
    // path the system cannot make full fails when it is opened, in the box.
    try {
      waitingArchives_.push_back({FullPath(path), paths.size() > 1});
    } catch (const Error&) {
      waitingArchives_.push_back({path, paths.size() > 1});
    }
  }
  PostMessageW(Handle(), kUnpackWaitingArchives, 0, 0);
}

void TfrmMain::FormDropFiles(const std::vector<std::wstring>& paths) { OpenArchives(paths); }

void TfrmMain::UnpackWaitingArchives() {
  if (commandDepth_ > 0) return;
  while (!waitingArchives_.empty()) {
    const WaitingArchive archive = waitingArchives_.front();
    waitingArchives_.pop_front();
    RunCommand([this, &archive] { UnpackWaitingArchive(archive); });
  }
}

void TfrmMain::UnpackWaitingArchive(const WaitingArchive& archive) {
  const std::string path = Utf8FromNative(archive.path);
  // Of several archives given at once the box names the one that failed.
  const std::string shownArchive = archive.givenWithOthers ? path : std::string();
  // The dialog lets only existing files through; a path from elsewhere may
  // name nothing or a folder, which fails here, before a folder is made.
  try {
    CheckArchiveOpens(archive.path);
  } catch (const Error& failure) {
    ShowFailure(FailureBoxText(failure.WithPath(path), shownArchive));
    return;
  }
  RunArchive(archive.path, shownArchive);
}

void TfrmMain::FormClose() {
  closed_ = true;
  waitingArchives_.clear();
  TForm::FormClose();
}

LRESULT TfrmMain::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (win32::TTaskbarProgress::IsButtonCreated(message)) {
    taskbar_.ButtonCreated();
    return 0;
  }
  if (message == kUnpackWaitingArchives) {
    UnpackWaitingArchives();
    return 0;
  }
  // The session ends: closed as by the close box. Once WM_ENDSESSION has
  // been answered the system may end the program at any moment, before the
  // run has stopped, so the files being written are removed at once.
  if (message == WM_QUERYENDSESSION) {
    Application.Dispatch([this] { FormClose(); });
    return TRUE;
  }
  if (message == WM_ENDSESSION && wParam) {
    Application.Dispatch([this] { FormClose(); });
    RemoveTemporaryFiles();
    return 0;
  }
  return TForm::WndProc(message, wParam, lParam);
}

void TfrmMain::btnAboutClick() { frmAbout->Show(); }

// Scales the controls and the font by the window's new width over the last
// one. The window's own client area is left to the system: it sets the
// maximised and the restored size itself.
void TfrmMain::FormResize() {
  if (ResizeInProgress) return;
  const RECT outer = WindowRect();
  const int width = outer.right - outer.left;
  ResizeInProgress = true;
  const ScopeExit resized([this] { ResizeInProgress = false; });
  if (width != LastFormWidth) ScaleControls(width, LastFormWidth);
  LastFormWidth = width;
}

void TfrmMain::FormDensityChanged(int laidOutWidth) {
  LastFormWidth = laidOutWidth;
  FormResize();
}

}  // namespace kvfs
