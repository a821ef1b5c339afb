// Runs with several writers, which copy entries' data ahead of the run into
// files nobody sees, against the same runs with one: the log, the messages,
// the failure and the tree left on disk must be the same, and nothing of a
// copy that was not published may stay behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <random>
#include <set>
#include <thread>

#include "archive/format/Cp1251.h"
#include "archive/EntryFilter.h"
#include "archive/Unpack.h"
#include "archive/WriterPool.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/FailingFileSystem.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"
#ifndef _WIN32
#include "tests/support/Mount.h"
#endif

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Operation = FailingFileSystem::Operation;
namespace fs = std::filesystem;

constexpr unsigned kWriters = 4;

// A writer's wait for another thread: long enough for any machine, short
// enough that a run which never lets it go fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(20);

// What a run showed and what it left.
struct Outcome {
  std::vector<std::string> tree;  // below the output folder, each file with its size and a hash of its bytes
  std::vector<std::string> lines;
  std::vector<std::string> messages;
  std::string failure;  // text, system code and path below the output folder
  int openFiles = 0;    // of the file layer, once the run is over
};

std::vector<std::string> TreeWithContents(const fs::path& folder) {
  std::vector<std::string> tree = ListTree(folder);
  for (std::string& item : tree) {
    if (item.back() == '/') continue;
    const std::string bytes = ReadBytes(folder / PathOf(NativeFromUtf8(item)));
    item += " " + std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>()(bytes) % 10007);
  }
  return tree;
}

// The files that a run writes before it publishes them: temporary names
// (.kvfsXXXXXX, ~kvXXXXX.tmp), wherever they lie in the tree.
std::vector<std::string> Leftovers(const std::vector<std::string>& tree) {
  std::vector<std::string> found;
  for (const std::string& item : tree) {
    const std::string name = item.substr(item.find_last_of('/', item.size() - 2) + 1);
    if (name.rfind(".kvfs", 0) == 0 || name.rfind("~kv", 0) == 0) found.push_back(item);
  }
  return found;
}

Outcome RunInto(const fs::path& output, const NativeString& archive, unsigned writers, FailingFileSystem& files,
                RecordingReporter& reporter, EntryFilter* only = nullptr) {
  Outcome outcome;
  try {
    UnpackArchive(archive, reporter, files, output.native(), only, writers);
  } catch (const Error& error) {
    const std::string outputPath = Utf8FromNative(output.native());
    std::string path = error.Path();
    if (path.rfind(outputPath, 0) == 0) path = "output" + path.substr(outputPath.size());
    outcome.failure = std::string(error.what()) + ", code " + std::to_string(error.SystemCode()) + ", " + path;
  }
  outcome.tree = TreeWithContents(output);
  outcome.lines = reporter.lines;
  outcome.messages = reporter.messages;
  outcome.openFiles = files.openFiles;
  return outcome;
}

// The same end with one writer and with kWriters: `run` unpacks in a fresh
// place with the writers given and fills in what the run showed and left.
// Both runs must show the same lines, messages and failure and leave the
// same tree, with no file of a copy left behind and none left open. Gives
// both outcomes, one writer's first. A run may skip the test (a mount that
// this machine refuses); its caller then checks nothing more.
std::array<Outcome, 2> SameEndWithOneAndFourWriters(const std::function<void(unsigned writers, Outcome& outcome)>& run) {
  std::array<Outcome, 2> outcomes;
  for (unsigned writers : {1u, kWriters}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    Outcome& outcome = outcomes[writers == 1 ? 0 : 1];
    run(writers, outcome);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return outcomes;
    EXPECT_THAT(Leftovers(outcome.tree), ElementsAre());
    EXPECT_EQ(outcome.openFiles, 0);
  }
  EXPECT_EQ(outcomes[1].lines, outcomes[0].lines);
  EXPECT_EQ(outcomes[1].messages, outcomes[0].messages);
  EXPECT_EQ(outcomes[1].tree, outcomes[0].tree);
  EXPECT_EQ(outcomes[1].failure, outcomes[0].failure);
  return outcomes;
}

// A first block of several entries, one of them replacing a file that is
// there before the run, and two chained blocks, one inside the other.
// Sizes differ, so copies end in another order than they began.
struct Fixture {
  struct Entry {
    std::string path;  // below the output folder, UTF-8
    std::string data;
  };
  std::vector<Entry> entries = {
      {"e0", std::string(300 * 1024, 'a')},
      {"e1", "1"},
      {"e2", std::string(70000, 'c')},
      {"e3", "replaces the old e3"},
      {"e4", "44"},
      {"e5", std::string(5000, 'f')},
      {"Модели/m0", "m"},
      {"Модели/m1", std::string(100 * 1024, 'n')},
      {"Модели/Лица/l0", "l"},
  };

  std::string Archive() const {
    auto entry = [&](size_t index) {
      const std::string& path = entries[index].path;
      return BuiltEntry(Name(path.substr(path.find_last_of('/') + 1)), entries[index].data);
    };
    return ArchiveBuilder()
        .First({entry(0), entry(1), entry(2), entry(3), entry(4), entry(5)})
        .Chained(Name("Модели"), {entry(6), entry(7)})
        .Chained(Name("Модели\\Лица"), {entry(8)})
        .Build();
  }

