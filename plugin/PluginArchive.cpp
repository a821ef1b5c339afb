#include "plugin/PluginArchive.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <vector>

#include "archive/format/Cp1251.h"
#include "archive/format/Layout.h"
#include "archive/format/NameRules.h"
#include "archive/ItemWalk.h"
#include "archive/Pack.h"
#include "archive/Reporter.h"
#include "archive/Texts.h"
#include "archive/EntryData.h"
#include "io/Error.h"

namespace kvfs::plugin {

namespace {

// A name the run refuses, as one item of its block's folder: the name the
// run's failure shows, with its separators drawn as look-alikes, so that
// "..\x" neither leaves the folder nor becomes folders in the file manager,
// and a name of dots alone not ".." itself.
NativeString ShownRefusedName(const std::string& name) {
  std::string shown;
  const bool dotsOnly = name.find_first_not_of('.') == std::string::npos;
  for (char32_t c : CodePointsFromUtf8(ShownName(name))) {
    if (c == '\\') c = U'\u2216';
    if (c == '/') c = U'\u2215';
    if (c == '.' && dotsOnly) c = U'\u2024';
    AppendUtf8(shown, c);
  }
  return NativeFromUtf8(shown.empty() ? "\uFFFD" : shown);
}

// The shortest folder a file can be extracted into: a path too long below
// it is too long anywhere.
#ifdef _WIN32
const NativeString kShortestFolder = L"C:";
#else
const NativeString kShortestFolder;  // "/": the separator after it makes the root
#endif

// Collects the items of the listing from the same walk as an extraction
// run's, stopping where the run stops.
class ItemCollector {
 public:
  explicit ItemCollector(std::vector<ListedItem>& items) : items_(items) {}

  // False ends the walk.
  bool Add(const WalkItem& item) {
    switch (item.kind) {
      case WalkItem::Kind::FirstBlock:
        // A run refuses a negative count when it sets its progress maximum.
        CheckProgressMaximum(item.block.count);
        return true;
      case WalkItem::Kind::ChainedBlock:
        return ChainedBlock(item.block);
      case WalkItem::Kind::Entry:
        return Entry(item.entry);
      case WalkItem::Kind::BlockDone:
      case WalkItem::Kind::Damage:
        return true;
    }
    return true;
  }

 private:
  bool ChainedBlock(const BlockVerdict& block) {
    if (block.refusal != Refusal::None) {
      // The run cannot make the block's folder and ends the chain there.
      items_.push_back({ShownRefusedName(block.name), {}, false, 0, 0, true});
      return false;
    }
    if (block.count < 0) return false;
    blockFolder_ = block.relativeFolder;
    // The file manager makes folders of the paths of a block's files; a
    // block of no files, whose folder a run still makes, is an item.
    if (block.count == 0 && !blockFolder_.empty()) {
      items_.push_back({blockFolder_, blockFolder_, true, 0, 0, false});
    }
    return true;
  }

  bool Entry(const EntryVerdict& entry) {
    if (entry.beginsPastEnd) return false;
    ListedItem item;
    if (entry.relative.empty()) {
      item.path = ShownRefusedName(entry.entry.Name);
      if (!blockFolder_.empty()) item.path = blockFolder_ + kNativeSeparator + item.path;
    } else {
      item.path = entry.relative;
    }
    item.block = blockFolder_;
    item.refused = entry.refusal != Refusal::None || entry.NegativeSize();
    item.offset = entry.entry.Offset;
    item.size = std::max<int32_t>(entry.entry.Size, 0);
    items_.push_back(std::move(item));
    return !entry.EndsWalk();
  }

  std::vector<ListedItem>& items_;
  NativeString blockFolder_;  // empty in the first block and a block of no name
};

// Creates the folders of `path` that do not exist yet, from the top.
bool EnsureFolder(FileSystem& files, const NativeString& path) {
  if (path.empty() || files.FolderExists(path)) return true;
  NativeString parent = SplitPath(path).folder;
  if (parent != path && !EnsureFolder(files, parent)) return false;
  return files.CreateFolder(path) || files.FolderExists(path);
}

}  // namespace

namespace {

// The archive's time of last change as the listing shows it: whole
// seconds, and on Windows even ones (MS-DOS times count two seconds).
std::time_t ListedTimeOf(const NativeString& path) {
  std::error_code failure;
  const auto written = std::filesystem::last_write_time(std::filesystem::path(path), failure);
  if (failure) return 0;
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written)));
#ifdef _WIN32
  seconds -= seconds % 2;
