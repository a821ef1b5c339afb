// Writes the benchmark archives: each set as a .vfs archive and, holding the
// same files with the same bytes, a tar archive.
//
//   big    8 files of 64 MiB in the first block
//   small  20,000 files of 4 KiB in the first block
//   deep   1 file of 4 KiB in the first block, then 20,000 chained blocks of
//          one 4 KiB file each: 20,000 sub-folders
//   chainN 1 empty file in the first block, then N chained blocks of one
//          empty file each, named as in deep: for kvfs's memory on long
//          chains (bench/chain_memory.sh); no tar is written
//   wideN  N empty files in the first block, named as in chainN: for
//          kvfs's memory on wide blocks (bench/chain_memory.sh -w); no tar
//
// The directory comes from the project's archive builder, given each entry's
// size and offset; the data is then streamed behind it, so no archive is ever
// held in memory. File contents are pseudo-random (incompressible) and depend
// only on the file's number, so both archives of a set get identical bytes.
//
// Usage: make_archives FOLDER [big|small|deep|chainN|wideN]...   (the first three by default)
// Writes FOLDER/NAME.vfs and FOLDER/NAME.tar for each set.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"

namespace {

using kvfs::test::ArchiveBuilder;
using kvfs::test::BuiltEntry;

struct File {
  std::string folder;  // empty for the first block; the block's name otherwise
  std::string name;
  uint32_t size;
};

struct Set {
  std::vector<File> firstBlock;
  std::vector<std::pair<std::string, std::vector<File>>> chained;

  std::vector<const File*> InArchiveOrder() const {
    std::vector<const File*> files;
    for (const File& file : firstBlock) files.push_back(&file);
    for (const auto& block : chained)
      for (const File& file : block.second) files.push_back(&file);
    return files;
  }
};

std::string Numbered(const char* prefix, int number, const char* suffix) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%05d%s", prefix, number, suffix);
  return text;
}

// The count of a set named PREFIX followed by digits, or 0.
int CountOf(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.rfind(prefix, 0) != 0 ||
      name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
    return 0;
  }
  return std::stoi(name.substr(prefix.size()));
}

bool IsWithoutTar(const std::string& name) { return CountOf(name, "chain") > 0 || CountOf(name, "wide") > 0; }

Set MakeSet(const std::string& name) {
  Set set;
  if (name == "big") {
    for (int i = 0; i < 8; ++i) set.firstBlock.push_back({"", Numbered("big", i, ".bin"), 64u << 20});
  } else if (name == "small") {
    for (int i = 0; i < 20000; ++i) set.firstBlock.push_back({"", Numbered("small", i, ".bin"), 4096});
  } else if (name == "deep") {
    set.firstBlock.push_back({"", "root.bin", 4096});
    for (int i = 0; i < 20000; ++i) {
      std::string folder = Numbered("d", i, "");
      set.chained.push_back({folder, {{folder, Numbered("f", i, ".bin"), 4096}}});
    }
  } else if (int blocks = CountOf(name, "chain"); blocks > 0) {
    set.firstBlock.push_back({"", "root.bin", 0});
    for (int i = 0; i < blocks; ++i) {
      std::string folder = Numbered("d", i, "");
      set.chained.push_back({folder, {{folder, Numbered("f", i, ".bin"), 0}}});
    }
  } else if (int entries = CountOf(name, "wide"); entries > 0) {
    for (int i = 0; i < entries; ++i) set.firstBlock.push_back({"", Numbered("f", i, ".bin"), 0});
  } else {
    throw std::runtime_error("unknown set: " + name);
  }
  return set;
}

// The bytes of file number `index`, a xorshift stream seeded by the number.
class Content {
 public:
  explicit Content(uint64_t index) : state_(0x9E3779B97F4A7C15ull * (index + 1)) {}
  void Fill(char* bytes, size_t count) {
    for (size_t i = 0; i < count; i += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::memcpy(bytes + i, &state_, std::min<size_t>(8, count - i));
    }
  }

 private:
  uint64_t state_;
};

template <typename Sink>
void StreamFile(uint64_t index, uint32_t size, Sink&& sink) {
  static std::vector<char> chunk(1 << 20);
  Content content(index);
  for (uint32_t done = 0; done < size;) {
    size_t now = std::min<size_t>(chunk.size(), size - done);
    content.Fill(chunk.data(), now);
    sink(chunk.data(), now);
    done += static_cast<uint32_t>(now);
  }
}

