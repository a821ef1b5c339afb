#include "archive/Listing.h"

#include <algorithm>

#include "archive/format/Cp1251.h"
#include "archive/format/Layout.h"
#include "archive/format/NameRules.h"
#include "archive/Texts.h"
#include "archive/WrittenNames.h"

namespace kvfs {

namespace {

// Reads the directory as a run would, noting instead of writing.
class ListingReader {
 public:
  explicit ListingReader(Listing& listing) : listing_(listing) {}

  void Read(ReadableFile& archive) {
    DirectoryCursor cursor(archive);
    while (std::optional<DirectoryItem> item = cursor.Next()) {
      if (!Take(*item, cursor.Reader().Size())) return;
    }
  }

 private:
  // False ends the listing where a run would stop reading.
  bool Take(const DirectoryItem& item, int64_t archiveSize) {
    switch (item.kind) {
      case DirectoryItem::Kind::FirstBlock:
        listing_.blocks.push_back({"", layout::kFirstCountPosition, item.count, {}});
        if (item.count < 0) Note(layout::kFirstCountPosition, text::kListNegativeCount);
        return true;
      case DirectoryItem::Kind::ChainedBlock:
        return ChainedBlock(item.header);
      case DirectoryItem::Kind::Entry:
        return Entry(item, archiveSize);
      case DirectoryItem::Kind::BlockDone:
        return true;
      case DirectoryItem::Kind::Damage:
        Note(item.position, text::kListDamagedDirectory);
        return true;
    }
    return true;
  }

  // A run cannot make the folder of a refused name and ends the chain there.
  bool ChainedBlock(const ChainedBlockHeader& header) {
    listing_.blocks.push_back({header.name, header.position, header.count, {}});
    if (NameResolution name = ResolveArchiveName(header.name, NameOf::Block); name.refusal != nullptr) {
      Note(header.position, std::string(text::kListInvalidName) + name.refusal);
      return false;
    }
    if (header.count < 0) {
      Note(header.position, text::kListNegativeCount);
      return false;
    }
    blockRecord_ = WrittenNames::kOutputFolder;
    blockPath_.clear();
    if (!header.name.empty()) {
      blockRecord_ = Record(header.name, header.position);
      blockPath_ = ShownPath(header.name) + "\\";
    }
    return true;
  }

  bool Entry(const DirectoryItem& item, int64_t archiveSize) {
    const TKestravFile& entry = item.entry;
    listing_.blocks.back().entries.push_back(entry);
    // Past the end every further entry reads as zeros, and a name cut short
    // leaves nothing sound to read after it: one note is enough.
    if (item.position >= archiveSize) {
      Note(item.position, text::kListEntryPastEnd);
      return false;
    }
    if (!item.nameComplete) {
      Note(item.position, std::string(text::kListInvalidName) + text::kNameCutShort);
      return false;
    }
    if (const char* refusal = ResolveArchiveName(entry.Name, NameOf::Entry).refusal) {
      Note(item.position, std::string(text::kListInvalidName) + refusal);
    } else {
      Record(entry.Name, item.position);
    }
    if (entry.Size < 0) {
      Note(item.position, text::kListNegativeSize);
    } else if (static_cast<int64_t>(entry.Offset) + entry.Size > archiveSize) {
      Note(item.position, text::kDataPastEnd);
    }
    return true;
  }

  void Note(int64_t position, std::string problem) { listing_.damage.push_back({position, std::move(problem)}); }

  // Records `name` (a block's or an entry's) below the current block's
  // folder as a run does, noting each of its paths, folders included, that
  // a run wrote before under another spelling; returns its record.
  uint32_t Record(const std::string& name, int64_t position) {
    const std::string spelled = blockPath_ + ShownPath(name);
    auto noteSameName = [&](uint32_t earlier, const std::string& later) {
      std::string earlierPath = written_.ArchivePathOf(earlier);
      if (earlierPath != later) listing_.sameNames.push_back({position, Utf8FromCp1251(later), Utf8FromCp1251(earlierPath)});
    };
    std::string_view last;
    uint32_t folder = written_.AddFolders(blockRecord_, name, last, [&](uint32_t earlier, uint32_t, size_t end) {
      noteSameName(earlier, spelled.substr(0, blockPath_.size() + end));
    });
    WrittenNames::Recorded recorded = written_.Add(folder, last);
    if (recorded.earlier) noteSameName(*recorded.earlier, spelled);
    return recorded.record;
  }

  // A name with "\\" between its components, as the log shows it.
  static std::string ShownPath(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
  }

  Listing& listing_;
  WrittenNames written_;
  uint32_t blockRecord_ = WrittenNames::kOutputFolder;  // of the block being read
  std::string blockPath_;  // its name and "\\", CP1251; empty in the first block
};

}  // namespace

Listing ListArchive(ReadableFile& archive) {
  Listing listing;
  ListingReader(listing).Read(archive);
  return listing;
}

}  // namespace kvfs
