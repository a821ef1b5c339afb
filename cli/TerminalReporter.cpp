#include "cli/TerminalReporter.h"

#include "archive/Texts.h"
#include "cli/Console.h"

namespace kvfs {

TerminalReporter::TerminalReporter(bool keepExisting, std::string messagePrefix)
    : keepExisting_(keepExisting),
      messagePrefix_(std::move(messagePrefix)),
      showProgress_(console::ErrIsTerminal()),
      linesOnTerminal_(showProgress_ && console::OutIsTerminal()) {}

TerminalReporter::~TerminalReporter() { EraseProgress(); }

// On the terminal the bar is erased for the line, and drawn again below it
// by the progress step that follows each line of a run: a run of many small
// entries writes the bar once per line, not twice. With stdout elsewhere the
// bar stays.
void TerminalReporter::AddLine(const std::string& line) {
  if (linesOnTerminal_) {
    EraseProgress();
  } else if (progressDrawn_) {
    console::Flush();
  }
  console::Out(line + "\n");
}

void TerminalReporter::SetProgressPosition(int position) {
  position_ = position;
  DrawProgress();
}

void TerminalReporter::SetProgressMaximum(int maximum) {
  CheckProgressMaximum(maximum);
  maximum_ = maximum;
  DrawProgress();
}

void TerminalReporter::StepProgress() {
  if (++position_ > maximum_) position_ = maximum_;
  DrawProgress();
}

void TerminalReporter::ShowMessage(const std::string& text) {
  messageShown_ = true;
  ErrLine(messagePrefix_ + text);
}

void TerminalReporter::NoteIncompleteEntry(const std::string& path, int64_t present, int64_t declared) {
  ShowMessage(path + ": " + text::kDataPastEnd + ", " + text::PresentBytesText(present, declared) + ".");
}

// A line on stderr may come before a long stretch without a step (packing's
// scan of the folder), so the bar is drawn again at once.
void TerminalReporter::ErrLine(const std::string& line) {
  const bool drawn = progressDrawn_;
  EraseProgress();
  console::Err(line + "\n");
  if (drawn) DrawProgress();
}

// Redraws only when the shown percentage changes, so a run of many small
// entries does not spend its time on the terminal. A maximum of 0 (a block
// of no entries) shows an empty bar.
void TerminalReporter::DrawProgress() {
  if (!showProgress_) return;
  int percent = maximum_ > 0 ? static_cast<int>(int64_t{position_} * 100 / maximum_) : 0;
  if (percent == drawnPercent_) return;
  drawnPercent_ = percent;
  constexpr int kWidth = 40;
  std::string bar = "\r[" + std::string(percent * kWidth / 100, '#') + std::string(kWidth - percent * kWidth / 100, ' ') +
                    "] " + std::to_string(percent) + "%";
  console::Err(bar);
  progressDrawn_ = true;
}

// Spaces rather than an erase sequence: a Windows console shows those
// sequences only when asked to.
void TerminalReporter::EraseProgress() {
  if (!progressDrawn_) return;
  console::Err("\r" + std::string(48, ' ') + "\r");
  progressDrawn_ = false;
  drawnPercent_ = -1;
}

}  // namespace kvfs