  // A fresh folder with the archive and the output folder holding the old e3.
  void Prepare(const TempFolder& place) const {
    WriteBytes(place / "t.vfs", Archive());
    fs::create_directory(place.Path() / "t");
    WriteBytes(place / "t/e3", "old e3");
  }
};

TEST(WritersTest, FailureAtAnyEntryAndStageEndsAsWithOneWriter) {
  const Fixture fixture;
  struct Stage {
    Operation operation;
    const char* name;
    int code;
  } stages[] = {
      {Operation::Create, "Create", 5},
      {Operation::Write, "Write", 112},
      {Operation::Close, "Close", 112},
      {Operation::Rename, "Rename", 5},
  };
  for (size_t failing = 0; failing < fixture.entries.size(); ++failing) {
    for (const Stage& stage : stages) {
      SCOPED_TRACE(fixture.entries[failing].path + " fails at " + stage.name);
      std::string path = "output/" + fixture.entries[failing].path;
      std::replace(path.begin(), path.end(), '/', static_cast<char>(kNativeSeparator));
      const std::string failure = std::string(stage.code == 5 ? "File access denied" : "I/O error 112") + ", code " +
                                  std::to_string(stage.code) + ", " + path;
      SameEndWithOneAndFourWriters([&](unsigned writers, Outcome& outcome) {
        TempFolder place;
        fixture.Prepare(place);
        const NativeString target = place / ("t/" + fixture.entries[failing].path);
        FailingFileSystem files;
        files.failFor = [&](Operation operation, const NativeString& of) {
          return operation == stage.operation && of == target ? stage.code : 0;
        };
        RecordingReporter reporter;
        outcome = RunInto(place.Path() / "t", place / "t.vfs", writers, files, reporter);
        EXPECT_EQ(outcome.failure, failure);
      });
    }
  }
}

