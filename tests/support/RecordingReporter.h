#pragma once

#include <functional>
#include <string>
#include <vector>

#include "archive/Reporter.h"

namespace kvfs::test {

// Records every reporting operation of a run, in order.
class RecordingReporter : public Reporter {
 public:
  void ClearLog() override {
    events.push_back("clear");
    lines.clear();
  }
  void AddLine(const std::string& line) override {
    events.push_back("line " + line);
    lines.push_back(line);
  }
  void SetProgressPosition(int position) override {
    events.push_back("position " + std::to_string(position));
    this->position = position;
  }
  void SetProgressMaximum(int maximum) override {
    CheckProgressMaximum(maximum);
    events.push_back("maximum " + std::to_string(maximum));
    this->maximum = maximum;
  }
  void StepProgress() override {
    events.push_back("step");
    ++position;
  }
  bool KeepExisting() override {
    ++keepExistingReads;
    return keepExisting ? keepExisting(keepExistingReads) : false;
  }
  void ProcessMessages() override {
    events.push_back("process");
    if (onProcessMessages) onProcessMessages();
  }
  void ShowMessage(const std::string& text) override {
    events.push_back("message " + text);
    messages.push_back(text);
  }
  void NoteSameNameIgnoringCase(const std::string& text) override {
    events.push_back("note " + text);
    notes.push_back(text);
  }
  void NoteIncompleteEntry(const std::string& path, int64_t present, int64_t declared) override {
    std::string note = path + " " + std::to_string(present) + " of " + std::to_string(declared);
    events.push_back("incomplete " + note);
    incomplete.push_back(note);
  }
  // Not among the events: most tests look at what a run shows, not at this.
  void BeforeEntryData(int64_t size) override {
    if (onEntryData) onEntryData(size);
  }
  // Not among the events either: the run asks before every step.
  bool StopRequested() override { return stop; }

  std::vector<std::string> events;
  std::vector<std::string> lines;
  std::vector<std::string> messages;
  std::vector<std::string> notes;
  std::vector<std::string> incomplete;  // "<path> <present> of <declared>"
  int position = 0;
  int maximum = 100;
  int keepExistingReads = 0;
  // Answers the option for its n-th reading (from 1); unset means unchecked.
  std::function<bool(int)> keepExisting;
  std::function<void()> onProcessMessages;
  std::function<void(int64_t)> onEntryData;
  // Set by a test (in one of the hooks above) to stop the run.
  bool stop = false;
};

}  // namespace kvfs::test