#endif
  return seconds;
}

}  // namespace

PluginArchive::PluginArchive(const NativeString& path, FileSystem& files)
    : path_(path), files_(files), archive_(files.OpenForReading(path)), listedTime_(ListedTimeOf(path)) {
  ItemCollector collector(items_);
  ItemWalk walk(*archive_, kShortestFolder);
  while (std::optional<WalkItem> item = walk.Next()) {
    if (!collector.Add(*item)) break;
  }
}

const ListedItem* PluginArchive::Next() { return next_ < items_.size() ? &items_[next_++] : nullptr; }

Outcome PluginArchive::Process(const NativeString* target, const Progress& progress) {
  if (next_ == 0) return Outcome::Refused;
  const ListedItem& item = items_[next_ - 1];
  if (item.folder) {
    return target == nullptr || EnsureFolder(files_, *target) ? Outcome::Done : Outcome::CannotCreate;
  }
  if (item.refused) return Outcome::Refused;
  if (item.offset < 0) return Outcome::CannotRead;  // a run cannot seek there, not even for an empty entry
  return target == nullptr ? Test(item, progress) : Extract(item, *target, progress);
}

namespace {

// Where a test of the archive copies an entry's data: nowhere.
class DiscardedFile final : public WritableFile {
 public:
  void Write(const void*, size_t) override {}
  void Commit() override {}
};

// Copies the item's data into `file` with the one copy loop of a run, the
// progress told the bytes of each piece once it is copied.
CopyResult CopyItem(ReadableFile& archive, const ListedItem& item, WritableFile& file, const Progress& progress) {
  return CopyTellingPieces({archive, item.offset, static_cast<uint64_t>(item.size)}, file,
                           [&](uint64_t bytes) { return progress(static_cast<int64_t>(bytes)); });
}

}  // namespace

Outcome PluginArchive::Test(const ListedItem& item, const Progress& progress) {
  DiscardedFile nowhere;
  CopyResult copied;
  try {
    copied = CopyItem(*archive_, item, nowhere, progress);
  } catch (const Error&) {
    return Outcome::CannotRead;
  }
  if (copied.end == CopyResult::End::Stopped) return Outcome::Cancelled;
  return copied.end == CopyResult::End::ShortData ? Outcome::ShortData : Outcome::Done;
}

Outcome PluginArchive::Extract(const ListedItem& item, const NativeString& target, const Progress& progress) {
  // As a run refuses them: a path over the system's limit, and a name that
  // reaches another file by its short name, which would be replaced.
  if (Utf16Length(target) > kMaxPathLength) return Outcome::Refused;
  if (!EnsureFolder(files_, SplitPath(target).folder)) return Outcome::CannotCreate;
  if (files_.OwnNameBehindAlias(target)) return Outcome::Refused;
  // Never written over the archive being read.
  if (files_.Identify(target) == archive_->Identity()) return Outcome::Refused;
  std::unique_ptr<WritableFile> file;
  try {
    file = files_.CreateReplacement(target);
  } catch (const Error&) {
    return Outcome::CannotCreate;
  }
  // Dropped without Commit on every early return below: nothing reaches the target.
  CopyResult copied;
  try {
    copied = CopyItem(*archive_, item, *file, progress);
  } catch (const Error&) {
    return Outcome::CannotWrite;
  }
  if (copied.end == CopyResult::End::Stopped) return Outcome::Cancelled;
  const bool shortData = copied.end == CopyResult::End::ShortData;
  try {
    file->Commit();
  } catch (const Error&) {
    return Outcome::CannotWrite;
  }
  // Dated as listed, so that comparing by date (synchronising, "overwrite
  // older") agrees with the listing.
  std::error_code failure;
  std::filesystem::last_write_time(
      std::filesystem::path(target),
      std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(listedTime_)), failure);
  if (failure) return Outcome::CannotWrite;
  return shortData ? Outcome::ShortData : Outcome::Done;
}

