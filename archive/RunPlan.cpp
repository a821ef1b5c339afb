/*
 * Turns directory items into steps, resolving names to target paths or refusal texts. Items must
 * come in archive order: a block item replaces the remembered block, and the entries after it take
 * their folder and shown path from it. A refused name is recorded in the plan, not thrown, so
 * planning goes on.
 */
#include "archive/RunPlan.h"

#include "archive/format/Cp1251.h"
#include "archive/format/NameRules.h"
#include "archive/Texts.h"

namespace kvfs {

RunPlanner::RunPlanner(const NativeString& outputFolder, const NativeString& archiveName)
    : outputFolder_(outputFolder) {
  // Without an exact CP1251 form the key stays unset, and then no entry is taken for the archive
  // itself.
  if (std::optional<std::string> name = ExactCp1251FromUtf8(Utf8FromNative(archiveName))) {
    archiveNameKey_ = CaseKey(*name);
  }
  block_.folder = outputFolder_;
}

Step RunPlanner::Plan(const DirectoryItem& item) {
  Step step;
  switch (item.kind) {
    case DirectoryItem::Kind::FirstBlock:
      step.kind = Step::Kind::FirstBlock;
      block_ = BlockPlan{};
      block_.count = item.count;
      block_.folder = outputFolder_;
      step.block = block_;
      break;
    case DirectoryItem::Kind::ChainedBlock: {
      step.kind = Step::Kind::ChainedBlock;
      NameResolution name = ResolveArchiveName(item.header.name, NameOf::Block);
      block_ = BlockPlan{false,          item.header.name, Utf8FromCp1251(item.header.name), item.header.count,
                         outputFolder_ + kNativeSeparator + name.relative, name.refusal};
      step.block = block_;
      break;
    }
    case DirectoryItem::Kind::Entry:
      step.kind = Step::Kind::Entry;
      step.entry = PlanEntry(item);
      break;
    case DirectoryItem::Kind::BlockDone:
      step.kind = Step::Kind::BlockDone;
      break;
    case DirectoryItem::Kind::Damage:
      step.kind = Step::Kind::Damage;
      step.damageAt = item.position;
      break;
  }
  return step;
}

EntryPlan RunPlanner::PlanEntry(const DirectoryItem& item) const {
  EntryPlan plan;
  const std::string& name = item.entry.Name;
  plan.entry = item.entry;
  plan.firstBlock = block_.first;
  plan.shownName = Utf8FromCp1251(name);
  plan.shownPath = block_.first ? plan.shownName : block_.shownName + "\\" + plan.shownName;
  // Either slash separates folders: "a\b/c.x" leaves "c.x" to compare with the archive's name.
  const size_t lastStart = name.find_last_of("\\/");
  plan.hasFolders = lastStart != std::string::npos;
  plan.namesTheArchive =
      archiveNameKey_ && CaseKey(plan.hasFolders ? name.substr(lastStart + 1) : name) == *archiveNameKey_;
  NameResolution resolved = ResolveArchiveName(name, NameOf::Entry);
  // A name cut short outranks the resolver's verdict, since the bytes that remain may still look
  // like a valid name.
  plan.refusal = item.nameComplete ? resolved.refusal : text::kNameCutShort;
  if (plan.refusal == nullptr) {
    NativeString target = block_.folder + kNativeSeparator + resolved.relative;
    // Measured in UTF-16 units over the whole path, output folder included; past the limit the
    // target stays empty.
    if (Utf16Length(target) > kMaxPathLength) {
      plan.refusal = text::kPathTooLong;
    } else {
      plan.target = std::move(target);
    }
  }
  return plan;
}

}  // namespace kvfs
