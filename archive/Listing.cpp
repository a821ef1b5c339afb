#include "archive/Listing.h"

#include <algorithm>

#include "archive/format/Cp1251.h"
#include "archive/ItemWalk.h"
#include "archive/Texts.h"
#include "archive/WrittenNames.h"

namespace kvfs {

namespace {

// Reads the walk as a run would, noting instead of writing.
class ListingReader {
 public:
  explicit ListingReader(Listing& listing) : listing_(listing) {}

  void Read(ReadableFile& archive) {
    ItemWalk walk(archive, std::nullopt);
    while (std::optional<WalkItem> item = walk.Next()) {
      if (!Take(*item)) return;
    }
  }

 private:
  // False ends the listing where a run would stop reading.
  bool Take(const WalkItem& item) {
    switch (item.kind) {
      case WalkItem::Kind::FirstBlock:
        listing_.blocks.push_back({"", item.block.position, item.block.count, {}});
        if (item.block.count < 0) Note(item.block.position, text::kListNegativeCount);
        return true;
      case WalkItem::Kind::ChainedBlock:
        return ChainedBlock(item.block);
      case WalkItem::Kind::Entry:
        return Entry(item.entry);
      case WalkItem::Kind::BlockDone:
        return true;
      case WalkItem::Kind::Damage:
        Note(item.damageAt, text::kListDamagedDirectory);
        return true;
    }
    return true;
  }

  // A run cannot make the folder of a refused name and ends the chain there.
  bool ChainedBlock(const BlockVerdict& block) {
    listing_.blocks.push_back({block.name, block.position, block.count, {}});
    if (block.refusal != Refusal::None) {
      Note(block.position, std::string(text::kListInvalidName) + text::RefusalText(block.refusal));
      return false;
    }
    if (block.count < 0) {
      Note(block.position, text::kListNegativeCount);
      return false;
    }
    blockRecord_ = WrittenNames::kOutputFolder;
    blockPath_.clear();
    if (!block.name.empty()) {
      blockRecord_ = Record(block.name, block.position);
      blockPath_ = PathBetweenFolders(block.name) + "\\";
    }
    return true;
  }

  bool Entry(const EntryVerdict& entry) {
    listing_.blocks.back().entries.push_back(entry.entry);
    if (entry.beginsPastEnd) {
      Note(entry.position, text::kListEntryPastEnd);
      return false;
    }
    if (entry.refusal != Refusal::None) {
      Note(entry.position, std::string(text::kListInvalidName) + text::RefusalText(entry.refusal));
    } else {
      Record(entry.entry.Name, entry.position);
    }
    if (entry.EndsWalk()) return false;
    if (entry.NegativeSize()) {
      Note(entry.position, text::kListNegativeSize);
    } else if (entry.dataPastEnd) {
      Note(entry.position, text::kDataPastEnd);
    }
    return true;
  }

  void Note(int64_t position, std::string problem) { listing_.damage.push_back({position, std::move(problem)}); }

  // Records `name` (a block's or an entry's) below the current block's
  // folder as a run does, noting each of its paths, folders included, that
  // a run wrote before under another spelling; returns its record.
  uint32_t Record(const std::string& name, int64_t position) {
    const std::string spelled = blockPath_ + PathBetweenFolders(name);
    auto noteSameName = [&](uint32_t earlier, const std::string& later) {
      std::string earlierPath = written_.ArchivePathOf(earlier);
      if (earlierPath != later) listing_.sameNames.push_back({position, ShownName(later), ShownName(earlierPath)});
    };
    std::string_view last;
    uint32_t folder = written_.AddFolders(blockRecord_, name, last, [&](uint32_t earlier, uint32_t, size_t end) {
      noteSameName(earlier, spelled.substr(0, blockPath_.size() + end));
    });
    WrittenNames::Recorded recorded = written_.Add(folder, last);
    if (recorded.earlier) noteSameName(*recorded.earlier, spelled);
    return recorded.record;
  }

  // A name with "\\" between its folders, as the names written record them.
  static std::string PathBetweenFolders(std::string name) {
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
