/*
 * Records names in compact form and finds those equal ignoring case. Add looks a name up by a Key
 * of its capitals and its folder, and Push appends a record to pieces_ and starts_. The first
 * spelling of a name goes into slots_, while a later different spelling goes into merged_ with the
 * record of the first. ComparedIn uses merged_ to treat both spellings of a folder as one, while
 * the path methods follow the recorded parents and so keep each spelling.
 */
#include "archive/WrittenNames.h"

#include <algorithm>

#include "archive/format/Cp1251.h"
#include "io/Error.h"

namespace kvfs {

namespace {

// A record takes at least one byte and must fit whole in its piece, so its offset is at most 65535
// and fits the low 16 bits of a start.
constexpr size_t kPieceBytes = size_t{1} << 16;
constexpr size_t kMostPieces = size_t{1} << 16;  // a start is 32 bits
constexpr size_t kFirstSlots = 16;

// FNV-1a over the capitals with the folder mixed in, spread so that both
// halves vary: the low one picks the slot, the high one is kept in it.
uint64_t NameHash(uint32_t comparedIn, std::string_view capitals) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char byte : capitals) hash = (hash ^ byte) * 0x100000001b3u;
  hash ^= comparedIn * 0x9e3779b97f4a7c15u;
  hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9u;
  hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebu;
  return hash ^ (hash >> 31);
}

// Scales the low 32 bits to the table's size, so the slot count need not be a power of two:
// 0x80000000 with 24 slots gives slot 12.
size_t HomeSlot(uint64_t hash, size_t slotCount) {
  return static_cast<size_t>(((hash & UINT32_MAX) * slotCount) >> 32);
}

uint32_t KeptBits(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// The smallest run of one bits not below the slot count: 31 for 16 or 24 slots, 63 for 36.
uint32_t NumberMaskFor(size_t slotCount) {
  uint32_t mask = 1;
  while (mask < slotCount) mask = mask << 1 | 1;
  return mask;
}

}  // namespace

WrittenNames::WrittenNames() : slots_(kFirstSlots), numberMask_(NumberMaskFor(kFirstSlots)) {}

// With 16 slots the first 14 names fit, and the 15th call makes the table 24 before it looks the
// name up. The growth must come first, because it changes both the slots and numberMask_.
WrittenNames::Recorded WrittenNames::Add(uint32_t parent, std::string_view name) {
  // At most seven records for eight slots: a search meets an empty slot
  // within a few, and every record's number fits beside the hash's bits.
  // The table grows by half, which wastes less than doubling.
  if ((starts_.size() + 1) * 8 > slots_.size() * 7) Rebuild(slots_.size() + slots_.size() / 2);
  const Key key = KeyOf(parent, name);
  const size_t slot = SlotOf(key);
  if (slots_[slot] != 0) {
    uint32_t found = (slots_[slot] & numberMask_) - 1;
    // Compared with the first spelling alone: after "Data" and "data", a second "data" gets yet
    // another record.
    if (Spelling(found) == name) return {found, found};
    uint32_t record = Push(parent, name);
    // Record numbers rise, so merged_ stays sorted, which ComparedIn and Rebuild rely on.
    merged_.emplace_back(record, found);
    return {record, found};
  }
  uint32_t record = Push(parent, name);
  // The number is stored plus one, so that record 0 differs from an empty slot.
  slots_[slot] = (KeptBits(key.hash) & ~numberMask_) | (record + 1);
  return {record, std::nullopt};
}

std::optional<uint32_t> WrittenNames::Find(uint32_t parent, std::string_view name) const {
  uint32_t content = slots_[SlotOf(KeyOf(parent, name))];
  if (content == 0) return std::nullopt;
  return (content & numberMask_) - 1;
}

uint32_t WrittenNames::AddFolders(uint32_t folder, std::string_view path, std::string_view& last,
                                  const std::function<void(uint32_t earlier, uint32_t later, size_t end)>& sameName) {
  size_t start = 0;
  // Empty components are recorded too: "a//b" gives the folder "a", a folder with an empty name in
  // it, and "b" in `last`.
  for (size_t end; (end = path.find_first_of("\\/", start)) != std::string_view::npos; start = end + 1) {
    Recorded recorded = Add(folder, path.substr(start, end - start));
    folder = recorded.record;
    // A folder met again in its first spelling is reported as well, with both record numbers
    // equal.
    if (recorded.earlier) sameName(*recorded.earlier, folder, end);
  }
  last = path.substr(start);
  return folder;
}

std::string WrittenNames::ArchivePathOf(uint32_t record) const {
  Stored stored = At(record);
  std::string path(stored.spelling);
  for (uint32_t folder = stored.parent; folder != kOutputFolder; folder = stored.parent) {
    stored = At(folder);
    path = std::string(stored.spelling) + "\\" + path;
  }
  return path;
}

