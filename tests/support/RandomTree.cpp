/*
 * Fills a folder with random files and sub-folders and compares two folder trees. MakeFolder calls
 * itself for each sub-folder and passes one generator and one large-file flag through the whole
 * recursion, so the same generator state leads to the same sequence of draws. SameTrees compares
 * the sorted listings first and reads file contents only when these agree.
 */
#include "tests/support/RandomTree.h"

#include <set>

#include "archive/format/Cp1251.h"
#include "archive/Pack.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {

namespace fs = std::filesystem;

namespace {

const std::u32string kNameCharacters = U"abcxyzABCXYZ019_-.АБВЖЯабвжяЁё ";

int Between(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// A name the archive accepts, its case-insensitive form not yet in `taken`.
std::string NewName(std::mt19937& random, std::set<std::u32string>& taken) {
  for (;;) {
    std::string name;
    std::u32string key;
    for (int length = Between(random, 1, 10); length > 0; --length) {
      char32_t c = kNameCharacters[static_cast<size_t>(Between(random, 0, static_cast<int>(kNameCharacters.size()) - 1))];
      AppendUtf8(name, c);
      key += UpperCase(c);
    }
    // The refusal is tested first, so a name that is refused does not use up its key in `taken`.
    if (ArchiveNameFor(NativeFromUtf8(name)).refusal == nullptr && taken.insert(key).second) return name;
  }
}

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Files and sub-folders draw from one `taken`, so a file and a folder cannot clash either.
// `largeFile` is a reference: the first file made large clears it for all folders still to come.
// Depth runs from 0 to 2, and folders at depth 2 get files only.
void MakeFolder(std::mt19937& random, const fs::path& folder, int depth, bool& largeFile) {
  std::set<std::u32string> taken;
  for (int files = Between(random, 1, 4); files > 0; --files) {
    // Of ten equally likely kinds, 0 and 1 give an empty file and 9 the large one if it is still
    // due; the rest have 1 to 3000 bytes.
    int kind = Between(random, 0, 9);
    size_t size = kind < 2 ? 0 : static_cast<size_t>(Between(random, 1, 3000));
    if (largeFile && kind == 9) {
      size = static_cast<size_t>(Between(random, 300'000, 700'000));
      largeFile = false;
    }
    WriteBytes(folder / PathOf(NativeFromUtf8(NewName(random, taken))), RandomBytes(random, size));
  }
  if (depth == 2) return;
  for (int folders = Between(random, 0, depth == 0 ? 3 : 2); folders > 0; --folders) {
    fs::path below = folder / PathOf(NativeFromUtf8(NewName(random, taken)));
    fs::create_directory(below);
    MakeFolder(random, below, depth + 1, largeFile);
  }
}

}  // namespace

void MakeRandomTree(std::mt19937& random, const fs::path& root, bool largeFile) {
  MakeFolder(random, root, 0, largeFile);
  // The flag is still set when no file drew the large size. The name cannot clash with a random
  // one, as kNameCharacters has no "l".
  if (largeFile) WriteBytes(root / "large", RandomBytes(random, 400'000));
}

::testing::AssertionResult SameTrees(const fs::path& expected, const fs::path& actual) {
  std::vector<std::string> expectedTree = ListTree(expected), actualTree = ListTree(actual);
  if (expectedTree != actualTree) {
    std::string shown;
    for (const std::string& item : actualTree) shown += " " + item;
    return ::testing::AssertionFailure() << "the trees differ; found:" << shown;
  }
  for (const std::string& item : expectedTree) {
    // Folders end with "/" in the listing and have no bytes to compare.
    if (item.back() == '/') continue;
    fs::path relative = PathOf(NativeFromUtf8(item));
    if (ReadBytes(expected / relative) != ReadBytes(actual / relative)) {
      return ::testing::AssertionFailure() << item << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kvfs::test
