/*
 * Carries a run's reports to the main window while pacing the costly drawing. Log lines and bar
 * positions may wait in their own objects; ProcessMessages, called again and again during the run,
 * decides when they reach the controls, and ShowHeldBack pushes them out at once. Incomplete files
 * are gathered as they are noted and told of in a single box.
 */
#include "ui/RunReporter.h"

#include <utility>

#include "archive/Texts.h"
#include "ui/ScopeExit.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs {

using win32::Application;

TRunReporter::TRunReporter(TLogView& log, win32::TProgressBar& bar, const win32::TCheckBox& keepExisting,
                           win32::TTaskbarProgress& taskbar, std::function<bool()> stopRequested)
    : log_(log), bar_(bar), keepExisting_(keepExisting), taskbar_(taskbar), stopRequested_(std::move(stopRequested)) {}

void TRunReporter::ClearLog() { log_.Clear(); }

void TRunReporter::AddLine(const std::string& line) { log_.AddLine(win32::Wide(line)); }

void TRunReporter::SetProgressPosition(int position) {
  bar_.SetPosition(position);
  taskbar_.Follow();
}

void TRunReporter::SetProgressMaximum(int maximum) {
  CheckProgressMaximum(maximum);
  bar_.SetMax(maximum);
  taskbar_.Follow();
}

void TRunReporter::StepProgress() {
  bar_.StepIt();
  taskbar_.Follow();
}

bool TRunReporter::KeepExisting() { return keepExisting_.Checked(); }

void TRunReporter::ProcessMessages() {
  // Once the last processing is kMessageMilliseconds past; the clock is
  // cheap to read, the system's queue is not.
  const ULONGLONG now = GetTickCount64();
  if (messagesProcessed_ != 0 && now - messagesProcessed_ < kMessageMilliseconds) return;
  log_.FlushIfDue();
  // barShown_ moves on only when the bar was really given something, so a change too small to see
  // is tried again at the next processing.
  if (now - barShown_ >= kBarMilliseconds && bar_.FlushIfVisible()) barShown_ = now;
  Application.ProcessMessages();
  // Read again after the handlers have run, so the pause counts from their end and not from their
  // start.
  messagesProcessed_ = GetTickCount64();
}

void TRunReporter::ShowHeldBack() {
  log_.Flush();
  bar_.Flush();
}

void TRunReporter::BeforeEntryData(int64_t size) {
  if (size <= kFlushBeforeEntriesAbove) return;
  ShowHeldBack();
  // Drawn now: messages wait until the copy is done, or its next piece.
  UpdateWindow(log_.Handle());
  UpdateWindow(bar_.Handle());
}

void TRunReporter::ShowMessage(const std::string& text) {
  if (StopRequested()) return;
  ShowHeldBack();
  taskbar_.BeginBox();
  const ScopeExit boxClosed([this] { taskbar_.EndBox(); });
  Application.ShowMessage(win32::Wide(text));
}

void TRunReporter::NoteIncompleteEntry(const std::string& path, int64_t present, int64_t declared) {
  // Counts 0 to 4 add a name; from the sixth file on only the count grows, which keeps the box
  // small.
  if (incompleteCount_++ < kIncompleteFilesNamed) {
    incompleteNamed_ += "\n" + path + ": " + text::PresentBytesText(present, declared) + ".";
  }
}

void TRunReporter::ShowIncompleteFiles() {
  if (incompleteCount_ == 0) return;
  std::string text = text::kIncompleteFiles + std::to_string(incompleteCount_) + ".\n" + incompleteNamed_;
  // With 7 files noted, five are named and this line gives the other 2.
  if (incompleteCount_ > kIncompleteFilesNamed) {
    text += "\n" + std::string(text::kAndMore) + std::to_string(incompleteCount_ - kIncompleteFilesNamed) + ".";
  }
  ShowMessage(text);
}

}  // namespace kvfs
