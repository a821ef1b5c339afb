// Writes the seed corpus of the fuzz targets: small archives made with the
// test builder, one file each, into the folder given as the argument.
//   make_fuzz_seeds tests/fuzz/seeds

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempFolder.h"

using namespace kvfs::test;

namespace {

// Patches an archive after the builder has made it, for numbers that would be awkward to ask of
// the builder, such as a count of -1. The string is taken by value, so a seed made from chain
// leaves chain itself as it was for the seeds after it.
std::string WithInt(std::string bytes, size_t position, int32_t value) {
  // Four bytes are overwritten, lowest first, and nothing is inserted, so the rest of the archive
  // keeps its positions: 0x7FFFFFFF at 8 puts FF FF FF 7F in bytes 8 to 11, right after the 8-byte
  // header.
  PutInt32LE(bytes, position, value);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program's own name, so 2 means exactly one argument; any other call ends with
  // status 2 before the disk is touched.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  // Makes missing parents too and accepts a folder that exists. Nothing in it is cleared, so a
  // seed renamed or dropped from the table leaves its old file there.
  std::filesystem::create_directories(folder);

  // Several seeds below are patched or cut copies of this archive, at fixed positions. 12 + 1 + 5
  // + 4 = 22 passes the header and count, the length byte, the five letters of "a.dds" and the
  // entry's first number, to reach its second. A first name of another length would move that
  // place, so change the positions along with the names.
  const std::string chain = ArchiveBuilder()
                                .First({{"a.dds", "AAAA"}, {"b.txt", "bb"}})
                                .Chained("models", {{"m1", "1"}, {"m2", "22"}})
                                .Chained("sounds", {{"s1", "333"}})
                                .Build();
  // The name becomes the file's name in the folder, so it must be unique and valid as one.
  struct Seed {
    const char* name;
    // A std::string keeps its length, so zero bytes inside an archive are not taken for its end.
    std::string bytes;
  } seeds[] = {
      {"empty", ""},
      {"count-zero", ArchiveBuilder().Build()},
      {"one-entry", ArchiveBuilder().First({{"f", "data"}}).Build()},
      {"chain", chain},
      {"cyrillic", ArchiveBuilder()
                       .First({{Name("Карта.txt"), "К"}})
                       .Chained(Name("Звуки"), {{Name("Шаг.wav"), "Ш"}})
                       .Build()},
      {"empty-block-name", ArchiveBuilder().First({{"a", "A"}}).Chained("", {{"b", "B"}}).Build()},
      {"nested-block-name", ArchiveBuilder().First({{"a", "A"}}).Chained("d", {{"x", "X"}}).Chained("d\\e", {{"y", "Y"}}).Build()},
      {"entry-in-sub-folder", ArchiveBuilder().First({{"a", "A"}}).Chained("d", {{"x", "X"}}).Chained("", {{"d\\z", "Z"}}).Build()},
      {"same-name-twice", ArchiveBuilder().First({{"same", "first"}, {"same", "second"}}).Build()},
      {"archive-name", ArchiveBuilder().First({{"t.vfs", "over"}}).Chained("", {{"..\\t.vfs", "over"}}).Build()},
      {"shared-data", ArchiveBuilder().First({{"x", "0123456789"}, {"y", "", 4, 14}, {"z", "", 0x7FFFFFFF, 50}}).Build()},
      {"negative-size", ArchiveBuilder().First({{"a", "A"}, {"b", "", -1}}).Build()},
      {"negative-offset", ArchiveBuilder().First({{"a", "A", std::nullopt, INT32_MIN}}).Build()},
      {"negative-count", WithInt(chain, 8, -1)},
      {"huge-count", WithInt(chain, 8, 0x7FFFFFFF)},
      {"width-5", ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 5).Build()},
      {"width-4-long-name", WithInt(ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 4).Build(), 30, 1 << 30)},
      {"width-0", ArchiveBuilder().First({{"a", "A"}}).Chained("", {{"c", "C"}}, 0).Build()},
      {"block-past-f", WithInt(chain, 12 + 1 + 5 + 4, 40)},
      {"hostile-names", ArchiveBuilder()
                            .First({{"ok", "1"}, {"..\\x", "2"}, {"CON", "3"}, {"a.", "4"}, {"C:x", "5"}})
                            .Chained("..", {{"escape", "E"}})
                            .Build()},
      {"hostile-block", ArchiveBuilder().First({{"ok", "1"}}).Chained("\\\\srv\\s", {{"x", "X"}}).Build()},
      {"long-names", ArchiveBuilder()
                         .First({{std::string(200, 'n'), "1"}})
                         .Chained(std::string(255, 'b'), {{std::string(255, 'e'), "2"}})
                         .Build()},
      {"cut-in-chain", chain.substr(0, 60)},
      // The edit fuzz target reads its edit from the header: zeros add the
      // file "new0" at the root, where this archive has a block's folder.
      {"folder-named-as-added-file",
       ArchiveBuilder().First({{"a", "A"}}).Chained("NEW0", {{"x", "X"}}).Uninterpreted([] { return '\0'; }).Build()},
  };
  for (const Seed& seed : seeds) WriteBytes(folder / seed.name, seed.bytes);
  // The count comes from the array itself, so a new row needs no other change.
  std::printf("%zu seeds in %s\n", std::size(seeds), folder.string().c_str());
  return 0;
}
