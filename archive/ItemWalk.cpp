/*
 * Turns the cursor's raw directory items into items with verdicts, one per call. Each block header
 * read is kept as the current block, and the entries after it take their folder, shown path and
 * first-block flag from it. The count of selected entries restarts with each block and is read
 * when the block is done, so the results depend on items being taken in directory order.
 */
#include "archive/ItemWalk.h"

#include <algorithm>

#include "archive/BlockPaths.h"
#include "archive/format/Cp1251.h"
#include "archive/format/NameRules.h"

namespace kvfs {

ItemWalk::ItemWalk(ReadableFile& archive, std::optional<NativeString> outputFolder, const NativeString& archiveName,
                   const EntryFilter* only)
    : cursor_(archive), archiveSize_(archive.Size()), outputFolder_(std::move(outputFolder)), only_(only) {
  // A name that CP1251 cannot hold exactly leaves the key unset, and then no entry counts as
  // naming the archive.
  if (std::optional<std::string> name = ExactCp1251FromUtf8(Utf8FromNative(archiveName)); name && !name->empty()) {
    archiveNameKey_ = CaseKey(*name);
  }
  block_.folder = outputFolder_.value_or(NativeString());
}

std::optional<WalkItem> ItemWalk::Next() {
  std::optional<DirectoryItem> read = cursor_.Next();
  if (!read) return std::nullopt;
  WalkItem item;
  switch (read->kind) {
    case DirectoryItem::Kind::FirstBlock:
      item.kind = WalkItem::Kind::FirstBlock;
      item.block = block_ = Block(*read);
      selectedInBlock_ = 0;
      break;
    case DirectoryItem::Kind::ChainedBlock:
      item.kind = WalkItem::Kind::ChainedBlock;
      item.block = block_ = Block(*read);
      selectedInBlock_ = 0;
      break;
    case DirectoryItem::Kind::Entry:
      item.kind = WalkItem::Kind::Entry;
      item.entry = Entry(*read);
      if (item.entry.selected) ++selectedInBlock_;
      break;
    case DirectoryItem::Kind::BlockDone:
      item.kind = WalkItem::Kind::BlockDone;
      // A filter that accepts 2 of a block's 5 entries gives 2 here, no filter gives 5. The first
      // block is never left out, even with nothing selected.
      item.completedCount = only_ == nullptr ? block_.count : selectedInBlock_;
      item.blockLeftOut = only_ != nullptr && !block_.first && selectedInBlock_ == 0;
      break;
    case DirectoryItem::Kind::Damage:
      item.kind = WalkItem::Kind::Damage;
      item.damageAt = read->position;
      break;
  }
  return item;
}

BlockVerdict ItemWalk::Block(const DirectoryItem& item) const {
  BlockVerdict block;
  if (item.kind == DirectoryItem::Kind::FirstBlock) {
    block.position = layout::kFirstCountPosition;
    block.count = item.count;
    block.folder = outputFolder_.value_or(NativeString());
    return block;
  }
  const ChainedBlockHeader& header = item.header;
  NameResolution name = ResolveArchiveName(header.name, NameOf::Block);
  block.first = false;
  block.position = header.position;
  block.name = header.name;
  block.shownName = ShownName(header.name);
  block.count = header.count;
  // A block of no name is the output folder itself, with a separator after it.
  block.folder = outputFolder_.value_or(NativeString()) + kNativeSeparator + name.relative;
  block.relativeFolder = name.relative;
  block.refusal = name.refusal;
  return block;
}

EntryVerdict ItemWalk::Entry(const DirectoryItem& item) const {
  EntryVerdict verdict;
  const std::string& name = item.entry.Name;
  verdict.entry = item.entry;
  verdict.position = item.position;
  verdict.next = item.next;
  verdict.firstBlock = block_.first;
  verdict.beginsPastEnd = item.position >= archiveSize_;
  verdict.shownName = ShownName(name);
  verdict.shownPath = ShownPath(block_.first, block_.shownName, verdict.shownName);
  const size_t lastStart = name.find_last_of("\\/");
  verdict.hasFolders = lastStart != std::string::npos;
  verdict.namesTheArchive =
      archiveNameKey_ && CaseKey(verdict.hasFolders ? name.substr(lastStart + 1) : name) == *archiveNameKey_;
  NameResolution resolved = ResolveArchiveName(name, NameOf::Entry);
  // A name cut short overrides any other refusal, since EndsWalk looks for this one to tell
  // readers to stop.
  verdict.refusal = item.nameComplete ? resolved.refusal : Refusal::NameCutShort;
  if (verdict.refusal == Refusal::None) {
    verdict.relative = block_.relativeFolder.empty() ? resolved.relative
                                                     : block_.relativeFolder + kNativeSeparator + resolved.relative;
    if (outputFolder_) {
      NativeString target = block_.folder + kNativeSeparator + resolved.relative;
      // Measured on the full target, so it applies only with an output folder; a path too long
      // keeps its relative path but leaves the target empty.
      if (Utf16Length(target) > kMaxPathLength) {
        verdict.refusal = Refusal::PathTooLong;
      } else {
        verdict.target = std::move(target);
      }
    }
  }
  verdict.selected = only_ == nullptr || only_->Accepts(verdict.shownPath);
  const int64_t offset = item.entry.Offset, size = item.entry.Size;
  // The sum is taken in 64 bits, as two large 32-bit fields could overflow.
  verdict.dataPastEnd = size >= 0 && offset + size > archiveSize_;
  // In an archive of 1000 bytes, 300 bytes at offset 900 leave 100 present. The inner max keeps
  // the upper bound from falling below the lower one, which clamp requires, so a negative size
  // gives 0.
  verdict.presentBytes = std::clamp<int64_t>(archiveSize_ - offset, 0, std::max<int64_t>(size, 0));
  return verdict;
}

}  // namespace kvfs
