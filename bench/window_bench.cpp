// The window program's side of bench/window.sh, which times it against
// kvfs.exe under the same Wine.
//
//   window_bench archive PATH ENTRIES BYTES
//       writes an archive of ENTRIES entries of BYTES bytes each, all in
//       the first block
//   window_bench run VARIANT ARCHIVE
//       unpacks ARCHIVE beside itself with the main window on the screen
//       and ends. VARIANT:
//         window    as the program does with an archive given to it: the
//                   run's command, with the whole main window reporting,
//                   the taskbar button ready
//         none      the main window shown, the run reporting to nothing
//         log       only the log's lines
//         bar       only the progress bar (no taskbar button)
//         taskbar   only the progress bar, the taskbar button ready
//         messages  only the processing of pending messages
//         answers   as window, while another thread sends the main window
//                   a message every 10 ms and times its answer: a sent
//                   message is handled only when the window's thread
//                   processes messages, as a click or a repaint would be;
//                   prints the longest, the 99th percentile and the median
//                   wait on a line of its own after the count of writers
//       The parts go through the main window's own operations; whatever
//       an operation holds back is shown once it is due, as in the run.
//
// Prints the count of writers of a run on stdout for `run`. A box that a
// run would show is written to stderr and fails the program, so a broken
// run does not wait for a click.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive/Unpack.h"
#include "archive/WriterPool.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempFolder.h"
#include "ui/about.h"
#include "ui/main.h"
#include "ui/win32/Application.h"
#include "ui/win32/Desktop.h"
#include "ui/win32/Taskbar.h"
#include "ui/win32/Text.h"

namespace {

using kvfs::Reporter;
using kvfs::test::ArchiveBuilder;
using kvfs::test::BuiltEntry;
using kvfs::win32::Application;

// The system's desktop, but a box is a failure of the benchmark.
class UnattendedDesktop final : public kvfs::win32::Desktop {
 public:
  int MessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override {
    std::fprintf(stderr, "box: %s\n", kvfs::win32::Utf8(text).c_str());
    boxes_ = true;
    return IDOK;
  }
  bool Boxes() const { return boxes_; }

 private:
  bool boxes_ = false;
};

// The main window's reporting operations, only some of them; the others
// do nothing.
class PartialReporter final : public Reporter {
 public:
  PartialReporter(kvfs::TRunReporter& window, bool log, bool bar, bool messages)
      : window_(window), log_(log), bar_(bar), messages_(messages) {}
  void ClearLog() override {
    if (log_) window_.ClearLog();
  }
  void AddLine(const std::string& line) override {
    if (log_) window_.AddLine(line);
  }
  void SetProgressPosition(int position) override {
    if (bar_) window_.SetProgressPosition(position);
  }
  void SetProgressMaximum(int maximum) override {
    kvfs::CheckProgressMaximum(maximum);
    if (bar_) window_.SetProgressMaximum(maximum);
  }
  void StepProgress() override {
    if (bar_) window_.StepProgress();
  }
  bool KeepExisting() override { return false; }
  void ProcessMessages() override {
    if (messages_) window_.ProcessMessages();
  }
  void ShowMessage(const std::string& text) override { window_.ShowMessage(text); }
  void BeforeEntryData(int64_t size) override {
    if (log_) window_.BeforeEntryData(size);
  }

 private:
  kvfs::TRunReporter& window_;
  bool log_, bar_, messages_;
};

// Sends the window a message every kEvery from a thread of its own and
// keeps how long each took to be answered, until Finish.
class AnswerTimer {
 public:
  static constexpr std::chrono::milliseconds kEvery{10};

  explicit AnswerTimer(HWND window) : window_(window), thread_([this] { Ask(); }) {}

  // Stops asking; the window's thread processes messages meanwhile, so the
  // last question is answered. "longest ... ms, 99th percentile ..., median ..."
  std::string Finish() {
    stopping_ = true;
    while (!finished_) {
      Application.ProcessMessages();
      Sleep(1);
    }
    thread_.join();
    std::vector<double> waits = waits_;
    if (waits.empty()) return "no answers";
    std::sort(waits.begin(), waits.end());
    char summary[160];
    std::snprintf(summary, sizeof summary, "longest %.0f ms, 99th percentile %.0f ms, median %.1f ms, %zu answers",
                  waits.back(), waits[waits.size() * 99 / 100], waits[waits.size() / 2], waits.size());
    return summary;
  }

