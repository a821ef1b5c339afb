#include "ui/main.h"

#include <exception>

#include "archive/Texts.h"
#include "archive/Unpack.h"
#include "archive/WriterPool.h"
#include "io/Error.h"
#include "io/FileSystem.h"
#include "io/Interrupt.h"
#include "ui/about.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs {

using win32::Application;
using win32::Wide;

TfrmMain* frmMain = nullptr;

namespace {
// Posted by OpenArchives, so that archives given at start-up wait for the
// message loop and the window is drawn first.
constexpr UINT kUnpackWaitingArchives = WM_APP + 1;

// A run's failure in the words of its box: the path of the file that it
// concerns before the system's text, as kvfs writes it, and before both the
// archive's path when `archive` is given and is not that file.
Error InBoxWords(const Error& failure, const std::string& archive = {}) {
  std::string text = failure.Path().empty() ? failure.what() : failure.Path() + ": " + failure.what();
  if (!archive.empty() && archive != failure.Path()) text = archive + ": " + text;
  return Error(text, failure.SystemCode());
}
}  // namespace

TfrmMain::TfrmMain() {
  CreateForm({L"TfrmMain", L"Распаковщик для Кестрав", 688, 446, true, win32::TPosition::DesktopCenter}, nullptr);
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
  if (!OpenDialog1.Execute(Handle())) return;
  try {
    RunArchive(OpenDialog1.FileName());
  } catch (const Error& failure) {
    throw InBoxWords(failure);
  }
}

void TfrmMain::RunArchive(const NativeString& path) {
  // The log's last lines and the bar's last position are shown however the
  // run ends, before any error box.
  struct ShowHeldBack {
    TfrmMain& form;
    ~ShowHeldBack() { form.ShowHeldBack(); }
  } showHeldBack{*this};
  // A failure leaves the taskbar button to the error box that follows (RunCommand).
  struct RunOnTaskbar {
    win32::TTaskbarProgress& taskbar;
    const int failures = std::uncaught_exceptions();
    explicit RunOnTaskbar(win32::TTaskbarProgress& t) : taskbar(t) { taskbar.BeginRun(); }
    ~RunOnTaskbar() { taskbar.EndRun(std::uncaught_exceptions() > failures); }
  } runOnTaskbar(taskbar_);
  UnpackTellingIncompleteFiles(path);
}

void TfrmMain::UnpackTellingIncompleteFiles(const NativeString& path) {
  // A run inside this one (a second Unpack) keeps its files apart.
  IncompleteFiles incomplete;
  struct ThisRun {
    IncompleteFiles*& current;
    IncompleteFiles* const outer;
    ThisRun(IncompleteFiles*& c, IncompleteFiles& run) : current(c), outer(c) { current = &run; }
    ~ThisRun() { current = outer; }
  } thisRun(incomplete_, incomplete);
  try {
    UnpackArchive(path, *this, SystemFileSystem(), {}, nullptr, DefaultWriterCount());
  } catch (const std::exception&) {
    // Before the error box: the files came before the failure.
    ShowIncompleteFiles(incomplete);
    throw;
  }
  ShowIncompleteFiles(incomplete);
}

void TfrmMain::NoteIncompleteEntry(const std::string& path, int64_t present, int64_t declared) {
  if (incomplete_ == nullptr) return;
  if (incomplete_->count++ < kIncompleteFilesNamed) {
    incomplete_->named += "\n" + path + ": " + PresentBytesText(present, declared) + ".";
  }
}

// One box for any number of files. None once the window is closed: the
// program is about to end.
void TfrmMain::ShowIncompleteFiles(const IncompleteFiles& files) {
  if (files.count == 0 || closed_) return;
  std::string text = text::kIncompleteFiles + std::to_string(files.count) + ".\n" + files.named;
  if (files.count > kIncompleteFilesNamed) {
    text += "\n" + std::string(text::kAndMore) + std::to_string(files.count - kIncompleteFilesNamed) + ".";
  }
  ShowMessage(text);
}

void TfrmMain::RunCommand(const std::function<void()>& command) {
  struct InCommand {
    int& depth;
    explicit InCommand(int& d) : depth(d) { ++depth; }
    ~InCommand() { --depth; }
  } inCommand(commandDepth_);
  bool failed = false;
  Application.Dispatch([&] {
    try {
      command();
    } catch (const std::exception&) {
      // The error box that the failure ends in is shown on the taskbar button too.
      failed = true;
      taskbar_.BeginBox();
      throw;
    }
  });
  if (failed) taskbar_.EndBox();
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
  try {
    // The dialog lets only existing files through; a path from elsewhere may
    // name nothing or a folder, which fails here, before a folder is made.
    try {
      CheckArchiveOpens(archive.path);
    } catch (const Error& failure) {
      throw failure.WithPath(path);
    }
    RunArchive(archive.path);
  } catch (const Error& failure) {
    // Of several archives given at once the box names the one that failed.
    throw InBoxWords(failure, archive.givenWithOthers ? path : std::string());
  }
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
  struct InProgress {
    bool& flag;
    explicit InProgress(bool& f) : flag(f) { flag = true; }
    ~InProgress() { flag = false; }
  } inProgress(ResizeInProgress);
  if (width != LastFormWidth) ScaleControls(width, LastFormWidth);
  LastFormWidth = width;
}

void TfrmMain::FormDensityChanged(int laidOutWidth) {
  LastFormWidth = laidOutWidth;
  FormResize();
}

void TfrmMain::ClearLog() { Memo1.Clear(); }

void TfrmMain::AddLine(const std::string& line) { Memo1.AddLine(Wide(line)); }

void TfrmMain::SetProgressPosition(int position) {
  pg1.SetPosition(position);
  taskbar_.Follow();
}

void TfrmMain::SetProgressMaximum(int maximum) {
  CheckProgressMaximum(maximum);
  pg1.SetMax(maximum);
  taskbar_.Follow();
}

void TfrmMain::StepProgress() {
  pg1.StepIt();
  taskbar_.Follow();
}

bool TfrmMain::KeepExisting() { return chbRewrite.Checked(); }

void TfrmMain::ProcessMessages() {
  // Once the last processing is kMessageMilliseconds past; the clock is
  // cheap to read, the system's queue is not.
  const ULONGLONG now = GetTickCount64();
  if (messagesProcessed_ != 0 && now - messagesProcessed_ < kMessageMilliseconds) return;
  Memo1.FlushIfDue();
  if (now - barShown_ >= kBarMilliseconds && pg1.FlushIfVisible()) barShown_ = now;
  Application.ProcessMessages();
  messagesProcessed_ = GetTickCount64();
}

void TfrmMain::ShowHeldBack() {
  Memo1.Flush();
  pg1.Flush();
}

void TfrmMain::BeforeEntryData(int64_t size) {
  if (size <= kFlushBeforeEntriesAbove) return;
  ShowHeldBack();
  // Drawn now: messages wait until the copy is done, or its next piece.
  UpdateWindow(Memo1.Handle());
  UpdateWindow(pg1.Handle());
}

void TfrmMain::ShowMessage(const std::string& text) {
  // Nobody is there to read it: the window was closed.
  if (closed_) return;
  ShowHeldBack();
  struct BoxOnTaskbar {
    win32::TTaskbarProgress& taskbar;
    explicit BoxOnTaskbar(win32::TTaskbarProgress& t) : taskbar(t) { taskbar.BeginBox(); }
    ~BoxOnTaskbar() { taskbar.EndBox(); }
  } boxOnTaskbar(taskbar_);
  Application.ShowMessage(Wide(text));
}

}  // namespace kvfs
