#pragma once

#include <cstdint>
#include <string>

namespace kvfs {

// The class name in the failure text of a progress maximum below 0; every
// front end's progress bar says the same.
inline constexpr char kProgressBarClassName[] = "TProgressBar";

// Throws kvfs::Error "TProgressBar property out of range" for a maximum
// below the progress bar's minimum of 0.
void CheckProgressMaximum(int maximum);

// The reporting operations of an extraction run: the main window, kvfs and
// the tests each provide them. Texts are UTF-8.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void ClearLog() = 0;
  virtual void AddLine(const std::string& line) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Implementations refuse a negative maximum through CheckProgressMaximum.
  virtual void SetProgressMaximum(int maximum) = 0;
  virtual void StepProgress() = 0;
  // "Не перезаписывать имеющиеся файлы": read afresh for every first-block entry.
  virtual bool KeepExisting() = 0;
  virtual void ProcessMessages() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // The data of one entry, `size` bytes as its directory entry declares,
  // is about to be copied: a front end that holds log lines back shows them
  // before a copy that may take long. Nothing to do for most.
  virtual void BeforeEntryData(int64_t /*size*/) {}
  // A file or folder about to be written has the name, ignoring case as
  // Windows does, of one that this run already wrote into the same folder
  // under another spelling: on such a disk the later replaces or merges
  // with the earlier. `text` names both. A front end may say nothing.
  virtual void NoteSameNameIgnoringCase(const std::string& /*text*/) {}
  // The entry just logged at `path` (its file, as a failure would name it)
  // has data running past the end of the archive: its file holds the
  // `present` bytes that exist of the `declared` ones. A front end may say
  // nothing.
  virtual void NoteIncompleteEntry(const std::string& /*path*/, int64_t /*present*/, int64_t /*declared*/) {}
  // Whether the run is to stop: the window it reports to was closed. Asked
  // before every step of the run (so also after each processing of messages
  // and each box) and between the pieces of a long copy, where messages are
  // processed too. The run then ends where nothing is half done: the files
  // published stay, the file being copied and those copied ahead are thrown
  // away unpublished, and no completion line or box follows. A front end
  // that cannot be closed during a run never asks for it.
  virtual bool StopRequested() { return false; }
};

}  // namespace kvfs
