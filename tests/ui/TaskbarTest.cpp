// The run on the main window's taskbar button, through the recording
// desktop: the button follows the progress bar while a run goes on, shows
// the error colour while a box of a run waits, and is left alone until the
// taskbar says that the button exists.
#include <windows.h>

#include <algorithm>

#include <gmock/gmock.h>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/win32/Taskbar.h"

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class TaskbarTestBase : public WindowsTest {
 protected:
  // The taskbar's message that the button exists, at once or once the
  // message loop gets to it.
  void SendButtonCreated() { SendMessageW(main->Handle(), win32::TTaskbarProgress::ButtonCreatedMessage(), 0, 0); }
  void PostButtonCreated() { PostMessageW(main->Handle(), win32::TTaskbarProgress::ButtonCreatedMessage(), 0, 0); }

  // Gives `bytes` to the program as an archive, as Open with does; it is
  // unpacked once the message loop gets to it.
  void Give(const std::string& bytes) {
    const NativeString archive = folder / "Textures.vfs";
    WriteBytes(archive, bytes);
    main->OpenArchives({archive});
  }
  void Run(const std::string& bytes) {
    Give(bytes);
    Pump();
  }

  // The taskbar calls, every one of them for the main window.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const RecordingDesktop::TaskbarCall& c : desktop.taskbar) {
      EXPECT_EQ(c.window, main->Handle()) << c.call;
      calls.push_back(c.call);
    }
    return calls;
  }

  TempFolder folder;
};

const std::string threeEntries = ArchiveBuilder().First({{"a", "1"}, {"b", "22"}, {"c", "333"}}).Build();

// When the taskbar says that it made the button, and what the system offers.
struct ReadyCase {
  const char* name;
  bool sentBefore;   // before the run
  bool postedDuring;  // handled at the run's first processing of messages
  bool available;
  std::vector<std::string> calls;
};

void PrintTo(const ReadyCase& c, std::ostream* out) { *out << c.name; }

class TaskbarReadyTest : public TaskbarTestBase, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(TaskbarReadyTest, RunShowsOnTheButtonOnceTheTaskbarIsReady) {
  const ReadyCase& c = GetParam();
  desktop.taskbarAvailable = c.available;
  if (c.sentBefore) SendButtonCreated();
  Give(threeEntries);
  if (c.postedDuring) PostButtonCreated();
  Pump();
  EXPECT_THAT(Calls(), ElementsAreArray(c.calls));
  // The run itself is the same in every case.
  EXPECT_THAT(LogLines(), ElementsAre("Распакован a", "Распакован b", "Распакован c",
                                      "Распаковка завершена. Распаковано: 3."));
  EXPECT_EQ(main->pg1.Position(), 3);
  EXPECT_THAT(desktop.boxes, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    , TaskbarReadyTest,
    ::testing::Values(
        // The run starts its button from 0 (the bar still has its first range) and ends at the maximum.
        ReadyCase{"ReadyBeforeTheRun", true, false, true,
                  {"button", "normal", "0/100", "1/3", "2/3", "3/3", "none"}},
        ReadyCase{"ReadyDuringTheRun", false, true, true, {"button", "normal", "0/3", "1/3", "2/3", "3/3", "none"}},
        // A restarted taskbar makes the button again: it shows the run again.
        ReadyCase{"TaskbarRestartedDuringTheRun", true, true, true,
                  {"button", "normal", "0/100", "button", "normal", "0/3", "1/3", "2/3", "3/3", "none"}},
        ReadyCase{"NeverReady", false, false, true, {}},
        ReadyCase{"NoProgressOnTheSystem", true, false, false, {"button"}}),
    [](const ::testing::TestParamInfo<ReadyCase>& info) { return std::string(info.param.name); });

// A box of a run: the button in the error colour while it is shown (filled
// when the bar is empty, so that the colour shows), then as before the box.
struct BoxCase {
  const char* name;
  std::string archive;
  std::vector<std::string> calls;
  std::vector<std::string> log;
};

std::string NegativeCount() {
  std::string bytes = ArchiveBuilder().First({{"x", "1"}}).Build();
  PutInt32LE(bytes, 8, -1);
  return bytes;
}

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class TaskbarBoxTest : public TaskbarTestBase, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(TaskbarBoxTest, ButtonIsInTheErrorColourWhileTheBoxIsShown) {
  const BoxCase& c = GetParam();
  SendButtonCreated();
  Run(c.archive);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].taskbarState, "error");
  EXPECT_THAT(Calls(), ElementsAreArray(c.calls));
  EXPECT_THAT(LogLines(), ElementsAreArray(c.log));
}