// Places where a copy made ahead fails and one writer does not, or not yet:
// a disk with room for the entries up to each one (its data or its block's
// folder does not fit), a disk where the files are there from the last run
// and there is room for one more, and an output folder that takes no new
// file while its block folders do. The writers' failures decide nothing:
// the copies made ahead are thrown away and the run goes on as one writer.
TEST(WritersTest, CopiesMadeAheadDecideNothing) {
  const Fixture fixture;
  struct Case {
    std::string what;
    std::optional<uint64_t> room = std::nullopt;
    bool allThere = false;       // every file and folder there from the last run
    bool outputRefuses = false;  // no new file in the output folder itself
    bool keepExisting = false;
    std::vector<std::string> only = {};
    std::string failure = "";  // of the one-writer run
    std::string message = "";  // its message, after the output path
  };
  std::vector<Case> cases;
  // The room that the one-writer run takes up to each entry: its block's
  // folder first, then its data; "e3" gives the old one's back once
  // written, so the entry after it cannot be the first not to fit.
  uint64_t used = 0;
  uint64_t peak = 0;
  std::string folder;
  for (const Fixture::Entry& entry : fixture.entries) {
    const size_t slash = entry.path.find_last_of('/');
    const std::string entryFolder = slash == std::string::npos ? "" : entry.path.substr(0, slash);
    std::string path = "output/" + entry.path;
    std::replace(path.begin(), path.end(), '/', static_cast<char>(kNativeSeparator));
    if (entryFolder != folder) {
      folder = entryFolder;
      std::string shown = "/" + folder;
      std::replace(shown.begin(), shown.end(), '/', static_cast<char>(kNativeSeparator));
      cases.push_back({.what = "no room for the folder of " + entry.path,
                       .room = used + FailingFileSystem::kFolderBytes - 1,
                       .message = shown});
      used += FailingFileSystem::kFolderBytes;
      peak = std::max(peak, used);
    }
    if (used + entry.data.size() > peak) {
      cases.push_back({.what = "no room for " + entry.path,
                       .room = used + entry.data.size() - 1,
                       .failure = "I/O error 112, code 112, " + path});
    }
    used += entry.data.size();
    peak = std::max(peak, used);
    if (entry.path == "e3") used -= std::string("old e3").size();
  }
  cases.push_back({.what = "room for all", .room = used});
  cases.push_back(
      {.what = "over the last run, room for the largest file", .room = fixture.entries[0].data.size(), .allThere = true});
  cases.push_back({.what = "the output folder takes no new file",
                   .outputRefuses = true,
                   .failure = "File access denied, code 5, output" + std::string(1, static_cast<char>(kNativeSeparator)) + "e0"});
  cases.push_back({.what = "the output folder takes no new file, its files kept",
                   .allThere = true,
                   .outputRefuses = true,
                   .keepExisting = true});
  cases.push_back({.what = "the output folder takes no new file, its blocks' files only",
                   .allThere = true,
                   .outputRefuses = true,
                   .only = {"Модели/m*", "Модели/Лица/*"}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> unmatched[2];
    const std::array<Outcome, 2> outcomes = SameEndWithOneAndFourWriters([&](unsigned writers, Outcome& outcome) {
      TempFolder place;
      fixture.Prepare(place);
      if (c.allThere) {
        for (const Fixture::Entry& entry : fixture.entries) {
          fs::create_directories((place.Path() / "t" / PathOf(NativeFromUtf8(entry.path))).parent_path());
          WriteBytes(place / ("t/" + entry.path), entry.data);
        }
      }
      FailingFileSystem files;
      if (c.room) files.SetRoom(*c.room);
      const NativeString output = place / "t";
      if (c.outputRefuses) {
        files.failCreateIn = [&](const NativeString& in) { return in == output ? 5 : 0; };
      }
      RecordingReporter reporter;
      reporter.keepExisting = [&](int) { return c.keepExisting; };
      std::optional<EntryFilter> only;
      if (!c.only.empty()) only.emplace(c.only);
      outcome = RunInto(place.Path() / "t", place / "t.vfs", writers, files, reporter, only ? &*only : nullptr);
      if (only) unmatched[writers == 1 ? 0 : 1] = only->Unmatched();
      for (std::string& message : outcome.messages) {
        const std::string outputPath = Utf8FromNative(output);
        if (message.find(outputPath) != std::string::npos) message.erase(message.find(outputPath), outputPath.size());
      }
    });
    EXPECT_EQ(outcomes[0].failure, c.failure);
    if (c.message.empty()) {
      EXPECT_THAT(outcomes[0].messages, ElementsAre());
    } else {
      EXPECT_THAT(outcomes[0].messages, ElementsAre("Невозможно создать директория для распаковки: " + c.message));
    }
    EXPECT_THAT(unmatched[0], ElementsAre());
    EXPECT_EQ(unmatched[1], unmatched[0]);
  }
}

TEST(WritersTest, RunWithoutFailuresEndsAsWithOneWriter) {
  const Fixture fixture;
  const std::array<Outcome, 2> outcomes = SameEndWithOneAndFourWriters([&](unsigned writers, Outcome& outcome) {
    TempFolder place;
    fixture.Prepare(place);
    FailingFileSystem files;
    RecordingReporter reporter;
    outcome = RunInto(place.Path() / "t", place / "t.vfs", writers, files, reporter);
    EXPECT_EQ(ReadBytes(place / "t/e3"), "replaces the old e3");
    EXPECT_EQ(ReadBytes(place / "t/Модели/m1"), fixture.entries[7].data);
  });
  EXPECT_EQ(outcomes[0].failure, "");
  EXPECT_THAT(outcomes[0].lines, ::testing::Contains("Распаковка Модели\\Лица завершена. Распаковано: 1."));
}

// A writer copies an entry in pieces of 16 MiB, each from where the last
// ended. Bytes that never repeat within the entry show a piece read from
// anywhere else; two such entries are copied by two writers at once.
TEST(WritersTest, EntryOfSeveralPiecesIsCopiedWholeAsWithOneWriter) {
  std::mt19937_64 random(23);
  auto patterned = [&](size_t size) {
    std::string data(size, '\0');
    for (size_t at = 0; at < size; at += 8) {
      const uint64_t word = random();
      std::memcpy(&data[at], &word, std::min<size_t>(8, size - at));
    }
    return data;
  };
  const std::string first = patterned((16u << 20) + 70000), second = patterned((16u << 20) + 3);
  const std::string archive =
      ArchiveBuilder().First({{"a", "A"}, {"big", first}, {"b", "B"}}).Chained("c", {{"bigger", second}}).Build();
  for (unsigned writers : {1u, kWriters}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    TempFolder place;
    WriteBytes(place / "t.vfs", archive);
    RecordingReporter reporter;
    UnpackArchive(place / "t.vfs", reporter, SystemFileSystem(), {}, nullptr, writers);
    EXPECT_THAT(ListTree(place.Path() / "t"), ElementsAre("a", "b", "big", "c/", "c/bigger"));
    EXPECT_TRUE(ReadBytes(place / "t/big") == first) << "big is not the entry's bytes in order";
    EXPECT_TRUE(ReadBytes(place / "t/c/bigger") == second) << "bigger is not the entry's bytes in order";
  }
}

// Threads of the test's file layer wait for what other threads have done.
class Signals {
 public:
  void Note(const std::string& what) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      noted_.insert(what);
    }
    changed_.notify_all();
  }
  // False when the wait ran out of patience.
  bool WaitFor(const std::vector<std::string>& all) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      return std::all_of(all.begin(), all.end(), [&](const std::string& what) { return noted_.count(what) > 0; });
    });
  }
  bool Noted(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    return noted_.count(what) > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> noted_;
};

// Small entries of the first block, e0, e1 and so on.
struct SmallEntries {
  explicit SmallEntries(int count) {
    std::vector<BuiltEntry> entries;
    for (int index = 0; index < count; ++index) {
      names.push_back("e" + std::to_string(index));
      entries.push_back({names.back(), "data of " + names.back()});
    }
    WriteBytes(place / "t.vfs", ArchiveBuilder().First(entries).Build());
  }
  // Which entry a path below the output folder is, or -1.
  int IndexOf(const NativeString& target) const {
    for (size_t index = 0; index < names.size(); ++index) {
      if (target == place / ("t/" + names[index])) return static_cast<int>(index);
    }
    return -1;
  }

  TempFolder place;
  std::vector<std::string> names;
};

