#include "plugin/PluginArchive.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <vector>

#include "archive/format/Cp1251.h"
#include "archive/format/Layout.h"
#include "archive/format/NameRules.h"
#include "archive/Pack.h"
#include "archive/Reporter.h"
#include "archive/Texts.h"
#include "archive/WriterPool.h"
#include "io/Error.h"

namespace kvfs::plugin {

namespace {

// A name the run refuses, as one item of its block's folder: the text the
// run's failure shows (a control byte as U+FFFD), with its separators drawn
// as look-alikes, so that "..\x" neither leaves the folder nor becomes
// folders in the file manager, and a name of dots alone not ".." itself.
NativeString ShownRefusedName(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20) c = '\x98';
  }
  std::string shown;
  const bool dotsOnly = name.find_first_not_of('.') == std::string::npos;
  for (char32_t c : CodePointsFromUtf8(Utf8FromCp1251(name))) {
    if (c == '\\') c = U'\u2216';
    if (c == '/') c = U'\u2215';
    if (c == '.' && dotsOnly) c = U'\u2024';
    AppendUtf8(shown, c);
  }
  return NativeFromUtf8(shown.empty() ? "\uFFFD" : shown);
}

// The length of the shortest folder a file can be extracted into, with the
// separator after it: "C:\" or "/".
#ifdef _WIN32
constexpr size_t kShortestFolder = 3;
#else
constexpr size_t kShortestFolder = 1;
#endif

// Collects the items of the listing, reading the directory by the same walk
// as an extraction run and stopping where the run stops.
class ItemCollector {
 public:
  ItemCollector(std::vector<ListedItem>& items, int64_t archiveSize) : items_(items), archiveSize_(archiveSize) {}

  // False ends the walk.
  bool Add(const DirectoryItem& item) {
    switch (item.kind) {
      case DirectoryItem::Kind::FirstBlock:
        // A run refuses a negative count when it sets its progress maximum.
        CheckProgressMaximum(item.count);
        return true;
      case DirectoryItem::Kind::ChainedBlock:
        return ChainedBlock(item.header);
      case DirectoryItem::Kind::Entry:
        return Entry(item.entry, item.nameComplete, item.position);
      case DirectoryItem::Kind::BlockDone:
      case DirectoryItem::Kind::Damage:
        return true;
    }
    return true;
  }

 private:
  bool ChainedBlock(const ChainedBlockHeader& header) {
    NameResolution name = ResolveArchiveName(header.name, NameOf::Block);
    if (name.refusal != nullptr) {
      // The run cannot make the block's folder and ends the chain there.
      items_.push_back({ShownRefusedName(header.name), {}, false, 0, 0, 0, name.refusal});
      return false;
    }
    if (header.count < 0) return false;
    blockFolder_ = name.relative;
    // The file manager makes folders of the paths of a block's files; a
    // block of no files, whose folder a run still makes, is an item.
    if (header.count == 0 && !blockFolder_.empty()) {
      items_.push_back({blockFolder_, blockFolder_, true, 0, 0, 0, nullptr});
    }
    return true;
  }

  bool Entry(const TKestravFile& entry, bool nameComplete, int64_t position) {
    // Past the end every further entry reads as zeros.
    if (position >= archiveSize_) return false;
    NameResolution name = ResolveArchiveName(entry.Name, NameOf::Entry);
    ListedItem item;
    item.refusal = nameComplete ? name.refusal : text::kNameCutShort;
    item.path = item.refusal != nullptr ? ShownRefusedName(entry.Name) : name.relative;
    if (!blockFolder_.empty()) item.path = blockFolder_ + kNativeSeparator + item.path;
    item.block = blockFolder_;
    // Too long below the shortest folder there is, it is too long anywhere.
    if (item.refusal == nullptr && kShortestFolder + Utf16Length(item.path) > kMaxPathLength) {
      item.refusal = text::kPathTooLong;
    }
    item.declaredSize = entry.Size;
    item.offset = entry.Offset;
    item.size = std::max<int32_t>(entry.Size, 0);
    if (entry.Size < 0 && item.refusal == nullptr) item.refusal = text::kInvalidSize;
    items_.push_back(std::move(item));
    return nameComplete;
  }

  std::vector<ListedItem>& items_;
  const int64_t archiveSize_;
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
  ItemCollector collector(items_, archive_->Size());
  DirectoryCursor cursor(*archive_);
  while (std::optional<DirectoryItem> item = cursor.Next()) {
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
  if (item.refusal != nullptr) return Outcome::Refused;
  if (item.offset < 0) return Outcome::CannotRead;  // a run cannot seek there, not even for an empty entry
  return target == nullptr ? Test(item, progress) : Extract(item, *target, progress);
}

Outcome PluginArchive::Test(const ListedItem& item, const Progress& progress) {
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(kCopyPiece, item.size)));
  int64_t done = 0;
  while (done < item.size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(item.size - done, kCopyPiece));
    size_t got;
    try {
      got = archive_->ReadAt(item.offset + done, piece.data(), want);
    } catch (const Error&) {
      return Outcome::CannotRead;
    }
    done += static_cast<int64_t>(got);
    if (!progress(static_cast<int64_t>(got))) return Outcome::Cancelled;
    if (got < want) return Outcome::ShortData;
  }
  return Outcome::Done;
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
  int64_t done = 0;
  bool shortData = false;
  while (done < item.size && !shortData) {
    const uint64_t want = static_cast<uint64_t>(std::min<int64_t>(item.size - done, kCopyPiece));
    uint64_t got;
    try {
      got = file->CopyFrom(*archive_, item.offset + done, want);
    } catch (const Error&) {
      return Outcome::CannotWrite;
    }
    done += static_cast<int64_t>(got);
    shortData = got < want;
    if (!progress(static_cast<int64_t>(got))) return Outcome::Cancelled;
  }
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