 private:
  void Ask() {
    while (!stopping_) {
      const auto start = std::chrono::steady_clock::now();
      DWORD_PTR result = 0;
      SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
      // Answers to questions asked while the run was going on only.
      if (!stopping_) {
        waits_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::this_thread::sleep_for(kEvery);
    }
    finished_ = true;
  }

  HWND window_;
  std::vector<double> waits_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

int WriteArchive(const std::wstring& path, int entries, int bytes) {
  std::vector<BuiltEntry> files;
  files.reserve(static_cast<size_t>(entries));
  char name[32];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(name, sizeof name, "entry%05d.bin", i);
    files.emplace_back(name, std::string(static_cast<size_t>(bytes), static_cast<char>('a' + i % 26)));
  }
  kvfs::test::WriteBytes(path, ArchiveBuilder().First(std::move(files)).Build());
  return 0;
}

int Run(const std::wstring& variant, const std::wstring& archive) {
  struct Part {
    const wchar_t* name;
    bool log, bar, messages, taskbar;
  };
  const Part parts[] = {{L"none", false, false, false, false},    {L"log", true, false, false, false},
                        {L"bar", false, true, false, false},      {L"taskbar", false, true, false, true},
                        {L"messages", false, false, true, false}, {L"window", true, true, true, true},
                        {L"answers", true, true, true, true}};
  const Part* part = nullptr;
  for (const Part& p : parts) {
    if (variant == p.name) part = &p;
  }
  if (part == nullptr) {
    std::fprintf(stderr, "unknown variant %ls\n", variant.c_str());
    return 2;
  }

  UnattendedDesktop desktop;
  kvfs::win32::ReplaceDesktop(&desktop);
  Application.Initialize();
  Application.SetTitle(L"Распаковщик для Кестрав");
  kvfs::TfrmMain mainForm;
  kvfs::frmMain = &mainForm;
  Application.SetMainForm(&mainForm);
  kvfs::TfrmAbout aboutForm(mainForm.Handle());
  kvfs::frmAbout = &aboutForm;
  ShowWindow(mainForm.Handle(), SW_SHOWNORMAL);
  UpdateWindow(mainForm.Handle());
  // As a desktop with a taskbar says once the window is shown.
  if (part->taskbar) {
    SendMessageW(mainForm.Handle(), kvfs::win32::TTaskbarProgress::ButtonCreatedMessage(), 0, 0);
  }
  Application.ProcessMessages();

  std::printf("%u\n", kvfs::DefaultWriterCount());
  std::fflush(stdout);
  if (variant == L"window" || variant == L"answers") {
    std::optional<AnswerTimer> answers;
    if (variant == L"answers") answers.emplace(mainForm.Handle());
    // The message that this posts runs the archive when it is handled.
    mainForm.OpenArchives({archive});
    Application.ProcessMessages();
    if (answers) std::printf("%s\n", answers->Finish().c_str());
  } else {
    kvfs::TRunReporter windowReporter = mainForm.RunReporter();
    PartialReporter reporter(windowReporter, part->log, part->bar, part->messages);
    kvfs::UnpackArchive(archive, reporter, kvfs::SystemFileSystem(), {}, nullptr, kvfs::DefaultWriterCount());
  }
  kvfs::frmAbout = nullptr;
  kvfs::frmMain = nullptr;
  kvfs::win32::ReplaceDesktop(nullptr);
  return desktop.Boxes() ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"archive" && argc == 5) return WriteArchive(argv[2], _wtoi(argv[3]), _wtoi(argv[4]));
  if (mode == L"run" && argc == 4) return Run(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: window_bench archive PATH ENTRIES BYTES\n"
               "       window_bench run window|none|log|bar|taskbar|messages|answers ARCHIVE\n");
  return 2;
}