TEST(WritersTest, SlowFirstEntryIsStillLoggedAndPublishedFirst) {
  // e0's copy waits until e1 to e5 are complete: the two other writers of
  // the pool (the run's own thread is the fourth) have gone on to make the
  // files of e6 and e7, which wait there until e0 is logged. At each entry's
  // log line its file is there, and no later one yet.
  SmallEntries run(12);
  Signals signals;
  bool waited = false;
  FailingFileSystem files;
  files.failFor = [&](Operation operation, const NativeString& target) {
    const int index = run.IndexOf(target);
    if (operation == Operation::Write && index == 0) waited = signals.WaitFor({"made e6", "made e7"});
    if (operation == Operation::Create && index >= 6) {
      signals.Note("made " + run.names[index]);
      signals.WaitFor({"logged e0"});
    }
    return 0;
  };
  RecordingReporter reporter;
  std::vector<std::string> seen;
  reporter.onProcessMessages = [&] {
    const std::string& line = reporter.lines.back();
    const std::string prefix = "Распакован ";
    if (line.rfind(prefix, 0) != 0) return;
    const std::string name = line.substr(prefix.size());
    std::string state = name + ":";
    for (const std::string& other : run.names) {
      if (fs::exists(run.place.Path() / "t" / other)) state += " " + other;
    }
    seen.push_back(state);
    signals.Note("logged " + name);
  };
  UnpackArchive(run.place / "t.vfs", reporter, files, {}, nullptr, kWriters);
  EXPECT_TRUE(waited) << "e1 to e5 were not complete while e0 waited";
  std::vector<std::string> expected;
  std::string published;
  for (const std::string& name : run.names) {
    published += " " + name;
    expected.push_back(name + ":" + published);
  }
  EXPECT_THAT(seen, ElementsAreArray(expected));
  EXPECT_THAT(ListTree(run.place.Path() / "t"), ::testing::UnorderedElementsAreArray(run.names));
}

TEST(WritersTest, EntrysSizeIsAnnouncedBeforeItsDataIsCopied) {
  // A front end shows the lines it holds back when an entry's size is
  // announced, before a copy that may take long: the announcement comes
  // while the entry's data is still to be written, whichever thread writes
  // it. Each entry's first write waits for its announcement.
  const std::vector<BuiltEntry> entries = {{"e0", std::string(1000, '0')},
                                           {"e1", std::string(1001, '1')},
                                           {"e2", std::string(1002, '2')},
                                           {"e3", std::string(1003, '3')}};
  const BuiltEntry chained = {"e4", std::string(1004, '4')};
  for (unsigned writers : {1u, kWriters}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    TempFolder place;
    WriteBytes(place / "t.vfs", ArchiveBuilder().First(entries).Chained("b", {chained}).Build());
    Signals signals;
    std::mutex lateMutex;
    std::vector<std::string> late;
    FailingFileSystem files;
    files.failFor = [&](Operation operation, const NativeString& target) {
      const std::string name = Utf8FromNative(target.substr(target.size() - 2));
      if (operation == Operation::Write && !signals.WaitFor({"announced " + name})) {
        std::lock_guard<std::mutex> lock(lateMutex);
        late.push_back(name);
      }
      return 0;
    };
    RecordingReporter reporter;
    reporter.onEntryData = [&](int64_t size) { signals.Note("announced e" + std::to_string(size - 1000)); };
    UnpackArchive(place / "t.vfs", reporter, files, {}, nullptr, writers);
    EXPECT_THAT(late, ElementsAre()) << "copied before their size was announced";
    EXPECT_THAT(ListTree(place.Path() / "t"), ElementsAre("b/", "b/e4", "e0", "e1", "e2", "e3"));
  }
}

TEST(WritersTest, FailureAtAnEntryThrowsAwayTheLaterCopiesAlreadyFinished) {
  // e2's copy fails once e5's is complete: the writer that copied e5 has
  // gone on to make e6's file. e3 holds another writer of the pool (three
  // threads beside the run's own) until e2 has failed, so that one writer
  // is left for e4, e5 and then e6.
  SmallEntries run(8);
  Signals signals;
  std::mutex threadsMutex;
  std::thread::id e5Writer;
  bool e5Finished = false;
  FailingFileSystem files;
  files.failFor = [&](Operation operation, const NativeString& target) {
    const int index = run.IndexOf(target);
    if (operation == Operation::Write && index == 5) {
      std::lock_guard<std::mutex> lock(threadsMutex);
      e5Writer = std::this_thread::get_id();
    }
    if (operation == Operation::Create && index > 5) {
      std::lock_guard<std::mutex> lock(threadsMutex);
      if (e5Writer == std::this_thread::get_id()) signals.Note("e5 finished");
    }
    if (operation == Operation::Write && index == 2) {
      e5Finished = signals.WaitFor({"e5 finished"});
      signals.Note("e2 failed");
      return 112;
    }
    if (operation == Operation::Write && index == 3) signals.WaitFor({"e2 failed"});
    return 0;
  };
  RecordingReporter reporter;
  std::string failure;
  try {
    UnpackArchive(run.place / "t.vfs", reporter, files, {}, nullptr, kWriters);
  } catch (const Error& error) {
    failure = std::string(error.what()) + ", " + error.Path();
  }
  EXPECT_TRUE(e5Finished) << "e5's copy was not complete when e2's failed";
  EXPECT_EQ(failure, "I/O error 112, " + Utf8FromNative(run.place / "t/e2"));
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован e0", "Распакован e1"));
  EXPECT_THAT(ListTree(run.place.Path() / "t"), ElementsAre("e0", "e1")) << "nothing of e3 to e7, named or not";
  EXPECT_EQ(files.openFiles, 0);
}

