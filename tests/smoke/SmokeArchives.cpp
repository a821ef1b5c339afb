// Writes the archives that scripts/smoke-32bit.sh unpacks and lists with the
// 32-bit and the 64-bit kvfs.exe, into the folder given:
//
//   Main.vfs     Cyrillic names in the first and in a chained block, a second
//                chained block, an entry over 4 MiB, and as its last entry
//                2 MiB of data that start below 2 GiB and end past it (the
//                file is sparse: only the directory and the data are written)
//   Refused.vfs  a name that would leave the output folder, after one that
//                is written
//   Edit.vfs     small, for the changes in place (kvfs.exe add and delete,
//                the plugin's packing into it and deleting): Cyrillic names
//                in the first block, a chained block with one below it and
//                a last chained block
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempFolder.h"

namespace {

using kvfs::test::ArchiveBuilder;
using kvfs::test::Name;

// Bytes that differ at every position modulo a prime, so data read from the
// wrong offset shows.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

constexpr int32_t kFarSize = 2 << 20;
constexpr int32_t kFarOffset = INT32_MAX - (1 << 20) + 1;  // 2 GiB - 1 MiB

void WriteMain(const std::filesystem::path& path) {
  const std::string directory_and_data =
      ArchiveBuilder()
          .First({{"readme.txt", "Кестрав\r\n"},
                  {Name("текстура большая.dds"), Pattern((4 << 20) + 4321, 1)},
                  {"empty.bin", ""}})
          .Chained(Name("звуки"), {{Name("ветер.wav"), Pattern(1000, 2)}, {"rain.wav", "RIFF..."}})
          .Chained("far", {{Name("далеко.bin"), "", kFarSize, kFarOffset}})
          .Build();
  kvfs::test::WriteBytes(path, directory_and_data);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(kFarOffset);
  const std::string far = Pattern(kFarSize, 3);
  file.write(far.data(), static_cast<std::streamsize>(far.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

void WriteRefused(const std::filesystem::path& path) {
  kvfs::test::WriteBytes(path, ArchiveBuilder()
                                   .First({{Name("первый.txt"), "written"}, {Name("..\\снаружи.txt"), "refused"}})
                                   .Build());
}

void WriteEdit(const std::filesystem::path& path) {
  kvfs::test::WriteBytes(path, ArchiveBuilder()
                                   .First({{"readme.txt", "Кестрав\r\n"}, {Name("текстура.dds"), Pattern(70000, 4)}})
                                   .Chained(Name("Модели"), {{Name("модель.x"), Pattern(30000, 5)},
                                                            {Name("броня.x"), Pattern(5000, 6)}})
                                   .Chained(Name("Модели\\Лица"), {{Name("лицо.dds"), Pattern(2000, 7)}})
                                   .Chained(Name("звуки"), {{Name("ветер.wav"), Pattern(1000, 8)}})
                                   .Build());
}

}  // namespace

int main(int count, char** arguments) {
  if (count != 2) {
    std::cerr << "usage: smoke_archives FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = arguments[1];
  std::filesystem::create_directories(folder);
  WriteMain(folder / "Main.vfs");
  WriteRefused(folder / "Refused.vfs");
  WriteEdit(folder / "Edit.vfs");
  return 0;
}