std::vector<BuiltEntry> Entries(const std::vector<File>& files, int64_t& offset) {
  std::vector<BuiltEntry> entries;
  for (const File& file : files) {
    entries.emplace_back(file.name, "", static_cast<int32_t>(file.size), static_cast<int32_t>(offset));
    offset += file.size;
  }
  return entries;
}

std::string Directory(const Set& set, int64_t dataStart) {
  ArchiveBuilder builder;
  int64_t offset = dataStart;
  builder.First(Entries(set.firstBlock, offset));
  for (const auto& block : set.chained) builder.Chained(block.first, Entries(block.second, offset));
  if (offset > INT32_MAX) throw std::runtime_error("archive over 2 GiB");
  return builder.Build();
}

void WriteVfs(const Set& set, const std::string& path) {
  // Built once to learn the directory's length, then again with the offsets
  // that follow it. Entries carry no data, so Build() yields the directory.
  std::string directory = Directory(set, Directory(set, 0).size());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(directory.data(), static_cast<std::streamsize>(directory.size()));
  uint64_t index = 0;
  for (const File* file : set.InArchiveOrder()) {
    StreamFile(index++, file->size, [&](const char* bytes, size_t count) { out.write(bytes, count); });
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// A POSIX ustar archive, as `tar -cf` would write the same tree: each folder
// once before its files, regular files 0644, folders 0755, owner root.
class TarWriter {
 public:
  explicit TarWriter(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc), path_(path) {}

  void Folder(const std::string& name) { Header(name + "/", 0, '5', "0000755"); }

  template <typename Fill>
  void RegularFile(const std::string& name, uint32_t size, Fill&& fill) {
    Header(name, size, '0', "0000644");
    fill([&](const char* bytes, size_t count) { out_.write(bytes, count); });
    Pad(size);
  }

  void Finish() {
    static const char zeros[1024] = {};
    out_.write(zeros, sizeof zeros);
    if (!out_.flush()) throw std::runtime_error("cannot write " + path_);
  }

 private:
  void Header(const std::string& name, uint64_t size, char type, const char* mode) {
    if (name.size() >= 100) throw std::runtime_error("tar name too long: " + name);
    char header[512] = {};
    std::memcpy(header, name.data(), name.size());
    std::memcpy(header + 100, mode, 8);
    std::memcpy(header + 108, "0000000", 8);  // uid
    std::memcpy(header + 116, "0000000", 8);  // gid
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(header + 136, 12, "%011o", 1700000000u);  // mtime
    header[156] = type;
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memcpy(header + 265, "root", 4);
    std::memcpy(header + 297, "root", 4);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char byte : header) sum += byte;
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    out_.write(header, sizeof header);
  }

  void Pad(uint64_t size) {
    static const char zeros[512] = {};
    if (size % 512 != 0) out_.write(zeros, static_cast<std::streamsize>(512 - size % 512));
  }

  std::ofstream out_;
  std::string path_;
};

void WriteTar(const Set& set, const std::string& path) {
  TarWriter tar(path);
  uint64_t index = 0;
  std::string currentFolder;
  for (const File* file : set.InArchiveOrder()) {
    if (file->folder != currentFolder) {
      currentFolder = file->folder;
      tar.Folder(currentFolder);
    }
    std::string name = file->folder.empty() ? file->name : file->folder + "/" + file->name;
    tar.RegularFile(name, file->size, [&](auto sink) { StreamFile(index, file->size, sink); });
    ++index;
  }
  tar.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: make_archives FOLDER [big|small|deep|chainN|wideN]...\n";
    return 2;
  }
  std::string folder = argv[1];
  std::vector<std::string> names(argv + 2, argv + argc);
  if (names.empty()) names = {"big", "small", "deep"};
  try {
    for (const std::string& name : names) {
      Set set = MakeSet(name);
      WriteVfs(set, folder + "/" + name + ".vfs");
      if (!IsWithoutTar(name)) WriteTar(set, folder + "/" + name + ".tar");
      std::cout << name << ": " << set.InArchiveOrder().size() << " files\n";
    }
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << "\n";
    return 1;
  }
  return 0;
}