TEST(WritersTest, EntryWrittenInPlaceWhileCopiesHoldTheRoomIsWrittenOnceTheyAreGone) {
  // Over the files of the last run, with room for one more: one writer
  // replaces each in turn. "sub\x", a name with a folder, is not copied
  // ahead but written in place at its turn; e0's copy waits until a copy of
  // one of e2 to e11 holds the room (the first to write takes it, the others
  // fail for want of it). The run throws the copies away and writes "sub\x"
  // again, as one writer would.
  std::vector<BuiltEntry> entries = {{"e0", "0"}, {"sub\\x", std::string(20000, 'x')}};
  for (int index = 2; index < 12; ++index) {
    entries.push_back({"e" + std::to_string(index), std::string(20000, static_cast<char>('a' + index))});
  }
  const std::string archive = ArchiveBuilder().First(entries).Build();
  bool roomHeld = false;
  const std::array<Outcome, 2> outcomes = SameEndWithOneAndFourWriters([&](unsigned writers, Outcome& outcome) {
    TempFolder place;
    WriteBytes(place / "t.vfs", archive);
    fs::create_directories(place.Path() / "t" / "sub");
    for (const BuiltEntry& entry : entries) {
      std::string path = entry.name;
      std::replace(path.begin(), path.end(), '\\', '/');
      WriteBytes(place / ("t/" + path), entry.data);
    }
    Signals signals;
    const NativeString e0 = place / "t/e0";
    const NativeString sub = place / "t/sub";
    FailingFileSystem files;
    files.SetRoom(20001);
    files.afterWrite = [&](const NativeString& target, uint64_t written) {
      if (target != e0 && target.rfind(sub, 0) != 0 && written == 20000) signals.Note("a copy holds the room");
    };
    files.failFor = [&](Operation operation, const NativeString& target) {
      if (writers > 1 && operation == Operation::Write && target == e0) {
        roomHeld = signals.WaitFor({"a copy holds the room"});
      }
      return 0;
    };
    RecordingReporter reporter;
    outcome = RunInto(place.Path() / "t", place / "t.vfs", writers, files, reporter);
  });
  EXPECT_TRUE(roomHeld) << "no copy of e2 to e11 held the room while e0's waited";
  EXPECT_EQ(outcomes[0].failure, "");
}

// Notes "a writer ended" when a thread that asked for it ends. A writer's
// thread ends only once its pool stops: a writer that waits for another's
// end knows the pool is stopping. A key of the threads library rather than
// a thread-local object with a destructor: MinGW's runtime frees
// thread-local storage before it runs such destructors.
class ThreadEnds {
 public:
  ThreadEnds() {
    pthread_key_create(&key_, [](void* signals) { static_cast<Signals*>(signals)->Note("a writer ended"); });
  }
  ~ThreadEnds() { pthread_key_delete(key_); }
  ThreadEnds(const ThreadEnds&) = delete;
  ThreadEnds& operator=(const ThreadEnds&) = delete;
  // The calling thread's end is noted in `signals`.
  void NoteEndOfThisThread(Signals& signals) { pthread_setspecific(key_, &signals); }

 private:
  pthread_key_t key_;
};

