#include "archive/Listing.h"

#include <algorithm>
#include <unordered_map>

#include "archive/Cp1251.h"
#include "archive/Layout.h"
#include "archive/NameRules.h"
#include "archive/Texts.h"

namespace kvfs {

namespace {

constexpr char kNegativeCount[] = "отрицательное число записей";
constexpr char kNegativeSize[] = "отрицательный размер файла";
constexpr char kEntryPastEnd[] = "запись за концом архива";
constexpr char kInvalidName[] = "недопустимое имя: ";
constexpr char kDamagedDirectory[] = "каталог архива повреждён";

class ListingVisitor final : public DirectoryVisitor {
 public:
  explicit ListingVisitor(Listing& listing) : listing_(listing) {}

  void FirstBlock(int32_t count) override {
    listing_.blocks.push_back({"", 8, count, {}});
    if (count < 0) Note(8, kNegativeCount);
  }

  // A run cannot make the folder of a refused name and ends the chain there.
  bool ChainedBlock(const ChainedBlockHeader& header) override {
    listing_.blocks.push_back({header.name, header.position, header.count, {}});
    if (NameResolution name = ResolveArchiveName(header.name, NameOf::Block); name.refusal != nullptr) {
      Note(header.position, std::string(kInvalidName) + name.refusal);
      return false;
    }
    if (header.count < 0) {
      Note(header.position, kNegativeCount);
      return false;
    }
    blockPath_ = header.name;
    std::replace(blockPath_.begin(), blockPath_.end(), '/', '\\');
    Written(blockPath_, 0, header.position);
    return true;
  }

  bool Entry(const TKestravFile& entry, bool nameComplete, int64_t position, int64_t next,
             ArchiveReader& reader) override {
    listing_.blocks.back().entries.push_back(entry);
    // Past the end every further entry reads as zeros, and a name cut short
    // leaves nothing sound to read after it: one note is enough.
    if (position >= reader.Size()) {
      Note(position, kEntryPastEnd);
      return false;
    }
    if (!nameComplete) {
      Note(position, std::string(kInvalidName) + text::kNameCutShort);
      return false;
    }
    if (const char* refusal = ResolveArchiveName(entry.Name, NameOf::Entry).refusal) {
      Note(position, std::string(kInvalidName) + refusal);
    } else {
      std::string path = blockPath_.empty() ? entry.Name : blockPath_ + "\\" + entry.Name;
      std::replace(path.begin(), path.end(), '/', '\\');
      Written(path, blockPath_.empty() ? 0 : blockPath_.size() + 1, position);
    }
    if (entry.Size < 0) {
      Note(position, kNegativeSize);
    } else if (static_cast<int64_t>(entry.Offset) + entry.Size > reader.Size()) {
      Note(position, text::kDataPastEnd);
    }
    reader.Seek(next);
    return true;
  }

  void BlockDone() override {}

  void Damage(int64_t position) override { Note(position, kDamagedDirectory); }

 private:
  void Note(int64_t position, std::string problem) { listing_.damage.push_back({position, std::move(problem)}); }

  // A path (CP1251, "\" separators) that a run writes, a file or a block's
  // folder, and the folders that it writes into from `from` on, as a run
  // notes them.
  void Written(const std::string& path, size_t from, int64_t position) {
    for (size_t end = path.find('\\', from); end != std::string::npos; end = path.find('\\', end + 1)) {
      Spelled(path.substr(0, end), position);
    }
    Spelled(path, position);
  }

  // Its first spelling is kept; a name spelt exactly the same again is
  // replaced on every file system, and needs no note.
  void Spelled(const std::string& path, int64_t position) {
    auto [first, added] = spellings_.emplace(CaseKey(path), path);
    if (!added && first->second != path) {
      listing_.sameNames.push_back({position, Utf8FromCp1251(path), Utf8FromCp1251(first->second)});
    }
  }

  Listing& listing_;
  std::string blockPath_;  // CP1251; empty in the first block
  std::unordered_map<std::string, std::string> spellings_;
};

}  // namespace

Listing ListArchive(ReadableFile& archive) {
  Listing listing;
  ListingVisitor visitor(listing);
  WalkDirectory(archive, visitor);
  return listing;
}

}  // namespace kvfs
