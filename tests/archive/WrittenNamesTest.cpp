#include "archive/WrittenNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format/Cp1251.h"

namespace kvfs {
namespace {

constexpr uint32_t kOutput = WrittenNames::kOutputFolder;

// Enough names that the table grows many times, their bytes fill several
// pieces (a few names of 255 bytes among them end pieces unevenly), and a
// file's folder lies thousands of records back, files being added folder
// after folder in turn.
TEST(WrittenNamesTest, ManyNamesAreFoundIgnoringCaseInTheirOwnFolder) {
  constexpr int kFolders = 200;
  constexpr int kFilesEach = 100;
  WrittenNames names;
  std::vector<uint32_t> folders;
  for (int folder = 0; folder < kFolders; ++folder) {
    WrittenNames::Recorded recorded = names.Add(kOutput, "Folder" + std::to_string(folder));
    EXPECT_FALSE(recorded.earlier);
    folders.push_back(recorded.record);
  }
  auto fileName = [](int folder, int file) {
    std::string name = "file" + std::to_string(folder) + "_" + std::to_string(file) + ".txt";
    return file % 37 == 0 ? name + std::string(255 - name.size(), 'z') : name;
  };
  std::vector<std::vector<uint32_t>> files(kFolders);
  for (int file = 0; file < kFilesEach; ++file) {
    for (int folder = 0; folder < kFolders; ++folder) {
      WrittenNames::Recorded recorded = names.Add(folders[folder], fileName(folder, file));
      ASSERT_FALSE(recorded.earlier) << fileName(folder, file);
      files[folder].push_back(recorded.record);
    }
  }
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kFilesEach; ++file) {
      SCOPED_TRACE(fileName(folder, file));
      uint32_t record = files[folder][file];
      EXPECT_EQ(names.Find(folders[folder], CaseKey(fileName(folder, file))), record);
      EXPECT_EQ(names.Find(folders[(folder + 1) % kFolders], fileName(folder, file)), std::nullopt);
      EXPECT_EQ(names.Spelling(record), fileName(folder, file));
      EXPECT_EQ(names.PathOf(record), NativeFromUtf8("Folder" + std::to_string(folder)) + kNativeSeparator +
                                          NativeFromUtf8(fileName(folder, file)));
      WrittenNames::Recorded again = names.Add(folders[folder], fileName(folder, file));
      EXPECT_EQ(again.record, record);
      EXPECT_EQ(again.earlier, record);
    }
  }
}

// A folder's other spelling keeps its own path, while its names are looked
// up among those of the first spelling, also once the table has grown.
TEST(WrittenNamesTest, AFolderSpelledOtherwiseSharesTheNamesOfTheFirst) {
  WrittenNames names;
  uint32_t first = names.Add(kOutput, "Data").record;
  uint32_t file = names.Add(first, "a.txt").record;
  WrittenNames::Recorded other = names.Add(kOutput, "DATA");
  EXPECT_EQ(other.earlier, first);
  EXPECT_NE(other.record, first);
  WrittenNames::Recorded sameFile = names.Add(other.record, "A.TXT");
  EXPECT_EQ(sameFile.earlier, file);
  EXPECT_EQ(names.PathOf(sameFile.record), NativeFromUtf8("DATA") + kNativeSeparator + NativeFromUtf8("A.TXT"));
  uint32_t added = names.Add(other.record, "b.txt").record;
  for (int i = 0; i < 1000; ++i) names.Add(kOutput, std::to_string(i) + ".f");
  EXPECT_EQ(names.Find(first, "B.TXT"), added);
  EXPECT_EQ(names.Find(kOutput, "data"), first);
  EXPECT_EQ(names.Find(first, "a.TXT"), file);
  EXPECT_EQ(names.PathOf(added), NativeFromUtf8("DATA") + kNativeSeparator + NativeFromUtf8("b.txt"));
}

}  // namespace
}  // namespace kvfs