TEST(WritersTest, RunThatEndsEarlyWaitsForOnePieceOfALargeCopyNotTheWhole) {
  // The writer of "big" has copied its first piece when the run ends, by a
  // stop asked for while it waits for that copy, or because s0's copy,
  // before it, failed. The writer goes on once another writer has ended,
  // so the pool is stopping by then: it copies no further piece.
  const uint64_t bigSize = 3 * kCopyPiece + 1;
  std::vector<BuiltEntry> entries = {{"s0", "0"}, {"big", std::string(bigSize, 'b')}};
  for (int index = 2; index < 10; ++index) entries.push_back({"s" + std::to_string(index), "s"});
  const std::string archive = ArchiveBuilder().First(entries).Build();
  struct Case {
    const char* how;
    bool stop;  // else s0's copy fails
  } cases[] = {{"a stop while the run waits for big's copy", true}, {"s0's copy failed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TempFolder place;
    WriteBytes(place / "t.vfs", archive);
    const NativeString big = place / "t/big";
    const NativeString s0 = place / "t/s0";
    const std::thread::id runThread = std::this_thread::get_id();
    Signals signals;
    ThreadEnds threadEnds;  // the pool's threads end within the run
    std::mutex threadsMutex;
    std::set<std::thread::id> copiers;  // writers that made a copy, big's among them
    std::thread::id bigWriter;
    std::atomic<uint64_t> bigCopied{0};
    std::atomic<bool> poolStopped{true};
    FailingFileSystem files;
    files.failFor = [&](Operation operation, const NativeString& target) {
      if (std::this_thread::get_id() == runThread) return 0;
      if (operation == Operation::Create) {
        std::lock_guard<std::mutex> lock(threadsMutex);
        copiers.insert(std::this_thread::get_id());
        if (target == big) bigWriter = std::this_thread::get_id();
        threadEnds.NoteEndOfThisThread(signals);
      }
      if (!c.stop && operation == Operation::Write && target == s0) {
        signals.WaitFor({"big's first piece copied"});
        return 112;
      }
      return 0;
    };
    files.afterWrite = [&](const NativeString& target, uint64_t written) {
      if (target != big || std::this_thread::get_id() == runThread) return;
      bigCopied = written;
      if (written == kCopyPiece) {
        signals.Note("big's first piece copied");
        poolStopped = signals.WaitFor({"a writer ended"});
      }
    };
    RecordingReporter reporter;
    reporter.onProcessMessages = [&] {
      std::lock_guard<std::mutex> lock(threadsMutex);
      const bool another = std::any_of(copiers.begin(), copiers.end(), [&](std::thread::id id) { return id != bigWriter; });
      reporter.stop = c.stop && signals.Noted("big's first piece copied") && another;
    };
    RunInto(place.Path() / "t", place / "t.vfs", kWriters, files, reporter);
    EXPECT_TRUE(poolStopped) << "no other writer ended while big's waited after its first piece";
    EXPECT_EQ(bigCopied, kCopyPiece) << "big's writer copied on after the run ended";
    EXPECT_EQ(files.openFiles, 0);
  }
}

TEST(WritersTest, RunProcessesMessagesWhileItWaitsForAWritersLargeCopy) {
  // The writer of "big", the first entry, goes on after its first piece
  // once the run has processed messages: the run can only be waiting for
  // big's copy then, which cannot be complete.
  const std::string archive =
      ArchiveBuilder().First({{"big", std::string(2 * kCopyPiece + 1, 'b')}, {"s", "s"}}).Build();
  TempFolder place;
  WriteBytes(place / "t.vfs", archive);
  const NativeString big = place / "t/big";
  const std::thread::id runThread = std::this_thread::get_id();
  Signals signals;
  bool processed = false;
  FailingFileSystem files;
  files.afterWrite = [&](const NativeString& target, uint64_t written) {
    if (target != big || std::this_thread::get_id() == runThread || written != kCopyPiece) return;
    signals.Note("big's first piece copied");
    processed = signals.WaitFor({"messages processed"});
  };
  RecordingReporter reporter;
  reporter.onProcessMessages = [&] {
    if (signals.Noted("big's first piece copied")) signals.Note("messages processed");
  };
  const Outcome outcome = RunInto(place.Path() / "t", place / "t.vfs", kWriters, files, reporter);
  EXPECT_TRUE(processed) << "no messages were processed while the run waited for big's copy";
  EXPECT_EQ(outcome.failure, "");
  EXPECT_THAT(outcome.lines, ElementsAre("Распакован big", "Распакован s", "Распаковка завершена. Распаковано: 2."));
}

TEST(WritersTest, DirectoryIsReadAheadNoFurtherThanTheCopiesAheadMayTake) {
  // e0 of one byte, then 17 entries of 4 MiB (all read from one stretch of
  // a hole at the archive's end): copies made ahead may take 64 MiB, so the
  // run reaches e0's turn having read e16, and reads e17 only after it.
  // e0's copy waits for its turn; taken further, the copies ahead would
  // hold more room than the bound that README gives, and a kill would
  // leave more behind.
  constexpr int32_t kEntrySize = 4 << 20;
  std::vector<BuiltEntry> entries = {{"e0", "0"}};
  for (int index = 1; index <= 17; ++index) entries.push_back({"e" + std::to_string(index), "", kEntrySize});
  const std::string bytes = ArchiveBuilder().First(entries).Build();
  TempFolder place;
  WriteBytes(place / "t.vfs", bytes);
  fs::resize_file(PathOf(place / "t.vfs"), bytes.size() + kEntrySize);
  const NativeString e0 = place / "t/e0";
  const std::thread::id runThread = std::this_thread::get_id();
  Signals signals;
  bool atE0 = false;
  int readsAfterE0 = 0;
  bool e0Waited = false;
  FailingFileSystem files;
  files.failFor = [&](Operation operation, const NativeString& target) {
    if (operation == Operation::Write && target == e0 && std::this_thread::get_id() != runThread) {
      e0Waited = signals.WaitFor({"e0's turn"});
    }
    return 0;
  };
  files.failWith = [&](Operation operation, int) {
    if (std::this_thread::get_id() == runThread && operation == Operation::Read && atE0) ++readsAfterE0;
    return 0;
  };
  RecordingReporter reporter;
  reporter.onEntryData = [&](int64_t size) {
    if (size != 1) return;
    atE0 = true;
    signals.Note("e0's turn");
  };
  const Outcome outcome = RunInto(place.Path() / "t", place / "t.vfs", kWriters, files, reporter);
  EXPECT_TRUE(e0Waited) << "e0's turn did not come while its copy waited";
  EXPECT_GT(readsAfterE0, 0) << "the whole directory was read before e0's turn: copies ahead took more than 64 MiB";
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.lines.size(), entries.size() + 1);
}

