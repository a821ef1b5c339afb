#pragma once

#include <windows.h>

#include <string>

namespace kvfs::win32 {

// The system's file-open dialog. It keeps the chosen path and filter and
// offers them again the next time.
class TOpenDialog {
 public:
  // Pairs of description and pattern, separated by "|": "*.vfs|*.vfs|...".
  void SetFilter(const std::wstring& filter) { filter_ = filter; }
  // From 1, as the system counts.
  int FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int index) { filterIndex_ = index; }
  const std::wstring& FileName() const { return fileName_; }
  void SetFileName(const std::wstring& name) { fileName_ = name; }

  // Shows the dialog over `owner`, with the program's other windows
  // disabled; true when the user confirmed a file.
  bool Execute(HWND owner);

 private:
  std::wstring filter_;
  int filterIndex_ = 1;
  std::wstring fileName_;
};

}  // namespace kvfs::win32