// The check reads at most the first 64 KiB and asks of them what every
// archive kvfs packs has and other formats' first bytes almost never do: a
// first block of at least one entry whose entries, as far as the 64 KiB
// reach, have names a run accepts and data inside the file, and whose
// first entry's data (where the directory ends) leaves room for the count
// of entries before it.
bool LooksLikeArchive(ReadableFile& file) {
  constexpr size_t kLookedAt = 64 * 1024;
  constexpr int64_t kSmallestEntry = 1 + 1 + 4 + 4 + static_cast<int64_t>(layout::kSkippedBytes);
  const int64_t fileSize = file.Size();
  std::string head(static_cast<size_t>(std::min<int64_t>(fileSize, kLookedAt)), '\0');
  head.resize(file.ReadAt(0, head.data(), head.size()));
  auto int32At = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(head[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(value);
  };
  const size_t firstEntry = static_cast<size_t>(layout::kFirstCountPosition) + 4;
  if (head.size() < firstEntry + static_cast<size_t>(kSmallestEntry)) return false;
  const int32_t count = int32At(static_cast<size_t>(layout::kFirstCountPosition));
  if (count <= 0) return false;
  int64_t directoryEnd = 0;  // F
  size_t at = firstEntry;
  for (int32_t index = 0; index < count; ++index) {
    const size_t nameLength = static_cast<unsigned char>(head[at]);
    if (at + layout::kEntryBytesBesideName + nameLength > head.size()) break;
    const std::string_view name(head.data() + at + 1, nameLength);
    const int32_t size = int32At(at + 1 + nameLength);
    const int32_t offset = int32At(at + 1 + nameLength + 4);
    if (ResolveArchiveName(name, NameOf::Entry).refusal != nullptr || size < 0 || offset < 0 ||
        static_cast<int64_t>(offset) + size > fileSize) {
      return false;
    }
    at += layout::kEntryBytesBesideName + nameLength;
    if (index == 0) {
      directoryEnd = offset;
      if (directoryEnd < static_cast<int64_t>(at) + (count - 1) * kSmallestEntry) return false;
    } else if (size > 0 && offset < directoryEnd) {
      return false;
    }
    if (static_cast<int64_t>(at) >= directoryEnd) break;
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

// Thrown through the packing when the user cancels: the archive being
// written is dropped unpublished.
struct PackingCancelled {};

// Packing as the file manager follows it: each file read is noted, and its
// copy into the archive goes in pieces with the progress told between them.
class ProgressFileSystem final : public ForwardingFileSystem {
 public:
  ProgressFileSystem(FileSystem& inner, const FileProgress& progress) : ForwardingFileSystem(inner), progress_(progress) {}

  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    std::unique_ptr<ReadableFile> file = inner_.OpenForReading(path);
    read.push_back(path);
    return file;
  }

  std::unique_ptr<WritableFile> CreateUnpublished(const NativeString& target, const NativeString& folder) override {
    return std::make_unique<File>(inner_.CreateUnpublished(target, folder), *this);
  }

  std::vector<NativeString> read;  // the files opened for reading, in order

 private:
  class File final : public WritableFile {
   public:
    File(std::unique_ptr<WritableFile> inner, ProgressFileSystem& owner) : inner_(std::move(inner)), owner_(owner) {}

    void Write(const void* buffer, size_t count) override { inner_->Write(buffer, count); }
    void Commit() override { inner_->Commit(); }
    uint64_t CopyFrom(ReadableFile& source, int64_t position, uint64_t count) override {
      uint64_t done = 0;
      while (done < count) {
        const uint64_t want = std::min<uint64_t>(count - done, kCopyPiece);
        const uint64_t got = inner_->CopyFrom(source, position + static_cast<int64_t>(done), want);
        done += got;
        const NativeString& file = owner_.read.empty() ? NativeString() : owner_.read.back();
        if (got > 0 && !owner_.progress_(file, static_cast<int64_t>(got))) throw PackingCancelled{};
        if (got < want) break;
      }
      return done;
    }

   private:
    std::unique_ptr<WritableFile> inner_;
    ProgressFileSystem& owner_;
  };

  const FileProgress& progress_;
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

PackedSelection PackSelection(const NativeString& sourceFolder, const std::vector<NativeString>& selected,
                              const NativeString& archivePath, const FileProgress& progress, FileSystem& files) {
  NativeString root = sourceFolder;
  while (root.size() > 1 && IsNativeSeparator(root.back())) root.pop_back();
  std::vector<NativeString> items;
  for (NativeString item : selected) {
    std::replace_if(item.begin(), item.end(), IsNativeSeparator, kNativeSeparator);
    items.push_back(std::move(item));
  }
  SilentReporter reporter;
  ProgressFileSystem followed(files, progress);
  PackedSelection packed;
  try {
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
      SelectionFileSystem selection(followed, folder, inside);
      PackFolder(folder, archivePath, {}, reporter, whole ? static_cast<FileSystem&>(followed) : selection);
    } else {
      SelectionFileSystem selection(followed, root, items);
      PackFolder(root, archivePath, {}, reporter, selection);
    }
  } catch (const PackingCancelled&) {
    packed.cancelled = true;
    return packed;
  }
  packed.files = std::move(followed.read);
  return packed;
}

}  // namespace kvfs::plugin
