// The cost of the main window's log and progress bar per entry: archives of
// 2,000, 20,000 and 50,000 small entries, each unpacked through the real main
// window (every line added to Memo1, pending messages processed and pg1
// stepped after every entry) and through a reporter that does nothing, the
// two taking turns. Prints the time per entry of each and their ratio.
//
//   window_bench [RUNS] [SIZE...]      (default 3 runs; 2000 20000 50000)
//   window_bench parts [SIZE]          the window's operations one by one
//
// Run it with bench/window.sh, which gives it a display under Wine.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/Unpack.h"
#include "archive/WriterPool.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempFolder.h"
#include "ui/main.h"
#include "ui/win32/Application.h"

namespace {

using kvfs::Reporter;
using kvfs::test::ArchiveBuilder;
using kvfs::test::BuiltEntry;

class SilentReporter final : public Reporter {
 public:
  void ClearLog() override {}
  void AddLine(const std::string&) override {}
  void SetProgressPosition(int) override {}
  void SetProgressMaximum(int maximum) override { kvfs::CheckProgressMaximum(maximum); }
  void StepProgress() override {}
  bool KeepExisting() override { return false; }
  void ProcessMessages() override {}
  void ShowMessage(const std::string&) override {}
};

// The main window with only some of its operations, to see which one costs:
// "log" adds the lines, "bar" drives the progress bar, "messages" processes
// pending messages; the rest do nothing.
class PartialReporter final : public Reporter {
 public:
  PartialReporter(kvfs::TfrmMain& form, bool log, bool bar, bool messages)
      : form_(form), log_(log), bar_(bar), messages_(messages) {}
  void ClearLog() override {
    if (log_) form_.ClearLog();
  }
  void AddLine(const std::string& line) override {
    if (!log_) return;
    if (!coalesce_) return form_.AddLine(line);
    // A trial of coalesced repaints: the line goes into the memo with its
    // redrawing off, and the memo is repainted at most every 50 ms.
    HWND memo = form_.Memo1.Handle();
    SendMessageW(memo, WM_SETREDRAW, FALSE, 0);
    form_.AddLine(line);
    SendMessageW(memo, WM_SETREDRAW, TRUE, 0);
    DWORD now = GetTickCount();
    if (now - lastPaint_ >= 50) {
      lastPaint_ = now;
      InvalidateRect(memo, nullptr, TRUE);
    }
  }
  bool coalesce_ = false;
  DWORD lastPaint_ = 0;
  void SetProgressPosition(int position) override {
    if (bar_) form_.SetProgressPosition(position);
  }
  void SetProgressMaximum(int maximum) override {
    kvfs::CheckProgressMaximum(maximum);
    if (bar_) form_.SetProgressMaximum(maximum);
  }
  void StepProgress() override {
    if (bar_) form_.StepProgress();
  }
  bool KeepExisting() override { return false; }
  void ProcessMessages() override {
    if (messages_) form_.ProcessMessages();
  }
  void ShowMessage(const std::string&) override {}

 private:
  kvfs::TfrmMain& form_;
  bool log_, bar_, messages_;
};

std::string ArchiveOf(int entries) {
  std::vector<BuiltEntry> files;
  files.reserve(static_cast<size_t>(entries));
  char name[32];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(name, sizeof name, "entry%05d.bin", i);
    files.emplace_back(name, std::string(64, static_cast<char>('a' + i % 26)));
  }
  return ArchiveBuilder().First(std::move(files)).Build();
}

// Seconds of one run into a fresh output folder, with the window program's
// count of writers.
double TimedRun(const std::filesystem::path& archive, const std::filesystem::path& output, Reporter& reporter) {
  std::filesystem::remove_all(output);
  auto start = std::chrono::steady_clock::now();
  kvfs::UnpackArchive(archive.wstring(), reporter, kvfs::SystemFileSystem(), output.wstring(), nullptr,
                      kvfs::DefaultWriterCount());
  std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  return taken.count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int runs = argc > 1 ? _wtoi(argv[1]) : 3;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(_wtoi(argv[i]));
  if (sizes.empty()) sizes = {2000, 20000, 50000};

  kvfs::win32::Application.Initialize();
  kvfs::win32::Application.SetTitle(L"Распаковщик для Кестрав");
  kvfs::TfrmMain mainForm;
  kvfs::frmMain = &mainForm;
  kvfs::win32::Application.SetMainForm(&mainForm);
  ShowWindow(mainForm.Handle(), SW_SHOWNORMAL);
  UpdateWindow(mainForm.Handle());
  mainForm.ProcessMessages();

  kvfs::test::TempFolder folder;
  if (argc > 1 && std::wstring(argv[1]) == L"parts") {
    int entries = argc > 2 ? _wtoi(argv[2]) : 500;
    std::filesystem::path archive = folder.Path() / L"parts.vfs";
    kvfs::test::WriteBytes(archive, ArchiveOf(entries));
    struct Part {
      const char* name;
      bool log, bar, messages;
    } parts[] = {{"nothing", false, false, false},     {"log", true, false, false},
                 {"bar", false, true, false},          {"messages", false, false, true},
                 {"log+messages", true, false, true},  {"bar+messages", false, true, true},
                 {"all", true, true, true},            {"all, coalesced", true, true, true}};
    for (const Part& part : parts) {
      PartialReporter reporter(mainForm, part.log, part.bar, part.messages);
      reporter.coalesce_ = std::string(part.name) == "all, coalesced";
      double taken = TimedRun(archive, folder.Path() / "out", reporter);
      std::printf("%-14s %10.1f us/entry\n", part.name, taken * 1e6 / entries);
      std::fflush(stdout);
    }
    return 0;
  }
  std::printf("%8s %14s %14s %8s\n", "entries", "silent us/e", "window us/e", "ratio");
  for (int entries : sizes) {
    wchar_t archiveName[32];
    swprintf(archiveName, 32, L"w%d.vfs", entries);
    std::filesystem::path archive = folder.Path() / archiveName;
    kvfs::test::WriteBytes(archive, ArchiveOf(entries));
    std::filesystem::path output = folder.Path() / "out";
    std::vector<double> silent, window, ratios;
    SilentReporter nothing;
    for (int run = 0; run < runs; ++run) {
      double s, w;
      if (run % 2 == 0) {
        s = TimedRun(archive, output, nothing);
        w = TimedRun(archive, output, mainForm);
      } else {
        w = TimedRun(archive, output, mainForm);
        s = TimedRun(archive, output, nothing);
      }
      silent.push_back(s * 1e6 / entries);
      window.push_back(w * 1e6 / entries);
      ratios.push_back(w / s);
      std::fprintf(stderr, "  %d entries, run %d: silent %.3f s, window %.3f s\n", entries, run, s, w);
    }
    std::printf("%8d %14.1f %14.1f %8.2f\n", entries, Median(silent), Median(window), Median(ratios));
    std::fflush(stdout);
    std::filesystem::remove_all(output);
  }
  kvfs::frmMain = nullptr;
  return 0;
}