NativeString WrittenNames::PathOf(uint32_t record) const {
  // One byte without a character makes the whole path empty.
  NativeString path = NativeFromCp1251(ArchivePathOf(record)).value_or(NativeString());
  for (NativeChar& c : path) {
    if (c == '\\') c = kNativeSeparator;
  }
  return path;
}

WrittenNames::Stored WrittenNames::At(uint32_t record) const {
  const uint32_t start = starts_[record];
  const std::string& piece = pieces_[start >> 16];
  size_t at = start & 0xFFFF;
  uint32_t back = 0;
  for (unsigned shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(piece[at++]);
    // Low bits come first, and a set top bit means more follow: the bytes 0xAC 0x02 give 44 + 2 *
    // 128 = 300 records back.
    back |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  size_t end = piece.size();
  if (record + 1 < starts_.size() && starts_[record + 1] >> 16 == start >> 16) end = starts_[record + 1] & 0xFFFF;
  return {back == 0 ? kOutputFolder : record - back, std::string_view(piece).substr(at, end - at)};
}

// One step is enough: the second of each pair comes from the table, which holds no merged record.
uint32_t WrittenNames::ComparedIn(uint32_t folder) const {
  auto merged = std::lower_bound(merged_.begin(), merged_.end(), std::make_pair(folder, uint32_t{0}));
  return merged != merged_.end() && merged->first == folder ? merged->second : folder;
}

WrittenNames::Key WrittenNames::KeyOf(uint32_t parent, std::string_view name) const {
  Key key{ComparedIn(parent), CaseKey(name), 0};
  key.hash = NameHash(key.comparedIn, key.capitals);
  return key;
}

// Linear probing from the home slot. It ends because Add leaves empty slots in the table.
size_t WrittenNames::SlotOf(const Key& key) const {
  const uint32_t kept = KeptBits(key.hash) & ~numberMask_;
  for (size_t slot = HomeSlot(key.hash, slots_.size());; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    uint32_t content = slots_[slot];
    if (content == 0) return slot;
    if ((content & ~numberMask_) != kept) continue;
    Stored stored = At((content & numberMask_) - 1);
    // CaseKey keeps the length, so the cheap size test can rule out a record before its capitals
    // are built.
    if (stored.spelling.size() == key.capitals.size() && ComparedIn(stored.parent) == key.comparedIn &&
        CaseKey(stored.spelling) == key.capitals) {
      return slot;
    }
  }
}

// A record's folder is written as how many records back it lies (its own
// record comes first), 0 for the output folder, seven bits a byte.
uint32_t WrittenNames::Push(uint32_t parent, std::string_view name) {
  const auto record = static_cast<uint32_t>(starts_.size());
  uint32_t back = parent == kOutputFolder ? 0 : record - parent;
  // Five bytes of seven bits each hold any 32-bit distance.
  char folder[5];
  size_t folderBytes = 0;
  do {
    folder[folderBytes++] = static_cast<char>((back & 0x7F) | (back > 0x7F ? 0x80 : 0));
    back >>= 7;
  } while (back != 0);
  if (pieces_.empty() || pieces_.back().size() + folderBytes + name.size() > kPieceBytes) {
    // Thrown before anything is stored, so the records stay as they were.
    if (pieces_.size() == kMostPieces) throw Error::Io(code::kNotEnoughMemory);
    // Reserved in full, so that appending names to the piece does not move its bytes.
    pieces_.emplace_back().reserve(kPieceBytes);
  }
  std::string& piece = pieces_.back();
  starts_.push_back(static_cast<uint32_t>((pieces_.size() - 1) << 16 | piece.size()));
  piece.append(folder, folderBytes);
  piece.append(name);
  return record;
}

// Every record but the merged ones placed again from its name. The old
// table goes first, so the two never take memory together.
void WrittenNames::Rebuild(size_t slotCount) {
  slots_ = std::vector<uint32_t>();
  slots_.resize(slotCount);
  numberMask_ = NumberMaskFor(slotCount);
  // merged_ is in record order, so one pass over both is enough.
  auto merged = merged_.begin();
  for (uint32_t record = 0; record < starts_.size(); ++record) {
    if (merged != merged_.end() && merged->first == record) {
      ++merged;
      continue;
    }
    Stored stored = At(record);
    Key key = KeyOf(stored.parent, stored.spelling);
    // The names placed here are already known to differ, so the first empty slot will do without
    // comparing.
    size_t slot = HomeSlot(key.hash, slotCount);
    while (slots_[slot] != 0) slot = slot + 1 == slotCount ? 0 : slot + 1;
    slots_[slot] = (KeptBits(key.hash) & ~numberMask_) | (record + 1);
  }
}

}  // namespace kvfs
