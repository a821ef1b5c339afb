// Fuzzes an edit of an archive in place over the real file layer. Each input
// is an archive; the edit is chosen from the first bytes of its header,
// which the reader does not interpret (so every archive of the seeds is an
// edit too):
//
//   byte 0   what: add a file under a new name, add a file over an entry's
//            path (spelled in another case), delete one entry's path or a
//            pattern made from it, or delete a block's folder
//   byte 1   which entry or block the edit starts from
//   byte 2   with byte 3, the added file's size and bytes
//
// The edit either is refused with kvfs::Error, leaving the archive byte for
// byte and nothing beside it, or its result reads whole and holds what the
// archive held, changed as asked: the files and their bytes, by path as a
// Windows disk compares them, and no name that a disk ignoring case takes
// for another's. The target aborts otherwise, when a handle stays open, or
// when the edit leaves by anything but kvfs::Error.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "archive/Edit.h"
#include "archive/EntryFilter.h"
#include "archive/Listing.h"
#include "archive/format/Cp1251.h"
#include "archive/format/Layout.h"
#include "io/Error.h"
#include "tests/support/FailingFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using kvfs::test::ReadBytes;
using kvfs::test::WriteBytes;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "edit fuzz: %s\n", what.c_str());
  std::abort();
}

const fs::path& Root() {
  static const fs::path root = [] {
    fs::path path = fs::temp_directory_path() / ("kvfs-edit-fuzz-" + std::to_string(getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }();
  return root;
}

// An entry of an archive as a tree: its path as the log shows it, and its
// bytes.
struct TreeFile {
  std::string shown;  // UTF-8
  std::string bytes;
  bool inChainedBlock = false;
  std::string blockShown;  // UTF-8; empty in the first block
};

// The key under which two paths are one file on a Windows disk.
std::string KeyOf(const std::string& shownUtf8) {
  std::string key = kvfs::CaseKey(kvfs::Cp1251FromUtf8(shownUtf8));
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

std::vector<TreeFile> TreeOf(const std::string& archive, const kvfs::Directory& directory) {
  std::vector<TreeFile> tree;
  for (size_t index = 0; index < directory.blocks.size(); ++index) {
    const kvfs::DirectoryBlock& block = directory.blocks[index];
    const std::string folder = index == 0 ? std::string() : block.name;
    for (const kvfs::DirectoryEntry& entry : block.entries) {
      if (entry.offset < 0 || entry.size < 0 || int64_t{entry.offset} + entry.size > int64_t(archive.size())) {
        throw kvfs::Error("data outside the archive");
      }
      tree.push_back({kvfs::Utf8FromCp1251(folder.empty() ? entry.name : folder + "\\" + entry.name),
                      archive.substr(static_cast<size_t>(entry.offset), static_cast<size_t>(entry.size)),
                      index > 0, kvfs::Utf8FromCp1251(folder)});
    }
  }
  return tree;
}

// The files as keys and bytes, in an order of their own: the order of
// blocks and entries is the edit's to choose for what it adds.
std::vector<std::pair<std::string, std::string>> Sorted(const std::vector<TreeFile>& tree) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const TreeFile& file : tree) files.emplace_back(KeyOf(file.shown), file.bytes);
  std::sort(files.begin(), files.end());
  return files;
}

// How many names of the archive a disk that ignores case would take for
// one, as `kvfs list` notes them.
size_t SameNamesOf(const std::string& bytes) {
  const fs::path path = Root() / "read.vfs";
  WriteBytes(path, bytes);
  std::unique_ptr<kvfs::ReadableFile> file = kvfs::SystemFileSystem().OpenForReading(path.native());
  const size_t count = kvfs::ListArchive(*file).sameNames.size();
  file->Close();
  return count;
}

kvfs::Directory DirectoryOf(const std::string& bytes) {
  const fs::path path = Root() / "read.vfs";
  WriteBytes(path, bytes);
  std::unique_ptr<kvfs::ReadableFile> file = kvfs::SystemFileSystem().OpenForReading(path.native());
  kvfs::Directory directory = kvfs::ReadDirectory(*file);
  file->Close();
  return directory;
}

// The name in another case where it has a letter: the edit compares names
// as Windows does.
std::string OtherCase(std::string utf8) {
  for (char& c : utf8) {
    if (c >= 'a' && c <= 'z') return c = static_cast<char>(c - 'a' + 'A'), utf8;
    if (c >= 'A' && c <= 'Z') return c = static_cast<char>(c - 'A' + 'a'), utf8;
  }
  return utf8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  auto byteAt = [&](size_t index) { return index < size ? data[index] : uint8_t{0}; };
  const fs::path run = Root() / "run";
  fs::remove_all(run);
  fs::create_directories(run);
  const fs::path archivePath = run / "t.vfs";
  WriteBytes(archivePath, archive);
  const std::string added(byteAt(2) % 64, static_cast<char>(byteAt(3)));
  WriteBytes(run / "added", added);

  // What the archive holds, as far as the reader goes; an edit of an
  // archive that the reader cannot take whole is refused.
  std::vector<TreeFile> before;
  bool readable = true;
  try {
    before = TreeOf(archive, DirectoryOf(archive));
  } catch (const kvfs::Error&) {
    readable = false;
  }

  kvfs::ArchiveChanges changes;
  std::string addedKey;
  const unsigned what = byteAt(0) % 5;
  const TreeFile* chosen = before.empty() ? nullptr : &before[byteAt(1) % before.size()];
  switch (what) {
    case 0: {  // a new name, in the first block or in the chosen entry's block
      const std::string folder = chosen != nullptr && byteAt(1) % 2 == 1 ? chosen->blockShown : std::string();
      const std::string path = (folder.empty() ? "" : folder + "\\") + "new" + std::to_string(byteAt(1) % 3);
      changes.files.push_back({(run / "added").native(), path});
      addedKey = KeyOf(path);
      break;
    }
    case 1:  // over an entry, or a new folder when there is none
      if (chosen != nullptr) {
        changes.files.push_back({(run / "added").native(), OtherCase(chosen->shown)});
        addedKey = KeyOf(chosen->shown);
      } else {
        changes.files.push_back({(run / "added").native(), "folder\\new"});
        addedKey = KeyOf("folder\\new");
      }
      break;
    case 2:  // one entry by its path
      changes.deletions.push_back(chosen != nullptr ? OtherCase(chosen->shown) : "nothing");
      break;
    case 3: {  // a pattern: the entry's path with its last character as "?", or "*"
      std::string pattern = chosen != nullptr ? chosen->shown : "*";
      if (chosen != nullptr && !pattern.empty() && static_cast<unsigned char>(pattern.back()) < 0x80) {
        pattern.back() = byteAt(1) % 2 == 0 ? '?' : '*';
      }
      changes.deletions.push_back(pattern);
      break;
    }
    case 4:  // a block's folder
      changes.deletions.push_back(chosen != nullptr && chosen->inChainedBlock ? chosen->blockShown : "*");
      break;
  }

  kvfs::EditObserver quiet;
  kvfs::test::FailingFileSystem files;
  bool refused = false;
  try {
    kvfs::EditArchive(archivePath.native(), changes, quiet, {}, files);
  } catch (const kvfs::Error&) {
    refused = true;
  }
  if (files.openFiles != 0) Fail("handles left open: " + std::to_string(files.openFiles));
  for (const fs::directory_entry& entry : fs::directory_iterator(run)) {
    const std::string name = entry.path().filename().string();
    if (name != "t.vfs" && name != "added") Fail("left beside the archive: " + name);
  }
  const std::string after = ReadBytes(archivePath);
  if (refused) {
    if (after != archive) Fail("a refused edit changed the archive");
    return 0;
  }
  if (!readable) Fail("an archive that the reader refuses was edited");

  // The edit is made: the new archive reads whole, with every file as
  // asked.
  std::vector<TreeFile> expected;
  if (!changes.deletions.empty()) {
    kvfs::EntryFilter filter(changes.deletions);
    std::vector<std::string> folders;
    for (const TreeFile& file : before) {
      if (file.inChainedBlock && !file.blockShown.empty() && filter.Accepts(file.blockShown)) {
        folders.push_back(KeyOf(file.blockShown));
      }
    }
    for (const TreeFile& file : before) {
      const std::string block = KeyOf(file.blockShown);
      const bool inDeletedFolder =
          file.inChainedBlock && !file.blockShown.empty() &&
          std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            return block == folder || block.rfind(folder + "\\", 0) == 0;
          });
      if (!inDeletedFolder && !filter.Accepts(file.shown)) expected.push_back(file);
    }
  } else {
    expected = before;
    const auto sameKey = [&](const TreeFile& file) { return KeyOf(file.shown) == addedKey; };
    const auto count = std::count_if(expected.begin(), expected.end(), sameKey);
    if (count > 1) Fail("a path that the archive holds twice was replaced");
    if (count == 1) {
      std::find_if(expected.begin(), expected.end(), sameKey)->bytes = added;
    } else {
      expected.push_back({"", added, false, ""});
      expected.back().shown = changes.files[0].path;
    }
  }
  std::vector<TreeFile> edited;
  try {
    edited = TreeOf(after, DirectoryOf(after));
  } catch (const kvfs::Error& failure) {
    Fail(std::string("the edited archive does not read: ") + failure.what());
  }
  // A file added takes an entry's place or a name of its own, never one
  // that a disk ignoring case holds already, as a file or as a folder.
  if (!changes.files.empty() && SameNamesOf(after) > SameNamesOf(archive)) {
    Fail("the edit added a name equal to another ignoring case");
  }
  if (Sorted(edited) != Sorted(expected)) {
    Fail("the edited archive does not hold the files expected");
  }
  // A file shorter than the header reads as an archive of no entries; its
  // bytes stay at the start.
  const size_t header = std::min<size_t>(8, archive.size());
  if (after.compare(0, header, archive, 0, header) != 0) Fail("the header changed");
  return 0;
}