TEST(WritersTest, AfterAFailedCopyNothingMoreIsCopiedAhead) {
  // e0's copy fails; at its turn the run throws the copies away and writes
  // every later entry at its own turn, as one writer does. e64 and later
  // are read after e0's turn (the copies ahead are of at most 64 entries).
  SmallEntries run(70);
  const std::thread::id runThread = std::this_thread::get_id();
  std::mutex madeMutex;
  std::vector<std::string> madeAhead;  // of e64 and later
  FailingFileSystem files;
  files.failFor = [&](Operation operation, const NativeString& target) {
    if (std::this_thread::get_id() == runThread) return 0;
    const int index = run.IndexOf(target);
    if (operation == Operation::Write && index == 0) return 5;
    if (operation == Operation::Create && index >= 64) {
      std::lock_guard<std::mutex> lock(madeMutex);
      madeAhead.push_back(run.names[index]);
    }
    return 0;
  };
  RecordingReporter reporter;
  const Outcome outcome = RunInto(run.place.Path() / "t", run.place / "t.vfs", kWriters, files, reporter);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_THAT(madeAhead, ElementsAre()) << "copied ahead after e0's copy had failed";
  EXPECT_EQ(outcome.tree.size(), 70u);
}

TEST(WritersTest, BlockOnAnotherFileSystemLeavesTheLaterBlocksCopiedAhead) {
  // A copy made in the output folder cannot be put into "m" (code 17, as
  // into a mount inside the output folder): "m"'s entries are written in
  // place from then on, while the entries of "z" after it are still copied
  // ahead. z64 and later are read after m1's turn (the copies ahead are of
  // at most 64 entries), so after its copy could not be put in place.
  std::vector<BuiltEntry> later;
  for (int index = 0; index < 70; ++index) later.push_back({"z" + std::to_string(index), "Z"});
  const std::string archive =
      ArchiveBuilder().First({{"a", "A"}}).Chained("m", {{"m1", "M1"}, {"m2", "M2"}}).Chained("z", later).Build();
  const std::thread::id runThread = std::this_thread::get_id();
  std::atomic<int> refusedAcross{0};
  std::mutex madeMutex;
  std::set<std::string> madeAhead;  // of z64 and later
  const std::array<Outcome, 2> outcomes = SameEndWithOneAndFourWriters([&](unsigned writers, Outcome& outcome) {
    TempFolder place;
    WriteBytes(place / "t.vfs", archive);
    const NativeString m = place / "t/m";
    const NativeString z = place / "t/z";
    FailingFileSystem files;
    files.failCommit = [&](const NativeString& writtenIn, const NativeString& target) {
      if (SplitPath(target).folder != m || writtenIn == m) return 0;
      ++refusedAcross;
      return code::kNotSameDevice;
    };
    files.failFor = [&](Operation operation, const NativeString& target) {
      if (operation != Operation::Create || std::this_thread::get_id() == runThread) return 0;
      const PathParts parts = SplitPath(target);
      const std::string name = Utf8FromNative(parts.name);
      if (parts.folder == z && std::stoi(name.substr(1)) >= 64) {
        std::lock_guard<std::mutex> lock(madeMutex);
        madeAhead.insert(name);
      }
      return 0;
    };
    RecordingReporter reporter;
    outcome = RunInto(place.Path() / "t", place / "t.vfs", writers, files, reporter);
  });
  EXPECT_EQ(outcomes[0].failure, "");
  EXPECT_GT(refusedAcross, 0) << "no copy was put into m";
  EXPECT_THAT(madeAhead, ElementsAre("z64", "z65", "z66", "z67", "z68", "z69"))
      << "copies ahead stopped at the first block on another file system";
}

#ifndef _WIN32
TEST(WritersTest, BlockOnAnotherFileSystemIsWrittenInPlaceAsWithOneWriter) {
  // The block "m" lies on a tmpfs mounted inside the output folder, where
  // a file written in the output folder cannot be linked or renamed: its
  // entries are written in place there, with the block inside it and the
  // one after it, back on the output's own file system.
  const std::string archive = ArchiveBuilder()
                                  .First({{"a", "A"}, {"b", std::string(70000, 'b')}})
                                  .Chained("m", {{"m1", "new m1"}, {"m2", "replaces m2"}, {"m3", "M3"}})
                                  .Chained("m\\n", {{"n1", "N1"}})
                                  .Chained("z", {{"z1", "Z1"}})
                                  .Build();
  int m1Files[2] = {0, 0};
  const std::array<Outcome, 2> outcomes = SameEndWithOneAndFourWriters([&](unsigned writers, Outcome& outcome) {
    TempFolder place;
    WriteBytes(place / "t.vfs", archive);
    Mount other;
    if (!other.Tmpfs(place.Path() / "t" / "m", "size=1m")) GTEST_SKIP() << other.why;
    WriteBytes(place / "t/m/m2", "old m2");
    FailingFileSystem files;
    const NativeString m1 = place / "t/m/m1";
    std::atomic<int> made{0};
    files.failFor = [&](Operation operation, const NativeString& target) {
      if (operation == Operation::Create && target == m1) ++made;
      return 0;
    };
    RecordingReporter reporter;
    outcome = RunInto(place.Path() / "t", place / "t.vfs", writers, files, reporter);
    m1Files[writers == 1 ? 0 : 1] = made;
    EXPECT_EQ(ReadBytes(place / "t/m/m2"), "replaces m2");
    EXPECT_EQ(ReadBytes(place / "t/m/n/n1"), "N1");
  });
  if (IsSkipped()) return;
  EXPECT_EQ(outcomes[0].failure, "");
  EXPECT_THAT(outcomes[0].messages, ElementsAre());
  EXPECT_EQ(m1Files[0], 1);
  EXPECT_EQ(m1Files[1], 2) << "m1 copied ahead in the output folder, then again in place";
}