namespace {

// The first bytes of a file, read as a file of their own: what lies beyond
// reads as past its end.
class FileHead final : public ReadableFile {
 public:
  FileHead(ReadableFile& file, int64_t length) : file_(file), length_(std::min(length, file.Size())) {}

  void Seek(int64_t position) override { file_.Seek(position); }
  size_t Read(void* buffer, size_t count) override { return file_.Read(buffer, Within(file_.Position(), count)); }
  size_t ReadAt(int64_t position, void* buffer, size_t count) override {
    return file_.ReadAt(position, buffer, Within(position, count));
  }
  int64_t Position() override { return file_.Position(); }
  int64_t Size() override { return length_; }
  FileIdentity Identity() override { return file_.Identity(); }
  void Close() override {}

 private:
  size_t Within(int64_t position, size_t count) const {
    return static_cast<size_t>(std::clamp<int64_t>(length_ - position, 0, static_cast<int64_t>(count)));
  }

  ReadableFile& file_;
  const int64_t length_;
};

}  // namespace

// The check reads at most the first 64 KiB and asks of them what every
// archive kvfs packs has and other formats' first bytes almost never do: a
// first block of at least one entry whose entries, as far as the 64 KiB
// reach, have names a run accepts and data inside the file, and whose
// first entry's data (where the directory ends) leaves room for the count
// of entries before it.
bool LooksLikeArchive(ReadableFile& file) {
  constexpr int64_t kLookedAt = 64 * 1024;
  constexpr int64_t kSmallestEntry = 1 + 1 + 4 + 4 + static_cast<int64_t>(layout::kSkippedBytes);
  const int64_t fileSize = file.Size();
  FileHead head(file, kLookedAt);
  if (head.Size() < layout::kFirstCountPosition + 4 + kSmallestEntry) return false;
  ItemWalk walk(head, std::nullopt);
  std::optional<WalkItem> first = walk.Next();
  const int32_t count = first->block.count;
  if (count <= 0) return false;
  int64_t directoryEnd = 0;  // F
  for (int32_t index = 0; index < count; ++index) {
    const EntryVerdict entry = walk.Next()->entry;
    if (entry.next > head.Size()) break;
    const int32_t size = entry.entry.Size, offset = entry.entry.Offset;
    if (entry.refusal != Refusal::None || size < 0 || offset < 0 || int64_t{offset} + size > fileSize) return false;
    if (index == 0) {
      directoryEnd = offset;
      if (directoryEnd < entry.next + int64_t{count - 1} * kSmallestEntry) return false;
    } else if (size > 0 && offset < directoryEnd) {
      return false;
    }
    if (entry.next >= directoryEnd) break;
  }
  return directoryEnd > 0;
}

namespace {

// Every operation passed on to another file layer, for layers that change a few.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  bool FolderExists(const NativeString& path) override { return inner_.FolderExists(path); }
  bool CreateFolder(const NativeString& path) override { return inner_.CreateFolder(path); }
  bool FileExists(const NativeString& path) override { return inner_.FileExists(path); }
  std::optional<FileIdentity> Identify(const NativeString& path) override { return inner_.Identify(path); }
  std::optional<NativeString> OwnNameBehindAlias(const NativeString& path) override {
    return inner_.OwnNameBehindAlias(path);
  }
  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    return inner_.OpenForReading(path);
  }
  std::vector<FolderItem> ListFolder(const NativeString& path) override { return inner_.ListFolder(path); }
  std::unique_ptr<WritableFile> CreateUnpublished(const NativeString& target, const NativeString& folder) override {
    return inner_.CreateUnpublished(target, folder);
  }
  std::unique_ptr<WritableFile> CreateReplacementOf(const NativeString& target) override {
    return inner_.CreateReplacementOf(target);
  }

 protected:
  FileSystem& inner_;
};

// The system's files as the selection shows them: below the source folder,
// a folder lists only the items that are selected, that lie in a selected
// folder, or that hold selected items. A folder that is not packed whole
// (the source folder, one holding selected items) has no identity, so an
// archive made beside the selected items is not taken to lie in the packed
// tree; inside a selected folder it still is.
class SelectionFileSystem final : public ForwardingFileSystem {
 public:
  SelectionFileSystem(FileSystem& inner, NativeString root, const std::vector<NativeString>& selected)
      : ForwardingFileSystem(inner), root_(std::move(root)) {
    for (NativeString path : selected) {
      while (!path.empty() && IsNativeSeparator(path.back())) path.pop_back();
      if (path.empty()) continue;
      selected_.insert(path);
      for (size_t end = path.find(kNativeSeparator); end != NativeString::npos;
           end = path.find(kNativeSeparator, end + 1)) {
        holding_.insert(path.substr(0, end));
      }
    }
  }

