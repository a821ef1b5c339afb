#include "cli/TerminalReporter.h"

#include "cli/Console.h"

namespace kvfs {

TerminalReporter::TerminalReporter(bool keepExisting, std::string messagePrefix)
    : keepExisting_(keepExisting), messagePrefix_(std::move(messagePrefix)), showProgress_(console::ErrIsTerminal()) {}

TerminalReporter::~TerminalReporter() { EraseProgress(); }

void TerminalReporter::AddLine(const std::string& line) {
  if (progressDrawn_) console::Flush();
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
  EraseProgress();
  console::Err(messagePrefix_ + text + "\n");
}

// Redraws only when the shown percentage changes, so a run of many small
// entries does not spend its time on the terminal.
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

void TerminalReporter::EraseProgress() {
  if (!progressDrawn_) return;
  console::Err("\r" + std::string(48, ' ') + "\r");
  progressDrawn_ = false;
  drawnPercent_ = -1;
}

}  // namespace kvfs