TEST(WritersTest, FullRealDiskEndsAsWithOneWriter) {
  // Eight entries of 150,000 bytes (37 pages of a tmpfs each) onto a tmpfs
  // of 1 MiB (256 pages) of which a file takes room for none to six of
  // them: one writer publishes six to none and fails at the next. Onto
  // 2 MiB over the files of the last run: one writer replaces each. And
  // a tmpfs out of inodes at each file or folder of a run with two blocks.
  std::vector<BuiltEntry> entries;
  for (int index = 0; index < 8; ++index) {
    entries.push_back({"f" + std::to_string(index), std::string(150000, static_cast<char>('a' + index))});
  }
  const std::string big = ArchiveBuilder().First(entries).Build();
  const std::string blocks = ArchiveBuilder()
                                 .First({{"a", "A"}, {"b", "B"}, {"c", "C"}})
                                 .Chained(Name("Папка"), {{"d", "D"}, {"e", "E"}})
                                 .Chained(Name("Другая"), {{"f", "F"}})
                                 .Build();
  struct Case {
    std::string what;
    std::string options;
    const std::string& archive;
    size_t fill = 0;  // bytes of the file beside the output folder
    bool lastRun = false;
    int published = -1;  // files that one writer publishes, where told
  };
  std::vector<Case> cases;
  for (int fill = 0; fill <= 6; ++fill) {
    cases.push_back({.what = "room for " + std::to_string(6 - fill) + " files",
                     .options = "size=1m",
                     .archive = big,
                     .fill = fill * 37u * 4096,
                     .published = 6 - fill});
  }
  cases.push_back({.what = "over the last run", .options = "size=2m", .archive = big, .lastRun = true, .published = 8});
  for (int inodes = 2; inodes <= 11; ++inodes) {
    cases.push_back({.what = std::to_string(inodes) + " inodes",
                     .options = "nr_inodes=" + std::to_string(inodes),
                     .archive = blocks});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::array<Outcome, 2> outcomes = SameEndWithOneAndFourWriters([&](unsigned writers, Outcome& outcome) {
      TempFolder place;
      WriteBytes(place / "t.vfs", c.archive);
      Mount disk;
      if (!disk.Tmpfs(place.Path() / "disk", c.options)) GTEST_SKIP() << disk.why;
      if (c.fill > 0) WriteBytes(place / "disk/filler", std::string(c.fill, 'x'));
      const fs::path output = place.Path() / "disk" / "out";
      FailingFileSystem files;
      if (c.lastRun) {
        RecordingReporter last;
        ASSERT_EQ(RunInto(output, place / "t.vfs", 1, files, last).failure, "");
      }
      RecordingReporter reporter;
      outcome = RunInto(output, place / "t.vfs", writers, files, reporter);
      const std::string outputPath = Utf8FromNative(output.native());
      for (std::string& message : outcome.messages) {
        if (message.find(outputPath) != std::string::npos) message.erase(message.find(outputPath), outputPath.size());
      }
    });
    if (IsSkipped()) return;
    if (c.published >= 0) {
      EXPECT_EQ(outcomes[0].lines.size(), static_cast<size_t>(c.published) + (c.published == 8 ? 1 : 0));
      EXPECT_EQ(outcomes[0].failure, c.published == 8 ? "" : "I/O error 112, code 112, output/f" + std::to_string(c.published));
    }
  }
}

TEST(WritersTest, OutputOnAnotherFileSystemThanTheArchiveAsWithOneWriter) {
  // The kernel does not copy between two file systems: every writer finds
  // that out at its first copy, at once, and goes on by reading and
  // writing; each remembers it for the others.
  std::vector<BuiltEntry> entries;
  for (int index = 0; index < 32; ++index) {
    entries.push_back({"f" + std::to_string(index), std::string(100000 + index, static_cast<char>('a' + index))});
  }
  const std::string archive = ArchiveBuilder().First(entries).Chained("b", {{"g", "G"}}).Build();
  const std::array<Outcome, 2> outcomes = SameEndWithOneAndFourWriters([&](unsigned writers, Outcome& outcome) {
    TempFolder place;
    WriteBytes(place / "t.vfs", archive);
    Mount other;
    if (!other.Tmpfs(place.Path() / "out", "size=16m")) GTEST_SKIP() << other.why;
    RecordingReporter reporter;
    try {
      UnpackArchive(place / "t.vfs", reporter, SystemFileSystem(), place / "out", nullptr, writers);
    } catch (const Error& error) {
      outcome.failure = error.what();
    }
    outcome.tree = TreeWithContents(place.Path() / "out");
    outcome.lines = reporter.lines;
    outcome.messages = reporter.messages;
    EXPECT_EQ(ReadBytes(place / "out/f31"), entries[31].data);
  });
  if (IsSkipped()) return;
  EXPECT_EQ(outcomes[0].failure, "");
}
#endif

}  // namespace
}  // namespace kvfs::test
