/*
 * Gathers log lines in pending_ and hands them to the memo in one append, timing each append so
 * that WaitMilliseconds can space the next.
 */
#include "ui/LogView.h"

#include <chrono>

namespace kvfs {

void TLogView::Clear() {
  pending_.clear();
  memo_.Clear();
}

void TLogView::AddLine(const std::wstring& line) {
  pending_ += line + L"\r\n";
  FlushIfDue();
}

void TLogView::FlushIfDue() {
  // Unsigned subtraction keeps the elapsed time right when the tick count wraps to 0.
  if (!appendedOnce_ || GetTickCount() - lastAppend_ >= WaitMilliseconds()) Flush();
}

void TLogView::Flush() {
  if (pending_.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  memo_.AddLines(pending_);
  pending_.clear();
  lastAppend_ = GetTickCount();
  lastAppendCost_ = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  appendedOnce_ = true;
}

std::vector<std::wstring> TLogView::Lines() {
  Flush();
  return memo_.Lines();
}

}  // namespace kvfs