INSTANTIATE_TEST_SUITE_P(
    , TaskbarBoxTest,
    ::testing::Values(
        BoxCase{"ErrorBoxOfAnEntryThatCannotBeWritten",
                ArchiveBuilder().First({{"a", "1"}, {"b", "2"}, {"missing\\c", "3"}}).Build(),
                {"button", "normal", "0/100", "1/3", "2/3", "error", "2/3", "none"},
                {"Распакован a", "Распакован b"}},
        BoxCase{"ErrorBoxBeforeTheFirstEntry", NegativeCount(),
                {"button", "normal", "0/100", "error", "1/1", "none"}, {}},
        // The run goes on after the box: the button shows it again.
        BoxCase{"MessageBoxOfABlockFolderThatCannotBeMade",
                ArchiveBuilder().First({{"a", "1"}, {"b", "2"}, {"c", "3"}}).Chained("..", {{"x", "4"}}).Build(),
                {"button", "normal", "0/100", "1/3", "2/3", "3/3", "0/3", "error", "1/1", "normal", "0/3", "none"},
                {"Распакован a", "Распакован b", "Распакован c", "Распаковка завершена. Распаковано: 3."}}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

class TaskbarTest : public TaskbarTestBase {};

// A given archive that cannot be opened fails before any run: its error
// box alone shows on the button.
TEST_F(TaskbarTest, ErrorBoxOfAnArchiveThatCannotBeOpened) {
  SendButtonCreated();
  main->OpenArchives({folder / "missing.vfs"});
  Pump();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].taskbarState, "error");
  EXPECT_THAT(Calls(), ElementsAre("button", "error", "1/1", "none"));
}

// The system's own taskbar calls: under Wine 8 the taskbar's list object
// exists and its calls do nothing; a system without it answers false.
// Either way the run goes as always.
TEST_F(TaskbarTest, SystemsTaskbarCallsLeaveTheRunAsItIs) {
  win32::ReplaceDesktop(nullptr);
  const bool available = win32::CurrentDesktop().TaskbarButtonCreated(main->Handle());
  RecordProperty("TaskbarListAvailable", available ? "yes" : "no");
  SendButtonCreated();
  Run(threeEntries);
  win32::ReplaceDesktop(&desktop);
  EXPECT_THAT(LogLines(), ElementsAre("Распакован a", "Распакован b", "Распакован c",
                                      "Распаковка завершена. Распаковано: 3."));
}

// The bar steps once per entry; the button is told only when the
// percentage changes, and it ends at the maximum.
TEST_F(TaskbarTest, ButtonIsToldOnlyWhenThePercentageChanges) {
  constexpr int kEntries = 250;
  std::vector<BuiltEntry> entries;
  for (int i = 0; i < kEntries; ++i) entries.emplace_back(std::to_string(i), "x");
  SendButtonCreated();
  Run(ArchiveBuilder().First(entries).Build());
  ASSERT_EQ(LogLines().size(), static_cast<size_t>(kEntries + 1));
  std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 3), ElementsAre("button", "normal", "0/100"));
  EXPECT_EQ(calls.back(), "none");
  EXPECT_EQ(calls[calls.size() - 2], "250/250");
  // One call for each percentage from 1 to 100, besides the start.
  EXPECT_EQ(calls.size(), 3u + 100u + 1u);
}

// The bar ends a run full and keeps it until the next run sets it back: the
// next run's button starts from 0, not at the last run's 100 %.
TEST_F(TaskbarTest, NextRunStartsTheButtonFromZero) {
  SendButtonCreated();
  Run(threeEntries);
  const size_t firstRun = Calls().size();
  ASSERT_EQ(main->pg1.Position(), 3);
  Run(ArchiveBuilder().First({{"d", "4"}, {"e", "5"}}).Build());
  const std::vector<std::string> calls = Calls();
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(firstRun), calls.end()),
              ElementsAre("normal", "0/3", "1/2", "2/2", "none"));
}

// A run started during another one (the Unpack command pressed while an
// archive given to the program unpacks) ends inside it: the button goes on
// showing the outer run until that one ends.
TEST_F(TaskbarTest, ButtonShowsProgressUntilTheOutermostRunEnds) {
  const NativeString inner = folder / "Inner.vfs";
  WriteBytes(inner, ArchiveBuilder().First({{"i", "1"}}).Build());
  const NativeString outer = folder / "Outer.vfs";
  WriteBytes(outer, ArchiveBuilder().First({{"o1", "1"}, {"o2", "2"}}).Build());
  SendButtonCreated();
  main->OpenArchives({outer});
  // Handled at the outer run's first processing of messages.
  PostMessageW(main->btnUnpack.Handle(), BM_CLICK, 0, 0);
  DialogDriver driver([inner](HWND dialog) { ConfirmName(dialog, inner); });
  Pump();
  EXPECT_TRUE(driver.Finish());
  EXPECT_THAT(LogLines(), ElementsAre("Распакован i", "Распаковка завершена. Распаковано: 1.", "Распакован o2",
                                      "Распаковка завершена. Распаковано: 2."));
  const std::vector<std::string> calls = Calls();
  SCOPED_TRACE(::testing::PrintToString(calls));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "none"), 1);
  EXPECT_EQ(calls.back(), "none");
  // The inner run ended with the bar full; the outer one steps it on, and the button follows.
  const auto innerEnd = std::find(calls.begin(), calls.end(), "1/1");
  ASSERT_NE(innerEnd, calls.end());
  EXPECT_GT(calls.end() - innerEnd, 2) << "values after the inner run's end";
}

}  // namespace
}  // namespace kvfs::test