  std::vector<FolderItem> ListFolder(const NativeString& path) override {
    std::vector<FolderItem> items = inner_.ListFolder(path);
    std::optional<NativeString> relative = RelativeOf(path);
    if (!relative || InSelectedFolder(*relative)) return items;
    std::erase_if(items, [&](const FolderItem& item) {
      NativeString itemPath = relative->empty() ? item.name : *relative + kNativeSeparator + item.name;
      return selected_.count(itemPath) == 0 && holding_.count(itemPath) == 0;
    });
    return items;
  }

  std::optional<FileIdentity> Identify(const NativeString& path) override {
    std::optional<NativeString> relative = RelativeOf(path);
    if (relative && !InSelectedFolder(*relative)) return std::nullopt;
    return inner_.Identify(path);
  }

 private:
  std::optional<NativeString> RelativeOf(const NativeString& path) const {
    if (path == root_) return NativeString();
    if (path.size() > root_.size() && path.compare(0, root_.size(), root_) == 0 &&
        IsNativeSeparator(path[root_.size()])) {
      return path.substr(root_.size() + 1);
    }
    return std::nullopt;
  }

  bool InSelectedFolder(NativeString relative) const {
    for (;;) {
      if (selected_.count(relative) != 0) return true;
      size_t separator = relative.rfind(kNativeSeparator);
      if (separator == NativeString::npos) return false;
      relative.resize(separator);
    }
  }

  NativeString root_;
  std::set<NativeString> selected_;
  std::set<NativeString> holding_;  // folders on the way to selected items
};

// Packing from the file manager shows no log; notes about what is left out
// (links, empty folders) have nowhere to go.
class SilentReporter final : public Reporter {
 public:
  void SetProgressMaximum(int maximum) override { CheckProgressMaximum(maximum); }
  void AddLine(const std::string&) override {}
  void ProcessMessages() override {}
  void ClearLog() override {}
  void SetProgressPosition(int) override {}
  void StepProgress() override {}
  bool KeepExisting() override { return false; }
  void ShowMessage(const std::string&) override {}
};

}  // namespace

PackSummary PackSelection(const NativeString& sourceFolder, const std::vector<NativeString>& selected,
                          const NativeString& archivePath, PackProgress& progress, FileSystem& files) {
  NativeString root = sourceFolder;
  while (root.size() > 1 && IsNativeSeparator(root.back())) root.pop_back();
  std::vector<NativeString> items;
  for (NativeString item : selected) {
    std::replace_if(item.begin(), item.end(), IsNativeSeparator, kNativeSeparator);
    items.push_back(std::move(item));
  }
  SilentReporter reporter;
  std::set<NativeString> tops;
  for (const NativeString& item : items) tops.insert(item.substr(0, item.find(kNativeSeparator)));
  const NativeString onlyTop = tops.size() == 1 ? *tops.begin() : NativeString();
  if (!onlyTop.empty() && files.FolderExists(root + kNativeSeparator + onlyTop)) {
    // One folder: its files make the first block, as `kvfs pack` makes it.
    std::vector<NativeString> inside;
    for (const NativeString& item : items) {
      if (item.size() > onlyTop.size() + 1) inside.push_back(item.substr(onlyTop.size() + 1));
    }
    const bool whole = std::count_if(items.begin(), items.end(), [&](const NativeString& item) {
                         return item.size() <= onlyTop.size() + 1;
                       }) != 0;
    NativeString folder = root + kNativeSeparator + onlyTop;
    SelectionFileSystem selection(files, folder, inside);
    return PackFolder(folder, archivePath, {}, reporter, whole ? files : selection, &progress);
  }
  SelectionFileSystem selection(files, root, items);
  return PackFolder(root, archivePath, {}, reporter, selection, &progress);
}

}  // namespace kvfs::plugin
