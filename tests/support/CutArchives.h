#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"

namespace kvfs::test {

// An archive of two blocks, whole and cut short at the places a broken
// download leaves it, with what a run of it into its output folder gives.
struct CutArchive {
  struct Incomplete {
    std::string file;   // below the output folder, "/" between folders
    std::string shown;  // as the log shows it
    int64_t present;
    int64_t declared;
  };
  const char* where;
  std::string bytes;
  std::vector<std::string> lines;            // the log
  std::map<std::string, std::string> files;  // below the output folder; folders end with "/"
  std::vector<Incomplete> incomplete;        // in archive order
  std::string failure;                       // the run's failure text, empty when it completes
};

// The data of "a.dds" starts at byte 109 of 129; "models\m1" has its name
// length at 71 and its data at 121.
inline std::vector<CutArchive> CutArchives() {
  const std::string whole = ArchiveBuilder()
                                .First({{"a.dds", "AAAA"}, {"b.txt", "BBBBBBBB"}})
                                .Chained("models", {{"m1", "111111"}, {"m2", "22"}})
                                .Build();
  const std::vector<std::string> allLines = {"Распакован a.dds",
                                             "Распакован b.txt",
                                             "Распакован models\\m1",
                                             "Распакован models\\m2",
                                             "Распаковка models завершена. Распаковано: 2.",
                                             "Распаковка завершена. Распаковано: 2."};
  return {
      {"whole",
       whole,
       allLines,
       {{"a.dds", "AAAA"}, {"b.txt", "BBBBBBBB"}, {"models/", ""}, {"models/m1", "111111"}, {"models/m2", "22"}},
       {},
       ""},
      {"inside an entry's data",
       whole.substr(0, 124),
       allLines,
       {{"a.dds", "AAAA"}, {"b.txt", "BBBBBBBB"}, {"models/", ""}, {"models/m1", "111"}, {"models/m2", ""}},
       {{"models/m1", "models\\m1", 3, 6}, {"models/m2", "models\\m2", 0, 2}},
       ""},
      {"at an entry's start",
       whole.substr(0, 113),
       allLines,
       {{"a.dds", "AAAA"}, {"b.txt", ""}, {"models/", ""}, {"models/m1", ""}, {"models/m2", ""}},
       {{"b.txt", "b.txt", 0, 8}, {"models/m1", "models\\m1", 0, 6}, {"models/m2", "models\\m2", 0, 2}},
       ""},
      {"inside the directory, in a name",
       whole.substr(0, 73),
       {"Распакован a.dds", "Распакован b.txt"},
       {{"a.dds", ""}, {"b.txt", ""}, {"models/", ""}},
       {{"a.dds", "a.dds", 0, 4}, {"b.txt", "b.txt", 0, 8}},
       "Недопустимое имя файла в архиве: m (имя обрезано концом архива)"},
  };
}

}  // namespace kvfs::test
